// The unsharp-mask band entries and the 24 kernels behind them.
//
// Each sample is compared with the weighted mean of its window; the
// difference times the gain of the sample's level, shrunk by the threshold,
// is added back. Luminance mode runs the rule on a 14/76/38 luminance and
// moves the three samples of a pixel by the one difference.

#include <algorithm>
#include <climits>
#include <cstring>

#include "scanner/imaging/imaging-kernels.h"
#include "scanner/imaging/usm-kernel.h"

namespace {

using tovan::ExactDivider;

// The sample moved by the thresholded difference, clamped to its range.
// No sum leaves 32 bits: |diff| stays below 2^26.
inline std::int32_t Moved(std::int32_t sample, std::int32_t diff, std::int32_t threshold,
                          std::int32_t maxval) {
  std::int32_t r = sample;
  // Only the part beyond the threshold counts, so the correction grows from zero without a jump:
  // with sample 100 and threshold 5, a difference of 12 gives 107 and one of 5 leaves 100.
  if (diff > threshold)
    r = sample + diff - threshold;
  else if (diff < -threshold)
    r = sample + diff + threshold;
  return std::clamp(r, 0, maxval);
}

// The gain-scaled difference of a level from its mean, truncated toward 0.
// The magnitude of the difference and the gain both fit 16 bits, so their
// product fits 32 unsigned bits.
inline std::int32_t Diff(std::int32_t level, std::int32_t mean, std::uint32_t gain) {
  const std::int32_t d = level - mean;
  // The gain is a percentage. Level 100, mean 110 and gain 150 give 10 * 150 / 100 = 15, returned
  // as -15. The product must stay unsigned: 65535 * 65535 overflows a signed 32-bit value.
  const std::uint32_t q = static_cast<std::uint32_t>(d < 0 ? -d : d) * gain / 100u;
  return d < 0 ? -static_cast<std::int32_t>(q) : static_cast<std::int32_t>(q);
}

}  // namespace

// Stores the call's arguments in members, which the kernels read instead of taking parameters, and
// sizes the shared line buffers. One object can therefore work on only one band at a time.
short UsmKernel::Enter(tagIMAGE_INFO* in, tagIMAGE_INFO* out, unsigned char* ctx,
                       std::uint16_t* gain, unsigned long r, unsigned long t, bool last,
                       bool luminance) {
  // A refusal here comes before any member is written; the later ones leave the new call's values
  // in place.
  if (!tovan::TablesServe(weightTables, r, half_)) return 1;
  // Only the radius member follows the call. half_, normaliser and the weights stay those of
  // construction, so calling BuildWeightTables after this would build for the call's radius
  // instead.
  radius = static_cast<std::uint32_t>(r);
  lastBand = last;
  gainTable = gain;
  // Where unsigned long has 64 bits, a plain cast would wrap a huge threshold to a small one; 2^32
  // + 5 would become 5.
  threshold = static_cast<std::uint32_t>(std::min<unsigned long>(t, 0xFFFFFFFFu));
  context = ctx;
  if (luminance) BuildLumaTables();
  // These checks must stay ahead of the lines below, which read the band's fields, and of the
  // kernels, which index gain without testing it.
  if (!gain || !tovan::KernelBandValid(in, out, ctx, half_, last)) return 1;
  const tovan::PixelFormat f = tovan::FormatForBits(in->BitsPerPixel);
  const bool rgb = f == tovan::PixelFormat::kRgb24 || f == tovan::PixelFormat::kRgb48;
  const std::size_t samples = static_cast<std::size_t>(in->Width) * (rgb && !luminance ? 3 : 1);
  std::size_t lineBytes = static_cast<std::size_t>(in->RowBytes);
  // In luminance mode a buffered line holds one value a pixel, of at most two bytes, whatever the
  // input's row size.
  if (luminance)
    lineBytes = std::max<std::size_t>(lineBytes, 2 * static_cast<std::size_t>(in->Width));
  return lineBuffers.Ensure(lineBytes, tovan::ScratchWords(half_, samples)) ? 0 : 1;
}

