// Single-pass line filters of the resampler: colour to grey, grey to bits,
// smoothing, half-pixel interpolation, the 4:3 reduction, pixel insertion
// and the line copy between strides.

#include <algorithm>
#include <cstring>
#include <vector>

#include "scanner/interp/hermite.h"
#include "scanner/interp/platform.h"

namespace rulak {
namespace {

// Runs the resampler's line filters, with shared templates for those that take both 8-bit and
// 16-bit samples; the public methods further down pick the sample type. Strides count bytes and
// widths count pixels, and type 2 means three samples a pixel. Filters whose output could
// overwrite input they still need read from a private copy of the line or block. Only the
// smoothing keeps anything between calls: the last two input lines of a block, from which the next
// block carries on.
template <typename T>
inline T Clamp(double v);
template <>
inline std::uint8_t Clamp<std::uint8_t>(double v) {
  return ClampToByte(static_cast<float>(v));
}
template <>
inline std::uint16_t Clamp<std::uint16_t>(double v) {
  return ClampToWord(v);
}

// The grey lines come out packed, width samples each with no padding, whatever the source stride.
// They are built in a separate buffer and copied at the end, so dst may be src.
template <typename T>
int ToGray(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride, std::uint32_t width,
           std::uint32_t lines, std::uint8_t type) {
  if (type != 2) return kResizeBadType;
  if (!src || !dst) return kResizeNoPointer;
  const std::size_t row = std::size_t{width} * sizeof(T);
  WorkBuffer packed(row * lines);
  if (!packed.data()) return kResizeNoMemory;
  for (std::uint32_t y = 0; y < lines; ++y) {
    const std::uint8_t* s = src + std::size_t{y} * stride;
    std::uint8_t* d = packed.data() + y * row;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t a0 = LoadSample<T>(s, 3 * std::size_t{x});
      const std::uint32_t a1 = LoadSample<T>(s, 3 * std::size_t{x} + 1);
      const std::uint32_t a2 = LoadSample<T>(s, 3 * std::size_t{x} + 2);
      // The weights 3, 10 and 3 add up to 16, and the 8 rounds to nearest: samples 100, 200 and 50
      // give 2458 >> 4 = 153.
      StoreSample<T>(d, x, static_cast<T>((3 * a0 + 10 * a1 + 3 * a2 + 8) >> 4));
    }
  }
  std::memcpy(dst, packed.data(), row * lines);
  return kResizeOk;
}

// Replaces each pixel by the value halfway between it and its right neighbour, in place, using
// four pixels weighted -1, 5, 5, -1 over 8.
template <typename T>
int HalfPixel(std::uint8_t* buf, std::uint32_t stride, std::uint32_t width, std::uint32_t lines,
              std::uint8_t type) {
  if (!buf || !width) return kResizeOk;
  const int c_count = type == 2 ? 3 : 1;
  const std::size_t row = std::size_t{width} * c_count * sizeof(T);
  WorkBuffer copy(row);
  if (!copy.data()) return kResizeNoMemory;
  const auto last = static_cast<std::int64_t>(width) - 1;
  auto at = [&](std::int64_t x, int c) {
    // Positions outside the line read its first or last pixel.
    return static_cast<double>(
        LoadSample<T>(copy.data(), std::clamp<std::int64_t>(x, 0, last) * c_count + c));
  };
  for (std::uint32_t y = 0; y < lines; ++y) {
    std::uint8_t* line = buf + std::size_t{y} * stride;
    std::memcpy(copy.data(), line, row);
    for (std::int64_t x = 0; x <= last; ++x)
      for (int c = 0; c < c_count; ++c) {
        // The negative outer weights can overshoot, hence the clamp: 0, 80, 80, 0 gives 800 / 8 =
        // 100 in the middle, above every input.
        const double v = (5 * at(x, c) + 5 * at(x + 1, c) - at(x - 1, c) - at(x + 2, c)) / 8;
        StoreSample<T>(line, static_cast<std::size_t>(x * c_count + c), Clamp<T>(v));
      }
  }
  return kResizeOk;
}

// Turns every four source pixels into three. Each line is copied before it is written, so a line
// may be reduced onto itself.
template <typename T>
int FourToThree(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                std::uint32_t width, std::uint32_t lines, std::uint32_t dst_bytes,
                std::uint32_t dst_width, std::uint8_t type) {
  // Only whole groups of four count: a width of 10 allows 6 output pixels and leaves the last 2
  // source pixels unread. This also keeps p(3) inside the line.
  if (dst_width > width / 4 * 3) return kResizeDstTooWide;
  if (!src || !dst) return kResizeOk;
  const int c_count = type == 2 ? 3 : 1;
  const std::size_t row = std::size_t{width} * c_count * sizeof(T);
  WorkBuffer copy(row);
  if (!copy.data()) return kResizeNoMemory;
  for (std::uint32_t y = 0; y < lines; ++y) {
    std::memcpy(copy.data(), src + std::size_t{y} * stride, row);
    std::uint8_t* d = dst + std::size_t{y} * dst_bytes;
    for (std::uint32_t o = 0; o < dst_width; ++o) {
      // First source pixel of the group: output pixel 5 belongs to the group at 4 and, as its
      // third output, mixes pixels 6 and 7.
      const std::uint32_t g = o / 3 * 4;
      for (int c = 0; c < c_count; ++c) {
        auto p = [&](std::uint32_t i) {
          return LoadSample<T>(copy.data(), std::size_t{g + i} * c_count + c);
        };
        std::uint32_t v;
        // The three outputs weight their two pixels 3:1, 1:1 and 1:3, rounded. Pixels 10, 20, 30,
        // 40 become 13, 25, 38.
        switch (o % 3) {
          case 0:
            v = (3u * p(0) + p(1) + 2) / 4;
            break;
          case 1:
            v = (p(1) + p(2) + 1u) / 2;
            break;
          default:
            v = (p(2) + 3u * p(3) + 2) / 4;
            break;
        }
        StoreSample<T>(d, std::size_t{o} * c_count + c, Clamp<T>(v));
      }
    }
  }
  return kResizeOk;
}

// Puts an extra pixel, the mean of its two neighbours, before each listed column. The line keeps
// its width, so pixels at the right end are pushed out: width 6 with column 2 gives 0, 1, mean of
// 1 and 2, 2, 3, 4. The result is 1 on every path, including those that write nothing.
template <typename T>
int Insert(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride, std::uint32_t width,
           std::uint32_t lines, std::uint32_t count, const std::uint32_t* columns) {
  if (count == 0) return 1;
  if (!src || !dst || !columns || !width) return 1;
  // The pixel size is derived from the stride, which holds as long as the line padding is shorter
  // than width bytes: 304 / 100 gives 3.
  const std::uint32_t b = stride / width;  // bytes per pixel
  const std::uint32_t samples = b / sizeof(T);
  if (!b) return 1;
  // The leading strictly increasing columns inside the line.
  std::vector<std::uint32_t> at;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The first column that does not increase ends the list; the ones before it still apply.
    if (i && columns[i] <= columns[i - 1]) break;
    // Column 0 has no left neighbour to average with. It and the last column are passed over
    // without ending the list.
    if (columns[i] != 0 && columns[i] < width - 1) at.push_back(columns[i]);
  }
  const std::size_t row = std::size_t{width} * b;
  WorkBuffer copy(row);
  if (!copy.data()) return 1;
  for (std::uint32_t y = 0; y < lines; ++y) {
    const std::uint8_t* s = copy.data();
    std::memcpy(copy.data(), src + std::size_t{y} * stride, row);
    std::uint8_t* d = dst + std::size_t{y} * stride;
    std::uint32_t out = 0, in = 0;
    auto put = [&](std::uint32_t pixel) {
      // Once the line is full, further pixels are dropped, while the caller's input index still
      // moves on.
      if (out < width) std::memcpy(d + std::size_t{out++} * b, s + std::size_t{pixel} * b, b);
    };
    for (std::uint32_t c : at) {
      while (in < c)
        put(in++);
      if (out < width) {
        std::uint8_t* p = d + std::size_t{out++} * b;
        for (std::uint32_t k = 0; k < samples; ++k) {
          const std::uint32_t v =
              LoadSample<T>(s, std::size_t{c} * samples + k) +
              static_cast<std::uint32_t>(LoadSample<T>(s, std::size_t{c - 1} * samples + k));
          StoreSample<T>(p, k, static_cast<T>(v >> 1));
        }
      }
    }
    while (in < width)
      put(in++);
  }
  return 1;
}

}  // namespace

