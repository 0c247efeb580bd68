// Bit-depth conversion and line sharpening.

#include "scanner/interp/bit-depth.h"

#include <cstring>

namespace rulak {
namespace {

// Changes the sample depth of whole images and sharpens single lines. ConvertBitDepth checks its
// arguments, turns the width into samples per line and hands the buffers to one of three workers,
// which step source and destination by their own byte strides. The 16-bit samples go through
// memcpy, so they need no alignment. SharpenLine is separate and works on bytes; nothing is kept
// between calls.
inline std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void Store16(std::uint8_t* p, std::uint16_t v) {
  std::memcpy(p, &v, 2);
}

// One worker per case; `samples` is the samples per line (width, or three
// times it for RGB), so grey and colour share the loop.
void Reduce16To8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_stride,
                 std::uint32_t samples, std::uint32_t height, std::uint32_t dst_stride) {
  for (std::uint32_t y = 0; y < height; ++y, src += src_stride, dst += dst_stride)
    for (std::uint32_t i = 0; i < samples; ++i)
      dst[i] = static_cast<std::uint8_t>(Load16(src + 2 * i) >> 8);
}

void Expand8To16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_stride,
                 std::uint32_t samples, std::uint32_t height, std::uint32_t dst_stride) {
  for (std::uint32_t y = 0; y < height; ++y, src += src_stride, dst += dst_stride)
    for (std::uint32_t i = 0; i < samples; ++i)
      Store16(dst + 2 * i, static_cast<std::uint16_t>(src[i] * 257u));
}

// Needs bits from 9 to 15. For 12 bits, up is 4 and down is 8, so 0xABC becomes 0xABC0 | 0x00A =
// 0xABCA, and full scale 0xFFF reaches 0xFFFF.
void ScaleTo16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_stride,
               std::uint32_t samples, std::uint32_t height, std::uint32_t dst_stride, int bits) {
  const int up = 16 - bits;
  const int down = 2 * bits - 16;
  for (std::uint32_t y = 0; y < height; ++y, src += src_stride, dst += dst_stride) {
    for (std::uint32_t i = 0; i < samples; ++i) {
      const std::uint32_t v = Load16(src + 2 * i);
      Store16(dst + 2 * i, static_cast<std::uint16_t>(v << up | v >> down));
    }
  }
}

}  // namespace

int ConvertBitDepth(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_stride,
                    std::uint32_t width, std::uint32_t height, std::uint32_t dst_stride, int bits,
                    std::uint8_t type) {
  if (!src || !dst) return kImageNoPointer;
  if (!src_stride || !dst_stride || !width || !height || (type != 1 && type != 2) || bits < 8 ||
      bits > 16)
    return kImageBadSize;
  const std::uint32_t samples = type == 2 ? 3 * width : width;
  if (bits == 16)
    Reduce16To8(src, dst, src_stride, samples, height, dst_stride);
  else if (bits == 8)
    Expand8To16(src, dst, src_stride, samples, height, dst_stride);
  else
    ScaleTo16(src, dst, src_stride, samples, height, dst_stride, bits);
  return kImageOk;
}

int SharpenLine(const std::uint8_t* src, std::uint8_t* dst, int count, int colour,
                const double* coef) {
  const int n = colour == 1 ? 3 : 1;
  // Returns before the first pixel is read, since an empty line has none.
  if (count <= 0) return count;
  // The neighbours are read from copies, so src and dst may be one buffer.
  std::uint8_t prev[3], cur[3], next[3];
  std::memcpy(cur, src, static_cast<std::size_t>(n));
  // The first pixel is its own left neighbour.
  std::memcpy(prev, cur, sizeof prev);
  for (int i = 0; i < count; ++i) {
    // The right neighbour is fetched before dst[i] is written; the last pixel stands in for its
    // own.
    std::memcpy(next, i + 1 < count ? src + (i + 1) * n : cur, static_cast<std::size_t>(n));
    const double k = coef[i];
    for (int ch = 0; ch < n; ++ch) {
      if (k == 0) {
        dst[i * n + ch] = cur[ch];
        continue;
      }
      // The weights add up to 1, so flat areas stay as they are. With k 0.5, a 120 between two
      // 100s gives 240 - 50 - 50 + 0.5, stored as 140.
      const double v = cur[ch] * (2 * k + 1) - k * prev[ch] - k * next[ch] + 0.5;
      dst[i * n + ch] = v < 0 ? 0 : v > 255 ? 255 : static_cast<std::uint8_t>(v);
    }
    std::memcpy(prev, cur, sizeof prev);
    std::memcpy(cur, next, sizeof cur);
  }
  return n;
}

int PrepareSharpness(int, int, int, int, const double*) {
  return 0;
}

}  // namespace rulak
