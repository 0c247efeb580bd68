// The band renderer against a scripted engine: the engine records it fills,
// the open retry over colour-management modes, the mapping of engine codes,
// grey rows formatted for colour engines and the x range of the rows.

#include <gtest/gtest.h>

#include <vector>

#include "core/port/job-error.h"
#include "driver/band/band-renderer.h"
#include "driver/band/tests/band-test-support.h"

namespace {

using bandtest::engine;
using job::BandRenderer;

// Turns the constructor's outcome into one number: the code of the JobError it throws, or 0 when
// the renderer is built. Other exception types are not caught here, so they fail the calling test.
long thrown_by(const job::BandProcessorParams& p) {
  try {
    BandRenderer r(p);
  } catch (const job::JobError& e) {
    return e.code();
  }
  return 0;
}

TEST(BandRendererCodes, EngineCodesBecomeJobCodes) {
  // The positive codes are matched whole, not by their high byte: 256 becomes -3001 but 257 falls
  // into the catch-all -3004. Negative values already are job codes and pass through unchanged,
  // and 0 stays 0.
  const int cases[][2] = {{0, 0},       {256, -3001}, {512, -3002},  {768, -3003},
                          {1, -3004},   {257, -3004}, {513, -3004},  {992, -3004},
                          {-200, -200}, {-300, -300}, {-3002, -3002}};
  for (const auto& c : cases)
    EXPECT_EQ(BandRenderer::MapEngineError(c[0]), c[1]) << c[0];
}

TEST(BandRendererCodes, MapModeKeepsOnlyTheEngineModes) {
  const int kept[] = {2, 4, 5, 6, 7};
  for (int m : kept)
    EXPECT_EQ(job::MapMode(m), m);
  // 1 and 3 lie between accepted modes and still give 0, so the mapping is a set of values and not
  // a range check.
  for (int m : {-1, 0, 1, 3, 8, 10, 11, 99})
    EXPECT_EQ(job::MapMode(m), 0) << m;
}

// --- open retry ------------------------------------------------------------------

struct RetryCase {
  const char* name;
  // Mode asked for per context; -1 in the second place means the open uses one context only.
  int modes[2];
  std::vector<int> results;  // of the opens in order; past the end: `rest`
  int rest;
  std::vector<int> tried;  // mode code of context 1 at each open
  // What OpenEngine returns: 0, or the job code mapped from the engine's last result.
  int expected;
};

class OpenRetry : public testing::TestWithParam<RetryCase> {};

TEST_P(OpenRetry, TriesTheModesInOrder) {
  const RetryCase& c = GetParam();
  bandtest::ScriptedEngine scripted;
  // The results are scripted before OpenEngine runs, because its first open already takes one from
  // the list.
  engine().openResults = c.results;
  engine().openDefault = c.rest;
  bandtest::Page page;
  BandRenderer r(page.params);
  KorvCommonHandle* h = nullptr;
  // An absent second context gets -1 in both arrays, so the modes and overrides agree on how many
  // contexts there are.
  const int overrides[2] = {1, c.modes[1] == -1 ? -1 : 1};
  EXPECT_EQ(r.OpenEngine(&h, c.modes, overrides), c.expected);
  std::vector<int> tried;
  for (const bandtest::OpenCall& o : engine().opens) {
    // The first open is told apart by its address, which works because the loop binds references
    // into the same vector. It uses the caller's two modes, which need not be equal, so the check
    // starts at the second open.
    tried.push_back(o.mode1);
    // Both contexts always ask for the same mode during the retry.
    if (o.twoContexts && &o != &engine().opens.front()) {
      EXPECT_EQ(o.mode2, o.mode1);
    }
  }
  EXPECT_EQ(tried, c.tried);
  // The handle must stay null after a failed retry, so a caller never holds one for an engine that
  // did not open.
  EXPECT_EQ(h != nullptr, c.expected == 0);
  if (c.expected == 0) {
    // After success the options keep the mode that worked, not the one requested. In
    // FallsBackToZero modes 2 and 5 fail, 0 opens, and both contexts must then read 0.
    EXPECT_EQ(r.options(0).modeCode, c.tried.back());
    if (c.modes[1] != -1) {
      EXPECT_EQ(r.options(1).modeCode, c.tried.back());
    }
  }
}

// The fallbacks run 5, 0, 6, 2, 4 after the requested mode. One context repeats a mode that has
// already failed (5, 5, 0), while two contexts skip the one they began with (6, 5, 0, 2, 4). Mode
// 3 is unknown, so its first open already asks for 0. In LastFailureIsReported five opens give 257
// and the sixth gives 768, so the result is -3003 and not the -3004 of the earlier failures.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRetry,
    testing::Values(RetryCase{"FirstOpenSucceeds", {5, -1}, {0}, 0, {5}, 0},
                    RetryCase{"FallsBackToZero", {2, 2}, {257, 257}, 0, {2, 5, 0}, 0},
                    RetryCase{"OneContextTriesFiveAgain", {5, -1}, {257, 257}, 0, {5, 5, 0}, 0},
                    RetryCase{"TwoContextsOnFiveSkipFive", {5, 5}, {257}, 0, {5, 0}, 0},
                    RetryCase{
                        "UnknownModeAsksForZero", {3, -1}, {}, 257, {0, 5, 0, 6, 2, 4}, -3004},
                    RetryCase{"EveryTryFailsWith512", {6, 6}, {}, 512, {6, 5, 0, 2, 4}, -3002},
                    RetryCase{"LastFailureIsReported",
                              {2, -1},
                              {257, 257, 257, 257, 257},
                              768,
                              {2, 5, 0, 6, 2, 4},
                              -3003}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BandRendererOpen, RecordsOfTheOpen) {
  bandtest::ScriptedEngine scripted;
  bandtest::Page page(8, 4, 2, {120, 120}, {360, 120});
  page.params.media = 271;
  page.params.selector = 3;
  page.page.brightness = 10;
  page.page.yellowBalance = -4;
  BandRenderer r(page.params);
  KorvCommonHandle* h = nullptr;
  const int modes[2] = {5, -1};
  const int overrides[2] = {1, -1};
  // Opening must succeed before the records are worth reading, hence the assert rather than an
  // expect.
  ASSERT_EQ(r.OpenEngine(&h, modes, overrides), 0);
  const KorvOpenParams& o = r.open_params();
  EXPECT_EQ(o.twoContexts, 0);
  // The open record points at the renderer's own options and render parameters instead of copying
  // them, so the renderer has to outlive any use of that record.
  EXPECT_EQ(o.options1, &r.options(0));
  EXPECT_EQ(o.options2, nullptr);
  EXPECT_EQ(o.override1, 1);
  EXPECT_EQ(o.render, &r.render_params());
  EXPECT_EQ(o.externalTable1, nullptr);
  EXPECT_EQ(o.resourceContext, nullptr);
  const ColorMatchOptions& c = r.options(0);
  EXPECT_EQ(c.brightness, 10);
  EXPECT_EQ(c.yellowBalance, -4);
  EXPECT_EQ(c.selector, 3);
  EXPECT_EQ(c.media, 271);
  EXPECT_EQ(c.managementKind, 0);
  EXPECT_EQ(c.modeCode, 5);
  // Checked for null first because the next line reads through it. The list is there although this
  // test sets no option, so the page's defaults already supply one pair.
  ASSERT_NE(c.optionList, nullptr);
  EXPECT_EQ(c.optionList[0], 1);
}

TEST(BandRendererOpen, RenderParamsFromTheGeometryAndTheJob) {
  // Input is 720 dpi and output 360 dpi across, 720 down. Two input pixels therefore share one dot
  // in x only, and the left offset of 35 pixels is odd on purpose to leave a phase of 1.
  bandtest::Page page(100, 4, 2, {720, 720}, {360, 720}, 35);
  page.params.regionKind = 2;
  page.params.regionFlags = 3;
  page.params.attributeMode = 1;
  // The four edges get different values so that a swapped pair shows up in the region words.
  page.params.regionLeft = 1;
  page.params.regionTop = 2;
  page.params.regionRight = 3;
  page.params.regionBottom = 4;
  page.params.regionShape = 15;
  const BandRenderer r(page.params);
  const KorvRenderParams& k = r.render_params();
  EXPECT_EQ(k.method, 1);
  EXPECT_EQ(k.inputLayout, 1);
  EXPECT_EQ(k.colorMode, 1);  // colorMode -1: the colour job's value
  EXPECT_EQ(k.xDpi, 360);
  EXPECT_EQ(k.yDpi, 720);
  EXPECT_EQ(k.dotMode, 2);     // dotMode -1: the geometry's bits per dot
  EXPECT_EQ(k.inputStep, -1);  // two input pixels a dot
  // Left offset 35 -> 17 dots, phase 1; 100 pixels -> 50 dots; 51 -> 56.
  EXPECT_EQ(k.maxWidth, 56);
  // The edges are stored as top, bottom, left, right (2, 4, 1, 3), not in the order of the
  // parameters, and the shape, 15, comes last.
  const std::int32_t region[10] = {1, 0x50000, 0, 100, 16, 2, 4, 1, 3, 15};
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(k.regionWords[i], region[i]) << i;
  EXPECT_EQ(r.attribute_plane(), 1);
  EXPECT_EQ(r.attribute_mode(), 1);

  bandtest::Page kind1(8);
  kind1.params.regionKind = 1;
  kind1.params.regionFlags = 1;
  // Only -1 asks for the default: an explicit 0 must survive as the colour mode, just as 18 does
  // as the dot mode below.
  kind1.params.colorMode = 0;
  kind1.params.dotMode = 18;
  const BandRenderer r1(kind1.params);
  EXPECT_EQ(r1.render_params().regionWords[0], 0);  // x step is not -1
  EXPECT_EQ(r1.render_params().regionWords[1], 0x300C8);
  EXPECT_EQ(r1.render_params().colorMode, 0);
  EXPECT_EQ(r1.render_params().dotMode, 18);
  EXPECT_EQ(r1.attribute_plane(), 0);
}

TEST(BandRendererOpen, KeyOneAndUserRecords) {
  bandtest::Page page;
  page.page.renderParam3 = 3;
  page.page.renderParam4 = 4;
  page.page.renderParam5 = 5;
  page.page.renderParam6 = 6;
  page.page.renderParam7 = 7;
  page.params.keyOneWord2 = 12;
  page.params.keyOneWord3 = 13;
  const std::int32_t extra[10] = {1, 21, 22, 23, 24, 25, 26, 27, 28, 29};
  page.page.pageExtra = extra;
  const BandRenderer r(page.params);
  // The slots do not follow the numbering of the page's fields: words 2 and 3 come from the job
  // parameters, then renderParam5, 6 and 7, and renderParam4 goes last. The 180 is not set by this
  // test and comes from the defaults.
  const std::int32_t key[8] = {180, 3, 12, 13, 5, 6, 7, 4};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(r.key_one_record()[i], key[i]) << i;
  ASSERT_NE(r.user_record(), nullptr);
  // The first word of pageExtra is only a switch. The user record starts after it, so word 0 of
  // the record is 21 and word 8 is 29.
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(r.user_record()[i], 21 + i);
  EXPECT_EQ(r.options(0).userRecord, r.user_record());

  const std::int32_t none[10] = {0};
  // A leading 0 turns the record off even though the pointer itself is not null.
  page.page.pageExtra = none;
  EXPECT_EQ(BandRenderer(page.params).user_record(), nullptr);
}

// --- option list -----------------------------------------------------------------

TEST(BandRendererOptions, TargetGammaAloneGivesOnePair) {
  bandtest::Page page;
  BandRenderer r(page.params);
  const KorvWord* list = r.BuildEngineOptions(1);
  ASSERT_NE(list, nullptr);
  // The list holds the number of pairs, then key and value in turn, then a closing 0. One pair
  // therefore takes words 1 and 2, with the end in word 3.
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[1], 1);
  EXPECT_EQ(list[2], reinterpret_cast<KorvWord>(r.key_one_record()));
  EXPECT_EQ(list[3], 0);
}

