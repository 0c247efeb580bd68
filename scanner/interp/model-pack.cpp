// Packers for the device's line layouts: 16-bit grey and colour, the three
// sub-sampled colour layouts, the stagger correction and the widening of
// 8-bit data to 16 bits.

#include <algorithm>
#include <cstring>

#include "scanner/interp/bit-depth.h"
#include "scanner/interp/model-scanner.h"
#include "scanner/interp/platform.h"

namespace rulak {
namespace {

// Reads byte by byte, so the sample may start at an odd address and the host's byte order does not
// matter.
inline std::uint32_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

// Stores only the low 16 bits of v; a shifted or scaled sample that outgrows them loses its top
// bits and leaves the next sample alone.
inline void PutLe(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Without the clamp the cast would wrap, turning an interpolated 260 into 4.
inline std::uint8_t Clamp255(int v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// The missing chroma at an odd pixel from the full second channel and the
// half-width chroma around it; the division truncates toward zero.
inline std::uint8_t Interpolate(int g, int left, int right, int g_left, int g_right) {
  // Adds to g the mean difference between chroma and second channel at the two neighbours. With g
  // = 100, chroma 80 and 90, and neighbours 95 and 105, the result is 100 + (170 - 200) / 2 = 85.
  return Clamp255(g + (left + right - g_left - g_right) / 2);
}

// Writes one output pixel in the order of the image format.
inline void PutPixel(std::uint8_t* out, int format, std::uint8_t c0, std::uint8_t c1,
                     std::uint8_t c2) {
  if (format == kFormatBgrFlip) std::swap(c0, c2);
  out[0] = c0;
  out[1] = c1;
  out[2] = c2;
}

}  // namespace

// PackLines passes the same buffer as src and dst, which works because each sample is written back
// where it was read. A partial line at the end of len is left alone, and so are padding bytes
// after the last pixel.
int ModelScanner::PackGray16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len) {
  const std::uint32_t bpl = bytes_per_line_;
  if (!bpl) return 1;
  // A line too short for all its pixels limits the count, so no sample crosses into the next line.
  const std::uint32_t pixels = std::min(pixels_per_line_, bpl / 2);
  const bool scale = output_depth_ != 16;
  for (std::uint32_t l = 0, lines = len / bpl; l < lines; ++l) {
    const std::uint8_t* s = src + static_cast<std::size_t>(l) * bpl;
    std::uint8_t* d = dst + static_cast<std::size_t>(l) * bpl;
    for (std::uint32_t x = 0; x < pixels; ++x) {
      const std::uint32_t v = Le16(s + 2 * x);
      // The factor 16 moves a 12-bit sample to the top of the word: 0x0FFF becomes 0xFFF0.
      PutLe(d + 2 * x, scale ? v * 16 : v);
    }
  }
  return 1;
}

// Gathers the three planes of an image line from device lines k, k + offset1_ and k + offset2_.
// PackLines gives a dst one line before src in the same buffer, so lines must be handled in rising
// order: output line k then lands on device line k - 1, which is no longer needed.
int ModelScanner::MergeColorLines16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len) {
  const std::uint32_t bpl = bytes_per_line_;
  const std::uint32_t ppl = pixels_per_line_;
  if (!bpl || image_format_ == kFormatDevice) return 1;
  const int m = std::min(offset1_, offset2_);
  const std::uint8_t* base = src + static_cast<std::size_t>(m < 1 ? -m : 0) * bpl;
  // Samples of fewer than 16 bits are moved to the top of the word, 12-bit ones by 4, unless
  // 16-bit output was asked for.
  const unsigned shift = output_depth_ == 16 || window_bits_ >= 16 ? 0 : 16u - window_bits_;
  const bool bgr = image_format_ == kFormatBgrFlip;
  for (std::uint32_t k = 0, lines = len / bpl; k < lines; ++k) {
    const std::uint8_t* p0 = base + static_cast<std::size_t>(k) * bpl;
    // The signed line number lets k + offset1_ be negative for the first lines; base already lies
    // far enough in.
    const std::uint8_t* p1 = base + (static_cast<std::ptrdiff_t>(k) + offset1_) * bpl + 2 * ppl;
    const std::uint8_t* p2 = base + (static_cast<std::ptrdiff_t>(k) + offset2_) * bpl + 4 * ppl;
    const std::uint8_t* first = bgr ? p2 : p0;
    const std::uint8_t* last = bgr ? p0 : p2;
    std::uint8_t* out = dst + static_cast<std::size_t>(k) * bpl;
    for (std::uint32_t j = 0; j < ppl; ++j) {
      PutLe(out + 6 * j, Le16(first + 2 * j) << shift);
      PutLe(out + 6 * j + 2, Le16(p1 + 2 * j) << shift);
      PutLe(out + 6 * j + 4, Le16(last + 2 * j) << shift);
    }
  }
  return 1;
}

// A device line of 2 * a bytes holds a half-width first channel, the full second and a half-width
// third. For a = 100 they start at bytes 0, 50 and 150. Output lines are bytes_per_line_ apart,
// not d. The device format returns early with dst untouched.
int ModelScanner::MergeSubsampled80(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len) {
  const std::uint32_t a = pixels_per_line_;
  const std::uint32_t d = 2 * a;
  if (!a || image_format_ == kFormatDevice) return 1;
  const int m = std::min(offset1_, offset2_);
  const std::uint8_t* base = src + static_cast<std::size_t>(m < 1 ? -m : 0) * d;
  const std::uint32_t half = a / 2;
  for (std::uint32_t k = 0, lines = len / d; k < lines; ++k) {
    const std::uint8_t* c1 = base + static_cast<std::size_t>(k) * d;
    const std::uint8_t* g = base + (static_cast<std::ptrdiff_t>(k) + offset1_) * d + half;
    const std::uint8_t* c3 = base + (static_cast<std::ptrdiff_t>(k) + offset2_) * d + 3 * half;
    std::uint8_t* out = dst + static_cast<std::size_t>(k) * bytes_per_line_;
    for (std::uint32_t j = 0; j < a; ++j) {
      std::uint8_t v1, v3;
      if (j % 2 == 0 || half == 0) {
        // Even pixels have their own chroma sample. The limit matters for an odd width: with a =
        // 5, pixel 4 would ask for sample 2 of two, and takes sample 1.
        v1 = c1[std::min(j / 2, half ? half - 1 : 0)];
        v3 = c3[std::min(j / 2, half ? half - 1 : 0)];
      } else {
        // At the right end the missing neighbours are the nearest samples.
        const std::uint32_t c = j / 2, c_next = std::min(c + 1, half - 1);
        // j is odd here, so j - 1 cannot fall before the line.
        const int gl = g[j - 1], gr = g[std::min(j + 1, a - 1)];
        v1 = Interpolate(g[j], c1[c], c1[c_next], gl, gr);
        v3 = Interpolate(g[j], c3[c], c3[c_next], gl, gr);
      }
      PutPixel(out + 3 * j, image_format_, v1, g[j], v3);
    }
  }
  return 1;
}

// Works on pairs of device lines, 4 * a bytes: an even line holds the first and second channels,
// an odd line the second and third, all at full width. Each output line thus has its own second
// channel, while the first and third are shared by the pair or averaged between pairs.
int ModelScanner::MergeSubsampled81(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len) {
  const std::uint32_t a = pixels_per_line_;
  const std::ptrdiff_t d = 2 * static_cast<std::ptrdiff_t>(a);
  if (!a || image_format_ == kFormatDevice) return 1;
  const std::uint32_t lines = len / static_cast<std::uint32_t>(d);
  const int m = std::min(offset1_, offset2_);
  const int e = m < 1 ? -m : 0;
  const std::uint8_t* p = src + e * d + ((m & 1) ? d : 0);
  const std::uint8_t* b = m < 1 ? src + e * d : src;
  const std::uint8_t* g1 = b + d * offset1_;
  // Parity is counted from src, hence the added e. It tells which half of the device line holds
  // the second channel, and so where the even output lines (r) and the odd ones (q) find theirs.
  const bool odd1 = ((offset1_ + e) & 1) != 0;
  const std::uint8_t* r = odd1 ? g1 : g1 + a;
  const std::uint8_t* q = odd1 ? g1 + 3 * a : g1 + 2 * a;
  // The third channel sits in the second half of odd device lines. From an even line it is one
  // line further on, 2 * a + a bytes away.
  const std::uint8_t* s = b + d * offset2_ + (((offset2_ + e) & 1) ? a : 3 * a);
  const std::ptrdiff_t step = 4 * static_cast<std::ptrdiff_t>(a);
  for (std::uint32_t k = 0; k < lines; ++k) {
    std::uint8_t* out = dst + static_cast<std::size_t>(k) * bytes_per_line_;
    for (std::uint32_t i = 0; i < a; ++i) {
      if (k == 0) {
        PutPixel(out + 3 * i, image_format_, p[i], r[i], s[i]);
      } else if (k & 1) {
        const std::uint8_t first =
            k + 2 >= lines ? p[i] : static_cast<std::uint8_t>((p[i] + p[step + i]) >> 1);
        PutPixel(out + 3 * i, image_format_, first, q[i], s[i]);
      } else {
        PutPixel(out + 3 * i, image_format_, p[i], r[i],
                 static_cast<std::uint8_t>((s[i] + s[i - step]) >> 1));
      }
    }
    // Both lines of a pair use the same pointers, so they move on only after the odd one. k
    // restarts at 0 in each call, which is why FitToScan trims blocks to whole pairs.
    if (k & 1) {
      p += step;
      q += step;
      r += step;
      s += step;
    }
  }
  return 1;
}

int ModelScanner::MergeSubsampled82(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t len) {
  // Device lines hold the full second channel and a half-width plane of the
  // first channel (even lines) or the third (odd lines).
  const std::uint32_t a = pixels_per_line_;
  const std::uint32_t d = 3 * a / 2;
  if (!a || !d || image_format_ == kFormatDevice) return 1;
  const std::uint32_t half = a / 2;
  const std::uint32_t lines = len / d;
  // Gives the chroma that line k itself carries, at full width; odd pixels are interpolated
  // against that same line's second channel. A one-pixel line has no chroma and yields its second
  // channel.
  auto chroma = [&](std::uint32_t k, std::uint32_t j) -> int {
    const std::uint8_t* g = src + static_cast<std::size_t>(k) * d;
    const std::uint8_t* c = g + a;
    if (!half) return g[j];
    if (j % 2 == 0) return c[std::min(j / 2, half - 1)];
    const std::uint32_t i = j / 2, i_next = std::min(i + 1, half - 1);
    return Interpolate(g[j], c[i], c[i_next], g[j - 1], g[std::min(j + 1, a - 1)]);
  };
  for (std::uint32_t k = 0; k < lines; ++k) {
    const std::uint8_t* g = src + static_cast<std::size_t>(k) * d;
    std::uint8_t* out = dst + static_cast<std::size_t>(k) * bytes_per_line_;
    for (std::uint32_t j = 0; j < a; ++j) {
      const int own = chroma(k, j);
      // The other chroma comes from the lines above and below; the first
      // and last lines take their one neighbour.
      int other;
      if (lines == 1)
        other = own;
      else if (k == 0)
        other = chroma(1, j);
      else if (k + 1 == lines)
        other = chroma(k - 1, j);
      else
        other = (chroma(k - 1, j) + chroma(k + 1, j)) >> 1;
      // Even lines own the first channel and odd lines the third, so the borrowed value fills the
      // opposite place.
      const std::uint8_t c1 = static_cast<std::uint8_t>(k % 2 == 0 ? own : other);
      const std::uint8_t c3 = static_cast<std::uint8_t>(k % 2 == 0 ? other : own);
      PutPixel(out + 3 * j, image_format_, c1, g[j], c3);
    }
  }
  return 1;
}

// Pairs each line with the one stagger_lines_ later and takes every second pixel from the later
// one. The last e lines lack a partner and are held for the next call: with e = 4, a first block
// of 10 lines finishes 6, the next block of 10 finishes 10. The stride must stay the same between
// calls.
int ModelScanner::CorrectStagger(std::uint8_t* buf, std::uint32_t lines, std::uint32_t stride,
                                 bool first, std::uint32_t& out) {
  out = 0;
  const std::uint32_t e = stagger_lines_;
  if (!stagger_buf_ || !e) return 0;
  if (first) stagger_held_ = 0;
  // The sequence is the held lines, then the new ones.
  const std::uint32_t held = stagger_held_;
  const std::size_t total = static_cast<std::size_t>(held) + lines;
  // Work happens on a copy because the results go back into buf, whose lines are still needed as
  // later partners.
  stagger_work_.resize(total * stride);
  std::uint8_t* seq = stagger_work_.data();
  std::memcpy(seq, stagger_buf_, static_cast<std::size_t>(held) * stride);
  std::memcpy(seq + static_cast<std::size_t>(held) * stride, buf,
              static_cast<std::size_t>(lines) * stride);

  // At most e lines are held, so no more lines come out than went in and buf is large enough.
  const std::uint32_t finished = total > e ? static_cast<std::uint32_t>(total - e) : 0;
  const bool other_parity = colour_selection_ == 1 || colour_selection_ == 4;
  const std::uint32_t ppl = pixels_per_line_;
  for (std::uint32_t i = 0; i < finished; ++i) {
    const std::uint8_t* now = seq + static_cast<std::size_t>(i) * stride;
    const std::uint8_t* later = seq + static_cast<std::size_t>(i + e) * stride;
    std::uint8_t* o = buf + static_cast<std::size_t>(i) * stride;
    std::memcpy(o, now, stride);
    if (data_type_ == 0 && output_depth_ == 1) {
      // Counting pixels from the high bit, 0x55 picks the odd ones and 0xAA the even ones.
      const std::uint8_t mask = other_parity ? 0xAA : 0x55;
      for (std::uint32_t x = 0, n = std::min((ppl + 7) / 8, stride); x < n; ++x)
        o[x] = static_cast<std::uint8_t>((now[x] & ~mask) | (later[x] & mask));
      continue;
    }
    const std::uint32_t samples = data_type_ == 2 ? 3 : 1;
    const std::uint32_t size = samples * (output_depth_ == 8 ? 1 : 2);
    // Colour moves whole pixels, beginning with pixel 1 whatever the colour selection.
    const std::uint32_t start = data_type_ == 2 || !other_parity ? 1 : 0;
    for (std::uint32_t x = start; x < ppl && (x + 1) * size <= stride; x += 2)
      std::memcpy(o + x * size, later + x * size, size);
  }
  // Lines are kept from seq, still uncorrected, since buf now holds corrected ones. A block too
  // short to finish a line is held whole.
  const std::uint32_t keep = static_cast<std::uint32_t>(std::min<std::size_t>(e, total));
  std::memcpy(stagger_buf_, seq + (total - keep) * stride, static_cast<std::size_t>(keep) * stride);
  stagger_held_ = keep;
  out = finished;
  return 1;
}

int ModelScanner::ExpandTo16(std::uint8_t* buf, std::uint32_t& len, std::uint32_t buflen,
                             std::uint8_t type) {
  // Returns 0 without setting last_error_, so callers should ask only when widening applies, as
  // PackLines does.
  if (output_depth_ != 16 || window_bits_ == 16) return 0;
  const std::uint32_t bpl = bytes_per_line_;
  const std::uint32_t ppl = pixels_per_line_;
  if (!bpl || !len) return 1;
  if (std::uint64_t{ppl} * (type == 2 ? 3 : 1) > bpl) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  const std::uint64_t bits = std::uint64_t{ppl} * (type == 2 ? 48 : 16);
  // Rounds the line up to a multiple of 4 bytes: 101 grey pixels need 202 bytes and get 204.
  const std::uint64_t stride = ((bits + 31) >> 3) & ~std::uint64_t{3};
  const std::uint32_t height = len / bpl;
  if (stride * height > buflen) {
    last_error_ = kErrBufferTooSmall;
    return 0;
  }
  // Widened lines are longer than their source, so converting in place would overwrite samples not
  // yet read.
  auto* copy = static_cast<std::uint8_t*>(AllocZeroed(0, len, 4096, 1));
  if (!copy) {
    last_error_ = kErrNoMemory;
    return 0;
  }
  std::memcpy(copy, buf, len);
  ConvertBitDepth(copy, buf, bpl, ppl, height, static_cast<std::uint32_t>(stride), 8, type);
  FreeBlock(copy, 0, 0x8000);
  // PackLines divides this new length by the line count to find the widened stride.
  len = static_cast<std::uint32_t>(stride * height);
  return 1;
}

}  // namespace rulak
