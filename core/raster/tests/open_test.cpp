// Raster context set-up: every print mode opens from the built-in tables;
// page information, command options, regions and the left-start alignment
// come out as the tables say; every cause of failure closes the open
// without leaving anything allocated.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "core/raster/raster-private.h"
#include "tools/testing/raster-test-support.h"

namespace {

using rt::Capture;
using rt::Mode;
using rt::TableOverride;

class OpenEveryMode : public testing::TestWithParam<Mode> {};

TEST_P(OpenEveryMode, OpensFromTheBuiltInTables) {
  const Mode& m = GetParam();
  Capture out;
  RasterContext* ctx = rt::open_mode(m, &out, 600, 3000, 37);
  ASSERT_NE(ctx, nullptr) << m.name();
  const RasterPageInfo& pg = ctx->page;
  EXPECT_EQ(pg.head_mode, m.weave ? 1 : 0);
  // With weave the pitch is the vertical resolution divided by 120, so 720 gives 6 and 1440 gives
  // 12; without weave neighbouring rasters are used and it is 1.
  EXPECT_EQ(pg.pitch, m.weave ? m.y / 120 : 1);
  EXPECT_EQ(pg.planes, m.planes);
  EXPECT_EQ(pg.bits_per_dot, m.bits);
  EXPECT_EQ(pg.weave_switch, m.weave_switch);
  EXPECT_EQ(raster_check_limits(ctx), 1);
  EXPECT_EQ(ctx->flags.sparse, m.planes == 1 && !m.weave ? 1 : 0);
  // The left start lies on the packing period and the shift keeps the dots.
  EXPECT_EQ(pg.left_start * pg.bits_per_dot + pg.bit_shift, 37 * pg.bits_per_dot);
  // A row that is a multiple of 8 bytes can be packed at column steps 1, 2, 4 and 8 without
  // leaving a partial byte.
  EXPECT_EQ(pg.row_bytes % 8, 0);
  // The fill brings a set of planes to a multiple of 256 bytes. Four planes of 104 bytes, for
  // example, make 416 and need 96 more.
  EXPECT_EQ((pg.planes * pg.row_bytes + pg.plane_set_fill) % 256, 0);
  EXPECT_EQ(ctx->pass.error, kRasterOk);
  EXPECT_EQ(raster_close(ctx), 1);
}

INSTANTIATE_TEST_SUITE_P(PrintModes, OpenEveryMode, testing::ValuesIn(rt::all_modes()),
                         [](const auto& info) { return info.param.name(); });

Mode mode(int planes, int x, int y, int bits, int weave, int dir = 0, int ws = 0) {
  return {planes, x, y, bits, weave, dir, ws};
}

TEST(Open, MonoAt720WithoutWeaveSwitchHasPitchSix) {
  Capture out;
  RasterContext* ctx = rt::open_mode(mode(1, 720, 720, 1, 1), &out, 100, 1000);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->page.pitch, 720 / 120);
  EXPECT_EQ(ctx->regions[2][0].nozzles.mode_row, 4);
  raster_close(ctx);
}

// The expected offsets scale with the vertical resolution: the top is 618 at 720, so 1236 at 1440,
// 309 at 360 and 103 at 120. The w_offset is nonzero only with the weave switch, and follows the
// same scale with 168, 84 and 28.
TEST(Open, PageInformationFromTheTables) {
  struct Case {
    Mode m;
    int top, w_offset, second, esc_m, firm_key;
  } cases[] = {
      {mode(4, 720, 720, 2, 1), 618, 0, 0, 0xFFFF, 0},
      {mode(4, 720, 720, 2, 1, 0, 1), 618, 168, 0, 0xFFFF, 0},
      {mode(4, 2880, 1440, 2, 1), 1236, 0, 6, 0x0100, 0},
      {mode(4, 360, 360, 2, 1, 0, 1), 309, 84, 0, 0xFFFF, 0},
      {mode(4, 360, 120, 2, 0), 103, 0, 0, 0xFFFF, -1},
      {mode(1, 360, 120, 2, 0, 0, 1), 103, 28, 0, 0xFFFF, -1},
  };
  for (const Case& c : cases) {
    Capture out;
    RasterContext* ctx = rt::open_mode(c.m, &out, 100, 1000, 0, /*half_step=*/true);
    ASSERT_NE(ctx, nullptr) << c.m.name();
    EXPECT_EQ(ctx->page.top_adjust, c.top) << c.m.name();
    EXPECT_EQ(ctx->page.w_offset, c.w_offset) << c.m.name();
    // A 0 in the case list stands for an expected switch of 1, because these opens ask for half
    // steps; the 2880 x 1440 mode expects its own value, 6.
    EXPECT_EQ(ctx->page.second_switch, c.second == 0 ? 1 : c.second) << c.m.name();
    EXPECT_EQ(ctx->esc_m, c.esc_m) << c.m.name();
    EXPECT_EQ(ctx->firm_key, c.firm_key) << c.m.name();
    // A firm key of 0 comes with one entry, and a key of -1 with none.
    EXPECT_EQ(ctx->firm_count, c.firm_key == 0 ? 1 : 0) << c.m.name();
    raster_close(ctx);
  }
  // Without raster flag 0x8000 the second switch stays 0, whatever the row.
  Capture out;
  RasterContext* ctx = rt::open_mode(mode(4, 2880, 1440, 2, 1), &out, 100, 1000);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->page.second_switch, 0);
  raster_close(ctx);
}