template <int K, int C, typename T>
short UsmKernel::Sharpen(tagIMAGE_INFO* in, tagIMAGE_INFO* out) {
  const int width = in->Width;
  const std::ptrdiff_t n = std::ptrdiff_t{width} * C;
  const std::size_t inStride = in->RowBytes;
  // An output RowBytes of 0 means the rows are as far apart as the input's.
  const std::size_t outStride = out->RowBytes ? out->RowBytes : inStride;
  std::int32_t w[tovan::kDistanceClasses];
  // Only the distance classes this tier uses are filled; any entries beyond them stay
  // uninitialised.
  for (int c = 0; c < tovan::ClassesForHalf(K); ++c)
    w[c] = weightTables.Weight(c);
  const ExactDivider mean(normaliser);
  // levelMax bounds the gain look-up, while maxval bounds the stored sample. They differ when a
  // 16-bit sample carries fewer level bits: with 12, every sample above 4095 takes the gain of
  // entry 4095.
  const std::int32_t levelMax = (1 << tovan::LevelBitsFor(in->BitsPerPixel)) - 1;
  const std::int32_t maxval = sizeof(T) == 1 ? 255 : 65535;
  // Limited before the conversion to signed, since 0xFFFFFFFF would otherwise turn into -1. At
  // INT32_MAX no difference passes the threshold and samples stay unchanged.
  const std::int32_t t = static_cast<std::int32_t>(std::min<std::uint32_t>(threshold, INT32_MAX));
  const std::uint16_t* gain = gainTable;
  std::int32_t* pair = lineBuffers.scratch;
  // The scratch area holds K + 1 runs of n pair sums, then n window sums. With K = 2 and n = 3000,
  // sums starts at word 9000 and the whole takes 12000.
  std::int32_t* sums = pair + (K + 1) * n;

  auto load = [n](unsigned char* dst, const unsigned char* src) {
    std::memcpy(dst, src, n * sizeof(T));
  };
  // Makes output row j from the window's lines, whose centre is lines[K].
  auto row = [&](int j, const unsigned char* const* lines) {
    tovan::WindowSums<K, C, T>(lines, width, w, pair, sums);
    const T* centre = reinterpret_cast<const T*>(lines[K]);
    T* o = reinterpret_cast<T*>(out->Data + j * outStride);
    // The gains first (a table look-up by level), then the arithmetic,
    // which vectorises; the spent pair sums hold the gains.
    std::int32_t* __restrict g = pair;
    for (std::ptrdiff_t i = 0; i < n; ++i)
      g[i] = gain[std::min<std::int32_t>(centre[i], levelMax)];
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const std::int32_t c = centre[i];
      o[i] = static_cast<T>(Moved(c, Diff(c, mean(sums[i]), g[i]), t, maxval));
    }
    // Runs only when the width is below 2K, for columns closer than K to both edges, and copies
    // them unsharpened. With K = 4 and width 6 these are columns 2 and 3; from width 8 on there
    // are none.
    for (int x = std::max(0, width - K); x < std::min(K, width); ++x)
      std::memcpy(o + x * C, centre + x * C, C * sizeof(T));
  };
  tovan::WalkBand<K>(lineBuffers.buffers, {in->Data, context, inStride, in->Height, lastBand}, load,
                     row);
  return 0;
}

