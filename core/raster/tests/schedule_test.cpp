// Pass scheduler: the feed rules and their sums, the region switch, the
// bottom and end-region transitions, sparse passes, the weave sets, and the
// guards that end a page which cannot progress.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/port/commands.h"
#include "core/raster/raster-private.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/testing/raster-test-support.h"

namespace {

using rt::Bytes;
using rt::Capture;
using rt::Mode;
using rt::TableOverride;

const Mode kColour720{4, 720, 720, 2, 1, 0, 0};
const Mode kMono360Band{1, 360, 360, 2, 0, 0, 0};

class Schedule : public testing::Test {
 protected:
  void Open(const Mode& m = kColour720, std::int32_t rows = 3000) {
    ctx = rt::open_mode(m, &out, 40, rows);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    raster_close(ctx);
    for (auto* v : owned)
      delete[] v;
  }
  // Gives a region a feed sequence (owned by the test, not the context).
  void Sequence(RasterRegion& g, std::vector<i32> values) {
    raster_sequence_free(&g.feed);
    auto* v = new i32[values.size()];
    std::copy(values.begin(), values.end(), v);
    owned.push_back(v);
    g.feed = {77, static_cast<i32>(values.size()), v};
  }
  void Release(RasterRegion& g) { g.feed = {-1, 0, nullptr}; }
  std::vector<int> Feeds(int region, int rule, int n) {
    std::vector<int> f;
    for (int i = 0; i < n; ++i) {
      int v = -1;
      if (!weave_feed_lookup(ctx, i, rule, region, &v)) return {-1};
      f.push_back(v);
    }
    return f;
  }
  Capture out;
  RasterContext* ctx = nullptr;
  std::vector<i32*> owned;
};

TEST_F(Schedule, FeedRules) {
  Open();
  RasterRegion& r1 = ctx->regions[1][0];
  RasterRegion& r2 = ctx->regions[2][0];
  RasterRegion& r3 = ctx->regions[3][0];
  RasterRegion& r4 = ctx->regions[4][0];
  EXPECT_EQ(Feeds(2, -1, 3), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(Feeds(2, -2, 2), (std::vector<int>{3, 3}));
  EXPECT_EQ(Feeds(2, -3, 2), (std::vector<int>{5, 5}));
  EXPECT_EQ(Feeds(2, -8, 2), (std::vector<int>{47, 47}));
  EXPECT_EQ(Feeds(2, -9, 2), (std::vector<int>{0, 0}));
  r4.nozzles.passes = 4;
  EXPECT_EQ(Feeds(4, -6, 8), (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 1}));
  // -5 cycles the region's own sequence.
  EXPECT_EQ(Feeds(2, -5, 8), (std::vector<int>{49, 45, 47, 47, 45, 49, 49, 45}));
  // -4 in regions 1 and 3 follows region 2's rule with the same index; in
  // the other regions it is the feed-nozzle count.
  EXPECT_EQ(Feeds(3, -4, 4), (std::vector<int>{49, 45, 47, 47}));
  EXPECT_EQ(Feeds(1, -4, 2), (std::vector<int>{49, 45}));
  EXPECT_EQ(Feeds(2, -4, 2), (std::vector<int>{47, 47}));
  // -11: region 2's sequence p - 1 = 5 passes on.
  EXPECT_EQ(Feeds(3, -11, 3), (std::vector<int>{49, 49, 45}));
  // -7 and -12 take the rule of the nearest region with passes.
  r1.pass_limit = 12;
  r1.feed_rule = -2;
  EXPECT_EQ(Feeds(3, -7, 2), (std::vector<int>{49, 45}));  // region 2 is unlimited
  r2.pass_limit = 0;
  EXPECT_EQ(Feeds(3, -7, 2), (std::vector<int>{3, 3}));
  r3.pass_limit = 5;
  r3.feed_rule = -3;
  EXPECT_EQ(Feeds(1, -12, 2), (std::vector<int>{5, 5}));
  r2.pass_limit = kUnlimitedPasses;
  // Failures: error 8.
  for (int rule : {-10, -13, 0, 3}) {
    ctx->pass.error = 0;
    EXPECT_EQ(Feeds(2, rule, 1), (std::vector<int>{-1})) << rule;
    EXPECT_EQ(ctx->pass.error, kRasterErrRule) << rule;
  }
  ctx->pass.error = 0;
  EXPECT_EQ(Feeds(0, -12, 1), (std::vector<int>{-1}));
  EXPECT_EQ(ctx->pass.error, kRasterErrRule);
  EXPECT_EQ(Feeds(4, -5, 1), (std::vector<int>{-1}));  // no sequence
  Sequence(r4, {4, -1});
  EXPECT_EQ(Feeds(4, -5, 1), (std::vector<int>{4}));
  ctx->pass.error = 0;
  EXPECT_EQ(Feeds(4, -5, 2), (std::vector<int>{-1}));  // a negative feed
  EXPECT_EQ(ctx->pass.error, kRasterErrRule);
  Release(r4);
}

TEST_F(Schedule, FeedSums) {
  Open();
  int sum = -1;
  EXPECT_EQ(weave_feed_sum(ctx, 0, 6, -5, 2, &sum), 1);
  EXPECT_EQ(sum, 6 * 47);
  EXPECT_EQ(weave_feed_sum(ctx, 0, 4, -2, 2, &sum), 1);
  EXPECT_EQ(sum, 12);
  EXPECT_EQ(weave_feed_sum(ctx, 0, 3, -4, 3, &sum), 1);  // region 2's sequence
  EXPECT_EQ(sum, 49 + 45 + 47);
  EXPECT_EQ(weave_feed_sum(ctx, 0, 3, -4, 2, &sum), 1);  // the feed-nozzle count
  EXPECT_EQ(sum, 3 * 47);
  // Failures of their own carry no error code.
  ctx->pass.error = 0;
  EXPECT_EQ(weave_feed_sum(ctx, 0, 0, -1, 2, &sum), 0);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(weave_feed_sum(ctx, 0, 3, -4, 0, &sum), 0);
  EXPECT_EQ(weave_feed_sum(ctx, 0, 3, -4, 5, &sum), 0);
  EXPECT_EQ(ctx->pass.error, kRasterOk);
  EXPECT_EQ(weave_feed_sum(ctx, 0, 3, -10, 2, &sum), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrRule);
}

TEST_F(Schedule, EmptyRegionsAreSkippedAtOnce) {
  Open();
  PassRecord* rec = weave_advance(ctx, ctx->records[0]);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(ctx->pass.region, 2);
  EXPECT_EQ(ctx->pass.pass_index, 0);
  EXPECT_EQ(ctx->pass.pass_counter, 0);
  EXPECT_EQ(rec->start, -6 * 94);
  rec = weave_advance(ctx, rec);
  EXPECT_EQ(rec->start, -6 * 94 + 45);  // region 2's feed at pass index 1
  // The weave-switch modes go through regions 0 and 1 first.
  Capture c;
  RasterContext* tray = rt::open_mode({4, 720, 720, 2, 1, 0, 1}, &c, 40, 3000);
  ASSERT_NE(tray, nullptr);
  rec = weave_advance(tray, tray->records[0]);
  EXPECT_EQ(tray->pass.region, 0);
  for (int i = 0; i < 6; ++i)
    rec = weave_advance(tray, rec);
  EXPECT_EQ(tray->pass.region, 1);
  EXPECT_EQ(rec->start, tray->regions[1][0].first_raster);
  for (int i = 0; i < 6; ++i)
    rec = weave_advance(tray, rec);
  EXPECT_EQ(tray->pass.region, 2);
  EXPECT_EQ(rec->start, tray->regions[1][0].first_raster + 6 * 73);
  raster_close(tray);
}

TEST_F(Schedule, BottomTransitionIntoRegionThree) {
  Open();
  RasterRegion& r3 = ctx->regions[3][0];
  PassState& ps = ctx->pass;
  // Region 3 with no passes finishes the page.
  ps.region = 2;
  ps.pass_counter = 10;
  ps.pass_index = 4;
  PassRecord* rec = ctx->records[0];
  rec->start = r3.first_raster - 10;
  EXPECT_EQ(weave_advance(ctx, rec), nullptr);
  EXPECT_EQ(ps.error, kRasterErrDone);
  EXPECT_EQ(ctx->page.remaining, 3000 - (r3.first_raster - 10) - 6 * 93 - 1);

  // With passes and the full nozzle set, the bottom start is fitted below
  // the body's last pass and region 3 takes over.
  ps.error = 0;
  r3.pass_limit = 12;
  r3.feed_rule = -4;
  r3.first_raster = 2000;
  ps.region = 2;
  ps.pass_index = 4;
  rec->start = 1990;
  rec = weave_advance(ctx, rec);
  ASSERT_NE(rec, nullptr) << ps.error;
  EXPECT_EQ(ps.region, 3);
  EXPECT_EQ(ps.pass_index, 0);
  EXPECT_GE(rec->start, 2000);
  EXPECT_LE(rec->start, 1990 + 49);  // at most where the next body pass would stand
  EXPECT_EQ(r3.first_raster, rec->start);
  // Region 3's passes follow region 2's feeds (rule -4), then the page ends.
  for (int i = 1; i < 12; ++i) {
    const i32 before = rec->start;
    rec = weave_advance(ctx, rec);
    ASSERT_NE(rec, nullptr) << i;
    EXPECT_GT(rec->start, before);
  }
  EXPECT_EQ(weave_advance(ctx, rec), nullptr);
  EXPECT_EQ(ps.error, kRasterErrDone);
}

TEST_F(Schedule, BottomByModeRowAndUnknownRows) {
  Open();
  RasterRegion& r2 = ctx->regions[2][0];
  RasterRegion& r3 = ctx->regions[3][0];
  PassState& ps = ctx->pass;
  r3.pass_limit = 12;
  r3.feed_rule = -8;
  r3.percent = 90;
  PassRecord* rec = ctx->records[0];
  // d and the pass limit L by the body's mode row (f2 = region 2's feed at
  // the old pass index 5: 49).
  struct Case {
    int row, d, limit;
  } cases[] = {{8, 11, 16}, {47, 13, 16}, {62, 45, 12}, {27, 49, 12}};
  for (const Case& c : cases) {
    r2.nozzles.mode_row = c.row;
    r3.first_raster = 2000;
    r3.pass_limit = 12;
    ps.region = 2;
    ps.error = 0;
    ps.pass_counter = 10;
    ps.pass_index = 4;
    rec->start = 1995;
    rec = weave_advance(ctx, rec);
    ASSERT_NE(rec, nullptr) << c.row << " " << ps.error;
    EXPECT_EQ(ps.region, 3);
    EXPECT_EQ(rec->start, 1995 + c.d) << c.row;
    EXPECT_EQ(r3.first_raster, rec->start) << c.row;
    EXPECT_EQ(r3.pass_limit, c.limit) << c.row;
  }
  r2.nozzles.mode_row = 5;  // no bottom for this row
  r3.first_raster = 2000;
  ps.region = 2;
  ps.pass_index = 4;
  rec->start = 1995;
  EXPECT_EQ(weave_advance(ctx, rec), nullptr);
  EXPECT_EQ(ps.error, kRasterErrRule);
}

TEST_F(Schedule, EndRegionEntry) {
  Open();
  RasterRegion& r4 = ctx->regions[4][0];
  PassState& ps = ctx->pass;
  r4.pass_limit = kUnlimitedPasses;
  r4.nozzles.feed = 10;
  r4.last_raster = 100000;
  struct Case {
    int code, row, remaining, v;
    bool ok;
  } cases[] = {
      {7, 0, 3, 7, true},     {-4, 0, 9, 4, true},    {-4, 0, 2, 2, true},
      {-200, 1, 3, 4, true},  {-200, 1, 9, 6, true},  {-200, 18, 5, 5, true},
      {-200, 24, 8, 8, true}, {-200, 26, 4, 4, true}, {-200, 26, 8, 8, true},
      {-200, 30, 5, 7, true}, {-200, 2, 5, 0, false},
  };
  for (const Case& c : cases) {
    r4.percent = c.code;
    r4.nozzles.mode_row = c.row;
    ctx->page.remaining = c.remaining;
    ps.region = 3;
    ps.pass_counter = 10;
    ps.pass_index = 100;  // region 3 used up: move on
    ps.error = 0;
    PassRecord* rec = ctx->records[0];
    rec->start = 500;
    ctx->regions[3][0].pass_limit = 12;
    ctx->regions[3][0].feed_rule = -8;
    rec = weave_advance(ctx, rec);
    if (!c.ok) {
      EXPECT_EQ(rec, nullptr);
      EXPECT_EQ(ps.error, kRasterErrRule);
      continue;
    }
    ASSERT_NE(rec, nullptr) << c.code << "/" << c.row;
    EXPECT_EQ(ps.region, 4);
    EXPECT_EQ(rec->start, 500 + 10 + c.v) << c.code << "/" << c.row;
  }
}

TEST_F(Schedule, SequencesRotateAndListStartsFitTheirArray) {
  Open();
  i32 v[5] = {1, 2, 3, 4, 5};
  RasterSequence s{1, 5, v};
  ASSERT_EQ(weave_rotate_sequence(&s, 2), 1);
  EXPECT_EQ(std::vector<i32>(v, v + 5), (std::vector<i32>{3, 4, 5, 1, 2}));
  ASSERT_EQ(weave_rotate_sequence(&s, -1), 1);
  EXPECT_EQ(std::vector<i32>(v, v + 5), (std::vector<i32>{2, 3, 4, 5, 1}));
  std::vector<i32> big(97, 1);
  RasterSequence b{1, 97, big.data()};
  EXPECT_EQ(weave_rotate_sequence(&b, 1), 0);

  RasterRegion& r2 = ctx->regions[2][0];
  ASSERT_EQ(weave_list_starts(ctx, 2, 0, 0, 100), 1);  // 2 x 2 x 6 = 24 starts
  EXPECT_EQ(r2.pass_start_count, 24);
  EXPECT_EQ(r2.pass_starts[0], 100);
  EXPECT_EQ(r2.pass_starts[1], 149);
  r2.nozzles.passes = 9;  // 2 x 9 x 6 = 108 > 96
  EXPECT_EQ(weave_list_starts(ctx, 2, 0, 0, 100), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrRegion);
}

// Writes rows through raster_put_band; false when a band is refused.
bool put_rows(RasterContext* ctx, int first, int count, int bytes, std::uint8_t value, int planes) {
  Bytes row(static_cast<std::size_t>(bytes), value);
  BandRecord b{};
  for (int k = 0; k < planes; ++k)
    b.planes[k] = row.data();
  b.row_bytes = bytes;
  b.count = 1;
  for (int y = first; y < first + count; ++y) {
    b.first_row = y;
    if (!raster_put_band(ctx, &b, 0, 1, 0)) return false;
  }
  return true;
}

TEST(SparsePasses, StartAtTheNextRasterWithInk) {
  Capture out;
  RasterContext* ctx = rt::open_mode(kMono360Band, &out, 40, 2000);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->flags.sparse, 1);
  ASSERT_TRUE(put_rows(ctx, 0, 50, 40, 0, 1));
  ASSERT_TRUE(put_rows(ctx, 50, 10, 40, 0x55, 1));
  ASSERT_TRUE(put_rows(ctx, 60, 440, 40, 0, 1));
  ASSERT_TRUE(put_rows(ctx, 500, 10, 40, 0x55, 1));
  BandRecord end{};
  ASSERT_EQ(raster_put_band(ctx, &end, 1, 1, 1), 1);
  // Two passes: at raster 50 and at raster 500 (plus the top adjustment).
  std::vector<long> moves;
  for (const auto& c : dtvm2::Decode(out.bytes).commands)
    if (c.name == "SetRelVPosEx") moves.push_back(c.param("amount"));
  EXPECT_EQ(moves, (std::vector<long>{309 + 50, 450}));
  raster_close(ctx);
}