TEST(BandRendererOptions, NothingToSayGivesNoList) {
  bandtest::Page page;
  // Clearing renderParam1 removes the pair for key 1, which the previous test gets from the page's
  // defaults.
  page.page.renderParam1 = 0;
  BandRenderer r(page.params);
  EXPECT_EQ(r.BuildEngineOptions(1), nullptr);
  // The first optional value's getter answering 1 asks for a list, even an
  // empty one.
  page.params.keyOneWord2 = 1;
  BandRenderer withGetter(page.params);
  const KorvWord* list = withGetter.BuildEngineOptions(1);
  ASSERT_NE(list, nullptr);
  // An empty list is still well formed: a count of 0 followed directly by the closing 0.
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 0);
}

TEST(BandRendererOptions, EveryKeyInItsOrder) {
  bandtest::Page page;
  page.page.renderParam3 = 30;
  page.page.renderParam5 = 50;
  page.page.renderParam6 = 60;
  page.params.regionKind = 2;
  page.params.regionFlags = 2;
  BandRenderer r(page.params);
  const KorvWord* list = r.BuildEngineOptions(0);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list[0], 5);
  const KorvWord keys[] = {1, 512, 513, 514, 1024};
  // Keys sit at odd words and their values right after them, so key 512 at word 3 has its value in
  // word 4. With five pairs the closing 0 is at 1 + 2 * 5 = 11.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(list[1 + 2 * i], keys[i]) << i;
  EXPECT_EQ(list[4], 30);
  EXPECT_EQ(list[6], 50);
  EXPECT_EQ(list[8], 60);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the list carries its options' addresses
  EXPECT_EQ(*reinterpret_cast<const std::int32_t*>(list[10]), 0);
  EXPECT_EQ(list[11], 0);

  // 513 only rides with 512; 1024 not without an override.
  page.page.renderParam3 = 0;
  BandRenderer r2(page.params);
  list = r2.BuildEngineOptions(-1);
  ASSERT_EQ(list[0], 2);
  EXPECT_EQ(list[1], 1);
  EXPECT_EQ(list[3], 514);
}

