// Colour LUT builders: the axis map, tetrahedral resampling, the grey axis
// and the linearised builder.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "core/port/port-testing.h"
#include "tools/testing/ht-test-support.h"

namespace {

using httest::Info;

// Returns the table even when the builder fails, so callers look at rc before they read entries.
// The vector starts zero-filled.
std::vector<std::uint32_t> build(const Info& info, int* rc) {
  std::vector<std::uint32_t> lut(kHtLutEntries);
  *rc = ht_build_color_lut(lut.data(), kHtLutNodes, httest::kLutNodes, &info.info);
  return lut;
}

// The first index is the most significant: (2, 2, 3) reads entry (2 * 32 + 2) * 32 + 3 = 2115.
// There is no range check, so each index must stay within 0 to 31.
std::uint32_t at(const std::vector<std::uint32_t>& lut, int i, int j, int k) {
  return lut[(i * 32 + j) * 32 + k];
}

TEST(HtAxisMap, FractionsOnAndBetweenNodes) {
  std::uint8_t pos[17];
  // Positions run 0, 8, ... 128, so input 12 is halfway between nodes 1 and 2: 4 * 128 / 8 = 64.
  for (int i = 0; i < 17; ++i)
    pos[i] = static_cast<std::uint8_t>(i * 8);
  auto map = std::make_unique<HtAxisMap>();
  ht_build_node_map(map.get(), pos, 17, 4, nullptr);
  EXPECT_EQ(map->node[8], 1);
  EXPECT_EQ(map->frac[8], 0);
  EXPECT_EQ(map->node[12], 1);
  EXPECT_EQ(map->frac[12], 64);
  EXPECT_EQ(map->frac[255], 0);  // beyond the last position: no interval

  ht_build_node_map(map.get(), httest::kGrid17, 17, 4, nullptr);
  // The last position belongs to the interval below it, as node 15 with the full fraction 128.
  // Node + 1 is then still a grid index, which the corner sums in tetra_ref rely on.
  EXPECT_EQ(map->node[255], 15);
  EXPECT_EQ(map->frac[255], 128);
  // Input 14 is 6 steps into an interval of 12. The added 6 is half the divisor, for rounding: 774
  // / 12 gives 64.
  EXPECT_EQ(map->frac[14], (6 * 128 + 6) / 12);
}

// Reference tetrahedral interpolation: walk from the base corner along the
// axes in order of falling fraction.
std::uint32_t tetra_ref(const Info& info, int r, int g, int b) {
  // One map, made from the first axis, serves all three inputs, so this reference only suits an
  // Info whose axes share their positions.
  auto map = std::make_unique<HtAxisMap>();
  ht_build_node_map(map.get(), info.info.nodePositions[0], 17, 4, nullptr);
  // Ties each fraction to the index step of its axis, so that sorting by fraction also orders the
  // steps.
  struct Axis {
    int frac, stride;
  };
  // Steps count grid nodes, not bytes; the factor 4 for the channels comes in when the LUT is
  // read.
  Axis ax[3] = {{map->frac[r], 17 * 17}, {map->frac[g], 17}, {map->frac[b], 1}};
  // The order of equal fractions cannot change the result, because the corner between them gets
  // weight 0.
  std::stable_sort(std::begin(ax), std::end(ax),
                   [](const Axis& a, const Axis& c) { return a.frac > c.frac; });
  const int base = (map->node[r] * 17 + map->node[g]) * 17 + map->node[b];
  const int corners[4] = {base, base + ax[0].stride, base + ax[0].stride + ax[1].stride,
                          base + ax[0].stride + ax[1].stride + ax[2].stride};
  // The weights always add up to 128. Fractions 64, 32 and 0 give 64, 32, 32 and 0, so the far
  // corner drops out.
  const int w[4] = {128 - ax[0].frac, ax[0].frac - ax[1].frac, ax[1].frac - ax[2].frac, ax[2].frac};
  std::uint32_t out = 0;
  for (int ch = 0; ch < 4; ++ch) {
    int sum = 0;
    for (int c = 0; c < 4; ++c)
      sum += w[c] * info.lut[corners[c] * 4 + ch];
    // Adding 64, half of 128, rounds to nearest. The largest sum is 128 * 255 = 32640, which still
    // yields 255, so no channel spills into its neighbour.
    out |= static_cast<std::uint32_t>((sum + 64) >> 7) << (8 * ch);
  }
  return out;
}

TEST(HtColorLut, TetrahedralResampling) {
  // Random amounts make a swapped axis or a wrong corner show up, where a smooth source could hide
  // it. The fixed seed repeats the same table on each run.
  std::mt19937 rng(7);
  Info info([&](int, int, int) {
    std::array<std::uint8_t, 4> v;
    for (auto& c : v)
      c = static_cast<std::uint8_t>(rng());
    return v;
  });
  int rc = -1;
  const auto lut = build(info, &rc);
  ASSERT_EQ(rc, 0);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j)
      for (int k = 0; k < 32; ++k)
        ASSERT_EQ(at(lut, i, j, k),
                  tetra_ref(info, httest::kLutNodes[i], httest::kLutNodes[j], httest::kLutNodes[k]))
            << i << " " << j << " " << k;
  // Node 0 is on the grid: the base corner. Node 31 (255): the far corner.
  const std::uint8_t* src = info.lut.data();
  // Channel 0 is the low byte. The fourth byte is widened to unsigned first, since shifting a
  // promoted int of 128 or more by 24 would reach the sign bit.
  EXPECT_EQ(at(lut, 0, 0, 0),
            src[0] | src[1] << 8 | src[2] << 16 | static_cast<std::uint32_t>(src[3]) << 24);
  const std::uint8_t* far = src + (17 * 17 * 17 - 1) * 4;
  EXPECT_EQ(at(lut, 31, 31, 31),
            far[0] | far[1] << 8 | far[2] << 16 | static_cast<std::uint32_t>(far[3]) << 24);
}

