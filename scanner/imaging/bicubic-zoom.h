// The bicubic resampler: cubic convolution when enlarging, small
// fixed-phase kernels when reducing, band by band, in integers.
#ifndef VRK_SCANNER_IMAGING_BICUBIC_ZOOM_H
#define VRK_SCANNER_IMAGING_BICUBIC_ZOOM_H

#include <cstdint>

#include "scanner/imaging/imaging-private.h"
#include "scanner/imaging/tovan-records.h"

// Every entry resizes one band: in_lines input rows into out_lines output
// rows, with the two rows above the band (null on the first band) and the
// two rows below it (null at the image's end). The entries need widths and
// image heights of at least 2. They return false, producing nothing and
// leaving the counters, when work memory cannot be had or a dimension is
// below 2.
class TOVAN_EXPORT BicubicZoom : public tovan::MallocAllocated {
 public:
  BicubicZoom(long in_lines, long out_lines);

  bool ZoomGray8(long in_width, long in_lines, unsigned char* in, unsigned long in_rowbytes,
                 long out_width, long out_lines, unsigned char* out, unsigned long out_rowbytes,
                 short bits, unsigned char* above_rows, unsigned char* below_rows, bool first_band);
  bool ZoomRgb24(long in_width, long in_lines, unsigned char* in, unsigned long in_rowbytes,
                 long out_width, long out_lines, unsigned char* out, unsigned long out_rowbytes,
                 short bits, unsigned char* above_rows, unsigned char* below_rows, bool first_band);
  // Grey for 12, 14 and 16 bits per pixel, RGB for 36, 42 and 48.
  bool Zoom16(long in_width, long in_lines, unsigned short* in, unsigned long in_rowbytes,
              long out_width, long out_lines, unsigned short* out, unsigned long out_rowbytes,
              short bits, unsigned short* above_rows, unsigned short* below_rows, bool first_band);

  // The same with box reduction kernels.
  bool ZoomBoxGray8(long in_width, long in_lines, unsigned char* in, unsigned long in_rowbytes,
                    long out_width, long out_lines, unsigned char* out, unsigned long out_rowbytes,
                    short bits, unsigned char* above_rows, unsigned char* below_rows,
                    bool first_band);
  bool ZoomBoxRgb24(long in_width, long in_lines, unsigned char* in, unsigned long in_rowbytes,
                    long out_width, long out_lines, unsigned char* out, unsigned long out_rowbytes,
                    short bits, unsigned char* above_rows, unsigned char* below_rows,
                    bool first_band);
  bool ZoomBox16(long in_width, long in_lines, unsigned short* in, unsigned long in_rowbytes,
                 long out_width, long out_lines, unsigned short* out, unsigned long out_rowbytes,
                 short bits, unsigned short* above_rows, unsigned short* below_rows,
                 bool first_band);

  std::int32_t InLines;      // input rows of the whole image
  std::int32_t OutLines;     // output rows of the whole image
  std::int32_t InDone = 0;   // input rows consumed by earlier bands
  std::int32_t OutDone = 0;  // output rows produced by earlier bands
};

#endif  // VRK_SCANNER_IMAGING_BICUBIC_ZOOM_H