// Takes three-sample pixels only; Run sends gray formats to Sharpen even in luminance mode.
template <int K, typename T>
short UsmKernel::SharpenLuma(tagIMAGE_INFO* in, tagIMAGE_INFO* out) {
  const int width = in->Width;
  const std::size_t inStride = in->RowBytes;
  const std::size_t outStride = out->RowBytes ? out->RowBytes : inStride;
  std::int32_t w[tovan::kDistanceClasses];
  for (int c = 0; c < tovan::ClassesForHalf(K); ++c)
    w[c] = weightTables.Weight(c);
  const ExactDivider mean(normaliser);
  const std::int32_t levelMax = (1 << tovan::LevelBitsFor(in->BitsPerPixel)) - 1;
  const std::int32_t maxval = sizeof(T) == 1 ? 255 : 65535;
  const std::int32_t t = static_cast<std::int32_t>(std::min<std::uint32_t>(threshold, INT32_MAX));
  const std::uint16_t* gain = gainTable;
  std::int32_t* pair = lineBuffers.scratch;
  // The layout is that of Sharpen with one value a pixel, matching the sample count Enter uses for
  // luminance.
  std::int32_t* sums = pair + (K + 1) * std::ptrdiff_t{width};

  // The first sample weighs 14 and the third 38, in memory order.
  auto load = [&](unsigned char* dst, const unsigned char* src) {
    const T* p = reinterpret_cast<const T*>(src);
    T* y = reinterpret_cast<T*>(dst);
    // The weights add up to 128, so the shift by 7 restores the range and white stays 255. Samples
    // 10, 20, 30 give (140 + 1520 + 1140) >> 7 = 21. The tables have 256 entries, so 16-bit
    // samples are multiplied directly; their sum, at most 128 * 65535, fits 32 bits.
    if constexpr (sizeof(T) == 1) {
      for (int x = 0; x < width; ++x)
        y[x] = static_cast<T>(
            (lumaTable14[p[3 * x]] + lumaTable76[p[3 * x + 1]] + lumaTable38[p[3 * x + 2]]) >> 7);
    } else {
      for (int x = 0; x < width; ++x)
        y[x] = static_cast<T>((14 * std::int32_t{p[3 * x]} + 76 * std::int32_t{p[3 * x + 1]} +
                               38 * std::int32_t{p[3 * x + 2]}) >>
                              7);
    }
  };
  auto row = [&](int j, const unsigned char* const* lines) {
    tovan::WindowSums<K, 1, T>(lines, width, w, pair, sums);
    const T* luma = reinterpret_cast<const T*>(lines[K]);
    // The gains by luminance, then one difference a pixel (in place of its
    // sum), then the three samples moved by it.
    std::int32_t* __restrict g = pair;
    for (int x = 0; x < width; ++x)
      g[x] = gain[std::min<std::int32_t>(luma[x], levelMax)];
    for (int x = 0; x < width; ++x)
      sums[x] = Diff(luma[x], mean(sums[x]), g[x]);
    // The narrow-image columns that Sharpen copies get a zero difference here, which never exceeds
    // the threshold and so leaves their samples alone.
    for (int x = std::max(0, width - K); x < std::min(K, width); ++x)
      sums[x] = 0;
    // The centre pixels come from the caller's own lines.
    const T* p = reinterpret_cast<const T*>(j < K ? context + (K + j) * inStride
                                                  : in->Data + (j - K) * inStride);
    T* o = reinterpret_cast<T*>(out->Data + j * outStride);
    // One shift for all three samples keeps their spacing unless one is clamped: 250, 100, 50 with
    // difference 20 and threshold 5 become 255, 115, 65.
    for (int x = 0; x < width; ++x)
      for (int ch = 0; ch < 3; ++ch)
        o[3 * x + ch] = static_cast<T>(Moved(p[3 * x + ch], sums[x], t, maxval));
  };
  tovan::WalkBand<K>(lineBuffers.buffers, {in->Data, context, inStride, in->Height, lastBand}, load,
                     row);
  return 0;
}

// The 24 kernels by name; each is one instance of the two templates.
#define TOVAN_SHARPEN(name, ...)                                 \
  short UsmKernel::name(tagIMAGE_INFO* in, tagIMAGE_INFO* out) { \
    return __VA_ARGS__(in, out);                                 \
  }
// K is the number of lines on each side of the centre, so an NxN name needs K = (N - 1) / 2.
TOVAN_SHARPEN(SharpenGray8_3x3, Sharpen<1, 1, std::uint8_t>)
TOVAN_SHARPEN(SharpenGray8_5x5, Sharpen<2, 1, std::uint8_t>)
TOVAN_SHARPEN(SharpenGray8_7x7, Sharpen<3, 1, std::uint8_t>)
TOVAN_SHARPEN(SharpenGray8_9x9, Sharpen<4, 1, std::uint8_t>)
TOVAN_SHARPEN(SharpenGray16_3x3, Sharpen<1, 1, std::uint16_t>)
TOVAN_SHARPEN(SharpenGray16_5x5, Sharpen<2, 1, std::uint16_t>)
TOVAN_SHARPEN(SharpenGray16_7x7, Sharpen<3, 1, std::uint16_t>)
TOVAN_SHARPEN(SharpenGray16_9x9, Sharpen<4, 1, std::uint16_t>)
TOVAN_SHARPEN(SharpenRgb24_3x3, Sharpen<1, 3, std::uint8_t>)
TOVAN_SHARPEN(SharpenRgb24_5x5, Sharpen<2, 3, std::uint8_t>)
TOVAN_SHARPEN(SharpenRgb24_7x7, Sharpen<3, 3, std::uint8_t>)
TOVAN_SHARPEN(SharpenRgb24_9x9, Sharpen<4, 3, std::uint8_t>)
TOVAN_SHARPEN(SharpenRgb48_3x3, Sharpen<1, 3, std::uint16_t>)
TOVAN_SHARPEN(SharpenRgb48_5x5, Sharpen<2, 3, std::uint16_t>)
TOVAN_SHARPEN(SharpenRgb48_7x7, Sharpen<3, 3, std::uint16_t>)
TOVAN_SHARPEN(SharpenRgb48_9x9, Sharpen<4, 3, std::uint16_t>)
TOVAN_SHARPEN(SharpenLumaRgb24_3x3, SharpenLuma<1, std::uint8_t>)
TOVAN_SHARPEN(SharpenLumaRgb24_5x5, SharpenLuma<2, std::uint8_t>)
TOVAN_SHARPEN(SharpenLumaRgb24_7x7, SharpenLuma<3, std::uint8_t>)
TOVAN_SHARPEN(SharpenLumaRgb24_9x9, SharpenLuma<4, std::uint8_t>)
TOVAN_SHARPEN(SharpenLumaRgb48_3x3, SharpenLuma<1, std::uint16_t>)
TOVAN_SHARPEN(SharpenLumaRgb48_5x5, SharpenLuma<2, std::uint16_t>)
TOVAN_SHARPEN(SharpenLumaRgb48_7x7, SharpenLuma<3, std::uint16_t>)
TOVAN_SHARPEN(SharpenLumaRgb48_9x9, SharpenLuma<4, std::uint16_t>)
#undef TOVAN_SHARPEN

