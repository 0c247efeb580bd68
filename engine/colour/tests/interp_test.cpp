// Interpolation kernels and the matrix-and-gamma step.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/colour/cmm-private.h"
#include "tools/testing/colour-blocks.h"

namespace {

using colour_test::kGrid17;

// A LUT held by the test, described by a ColorMatchInfo.
struct Table {
  // ctx points at info and info.lut into the vector below, so a Table has to stay where it was
  // built: a copy would still refer to the first one.
  ColorMatchInfo info{};
  ColorMatchContext ctx{};
  std::vector<std::uint8_t> lut;

  Table(const std::vector<std::vector<std::uint8_t>>& axes, int channels) {
    info.channels = channels;
    std::size_t nodes = 1;
    for (int a = 0; a < 4; ++a) {
      // Axes that are not given become one node at 0, which leaves the node count and the indexing
      // unchanged. The conditional yields a temporary vector, and the reference keeps it alive to
      // the end of the loop body.
      const auto& p = a < static_cast<int>(axes.size()) ? axes[a] : std::vector<std::uint8_t>{0};
      info.nodeCounts[a] = static_cast<int>(p.size());
      std::memcpy(info.nodePositions[a], p.data(), p.size());
      nodes *= p.size();
    }
    lut.resize(nodes * channels);
    info.lut = lut.data();
    ctx.info = &info;
    ctx.pixelStride = 4;
    ctx.offset1 = 1;
    ctx.offset2 = 2;
    ctx.offset3 = 3;
  }
  std::uint8_t* node(int i, int j, int k, int l = 0) {
    const int* g = info.nodeCounts;
    // The first axis is the slowest and the fourth the fastest, with a node's channels side by
    // side. In a 17 x 9 x 5 table of five channels node(1, 2, 3) is number (1 x 9 + 2) x 5 + 3 =
    // 58, at byte 290.
    return info.lut + ((((i * g[1] + j) * g[2] + k) * g[3] + l) * info.channels);
  }
  std::vector<std::uint8_t> at(int r, int g, int b) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(info.channels));
    const std::uint8_t px[4] = {0, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                static_cast<std::uint8_t>(b)};
    cmm_interp_tetra(&ctx, 1, px, out.data(), nullptr);
    return out;
  }
};

// Truncated even spacing with exact ends: spread(9) is 0, 31, 63, 95, 127, 159, 191, 223, 255. n
// has to be at least 2, since n - 1 divides.
std::vector<std::uint8_t> spread(int n) {
  std::vector<std::uint8_t> p;
  p.reserve(n);
  for (int i = 0; i < n; ++i)
    p.push_back(static_cast<std::uint8_t>(i * 255 / (n - 1)));
  return p;
}

TEST(InterpTetra, NodesReproduceTheirBytes) {
  // Unequal axes, one with a step of a single unit from 40 to 41, and random bytes leave no
  // pattern that could hide a wrong node; the fixed seed keeps a failure repeatable.
  Table t({kGrid17, spread(9), {0, 40, 41, 200, 255}}, 5);
  std::mt19937 rng(7);
  for (auto& b : t.lut)
    b = static_cast<std::uint8_t>(rng());
  for (int i = 0; i < 17; ++i)
    for (int j = 0; j < 9; ++j)
      for (int k = 0; k < 5; ++k) {
        const auto out = t.at(kGrid17[i], t.info.nodePositions[1][j], t.info.nodePositions[2][k]);
        ASSERT_EQ(std::memcmp(out.data(), t.node(i, j, k), 5), 0) << i << " " << j << " " << k;
      }
}

// Width of the grid interval that holds v.
int width(int v) {
  int n = 1;
  while (n < 16 && kGrid17[n] < v)
    ++n;
  return kGrid17[n] - kGrid17[n - 1];
}

// Each channel follows one axis; interpolation is then exact up to the
// truncated fractions, which tells the axes and tetrahedra apart. The
// fractions count in units of the first axis's interval, so the other axes
// may lose up to their interval's width over it.
TEST(InterpTetra, LinearChannelsFollowTheirAxes) {
  Table t({kGrid17, kGrid17, kGrid17}, 4);
  for (int i = 0; i < 17; ++i)
    for (int j = 0; j < 17; ++j)
      for (int k = 0; k < 17; ++k) {
        std::uint8_t* n = t.node(i, j, k);
        n[0] = t.info.nodePositions[0][i];
        n[1] = t.info.nodePositions[1][j];
        n[2] = t.info.nodePositions[2][k];
        n[3] = static_cast<std::uint8_t>(255 - n[0]);
      }
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 7)
      for (int b = 0; b < 256; b += 5) {
        const auto out = t.at(r, g, b);
        ASSERT_EQ(out[0], r);
        ASSERT_LE(out[1], g);
        ASSERT_LE(out[2], b);
        // Truncated fractions lose and do not add, so the results may lie below g and b but not
        // above. Where both intervals are equally wide the bound is 1 + 1 = 2; where the second is
        // narrower it is 0 + 1 = 1.
        ASSERT_LE(g - out[1], width(g) / width(r) + 1) << r << " " << g << " " << b;
        ASSERT_LE(b - out[2], width(b) / width(r) + 1) << r << " " << g << " " << b;
        ASSERT_EQ(out[3], 255 - r);
      }
}