TEST(Open, CommandOptionsAndFlags) {
  Capture out;
  RasterContext* ctx = rt::open_mode(mode(4, 720, 720, 2, 1), &out, 100, 1000);
  ASSERT_NE(ctx, nullptr);
  const RasterCommandOptions& o = ctx->options;
  EXPECT_EQ(o.color_form, 11);
  EXPECT_EQ(o.cr_after_pass, 1);
  EXPECT_EQ(o.hpos_form, 0);
  EXPECT_EQ(o.ext_raster, 2);
  EXPECT_EQ(o.abs_hmove, 1);
  EXPECT_EQ(o.long_vmove, 1);
  EXPECT_EQ(o.left_rounding, 1);
  EXPECT_EQ(o.force_print + o.send_mw + o.send_dot_size, 0);
  EXPECT_EQ(ctx->flags.compression_param, 253);
  EXPECT_EQ(ctx->flags.option_switch, 1);
  EXPECT_EQ(ctx->flags.dot_position, 1);
  EXPECT_EQ(ctx->flags.form_feed, 1);
  EXPECT_EQ(ctx->default_mask, 0xCCCC);
  // The inverse holds exactly the bits the default mask lacks, so the two together cover all 16
  // bits.
  EXPECT_EQ(ctx->default_mask_inverse, 0x3333);
  raster_close(ctx);
}

TEST(Open, PassTableSelectorAndPaper) {
  Capture out;
  const Mode m = mode(4, 720, 720, 2, 1);
  RasterPaperRecord rec{1000, -1, 0, nullptr};
  // The info keeps a pointer to rec, so changing rec between opens is enough to alter what the
  // next open reads.
  RasterPaperInfo info{0, &rec};
  RasterContext* ctx = rt::open_mode(m, &out, 100, 1000, 0, false, &info);
  ASSERT_NE(ctx, nullptr);
  // The record's selector of -1 leaves the mode's own selector, 5, in force for the body and for
  // region 4. Any other value, such as the 7 below, replaces it.
  EXPECT_EQ(ctx->regions[2][0].nozzles.selector, 5);
  EXPECT_EQ(ctx->regions[4][0].nozzles.selector, 5);
  EXPECT_EQ(ctx->flags.paper_longer, 0);
  raster_close(ctx);

  rec.selector = 7;
  ctx = rt::open_mode(m, &out, 100, 1000, 0, false, &info);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->regions[2][0].nozzles.selector, 7);
  raster_close(ctx);

  // Paper longer than the page: -1002 makes the page as long as the paper
  // and gives region 3 rule -4.
  rec = {1200, 5, 0, nullptr};
  ctx = rt::open_mode(m, &out, 100, 1000, 0, false, &info);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->page.page_rows, 1200);
  EXPECT_EQ(ctx->page.paper_rows, 1200);
  // The page has grown to 1200 rows, so the paper no longer extends past it: the flag stays 0 and
  // region 4 gets no passes.
  EXPECT_EQ(ctx->flags.paper_longer, 0);
  EXPECT_EQ(ctx->regions[3][0].feed_rule, -4);
  EXPECT_EQ(ctx->regions[4][0].pass_limit, 0);
  raster_close(ctx);

  RasterOpenFailure why = kRasterOpenOk;
  // One row less than the page's 1000 is enough for a refusal.
  rec = {999, 5, 0, nullptr};  // shorter than the page
  EXPECT_EQ(rt::open_mode(m, &out, 100, 1000, 0, false, &info, &why), nullptr);
  EXPECT_EQ(why, kRasterOpenPaper);
  // The record is made valid again, so the version number is the one remaining cause of the second
  // refusal. The reason is reset too, or the value left by the first refusal would satisfy the
  // check.
  rec = {1000, 5, 0, nullptr};
  info.version = 2;
  why = kRasterOpenOk;
  EXPECT_EQ(rt::open_mode(m, &out, 100, 1000, 0, false, &info, &why), nullptr);
  EXPECT_EQ(why, kRasterOpenPaper);
}

