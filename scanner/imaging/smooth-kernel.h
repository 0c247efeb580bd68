// The smoothing kernel object: a Gaussian-weighted square window over a
// band of lines, from one row of GaussWeightTable.
#ifndef VRK_SCANNER_IMAGING_SMOOTH_KERNEL_H
#define VRK_SCANNER_IMAGING_SMOOTH_KERNEL_H

#include <cstdint>

#include "scanner/imaging/gauss-weights.h"
#include "scanner/imaging/imaging-kernels.h"
#include "scanner/imaging/imaging-private.h"
#include "scanner/imaging/tovan-records.h"

class TOVAN_EXPORT SmoothKernel : public tovan::MallocAllocated {
 public:
  // Radius 0..30; a larger one is clamped to 30 (the last row there is).
  explicit SmoothKernel(unsigned long radius);
  ~SmoothKernel();
  SmoothKernel(const SmoothKernel&) = delete;
  SmoothKernel& operator=(const SmoothKernel&) = delete;

  void BuildWeightTables();
  // Exchanges the bytes of count x rows consecutive 16-bit samples.
  static void SwapBytes16(long count, long rows, std::uint16_t* samples);

  // Smooth one band (see imaging-kernels.h for the band's lines): 0 when
  // done, 1 when refused. The call's radius must lie in the construction
  // radius's tier; the weights are always the construction radius's.
  short Exec(tagIMAGE_INFO* in, tagIMAGE_INFO* out, unsigned char* context, unsigned long radius,
             bool lastBand);

  std::uint32_t radius;
  std::int32_t normaliser = 0;
  tovan::LineBuffers lineBuffers;
  unsigned char* context = nullptr;  // borrowed from the driver
  bool lastBand = false;
  tovan::ProductTables weightTables;

 private:
  short SmoothGray8_3x3(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothGray8_5x5(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothGray8_7x7(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothGray8_9x9(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothGray16_3x3(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothGray16_5x5(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothGray16_7x7(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothGray16_9x9(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothRgb24_3x3(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothRgb24_5x5(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothRgb24_7x7(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothRgb24_9x9(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothRgb48_3x3(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothRgb48_5x5(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothRgb48_7x7(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SmoothRgb48_9x9(tagIMAGE_INFO* in, tagIMAGE_INFO* out);

  template <int K, int C, typename T>
  short Smooth(tagIMAGE_INFO* in, tagIMAGE_INFO* out);

  int half_;  // kernel tier of the construction radius
};

#endif  // VRK_SCANNER_IMAGING_SMOOTH_KERNEL_H
