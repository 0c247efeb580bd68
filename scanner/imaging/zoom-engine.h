// The zoom driver: resizes an image that arrives in bands from the top
// with the nearest-neighbour, bilinear or bicubic resampler, handing each
// band's rows to the resampler with two rows of context above and below.
#ifndef VRK_SCANNER_IMAGING_ZOOM_ENGINE_H
#define VRK_SCANNER_IMAGING_ZOOM_ENGINE_H

#include <cstdint>

#include "scanner/imaging/bicubic-zoom.h"
#include "scanner/imaging/image-proc-base.h"
#include "scanner/imaging/linear-zoom.h"
#include "scanner/imaging/tovan-records.h"

// Results of ZoomEngine::Exec.
enum ZMErrorCode : std::int16_t {
  kZMSuccess = 0,
  kZMNoMemory = 1,     // a buffer or resampler is missing, or the bicubic resampler failed
  kZMBadBits = 2,      // the resampler does not take the bits per pixel
  kZMBadGeometry = 3,  // a dimension below 1, or a band that does not fit the image
  kZMBadMethod = 4,    // the method is not 1 to 4
};

class TOVAN_EXPORT ZoomEngine : public ImageProcBase {
 public:
  // method: 1 nearest neighbour, 2 bilinear, 3 and 4 bicubic.
  ZoomEngine(tagIMAGE_SETTING* setting, unsigned char method);
  ~ZoomEngine();
  ZoomEngine(const ZoomEngine&) = delete;
  ZoomEngine& operator=(const ZoomEngine&) = delete;

  // Processes one band. On entry out->Height is the number of lines wanted
  // and out->Data has room for them at Out_RowBytes; on success
  // out->Height is the number delivered. A band of In_Height lines asking
  // for Out_Height lines before any other is the whole image in one call.
  // An empty band after the last one drains what is held back.
  ZMErrorCode Exec(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  // Input lines the next Exec needs to deliver out_lines lines: never
  // negative, and 0 only when the held-back lines suffice or the whole
  // image has been received.
  long GetLineQuote(long out_lines);
  long GetMinBandLines();
  unsigned long MapOutputLine(unsigned long n);
  // Keeps the last 4 lines seen in dst: a band shorter than that shifts the
  // kept lines up and is appended.
  void SaveContextLines(unsigned char* band, long lines, unsigned char* dst);

  ZMErrorCode RunNearest(unsigned char* in, long in_lines, unsigned char* out, long out_lines);
  ZMErrorCode RunBilinear(unsigned char* in, long in_lines, unsigned char* out, long out_lines);
  ZMErrorCode RunBicubic(unsigned char* in, long in_lines, unsigned char* out, long out_lines);

  unsigned char method;
  std::int32_t contextBytes;      // 4 lines
  std::int32_t halfContextBytes;  // 2 lines
  unsigned char* newContext = nullptr;
  unsigned char* oldContext = nullptr;  // the 4 input lines before the band
  unsigned char* above = nullptr;       // the 2 rows before the resampler's band, or null
  unsigned char* below = nullptr;       // the 2 rows after it, or null
  std::int32_t linesReceived = 0;
  std::int32_t linesProduced = 0;
  std::int32_t linesFed = 0;
  std::uint8_t firstBand = 1;
  BicubicZoom* bicubic = nullptr;
  BilinearZoom* bilinear = nullptr;
  NearestZoom* nearest = nullptr;
  unsigned char* carry = nullptr;  // output lines held back, Out_RowBytes apart
  std::int32_t carried = 0;
  std::int32_t carryCapacity = 0;  // in lines
  std::uint8_t complete = 0;       // every output line has been made

 private:
  bool Accepts(int bits) const;
  bool BandFits(const tagIMAGE_INFO* in, const tagIMAGE_INFO* out) const;
  // Output lines made once `fed` input lines have gone to the resampler.
  std::int64_t LinesFor(std::int64_t fed) const;
  // Output lines the next band of q input lines would add.
  std::int64_t Yield(std::int64_t q) const;
  ZMErrorCode Run(unsigned char* in, long in_lines, unsigned char* out, long out_lines);
  void Deliver(tagIMAGE_INFO* out, std::int64_t lines);
};

#endif  // VRK_SCANNER_IMAGING_ZOOM_ENGINE_H