TEST(HtColorLut, GreyAxisFromTheNeutralTable) {
  Info info(httest::cmyk_from_rgb);
  // Positions 0, 17 (a LUT node), 30 and 255; 8-bit amounts.
  info.set_gray({0, 17, 30, 255},
                {{1, 2, 3, 4}, {10, 20, 30, 40}, {23, 33, 43, 53}, {9, 9, 9, 250}});
  int rc = -1;
  const auto lut = build(info, &rc);
  ASSERT_EQ(rc, 0);
  // Input 17 is itself a grey position, so its four amounts must arrive without interpolation.
  EXPECT_EQ(at(lut, 2, 2, 2), 10u | 20u << 8 | 30u << 16 | 40u << 24);
  // Node 3 (26) lies between positions 17 and 30: 10 + 13 * 9 / 13.
  const std::uint32_t n3 = at(lut, 3, 3, 3);
  // Both quotients are exact, 247 / 13 = 19 here and 637 / 13 = 49 below, so the checks do not
  // depend on how the builder rounds.
  EXPECT_EQ(n3 & 0xFF, (10u * 4 + 23 * 9) / 13);
  EXPECT_EQ(n3 >> 24, (40u * 4 + 53 * 9) / 13);
  EXPECT_EQ(at(lut, 31, 31, 31) >> 24, 250u);
  // Off the diagonal the plain LUT stays.
  Info plain(httest::cmyk_from_rgb);
  const auto ref = build(plain, &rc);
  // One step off the diagonal is the nearest entry that the grey table must leave alone.
  EXPECT_EQ(at(lut, 2, 2, 3), at(ref, 2, 2, 3));
}

TEST(HtColorLut, MalformedSources) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(Info&);
  };
  const Case cases[] = {
      {"three channels", [](Info& i) { i.info.channels = 3; }},
      {"no LUT", [](Info& i) { i.info.lut = nullptr; }},
      {"grid of 65", [](Info& i) { i.info.nodeCounts[0] = 65; }},
      {"unequal axes", [](Info& i) { i.info.nodeCounts[2] = 16; }},
      {"falling positions", [](Info& i) { i.info.nodePositions[0][5] = 3; }},
      {"last position below 255", [](Info& i) { i.info.nodePositions[0][16] = 250; }},
      {"grey table of kind 7",
       [](Info& i) {
         i.set_gray({0, 255}, {{0, 0, 0, 0}, {0, 0, 0, 0}}, 7);
       }},
      {"grey table of three channels",
       [](Info& i) {
         i.set_gray({0, 255}, {{0, 0, 0, 0}, {0, 0, 0, 0}});
         // Set after set_gray, with the table otherwise left as that call made it, so the channel
         // count is what gets refused.
         i.gray.channels = 3;
       }},
      {"alternative with a below b",
       [](Info& i) {
         i.info.lutBuilder = 1;
         i.info.encode4 = 100;
         i.info.encode2 = 120;
       }},
      {"alternative with b of 0",
       [](Info& i) {
         // Here encode4 is not below encode2, so the zero alone has to cause the refusal.
         i.info.lutBuilder = 1;
         i.info.encode4 = 100;
         i.info.encode2 = 0;
       }},
  };
  for (const Case& c : cases) {
    // A new source for each case keeps one change from carrying over into the next.
    Info info(httest::cmyk_from_rgb);
    c.change(info);
    int rc = 0;
    build(info, &rc);
    EXPECT_EQ(rc, kKorvMalformed) << c.what;
  }
}

