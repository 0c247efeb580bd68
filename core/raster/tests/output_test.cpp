// Raster output chain: the adapter's flags, plane codes, start position and
// paper record, and how rows, blank runs and page ends reach the pipeline.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/port/job-error.h"
#include "core/port/spooler.h"
#include "core/raster/raster-output.h"
#include "core/raster/raster-private.h"

namespace {

using job::RasterGeometry;
using job::RasterOutput;
using job::RasterOutputParams;
using job::RasterPipelineAdapter;

// Write callback for the spooler: appends the bytes to the vector passed as context and returns 1
// for success.
int keep(void* context, const std::uint8_t* data, unsigned length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  out->insert(out->end(), data, data + length);
  return 1;
}

// A 720 x 720 colour job on 720-dpi input, unless a test says otherwise.
struct Fixture {
  std::vector<std::uint8_t> stream;
  // Declared after stream, whose address it holds as the callback context, so it is destroyed
  // before the vector.
  job::Spooler spooler{false, keep, &stream};
  std::unique_ptr<RasterGeometry> geometry;
  RasterOutputParams params{};

  // params holds plain pointers to the spooler and the geometry, so the fixture must outlive the
  // adapters built from it. Tests change params first and construct the adapter afterwards,
  // because flags, plane code and start position can be read straight after construction.
  explicit Fixture(int planes = 4, unsigned bits = 2, unsigned left = 0, unsigned width = 64,
                   job::Resolution in = {720, 720}, job::Resolution out = {720, 720}) {
    // The 2 before the last argument is the height of the row buffer: bands of two rows are taken,
    // a band of three is refused.
    geometry = std::make_unique<RasterGeometry>(planes, bits, left, width, in, out, 2, 1);
    params.switch_b = 1;  // micro weave: head mode 1
    params.axis_switch = 1;
    params.printable_width = static_cast<std::int32_t>(width);
    params.printable_length = 200;
    params.paper_width = static_cast<std::int32_t>(width);
    params.paper_length = 200;
    params.print_kind = 1;
    params.pass_selector = -1;
    params.spooler = &spooler;
    params.writer = SpoolerSendData;
    params.geometry = geometry.get();
    // The UnitValue row expects this bit on top of 0x40 once unit_switch is 1. The rows with the
    // switch at 0 show that the value alone adds nothing.
    params.unit_value = 0x200;
  }
};

struct FlagCase {
  const char* label;
  int a, b, c, unit, w, f, g;
  unsigned bits;
  std::uint32_t flags;
};

// 0x40 is set in every row. The direction bit 0x01 counts only together with a head mode, and a
// wins over b. "All" adds up as 0x8000 + 0x4000 + 0x400 + 0x200 + 0x80 + 0x40 + 0x20 + 0x01 =
// 0xC6E1.
const FlagCase kFlagCases[] = {
    {"Plain", 0, 0, 0, 0, 0, 0, 0, 1, 0x40},
    {"HeadMode2", 1, 0, 0, 0, 0, 0, 0, 1, 0x60},
    {"HeadMode1", 0, 1, 0, 0, 0, 0, 0, 1, 0x50},
    {"AOverB", 1, 1, 0, 0, 0, 0, 0, 1, 0x60},
    {"DirectionWithWeave", 0, 1, 1, 0, 0, 0, 0, 1, 0x51},
    {"DirectionAlone", 0, 0, 1, 0, 0, 0, 0, 1, 0x40},
    {"TwoBits", 0, 0, 0, 0, 0, 0, 0, 2, 0xC0},
    {"UnitValue", 0, 0, 0, 1, 0, 0, 0, 1, 0x240},
    {"WeaveSwitch", 0, 0, 0, 0, 1, 0, 0, 1, 0x440},
    {"SwitchF", 0, 0, 0, 0, 0, 1, 0, 1, 0x4040},
    {"HalfStep", 0, 0, 0, 0, 0, 0, 1, 1, 0x8040},
    {"All", 1, 0, 1, 1, 1, 1, 1, 2, 0xC6E1},
};

class AdapterFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(AdapterFlags, BuildsTheRasterFlagsWord) {
  const FlagCase& c = GetParam();
  Fixture fx(1, c.bits);
  fx.params.switch_a = c.a;
  // Must be written even when it is 0: the fixture turns this switch on, and Plain would otherwise
  // come out as 0x50 instead of 0x40.
  fx.params.switch_b = c.b;
  fx.params.switch_c = c.c;
  fx.params.unit_switch = c.unit;
  fx.params.switch_w = c.w;
  fx.params.switch_f = c.f;
  fx.params.switch_g = c.g;
  RasterPipelineAdapter adapter(fx.params);
  EXPECT_EQ(adapter.raster_flags(), c.flags);
}

INSTANTIATE_TEST_SUITE_P(Table, AdapterFlags, testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Adapter, PlaneCodesAndUnsupportedCounts) {
  const int counts[] = {1, 3, 4, 6, 7, 8};
  // Paired by index with counts. The codes do not follow the order of the counts: three planes
  // give 2 and four give 1, while 7 and 8 stand for themselves.
  const int codes[] = {0, 2, 1, 3, 7, 8};
  for (int i = 0; i < 6; ++i) {
    Fixture fx(counts[i]);
    RasterPipelineAdapter adapter(fx.params);
    EXPECT_EQ(adapter.plane_code(), codes[i]) << counts[i];
  }
  for (int planes : {2, 5}) {
    // Built outside the try block, so only an exception from constructing RasterOutput can satisfy
    // the check; the geometry itself takes these counts.
    Fixture fx(planes);
    try {
      RasterOutput out(fx.params);
      FAIL() << planes << " planes accepted";
    } catch (const job::JobError& e) {
      EXPECT_EQ(e.code(), job::kErrPlaneCount);
    }
  }
}

TEST(Adapter, StartPositionByAxisAndSwitches) {
  // Input 720, output 1440 x 720: pixels double, rows do not.
  struct Case {
    int axis, w, e, left_extra;
    std::int32_t start;
  } cases[] = {
      {1, 0, 0, 0, 200},  // 2 x 100, already on the byte grid
      {0, 0, 0, 0, 96},   // rows: 100 rounded down to 96
      {1, 1, 0, 5, 210},  // 2 x (100 + 5), not rounded
      {1, 0, 1, 3, 206}, {0, 1, 0, 3, 103},
  };
  for (const Case& c : cases) {
    // The left start is 100. Axis 1 scales it by 1440/720 = 2, axis 0 by 720/720 = 1. Without
    // switch w or e the result drops to a multiple of 8, so 100 becomes 96 and 200 stays; with
    // either switch left_extra is added before scaling and nothing is rounded.
    Fixture fx(4, 2, 100, 64, {720, 720}, {1440, 720});
    fx.params.axis_switch = c.axis;
    fx.params.switch_w = c.w;
    fx.params.switch_e = c.e;
    fx.params.left_extra = c.left_extra;
    RasterPipelineAdapter adapter(fx.params);
    EXPECT_EQ(adapter.start_position(), c.start) << c.axis << c.w << c.e;
  }
}

TEST(Adapter, PaperRecordInDeviceRows) {
  // Input rows are 360 dpi and device rows 720, so lengths double: 250 printable rows become 500
  // and 300 paper rows become 600.
  Fixture fx(4, 2, 0, 64, {360, 360}, {360, 720});
  fx.params.paper_length = 300;
  fx.params.printable_length = 250;
  fx.params.pass_selector = 7;
  {
    RasterPipelineAdapter adapter(fx.params);
    EXPECT_EQ(adapter.page_rows(), 500);
    EXPECT_EQ(adapter.paper().paper_rows, 600);
    EXPECT_EQ(adapter.paper().selector, 7);
    EXPECT_EQ(adapter.paper_info().version, 0);
    // The record points into the adapter itself, so it must not be used after the adapter is gone.
    EXPECT_EQ(adapter.paper_info().record, &adapter.paper());
  }
  fx.params.extra_word = 4;
  RasterPipelineAdapter with_extra(fx.params);
  EXPECT_EQ(with_extra.paper_info().version, 1);
}

TEST(Adapter, StartJobOpensTheMatchingMode) {
  Fixture fx;
  RasterPipelineAdapter adapter(fx.params);
  ASSERT_EQ(adapter.StartJob(), 0);
  ASSERT_NE(adapter.pipeline(), nullptr);
  EXPECT_EQ(adapter.open_failure(), kRasterOpenOk);
  EXPECT_EQ(adapter.GetTopAdjust(), 618);  // 309/360 inch at 720 dpi
  EXPECT_EQ(adapter.GetBottomAdjust(), 0);
  // EndJob drops the pipeline, so pointers taken from pipeline() end here.
  EXPECT_EQ(adapter.EndJob(), 0);
  EXPECT_EQ(adapter.pipeline(), nullptr);
}

// StartJob reports the same code for each of these failures; open_failure() tells them apart and
// stays readable although no pipeline exists.
TEST(Adapter, StartJobFailures) {
  {
    Fixture fx;
    fx.params.paper_length = 100;  // shorter than the printable length
    RasterPipelineAdapter adapter(fx.params);
    EXPECT_EQ(adapter.StartJob(), job::kErrRasterOpen);
    EXPECT_EQ(adapter.pipeline(), nullptr);
    EXPECT_EQ(adapter.open_failure(), kRasterOpenPaper);
  }
  {
    Fixture fx(4, 2, 0, 64, {720, 720}, {720, 360});  // no such print mode
    RasterPipelineAdapter adapter(fx.params);
    EXPECT_EQ(adapter.StartJob(), job::kErrRasterOpen);
    EXPECT_EQ(adapter.open_failure(), kRasterOpenPrintMode);
  }
  {
    Fixture fx(7);  // accepted here, unknown to the pipeline
    RasterPipelineAdapter adapter(fx.params);
    EXPECT_EQ(adapter.StartJob(), job::kErrRasterOpen);
    EXPECT_EQ(adapter.open_failure(), kRasterOpenPlaneCode);
    EXPECT_STREQ(raster_open_failure_text(adapter.open_failure()), "an unknown plane code");
  }
}

TEST(Adapter, RowsAboveTheFirstPrintedRowArriveBlankAndInOrder) {
  Fixture fx(1, 2);
  fx.params.first_printed_row = 3;
  RasterOutput out(fx.params);
  RasterPipelineAdapter* adapter = out.adapter();
  ASSERT_EQ(adapter->StartJob(), 0);
  ASSERT_EQ(adapter->StartPage(), 0);
  RasterContext* ctx = adapter->pipeline();

  std::uint8_t* buf = fx.geometry->row_buffer();
  // Ink goes into the rows above the first printed row too, so a blank mark there can only come
  // from the row number, not from the data.
  std::memset(buf, 0x5A, fx.geometry->buffer_bytes());
  // The second band covers rows 2 and 3 and straddles the first printed row, so one band has to
  // yield a blank row and an inked one.
  for (std::uint32_t y = 0; y < 6; y += 2)
    ASSERT_EQ(out.WriteRows(2, y, nullptr, 0), 0) << y;
  EXPECT_EQ(adapter->next_row(), 6u);
  // last_taken is the index of the last row, while next_row is one past it: 5 and 6 after six
  // rows.
  EXPECT_EQ(ctx->pass.last_taken, 5);
  for (int r = 0; r < 6; ++r) {
    const RasterLine* line = line_find(ctx, r);
    ASSERT_NE(line, nullptr) << r;
    EXPECT_EQ(line->blank[0], r < 3 ? 1 : 0) << r;
  }
  // A row two rows past the last one leaves a blank run between.
  ASSERT_EQ(out.SkipRows(1, 6), 0);
  EXPECT_EQ(line_find(ctx, 6)->blank[0], 1);
}

TEST(Adapter, CountsBeyondTheRowBufferAreRefused) {
  Fixture fx;
  RasterPipelineAdapter adapter(fx.params);
  ASSERT_EQ(adapter.StartJob(), 0);
  EXPECT_EQ(adapter.WriteRows(3, 0), job::kErrRasterBand);
}

TEST(Adapter, EndPageWithoutRowsEndsThePage) {
  Fixture fx;
  RasterPipelineAdapter adapter(fx.params);
  ASSERT_EQ(adapter.StartJob(), 0);
  ASSERT_EQ(adapter.StartPage(), 0);
  EXPECT_EQ(adapter.EndPage(), 0);
  EXPECT_EQ(raster_error(adapter.pipeline()), kRasterOk);
  EXPECT_TRUE(fx.stream.empty());
}

TEST(Adapter, WithoutPipelineEverythingIsRefused) {
  Fixture fx;
  RasterPipelineAdapter adapter(fx.params);
  EXPECT_EQ(adapter.WriteRows(1, 0), job::kErrRasterBand);
  EXPECT_EQ(adapter.SkipRows(1, 0), job::kErrRasterBand);
  EXPECT_EQ(adapter.EndPage(), job::kErrRasterBand);
  // Ending a job that was never started counts as success, unlike the row and page calls.
  EXPECT_EQ(adapter.EndJob(), 0);
}

}  // namespace
