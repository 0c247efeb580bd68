// Level tables: dot amounts from the dot-weight set, the four-ink slot
// tables, the ink curves and the one-ink tables of a line.

#include <gtest/gtest.h>

#include <ostream>

#include <memory>

#include "tools/testing/ht-test-support.h"

namespace {

using httest::Amounts;
using httest::Blocks;
using httest::Info;
using httest::load;
using httest::render;

// A set whose three sizes are tagged so slot contents can be traced.
Amounts traced() {
  // The largest total is 60 * 255 = 15300, so no sum of sizes reaches the 65535 cap.
  Amounts a(256);
  for (int v = 0; v < 256; ++v)
    a[v] = {static_cast<std::uint16_t>(10 * v), static_cast<std::uint16_t>(20 * v),
            static_cast<std::uint16_t>(30 * v)};
  return a;
}

TEST(HtDotAmounts, ThreeSizesForEveryInk) {
  Blocks b;
  b.smb = httest::smb_v3(traced());
  auto h = load(render(1, 720, 720, 2, 64), b);
  ASSERT_EQ(h->rc, 0);
  EXPECT_EQ(h->h->dotSizeSet, kHtThreeSizes);
  for (int s = 0; s < 4; ++s) {
    const SmbLevel& l = h->h->dotLevels[s][100];
    EXPECT_EQ(l.small, 1000);
    EXPECT_EQ(l.medium, 2000);
    EXPECT_EQ(l.large, 3000);
  }
  // The first entry holds all sizes, 1000 + 2000 + 3000, and the second only medium and large.
  // Scaled for the screen, the totals 3000, 5000 and 6000 become 750, 1250 and 1500.
  const HtLevelEntry& e = h->h->colorSlots[1].level[100];
  EXPECT_EQ(e.t1.val, 6000u);
  // The threshold is picked by the high byte of the amount: 6000 >> 8 is 23.
  EXPECT_EQ(e.t1.thr, 6000 - 256 * th7272[6000 >> 8]);
  EXPECT_EQ(e.t2.val, 5000u);
  EXPECT_EQ(e.t3, 6000u * 16385 / 65535);
  EXPECT_EQ(e.t4.lo, 3000u * 16385 / 65535);
  EXPECT_EQ(e.t4.hi, 5000u * 16385 / 65535);
  EXPECT_EQ(e.t5, e.t3);
}

TEST(HtDotAmounts, TwoSizeBlackRecord) {
  Amounts black(256);
  for (int v = 0; v < 256; ++v)
    black[v] = {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(7 * v), 0};
  Blocks b;
  b.smb = httest::smb_v2(traced(), black, 2);
  auto h = load(render(1, 1440, 720, 2, 64), b);
  ASSERT_EQ(h->rc, 0);
  EXPECT_EQ(h->h->dotSizeSet, kHtTwoSizeBlack);
  // Level 40 holds 40 and 7 * 40 = 280, with the middle size left empty.
  const SmbLevel& l = h->h->dotLevels[0][40];
  EXPECT_EQ(l.small, 40);
  EXPECT_EQ(l.medium, 0);
  EXPECT_EQ(l.large, 280);
  // The upper threshold is zero at each level although the large amounts are not; with three sizes
  // it would hold medium plus large.
  for (const HtLevelEntry& e : h->h->colorSlots[0].level)
    ASSERT_EQ(e.t4.hi, 0);
  EXPECT_NE(h->h->colorSlots[1].level[200].t4.hi, 0);

  auto m = load(render(0, 1440, 720, 2, 64), b);
  ASSERT_EQ(m->rc, 0);
  EXPECT_EQ(m->h->dotSizeSet, kHtTwoSizeBlack);
  // The one-ink table follows the same rule, while the large dots keep their own table.
  for (std::uint32_t t : m->h->monoMediumLarge)
    ASSERT_EQ(t, 0u);
  EXPECT_NE(m->h->monoLarge[200], 0u);
}

TEST(HtDotAmounts, OneSizeTakesTheLargestSize) {
  Blocks b;
  b.smb = httest::smb_v3(traced());
  auto h = load(render(1, 720, 720, 18, 64), b);
  ASSERT_EQ(h->rc, 0);
  EXPECT_EQ(h->h->dotSizeSet, kHtOneSize);
  // The single size takes the large amount, 30 * 50 = 1500, and is stored as the small one, so the
  // other two must be empty.
  const SmbLevel& l = h->h->dotLevels[0][50];
  EXPECT_EQ(l.small, 1500);
  EXPECT_EQ(l.medium + l.large, 0);
  for (int v = 1; v < 256; ++v)
    ASSERT_EQ(h->h->colorSlots[0].level[v].t1.val & kHtNoSmallest, 0u) << v;
  // Colour inks keep three sizes.
  EXPECT_EQ(h->h->dotLevels[1][50].medium, 1000);

  // One ink in dot mode 1 is one-size too.
  auto m = load(render(0, 720, 720, 1, 64), b);
  ASSERT_EQ(m->rc, 0);
  EXPECT_EQ(m->h->dotSizeSet, kHtOneSize);
  EXPECT_EQ(m->h->dotLevels[0][50].small, 1500);
}

TEST(HtDotAmounts, DivisorOfFourDividesEveryAmount) {
  auto info = std::make_unique<Info>(httest::cmyk_from_rgb);
  info->info.itemListVersion = 400;
  Blocks b;
  b.smb = httest::smb_v3(traced());
  auto h = load(render(1, 2880, 1440, 2, 64), b, std::move(info));
  ASSERT_EQ(h->rc, 0);
  EXPECT_EQ(h->h->smbEx, 4);
  // The division truncates: 1010 / 4 is 252 and 3030 / 4 is 757.
  EXPECT_EQ(h->h->dotLevels[2][101].small, 1010 / 4);
  EXPECT_EQ(h->h->dotLevels[2][101].large, 3030 / 4);
}

// One level's amounts and the entries expected from them; t5 has no field because it must equal
// t3.
struct SlotCase {
  const char* what;
  SmbLevel level;
  HtChannelEntry t1, t2;
  std::uint32_t t3;
  HtSizeThresholds t4;
};

// GoogleTest finds this overload by name and prints the case through it.
void PrintTo(const SlotCase& c, std::ostream* os) {
  *os << c.what;
}

class SlotTableTest : public testing::TestWithParam<SlotCase> {};

// Slot entries against the handle's level thresholds (th7272) and a matrix
// maximum of 65534; amounts above a full dot are capped before the 64-bit
// scaling, so no threshold wraps.
TEST_P(SlotTableTest, EntriesOfOneLevel) {
  const SlotCase& c = GetParam();
  auto h = std::make_unique<HtHandle>();
  // With this maximum the expected screen thresholds equal the capped amounts, so the cases need
  // no scaling.
  h->matrixMax = 65534;
  // Thresholds and size set must be in place before the slot tables are built from them.
  set_thresh(h.get());
  h->dotSizeSet = kHtThreeSizes;
  h->dotLevels[1][9] = c.level;
  ht_build_slot_tables(h.get());
  const HtLevelEntry& e = h->colorSlots[1].level[9];
  EXPECT_EQ(e.t1.thr, c.t1.thr);
  EXPECT_EQ(e.t1.val, c.t1.val);
  EXPECT_EQ(e.t2.thr, c.t2.thr);
  EXPECT_EQ(e.t2.val, c.t2.val);
  EXPECT_EQ(e.t3, c.t3);
  EXPECT_EQ(e.t5, c.t3);
  EXPECT_EQ(e.t4.lo, c.t4.lo);
  EXPECT_EQ(e.t4.hi, c.t4.hi);
}

// In the second case 30000 + 20000 + 20000 = 70000 is capped at 65535, whose high byte 255 selects
// the threshold 215. In the third, medium and large alone pass the cap and the small amount is
// zero, so the first entry carries the flag. The last case flags the second entry because medium
// is empty. An empty level stays unflagged, with threshold -256 * 128.
INSTANTIATE_TEST_SUITE_P(
    Levels, SlotTableTest,
    testing::Values(
        SlotCase{"empty", {0, 0, 0}, {-256 * 128, 0}, {-256 * 128, 0}, 0, {0, 0}},
        SlotCase{"over a full dot",
                 {30000, 20000, 20000},
                 {65535 - 256 * 215, 65535},
                 {40000 - 256 * th7272[40000 >> 8], 40000},
                 65535,
                 {20000, 40000}},
        SlotCase{"medium and large over a full dot",
                 {0, 40000, 30000},
                 {65535 - 256 * 215, 65535 | kHtNoSmallest},
                 {65535 - 256 * 215, 65535},
                 65535,
                 {30000, 65535}},
        SlotCase{
            "small only", {300, 0, 0}, {300 - 256 * th7272[1], 300}, {-256 * 128, 0}, 300, {0, 0}},
        SlotCase{"no medium",
                 {100, 0, 900},
                 {1000 - 256 * th7272[3], 1000},
                 {900 - 256 * th7272[3], 900 | kHtNoSmallest},
                 1000,
                 {900, 900}}),
    [](const testing::TestParamInfo<SlotCase>& i) { return "Case" + std::to_string(i.index); });

TEST(HtInkCurves, BendTheListedInks) {
  auto h = std::make_unique<HtHandle>();
  for (int s = 0; s < 4; ++s)
    for (int v = 0; v < 256; ++v)
      h->dotLevels[s][v] = {v * 10, v * 20, v * 30};
  auto info = std::make_unique<Info>(httest::cmyk_from_rgb);
  InkCurveTable& t = info->curves;
  t.count = 2;
  // Curve values are levels in sixteenths: the low four bits are the fraction.
  t.fractionBits = 4;
  // Curves are matched by ink id, not by position: the first bends ink 2 and the second ink 0.
  t.inkIds[0] = 2;
  t.inkIds[1] = 0;
  for (int j = 0; j < 256; ++j) {
    t.curves[0][j] = (j / 2) << 4 | 8;  // half the level, plus half a step
    t.curves[1][j] = 255 << 4;          // every level takes level 255
  }
  info->info.inkCurves = &t;
  info->info.inkCurveFlag = 1;
  const int inks[4] = {0, 1, 2, 3};
  ASSERT_EQ(ht_apply_ink_curves(h->dotLevels, &info->info, 4, inks), 0);
  // Level 100 maps to level 50 plus eight sixteenths. Level 50 is itself bent to 25, so this holds
  // only if the unbent amounts are read.
  EXPECT_EQ(h->dotLevels[2][100].small, 50 * 10 + 5);  // 500 + ((8 * 10 + 8) >> 4)
  // 1500 + ((8 * 30 + 8) >> 4) = 1515.
  EXPECT_EQ(h->dotLevels[2][100].large, 50 * 30 + 15);
  // Level 3 takes the last level, 255 * 20 = 5100.
  EXPECT_EQ(h->dotLevels[0][3].medium, 255 * 20);
  EXPECT_EQ(h->dotLevels[1][100].small, 1000);  // not listed

  // With the flag off the step succeeds; it is set again below so that the count of 13 is examined
  // and refused.
  info->info.inkCurveFlag = 0;
  EXPECT_EQ(ht_apply_ink_curves(h->dotLevels, &info->info, 4, inks), 0);
  info->info.inkCurveFlag = 1;
  t.count = 13;
  EXPECT_EQ(ht_apply_ink_curves(h->dotLevels, &info->info, 4, inks), 1);
  // A failed curve step fails the load with 256.
  Blocks b;
  // Only the owning pointer moves, so the table address stored inside the same object stays valid.
  auto l = load(render(1, 720, 720, 2, 64), b, std::move(info));
  EXPECT_EQ(l->rc, kKorvLevelCurve);
}

TEST(HtMonoTables, FollowTheGreyAxisOfTheColourTable) {
  auto h = load(render(0, 720, 720, 2, 64));
  ASSERT_EQ(h->rc, 0);
  EXPECT_EQ(h->h->gridCount, 17);
  // grey_black puts the black amount 255 - position on the diagonal.
  EXPECT_EQ(h->h->gridLevels[1], 255 - 8);
  // The entry after the 17 nodes repeats the last one, giving the last node an upper neighbour.
  EXPECT_EQ(h->h->gridLevels[17], h->h->gridLevels[16]);
  // The one-ink tables read below are filled by this call, so it has to come first.
  ht_update_level_tables(h->h, 0);
  const HtChannelEntry* t1 = ht_mono_t1(h->h);
  const HtChannelEntry* t2 = ht_mono_t2(h->h);
  const std::int32_t* lvl = h->h->levelThresholds;
  // On a node: the amounts of its level.
  const SmbLevel& at = h->h->dotLevels[0][255 - 20];
  const HtChannelEntry e = ht_channel_entry(at.small + at.medium + at.large, at.small == 0, 1, lvl);
  EXPECT_EQ(t1[20].val, e.val);
  EXPECT_EQ(t1[20].thr, e.thr);
  EXPECT_EQ(h->h->monoT4[20].lo, h->h->monoLarge[255 - 20]);
  // Between nodes 8 and 20: linear in the position.
  const SmbLevel& lo = h->h->dotLevels[0][247];
  const SmbLevel& hi = h->h->dotLevels[0][235];
  // Position 11 is 3 steps into a gap of 12, so the lower node weighs 9 and the upper one 3.
  auto mix = [](std::int32_t a, std::int32_t b) { return (a * 9 + b * 3) / 12; };
  // Medium and large are mixed separately and then added; mixing their sum could round
  // differently.
  const std::int32_t ml = mix(lo.medium, hi.medium) + mix(lo.large, hi.large);
  // The mask removes the flag bit so that only the amount is compared.
  EXPECT_EQ(t2[11].val & 0xFFFF, static_cast<std::uint32_t>(ml));
  // Level 0 at white: T1's empty entry uses the threshold of level 1.
  EXPECT_EQ(t1[255].thr, -256 * lvl[1]);
  EXPECT_EQ(t2[255].thr, -256 * lvl[0]);
}

TEST(HtMonoTables, LevelMapStepsBetweenLevels) {
  auto h = load(render(0, 720, 720, 2, 64));
  ASSERT_EQ(h->rc, 0);
  std::uint32_t map[256];
  for (int g = 0; g < 256; ++g)
    map[g] = static_cast<std::uint32_t>(g) << 4;
  // The other levels map to themselves, so only the node under test is shifted.
  map[h->h->gridLevels[3]] = 100u << 4 | 8;  // half way from level 100 to 101
  GridValue g;
  get_grid_data_with_brs(&g, h->h, 3, map, 4);
  const SmbLevel& a = h->h->dotLevels[0][100];
  const SmbLevel& b = h->h->dotLevels[0][101];
  EXPECT_EQ(g.small, a.small + ((8 * (b.small - a.small) + 8) >> 4));
  // Without a map the node's own level is used unchanged.
  get_grid_data_with_brs(&g, h->h, 3, nullptr, 4);
  EXPECT_EQ(g.big, h->h->dotLevels[0][h->h->gridLevels[3]].large);
  // Level 300 lies past the table and must be held at 255.
  map[h->h->gridLevels[3]] = 300u << 4;
  get_grid_data_with_brs(&g, h->h, 3, map, 4);
  EXPECT_EQ(g.big, h->h->dotLevels[0][255].large);

  EXPECT_EQ(calc_int32_value(10, 30, 0, 4), 10);
  // 10 + ((8 * 20 + 8) >> 4) = 10 + 10.
  EXPECT_EQ(calc_int32_value(10, 30, 8, 4), 20);
  // The shift rounds a negative step downward: -12 >> 4 is -1.
  EXPECT_EQ(calc_int32_value(30, 10, 1, 4), 29);  // 30 + ((-20 + 8) >> 4)

  const std::uint32_t* maps[4] = {map, map, map, map};
  // With no map supplied only the first pointer is cleared; the next one keeps its old value.
  GetLineLevelMap(maps, nullptr, nullptr, 7);
  EXPECT_EQ(maps[0], nullptr);
  EXPECT_EQ(maps[1], map);
}

}  // namespace
