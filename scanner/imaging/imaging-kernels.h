// Kernels shared inside libtovan: the line ring and window sums of the
// unsharp-mask and smoothing kernels, and the row look-up of the resamplers.
//
// Neighbourhood kernels. A band call sees 2k context lines followed by the
// band's input lines as one sequence of virtual lines; output row j is
// virtual line j + k filtered with virtual lines j .. j + 2k. The lines
// travel through a ring of 2k + 1 buffers, each input line loaded once. In
// a last band the lines below the image repeat the last real line, taken
// from its ring copy, so a band sharpened in place reads no line it has
// already overwritten.
//
// The window sum S of a sample is the sum over all (2k+1)^2 offsets of the
// class weight times the sample, columns clamped into the line. It is
// formed exactly, grouped by distance class: the class of (dx, dy) depends
// only on |dx| and |dy|, so the rows k - d and k + d are first added
// column by column and each class then reads its two or four columns of
// those pair sums. Integer sums are exact in any order, so this is the
// direct window sum, without the running or separable sums that would
// change the result.
#ifndef VRK_SCANNER_IMAGING_IMAGING_KERNELS_H
#define VRK_SCANNER_IMAGING_IMAGING_KERNELS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scanner/imaging/gauss-weights.h"
#include "scanner/imaging/imaging-private.h"
#include "scanner/imaging/tovan-records.h"

namespace tovan {

// Exchanges the two bytes of each of count x rows consecutive 16-bit
// samples; nothing when either count is not positive.
inline void SwapBytes16(long count, long rows, std::uint16_t* samples) {
  if (count <= 0 || rows <= 0) return;
  for (long i = 0, n = count * rows; i < n; ++i)
    samples[i] = static_cast<std::uint16_t>(samples[i] << 8 | samples[i] >> 8);
}

// --- line buffers -----------------------------------------------------------------

constexpr int kRingBuffers = 9;

// The ring of a kernel object plus its scratch rows. Buffers are made on the
// first band call and keep that size; a later call that needs more is
// refused rather than overrun.
struct LineBuffers {
  unsigned char* buffers[kRingBuffers] = {};
  std::size_t bytes = 0;  // size of each ring buffer, 0 until made
  std::int32_t* scratch = nullptr;
  std::size_t scratchWords = 0;

  // Makes every missing buffer `bytes` long; false when memory runs out or
  // the existing buffers are too short.
  bool Ensure(std::size_t lineBytes, std::size_t words) {
    if (bytes == 0) bytes = lineBytes;
    if (lineBytes > bytes) return false;
    for (unsigned char*& b : buffers) {
      if (!b) b = static_cast<unsigned char*>(Allocate(bytes));
      if (!b) return false;
    }
    if (scratchWords < words) {
      Release(scratch);
      scratch = static_cast<std::int32_t*>(Allocate(words * sizeof(std::int32_t)));
      scratchWords = scratch ? words : 0;
      if (!scratch) return false;
    }
    return true;
  }
  void Free() {
    for (unsigned char*& b : buffers) {
      Release(b);
      b = nullptr;
    }
    Release(scratch);
    scratch = nullptr;
    bytes = scratchWords = 0;
  }
};

// Scratch words one output row needs: k + 1 pair-sum rows and the sums.
constexpr std::size_t ScratchWords(int k, std::size_t samples) {
  return (k + 2) * samples;
}

// Whether a kernel call's records describe a band that can be walked: a
// known format other than line art, at least one pixel, at least one row
// (k + 1 in a last band), rows that fit their pixels, and every buffer
// present.
inline bool KernelBandValid(const tagIMAGE_INFO* in, const tagIMAGE_INFO* out,
                            const unsigned char* context, int k, bool last) {
  const PixelFormat f = FormatForBits(in->BitsPerPixel);
  if (f == PixelFormat::kNone || f == PixelFormat::kMono1) return false;
  if (in->Width < 1 || in->Height < (last ? k + 1 : 1)) return false;
  const std::int64_t outStride = out->RowBytes ? out->RowBytes : in->RowBytes;
  return RowsFit(f, in->Width, in->RowBytes) && RowsFit(f, in->Width, outStride) && in->Data &&
         out->Data && context;
}

// --- the band walk ----------------------------------------------------------------

// The band of one kernel call.
struct KernelBand {
  const unsigned char* data;     // input line 0
  const unsigned char* context;  // 2k lines before it
  std::size_t rowBytes;          // input and context stride
  int height;                    // output rows
  bool last;                     // the lines below the image repeat its last line
};

// Walks the ring over a band. `load(dst, src)` fills a ring buffer from a
// source line; `row(j, lines)` makes output row j from the 2k + 1 buffers
// holding virtual lines j .. j + 2k. The band must have height >= 1, and
// >= k + 1 when it is the last.
template <int K, class Load, class Row>
void WalkBand(unsigned char* const* buffers, const KernelBand& band, Load load, Row row) {
  constexpr int kLines = 2 * K + 1;
  const unsigned char* slot[kLines];
  for (int v = 0; v < 2 * K; ++v) {
    load(buffers[v], band.context + v * band.rowBytes);
    slot[v] = buffers[v];
  }
  load(buffers[2 * K], band.data);
  slot[2 * K] = buffers[2 * K];

  const int lastReal = band.last ? band.height - 1 - K : band.height - 1;
  const unsigned char* lastRealLine = nullptr;
  if (lastReal == 0) lastRealLine = slot[2 * K];
  for (int j = 0; j < band.height; ++j) {
    const unsigned char* lines[kLines];
    for (int d = 0; d < kLines; ++d)
      lines[d] = slot[(j + d) % kLines];
    row(j, lines);
    if (j == band.height - 1) break;
    // The buffer of virtual line j is free now; input line j + 1 goes there.
    const int b = j % kLines, next = j + 1;
    if (next <= lastReal) {
      load(buffers[b], band.data + next * band.rowBytes);
      slot[b] = buffers[b];
      if (next == lastReal) lastRealLine = buffers[b];
    } else {
      slot[b] = lastRealLine;
    }
  }
}

// --- window sums ------------------------------------------------------------------

// Sample `i` of line `l` as a signed sum term.
template <typename T>
inline std::int32_t At(const unsigned char* l, std::ptrdiff_t i) {
  return reinterpret_cast<const T*>(l)[i];
}

// The window sums S of one output row of `width` pixels with C interleaved
// samples each, into sums[0 .. width * C). `lines` are the 2k + 1 lines of
// the window, `w` the class weights, `pair` scratch for k + 1 rows.
template <int K, int C, typename T>
void WindowSums(const unsigned char* const* lines, int width, const std::int32_t* w,
                std::int32_t* __restrict pair, std::int32_t* __restrict sums) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(width) * C;