TEST(Open, RegionsOfANormalMode) {
  // 720 x 720, two passes of 47 + 47 nozzles, nozzle-set total 94.
  Capture out;
  RasterContext* ctx = rt::open_mode(mode(4, 720, 720, 2, 1), &out, 100, 3000);
  ASSERT_NE(ctx, nullptr);
  const int p = 6;
  EXPECT_EQ(ctx->regions[0][0].pass_limit, 0);
  EXPECT_EQ(ctx->regions[1][0].pass_limit, 0);
  EXPECT_EQ(ctx->regions[2][0].pass_limit, kUnlimitedPasses);
  // A set of 94 nozzles at pitch 6 covers 564 rasters, so the body starts at -564 and its end lies
  // the same distance below the page, at 3564.
  EXPECT_EQ(ctx->regions[2][0].first_raster, -p * 94);
  EXPECT_EQ(ctx->regions[2][0].nozzles.passes, 2);
  EXPECT_EQ(ctx->regions[2][0].feed_rule, -5);  // feed sequence 2
  EXPECT_EQ(ctx->regions[2][0].feed.count, 6);
  EXPECT_EQ(ctx->regions[3][0].pass_limit, 0);
  EXPECT_EQ(ctx->regions[3][0].first_raster, 3000 + p * 94);
  EXPECT_EQ(ctx->regions[2][0].last_raster, 3000 + p * 94);
  EXPECT_EQ(ctx->regions[5][0].pass_limit, 0);
  // Masks of modes with at most four passes are widened to 16 bits.
  ASSERT_EQ(ctx->regions[2][0].mask.count, 12);
  // The sequence changes mask halfway: its 12 values are two passes times pitch 6, with the first
  // pass's mask at index 0 and the complementary one at index 6.
  EXPECT_EQ(ctx->regions[2][0].mask.values[0], 0xCCCC);
  EXPECT_EQ(ctx->regions[2][0].mask.values[6], 0x3333);
  // The pool holds one line for each raster under the nozzle set, 6 * 94 = 564.
  EXPECT_EQ(ctx->pool_size, p * 94);
  EXPECT_EQ(ctx->group_size, 94);
  EXPECT_EQ(ctx->records[0]->slot_count, 94);
  EXPECT_EQ(ctx->records[0]->planes, 4);
  // Both counters start one before the first valid index, so raster 0 and pass 0 are the next
  // ones.
  EXPECT_EQ(ctx->pass.last_taken, -1);
  EXPECT_EQ(ctx->pass.pass_counter, -1);
  raster_close(ctx);
}

TEST(Open, RegionsOfAWeaveSwitchMode) {
  Capture out;
  RasterContext* ctx = rt::open_mode(mode(4, 720, 720, 2, 1, 0, 1), &out, 100, 3000);
  ASSERT_NE(ctx, nullptr);
  const int p = 6, n = 73;
  EXPECT_EQ(ctx->regions[0][0].pass_limit, p);
  // The start works out at -(438 - 6 + 1) = -433. The last of the 73 nozzles then stands at -433 +
  // 6 * 72 = -1, the raster just above the page. Six passes of 73 rasters later the body begins,
  // at 5.
  EXPECT_EQ(ctx->regions[0][0].first_raster, -(p * n - p + 1));
  EXPECT_EQ(ctx->regions[1][0].pass_limit, p);
  EXPECT_EQ(ctx->regions[1][0].first_raster, ctx->regions[0][0].first_raster);
  // The body continues the progression of region 1's passes.
  EXPECT_EQ(ctx->regions[2][0].first_raster, ctx->regions[1][0].first_raster + p * n);
  EXPECT_EQ(ctx->regions[5][0].pass_limit, kUnlimitedPasses);
  EXPECT_EQ(ctx->regions[5][0].feed.count, 1);
  // The second entry of the region stays unused, which a pass limit of 0 shows.
  EXPECT_EQ(ctx->regions[0][1].pass_limit, 0);
  raster_close(ctx);
}

