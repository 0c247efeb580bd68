// The streaming reduction. An image arrives a block of lines at a time;
// each block yields the output lines whose source lines have all arrived,
// and the last block the rest, so that the output is that of the whole
// image reduced at once and its lines add up to the output height. The
// weight tables are built on the first block and kept for the rest of the
// image, and so are the lines, reduced across, that output lines still to
// come read.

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

  // Reduces one block and writes the output lines it completes; returns a
  // result code and their count.
  static int Run(State& st, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t stride,
                 std::uint32_t width, std::uint32_t lines, std::uint32_t height, std::uint32_t dw,
                 std::uint32_t ds, std::uint32_t dh, int order, int phase, std::uint32_t& n) {
    n = 0;
    if (!src || !dst) return kResizeNoPointer;
    if (!stride || !width || !lines || !ds || !height || !dw || !dh) return kResizeBadSize;
    const std::size_t in_samples = std::size_t{width} * C;
    const std::size_t out_samples = std::size_t{dw} * C;
    if (stride < in_samples * sizeof(T) || ds < out_samples * sizeof(T)) return kResizeBadSize;
    // Tables of another image (a first block that never came) are rebuilt.
    const std::uint32_t sizes[4] = {width, height, dw, dh};
    const bool first = phase == 0 || phase == 3 || !std::equal(sizes, sizes + 4, st.sizes);
    const bool last = phase == 2 || phase == 3;
    if (first) st.consumed = st.produced = st.kept_first = st.kept_rows = 0;
    if (dw > width || dh > height || (dw == width && dh == height)) return kResizeNoScaling;
    const bool hdown = dw < width;
    const bool vdown = dh < height;

    if (first) {
      std::fill(st.sizes, st.sizes + 4, 0u);
      st.horizontal.clear();
      st.vertical.clear();
      st.columns.clear();
      st.reach.clear();
      st.keep.clear();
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
        Reach(st);
      }
      std::copy(sizes, sizes + 4, st.sizes);
    }

    auto line = [&](std::uint32_t k) {
      return src + static_cast<std::size_t>(order == 1 ? lines - 1 - k : k) * stride;
    };
    auto out_line = [&](std::uint32_t k) {
      return dst + static_cast<std::size_t>(order == 1 ? n - 1 - k : k) * ds;
    };
    const std::size_t row = out_samples * sizeof(T);
    st.sums.resize(out_samples);

    if (!vdown) {
      // Line for line, reduced across.
      n = lines;
      st.work.resize(std::size_t{lines} * row);
      for (std::uint32_t k = 0; k < lines; ++k)
        Horizontal(st, line(k), width, dw, st.work.data() + k * row, hdown);
      for (std::uint32_t k = 0; k < n; ++k)
        std::memcpy(out_line(k), st.work.data() + k * row, row);
      Advance(st, lines, n, last);
      return kResizeOk;
    }

    // The rows kept from earlier blocks, reduced across, the block's rows
    // after them; row 0 is the line before the image.
    st.work.resize((std::size_t{1} + st.kept_rows + lines) * row);
    std::uint8_t* rows = st.work.data();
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
    }
    for (std::uint32_t k = 0; k < lines; ++k)
      Horizontal(st, line(k), width, dw, rows + (std::size_t{1} + st.kept_rows + k) * row, hdown);
    st.kept_rows += lines;

    // An output line waits until the last line its weights reach has
    // arrived, so that where blocks end does not show in the image; the
    // last block completes the rest, its last line standing in for those
    // past the image.
    const std::int64_t arrived = std::int64_t{st.consumed} + lines;
    std::uint32_t j = st.produced;
    while (j < dh && (last || st.reach[j] < arrived))
      ++j;
    n = j - st.produced;
    for (std::uint32_t k = 0; k < n; ++k)
      Vertical(st, rows, st.produced + k, out_samples, out_line(k));
    Advance(st, lines, n, last);
    if (!last) {
      // Only the rows the lines still to come read are kept.
      const std::int64_t from =
          std::min(st.produced < dh ? st.keep[st.produced] : arrived, arrived);
      const auto drop = static_cast<std::uint32_t>(from - st.kept_first);
      std::memmove(rows + row, rows + (std::size_t{1} + drop) * row,
                   std::size_t{st.kept_rows - drop} * row);
      st.kept_rows -= drop;
      st.kept_first = static_cast<std::uint32_t>(from);
    }
    return kResizeOk;
  }

 private:
  // Image line i + 1 holds source index i of the weights (the line rule
  // of the reduction), lines before the image the extrapolated line.
  static std::int64_t LineOf(const ContribEntry& e) { return std::int64_t{e.index} + 1; }

  // For each output line the last image line it reads, and the first
  // image line any output line from it on reads.
  static void Reach(State& st) {
    const std::size_t dh = st.vertical.pixels.size();
    st.reach.assign(dh, 0);
    st.keep.assign(dh, 0);
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    for (std::size_t j = dh; j-- > 0;) {
      const Contrib& px = st.vertical.pixels[j];
      std::int64_t hi = -1;
      for (std::uint16_t e = 0; e < px.count; ++e) {
        hi = std::max(hi, LineOf(px.p[e]));
        low = std::min(low, LineOf(px.p[e]));
      }
      st.reach[j] = hi;
      st.keep[j] = std::max<std::int64_t>(0, low);
    }
  }

  static void Advance(State& st, std::uint32_t lines, std::uint32_t n, bool last) {
    if (last) {
      st.horizontal = ContribTable{};
      st.vertical = ContribTable{};
      st.columns = {};
      st.reach = {};
      st.keep = {};
      st.work = {};
      st.kept_first = st.kept_rows = 0;
      std::fill(st.sizes, st.sizes + 4, 0u);
    } else {
      st.consumed += lines;
      st.produced += n;
    }
  }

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

  // Output line j from the kept rows: lines before the image read the
  // extrapolated line, lines past the last one that arrived read that one.
  static void Vertical(State& st, const std::uint8_t* rows, std::uint32_t j, std::size_t samples,
                       std::uint8_t* out) {
    const std::size_t row = samples * sizeof(T);
    float* sums = st.sums.data();
    std::fill(sums, sums + samples, 0.0f);
    const Contrib& px = st.vertical.pixels[j];
    const std::int64_t first = st.kept_first;
    const std::int64_t top = first + st.kept_rows - 1;
    for (std::uint16_t e = 0; e < px.count; ++e) {
      const std::int64_t l = LineOf(px.p[e]);
      const std::size_t r =
          l < 0 ? 0 : static_cast<std::size_t>(std::clamp(l, first, top) - first) + 1;
      const std::uint8_t* src = rows + r * row;
      const float w = px.p[e].weight;
      for (std::size_t s = 0; s < samples; ++s)
        sums[s] += w * LoadSample<T>(src, s);
    }
    for (std::size_t s = 0; s < samples; ++s)
      StoreSample<T>(out, s, RoundClamp<T>(sums[s]));
  }
};

}  // namespace

