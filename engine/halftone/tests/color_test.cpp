// Four-ink kernels: colour fetch, planes, screens, two-size and binary plane
// 3, packing, and the two-triple input.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "tools/testing/ht-test-support.h"

namespace {

using httest::code_at;
using httest::load;
using httest::render;

constexpr int kW = 64;
constexpr unsigned long kStride = 32;

class ColorKernelTest : public testing::Test {
 protected:
  void SetUp() override {
    h = load(render(1, 720, 720, 2, kW));
    ASSERT_EQ(h->rc, 0);
    lut = static_cast<std::uint32_t*>(h->h->blocks[kHtBlockLut].memory);
  }
  HtLevelEntry* slot(int s) { return h->h->workSlots[s].level; }
  // Nothing prints anywhere unless a test says otherwise.
  void silence() {
    for (int s = 0; s < 4; ++s)
      for (HtLevelEntry& e : h->h->workSlots[s].level) {
        e = HtLevelEntry{};
        e.t1 = {-10000000, kHtNoSmallest};
        e.t2 = {-10000000, kHtNoSmallest};
      }
  }
  void set_matrix(std::uint32_t w, std::uint32_t hgt, std::uint32_t max,
                  const std::vector<std::uint32_t>& cells) {
    std::copy(cells.begin(), cells.end(),
              static_cast<std::uint32_t*>(h->h->blocks[kHtBlockMatrix].memory));
    h->h->matrixWidth = w;
    h->h->matrixHeight = hgt;
    h->h->matrixMax = max;
  }
  std::vector<std::uint8_t> run(ht_line_kernel k, const std::vector<std::uint8_t>& in,
                                std::uint32_t count, std::uint32_t x0 = 0, int bitPos = 0,
                                std::uint32_t y = 0, std::uint8_t fill = 0) {
    if (y == 0) y = nextY += 2;
    std::vector<std::uint8_t> out(4 * kStride, fill);
    EXPECT_EQ(k(h->h, in.data(), out.data(), kStride, bitPos, count, x0, 1, y, 0, nullptr), 0);
    return out;
  }
  static unsigned code(const std::vector<std::uint8_t>& out, int plane, int x, int bits = 2) {
    return code_at(out.data() + plane * kStride, x, bits);
  }
  std::unique_ptr<httest::Handle> h;
  std::uint32_t* lut = nullptr;
  std::uint32_t nextY = 100;
};

// Plane 2 shows a pixel's amount: 11 for amount 151, 10 for 150, 01 for 100.
TEST_F(ColorKernelTest, NeighbourSmoothing) {
  silence();
  set_matrix(1, 1, 1000, {10});
  lut[0] = 201u << 16;        // node (0, 0, 0)
  lut[1 << 10] = 100u << 16;  // node (1, 0, 0)
  slot(3)[151].t4 = {0xFFFF, 0xFFFF};
  slot(3)[150].t4 = {0, 0xFFFF};
  slot(3)[100].t3 = 0xFFFF;
  const std::vector<std::uint8_t> in = {0, 0, 0, 8, 0, 0};
  EXPECT_EQ(code(run(ht_ed_color_smb_1x1, in, 2), 2, 1), 3u);  // even cell: rounds up
  set_matrix(1, 1, 1000, {11});
  EXPECT_EQ(code(run(ht_ed_color_smb_1x1, in, 2), 2, 1), 2u);  // odd cell: rounds down
  // The first pixel of a call is never smoothed, even continuing a line.
  const std::uint32_t y = nextY += 2;
  run(ht_ed_color_smb_1x1, in, 1, 0, 0, y);
  const std::vector<std::uint8_t> second(in.begin() + 3, in.end());
  EXPECT_EQ(code(run(ht_ed_color_smb_1x1, second, 1, 1, 0, y), 2, 0), 1u);
  // Nodes two apart are not smoothed.
  lut[2 << 10] = 100u << 16;
  const std::vector<std::uint8_t> far = {0, 0, 0, 17, 0, 0};
  EXPECT_EQ(code(run(ht_ed_color_smb_1x1, far, 2), 2, 1), 1u);
}

TEST_F(ColorKernelTest, NodeDitheringBetweenNodes) {
  silence();
  lut[0] = 10u << 16;
  lut[1 << 10] = 20u << 16;
  slot(3)[20].t4 = {0xFFFF, 0xFFFF};
  // R = 4 lies half way between nodes 0 and 1 (weight 127): the upper node
  // is taken where the cell (even part) reaches the weight.
  for (std::uint32_t t : {126u, 127u, 128u, 129u}) {
    set_matrix(1, 1, 1000, {t});
    const unsigned c = code(run(ht_ed_color_smb_1x1, {4, 0, 0}, 1), 2, 0);
    EXPECT_EQ(c, (t & 0xFE) >= 127 ? 3u : 0u) << t;
  }
}

TEST_F(ColorKernelTest, MatrixCellsOfBothWalks) {
  silence();
  // Row 5, 60: pixel x takes t1 = cell 1 - x mod 2 and t2 = cell x mod 2.
  set_matrix(2, 1, 100, {5, 60});
  lut[0] = 0x01010101;
  slot(2)[1].t4 = {10, 10};  // plane 1 screens on t1
  slot(3)[1].t4 = {10, 10};  // plane 2 screens on t2
  const auto out = run(ht_ed_color_smb_1x1, std::vector<std::uint8_t>(12, 0), 4);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(code(out, 1, x), x % 2 ? 3u : 0u) << x;
    EXPECT_EQ(code(out, 2, x), x % 2 ? 0u : 3u) << x;
  }
}

