// The unsharp-mask kernel object: per-class product tables from one row of
// GaussWeightTable, luminance tables, a line ring, and the band entries
// for per-channel and luminance sharpening.
#ifndef VRK_SCANNER_IMAGING_USM_KERNEL_H
#define VRK_SCANNER_IMAGING_USM_KERNEL_H

#include <cstdint>

#include "scanner/imaging/gauss-weights.h"
#include "scanner/imaging/imaging-kernels.h"
#include "scanner/imaging/imaging-private.h"
#include "scanner/imaging/tovan-records.h"

class TOVAN_EXPORT UsmKernel : public tovan::MallocAllocated {
 public:
  // Radius 0..30; a larger one is clamped to 30 (the last row there is).
  explicit UsmKernel(unsigned long radius);
  ~UsmKernel();
  UsmKernel(const UsmKernel&) = delete;
  UsmKernel& operator=(const UsmKernel&) = delete;

  void BuildWeightTables();
  void BuildLumaTables();
  // Exchanges the bytes of count x rows consecutive 16-bit samples.
  static void SwapBytes16(long count, long rows, std::uint16_t* samples);

  // Sharpen one band (see imaging-kernels.h for the band's lines): 0 when
  // done, 1 when refused. The call's radius must lie in the construction
  // radius's tier; the weights are always the construction radius's.
  short ExecPerChannel(tagIMAGE_INFO* in, tagIMAGE_INFO* out, unsigned char* context,
                       std::uint16_t* gain, unsigned long radius, unsigned long threshold,
                       bool lastBand);
  short ExecLuminance(tagIMAGE_INFO* in, tagIMAGE_INFO* out, unsigned char* context,
                      std::uint16_t* gain, unsigned long radius, unsigned long threshold,
                      bool lastBand);

  std::uint16_t* gainTable = nullptr;  // borrowed from the driver
  std::uint32_t radius;
  std::uint32_t threshold = 0;
  std::int32_t normaliser = 0;
  tovan::LineBuffers lineBuffers;
  unsigned char* context = nullptr;  // borrowed from the driver
  bool lastBand = false;
  std::uint16_t lumaTable38[256];
  std::uint16_t lumaTable76[256];
  std::uint16_t lumaTable14[256];
  tovan::ProductTables weightTables;

 private:
  short Enter(tagIMAGE_INFO* in, tagIMAGE_INFO* out, unsigned char* ctx, std::uint16_t* gain,
              unsigned long r, unsigned long t, bool last, bool luminance);
  short Run(tagIMAGE_INFO* in, tagIMAGE_INFO* out, bool luminance);

  int half_;  // kernel tier of the construction radius

  short SharpenGray8_3x3(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenGray8_5x5(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenGray8_7x7(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenGray8_9x9(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenGray16_3x3(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenGray16_5x5(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenGray16_7x7(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenGray16_9x9(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenRgb24_3x3(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenRgb24_5x5(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenRgb24_7x7(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenRgb24_9x9(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenRgb48_3x3(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenRgb48_5x5(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenRgb48_7x7(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenRgb48_9x9(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenLumaRgb24_3x3(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenLumaRgb24_5x5(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenLumaRgb24_7x7(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenLumaRgb24_9x9(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenLumaRgb48_3x3(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenLumaRgb48_5x5(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenLumaRgb48_7x7(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  short SharpenLumaRgb48_9x9(tagIMAGE_INFO* in, tagIMAGE_INFO* out);

  template <int K, int C, typename T>
  short Sharpen(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
  template <int K, typename T>
  short SharpenLuma(tagIMAGE_INFO* in, tagIMAGE_INFO* out);
};

#endif  // VRK_SCANNER_IMAGING_USM_KERNEL_H
