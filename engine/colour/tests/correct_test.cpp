// Per-hue colour corrections and the density scaling.

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "engine/colour/cmm-private.h"
#include "tools/testing/param-names.h"

namespace {

using CorrFn = void (*)(std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t, std::int32_t,
                        std::int32_t);

// One call of a correction: three ink amounts, one percentage for each ink, and the amounts
// expected afterwards.
struct CorrCase {
  const char* name;
  CorrFn fn;
  std::int32_t in[3];
  std::int32_t p[3];
  std::int32_t out[3];
};

// Damping lowers the largest ink by a percentage of its lead over the middle one: 200 - (200 -
// 100) x 50% = 150. The secondary correction lowers the two larger inks by a share of middle minus
// smallest: (150 - 50) x 50% = 50 off both. The hue shift uses that same difference but lowers one
// ink, chosen by the sign: with cyan smallest, plus lowers magenta and minus lowers yellow. Ties
// for the largest or smallest ink change nothing in the first two, and results stop at zero.
const CorrCase kCorrCases[] = {
    {"damping: cyan largest", corr_primary_damping, {200, 100, 50}, {50, 0, 0}, {150, 100, 50}},
    {"damping: magenta largest",
     corr_primary_damping,
     {100, 200, 150},
     {0, 50, 0},
     {100, 175, 150}},
    {"damping: yellow largest", corr_primary_damping, {0, 10, 110}, {0, 0, 100}, {0, 10, 10}},
    {"damping: tie for the largest",
     corr_primary_damping,
     {200, 200, 0},
     {90, 90, 90},
     {200, 200, 0}},
    {"damping: below zero", corr_primary_damping, {200, 0, 0}, {150, 0, 0}, {0, 0, 0}},
    {"secondary: cyan smallest", corr_secondary, {50, 150, 200}, {50, 0, 0}, {50, 100, 150}},
    {"secondary: yellow smallest", corr_secondary, {100, 100, 0}, {0, 0, 150}, {0, 0, 0}},
    {"secondary: tie", corr_secondary, {50, 50, 200}, {90, 90, 90}, {50, 50, 200}},
    {"hue: cyan smallest, positive", corr_hue_shift, {0, 200, 100}, {10, 0, 0}, {0, 190, 100}},
    {"hue: cyan smallest, negative", corr_hue_shift, {0, 200, 100}, {-10, 0, 0}, {0, 200, 90}},
    {"hue: magenta smallest", corr_hue_shift, {100, 0, 100}, {0, 25, 0}, {100, 0, 75}},
    {"hue: yellow smallest, negative", corr_hue_shift, {100, 200, 0}, {0, 0, -50}, {100, 150, 0}},
    {"hue: clamps at zero", corr_hue_shift, {0, 100, 50}, {-200, 0, 0}, {0, 100, 0}},
};

// GoogleTest finds this function by its name and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const CorrCase& c, std::ostream* os) {
  *os << c.name;
}

class Corrections : public testing::TestWithParam<CorrCase> {};

TEST_P(Corrections, TransformComponents) {
  const CorrCase& c = GetParam();
  // The corrections write through their pointers, so they work on a copy and the shared case stays
  // unchanged.
  std::int32_t v[3] = {c.in[0], c.in[1], c.in[2]};
  c.fn(&v[0], &v[1], &v[2], c.p[0], c.p[1], c.p[2]);
  EXPECT_EQ(v[0], c.out[0]) << c.name;
  EXPECT_EQ(v[1], c.out[1]) << c.name;
  EXPECT_EQ(v[2], c.out[2]) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, Corrections, testing::ValuesIn(kCorrCases),
                         vrk_testing::PrintedName());

TEST(GrayComponent, IdentityChangesNothingAndNeutralsFollowTheTable) {
  std::uint8_t identity[256], darker[256];
  for (int i = 0; i < 256; ++i) {
    identity[i] = static_cast<std::uint8_t>(i);
    darker[i] = static_cast<std::uint8_t>(i / 2);
  }
  // The steps 15, 17 and 51 all divide 255, so both ends of each range are visited.
  for (int c = 0; c < 256; c += 15)
    for (int m = 0; m < 256; m += 17)
      for (int y = 0; y < 256; y += 51) {
        std::int32_t v[3] = {c, m, y};
        corr_gray_component(&v[0], &v[1], &v[2], identity);
        ASSERT_EQ(v[0], c);
        ASSERT_EQ(v[1], m);
        ASSERT_EQ(v[2], y);
      }
  // Equal inks are all gray component, so the table applies to the full amount: 120 / 2 = 60.
  std::int32_t v[3] = {120, 120, 120};
  corr_gray_component(&v[0], &v[1], &v[2], darker);
  EXPECT_EQ(v[0], 60);
  EXPECT_EQ(v[2], 60);
  // With two inks at zero there is no gray component, and the single ink keeps its 200.
  std::int32_t primary[3] = {0, 0, 200};
  corr_gray_component(&primary[0], &primary[1], &primary[2], darker);
  EXPECT_EQ(primary[2], 200);
}