// Planes 1 and 3 compare with +256 x noise, plane 0 with -256 x noise.
TEST_F(ColorKernelTest, NoiseSignPerPlane) {
  silence();
  set_matrix(1, 1, 0xFFFF, {20});  // noise 20: threshold 5120
  lut[0] = 0x01010101;
  for (int s : {0, 1, 2})
    slot(s)[1].t1 = {0, 1000};
  const auto out = run(ht_ed_color_smb_1x1, {0, 0, 0}, 1);
  EXPECT_EQ(code(out, 0, 0), 1u);  // 0 > -5120
  EXPECT_EQ(code(out, 1, 0), 0u);  // 0 > 5120 fails
  EXPECT_EQ(code(out, 3, 0), 0u);
}

TEST_F(ColorKernelTest, ScreenFlagsAndEmptyPlanes) {
  silence();
  std::mt19937 rng(5);
  // Plane 0: always large by the screen; plane 1: diffusion with T2
  // flagged (no medium); plane 3 (slot 0): T1 flagged (no small).
  lut[0] = 0x01000101;  // plane 2 amount 0
  slot(1)[1].t4 = {0xFFFF, 0xFFFF};
  slot(2)[1].t1 = {2000, 30000};
  slot(2)[1].t2 = {2000, 20000 | kHtNoSmallest};
  slot(0)[1].t1 = {2000, 30000 | kHtNoSmallest};
  slot(0)[1].t2 = {2000, 20000};
  std::set<unsigned> seen[4];
  std::int32_t* lines[6];
  for (int i = 0; i < 6; ++i)
    lines[i] = ht_error_line(h->h, i);
  for (int row = 0; row < 20; ++row) {
    for (int i = 0; i < 6; ++i)
      for (int x = 0; x < kW; ++x)
        lines[i][x] = static_cast<std::int32_t>(rng() % 200000) - 100000;
    h->h->lastLine = static_cast<std::int32_t>(nextY + 1);
    h->h->lastEnd = kW;
    const auto out = run(ht_ed_color_smb_1x1, std::vector<std::uint8_t>(3 * kW, 0), kW);
    for (int k = 0; k < 4; ++k)
      for (int x = 0; x < kW; ++x)
        seen[k].insert(code(out, k, x));
  }
  EXPECT_EQ(seen[0], std::set<unsigned>{3});
  EXPECT_EQ(seen[1], (std::set<unsigned>{0, 1}));
  EXPECT_EQ(seen[2], std::set<unsigned>{0});
  EXPECT_EQ(seen[3], (std::set<unsigned>{0, 2}));
}

TEST_F(ColorKernelTest, PlaneOfAmountZeroPassesOver) {
  lut[0] = 0;
  std::int32_t* a = ht_error_line(h->h, 0);
  std::int32_t* b = ht_error_line(h->h, 1);
  for (int x = 0; x < kW; ++x)
    a[x] = b[x] = 5000;
  h->h->lastLine = 0;
  h->h->lastEnd = kW;
  const auto out = run(ht_ed_color_smb_1x1, std::vector<std::uint8_t>(3 * kW, 0), 40, 10, 0, 1);
  for (int x = 0; x < 40; ++x)
    ASSERT_EQ(code(out, 0, x), 0u);
  for (int x = 10; x <= 50; ++x) {
    EXPECT_EQ(a[x], 0) << x;
    EXPECT_EQ(b[x], 0) << x;
  }
  EXPECT_EQ(a[51], 5000);
}

