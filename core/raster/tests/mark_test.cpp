// Nozzle marking: the slot marks of each region, the choice of the pass
// mask and the normalisation of masks to one dot phase.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/raster/raster-private.h"
#include "tools/testing/raster-test-support.h"

namespace {

using rt::Bytes;
using rt::Capture;

// Colour 720 x 720 with rows 0 .. 299 in the store.
class Mark : public testing::Test {
 protected:
  void SetUp() override {
    ctx = rt::open_mode({4, 720, 720, 2, 1, 0, 0}, &out, 16, 3000);
    ASSERT_NE(ctx, nullptr);
    Bytes row(16, 0x5A);
    BandRecord b{};
    for (int k = 0; k < 4; ++k)
      b.planes[k] = row.data();
    b.row_bytes = 16;
    b.count = 1;
    for (int y = 0; y < 300; ++y) {
      b.first_row = y;
      ASSERT_EQ(raster_put_band(ctx, &b, 0, 0, 0), 1);
    }
  }
  void TearDown() override { raster_close(ctx); }
  PassRecord* place(int region, i32 start) {
    ctx->pass.region = region;
    PassRecord* p = ctx->records[0];
    p->start = start;
    for (int i = 0; i < p->slot_count; ++i) {
      p->slots[i].raster = start + 6 * i;
      p->slots[i].flags = 0;
    }
    return p;
  }
  std::string marks(const PassRecord* p, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      const u8 f = p->slots[i].flags;
      s += (f & kSlotIdle)        ? '.'
           : (f & kSlotCompletes) ? ((f & kSlotMasked) ? 'M' : 'C')
                                  : ((f & kSlotMasked) ? 'm' : 'p');
    }
    return s;
  }
  Capture out;
  RasterContext* ctx = nullptr;
};

TEST_F(Mark, BodyGroupsOfFeedAndOverlap) {
  NozzleBlock& b = ctx->regions[2][0].nozzles;
  b.feed = 16;
  b.overlap = 16;
  b.extra = 0;
  PassRecord* p = place(2, 0);
  ASSERT_EQ(weave_mark_pass(ctx, p, 2, 0), 1);
  EXPECT_EQ(p->mask, 0xCCCC);
  // Slots 0-15 print masked and complete, 16-31 print masked; rasters 300
  // and on are not taken in yet, so the group ends at slot 50.
  EXPECT_EQ(marks(p, 34), std::string(16, 'M') + std::string(16, 'm') + "..");
  // Extra nozzles do not print; the unmasked group follows the masked one.
  b.extra = 2;
  b.overlap = 4;
  b.feed = 6;
  ASSERT_EQ(weave_mark_pass(ctx, place(2, 0), 2, 0), 1);
  EXPECT_EQ(marks(p, 13), "..MMCCCCmmmm.");
  // The first raster not taken in yet ends the groups.
  ASSERT_EQ(weave_mark_pass(ctx, place(2, 270), 2, 0), 1);
  EXPECT_EQ(marks(p, 8), "..MMC...");
}

TEST_F(Mark, FullMaskClearsEveryMaskFlag) {
  NozzleBlock& b = ctx->regions[2][0].nozzles;
  b.overlap = 0;  // single passes: mask 0xFFFF
  PassRecord* p = place(2, 0);
  ASSERT_EQ(weave_mark_pass(ctx, p, 2, 0), 1);
  EXPECT_EQ(p->mask, 0xFFFF);
  for (int i = 0; i < p->slot_count; ++i)
    EXPECT_EQ(p->slots[i].flags & kSlotMasked, 0) << i;
}

TEST_F(Mark, NoLineMeansNothingPrints) {
  PassRecord* p = place(2, -10000);
  ASSERT_EQ(weave_mark_pass(ctx, p, 2, 0), 1);
  EXPECT_EQ(p->mask, 0);
  for (int i = 0; i < p->slot_count; ++i)
    EXPECT_EQ(p->slots[i].flags, kSlotIdle) << i;
  // A full first line: the mask cannot be chosen, nothing prints either.
  line_find(ctx, 0)->printed = 0xFFFF;
  ASSERT_EQ(weave_mark_pass(ctx, place(2, 0), 2, 0), 1);
  EXPECT_EQ(ctx->records[0]->mask, 0);
  EXPECT_EQ(weave_mark_pass(ctx, place(2, 0), 6, 0), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrRegion);
}