TEST(InterpPoint4, BlendsTheTwoFourthAxisNodes) {
  Table t({spread(5), spread(5), spread(5), {0, 100, 255}}, 2);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 5; ++k)
        for (int l = 0; l < 3; ++l) {
          t.node(i, j, k, l)[0] = t.info.nodePositions[0][i];
          t.node(i, j, k, l)[1] = t.info.nodePositions[3][l];
        }
  std::uint8_t out[2];
  for (int d = 0; d < 256; d += 5) {
    // 77 lies between the nodes 63 and 127, and d runs over the uneven nodes 0, 100 and 255, yet
    // both have to come back exactly: d = 50 is halfway from 0 to 100. Channel 0 must not move
    // with d.
    ASSERT_EQ(cmm_interp_point4(&t.info, 77, 0, 255, d, out), 0);
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(out[1], d);
  }
  ASSERT_EQ(cmm_interp_point3(&t.info, 127, 0, 0, out), 0);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[1], 0);  // three-axis lookups read the first fourth-axis node
}

TEST(InterpClut, ReplacesTheColourComponents) {
  ClutBlock swap{};
  swap.channels = 4;
  std::vector<std::uint8_t> data;
  for (int a = 0; a < 3; ++a) {
    swap.nodeCounts[a] = 9;
    for (int i = 0; i < 9; ++i)
      swap.positions[a][i] = i * 255 / 8;
  }
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j)
      for (int k = 0; k < 9; ++k) {
        data.push_back(static_cast<std::uint8_t>(swap.positions[2][k]));
        data.push_back(static_cast<std::uint8_t>(swap.positions[1][j]));
        data.push_back(static_cast<std::uint8_t>(swap.positions[0][i]));
        data.push_back(99);  // a fourth channel is carried, not read
      }
  swap.data = data.data();
  Table t({kGrid17, kGrid17, kGrid17}, 4);
  // The block stores blue, green, red, so the first and third colour change places: (31, 63, 255)
  // becomes (255, 63, 31). These colour values are all nodes of its axes, so no tolerance is
  // needed. The leading 7 lies outside the three offsets and has to survive.
  std::uint8_t nodes[8] = {7, 31, 63, 255, 7, 0, 127, 159};
  ASSERT_EQ(cmm_interp_clut(&t.ctx, nodes, 2, &swap), 0);
  EXPECT_EQ(nodes[0], 7);
  EXPECT_EQ(nodes[1], 255);
  EXPECT_EQ(nodes[2], 63);
  EXPECT_EQ(nodes[3], 31);
  EXPECT_EQ(nodes[5], 159);
  EXPECT_EQ(nodes[7], 0);
}

TEST(InterpGrayCurve, InterpolatesBetweenNodes) {
  Table t({kGrid17, kGrid17, kGrid17}, 4);
  GrayInkTable gray{};
  gray.nodeCount = 17;
  gray.channels = 2;
  std::memcpy(gray.positions, kGrid17.data(), 17);
  std::vector<std::uint16_t> amounts;
  for (int i = 0; i < 17; ++i) {
    // One amount rises and the other falls, both linear in the grey with 4080 = 16 x 255, so the
    // value between nodes is known: grey 100 gives 1600 and 2480.
    amounts.push_back(static_cast<std::uint16_t>(16 * kGrid17[i]));
    amounts.push_back(static_cast<std::uint16_t>(4080 - 16 * kGrid17[i]));
  }
  gray.table = amounts.data();
  t.info.grayInk = &gray;
  std::vector<std::uint8_t> nodes;
  for (int v = 0; v < 256; ++v)
    nodes.insert(nodes.end(), {0, static_cast<std::uint8_t>(v), 0, 0});
  std::vector<std::uint16_t> out(512);
  ASSERT_EQ(cmm_interp_gray_curve(&t.ctx, 256, nodes.data(), out.data()), 0);
  for (int v = 0; v < 256; ++v) {
    EXPECT_NEAR(out[2 * v], 16 * v, 1) << v;
    EXPECT_NEAR(out[2 * v + 1], 4080 - 16 * v, 1) << v;
  }
}