TEST_F(ColorKernelTest, InputStepsAndTwoTriples) {
  silence();
  set_matrix(1, 1, 1000, {11});  // odd cell: smoothing rounds down
  lut[0] = 0;
  lut[1 << 10] = 1u << 16;
  lut[2 << 10] = 2u << 16;
  slot(3)[1].t4 = {0xFFFF, 0xFFFF};
  std::vector<std::uint8_t> in;
  for (int i = 0; i < 8; ++i)
    in.insert(in.end(), {static_cast<std::uint8_t>(i % 2 ? 0 : 8), 0, 0});
  auto plane2 = [&](ht_line_kernel k, const std::vector<std::uint8_t>& input, int n) {
    const auto out = run(k, input, static_cast<std::uint32_t>(n));
    std::vector<unsigned> c;
    c.reserve(static_cast<std::size_t>(n));
    for (int x = 0; x < n; ++x)
      c.push_back(code(out, 2, x));
    return c;
  };
  // Node 1 (amount 1) and node 0 alternate; nodes one apart are smoothed,
  // so only the first pixel of a run keeps amount 1.
  h->h->render.inputStep = 2;
  EXPECT_EQ(plane2(ht_ed_color_smb_1x1, in, 6), (std::vector<unsigned>{3, 3, 3, 0, 0, 0}));
  h->h->render.inputStep = -1;
  EXPECT_EQ(plane2(ht_ed_color_smb_2x1, in, 4), (std::vector<unsigned>{3, 0, 0, 0}));
  // Two triples: nodes 2 and 0 are not neighbours, so the mean is 1, the
  // last pixel of the call's too.
  std::vector<std::uint8_t> pairs;
  for (int i = 0; i < 4; ++i)
    pairs.insert(pairs.end(), {17, 0, 0, 0, 0, 0});
  EXPECT_EQ(plane2(ht_ed_color_smb_1x2, pairs, 4), (std::vector<unsigned>{3, 3, 3, 3}));
  // A pair whose triples are one and the same keeps its amount (2).
  pairs.insert(pairs.end() - 3, {17, 0, 0});
  pairs.resize(pairs.size() - 3);
  EXPECT_EQ(plane2(ht_ed_color_smb_1x2, pairs, 4), (std::vector<unsigned>{3, 3, 3, 0}));
}

// The two-triple members read both triples of every pixel, the last
// one's too: a call over a row whose pairs are doubled triples gives what
// the single triples give with the input step 0, and changing the last
// pixel's second triple changes the result.
TEST_F(ColorKernelTest, TwoTripleInputReadsBothTriplesUpToTheLastPixel) {
  std::mt19937 rng(11);
  for (ht_line_kernel k : {ht_ed_color_smb_1x2, ht_ed_color_bin2_1x2}) {
    for (std::uint32_t count : {1u, 3u, 30u}) {
      SCOPED_TRACE(count);
      // Triples whose neighbours are never within one node of each other.
      std::vector<std::uint8_t> single, doubled;
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t v = i % 2 ? 0 : 255;
        const std::uint8_t px[3] = {v, static_cast<std::uint8_t>(255 - v),
                                    static_cast<std::uint8_t>(rng() % 2 ? 0 : 255)};
        single.insert(single.end(), px, px + 3);
        doubled.insert(doubled.end(), px, px + 3);
        doubled.insert(doubled.end(), px, px + 3);
      }
      const std::uint32_t y = nextY += 2;
      h->h->render.inputStep = -1;
      h->h->lastLine = 0;
      const auto a = run(k, doubled, count, 0, 0, y);
      h->h->render.inputStep = 0;
      h->h->lastLine = 0;
      const auto b = run(k, single, count, 0, 0, y);
      EXPECT_EQ(a, b);
    }
  }
}