TEST(Open, LeftStartAlignmentAndRowGrowth) {
  struct Case {
    Mode m;
    std::int32_t start, row_bytes;
    std::int32_t left, shift, new_bytes, trailing;
  } cases[] = {
      // 2880 x 1440, step 4, 2 bits: period 64 dots.
      {mode(4, 2880, 1440, 2, 1), 100, 50, 64, 72, 72, 13},
      // 720 x 720, step 1, 2 bits: period 16 dots; 3 dots shift 6 bits.
      {mode(4, 720, 720, 2, 1), 35, 20, 32, 6, 24, 3},
      // 1440 x 720 1 bit, step 2: period 16; on the period no shift.
      {mode(1, 1440, 720, 1, 1), 32, 17, 32, 0, 24, 7},
      // 2880 SUPER, step 8: period 128 dots.
      {mode(4, 2880, 1440, 2, 1, 1), 130, 40, 128, 4, 72, 31},
  };
  // The left start is rounded down to the period and the remaining dots become a bit shift: 100
  // goes to 64, and 36 dots of two bits shift by 72. What is left of the new row after the old
  // bytes and the shift, rounded up to bytes, is trailing: 72 - 50 - 9 = 13, and for the second
  // case 24 - 20 - 1 = 3.
  for (const Case& c : cases) {
    Capture out;
    RasterContext* ctx = rt::open_mode(c.m, &out, c.row_bytes, 1000, c.start);
    ASSERT_NE(ctx, nullptr) << c.m.name();
    EXPECT_EQ(ctx->page.left_start, c.left) << c.m.name();
    EXPECT_EQ(ctx->page.bit_shift, c.shift) << c.m.name();
    EXPECT_EQ(ctx->page.row_bytes, c.new_bytes) << c.m.name();
    EXPECT_EQ(ctx->page.align_bytes, c.new_bytes - c.row_bytes) << c.m.name();
    EXPECT_EQ(ctx->page.trailing_bytes, c.trailing) << c.m.name();
    raster_close(ctx);
  }
}

TEST(Open, ParamsReadBackWithTheirWidths) {
  Capture out;
  RasterContext* ctx = rt::open_mode(mode(4, 720, 720, 2, 1), &out, 100, 3000);
  ASSERT_NE(ctx, nullptr);
  // The two variables differ in width because the size passed in must be large enough for the
  // value: page rows need 32 bits, and the other parameters read here fit in 16.
  std::int16_t v16 = 0;
  std::int32_t v32 = 0;
  EXPECT_EQ(raster_get_param(ctx, 0, &v16, sizeof v16), 1);
  EXPECT_EQ(v16, 618);
  EXPECT_EQ(raster_get_param(ctx, 1, &v16, sizeof v16), 1);
  EXPECT_EQ(v16, 0);
  EXPECT_EQ(raster_get_param(ctx, 2, &v32, sizeof v32), 1);
  EXPECT_EQ(v32, 3000);
  EXPECT_EQ(raster_get_param(ctx, 3, &v16, sizeof v16), 1);
  EXPECT_EQ(v16, 2);
  EXPECT_EQ(raster_get_param(ctx, 4, &v16, sizeof v16), 1);
  EXPECT_EQ(v16, 2);
  // Refused: null pipeline or out pointer, size 0, a destination smaller
  // than the value (page rows are 32-bit), and ids that have no value.
  EXPECT_EQ(raster_get_param(nullptr, 0, &v16, sizeof v16), 0);
  EXPECT_EQ(raster_get_param(ctx, 0, nullptr, sizeof v16), 0);
  EXPECT_EQ(raster_get_param(ctx, 0, &v16, 0), 0);
  // The pattern shows that a refused id writes nothing, since v32 must still hold it after the
  // call with id 5.
  v32 = 0x5A5A5A5A;
  EXPECT_EQ(raster_get_param(ctx, 2, &v16, sizeof v16), 0);
  EXPECT_EQ(raster_get_param(ctx, 5, &v32, sizeof v32), 0);
  EXPECT_EQ(v32, 0x5A5A5A5A);

  EXPECT_EQ(raster_set_param(ctx, 0, 0), 1);
  EXPECT_EQ(ctx->flags.option_switch, 0);
  EXPECT_EQ(raster_set_param(ctx, 1, 17), 1);
  EXPECT_EQ(ctx->page.print_kind, 17);
  // Id 2 is accepted with no effect checked here, while id 3 lies beyond the ids that can be set.
  EXPECT_EQ(raster_set_param(ctx, 2, 99), 1);
  EXPECT_EQ(raster_set_param(ctx, 3, 1), 0);
  raster_close(ctx);
}