TEST(HtColorLut, TemporaryBlockFailures) {
  Info info(httest::cmyk_from_rgb);
  struct Fault {
    port::MemFaults f;
    int rc;
  };
  // Zeroing the array first leaves each entry with just the one fault set below, paired with the
  // code that step must report.
  Fault faults[4] = {};
  faults[0].f.mem_alloc = 1, faults[0].rc = kKorvAllocFailed;
  faults[1].f.mem_lock = 1, faults[1].rc = kKorvLockFailed;
  faults[2].f.mem_unlock = 1, faults[2].rc = kKorvUnlockFailed;
  faults[3].f.mem_free = 1, faults[3].rc = kKorvFreeFailed;
  for (const Fault& f : faults) {
    // The faults cover only the build: info already exists, and they are cleared before the check
    // so that nothing later runs under them.
    port::set_mem_faults(f.f);
    int rc = 0;
    build(info, &rc);
    port::clear_mem_faults();
    EXPECT_EQ(rc, f.rc);
  }
  EXPECT_EQ(mem_unlock_free(nullptr), 0);
}

TEST(HtColorLutAlt, DecodeCurve) {
  EXPECT_EQ(dbg_gamma_decode_core(100, 100, 0), 0u);
  // Equal parameters give a straight line with factor 8: 4080 * 8 = 32640, and the end point 8160
  // gives 65280.
  EXPECT_EQ(dbg_gamma_decode_core(100, 100, 4080), 32640u);
  EXPECT_EQ(dbg_gamma_decode_core(100, 100, 8160), 65280u);
  // A larger first parameter pulls the middle of the curve down.
  EXPECT_EQ(dbg_gamma_decode_core(200, 100, 4080), 26112u);
  EXPECT_EQ(dbg_gamma_decode_core(200, 100, 8160), 65280u);
}

TEST(HtColorLutAlt, WithoutGainItMatchesThePlainBuilder) {
  Info plain(httest::cmyk_from_rgb);
  Info alt(httest::cmyk_from_rgb);
  alt.info.lutBuilder = 1;
  alt.info.encode4 = 100;
  alt.info.encode2 = 100;
  int rc = -1;
  const auto a = build(plain, &rc);
  ASSERT_EQ(rc, 0);
  const auto b = build(alt, &rc);
  ASSERT_EQ(rc, 0);
  for (int i = 0; i < kHtLutEntries; ++i)
    for (int ch = 0; ch < 4; ++ch) {
      // Channels are compared one by one as signed ints, because a difference of one in the packed
      // word would mean nothing for the upper bytes and unsigned subtraction would wrap.
      const int x = (a[i] >> (8 * ch)) & 0xFF, y = (b[i] >> (8 * ch)) & 0xFF;
      ASSERT_LE(std::abs(x - y), 1) << i << " " << ch;
    }
}

TEST(HtColorLutAlt, GainBendsTheInterpolationButKeepsTheNodes) {
  Info alt(httest::cmyk_from_rgb);
  alt.info.lutBuilder = 1;
  alt.info.encode4 = 180;
  alt.info.encode2 = 100;
  // Only the fourth channel carries ink. Position 17 is LUT node 2, so its amount of 200 can be
  // checked directly.
  alt.set_gray({0, 17, 255}, {{0, 0, 0, 0}, {0, 0, 0, 200}, {0, 0, 0, 255}});
  int rc = -1;
  const auto b = build(alt, &rc);
  ASSERT_EQ(rc, 0);
  // Node 1 (8) lies on the grid: decode then encode returns its amount.
  const auto ref = httest::cmyk_from_rgb(8, 0, 0);
  EXPECT_NEAR(static_cast<int>(at(b, 1, 0, 0) & 0xFF), ref[0], 1);
  EXPECT_NEAR(static_cast<int>(at(b, 2, 2, 2) >> 24), 200, 1);
  // Every channel rises along the black axis.
  for (int i = 1; i < 32; ++i)
    EXPECT_GE(at(b, i, i, i) >> 24, at(b, i - 1, i - 1, i - 1) >> 24) << i;
  // A table kind of 1 without its own choice also takes this builder.
  Info kind(httest::cmyk_from_rgb);
  kind.info.lutBuilder = -1;
  // The linearised builder refuses encode4 below encode2, so the malformed result is the sign that
  // it was the one chosen.
  kind.info.encode4 = 100;
  kind.info.encode2 = 200;
  build(kind, &rc);
  EXPECT_EQ(rc, kKorvMalformed);
}

}  // namespace