TEST_F(ColorKernelTest, CountZeroAndShortCalls) {
  for (int i = 0; i < 6; ++i)
    ht_error_line(h->h, i)[9] = 33;
  h->h->lastLine = 2;
  h->h->lastEnd = 20;
  auto out = run(ht_ed_color_smb_1x1, {0, 0, 0}, 0, 9, 1, 3, 0xFF);
  EXPECT_EQ(h->h->lastLine, 3);
  EXPECT_EQ(h->h->lastEnd, 9);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ht_error_line(h->h, i)[9], 0) << i;
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(out[k * kStride], 0xC0) << k;
  out = run(ht_ed_color_smb_1x1, {0, 0, 0}, 0, 9, 0, 0, 0xFF);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(out[k * kStride], 0xFF) << k;

  silence();
  lut[0] = 0x01010101;
  for (int s = 0; s < 4; ++s)
    slot(s)[1].t4 = {0xFFFF, 0xFFFF};
  out = run(ht_ed_color_smb_1x1, {0, 0, 0}, 1, 0, 3, 0, 0x00);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(out[k * kStride], 0x03) << k;
    EXPECT_EQ(out[k * kStride + 1], 0x00) << k;
  }
}

// --- two sizes for black -----------------------------------------------------

TEST(ColorTwoSizes, PlaneThreeBesideTheThreeSizeMember) {
  std::mt19937 rng(9);
  std::vector<std::uint8_t> in(3 * kW);
  for (auto& v : in)
    v = static_cast<std::uint8_t>(rng());
  using Pair = std::pair<ht_line_kernel, ht_line_kernel>;
  for (auto [sb, smb] : {Pair{ht_ed_color_sb_2x1, ht_ed_color_smb_2x1},
                         Pair{ht_ed_color_sb_4x1, ht_ed_color_smb_4x1}}) {
    auto mine = load(render(1, 720, 720, 2, kW));
    auto other = load(render(1, 720, 720, 2, kW));
    std::int32_t* five = ht_error_line(mine->h, 5);
    for (int x = -32; x < kW + 32; ++x)
      five[x] = 4242;
    mine->h->lastEnd = other->h->lastEnd = kW;
    std::vector<std::uint8_t> a(4 * kStride, 0), b(4 * kStride, 0);
    sb(mine->h, in.data(), a.data(), kStride, 0, 50, 7, 1, 1, 0, nullptr);
    smb(other->h, in.data(), b.data(), kStride, 0, 50, 7, 1, 1, 0, nullptr);
    // Planes 0, 1 and 2 and error lines 0 to 3 as the three-size member.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 3 * kStride, b.begin()));
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(std::memcmp(ht_error_line(mine->h, i) - 32, ht_error_line(other->h, i) - 32,
                            (kW + 64) * 4),
                0)
          << i;
    for (int x = 0; x < 50; ++x)
      EXPECT_NE(code_at(a.data() + 3 * kStride, x, 2), 1u) << x;
    // Line 5 was only cleared (the next-line case clears 0 .. 6) and its
    // entry x0 set to 0.
    for (int x = -32; x < kW + 32; ++x) {
      const std::int32_t expect = (x >= 0 && x <= 7) ? 0 : 4242;
      ASSERT_EQ(five[x], expect) << x;
    }
  }
}

TEST_F(ColorKernelTest, TwoSizePlaneThreeFlagAndEmpty) {
  silence();
  lut[0] = 1u << 24;
  slot(0)[1].t1 = {100000, 20000 | kHtNoSmallest};
  slot(0)[1].t4 = {0, 0};
  auto out = run(ht_ed_color_sb_2x1, std::vector<std::uint8_t>(3 * kW, 0), kW);
  for (int x = 0; x < kW; ++x)
    ASSERT_EQ(code(out, 3, x), 0u);
  slot(0)[1].t4 = {0xFFFF, 0};
  out = run(ht_ed_color_sb_2x1, std::vector<std::uint8_t>(3 * kW, 0), kW);
  for (int x = 0; x < kW; ++x)
    ASSERT_EQ(code(out, 3, x), 3u);
  slot(0)[1].t1 = {100000, 20000};
  slot(0)[1].t4 = {0, 0};
  out = run(ht_ed_color_sb_2x1, std::vector<std::uint8_t>(3 * kW, 0), kW);
  EXPECT_EQ(code(out, 3, 0), 2u);

  lut[0] = 0;
  std::int32_t* four = ht_error_line(h->h, 4);
  for (int x = 0; x < kW; ++x)
    four[x] = 999;
  h->h->lastLine = 0;
  h->h->lastEnd = kW;
  out = run(ht_ed_color_sb_4x1, std::vector<std::uint8_t>(3 * kW, 0), 30, 5, 0, 1);
  for (int x = 0; x < 30; ++x)
    ASSERT_EQ(code(out, 3, x), 0u);
  for (int x = 5; x <= 35; ++x)
    ASSERT_EQ(four[x], 0) << x;
}