template <typename T>
std::uint32_t HermiteResizer::Smooth(std::uint8_t* buf, std::uint32_t stride, std::uint32_t width,
                                     std::uint32_t lines, std::uint8_t type, std::uint8_t phase) {
  if (!buf || !width || !lines) return lines;
  const int c_count = type == 2 ? 3 : 1;
  const std::size_t samples = std::size_t{width} * c_count;
  const std::size_t row = samples * sizeof(T);
  if (phase == 0 || phase == 3 || !smoothing_buf_ || smoothing_row_ < row) {
    // Without usable kept lines a middle block is handled as a first one and a last block as a
    // whole image. This must come before continues is worked out from phase.
    if (phase == 1 || phase == 2) phase = phase == 1 ? 0 : 3;  // nothing was kept
    // The buffer only grows; one that already holds two rows of this size is used again.
    if (!smoothing_buf_ || smoothing_row_ < row) {
      FreeBlock(smoothing_buf_, 0, 0x8000);
      smoothing_buf_ =
          static_cast<std::uint8_t*>(AllocZeroed(0, static_cast<std::uint32_t>(2 * row), 4096, 1));
      smoothing_row_ = smoothing_buf_ ? static_cast<std::uint32_t>(row) : 0;
      if (!smoothing_buf_) return 0;
    }
  }
  const bool continues = phase == 1 || phase == 2;
  // The input sequence: the two kept lines (when continuing), then the block.
  const std::size_t kept = continues ? 2 : 0;
  // The input is copied out whole because output lines land in buf over lines that are still
  // needed as neighbours.
  WorkBuffer seq_buf((kept + lines) * row);
  if (!seq_buf.data()) return 0;
  std::uint8_t* seq = seq_buf.data();
  if (continues) std::memcpy(seq, smoothing_buf_, 2 * row);
  for (std::uint32_t y = 0; y < lines; ++y)
    std::memcpy(seq + (kept + y) * row, buf + std::size_t{y} * stride, row);
  const std::size_t total = kept + lines;

  // Output i of the sequence has i - 1 above and i + 1 below; the image's
  // first line is its own upper neighbour, its last its own lower one.
  const std::size_t from = continues ? 1 : 0;
  // The newest line waits for the next block unless the image ends here.
  const std::size_t to = (phase == 2 || phase == 3) ? total : total - 1;
  auto sample = [&](std::size_t line, std::size_t i) {
    return std::uint32_t{LoadSample<T>(seq + line * row, i)};
  };
  std::size_t written = 0;
  for (std::size_t i = from; i < to; ++i, ++written) {
    const std::size_t up = i == 0 ? 0 : i - 1;
    const std::size_t down = i + 1 < total ? i + 1 : i;
    std::uint8_t* out = buf + written * stride;
    for (std::size_t s = 0; s < samples; ++s) {
      const int c = static_cast<int>(s % c_count);
      // Grey uses the middle weight, colour one weight per channel.
      const std::uint32_t w = weights_[c_count == 1 ? 1 : c];
      // At the left and right edges a pixel stands in for its missing neighbour.
      const std::size_t left = s >= static_cast<std::size_t>(c_count) ? s - c_count : s;
      const std::size_t right = s + c_count < samples ? s + c_count : s;
      const std::uint32_t v =
          sample(up, s) + sample(down, s) + sample(i, left) + sample(i, right) + w * sample(i, s);
      // The centre counts w times and the neighbours once each, so dividing by w + 4 keeps flat
      // areas unchanged. With w 4, a 100 among four 60s gives 640 / 8 = 80.
      StoreSample<T>(out, s, static_cast<T>(v / (w + 4)));
    }
  }
  if (phase == 0 || phase == 1) {
    // A first block of a single line is kept twice, so that line acts as its own upper neighbour
    // when the next block writes it.
    const std::size_t a = total >= 2 ? total - 2 : 0;
    std::memcpy(smoothing_buf_, seq + a * row, row);
    std::memcpy(smoothing_buf_ + row, seq + (total - 1) * row, row);
  }
  return (phase == 0 || phase == 3) ? lines : lines + 1;
}

