// Integer interpolation kernels: tetrahedral through a LUT of up to four
// axes, through cLUT blocks, and linear along the neutral-axis ink table.
//
// Every reader has checked that each axis rises strictly from 0 to 255, so
// every 8-bit input finds a bracketing pair of nodes with a nonzero width.

#include <cstring>

#include "engine/colour/cmm-private.h"

namespace {

// Nodes and node strides of the first three axes of a table, and for every
// input value the upper node of its interval, found once per call.
template <class P>
struct Grid {
  const P* pos[3];
  int count[3];
  std::size_t stride[3];
  std::uint8_t upper[3][256];
  void index();
};

// First node n >= 1 whose position is at least v (the last node at most).
template <class P>
int bracket(const P* pos, int count, long v) {
  int n = 1;
  while (n < count - 1 && pos[n] < v)
    ++n;
  return n;
}

template <class P>
void Grid<P>::index() {
  for (int a = 0; a < 3; ++a) {
    int n = 1;
    for (int v = 0; v < 256; ++v) {
      while (n < count[a] - 1 && pos[a][n] < v)
        ++n;
      upper[a][v] = static_cast<std::uint8_t>(n);
    }
  }
}

// One tetrahedral step: the base node, the interval width W and the sums of
// weight x corner byte for `channels` channels (not yet divided by W). With
// positions and inputs in 0..255 every product and sum fits 32 bits.
template <class P>
std::uint32_t tetra_sums(const std::uint8_t* base, const Grid<P>& g, long r, long gg, long b,
                         int channels, std::uint32_t* sums) {
  const long in[3] = {r, gg, b};
  long lo[3], hi[3];
  std::size_t offset = 0;
  for (int a = 0; a < 3; ++a) {
    const int n = g.upper[a][in[a]];
    lo[a] = g.pos[a][n - 1];
    hi[a] = g.pos[a][n];
    offset += static_cast<std::size_t>(n - 1) * g.stride[a];
  }
  const std::uint32_t w = static_cast<std::uint32_t>(hi[0] - lo[0]);
  const std::uint32_t fx = static_cast<std::uint32_t>(in[0] - lo[0]);
  const std::uint32_t fy = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) *
                                                      static_cast<std::uint32_t>(in[1] - lo[1]) /
                                                      static_cast<std::uint32_t>(hi[1] - lo[1]));
  const std::uint32_t fz = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) *
                                                      static_cast<std::uint32_t>(in[2] - lo[2]) /
                                                      static_cast<std::uint32_t>(hi[2] - lo[2]));

  int corner[4];
  std::uint32_t weight[4];
  cmm::tetra_corners(w, fx, fy, fz, corner, weight);

  const std::uint8_t* node = base + offset;
  for (int m = 0; m < channels; ++m)
    sums[m] = 0;
  for (int t = 0; t < 4; ++t) {
    if (weight[t] == 0) continue;
    const int c = corner[t];
    const std::uint8_t* p = node + ((c & 4) ? g.stride[0] : 0) + ((c & 2) ? g.stride[1] : 0) +
                            ((c & 1) ? g.stride[2] : 0);
    for (int m = 0; m < channels; ++m)
      sums[m] += weight[t] * p[m];
  }
  return w;
}

// The grid of a ColorMatchInfo LUT; strides count the fourth axis.
Grid<std::uint8_t> info_grid(const ColorMatchInfo* info) {
  const std::size_t c = static_cast<std::size_t>(info->channels);
  const std::size_t g4 = static_cast<std::size_t>(info->nodeCounts[3]);
  Grid<std::uint8_t> g;
  for (int a = 0; a < 3; ++a) {
    g.pos[a] = info->nodePositions[a];
    g.count[a] = info->nodeCounts[a];
  }
  g.stride[2] = g4 * c;
  g.stride[1] = g.stride[2] * static_cast<std::size_t>(info->nodeCounts[2]);
  g.stride[0] = g.stride[1] * static_cast<std::size_t>(info->nodeCounts[1]);
  g.index();
  return g;
}

void point3(const Grid<std::uint8_t>& g, int channels, const std::uint8_t* lut, long a, long b,
            long c, std::uint8_t* output) {
  std::uint32_t sums[kCmmMaxChannels];
  const std::uint32_t w = tetra_sums(lut, g, a, b, c, channels, sums);
  for (int m = 0; m < channels; ++m)
    output[m] = static_cast<std::uint8_t>(sums[m] / w);
}

}  // namespace