// --- binary kernels ------------------------------------------------------------

// Kept on purpose: the one-bit colour member sets the pixel's bit for every
// dot its channels decide, medium and small ones at every bit position,
// where the masks 0xAA and 0x55 would drop them at half the positions while
// their error is booked as printed. Eight medium or eight small results
// give 0xFF, not 0xAA or 0x55.
TEST_F(ColorKernelTest, OneBitKernelSetsTheBitOfEveryDecidedDot) {
  silence();
  set_matrix(1, 1, 100, {50});
  struct Case {
    HtLevelEntry e;
    std::uint8_t byte;
  };
  HtLevelEntry large{}, medium{}, small{}, none{};
  large.t4 = {0xFFFF, 0xFFFF};
  medium.t1 = medium.t2 = {10000000, 30000};
  small.t1 = {10000000, 30000};
  small.t2 = {-10000000, 30000};
  none.t1 = none.t2 = {-10000000, 30000};
  for (const Case& c :
       {Case{large, 0xFF}, Case{medium, 0xFF}, Case{small, 0xFF}, Case{none, 0x00}}) {
    for (int s = 0; s < 3; ++s)
      slot(s)[1] = c.e;
    lut[0] = 0x00010101;
    const auto out = run(ht_ed_color_bin, std::vector<std::uint8_t>(3 * kW, 0), 8);
    for (int k : {0, 1})
      EXPECT_EQ(out[k * kStride], c.byte) << k;
  }
  // A start at bit 3 keeps the top three bits of the first byte.
  for (int s = 0; s < 3; ++s)
    slot(s)[1] = large;
  auto out = run(ht_ed_color_bin, std::vector<std::uint8_t>(3 * kW, 0), 5, 0, 3, 0, 0xA0);
  EXPECT_EQ(out[0], 0xBF);
  // bitPos 7 and one pixel: the last bit, nothing after.
  out = run(ht_ed_color_bin, std::vector<std::uint8_t>(3 * kW, 0), 1, 0, 7, 0, 0x00);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0x00);
}

// The dot-mode-1 member is the three-size member with one bit per pixel: a
// pixel's bit is set exactly where that member prints any dot.
TEST_F(ColorKernelTest, OneBitMemberFollowsTheThreeSizeDecisions) {
  std::mt19937 rng(4);
  std::vector<std::uint8_t> in(3 * kW);
  for (auto& v : in)
    v = static_cast<std::uint8_t>(rng());
  auto other = load(render(1, 720, 720, 2, kW));
  for (std::uint32_t y = 1; y < 6; ++y) {
    const auto bits = run(ht_ed_color_bin, in, kW, 0, 0, y);
    std::vector<std::uint8_t> codes(4 * kStride, 0);
    ht_ed_color_smb_1x1(other->h, in.data(), codes.data(), kStride, 0, kW, 0, 1, y, 0, nullptr);
    for (int k = 0; k < 4; ++k)
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ(code(bits, k, x, 1), code(codes, k, x) != 0 ? 1u : 0u) << k << " " << x;
  }
}

TEST_F(ColorKernelTest, BinaryPairPlaneThree) {
  silence();
  set_matrix(1, 1, 100, {20});  // noise 20
  const std::int32_t n = 256 * 20;
  lut[0] = 0;  // plane-3 amount 0 is still halftoned
  slot(0)[0].t1 = {n, 65535};
  auto out = run(ht_ed_color_bin2, {0, 0, 0}, 1);
  EXPECT_EQ(code(out, 3, 0), 3u);  // equality places both dots
  slot(0)[0].t1 = {n - 1, 0};
  out = run(ht_ed_color_bin2, {0, 0, 0}, 1);
  EXPECT_EQ(code(out, 3, 0), 0u);
  // Carried error alone prints on a zero amount.
  slot(0)[0].t1 = {-256 * 128, 0};
  std::int32_t* four = ht_error_line(h->h, 4);
  for (int j = 0; j < 2 * kW; ++j)
    four[j] = 40000;
  h->h->lastLine = 0;
  h->h->lastEnd = kW;
  out = run(ht_ed_color_bin2, std::vector<std::uint8_t>(3 * kW, 0), 8, 0, 0, 1);
  int dots = 0;
  for (int x = 0; x < 8; ++x)
    dots += code(out, 3, x) != 0;
  EXPECT_GT(dots, 0);
  // bitPos 3 and one pixel.
  slot(0)[0].t1 = {n, 65535};
  out = run(ht_ed_color_bin2, {0, 0, 0}, 1, 0, 3, 0, 0x00);
  EXPECT_EQ(out[3 * kStride], 0x03);
  EXPECT_EQ(out[3 * kStride + 1], 0x00);
}

