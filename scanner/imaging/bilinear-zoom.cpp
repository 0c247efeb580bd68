// The bilinear resampler: each output sample interpolates the four source
// samples around its position, truncated, with no rounding term.

#include <algorithm>

#include "scanner/imaging/imaging-kernels.h"
#include "scanner/imaging/linear-zoom.h"

namespace {

// `kBits` fraction bits: 10 for 8-bit samples, 8 for 16-bit ones, so that
// the weighted sum stays within 32 unsigned bits.
template <typename T, int kBits>
bool Interpolate(BilinearZoom& z, int channels, long inWidth, long inLines, const unsigned char* in,
                 std::size_t inStride, long outWidth, long outLines, unsigned char* out,
                 std::size_t outStride, const unsigned char* above, const unsigned char* below,
                 bool firstBand) {
  // An empty band or dimension counts as success but leaves both counters alone. The test also
  // keeps z.OutLines and outWidth from being zero in the divisions below.
  if (outLines <= 0 || inWidth < 1 || outWidth < 1 || inLines < 1 || z.OutLines < 1) return true;
  constexpr std::uint32_t kOne = 1u << kBits, kMask = kOne - 1;
  // The vertical step comes from the whole image's line counts, not the band's, so every band uses
  // the same scale. 100 rows into 200 at 10 bits give 100 * 1024 / 200 = 512, half a source row
  // per output row.
  const std::int64_t dy = std::int64_t{z.InLines} * kOne / z.OutLines;
  // The division truncates, so the last position, (outWidth - 1) * dx, stays below inWidth * kOne
  // and column c never leaves the row.
  const std::int64_t dx = std::int64_t{inWidth} * kOne / outWidth;
  const tovan::BandRows rows{in, inLines, z.InDone, inStride, above, below, firstBand};
  for (long y = 0; y < outLines; ++y) {
    // The position is multiplied out from the image's first output row rather than accumulated
    // within the band, so where the bands are cut does not shift it. With OutDone 10, y 2 and dy
    // 512, p is 6144: source row 6, fraction 0.
    const std::int64_t p = (std::int64_t{z.OutDone} + y) * dy;
    const std::int64_t s = p >> kBits;
    const std::uint32_t f = static_cast<std::uint32_t>(p & kMask);
    const T* a = reinterpret_cast<const T*>(rows.Row(s));
    const T* b = reinterpret_cast<const T*>(rows.Row(s + 1));
    // Strides count bytes, so the row offset is applied before the cast to T.
    T* o = reinterpret_cast<T*>(out + y * outStride);
    std::int64_t q = 0;
    for (long x = 0; x < outWidth; ++x, q += dx) {
      const std::int64_t c = q >> kBits;
      // At the last column the right neighbour is the column itself, which repeats the edge sample
      // instead of reading past the row.
      const std::int64_t c1 = std::min<std::int64_t>(c + 1, inWidth - 1);
      const std::uint32_t g = static_cast<std::uint32_t>(q & kMask);
      for (int ch = 0; ch < channels; ++ch) {
        // The two weights add up to kOne, so top carries kBits extra bits. Samples 100 and 200
        // with g = 512 give 51200 + 102400 = 153600.
        const std::uint32_t top = a[c * channels + ch] * (kOne - g) + a[c1 * channels + ch] * g;
        const std::uint32_t bottom = b[c * channels + ch] * (kOne - g) + b[c1 * channels + ch] * g;
        // The vertical blend adds another kBits, hence the double shift. If both rows give 153600,
        // the result is 153600 * 1024 >> 20 = 150.
        o[x * channels + ch] = static_cast<T>((top * (kOne - f) + bottom * f) >> (2 * kBits));
      }
    }
  }
  // Moved only after the loop, which reads the old values. The next call continues from here, so
  // bands must come in order from the top, with one object per image.
  z.InDone += static_cast<std::int32_t>(inLines);
  z.OutDone += static_cast<std::int32_t>(outLines);
  return true;
}

}  // namespace

BilinearZoom::BilinearZoom(long in_lines, long out_lines)
    : InLines(static_cast<std::int32_t>(in_lines)),
      OutLines(static_cast<std::int32_t>(out_lines)) {}

bool BilinearZoom::ZoomGray8(long in_width, long in_lines, unsigned char* in,
                             unsigned long in_rowbytes, long out_width, long out_lines,
                             unsigned char* out, unsigned long out_rowbytes,
                             unsigned char* above_rows, unsigned char* below_rows,
                             bool first_band) {
  return Interpolate<std::uint8_t, 10>(*this, 1, in_width, in_lines, in, in_rowbytes, out_width,
                                       out_lines, out, out_rowbytes, above_rows, below_rows,
                                       first_band);
}

bool BilinearZoom::ZoomRgb24(long in_width, long in_lines, unsigned char* in,
                             unsigned long in_rowbytes, long out_width, long out_lines,
                             unsigned char* out, unsigned long out_rowbytes, short,
                             unsigned char* above_rows, unsigned char* below_rows,
                             bool first_band) {
  return Interpolate<std::uint8_t, 10>(*this, 3, in_width, in_lines, in, in_rowbytes, out_width,
                                       out_lines, out, out_rowbytes, above_rows, below_rows,
                                       first_band);
}

bool BilinearZoom::Zoom16(long in_width, long in_lines, unsigned short* in,
                          unsigned long in_rowbytes, long out_width, long out_lines,
                          unsigned short* out, unsigned long out_rowbytes, short bits,
                          unsigned short* above_rows, unsigned short* below_rows, bool first_band) {
  // Grey or RGB from the bits per pixel, never from the stride.
  const int channels = tovan::FormatForBits(bits) == tovan::PixelFormat::kRgb48 ? 3 : 1;
  // Rows travel as byte pointers because the strides are in bytes. Eight fraction bits are the
  // limit here: 65535 * 256 * 256 just fits 32 unsigned bits, and one bit more would overflow.
  return Interpolate<std::uint16_t, 8>(*this, channels, in_width, in_lines,
                                       reinterpret_cast<unsigned char*>(in), in_rowbytes, out_width,
                                       out_lines, reinterpret_cast<unsigned char*>(out),
                                       out_rowbytes, reinterpret_cast<unsigned char*>(above_rows),
                                       reinterpret_cast<unsigned char*>(below_rows), first_band);
}