TEST(Open, WorkSizeCountsThePool) {
  const Mode m = mode(4, 720, 720, 2, 1);
  // Rows of 1500 bytes are rounded up to 1504, the next multiple of 8. The lines alone then take
  // 564 * 4 * 1504 = 3393024 bytes, and the upper bound leaves 200000 for the remaining buffers.
  const long size = raster_work_size(m.plane_code(), 720, 720, -1, m.flags(), 0, 1500, 3000);
  // 564 lines of 4 planes of 1504 bytes, plus buffers.
  EXPECT_GT(size, 564L * 4 * 1504);
  EXPECT_LT(size, 564L * 4 * 1504 + 200000);
  // No print mode has 720 x 360, and the size for an unknown mode is 0.
  EXPECT_EQ(raster_work_size(m.plane_code(), 720, 360, -1, m.flags(), 0, 1500, 3000), 0);
}

// The estimate is what opening the pipeline allocates, its mask tables
// included, in every print mode: a part left out or sized apart from the
// open shows as a difference.
TEST(Open, WorkSizeIsWhatTheOpenAllocates) {
  std::set<int> steps;
  for (const Mode& m : rt::all_modes()) {
    SCOPED_TRACE(m.name());
    Capture out;
    // The count is taken after the capture is built and read again before the close and the
    // estimate, so the difference covers the open alone.
    const long before = port::plain_bytes_allocated();
    RasterContext* ctx = rt::open_mode(m, &out, 1500, 3000);
    ASSERT_NE(ctx, nullptr);
    const long allocated = port::plain_bytes_allocated() - before;
    // The step has to be noted while the context is still open. The set gathered over the modes
    // shows at the end that mask tables for every step were compared.
    steps.insert(ctx->mask_step);
    raster_close(ctx);
    EXPECT_EQ(raster_work_size(m.plane_code(), static_cast<std::int16_t>(m.x),
                               static_cast<std::int16_t>(m.y), -1, m.flags(), 0, 1500, 3000),
              allocated);
  }
  // The modes reach every column step the tables know.
  EXPECT_EQ(steps, (std::set<int>{1, 2, 4, 8}));
}

// --- failures from malformed or missing tables -------------------------------

std::vector<std::int16_t> one_mode_row(std::vector<std::int16_t> row) {
  // The table starts with its row count, 1. With this as the whole table, an open has to match the
  // given row or fail; it can't fall back on a built-in one.
  std::vector<std::int16_t> t{1};
  t.insert(t.end(), row.begin(), row.end());
  return t;
}

// A 720 x 720 colour row with head mode 1 on WeaveModeTable row 3.
std::vector<std::int16_t> row720(int mode_row = 3, int density = 120, int nozzle = 7,
                                 int end = -1002, int firm = 0) {
  // The parameters fill positions 5, 8, 9, 11 and 14, and the rest stays fixed so that the row
  // still matches the mode. The casts are needed because an int variable inside braces would be a
  // narrowing conversion and not compile.
  return {-1,
          720,
          720,
          1,
          -4,
          static_cast<std::int16_t>(mode_row),
          2,
          2,
          static_cast<std::int16_t>(density),
          static_cast<std::int16_t>(end),
          2,
          static_cast<std::int16_t>(nozzle),
          -1,
          -1,
          static_cast<std::int16_t>(firm),
          -1,
          0x7FFF};
}