TEST_F(Mark, TopRegionStopsWhereItsLinesEnd) {
  RasterRegion& r1 = ctx->regions[1][0];
  r1.nozzles.overlap = 0;
  r1.nozzles.passes = 1;
  r1.pass_limit = 6;
  r1.feed_rule = -8;
  r1.nozzles.feed = 94;
  PassRecord* p = place(1, -12);
  ASSERT_EQ(weave_mark_pass(ctx, p, 1, 0), 1);
  // Rasters above the page do not print, the others print whole, up to
  // where the pass three feeds on (at raster 270) stands over the same
  // rasters with nozzle 47.
  EXPECT_EQ(marks(p, 6), "..CCCC");
  EXPECT_EQ(p->slots[46].flags, kSlotCompletes);
  EXPECT_EQ(p->slots[47].flags, kSlotIdle);
  // A raster that was taken in but has no line any more cannot be printed.
  line_find(ctx, 12)->flags |= kLineFree;
  EXPECT_EQ(weave_mark_pass(ctx, place(1, -12), 1, 0), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrRegion);
}

TEST_F(Mark, BottomCompletesOnlyFullRasters) {
  RasterRegion& r3 = ctx->regions[3][0];
  r3.nozzles = ctx->regions[2][0].nozzles;  // two passes
  line_find(ctx, 0)->printed = 0x3333;
  line_find(ctx, 6)->printed = 0;
  PassRecord* p = place(3, 0);
  ASSERT_EQ(weave_mark_pass(ctx, p, 3, 0), 1);
  EXPECT_EQ(p->mask, 0xCCCC);  // what raster 0 still lacks
  EXPECT_EQ(marks(p, 3), "Mmm");
}

TEST_F(Mark, ChooseMask) {
  RasterRegion& r2 = ctx->regions[2][0];
  NozzleSlot slot{0, 0, 0, nullptr};
  u16 m = 0;
  ASSERT_EQ(weave_choose_mask(ctx, &slot, 2, 7, &m), 1);
  EXPECT_EQ(m, 0x3333);  // element 7 of the two-pass sequence
  // Without a sequence: the complement of what is printed, or the default
  // mask by the parity of the pass index.
  RasterSequence kept = r2.mask;
  r2.mask = {-1, 0, nullptr};
  ASSERT_EQ(weave_choose_mask(ctx, &slot, 2, 3, &m), 1);
  EXPECT_EQ(m, 0xCCCC);
  ASSERT_EQ(weave_choose_mask(ctx, &slot, 2, 4, &m), 1);
  EXPECT_EQ(m, 0x3333);
  line_find(ctx, 0)->printed = 0xC0C0;
  ASSERT_EQ(weave_choose_mask(ctx, &slot, 2, 4, &m), 1);
  EXPECT_EQ(m, 0x3F3F);
  // Four passes need a sequence outside regions 3 and 5.
  r2.nozzles.passes = 4;
  EXPECT_EQ(weave_choose_mask(ctx, &slot, 2, 0, &m), 0);
  RasterRegion& r3 = ctx->regions[3][0];
  r3.nozzles = r2.nozzles;
  ASSERT_EQ(weave_choose_mask(ctx, &slot, 3, 0, &m), 1);
  EXPECT_EQ(m, 0x3F3F);
  r3.nozzles.mode_row = 62;  // normalised to one phase
  ASSERT_EQ(weave_choose_mask(ctx, &slot, 3, 0, &m), 1);
  EXPECT_EQ(m, 0x0303);
  r2.mask = kept;
  r2.nozzles.passes = 2;
  // A pass override gives one overlap nozzle: masks even without overlap.
  r2.nozzles.overlap = 0;
  r2.nozzles.pass_override = 2;
  ASSERT_EQ(weave_choose_mask(ctx, &slot, 2, 0, &m), 1);
  EXPECT_EQ(m, 0xCCCC);
}

TEST(NormalizeMask, OnePhaseOfThePeriod) {
  struct Case {
    u16 in;
    int period, bits;
    int ok;
    u16 out;
  } cases[] = {
      {0x0007, 4, 1, 1, 0x1111}, {0x2222, 4, 1, 1, 0x2222}, {0x0006, 4, 1, 1, 0x2222},
      {0x0004, 4, 1, 1, 0x4444}, {0x0080, 4, 1, 0, 0},      {0x0C0C, 4, 2, 1, 0x0C0C},
      {0x00FF, 4, 2, 1, 0x0303}, {0x0030, 4, 2, 1, 0x3030}, {0x00C0, 4, 2, 0, 0},
      {0x0F00, 8, 2, 1, 0x0C00}, {0x000C, 8, 2, 1, 0x000C}, {0x0FFF, 8, 2, 1, 0x0C00},
      {0x00F3, 8, 2, 1, 0x00C0}, {0xF000, 8, 2, 1, 0xC000}, {0xFFFF, 8, 2, 1, 0xC000},
      {0x1234, 8, 2, 1, 0x1000}, {0x0000, 8, 2, 0, 0},      {0x1111, 8, 1, 0, 0},
      {0x1111, 2, 1, 0, 0},
  };
  for (const Case& c : cases) {
    u16 m = c.in;
    EXPECT_EQ(weave_normalize_mask(&m, c.period, c.bits), c.ok) << std::hex << c.in;
    if (c.ok) {
      EXPECT_EQ(m, c.out) << std::hex << c.in;
    }
  }
}

}  // namespace
