// The straight and rotating band processors against a scripted engine and a
// recording sink: page position and blank rows, pairs and single lines by
// y ratio, bottom-up order, mirroring, rotation, the engine's contexts and
// the bands they refuse.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/port/job-error.h"
#include "core/port/port-testing.h"
#include "driver/band/band-processors.h"
#include "driver/band/tests/band-test-support.h"

namespace {

using bandtest::engine;
using job::BandBuffer;
using job::BandRect;
using Bytes = std::vector<std::uint8_t>;

// A band of `lines` rows of `width` pixels of `bytes` bytes, with room
// behind the last row for the engine's look at each line.
struct Band {
  // With the default recordBytes of 8, a last row of 4 one-byte pixels is read 4 bytes past its
  // end, which the 16 spare bytes cover.
  Band(int width, int lines, int bytes = 1, std::uint8_t fill = 0x80)
      : width(width),
        lines(lines),
        pixels(static_cast<std::size_t>(width * lines * bytes + 16), fill),
        plane{width * bytes, pixels.data()} {}
  // Page rows first .. first + lines.
  int Process(job::BandProcessor& p, int first = 0) {
    // The two rectangles must have the same height, as the processors refuse a band whose place on
    // the page has another number of rows.
    const BandRect band{0, 0, width, lines};
    const BandRect page{0, first, width, first + lines};
    return p.ProcessBand(&band, &plane, nullptr, &page, nullptr);
  }
  // Members are built in this order: plane takes its pointer from pixels, so pixels has to come
  // before it and must not be resized afterwards.
  int width, lines;
  Bytes pixels;
  BandBuffer plane;
};

std::vector<std::uint32_t> lines_per_call() {
  std::vector<std::uint32_t> n;
  for (const auto& c : engine().halftones)
    n.push_back(c.nLines);
  return n;
}

class Processors : public testing::Test {
 protected:
  // Built anew for each test and destroyed after the locals of the test body, so the close call
  // from a processor's destructor still reaches the scripted engine.
  bandtest::ScriptedEngine scripted_;
};

// --- page position ----------------------------------------------------------------

TEST_F(Processors, FirstBandAtRow16SkipsItsRowsAtTheYRatio) {
  // 120 dpi in and 240 out give two output rows for each input row. The 16 rows above the band
  // become 32 skipped output rows, and its two rows land at 32 and 34. next_row counts input rows,
  // hence 16 + 2 = 18.
  bandtest::Page page(8, 1, 2, {120, 120}, {120, 240});
  job::StraightBandProcessor p(page.params);
  ASSERT_EQ(p.StartPage(), 0);
  Band band(8, 2);
  ASSERT_EQ(band.Process(p, 16), 0);
  EXPECT_EQ(page.sink.ops(), "S16@0 S16@16 W2@32 W2@34");
  EXPECT_EQ(p.next_row(), 18u);
}

TEST_F(Processors, InBlankModeTheGapIsHalftonedWhite) {
  bandtest::Page page(8, 1);
  page.params.blankMode = 1;
  job::StraightBandProcessor p(page.params);
  Band band(8, 1);
  ASSERT_EQ(band.Process(p, 16), 0);
  // Eight white pairs, then the band's single line.
  EXPECT_EQ(page.sink.ops(), "W2@0 W2@2 W2@4 W2@6 W2@8 W2@10 W2@12 W2@14 W1@16");
  ASSERT_EQ(engine().halftones.size(), 9u);
  EXPECT_EQ(engine().halftones[0].in[0], Bytes(8, 255));
  EXPECT_EQ(engine().halftones[0].in[1], Bytes(8, 255));
  EXPECT_EQ(engine().halftones[0].count, 8u);
  EXPECT_EQ(engine().halftones[8].in[0], Bytes(8, 0x80));
}

TEST_F(Processors, BandsOutOfPageOrderAreRefused) {
  bandtest::Page page(8, 1);
  job::StraightBandProcessor p(page.params);
  Band band(8, 4);
  // Four rows from row 10 move the page position to 14. The refused band must leave that position
  // alone, which the accepted band at row 14 confirms.
  ASSERT_EQ(band.Process(p, 10), 0);
  const std::string before = page.sink.ops();
  // Rows 12 to 15 were handed on already; skipping back would wrap.
  EXPECT_EQ(band.Process(p, 12), -203);
  EXPECT_EQ(page.sink.ops(), before);
  EXPECT_EQ(band.Process(p, 14), 0);
}

TEST_F(Processors, BandWithoutRowsIsHarmlessToThePage) {
  for (const bool rotating : {false, true}) {
    SCOPED_TRACE(rotating ? "rotating" : "straight");
    bandtest::Page page(8, 1);
    std::unique_ptr<job::BandProcessor> p;
    if (rotating)
      p = std::make_unique<job::RotatingBandProcessor>(page.params);
    else
      p = std::make_unique<job::StraightBandProcessor>(page.params);
    // An empty band must not use up the page's start. This matters most to the rotating processor,
    // which takes one band per page and would otherwise refuse the real one that follows.
    ASSERT_EQ(p->StartPage(), 0);
    // A width and no rows, with or without a buffer behind them.
    const BandRect none{0, 0, 8, 0};
    const BandRect place{0, 0, 8, 0};
    BandBuffer empty{0, nullptr};
    EXPECT_EQ(p->ProcessBand(&none, &empty, nullptr, &place, nullptr), 0);
    EXPECT_EQ(p->ProcessBand(&none, nullptr, nullptr, &place, nullptr), 0);
    EXPECT_TRUE(engine().halftones.empty());
    EXPECT_EQ(page.sink.ops(), "");
    // The next band is the page's first.
    Band band(8, 2);
    EXPECT_EQ(band.Process(*p), 0);
    EXPECT_FALSE(engine().halftones.empty());
    // Both passes of the loop share one scripted engine, and the next pass begins by expecting an
    // empty log.
    engine().halftones.clear();
  }
}

// With two input pixels a dot (720 dpi in, 360 out) the engine reads two
// pixels for every dot, the last one's too: the row's next pixel where the
// row goes on past the band's printable part, and at the very end of a row
// of odd width a repeat of its last pixel.
TEST_F(Processors, TheLastDotOfAnOddRowPairsItsPixelWithItself) {
  struct Case {
    const char* label;
    int width, printable;
    Bytes engineInput;
  };
  const Case cases[] = {
      {"odd row", 7, 7, {10, 11, 12, 13, 14, 15, 16, 16}},
      {"the row goes on", 8, 7, {10, 11, 12, 13, 14, 15, 16, 17}},
      {"even row", 8, 8, {10, 11, 12, 13, 14, 15, 16, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    engine().halftones.clear();
    engine().recordBytes = 8;
    // The page is as wide as the printable part, not the band. 720 dpi in and 360 out make two
    // pixels a dot, so 7 pixels round up to 4 dots and the engine reads 8 pixels. The eighth is 17
    // where the row has one and a second 16 where it does not.
    bandtest::Page page(static_cast<std::uint32_t>(c.printable), 1, 2, {720, 720}, {360, 720});
    job::StraightBandProcessor p(page.params);
    ASSERT_EQ(p.StartPage(), 0);
    Band band(c.width, 1);
    for (int x = 0; x < c.width; ++x)
      band.pixels[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(10 + x);
    ASSERT_EQ(band.Process(p), 0);
    ASSERT_EQ(engine().halftones.size(), 1u);
    EXPECT_EQ(engine().halftones[0].count, 4u);
    EXPECT_EQ(engine().halftones[0].in[0], c.engineInput);
    // The host's row is not written past its end.
    EXPECT_EQ(band.pixels[static_cast<std::size_t>(c.width)], 0x80);
  }
}

struct FinishCase {
  const char* name;
  int lastRow;  // rows the bands covered, 0 for none
  int wholePage;
  // At the y ratio of 1 used here, input and output rows are the same number: bands ending at row
  // 60 of 100 leave 40. With no band at all, the rest of the page is filled only when wholePage is
  // set.
  std::uint32_t blank;  // rows skipped at the finish
};

class FinishPage : public testing::TestWithParam<FinishCase> {
 protected:
  bandtest::ScriptedEngine scripted_;
};

TEST_P(FinishPage, FillsTheRestOfThePage) {
  const FinishCase& c = GetParam();
  for (int blankMode : {0, 1}) {
    bandtest::Page page(8, 1);
    page.params.pageRows = 100;
    page.params.blankMode = blankMode;
    job::StraightBandProcessor p(page.params);
    // The band gets at least one row so that it can be built; when lastRow is 0 it is never
    // processed.
    Band band(8, c.lastRow > 0 ? c.lastRow : 1);
    if (c.lastRow > 0) {
      ASSERT_EQ(band.Process(p), 0);
    }
    // Taken before the finish, so that the later checks can tell rows written by the band from
    // rows added by the flush.
    const std::uint32_t written = page.sink.written();
    ASSERT_EQ(p.FinishPage(c.wholePage), 0);
    EXPECT_EQ(p.next_row(), 0u);
    if (!blankMode) {
      EXPECT_EQ(page.sink.skipped(), c.blank) << c.name;
      continue;
    }
    // Blank mode holds the rows back until they are flushed.
    EXPECT_EQ(page.sink.written(), written);
    EXPECT_EQ(p.deferred_rows(0), c.blank);
    // The two counts differ when no band reached the page: for NoBandWhole the first reads 100 and
    // the second 0. The flush must bring both back to 0.
    EXPECT_EQ(p.deferred_rows(1), c.lastRow > 0 ? c.blank : 0u);
    ASSERT_EQ(p.FlushBlankRows(0), 0);
    EXPECT_EQ(page.sink.written(), written + c.blank) << c.name;
    EXPECT_EQ(p.deferred_rows(0), 0u);
    EXPECT_EQ(p.deferred_rows(1), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FinishPage,
                         testing::Values(FinishCase{"BandsEndAt60", 60, 1, 40},
                                         FinishCase{"BandsEndAt60NotWhole", 60, 0, 40},
                                         FinishCase{"NoBandNotWhole", 0, 0, 0},
                                         FinishCase{"NoBandWhole", 0, 1, 100},
                                         FinishCase{"BandsFillThePage", 100, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- rows of a band ------------------------------------------------------------------

TEST_F(Processors, FiveRowsAreTwoPairsAndASingleLine) {
  bandtest::Page page(8, 1);
  job::StraightBandProcessor p(page.params);
  Band band(8, 5);
  for (int r = 0; r < 5; ++r)
    band.pixels[r * 8] = static_cast<std::uint8_t>(r);
  ASSERT_EQ(band.Process(p), 0);
  EXPECT_EQ(lines_per_call(), (std::vector<std::uint32_t>{2, 2, 1}));
  EXPECT_EQ(page.sink.ops(), "W2@0 W2@2 W1@4");
  const auto& h = engine().halftones;
  EXPECT_EQ(h[1].in[0][0], 2);
  EXPECT_EQ(h[1].in[1][0], 3);
  EXPECT_EQ(h[2].in[0][0], 4);
  EXPECT_EQ(h[2].y0, 4u);
}

TEST_F(Processors, YRatio3GivesEachRowThreeOutputRows) {
  bandtest::Page page(8, 1, 2, {120, 120}, {120, 360});
  job::StraightBandProcessor p(page.params);
  Band band(8, 2);
  band.pixels[8] = 9;
  ASSERT_EQ(band.Process(p), 0);
  // A ratio of 3 is made up as a pair and a single line, both fed from the same input row. Two
  // input rows thus give 2 + 1 + 2 + 1 = 6 output rows, and the 9 that marks the second row turns
  // up in the third and fourth calls.
  EXPECT_EQ(lines_per_call(), (std::vector<std::uint32_t>{2, 1, 2, 1}));
  EXPECT_EQ(page.sink.ops(), "W2@0 W1@2 W2@3 W1@5");
  const auto& h = engine().halftones;
  EXPECT_EQ(h[2].in[0][0], 9);
  EXPECT_EQ(h[2].in[1][0], 9);
  EXPECT_EQ(h[3].in[0][0], 9);
}

TEST_F(Processors, BottomUpHalftonesTheLastRowFirst) {
  bandtest::Page page(8, 1);
  page.params.bottomUp = 1;
  job::StraightBandProcessor p(page.params);
  Band band(8, 3);
  for (int r = 0; r < 3; ++r)
    band.pixels[r * 8] = static_cast<std::uint8_t>(10 + r);
  ASSERT_EQ(band.Process(p), 0);
  const auto& h = engine().halftones;
  ASSERT_EQ(h.size(), 2u);
  // The rows are marked 10, 11 and 12 from the top. Pairing starts at the bottom, so the pair is
  // 12 and 11, and the top row is left over as the single line.
  EXPECT_EQ(h[0].in[0][0], 12);
  EXPECT_EQ(h[0].in[1][0], 11);
  EXPECT_EQ(h[1].in[0][0], 10);
}

TEST_F(Processors, MirroringTurnsEachRowAround) {
  bandtest::Page page(4, 4, 2);
  page.params.mirror = 1;
  job::StraightBandProcessor p(page.params);
  Band band(4, 2, 3);
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 4; ++x)
      for (int b = 0; b < 3; ++b)
        band.pixels[(r * 4 + x) * 3 + b] = static_cast<std::uint8_t>('a' + x + 10 * b);
  // The letters step by one along x and by ten per channel, so the first pixel is a, k, u and the
  // last d, n, x. A reversal by bytes instead of by pixels would show as x, n, d at the start.
  ASSERT_EQ(band.Process(p), 0);
  // a b c d -> d c b a, each pixel whole.
  const Bytes row = {'d', 'n', 'x', 'c', 'm', 'w', 'b', 'l', 'v', 'a', 'k', 'u'};
  EXPECT_EQ(Bytes(band.pixels.begin(), band.pixels.begin() + 12), row);
  EXPECT_EQ(Bytes(band.pixels.begin() + 12, band.pixels.begin() + 24), row);
  // The engine logs 8 bytes a line by default, so just the first 8 of the row's 12 bytes can be
  // compared.
  EXPECT_EQ(engine().halftones.at(0).in[0], Bytes(row.begin(), row.begin() + 8));
}

TEST_F(Processors, BandIsClippedToThePrintableWidth) {
  bandtest::Page page(8, 1, 2, {120, 120}, {360, 120});
  page.params.printableWidth = 5;
  job::StraightBandProcessor p(page.params);
  Band band(8, 1);
  ASSERT_EQ(band.Process(p), 0);
  // 120 dpi in and 360 out make three dots a pixel: the 8 pixels are cut to 5 first, and 5 * 3 =
  // 15 dots reach the engine.
  EXPECT_EQ(engine().halftones.at(0).count, 15u);
  EXPECT_EQ(engine().halftones.at(0).x0, 0u);
}

TEST_F(Processors, RotationTurnsColumnsIntoRows) {
  bandtest::Page page(8, 1);
  job::RotatingBandProcessor p(page.params);
  Band band(2, 3);
  const char pixels[] = "abcdef";
  std::copy(pixels, pixels + 6, band.pixels.begin());
  // One byte more than the rotated row holds, to show that white follows its three pixels.
  engine().recordBytes = 4;
  ASSERT_EQ(band.Process(p), 0);
  ASSERT_EQ(engine().halftones.size(), 1u);
  const bandtest::HalftoneCall& h = engine().halftones[0];
  EXPECT_EQ(h.nLines, 2u);
  EXPECT_EQ(h.count, 3u);
  // The band's rows are ab, cd and ef. Each column is read from the bottom up, so column 0 gives
  // e, c, a and column 1 gives f, d, b: a band of 2 by 3 turns into two rows of three pixels.
  EXPECT_EQ(h.in[0], (Bytes{'e', 'c', 'a', 255}));
  EXPECT_EQ(h.in[1], (Bytes{'f', 'd', 'b', 255}));
  EXPECT_EQ(page.sink.ops(), "W2@0");
  // A rotated page comes as one band: a second one has no place.
  EXPECT_EQ(band.Process(p), -203);
}

TEST_F(Processors, RotatedRowsAreCutToThePrintableWidth) {
  bandtest::Page page(8, 1);
  page.params.printableWidth = 2;
  job::RotatingBandProcessor p(page.params);
  Band band(1, 3);
  const char pixels[] = "abc";
  std::copy(pixels, pixels + 3, band.pixels.begin());
  engine().recordBytes = 3;
  ASSERT_EQ(band.Process(p), 0);
  // The top row falls off: an output row holds at most two pixels.
  EXPECT_EQ(engine().halftones.at(0).in[0], (Bytes{'c', 'b', 255}));
  EXPECT_EQ(engine().halftones.at(0).count, 2u);
}

TEST_F(Processors, RotatedRowLongerThanThePageIsRefused) {
  bandtest::Page page(2, 1);
  // A printable width of 100 keeps the cut from shortening the row. The band's 3 rows would then
  // make a row of 3 pixels on a page set up for 2, and it is refused before any engine call.
  page.params.printableWidth = 100;
  job::RotatingBandProcessor p(page.params);
  Band band(1, 3);
  EXPECT_EQ(band.Process(p), -203);
  EXPECT_TRUE(engine().halftones.empty());
}

TEST_F(Processors, MirroredAttributesFollowTheirPixels) {
  bandtest::Page page(4, 4, 2);
  page.page.imageMode = 11;  // two contexts, attributes in a plane of their own
  page.params.mirror = 1;
  job::StraightBandProcessor p(page.params);
  Band band(4, 1, 3);
  Bytes attributes = {1, 2, 3, 4};
  BandBuffer plane2{4, attributes.data()};
  const BandRect rect{0, 0, 4, 1};
  ASSERT_EQ(p.ProcessBand(&rect, &band.plane, &plane2, &rect, nullptr), 0);
  // There is one attribute byte a pixel. They have to be reversed along with the pixels, or each
  // would describe the pixel at the opposite end of the row.
  EXPECT_EQ(attributes, (Bytes{4, 3, 2, 1}));
}

TEST_F(Processors, RowsAreConvertedInPlaceBeforeTheEngine) {
  bandtest::Page page(2, 4, 2);
  page.params.pixelFormat = 2;  // B,G,R to an R,G,B engine
  job::StraightBandProcessor p(page.params);
  Band band(2, 1, 3);
  const Bytes bgr = {1, 2, 3, 4, 5, 6};
  std::copy(bgr.begin(), bgr.end(), band.pixels.begin());
  engine().recordBytes = 6;
  ASSERT_EQ(band.Process(p), 0);
  const Bytes rgb = {3, 2, 1, 6, 5, 4};
  EXPECT_EQ(engine().halftones.at(0).in[0], rgb);
  // The conversion rewrites the host's own buffer. Handing the same band in twice would swap the
  // first and third bytes back.
  EXPECT_EQ(Bytes(band.pixels.begin(), band.pixels.begin() + 6), rgb);
}

TEST_F(Processors, EveryWhiteRowStaysWhiteAfterItsConversion) {
  // R,G,B,x pixels to an x,R,G,B engine: converting the white row a second
  // time would move its bytes round once more.
  bandtest::Page page(2, 4, 2);
  page.params.pixelFormat = 7;
  page.params.engineLayout = 3;
  page.params.blankMode = 1;
  job::StraightBandProcessor p(page.params);
  Band band(2, 2, 4, 0);
  // This band covers rows 2 and 3 and the next one rows 6 and 7, so a white pair is due before
  // each. The white row starts as 255, 255, 255, 0 and one conversion makes it 0, 255, 255, 255; a
  // second would give 255, 0, 255, 255.
  ASSERT_EQ(band.Process(p, 2), 0);
  ASSERT_EQ(band.Process(p, 6), 0);
  const Bytes white = {0, 255, 255, 255, 0, 255, 255, 255};
  const auto& h = engine().halftones;
  ASSERT_EQ(h.size(), 4u);  // white pair, band pair, white pair, band pair
  for (int i : {0, 2}) {
    EXPECT_EQ(h[i].in[0], white) << i;
    EXPECT_EQ(h[i].in[1], white) << i;
  }
}

// --- contexts and refusals ---------------------------------------------------------

struct ContextCase {
  const char* name;
  int imageMode;
  int attributePlane;  // regionKind 2 with flag bit 1
  int attributeMode;
  // The expected open call, in the order twoContexts, mode1, mode2, override1, override2. A mode2
  // of -1 means that no options were given for a second context.
  bandtest::OpenCall open;
};

class EngineContexts : public testing::TestWithParam<ContextCase> {
 protected:
  bandtest::ScriptedEngine scripted_;
};

TEST_P(EngineContexts, FollowTheImageModeAndAttributes) {
  const ContextCase& c = GetParam();
  bandtest::Page page(8, 4, 2);
  page.page.imageMode = c.imageMode;
  // A value that none of the modes uses, so the overrides show where it went. It reaches the
  // single context as 7. With two contexts, attribute mode 1 gives 0 and 1 in its place, mode 2
  // gives 7 to both, and without an attribute plane both are -1.
  page.params.overrideValue = 7;
  if (c.attributePlane) {
    page.params.regionKind = 2;
    page.params.regionFlags = 2;
    page.params.attributeMode = c.attributeMode;
  }
  job::StraightBandProcessor p(page.params);
  // Building the processor is enough to open the engine; no page has been started yet.
  ASSERT_EQ(engine().opens.size(), 1u);
  const bandtest::OpenCall& o = engine().opens[0];
  EXPECT_EQ(o.twoContexts, c.open.twoContexts);
  EXPECT_EQ(o.mode1, c.open.mode1);
  EXPECT_EQ(o.mode2, c.open.mode2);
  EXPECT_EQ(o.override1, c.open.override1);
  EXPECT_EQ(o.override2, c.open.override2);
  EXPECT_EQ(p.two_contexts(), c.open.twoContexts);
}

// Image mode 11 opens two contexts with modes 5 and 2, and mode 10 opens two with 0 and 2. Image
// mode 2 normally opens one, but an attribute plane in attribute mode 1 makes it two contexts of
// the same mode, told apart by their overrides 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineContexts,
    testing::Values(ContextCase{"Photo", 5, 0, 0, {0, 5, -1, 7, -1}},
                    ContextCase{"Auto", 11, 0, 0, {1, 5, 2, -1, -1}},
                    ContextCase{"Ten", 10, 0, 0, {1, 0, 2, -1, -1}},
                    ContextCase{"AutoWithAttributes", 11, 1, 1, {1, 5, 2, 0, 1}},
                    ContextCase{"AutoWithOtherAttributes", 11, 1, 2, {1, 5, 2, 7, 7}},
                    ContextCase{"AttributesPickTheContext", 2, 1, 1, {1, 2, 2, 0, 1}},
                    ContextCase{"OtherAttributeMode", 2, 1, 2, {0, 2, -1, 7, -1}}),
    [](const auto& info) { return std::string(info.param.name); });

long thrown_by(const job::BandProcessorParams& p, bool rotating = false) {
  try {
    // A processor that does get built is destroyed at the end of the try block, so a successful
    // call also adds one to the engine's close count.
    std::unique_ptr<job::BandProcessor> bp(job::CreateBandProcessor(
        p, rotating ? job::BandProcessor::kRotating : job::BandProcessor::kStraight));
  } catch (const job::JobError& e) {
    return e.code();
  }
  return 0;
}

TEST_F(Processors, FailedBuildsGiveTheEngineBack) {
  bandtest::Page page(8, 4, 2);
  page.params.pixelFormat = 5;
  EXPECT_EQ(thrown_by(page.params), -204);
  // The count runs on through the whole test. Each refused format adds one, because the engine was
  // already open when the build failed; the failed open adds none, and the final successful build
  // adds one as its processor goes away.
  EXPECT_EQ(engine().closes, 1);

  page.params.pixelFormat = 4;
  page.params.blankMode = 1;
  EXPECT_EQ(thrown_by(page.params, true), -204);
  EXPECT_EQ(engine().closes, 2);

  // An engine that never opens leaves nothing to close.
  engine().openDefault = 512;
  page.params.pixelFormat = 1;
  EXPECT_EQ(thrown_by(page.params), -3002);
  EXPECT_EQ(engine().closes, 2);

  engine().openDefault = 0;
  EXPECT_EQ(thrown_by(page.params, true), 0);
  EXPECT_EQ(engine().closes, 3);
}

TEST_F(Processors, EveryBufferThatIsNotHadFailsTheBuild) {
  bandtest::Page page(8, 4, 2);
  page.params.greyToColor = 1;
  page.params.engineLayout = 7;
  page.params.regionKind = 2;
  page.params.regionFlags = 2;
  page.params.attributeMode = 1;  // two contexts, attribute buffers
  page.params.blankMode = 1;
  int failures = 0;
  // Each round makes a later allocation fail, until k passes the last one and the build succeeds.
  // Ten failures therefore mean ten allocations, with k = 11 ending the loop.
  for (long k = 1;; ++k) {
    port::set_mem_faults({0, 0, 0, 0, k});
    const long code = thrown_by(page.params, true);
    port::clear_mem_faults();
    if (code == 0) break;
    EXPECT_EQ(code, -205) << k;
    ++failures;
    // The engine opens only after the renderer's own buffers.
    EXPECT_EQ(engine().closes, static_cast<int>(engine().opens.size())) << k;
    // Stops the loop if the build keeps failing for a reason other than the injected fault.
    ASSERT_LT(k, 50);
  }
  // Two conversion, two attribute, the white and its attributes, two
  // rotation and two attribute rotation rows.
  EXPECT_EQ(failures, 10);
}

TEST_F(Processors, BandsTheyCannotRead) {
  bandtest::Page page(8, 1);
  job::StraightBandProcessor p(page.params);
  Bytes pixels(64, 0);
  BandBuffer plane{8, pixels.data()};
  BandBuffer noData{8, nullptr};
  // One byte less than the 8 that a row of 8 one-byte pixels needs.
  BandBuffer shortStride{7, pixels.data()};
  const BandRect band{0, 0, 8, 2};
  const BandRect page2{0, 0, 8, 2};
  const BandRect wrongPage{0, 0, 8, 3};
  EXPECT_EQ(p.ProcessBand(&band, nullptr, nullptr, &page2, nullptr), -203);
  EXPECT_EQ(p.ProcessBand(&band, &noData, nullptr, &page2, nullptr), -203);
  EXPECT_EQ(p.ProcessBand(&band, &shortStride, nullptr, &page2, nullptr), -203);
  EXPECT_EQ(p.ProcessBand(&band, &plane, nullptr, &wrongPage, nullptr), -203);
  EXPECT_TRUE(page.sink.calls.empty());
  // The same band at row 0 is then accepted, so the refusals neither moved the page position nor
  // left an error behind.
  EXPECT_EQ(p.ProcessBand(&band, &plane, nullptr, &page2, nullptr), 0);
}

TEST_F(Processors, AttributesInTheirOwnPlaneNeedThatPlane) {
  bandtest::Page page(8, 4, 2);
  page.page.imageMode = 11;  // two contexts
  job::StraightBandProcessor p(page.params);
  ASSERT_EQ(p.attribute_bytes(), 1u);
  Band band(8, 2, 3);
  const BandRect rect{0, 0, 8, 2};
  // The pixel plane alone is not enough here. Image mode 11 gives the page two contexts, and the
  // attribute byte of each pixel has to come from the second plane.
  EXPECT_EQ(p.ProcessBand(&rect, &band.plane, nullptr, &rect, nullptr), -203);
  Bytes attributes(32, 1);
  BandBuffer plane2{8, attributes.data()};
  EXPECT_EQ(p.ProcessBand(&rect, &band.plane, &plane2, &rect, nullptr), 0);
}

TEST_F(Processors, FirstFailureEndsTheBand) {
  bandtest::Page page(8, 1);
  job::StraightBandProcessor p(page.params);
  Band band(8, 6);
  engine().halftoneResult = 768;
  // Six rows would take three engine calls, but the first failure ends the band before the sink
  // sees anything. The engine's 768 comes back as -3003, while the sink's own code, tested next,
  // is passed on unchanged.
  EXPECT_EQ(band.Process(p), -3003);
  EXPECT_EQ(engine().halftones.size(), 1u);
  EXPECT_TRUE(page.sink.calls.empty());
  engine().halftoneResult = 0;
  page.sink.result = -4004;
  EXPECT_EQ(band.Process(p, 6), -4004);
  EXPECT_EQ(page.sink.calls.size(), 1u);
}

TEST_F(Processors, PageEndResetsAndDestructionClosesTheEngine) {
  bandtest::Page page(8, 1);
  {
    job::StraightBandProcessor p(page.params);
    EXPECT_EQ(p.EndPage(), 0);
    EXPECT_EQ(engine().startPages, 1);
    // Reconfiguring keeps the engine open. The inner scope is there so that the close can be
    // counted once the processor is gone.
    EXPECT_EQ(p.Reconfigure(page.params), 0);
    EXPECT_EQ(engine().closes, 0);
  }
  EXPECT_EQ(engine().closes, 1);
}

TEST_F(Processors, WhiteRowsOfEachFormat) {
  const struct {
    int format;
    Bytes white;
  } cases[] = {{0, {255, 255}},
               {1, {255, 255, 255, 255}},
               {2, {255, 255, 255, 255}},
               {3, {0, 255, 255, 255, 0, 255}},
               {7, {255, 255, 255, 0, 255, 255}}};
  for (const auto& c : cases) {
    bandtest::Page page(8, c.format == 0 ? 1 : 4, 2);
    page.params.pixelFormat = c.format;
    page.params.blankMode = 1;
    job::StraightBandProcessor p(page.params);
    // The white row is ready as soon as the processor is built in blank mode, before any band or
    // page start.
    ASSERT_NE(p.white_row(), nullptr);
    // Just the first bytes of the row are compared. For formats 3 and 7 these are six, enough to
    // show that the zero byte stands at the front of each pixel in format 3 and behind the first
    // pixel's three 255s in format 7.
    EXPECT_EQ(Bytes(p.white_row(), p.white_row() + c.white.size()), c.white) << c.format;
  }
}

}  // namespace