// --- construction refusals ----------------------------------------------------------

TEST(BandRendererBuild, RefusedPages) {
  bandtest::Page page;
  page.page.renderParam2 = 1;
  EXPECT_EQ(thrown_by(page.params), -204);
  // Reset so that the refusals below can only come from the layout.
  page.page.renderParam2 = 0;
  page.params.greyToColor = 1;
  for (int layout : {0, 5, 6, 8}) {
    page.params.engineLayout = layout;
    EXPECT_EQ(thrown_by(page.params), -204) << layout;
  }
  for (int layout : {1, 2, 3, 4, 7}) {
    page.params.engineLayout = layout;
    EXPECT_EQ(thrown_by(page.params), 0) << layout;
  }
  // A grey job has no colour engine layout to format grey rows into.
  bandtest::Page grey(8, 1);
  grey.params.greyToColor = 1;
  grey.params.engineLayout = 1;
  EXPECT_EQ(thrown_by(grey.params), -204);
}

TEST(BandRendererBuild, NeverServesAnotherPage) {
  bandtest::Page page;
  BandRenderer r(page.params);
  // Even the parameters it was built from get a 0, so a caller cannot count on reusing a renderer
  // and has to build one per page.
  EXPECT_EQ(r.Reconfigure(page.params), 0);
}