TEST(PageGuards, ZeroFeedsEndWithAnErrorNotAHang) {
  // The body of 720 x 720 with rule -9: every pass stands above the page.
  TableOverride tables;
  auto weave = TableOverride::builtin(1);
  weave[1 + 3 * 16 + 6] = -1;
  weave[1 + 3 * 16 + 14] = -9;
  tables.set(1, weave);
  Capture out;
  RasterContext* ctx = rt::open_mode(kColour720, &out, 40, 3000);
  ASSERT_NE(ctx, nullptr);
  EXPECT_FALSE(put_rows(ctx, 0, 1000, 40, 0x11, 4));
  EXPECT_EQ(ctx->pass.error, kRasterErrRegion);
  raster_close(ctx);
}

TEST(PageGuards, FarBandsAreDroppedAtThePaperEnd) {
  Capture out;
  RasterContext* ctx = rt::open_mode(kColour720, &out, 40, 3000);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(put_rows(ctx, 0, 10, 40, 0x11, 4));
  Bytes row(40, 0x11);
  BandRecord b{};
  for (int k = 0; k < 4; ++k)
    b.planes[k] = row.data();
  b.row_bytes = 40;
  b.first_row = 1000000000;
  b.count = 5;
  ASSERT_EQ(raster_put_band(ctx, &b, 0, 1, 0), 1);
  EXPECT_EQ(ctx->pass.last_taken, 2999);
  b.first_row = 2990;
  EXPECT_EQ(raster_put_band(ctx, &b, 0, 1, 0), 0);
  EXPECT_EQ(ctx->pass.error, kRasterErrOrder);
  raster_close(ctx);
}