  // Columns within k of an edge (all of them in a narrow line) read their
  // neighbours clamped into the line.
  auto clamped = [&](int x) {
    for (int ch = 0; ch < C; ++ch) {
      std::int32_t s = 0;
      for (int dy = -K; dy <= K; ++dy)
        for (int dx = -K; dx <= K; ++dx) {
          const int cx = std::clamp(x + dx, 0, width - 1);
          s += w[DistanceClass(dx, dy)] * At<T>(lines[K + dy], std::ptrdiff_t{cx} * C + ch);
        }
      sums[std::ptrdiff_t{x} * C + ch] = s;
    }
  };
  if (width < 2 * K + 1) {
    for (int x = 0; x < width; ++x)
      clamped(x);
    return;
  }

  // Pair sums: row d holds line k - d plus line k + d (row 0 the centre).
  std::int32_t* v[K + 1];
  for (int d = 0; d <= K; ++d)
    v[d] = pair + d * n;
  {
    const T* centre = reinterpret_cast<const T*>(lines[K]);
    for (std::ptrdiff_t i = 0; i < n; ++i)
      v[0][i] = centre[i];
  }
  for (int d = 1; d <= K; ++d) {
    const T* up = reinterpret_cast<const T*>(lines[K - d]);
    const T* down = reinterpret_cast<const T*>(lines[K + d]);
    std::int32_t* __restrict dst = v[d];
    for (std::ptrdiff_t i = 0; i < n; ++i)
      dst[i] = std::int32_t{up[i]} + down[i];
  }

  const std::ptrdiff_t lo = std::ptrdiff_t{K} * C, hi = n - std::ptrdiff_t{K} * C;
  const std::int32_t w0 = w[0];
  const std::int32_t* __restrict v0 = v[0];
  for (std::ptrdiff_t i = lo; i < hi; ++i) {
    std::int32_t s = w0 * v0[i];
#pragma GCC unroll 4
    for (int b = 1; b <= K; ++b) {
      const std::int32_t* __restrict vb = v[b];
      // a = 0: (0, +-b) and (+-b, 0).
      s += w[b * (b + 1) / 2] * (vb[i] + v0[i - b * C] + v0[i + b * C]);
#pragma GCC unroll 4
      for (int a = 1; a < b; ++a) {
        const std::int32_t* __restrict va = v[a];
        s += w[b * (b + 1) / 2 + a] *
             (vb[i - a * C] + vb[i + a * C] + va[i - b * C] + va[i + b * C]);
      }
      s += w[b * (b + 1) / 2 + b] * (vb[i - b * C] + vb[i + b * C]);
    }
    sums[i] = s;
  }
  for (int x = 0; x < K; ++x)
    clamped(x);
  for (int x = width - K; x < width; ++x)
    clamped(x);
}

// Whether a pixel is closer than k to both edges of a narrow line; such a
// pixel keeps its samples.
template <int K>
constexpr bool KeepsPixel(int x, int width) {
  return x < K && x > width - 1 - K;
}

// --- kernel objects ---------------------------------------------------------------

// Whether a band call of `radius` may run on product tables built for the
// kernel tier `half`: the call's radius picks the kernel size and must stay
// in that tier; a missing table (memory ran out) refuses too.
inline bool TablesServe(const ProductTables& tables, unsigned long radius, int half) {
  return radius <= kMaxRadius && KernelHalf(radius) == half && tables.HasTier(radius);
}

// --- resampler rows ---------------------------------------------------------------

// Where the rows of one resampler band come from: the band's own rows, up
// to two rows above it and two below it. Rows beyond those (above the
// image's top, below its end) repeat the nearest row there is, so a band
// never reads outside the lines it was given.
struct BandRows {
  const unsigned char* band;
  std::int64_t lines;  // rows in the band, >= 1
  std::int64_t first;  // image row of band row 0
  std::size_t rowBytes;
  const unsigned char* above;  // rows first - 2, first - 1, or null
  const unsigned char* below;  // rows first + lines, + 1, or null
  bool firstBand;              // the band starts at the image's top

  // The line for image row `s`.
  const unsigned char* Row(std::int64_t s) const {
    std::int64_t t = s - first;
    if (t < 0) {
      if (firstBand || !above) return band;
      return above + std::max<std::int64_t>(t + 2, 0) * rowBytes;
    }
    if (t < lines) return band + t * rowBytes;
    if (!below) return band + (lines - 1) * rowBytes;
    return below + std::min<std::int64_t>(t - lines, 1) * rowBytes;
  }
};

}  // namespace tovan

#endif  // VRK_SCANNER_IMAGING_IMAGING_KERNELS_H