// A WeaveModeTable with the built-in rows and row 3 replaced.
std::vector<std::int16_t> weave_with_row3(std::vector<std::int16_t> row) {
  // One count value and three rows of 16 precede row 3, so it occupies entries 49 to 64. The given
  // row must have 16 values: a shorter one would leave built-in values at its end, and a longer
  // one would run into row 4.
  auto t = TableOverride::builtin(1);
  std::copy(row.begin(), row.end(), t.begin() + 1 + 3 * 16);
  return t;
}

struct BadTables {
  const char* label;
  int type;
  std::vector<std::int16_t> values;
  RasterOpenFailure why;  // the step that refuses it
};

std::vector<BadTables> bad_tables() {
  const std::vector<std::int16_t> good_row3 = {47, 47, 0,   0,  -9, -1, 2,  11,
                                               -9, -1, 100, -1, -1, 1,  -1, -1};
  // Each call starts from a fresh copy of the good row and changes one position, so a refusal can
  // be put down to that value.
  auto with = [&](int at, std::int16_t v) {
    auto r = good_row3;
    r[at] = v;
    return weave_with_row3(r);
  };
  // Several cases rest on arithmetic. A density of 1440 gives pitch 720 / 1440 = 0, and 48 gives
  // 15, above twelve. Feed 10 with overlap 160 makes 170 / 10 = 17 passes, and 17 * 6 = 102
  // exceeds 96. Groups of 50 + 50 nozzles don't fit a total of 94. The nozzle code 7 is key 1 with
  // low bits 3; code 6 has the wrong low bits, and (40 << 2) | 3 asks for key 40, which has no
  // entry.
  return {
      {"NoMatchingRow", 1102,
       one_mode_row({-1, 720, 720, 1, -4, 3, 2, 1, 120, -1002, 2, 7, -1, -1, 0, -1, 0x7FFF}),
       kRasterOpenPrintMode},
      {"NozzleCodeLowBits", 1102, one_mode_row(row720(3, 120, 6)), kRasterOpenPrintMode},
      {"MissingNozzleKey", 1102, one_mode_row(row720(3, 120, (40 << 2) | 3)),
       kRasterOpenNozzleIndex},
      {"MissingModeRow", 1102, one_mode_row(row720(900)), kRasterOpenRegions},
      {"ModeRowOfAbsentTable", 1102, one_mode_row(row720(1000)), kRasterOpenPrintMode},
      {"EndRowOfAbsentTable", 1102, one_mode_row(row720(3, 120, 7, 1000)), kRasterOpenPrintMode},
      {"PitchZero", 1102, one_mode_row(row720(3, 1440)), kRasterOpenPrintMode},
      {"DensityZero", 1102, one_mode_row(row720(3, 0)), kRasterOpenPrintMode},
      {"PitchAboveTwelve", 1102, one_mode_row(row720(3, 48)), kRasterOpenLimits},
      {"MissingFirmKey", 1102, one_mode_row(row720(3, 120, 7, -1002, 5)), kRasterOpenFirmMask},
      {"MissingFeedSequence", 1, with(6, 77), kRasterOpenRegions},
      {"MissingMaskSequence", 1, with(7, 77), kRasterOpenRegions},
      {"TooManyNozzles", 1, with(1, 160), kRasterOpenLimits},
      {"PitchTimesPassesAbove96", 1,
       weave_with_row3({10, 160, 0, 0, -9, -1, -1, -1, -9, -1, 100, -1, -1, 1, -1, -1}),
       kRasterOpenLimits},
      {"ColumnStepThree", 1, with(13, 3), kRasterOpenSchedule},
      {"MaskClassOfAnotherStep", 1, with(13, 4), kRasterOpenSchedule},
      {"NegativeNozzles", 1, with(2, -3), kRasterOpenSchedule},
      {"EmptyFeedSequence", 101, {1, 2, 0}, kRasterOpenRegions},
      {"NozzleTotalBelowItsGroups", 1017, {1, 1, 1, 94, 50, 50}, kRasterOpenNozzleIndex},
      {"SevenNozzleGroups",
       1017,
       {1, 1, 7, 94, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       kRasterOpenNozzleIndex},
      {"NoMaskByteTable", 104, {}, kRasterOpenMaskTables},
      {"ShortMaskByteTable", 104, {26, 1, 2}, kRasterOpenMaskTables},
  };
}

class OpenRefuses : public testing::TestWithParam<BadTables> {};

TEST_P(OpenRefuses, ReturnsNullAndLeavesNothing) {
  const BadTables& c = GetParam();
  // The override stays in scope for both opens below, so they meet the same bad table.
  TableOverride tables;
  tables.set(c.type, c.values);
  Capture out;
  // The pointer starts out non-null, so the null check after the call proves that a failing open
  // clears it rather than leaving the caller's old value.
  RasterContext* ctx = reinterpret_cast<RasterContext*>(&out);  // must be overwritten
  EXPECT_EQ(raster_open(&ctx, 1, 720, 720, -1, rt::Mode{4, 720, 720, 2, 1, 0, 0}.flags(), 0, 100,
                        1000, &out.writer, nullptr),
            0);
  EXPECT_EQ(ctx, nullptr);
  // The same open with its reason.
  RasterOpenFailure why = kRasterOpenOk;
  EXPECT_EQ(
      rt::open_mode(rt::Mode{4, 720, 720, 2, 1, 0, 0}, &out, 100, 1000, 0, false, nullptr, &why),
      nullptr);
  EXPECT_EQ(why, c.why) << raster_open_failure_text(why);
}

INSTANTIATE_TEST_SUITE_P(Table, OpenRefuses, testing::ValuesIn(bad_tables()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Open, RefusesHostSizesAndArguments) {
  const Mode m = mode(4, 720, 720, 2, 1);
  Capture out;
  const std::uint32_t f = m.flags();
  // Each case spoils one argument of an otherwise good open. Plane code 3 is a known code that no
  // print mode matches, so it fails later and with another reason than code 5, which is not a
  // plane code at all.
  struct Case {
    const char* label;
    int plane_code;
    std::int16_t x_dpi;
    std::int32_t start, row_bytes, page_rows;
    OutputWriter* writer;
    RasterOpenFailure why;
  } cases[] = {
      {"no row bytes", 1, 720, 0, 0, 1000, &out.writer, kRasterOpenArgument},
      {"negative row bytes", 1, 720, 0, -5, 1000, &out.writer, kRasterOpenArgument},
      {"rows too long", 1, 720, 0, kMaxRowBytes + 1, 1000, &out.writer, kRasterOpenArgument},
      {"negative page", 1, 720, 0, 100, -1, &out.writer, kRasterOpenArgument},
      {"negative start", 1, 720, -8, 100, 1000, &out.writer, kRasterOpenArgument},
      {"no writer", 1, 720, 0, 100, 1000, nullptr, kRasterOpenNoProvider},
      {"six planes", 3, 720, 0, 100, 1000, &out.writer, kRasterOpenPrintMode},
      {"plane code 5", 5, 720, 0, 100, 1000, &out.writer, kRasterOpenPlaneCode},
      {"no x resolution", 1, 0, 0, 100, 1000, &out.writer, kRasterOpenArgument},
  };
  for (const Case& c : cases) {
    RasterContext* ctx = nullptr;
    EXPECT_EQ(raster_open(&ctx, c.plane_code, c.x_dpi, 720, -1, f, c.start, c.row_bytes,
                          c.page_rows, c.writer, nullptr),
              0)
        << c.label;
    EXPECT_EQ(ctx, nullptr) << c.label;
    const RasterOpenArgs args = {c.plane_code, c.x_dpi,     720,         -1,       f,
                                 c.start,      c.row_bytes, c.page_rows, c.writer, nullptr};
    RasterOpenFailure why = kRasterOpenOk;
    // The same arguments go through the second entry point, because raster_open reports failure
    // without a reason.
    EXPECT_EQ(raster_open_job(&ctx, args, &why), 0) << c.label;
    EXPECT_EQ(why, c.why) << c.label << ": " << raster_open_failure_text(why);
  }
  RasterOpenFailure why = kRasterOpenOk;
  const RasterOpenArgs args = {1, 720, 720, -1, f, 0, 100, 1000, &out.writer, nullptr};
  // Good arguments don't help when there is nowhere to put the context; this is an argument
  // failure too.
  EXPECT_EQ(raster_open_job(nullptr, args, &why), 0);
  EXPECT_EQ(why, kRasterOpenArgument);
}

TEST(Open, EveryAllocationFailureIsClean) {
  // The sanitizer build checks that nothing leaks on each of these paths.
  const Mode m = mode(4, 2880, 1440, 2, 1, 0, 1);
  Capture out;
  int failures = 0;
  // The n-th calloc is made to fail, with n rising by one each round, so the open breaks off at
  // one allocation after another until n is beyond the last and it succeeds.
  for (long n = 1; n < 200; ++n) {
    port::MemFaults f;
    f.calloc = n;
    port::set_mem_faults(f);
    RasterOpenFailure why = kRasterOpenOk;
    RasterContext* ctx = rt::open_mode(m, &out, 300, 2000, 0, false, nullptr, &why);
    // The faults are cleared right after the open, before the checks and the close, so that they
    // hit nothing but the open itself.
    port::clear_mem_faults();
    if (ctx) {
      EXPECT_EQ(why, kRasterOpenOk);
      raster_close(ctx);
      // The first success ends the loop, as a larger n would reach no further allocation.
      break;
    }
    // Every such failure says it ran out of memory.
    EXPECT_EQ(why, kRasterOpenNoMemory) << n << ": " << raster_open_failure_text(why);
    ++failures;
  }
  // More than 10 failures show that the faults really took effect. Fewer than 199 show that the
  // loop ended with a successful open, since 199 rounds without one would count 199.
  EXPECT_GT(failures, 10);
  EXPECT_LT(failures, 199);
}

TEST(Open, BodyFittingKeepsAContinuousTop) {
  // Row 3 given a top region with the body's own rule: the fitted body
  // start is the next pass of the same progression.
  TableOverride tables;
  tables.set(1, weave_with_row3({47, 47, 0, 0, -4, 11, -1, 11, -9, -1, 100, -1, -1, 1, -1, -1}));
  Capture out;
  RasterContext* ctx = rt::open_mode(mode(4, 720, 720, 2, 1), &out, 100, 3000);
  ASSERT_NE(ctx, nullptr);
  // Region 1 makes two passes times pitch 6 = 12 passes, starting at -(517 - 6 + 1) = -512. Each
  // pass feeds 47 rasters, so the thirteenth would start at -512 + 564 = 52, and that is where the
  // body must begin to leave no gap or overlap.
  const RasterRegion& r1 = ctx->regions[1][0];
  EXPECT_EQ(r1.pass_limit, 2 * 6);
  EXPECT_EQ(r1.first_raster, -(47 * 11 + 6 * 0 - 6 + 1));
  EXPECT_EQ(ctx->regions[2][0].first_raster, r1.first_raster + 12 * 47);
  raster_close(ctx);
}

TEST(Open, EndRegionRowWhenThePaperRunsOn) {
  TableOverride tables;
  // The end value is 2 here instead of -1002, so the page keeps its 1000 rows on 1500 rows of
  // paper, and region 4 prints with mode row 2 instead of the page being lengthened.
  tables.set(1102, one_mode_row(row720(3, 120, 7, 2)));
  Capture out;
  RasterPaperRecord rec{1500, 5, 0, nullptr};
  RasterPaperInfo info{0, &rec};
  RasterContext* ctx = rt::open_mode(mode(4, 720, 720, 2, 1), &out, 100, 1000, 0, false, &info);
  ASSERT_NE(ctx, nullptr);
  const RasterRegion& r4 = ctx->regions[4][0];
  EXPECT_EQ(ctx->flags.paper_longer, 1);
  EXPECT_EQ(ctx->page.page_rows, 1000);
  // Feed and overlap make 23 + 69 = 92 nozzles, and 92 / 23 = 4 passes. The region starts one full
  // set above, at -6 * 92 = -552.
  EXPECT_EQ(r4.nozzles.feed, 23);
  EXPECT_EQ(r4.nozzles.overlap, 69);
  EXPECT_EQ(r4.nozzles.passes, 4);
  EXPECT_EQ(r4.nozzles.mode_row, 2);
  EXPECT_EQ(r4.percent, -6);
  EXPECT_EQ(r4.pass_limit, kUnlimitedPasses);
  EXPECT_EQ(r4.first_raster, -6 * 92);
  EXPECT_EQ(r4.mask.id, 13);
  raster_close(ctx);
}

}  // namespace