TEST(MatrixStep, IdentityLeavesNodesAndBalanceReachesUnity) {
  // Unity is 16384 in the first matrix, but 4096 in the second and in the product.
  const std::int32_t a[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
  const std::int32_t b[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  std::int32_t p[9];
  cmm_combine_matrices(a, b, p);
  // A row that sums to exactly 4096 gains (0 / 3 + 0.5) truncated = 0.
  EXPECT_EQ(p[0], 4096);
  EXPECT_EQ(p[1], 0);
  std::uint8_t in[256];
  std::uint16_t out[512];
  cmm_build_gamma_tables(100, 100, in, out);
  for (int v = 0; v < 256; ++v)
    ASSERT_EQ(in[v], v);
  for (int v = 0; v < 512; ++v)
    ASSERT_EQ(out[v], v);
  std::uint8_t nodes[256 * 4];
  for (int v = 0; v < 256; ++v) {
    nodes[4 * v] = 0;
    nodes[4 * v + 1] = static_cast<std::uint8_t>(v);
    nodes[4 * v + 2] = static_cast<std::uint8_t>(255 - v);
    nodes[4 * v + 3] = static_cast<std::uint8_t>(v / 2);
  }
  const int offsets[3] = {1, 2, 3};
  cmm_apply_matrix(p, in, out, nodes, 256, 4, offsets);
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(nodes[4 * v + 1], v);
    ASSERT_EQ(nodes[4 * v + 2], 255 - v);
    ASSERT_EQ(nodes[4 * v + 3], v / 2);
  }
}

TEST(MatrixStep, GreyBalanceAndLimits) {
  const std::int32_t unit[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
  // A row that misses the sum of 4096 has the miss spread over its three entries: 4099, 0, 0
  // becomes 4098, -1, -1, and 0, 4090, 0 becomes 2, 4092, 2.
  const std::int32_t b[9] = {4099, 0, 0, 0, 4090, 0, 0, 32767, 32767};
  std::int32_t p[9];
  cmm_combine_matrices(unit, b, p);
  EXPECT_EQ(p[0], 4098);  // sum 4099: (3 / 3 + 0.5) = 1 taken from each
  EXPECT_EQ(p[1], -1);
  EXPECT_EQ(p[3], 2);  // sum 4090: (6 / 3 + 0.5) = 2 added
  EXPECT_EQ(p[4], 4092);
  // Extreme matrices stay in range (64-bit products).
  const std::int32_t big[9] = {-32768, -32768, -32768, 32767, 32767, 32767, -32768, 32767, 0};
  cmm_combine_matrices(big, big, p);
  std::uint8_t in[256];
  std::uint16_t out[512];
  cmm_build_gamma_tables(180, 45, in, out);
  std::uint8_t nodes[8] = {0, 255, 255, 255, 0, 10, 200, 30};
  const int offsets[3] = {1, 2, 3};
  cmm_apply_matrix(p, in, out, nodes, 2, 4, offsets);
  EXPECT_EQ(nodes[0], 0);
}

TEST(RegridLut, ResamplesOntoNewNodes) {
  Table t({kGrid17, kGrid17, kGrid17}, 1);
  OsMemHandle h = nullptr;
  std::uint8_t* owned = nullptr;
  // The LUT goes into an allocated block with a handle, not into the vector. After the regrid the
  // test reads through info and no longer through owned, and the final release goes through info
  // too, so it frees whichever block info then holds.
  ASSERT_EQ(cmm::block_alloc(t.lut.size(), &h, &owned), 0);
  for (int i = 0; i < 17; ++i)
    for (int j = 0; j < 17; ++j)
      for (int k = 0; k < 17; ++k)
        owned[(i * 17 + j) * 17 + k] = kGrid17[j];
  t.info.lut = owned;
  t.info.lutHandle = h;
  const std::vector<std::uint8_t> nine = spread(9);
  ASSERT_EQ(cmm_regrid_lut(&t.info, 9, nine.data()), 0);
  EXPECT_EQ(t.info.nodeCounts[0], 9);
  EXPECT_EQ(t.info.nodePositions[2][1], 31);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j)
      EXPECT_NEAR(t.info.lut[(i * 9 + j) * 9 + 4], nine[j], 3);
  // A single node spans no interval, so this count is refused with 512.
  EXPECT_EQ(cmm_regrid_lut(&t.info, 1, nine.data()), 512);
  cmm::block_release(&t.info.lutHandle, &t.info.lut);
}

}  // namespace
