// The smoothing kernel object and its 16 kernels: the window sum divided
// by the row's normaliser, truncated.

#include "scanner/imaging/smooth-kernel.h"

#include <algorithm>
#include <cstring>

// The radius is limited before the half-width is taken from it, so half_ and the weights built
// below belong to the same limited value. This relies on radius being declared ahead of half_.
SmoothKernel::SmoothKernel(unsigned long r)
    : radius(static_cast<std::uint32_t>(r > tovan::kMaxRadius ? tovan::kMaxRadius : r)),
      half_(tovan::KernelHalf(radius)) {
  BuildWeightTables();
}

SmoothKernel::~SmoothKernel() {
  lineBuffers.Free();
  weightTables.Free();
}

void SmoothKernel::BuildWeightTables() {
  // The weights and their divisor are produced together and must stay a pair; changing one alone
  // would brighten or darken the result.
  normaliser = weightTables.Build(radius);
}

void SmoothKernel::SwapBytes16(long count, long rows, std::uint16_t* samples) {
  tovan::SwapBytes16(count, rows, samples);
}

// K is the window's half-width, so the window spans 2K + 1 pixels; C is the channels per pixel and
// T the sample type. The kernel relies on Exec having set context and lastBand and sized
// lineBuffers for this band.
template <int K, int C, typename T>
short SmoothKernel::Smooth(tagIMAGE_INFO* in, tagIMAGE_INFO* out) {
  const int width = in->Width;
  const std::ptrdiff_t n = std::ptrdiff_t{width} * C;
  const std::size_t inStride = in->RowBytes;
  // An output stride of 0 means the input's stride.
  const std::size_t outStride = out->RowBytes ? out->RowBytes : inStride;
  std::int32_t w[tovan::kDistanceClasses];
  for (int c = 0; c < tovan::ClassesForHalf(K); ++c)
    w[c] = weightTables.Weight(c);
  const tovan::ExactDivider divide(normaliser);
  std::int32_t* pair = lineBuffers.scratch;
  // One scratch block serves two uses: K + 1 lines of n words for pair, then the sums. For 5x5 RGB
  // at 100 pixels, n is 300 and sums starts at word 900, so the size asked for in Exec must cover
  // both parts.
  std::int32_t* sums = pair + (K + 1) * n;

  // Only the samples are copied, not the padding up to the stride.
  auto load = [n](unsigned char* dst, const unsigned char* src) {
    std::memcpy(dst, src, n * sizeof(T));
  };
  // The normaliser is the tier's offset-weighted sum of the weights, so the
  // mean never exceeds the window's largest sample: no clamp.
  auto row = [&](int j, const unsigned char* const* lines) {
    tovan::WindowSums<K, C, T>(lines, width, w, pair, sums);
    T* o = reinterpret_cast<T*>(out->Data + j * outStride);
    for (std::ptrdiff_t i = 0; i < n; ++i)
      o[i] = static_cast<T>(divide(sums[i]));
    const T* centre = reinterpret_cast<const T*>(lines[K]);
    // Columns whose window overruns both edges keep their source value, overwriting the quotient
    // just stored. With K = 4 and a width of 6 these are columns 2 and 3; from a width of 2K up
    // the loop does not run.
    for (int x = std::max(0, width - K); x < std::min(K, width); ++x)
      std::memcpy(o + x * C, centre + x * C, C * sizeof(T));
  };
  // The walk takes the band, its context lines and the last-band flag, and uses load to copy a
  // line and row to produce output line j from a window of line pointers.
  tovan::WalkBand<K>(lineBuffers.buffers, {in->Data, context, inStride, in->Height, lastBand}, load,
                     row);
  return 0;
}

// The 16 kernels by name; each is one instance of the template.
#define TOVAN_SMOOTH(name, ...)                                     \
  short SmoothKernel::name(tagIMAGE_INFO* in, tagIMAGE_INFO* out) { \
    return __VA_ARGS__(in, out);                                    \
  }