TEST(MatrixPercent, RoundsAndClamps) {
  // Percentages, one row per output. Green is (11 x 50 + 21 x 50) / 100 = 16, and blue is 200 x
  // 200 / 100 = 400, cut to 255.
  const std::int16_t m[9] = {100, 0, 0, 50, 50, 0, 0, 0, 200};
  std::int32_t r = 11, g = 21, b = 200;
  corr_matrix_percent(&r, &g, &b, m);
  EXPECT_EQ(r, 11);
  EXPECT_EQ(g, 16);
  EXPECT_EQ(b, 255);
}

// A factor of 2048 over 1024 doubles the amounts. LUT bytes stop at 255, so 127 gives 254 and 128
// already reaches the limit.
TEST(DensityScale, FactorScalesLutAndGrayAmounts) {
  std::vector<std::uint8_t> lut = {0, 1, 100, 127, 128, 200, 255};
  std::uint8_t table[256];
  for (int i = 0; i < 256; ++i)
    table[i] = static_cast<std::uint8_t>(i);
  std::uint16_t gray12[4] = {0, 1000, 2039, 4000};
  ASSERT_EQ(cmm_density_scale(lut.data(), lut.size(), 0, table, 256, gray12, 4, 0, 2048, 100, 100),
            0);
  EXPECT_EQ(lut, (std::vector<std::uint8_t>{0, 2, 200, 254, 255, 255, 255}));
  EXPECT_EQ(gray12[1], 2000);
  // Wide gray amounts stop at 4079: 2039 doubles to 4078 just below it, and 4000 is cut.
  EXPECT_EQ(gray12[2], 4078);
  EXPECT_EQ(gray12[3], 4079);
  // With flat dot gains the level map doubles too.
  EXPECT_EQ(table[50], 100);
  EXPECT_EQ(table[200], 255);

  std::uint16_t gray8[2] = {100, 200};
  lut = {100};
  // The flag after the gray count is now 1, which selects the 8-bit limit: 200 doubles to 400 and
  // is cut to 255.
  ASSERT_EQ(cmm_density_scale(lut.data(), 1, 1, table, 256, gray8, 2, 1, 2048, 100, 200), 0);
  EXPECT_EQ(gray8[0], 200);
  EXPECT_EQ(gray8[1], 255);
}

// Out-of-range selectors and two zero gains give 768. The gray selector is tested with a gray
// array present, as the other calls pass none.
TEST(DensityScale, RefusesUnusableArguments) {
  std::uint8_t lut[1] = {10}, table[256] = {};
  std::uint16_t gray[1] = {10};
  EXPECT_EQ(cmm_density_scale(lut, 1, 2, table, 256, nullptr, 0, 0, 2048, 100, 100), 768);
  EXPECT_EQ(cmm_density_scale(lut, 1, -1, table, 256, nullptr, 0, 0, 2048, 100, 100), 768);
  EXPECT_EQ(cmm_density_scale(lut, 1, 0, table, 256, nullptr, 0, 0, 2048, 0, 0), 768);
  EXPECT_EQ(cmm_density_scale(lut, 1, 0, table, 256, gray, 1, 2, 2048, 100, 100), 768);
  // The refusals come before any scaling, so the caller's LUT is left as it was.
  EXPECT_EQ(lut[0], 10);
}

// With equal gains and a factor of one, each level maps to itself. Small equal gains of 1 are
// accepted, but zero gains are refused.
TEST(DensityMap, FlatGainsAndUnitFactorKeepLevels) {
  std::uint32_t map[256];
  ASSERT_EQ(density_build_map(map, 1024, 100, 100), 0);
  for (int k = 0; k < 256; ++k)
    EXPECT_EQ(map[k], static_cast<std::uint32_t>(k)) << k;
  // A gain that rounds to zero has no linear level.
  EXPECT_EQ(density_build_map(map, 1024, 1, 1), 0);
  EXPECT_EQ(density_build_map(map, 1024, 0, 0), 768);
}

}  // namespace
