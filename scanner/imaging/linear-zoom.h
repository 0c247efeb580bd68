// The bilinear and nearest-neighbour resamplers, band by band in fixed
// point (1024 = one pixel; 256 in the 16-bit bilinear entry).
#ifndef VRK_SCANNER_IMAGING_LINEAR_ZOOM_H
#define VRK_SCANNER_IMAGING_LINEAR_ZOOM_H

#include <cstdint>

#include "scanner/imaging/imaging-private.h"
#include "scanner/imaging/tovan-records.h"

// The band arguments mean what they mean for BicubicZoom: in_lines input
// rows make out_lines output rows; the rows above the band (null on the
// first band) and below it (null at the image's end) stand in for rows
// outside the band. Every entry returns true; one given a width, or image
// height, below 1 produces nothing.
class TOVAN_EXPORT BilinearZoom : public tovan::MallocAllocated {
 public:
  BilinearZoom(long in_lines, long out_lines);

  bool ZoomGray8(long in_width, long in_lines, unsigned char* in, unsigned long in_rowbytes,
                 long out_width, long out_lines, unsigned char* out, unsigned long out_rowbytes,
                 unsigned char* above_rows, unsigned char* below_rows, bool first_band);
  bool ZoomRgb24(long in_width, long in_lines, unsigned char* in, unsigned long in_rowbytes,
                 long out_width, long out_lines, unsigned char* out, unsigned long out_rowbytes,
                 short bits, unsigned char* above_rows, unsigned char* below_rows, bool first_band);
  // Grey for 12, 14 and 16 bits per pixel, RGB for 36, 42 and 48.
  bool Zoom16(long in_width, long in_lines, unsigned short* in, unsigned long in_rowbytes,
              long out_width, long out_lines, unsigned short* out, unsigned long out_rowbytes,
              short bits, unsigned short* above_rows, unsigned short* below_rows, bool first_band);

  std::int32_t InLines;
  std::int32_t OutLines;
  std::int32_t InDone = 0;   // input rows consumed by earlier bands
  std::int32_t OutDone = 0;  // output rows produced by earlier bands
};

class TOVAN_EXPORT NearestZoom : public tovan::MallocAllocated {
 public:
  NearestZoom(long in_lines, long out_lines);

  // Line art: 1 bit a pixel, most significant bit first.
  bool ZoomMono1(long in_width, long in_lines, unsigned char* in, unsigned long in_rowbytes,
                 long out_width, long out_lines, unsigned char* out, unsigned long out_rowbytes,
                 unsigned char* above_rows, unsigned char* below_rows, bool first_band);
  bool ZoomGray8(long in_width, long in_lines, unsigned char* in, unsigned long in_rowbytes,
                 long out_width, long out_lines, unsigned char* out, unsigned long out_rowbytes,
                 unsigned char* above_rows, unsigned char* below_rows, bool first_band);
  bool ZoomGray16(long in_width, long in_lines, unsigned char* in, unsigned long in_rowbytes,
                  long out_width, long out_lines, unsigned char* out, unsigned long out_rowbytes,
                  unsigned char* above_rows, unsigned char* below_rows, bool first_band);
  bool ZoomRgb24(long in_width, long in_lines, unsigned char* in, unsigned long in_rowbytes,
                 long out_width, long out_lines, unsigned char* out, unsigned long out_rowbytes,
                 unsigned char* above_rows, unsigned char* below_rows, bool first_band);
  bool ZoomRgb48(long in_width, long in_lines, unsigned char* in, unsigned long in_rowbytes,
                 long out_width, long out_lines, unsigned char* out, unsigned long out_rowbytes,
                 unsigned char* above_rows, unsigned char* below_rows, bool first_band);

  std::int32_t InLines;
  std::int32_t OutLines;
  std::int32_t InDone = 0;  // input rows consumed by earlier bands (rows, not bytes)
  std::int32_t OutDone = 0;
};

#endif  // VRK_SCANNER_IMAGING_LINEAR_ZOOM_H