// The suffix is 2K + 1, so 9x9 goes with K = 4. A wrong pairing here would still compile, since
// all the methods share one signature.
TOVAN_SMOOTH(SmoothGray8_3x3, Smooth<1, 1, std::uint8_t>)
TOVAN_SMOOTH(SmoothGray8_5x5, Smooth<2, 1, std::uint8_t>)
TOVAN_SMOOTH(SmoothGray8_7x7, Smooth<3, 1, std::uint8_t>)
TOVAN_SMOOTH(SmoothGray8_9x9, Smooth<4, 1, std::uint8_t>)
TOVAN_SMOOTH(SmoothGray16_3x3, Smooth<1, 1, std::uint16_t>)
TOVAN_SMOOTH(SmoothGray16_5x5, Smooth<2, 1, std::uint16_t>)
TOVAN_SMOOTH(SmoothGray16_7x7, Smooth<3, 1, std::uint16_t>)
TOVAN_SMOOTH(SmoothGray16_9x9, Smooth<4, 1, std::uint16_t>)
TOVAN_SMOOTH(SmoothRgb24_3x3, Smooth<1, 3, std::uint8_t>)
TOVAN_SMOOTH(SmoothRgb24_5x5, Smooth<2, 3, std::uint8_t>)
TOVAN_SMOOTH(SmoothRgb24_7x7, Smooth<3, 3, std::uint8_t>)
TOVAN_SMOOTH(SmoothRgb24_9x9, Smooth<4, 3, std::uint8_t>)
TOVAN_SMOOTH(SmoothRgb48_3x3, Smooth<1, 3, std::uint16_t>)
TOVAN_SMOOTH(SmoothRgb48_5x5, Smooth<2, 3, std::uint16_t>)
TOVAN_SMOOTH(SmoothRgb48_7x7, Smooth<3, 3, std::uint16_t>)
TOVAN_SMOOTH(SmoothRgb48_9x9, Smooth<4, 3, std::uint16_t>)
#undef TOVAN_SMOOTH

short SmoothKernel::Exec(tagIMAGE_INFO* in, tagIMAGE_INFO* out, unsigned char* ctx, unsigned long r,
                         bool last) {
  // The weights were built in the constructor, so a radius they do not serve is refused with 1,
  // before any member changes.
  if (!tovan::TablesServe(weightTables, r, half_)) return 1;
  radius = static_cast<std::uint32_t>(r);
  lastBand = last;
  // The kernels receive only the two image records, so the context pointer and last-band flag
  // reach them through members. The pointer is borrowed and must stay valid until the call
  // returns.
  context = ctx;
  const int format = tovan::KernelFormatIndex(in->BitsPerPixel);
  if (format < 0 || !tovan::KernelBandValid(in, out, ctx, half_, last)) return 1;
  // Formats 2 and 3 are the RGB rows of the table below, with three samples per pixel; formats 0
  // and 1 are grey.
  const std::size_t samples = static_cast<std::size_t>(in->Width) * (format >= 2 ? 3 : 1);
  if (!lineBuffers.Ensure(static_cast<std::size_t>(in->RowBytes),
                          tovan::ScratchWords(half_, samples)))
    return 1;

  using Kernel = short (SmoothKernel::*)(tagIMAGE_INFO*, tagIMAGE_INFO*);
  // Rows follow the format index and columns half_ - 1, so half_ must be 1 to 4. Format 3 with
  // half_ 2 selects SmoothRgb48_5x5.
  static constexpr Kernel kKernels[4][4] = {
      {&SmoothKernel::SmoothGray8_3x3, &SmoothKernel::SmoothGray8_5x5,
       &SmoothKernel::SmoothGray8_7x7, &SmoothKernel::SmoothGray8_9x9},
      {&SmoothKernel::SmoothGray16_3x3, &SmoothKernel::SmoothGray16_5x5,
       &SmoothKernel::SmoothGray16_7x7, &SmoothKernel::SmoothGray16_9x9},
      {&SmoothKernel::SmoothRgb24_3x3, &SmoothKernel::SmoothRgb24_5x5,
       &SmoothKernel::SmoothRgb24_7x7, &SmoothKernel::SmoothRgb24_9x9},
      {&SmoothKernel::SmoothRgb48_3x3, &SmoothKernel::SmoothRgb48_5x5,
       &SmoothKernel::SmoothRgb48_7x7, &SmoothKernel::SmoothRgb48_9x9},
  };
  return (this->*kKernels[format][half_ - 1])(in, out);
}