// Line 4 runs at double length into line 5's slot; the kernel touches only
// entries -12 .. 2 maxWidth + 13 of it.
TEST_F(ColorKernelTest, BinaryPairLineExtent) {
  std::int32_t* four = ht_error_line(h->h, 4);
  const int lo = -32, hi = 2 * kW + 96;  // to the end of line 5's slot
  for (int j = lo; j < hi; ++j)
    four[j] = 0x5A5A5A5A;
  std::mt19937 rng(8);
  std::vector<std::uint8_t> in(3 * kW);
  for (auto& v : in)
    v = static_cast<std::uint8_t>(rng());
  h->h->lastLine = 5;
  run(ht_ed_color_bin2, in, kW, 0, 0, 9);
  for (int j = lo; j < hi; ++j) {
    if (j >= -12 && j <= 2 * kW + 13) continue;
    ASSERT_EQ(four[j], 0x5A5A5A5A) << j;
  }
}

// With input step -1 and every triple doubled, the two-triple member gives
// what the one-triple member gives on the single triples, as long as no two
// neighbouring pixels are smoothed.
TEST_F(ColorKernelTest, BinaryPairTwoTriplesOfDoubledInput) {
  auto other = load(render(1, 720, 720, 2, kW));
  std::vector<std::uint8_t> single, doubled;
  for (int x = 0; x < kW; ++x) {
    const std::uint8_t r = x % 2 ? 0 : 255;  // nodes 0 and 31, never neighbours
    const std::uint8_t px[3] = {r, static_cast<std::uint8_t>(255 - r), r};
    single.insert(single.end(), px, px + 3);
    doubled.insert(doubled.end(), px, px + 3);
    doubled.insert(doubled.end(), px, px + 3);
  }
  h->h->render.inputStep = -1;
  other->h->render.inputStep = 0;
  for (std::uint32_t y = 1; y < 4; ++y) {
    const auto a = run(ht_ed_color_bin2_1x2, doubled, kW, 0, 0, y);
    std::vector<std::uint8_t> b(4 * kStride, 0);
    ht_ed_color_bin2_1x2(other->h, single.data(), b.data(), kStride, 0, kW, 0, 1, y, 0, nullptr);
    EXPECT_EQ(a, b) << y;
    const WorkBlock& ea = h->h->blocks[kHtBlockErrors];
    EXPECT_EQ(std::memcmp(ea.memory, other->h->blocks[kHtBlockErrors].memory, ea.size), 0) << y;
  }
}

// For the same input, planes 0 to 2 and lines 0 to 3 of the dot-mode-18
// members equal those of the 1:1 three-size member.
TEST(ColorBinaryPair, PlanesZeroToTwoAsTheThreeSizeMember) {
  std::mt19937 rng(12);
  std::vector<std::uint8_t> in(3 * kW);
  for (auto& v : in)
    v = static_cast<std::uint8_t>(rng());
  for (ht_line_kernel k : {ht_ed_color_bin2, ht_ed_color_bin2_1x2}) {
    auto mine = load(render(1, 720, 720, 2, kW));
    auto other = load(render(1, 720, 720, 2, kW));
    for (std::uint32_t y = 1; y < 4; ++y) {
      std::vector<std::uint8_t> a(4 * kStride, 0), b(4 * kStride, 0);
      k(mine->h, in.data(), a.data(), kStride, 0, kW, 0, 1, y, 0, nullptr);
      ht_ed_color_smb_1x1(other->h, in.data(), b.data(), kStride, 0, kW, 0, 1, y, 0, nullptr);
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + 3 * kStride, b.begin()));
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(ht_error_line(mine->h, i), ht_error_line(other->h, i), kW * 4), 0)
            << i;
    }
  }
}

}  // namespace