// --- grey rows for colour engines ----------------------------------------------------

struct GreyCase {
  int layout;
  std::vector<std::uint8_t> expected;  // pixel of grey 0x80 (attribute 7), then the end pixel
};

class GreyToColour : public testing::TestWithParam<GreyCase> {};

TEST_P(GreyToColour, FormatsEachGreyPixel) {
  const GreyCase& c = GetParam();
  bandtest::ScriptedEngine scripted;
  bandtest::Page page(8, 4, 2);
  page.params.greyToColor = 1;
  page.params.engineLayout = c.layout;
  page.params.regionKind = 2;
  page.params.regionFlags = 2;
  page.params.attributeMode = 1;
  BandRenderer r(page.params);
  // The buffer exists only when attributes are in use. Its first byte belongs to the first pixel,
  // and the 7 should surface in layouts 3 and 7, which have a spare byte to carry it.
  if (r.extra_buffer(0)) r.extra_buffer(0)[0] = 7;
  // The engine records just enough bytes for one pixel and the end pixel, for example 2 * 4 = 8
  // for layout 3.
  engine().recordBytes = c.expected.size();
  // The second pixel, 0x81, lies outside the range set below. If it leaked through, it would
  // appear where the end pixel belongs.
  std::uint8_t row[9] = {0x80, 0x81};
  r.SetXRange(0, 1);
  KorvCommonHandle handle{};
  ASSERT_EQ(r.HalftoneRows(&handle, 1, row, nullptr, nullptr, nullptr, 1), 0);
  ASSERT_EQ(engine().halftones.size(), 1u);
  EXPECT_EQ(engine().halftones[0].in[0], c.expected);
}

