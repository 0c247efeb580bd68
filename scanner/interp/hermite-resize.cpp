// The streaming reduction. An image arrives a block of lines at a time;
// each block yields its share of the output lines, so that the output
// lines over all blocks add up to the output height. The weight tables are
// built on the first block and kept for the rest of the image, and the
// last line of each block is kept as the previous line of the next.

#include <algorithm>
#include <cstring>
#include <limits>

#include "scanner/interp/hermite.h"
#include "scanner/interp/platform.h"

namespace rulak {
namespace {

// Rounds (add 0.5, truncate) and clamps to the sample range.
template <typename T>
inline T RoundClamp(float v) {
  constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
  v += 0.5f;
  if (!(v > 0.0f)) return 0;
  if (v >= kMax) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

std::uint32_t OutputLines(std::uint32_t dst_height, std::uint32_t consumed, std::uint32_t lines,
                          std::uint32_t height) {
  const std::uint64_t dh = dst_height;
  return static_cast<std::uint32_t>(dh * (consumed + std::uint64_t{lines}) / height -
                                    dh * consumed / height);
}

// Where a horizontal source index reads: mirrored at the left edge, folded
// back at the right.
std::uint32_t MirrorColumn(std::int32_t index, std::uint32_t width) {
  const auto w = static_cast<std::int64_t>(width);
  std::int64_t i = index;
  if (i < 0) i = std::min<std::int64_t>(-i, w - 1);
  if (i >= w) {
    i = 2 * w - 1 - i;
    if (i < 0) i = 0;
  }
  return static_cast<std::uint32_t>(i);
}

template <typename T, int C>
class BlockResizer {
 public:
  using State = HermiteResizer::BlockState;

  // Reduces one block; `prev` is the previous block's last line (unused on
  // the first block). Returns a result code and the block's output lines.
  static int Run(State& st, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                 std::uint32_t width, std::uint32_t lines, std::uint32_t height, std::uint32_t dw,
                 std::uint32_t ds, std::uint32_t dh, const std::uint8_t* prev, int order, int phase,
                 std::uint32_t& n) {
    n = 0;
    if (!src || !dst) return kResizeNoPointer;
    if (!stride || !width || !lines || !ds || !height || !dw || !dh) return kResizeBadSize;
    const std::size_t in_samples = std::size_t{width} * C;
    const std::size_t out_samples = std::size_t{dw} * C;
    if (stride < in_samples * sizeof(T) || ds < out_samples * sizeof(T)) return kResizeBadSize;
    const bool first = phase == 0 || phase == 3;
    const bool last = phase == 2 || phase == 3;
    if (first) st.consumed = st.produced = 0;
    if (dw > width || dh > height || (dw == width && dh == height)) return kResizeNoScaling;
    const bool hdown = dw < width;
    const bool vdown = dh < height;
    n = OutputLines(dh, st.consumed, lines, height);

    // Tables of another image (a first block that never came) are rebuilt.
    const std::uint32_t sizes[4] = {width, height, dw, dh};
    if (first || !std::equal(sizes, sizes + 4, st.sizes)) {
      std::fill(st.sizes, st.sizes + 4, 0u);
      st.horizontal.clear();
      st.vertical.clear();
      st.columns.clear();
      if (hdown) {
        const int code = BuildDownWeights(&st.horizontal, width, dw);
        if (code) return code;
        st.columns.reserve(st.horizontal.entries.size());
        for (const ContribEntry& e : st.horizontal.entries)
          st.columns.push_back(MirrorColumn(e.index, width));
      }
      if (vdown) {
        const int code = BuildDownWeights(&st.vertical, height, dh);
        if (code) return code;
      }
      std::copy(sizes, sizes + 4, st.sizes);
    }

    auto line = [&](std::uint32_t k) {
      return src + static_cast<std::size_t>(order == 1 ? lines - 1 - k : k) * stride;
    };

    // Rows of the horizontally reduced block, the previous line first.
    const std::size_t row = out_samples * sizeof(T);
    st.work.resize((std::size_t{lines} + 1 + n) * row);
    std::uint8_t* rows = st.work.data();
    std::uint8_t* out = rows + (std::size_t{lines} + 1) * row;
    st.sums.resize(out_samples);
    for (std::uint32_t k = 0; k < lines; ++k)
      Horizontal(st, line(k), width, dw, rows + (k + 1) * row, hdown);
    if (vdown) {
      if (first) {
        // Before the first line: the line extrapolated from the first two.
        std::vector<std::uint8_t> made(in_samples * sizeof(T));
        const std::uint8_t* l0 = line(0);
        const std::uint8_t* l1 = lines > 1 ? line(1) : l0;
        for (std::size_t i = 0; i < in_samples; ++i) {
          const float v = 2.0f * LoadSample<T>(l0, i) - static_cast<float>(LoadSample<T>(l1, i));
          StoreSample<T>(made.data(), i, RoundClamp<T>(v - 0.5f));
        }
        Horizontal(st, made.data(), width, dw, rows, hdown);
      } else {
        Horizontal(st, prev, width, dw, rows, hdown);
      }
      Vertical(st, rows, lines, n, out_samples, out);
    } else {
      out = rows + row;
    }
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::size_t at = static_cast<std::size_t>(order == 1 ? n - 1 - k : k) * ds;
      std::memcpy(dst + at, out + k * row, row);
    }

    if (last) {
      st.horizontal = ContribTable{};
      st.vertical = ContribTable{};
      st.columns = {};
      std::fill(st.sizes, st.sizes + 4, 0u);
    } else {
      st.consumed += lines;
      st.produced += n;
    }
    return kResizeOk;
  }

 private:
  static void Horizontal(State& st, const std::uint8_t* in, std::uint32_t width, std::uint32_t dw,
                         std::uint8_t* out, bool hdown) {
    if (!hdown) {
      std::memcpy(out, in, std::size_t{width} * C * sizeof(T));
      return;
    }
    const std::uint32_t* cols = st.columns.data();
    const ContribEntry* base = st.horizontal.entries.data();
    for (std::uint32_t x = 0; x < dw; ++x) {
      const Contrib& px = st.horizontal.pixels[x];
      const std::size_t first = static_cast<std::size_t>(px.p - base);
      float acc[C] = {};
      for (std::uint16_t e = 0; e < px.count; ++e) {
        const float w = px.p[e].weight;
        const std::size_t at = std::size_t{cols[first + e]} * C;
        for (int c = 0; c < C; ++c)
          acc[c] += w * LoadSample<T>(in, at + c);
      }
      for (int c = 0; c < C; ++c)
        StoreSample<T>(out, std::size_t{x} * C + c, RoundClamp<T>(acc[c]));
    }
  }

  // Output line j takes source line i of its entries from block line
  // i + 1 - consumed; lines before the block are the previous line, lines
  // past it the block's last.
  static void Vertical(State& st, const std::uint8_t* rows, std::uint32_t lines, std::uint32_t n,
                       std::size_t samples, std::uint8_t* out) {
    const std::size_t row = samples * sizeof(T);
    float* sums = st.sums.data();
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::size_t j = std::size_t{st.produced} + k;
      std::fill(sums, sums + samples, 0.0f);
      if (j < st.vertical.pixels.size()) {
        const Contrib& px = st.vertical.pixels[j];
        for (std::uint16_t e = 0; e < px.count; ++e) {
          const std::int64_t b = std::int64_t{px.p[e].index} + 1 - st.consumed;
          const std::size_t r = b < 0 ? 0 : b >= lines ? lines : static_cast<std::size_t>(b) + 1;
          const std::uint8_t* src = rows + r * row;
          const float w = px.p[e].weight;
          for (std::size_t s = 0; s < samples; ++s)
            sums[s] += w * LoadSample<T>(src, s);
        }
      }
      std::uint8_t* o = out + k * row;
      for (std::size_t s = 0; s < samples; ++s)
        StoreSample<T>(o, s, RoundClamp<T>(sums[s]));
    }
  }
};

}  // namespace