int HermiteResizer::ColorToGray(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                                std::uint32_t width, std::uint32_t lines, std::uint8_t type) {
  return ToGray<std::uint8_t>(src, dst, stride, width, lines, type);
}

int HermiteResizer::ColorToGray16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                                  std::uint32_t width, std::uint32_t lines, std::uint8_t type) {
  return ToGray<std::uint16_t>(src, dst, stride, width, lines, type);
}

// Packs pixels eight to a byte, leftmost in the top bit, and sets a bit only for values strictly
// above the threshold. With threshold 128, the pixels 200, 100, 129, 128, 0, 0, 0, 255 give 0xA1.
int HermiteResizer::ThresholdToBits(const std::uint8_t* src, std::uint8_t* dst,
                                    std::uint32_t stride, std::uint32_t width, std::uint32_t lines,
                                    std::uint32_t dst_stride, std::uint8_t threshold) {
  if (!src || !dst) return kResizeOk;
  // The bit position and the byte being filled carry on from one line into
  // the next; each finished byte goes to the next place of the current line.
  std::uint8_t byte = 0, bit = 0x80;
  for (std::uint32_t y = 0; y < lines; ++y) {
    const std::uint8_t* s = src + std::size_t{y} * stride;
    std::uint8_t* d = dst + std::size_t{y} * dst_stride;
    std::uint32_t at = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (s[x] > threshold) byte |= bit;
      bit >>= 1;
      if (!bit) {
        // Bytes beyond dst_stride are dropped, but the position keeps counting.
        if (at < dst_stride) d[at] = byte;
        ++at;
        byte = 0;
        bit = 0x80;
      }
    }
  }
  return kResizeOk;
}