// The end pixel is 255 in the colour bytes and 0 in the spare one, except in layout 4, where all
// four bytes are 0.
INSTANTIATE_TEST_SUITE_P(Layouts, GreyToColour,
                         testing::Values(GreyCase{1, {0x80, 0x80, 0x80, 255, 255, 255}},
                                         GreyCase{2, {0x80, 0x80, 0x80, 255, 255, 255}},
                                         GreyCase{3, {7, 0x80, 0x80, 0x80, 0, 255, 255, 255}},
                                         GreyCase{4, {0x80, 0x80, 0x80, 0, 0, 0, 0, 0}},
                                         GreyCase{7, {0x80, 0x80, 0x80, 7, 255, 255, 255, 0}}),
                         [](const auto& info) {
                           return "Layout" + std::to_string(info.param.layout);
                         });

TEST(BandRendererRows, WithoutAttributeBuffersTheAttributeIsZero) {
  bandtest::ScriptedEngine scripted;
  bandtest::Page page(8, 4, 2);
  page.params.greyToColor = 1;
  page.params.engineLayout = 3;
  BandRenderer r(page.params);
  EXPECT_EQ(r.extra_buffer(0), nullptr);
  // Two pixels and the end pixel at 4 bytes each.
  engine().recordBytes = 12;
  std::uint8_t row0[2] = {10, 20}, row1[2] = {30, 40};
  r.SetXRange(0, 2);
  KorvCommonHandle handle{};
  ASSERT_EQ(r.HalftoneRows(&handle, 2, row0, row1, nullptr, nullptr, 2), 0);
  const std::vector<std::uint8_t> line0 = {0, 10, 10, 10, 0, 20, 20, 20, 0, 255, 255, 255};
  const std::vector<std::uint8_t> line1 = {0, 30, 30, 30, 0, 40, 40, 40, 0, 255, 255, 255};
  EXPECT_EQ(engine().halftones[0].in[0], line0);
  EXPECT_EQ(engine().halftones[0].in[1], line1);
  EXPECT_EQ(engine().halftones[0].nLines, 2u);
}