HermiteResizer::HermiteResizer() = default;

HermiteResizer::~HermiteResizer() {
  Reset();
}

int HermiteResizer::Reset() {
  FreeBlock(smoothing_buf_, 0, 0x8000);
  FreeBlock(resize_buf_, 0, 0x8000);
  smoothing_buf_ = resize_buf_ = nullptr;
  resize_stride_ = smoothing_row_ = 0;
  std::fill(image_sizes_, image_sizes_ + 4, 0u);
  return 1;
}

template <typename T>
std::uint32_t HermiteResizer::Resize(std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                                     std::uint32_t width, std::uint32_t lines, std::uint32_t height,
                                     std::uint32_t dw, std::uint32_t ds, std::uint32_t dh,
                                     std::uint8_t type, std::uint8_t order, std::uint8_t phase,
                                     BlockState* states) {
  if (!height) return 0;
  if ((dw == width && dh == height) || dw > width || dh > height) {
    if (src && dst && src != dst)
      for (std::uint32_t i = 0; i < lines; ++i)
        std::memmove(dst + std::size_t{i} * ds, src + std::size_t{i} * stride,
                     std::min(stride, ds));
    return lines;
  }
  // A block of another image than the one in progress starts that image.
  const std::uint32_t sizes[4] = {width, height, dw, dh};
  const bool first = phase == 0 || !std::equal(sizes, sizes + 4, image_sizes_);
  if (first) {
    std::copy(sizes, sizes + 4, image_sizes_);
    if (!resize_buf_ || resize_stride_ < stride) {
      FreeBlock(resize_buf_, 0, 0x8000);
      resize_buf_ = static_cast<std::uint8_t*>(AllocZeroed(0, 2 * stride, 4096, 1));
      resize_stride_ = resize_buf_ ? stride : 0;
    }
    consumed_ = produced_ = 0;
  }
  const bool last = std::uint64_t{consumed_} + lines >= height;
  const std::uint8_t pass = last ? (first ? 3 : 2) : (first ? 0 : 1);
  const std::uint32_t result = OutputLines(dh, consumed_, lines, height);
  if (!resize_buf_ || resize_stride_ < stride) {
    last_block_result_ = kResizeNoMemory;
  } else {
    std::uint8_t* kept = resize_buf_ + stride;
    if (src && lines)
      std::memcpy(kept, order == 1 ? src : src + std::size_t{lines - 1} * stride, stride);
    std::uint32_t n = 0;
    if (type == 1)
      last_block_result_ = BlockResizer<T, 1>::Run(states[0], src, dst, stride, width, lines,
                                                   height, dw, ds, dh, resize_buf_, order, pass, n);
    else if (type == 2)
      last_block_result_ = BlockResizer<T, 3>::Run(states[1], src, dst, stride, width, lines,
                                                   height, dw, ds, dh, resize_buf_, order, pass, n);
    std::memcpy(resize_buf_, kept, stride);
  }
  if (last) {
    FreeBlock(resize_buf_, 0, 0x8000);
    resize_buf_ = nullptr;
    resize_stride_ = 0;
    std::fill(image_sizes_, image_sizes_ + 4, 0u);
  } else {
    consumed_ += lines;
    produced_ += result;
  }
  return result;
}

std::uint32_t HermiteResizer::ResizeImage(std::uint8_t* src, std::uint8_t* dst,
                                          std::uint32_t stride, std::uint32_t width,
                                          std::uint32_t lines, std::uint32_t height,
                                          std::uint32_t dw, std::uint32_t ds, std::uint32_t dh,
                                          std::uint8_t type, std::uint8_t order,
                                          std::uint8_t phase) {
  return Resize<std::uint8_t>(src, dst, stride, width, lines, height, dw, ds, dh, type, order,
                              phase, states8_);
}

std::uint32_t HermiteResizer::ResizeImage16(std::uint8_t* src, std::uint8_t* dst,
                                            std::uint32_t stride, std::uint32_t width,
                                            std::uint32_t lines, std::uint32_t height,
                                            std::uint32_t dw, std::uint32_t ds, std::uint32_t dh,
                                            std::uint8_t type, std::uint8_t order,
                                            std::uint8_t phase) {
  return Resize<std::uint16_t>(src, dst, stride, width, lines, height, dw, ds, dh, type, order,
                               phase, states16_);
}

}  // namespace rulak