TEST(WeaveSets, SetOnePrintsTheBlackOnlyStretches) {
  // Band mode at 360 x 360 (pitch 1, so the sets are checked at every pass)
  // given a second set that prints black with three segments of 32 rows,
  // and a nozzle-set total, which doubles the line store for the two sets.
  TableOverride tables;
  auto weave = TableOverride::builtin(1);
  weave[1 + 0 * 16 + 12] = 12;
  const std::vector<std::int16_t> black = {96, 0,  0,   0,  -9, -1, -1, -1,
                                           -9, -1, 100, -1, -1, 1,  -1, -1};
  std::copy(black.begin(), black.end(), weave.begin() + 1 + 12 * 16);
  tables.set(1, weave);
  tables.set(1017, {1, 5, 0, 96});
  auto modes = TableOverride::builtin(1102);
  for (int r = 0; r < modes[0]; ++r) {
    std::int16_t* row = &modes[1 + 17 * static_cast<std::size_t>(r)];
    if (row[1] == 360 && row[2] == 360 && row[3] == 0) row[11] = (5 << 2) | 3;
  }
  tables.set(1102, modes);
  Capture out;
  const Mode m{4, 360, 360, 2, 0, 0, 0};
  RasterContext* ctx = rt::open_mode(m, &out, 40, 3000);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->set_count, 2);
  EXPECT_EQ(ctx->records[1]->planes, 1);
  EXPECT_EQ(ctx->pool_size, 2 * 96);
  // Colour rows, a long black-only stretch, then colour again.
  std::mt19937 rng(3);
  std::vector<Bytes> planes(4, Bytes(40 * 3000));
  for (int k = 0; k < 4; ++k)
    for (int y = 0; y < 3000; ++y) {
      const bool black_only = y >= 400 && y < 2400;
      for (int b = 0; b < 40; ++b)
        planes[static_cast<std::size_t>(k)][static_cast<std::size_t>(y) * 40 + b] =
            (k < 3 && black_only) ? 0 : static_cast<std::uint8_t>(rng());
    }
  BandRecord b{};
  b.row_bytes = 40;
  b.count = 1;
  int set1_passes = 0;
  for (int y = 0; y < 3000; ++y) {
    for (int k = 0; k < 4; ++k)
      b.planes[k] = planes[static_cast<std::size_t>(k)].data() + static_cast<std::size_t>(y) * 40;
    b.first_row = y;
    ASSERT_EQ(raster_put_band(ctx, &b, 0, 1, 0), 1) << y << " error " << ctx->pass.error;
    set1_passes += ctx->pass.set;
  }
  BandRecord end{};
  ASSERT_EQ(raster_put_band(ctx, &end, 1, 1, 1), 1) << ctx->pass.error;
  EXPECT_GT(set1_passes, 0);
  EXPECT_EQ(ctx->pass.set, 0);  // every page starts in set 0
  raster_close(ctx);

  std::set<long> colours;
  for (const auto& c : dtvm2::Decode(out.bytes).commands)
    if (c.name == "PrintRasterI") colours.insert(c.param("colour"));
  EXPECT_EQ(colours, (std::set<long>{0, 1, 2, 4, 5, 6}));

  // Every dot comes back: black from both sets, the colours from set 0.
  std::uint8_t unit[16];
  Bytes stream(unit, unit + job::CommandBuilder::SetUnitEx(unit, 360, 360));
  stream.insert(stream.end(), out.bytes.begin(), out.bytes.end());
  dtvm2::PrinterOptions o;
  o.origin_row = 309;
  dtvm2::VirtualPrinter printer(o);
  printer.Print(stream);
  printer.Finish();
  ASSERT_TRUE(printer.problems().empty());
  ASSERT_EQ(printer.pages().size(), 1u);
  const dtvm2::Page& pg = printer.pages()[0];
  EXPECT_EQ(pg.stats.dots_twice, 0);
  const int colour_of[4] = {dtvm2::kCyan, dtvm2::kMagenta, dtvm2::kYellow, dtvm2::kBlack};
  long bad = 0;
  for (int k = 0; k < 4; ++k)
    for (int y = 0; y < 3000; ++y)
      for (int d = 0; d < 160; ++d) {
        const int want =
            (planes[static_cast<std::size_t>(k)][static_cast<std::size_t>(y) * 40 + d / 4] >>
             (6 - 2 * (d % 4))) &
            3;
        const auto it = pg.planes.find(colour_of[k]);
        const int got = it == pg.planes.end() ? 0 : it->second.at(y, d);
        bad += got != want;
      }
  EXPECT_EQ(bad, 0);
}

}  // namespace