TEST(BandRendererRows, XRangeKeepsTheBitPhase) {
  bandtest::ScriptedEngine scripted;
  // Left offset 3 dots at 2 bits a dot: 6 phase bits.
  bandtest::Page page(16, 4, 2, {120, 120}, {360, 120}, 1);
  BandRenderer r(page.params);
  r.SetXRange(1, 4);
  // Dot 3 of the row (1 pixel = 3 dots) after 6 phase bits: bit 12.
  EXPECT_EQ(r.first_dot(), 3u);
  // Four pixels at 360 / 120 = 3 dots each. Bit 12 from the comment above falls in byte 1, 4 bits
  // in, which is 2 dots at 2 bits a dot; hence the bit position of 2 and the output pointers one
  // byte into their rows.
  EXPECT_EQ(r.dot_count(), 12u);
  EXPECT_EQ(r.bit_position(), 2);
  EXPECT_EQ(r.engine_output(0), page.geometry->row_buffer() + 1);
  EXPECT_EQ(r.engine_output(1), page.geometry->row_buffer() + page.geometry->row_bytes() + 1);
  // The buffer holds two rows per plane, so the next plane starts two row lengths further on.
  EXPECT_EQ(r.plane_stride(), page.geometry->row_bytes() * 2);

  KorvCommonHandle handle{};
  std::uint8_t row[16 * 3] = {};
  ASSERT_EQ(r.HalftoneRows(&handle, 1, row, nullptr, nullptr, nullptr, 4), 0);
  const bandtest::HalftoneCall& c = engine().halftones.at(0);
  EXPECT_EQ(c.count, 12u);
  EXPECT_EQ(c.x0, 3u);
  EXPECT_EQ(c.bitPos, 2);
  EXPECT_EQ(c.planeStride, page.geometry->row_bytes() * 2);

  engine().halftoneResult = 518;
  EXPECT_EQ(r.HalftoneRows(&handle, 1, row, nullptr, nullptr, nullptr, 4), -3004);
}

TEST(BandRendererRows, RowsReachTheSinkAtTheRunningRow) {
  bandtest::Page page(8, 4, 2, {120, 120}, {120, 240});
  // Three top rows at 120 dpi are six rows at the 240 dpi output, the S6@0 below. The counts given
  // to WriteRows and SkipRows are output rows already and are not scaled.
  page.params.topRows = 3;
  BandRenderer r(page.params);
  EXPECT_EQ(r.StartPage(), 0);
  EXPECT_EQ(r.WriteRows(2), 0);
  EXPECT_EQ(r.SkipRows(4), 0);
  EXPECT_EQ(r.WriteRows(1), 0);
  // The top rows are skipped at the output resolution.
  EXPECT_EQ(page.sink.ops(), "S6@0 W2@6 S4@8 W1@12");
  page.sink.result = -4004;
  EXPECT_EQ(r.WriteRows(1), -4004);
  // The running row moves on even when the sink fails: 13 rows were passed before, and the refused
  // one still makes it 14.
  EXPECT_EQ(r.current_row(), 14u);
}

TEST(BandRendererEngine, PageEndCloseAndInkList) {
  bandtest::ScriptedEngine scripted;
  bandtest::Page page;
  BandRenderer r(page.params);
  // A null handle is answered with a code of its own and never reaches the engine, which is why
  // the counters below show two page calls and one close.
  EXPECT_EQ(r.EndPage(nullptr), -201);
  EXPECT_EQ(r.CloseEngine(nullptr), -200);
  KorvCommonHandle handle{};
  EXPECT_EQ(r.EndPage(&handle), 0);
  engine().startPageResult = 512;
  EXPECT_EQ(r.EndPage(&handle), -3002);
  engine().closeResult = 260;
  EXPECT_EQ(r.CloseEngine(&handle), -3004);
  EXPECT_EQ(engine().startPages, 2);
  EXPECT_EQ(engine().closes, 1);

  std::int8_t inks[16];
  EXPECT_EQ(r.GetInkList(inks), 0);
  // Here -1 becomes -3005, whereas MapEngineError would pass a negative code through unchanged;
  // positive codes such as 512 are mapped as usual.
  engine().inkListResult = -1;
  EXPECT_EQ(r.GetInkList(inks), -3005);
  // A refused request is not an empty list.
  engine().inkListResult = 512;
  EXPECT_EQ(r.GetInkList(inks), -3002);
}

}  // namespace