short UsmKernel::Run(tagIMAGE_INFO* in, tagIMAGE_INFO* out, bool luminance) {
  // Kernels by mode (per channel, luminance), format and tier.
  using Kernel = short (UsmKernel::*)(tagIMAGE_INFO*, tagIMAGE_INFO*);
  // The format order has to match the index from KernelFormatIndex, and the last index is half_ -
  // 1, so tiers run from 1 to 4. Gray rows are the same in both modes, having no colours to
  // combine.
  static constexpr Kernel kKernels[2][4][4] = {
      {{&UsmKernel::SharpenGray8_3x3, &UsmKernel::SharpenGray8_5x5, &UsmKernel::SharpenGray8_7x7,
        &UsmKernel::SharpenGray8_9x9},
       {&UsmKernel::SharpenGray16_3x3, &UsmKernel::SharpenGray16_5x5, &UsmKernel::SharpenGray16_7x7,
        &UsmKernel::SharpenGray16_9x9},
       {&UsmKernel::SharpenRgb24_3x3, &UsmKernel::SharpenRgb24_5x5, &UsmKernel::SharpenRgb24_7x7,
        &UsmKernel::SharpenRgb24_9x9},
       {&UsmKernel::SharpenRgb48_3x3, &UsmKernel::SharpenRgb48_5x5, &UsmKernel::SharpenRgb48_7x7,
        &UsmKernel::SharpenRgb48_9x9}},
      {{&UsmKernel::SharpenGray8_3x3, &UsmKernel::SharpenGray8_5x5, &UsmKernel::SharpenGray8_7x7,
        &UsmKernel::SharpenGray8_9x9},
       {&UsmKernel::SharpenGray16_3x3, &UsmKernel::SharpenGray16_5x5, &UsmKernel::SharpenGray16_7x7,
        &UsmKernel::SharpenGray16_9x9},
       {&UsmKernel::SharpenLumaRgb24_3x3, &UsmKernel::SharpenLumaRgb24_5x5,
        &UsmKernel::SharpenLumaRgb24_7x7, &UsmKernel::SharpenLumaRgb24_9x9},
       {&UsmKernel::SharpenLumaRgb48_3x3, &UsmKernel::SharpenLumaRgb48_5x5,
        &UsmKernel::SharpenLumaRgb48_7x7, &UsmKernel::SharpenLumaRgb48_9x9}},
  };
  const int format = tovan::KernelFormatIndex(in->BitsPerPixel);
  if (format < 0) return 1;
  return (this->*kKernels[luminance][format][half_ - 1])(in, out);
}

short UsmKernel::ExecPerChannel(tagIMAGE_INFO* in, tagIMAGE_INFO* out, unsigned char* ctx,
                                std::uint16_t* gain, unsigned long r, unsigned long t, bool last) {
  // Run relies on the members and buffers Enter prepares, so a refusal returns before any kernel
  // writes output.
  if (short rc = Enter(in, out, ctx, gain, r, t, last, false)) return rc;
  return Run(in, out, false);
}

short UsmKernel::ExecLuminance(tagIMAGE_INFO* in, tagIMAGE_INFO* out, unsigned char* ctx,
                               std::uint16_t* gain, unsigned long r, unsigned long t, bool last) {
  if (short rc = Enter(in, out, ctx, gain, r, t, last, true)) return rc;
  // Gray input ends up in the per-channel kernels, whose one value a pixel fits the scratch space
  // sized for luminance.
  return Run(in, out, true);
}