std::uint32_t HermiteResizer::SmoothLines(std::uint8_t* buf, std::uint32_t stride,
                                          std::uint32_t width, std::uint32_t lines,
                                          std::uint8_t type, std::uint8_t phase) {
  return Smooth<std::uint8_t>(buf, stride, width, lines, type, phase);
}

std::uint32_t HermiteResizer::SmoothLines16(std::uint8_t* buf, std::uint32_t stride,
                                            std::uint32_t width, std::uint32_t lines,
                                            std::uint8_t type, std::uint8_t phase) {
  return Smooth<std::uint16_t>(buf, stride, width, lines, type, phase);
}

int HermiteResizer::InterpolateHalfPixel(std::uint8_t* buf, std::uint32_t stride,
                                         std::uint32_t width, std::uint32_t lines,
                                         std::uint8_t type) {
  return HalfPixel<std::uint8_t>(buf, stride, width, lines, type);
}

int HermiteResizer::InterpolateHalfPixel16(std::uint8_t* buf, std::uint32_t stride,
                                           std::uint32_t width, std::uint32_t lines,
                                           std::uint8_t type) {
  return HalfPixel<std::uint16_t>(buf, stride, width, lines, type);
}

int HermiteResizer::ReduceFourToThree(const std::uint8_t* src, std::uint8_t* dst,
                                      std::uint32_t stride, std::uint32_t width,
                                      std::uint32_t lines, std::uint32_t dst_bytes,
                                      std::uint32_t dst_width, std::uint8_t type) {
  return FourToThree<std::uint8_t>(src, dst, stride, width, lines, dst_bytes, dst_width, type);
}

int HermiteResizer::ReduceFourToThree16(const std::uint8_t* src, std::uint8_t* dst,
                                        std::uint32_t stride, std::uint32_t width,
                                        std::uint32_t lines, std::uint32_t dst_bytes,
                                        std::uint32_t dst_width, std::uint8_t type) {
  return FourToThree<std::uint16_t>(src, dst, stride, width, lines, dst_bytes, dst_width, type);
}

int HermiteResizer::InsertPixels(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                                 std::uint32_t width, std::uint32_t lines, std::uint32_t count,
                                 const std::uint32_t* columns) {
  return Insert<std::uint8_t>(src, dst, stride, width, lines, count, columns);
}

int HermiteResizer::InsertPixels16(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                                   std::uint32_t width, std::uint32_t lines, std::uint32_t count,
                                   const std::uint32_t* columns) {
  return Insert<std::uint16_t>(src, dst, stride, width, lines, count, columns);
}

// Copies lines between buffers of different strides. The widths serve only for the check; the
// bytes copied per line follow from the strides. A refused copy returns 1 just as a finished one
// does.
int HermiteResizer::CopyLines(const std::uint8_t* src, std::uint32_t src_stride,
                              std::uint32_t src_width, std::uint32_t src_lines, std::uint8_t,
                              std::uint8_t order, std::uint8_t* dst, std::uint32_t dst_stride,
                              std::uint32_t dst_width, std::uint32_t lines) {
  if (src_width < dst_width || src_lines < lines || !src || !dst) return 1;
  // A line never takes more than its source line holds.
  const std::size_t n = std::min(dst_stride, src_stride);
  if (order == 1) {
    // Order 1 takes the last lines of the source: 8 out of 10 skips the first 2.
    const std::uint32_t skip = src_lines - lines;
    // Going from the last line up lets lines spread to a wider stride within one buffer, with
    // nothing skipped, without overwriting a source line still to be read.
    for (std::uint32_t i = lines; i-- > 0;)
      std::memmove(dst + std::size_t{i} * dst_stride, src + std::size_t{skip + i} * src_stride, n);
  } else {
    // Going down from the first line does the same for a stride that stays equal or gets narrower.
    for (std::uint32_t i = 0; i < lines; ++i)
      std::memmove(dst + std::size_t{i} * dst_stride, src + std::size_t{i} * src_stride, n);
  }
  return 1;
}

}  // namespace rulak