HermiteResizer::HermiteResizer() = default;

HermiteResizer::~HermiteResizer() {
  Reset();
}

int HermiteResizer::Reset() {
  FreeBlock(smoothing_buf_, 0, 0x8000);
  smoothing_buf_ = nullptr;
  smoothing_row_ = 0;
  std::fill(image_, image_ + 6, 0u);
  // An image left half way: its kept lines go with it.
  for (BlockState& st : states8_)
    st = BlockState{};
  for (BlockState& st : states16_)
    st = BlockState{};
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
  // An image is its sizes and its mode. A block that the image in progress
  // cannot take starts an image of its own: one of other sizes, of another
  // mode (whose block resizer would start afresh where this image ends), or
  // one whose block resizer does not stand where this image does, as after
  // a block it refused. Whatever an image left half way kept goes.
  const std::uint32_t image[6] = {width, height, dw, dh, type, sizeof(T)};
  const BlockState* st = type == 1 ? &states[0] : type == 2 ? &states[1] : nullptr;
  const bool held = std::equal(image, image + 6, image_) &&
                    (!st || (std::equal(image, image + 4, st->sizes) && st->consumed == consumed_));
  const bool first = phase == 0 || !held;
  if (first) {
    std::copy(image, image + 6, image_);
    consumed_ = produced_ = 0;
    for (BlockState& s : states8_)
      s = BlockState{};
    for (BlockState& s : states16_)
      s = BlockState{};
  }
  const bool last = std::uint64_t{consumed_} + lines >= height;
  const std::uint8_t pass = last ? (first ? 3 : 2) : (first ? 0 : 1);
  std::uint32_t result = OutputLines(dh, consumed_, lines, height);
  if (type == 1 || type == 2) {
    std::uint32_t n = 0;
    last_block_result_ = type == 1
                             ? BlockResizer<T, 1>::Run(states[0], src, dst, stride, width, lines,
                                                       height, dw, ds, dh, order, pass, n)
                             : BlockResizer<T, 3>::Run(states[1], src, dst, stride, width, lines,
                                                       height, dw, ds, dh, order, pass, n);
    result = n;
  }
  if (last) {
    std::fill(image_, image_ + 6, 0u);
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