namespace cmm {

void sample_gray(const GrayInkTable* t, std::uint32_t count, const std::uint8_t* nodes, int stride,
                 int offset, std::uint16_t* output) {
  const int c = t->channels;
  for (std::uint32_t i = 0; i < count; ++i) {
    const long v = nodes[static_cast<std::size_t>(i) * stride + offset];
    const int n = bracket(t->positions, t->nodeCount, v);
    const long lo = t->positions[n - 1], hi = t->positions[n];
    const long double span = static_cast<long double>(hi - lo);
    const std::uint16_t* low = t->table + static_cast<std::size_t>(n - 1) * c;
    const std::uint16_t* high = t->table + static_cast<std::size_t>(n) * c;
    for (int m = 0; m < c; ++m) {
      const long double value = (hi - v) / span * low[m] + (v - lo) / span * high[m];
      output[static_cast<std::size_t>(i) * c + m] = static_cast<std::uint16_t>(value);
    }
  }
}

}  // namespace cmm

extern "C" {

int cmm_interp_tetra(const ColorMatchContext* ctx, std::uint32_t count, const std::uint8_t* pixels,
                     std::uint8_t* output, const void*) {
  const ColorMatchInfo* info = ctx->info;
  const int c = info->channels;
  const Grid<std::uint8_t> g = info_grid(info);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* p = pixels + static_cast<std::size_t>(i) * ctx->pixelStride;
    point3(g, c, info->lut, p[ctx->offset1], p[ctx->offset2], p[ctx->offset3],
           output + static_cast<std::size_t>(i) * c);
  }
  return 0;
}

int cmm_interp_point3(const ColorMatchInfo* table, std::int32_t a, std::int32_t b, std::int32_t c,
                      std::uint8_t* output) {
  point3(info_grid(table), table->channels, table->lut, a, b, c, output);
  return 0;
}

int cmm_interp_point4(const ColorMatchInfo* table, std::int32_t a, std::int32_t b, std::int32_t c,
                      std::int32_t d, std::uint8_t* output) {
  const Grid<std::uint8_t> g = info_grid(table);
  const int channels = table->channels;
  const std::uint8_t* pos4 = table->nodePositions[3];
  const int n = bracket(pos4, table->nodeCounts[3], d);
  const long lo4 = pos4[n - 1], hi4 = pos4[n];
  const std::size_t stride4 = static_cast<std::size_t>(channels);
  std::uint32_t lo[kCmmMaxChannels], hi[kCmmMaxChannels];
  const std::uint32_t w = tetra_sums(table->lut + (n - 1) * stride4, g, a, b, c, channels, lo);
  tetra_sums(table->lut + n * stride4, g, a, b, c, channels, hi);
  const std::uint64_t den = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(hi4 - lo4);
  for (int m = 0; m < channels; ++m) {
    const std::uint64_t num =
        static_cast<std::uint64_t>(d - lo4) * hi[m] + static_cast<std::uint64_t>(hi4 - d) * lo[m];
    output[m] = static_cast<std::uint8_t>(num / den);
  }
  return 0;
}

int cmm_interp_clut(const ColorMatchContext* ctx, std::uint8_t* nodes, std::uint32_t count,
                    const ClutBlock* clut) {
  Grid<std::int32_t> g;
  const std::size_t c = clut->channels;
  for (int a = 0; a < 3; ++a) {
    g.pos[a] = clut->positions[a];
    g.count[a] = clut->nodeCounts[a];
  }
  g.stride[2] = c;
  g.stride[1] = c * static_cast<std::size_t>(clut->nodeCounts[2]);
  g.stride[0] = g.stride[1] * static_cast<std::size_t>(clut->nodeCounts[1]);
  g.index();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* p = nodes + static_cast<std::size_t>(i) * ctx->pixelStride;
    std::uint32_t sums[3];
    const std::uint32_t w =
        tetra_sums(clut->data, g, p[ctx->offset1], p[ctx->offset2], p[ctx->offset3], 3, sums);
    p[ctx->offset1] = static_cast<std::uint8_t>(sums[0] / w);
    p[ctx->offset2] = static_cast<std::uint8_t>(sums[1] / w);
    p[ctx->offset3] = static_cast<std::uint8_t>(sums[2] / w);
  }
  return 0;
}

int cmm_interp_gray_curve(const ColorMatchContext* ctx, std::uint32_t count,
                          const std::uint8_t* nodes, std::uint16_t* output) {
  cmm::sample_gray(ctx->info->grayInk, count, nodes, ctx->pixelStride, ctx->offset1, output);
  return 0;
}

}  // extern "C"
