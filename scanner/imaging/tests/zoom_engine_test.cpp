// The zoom driver: quotes, methods, formats, the band protocol at its
// edges and the checks of its bands.

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "scanner/imaging/tests/band-harness.h"
#include "scanner/imaging/tests/reference.h"
#include "scanner/imaging/zoom-engine.h"

namespace {

using tovantest::BandPlan;
using tovantest::Image;
using tovantest::MakeImage;
using tovantest::OutputShape;

// Builds an engine for `in` whose output rows are the packed pixel bytes plus `outPad`, so a test
// can give both sides the same stride or different ones. The method is narrowed to an unsigned
// char, so codes 0 to 255 arrive unchanged, the invalid ones included.
std::unique_ptr<ZoomEngine> Engine(const Image& in, int outWidth, int outHeight, int method,
                                   int outPad = 0) {
  tagIMAGE_SETTING s{in.width, in.height, in.rowBytes,
                     outWidth, outHeight, tovantest::PixelRowBytes(in.bits, outWidth) + outPad,
                     in.bits};
  return std::unique_ptr<ZoomEngine>(new ZoomEngine(&s, static_cast<unsigned char>(method)));
}

// Takes the geometry from the engine's own fields, so a padded output stride needs no second
// calculation in the test.
OutputShape Shape(const ZoomEngine& e) {
  return {e.Out_Width, e.Out_Height, e.Out_RowBytes, e.Out_RowBytes};
}

// Exec with `lines` input lines from `from`, asking for `want` lines.
int Feed(ZoomEngine& e, const Image& in, int from, int lines, int want, int* delivered = nullptr) {
  // The copy holds exactly the rows handed over, so a read before or after them leaves the vector.
  // `from + lines` must not pass the image height, because the iterators are not checked.
  std::vector<unsigned char> band(in.data.begin() + std::size_t(from) * in.rowBytes,
                                  in.data.begin() + std::size_t(from + lines) * in.rowBytes);
  // At least one row is allocated, so a request for 0 lines still comes with a real output buffer.
  std::vector<unsigned char> buf(std::size_t(std::max(want, 1)) * e.Out_RowBytes);
  // An empty vector's data() need not be null, so the empty band gets its null pointer explicitly.
  tagIMAGE_INFO bi{lines ? band.data() : nullptr, in.width, lines, in.rowBytes, in.bits};
  tagIMAGE_INFO bo{buf.data(), e.Out_Width, want, e.Out_RowBytes, in.bits};
  const int rc = e.Exec(&bi, &bo);
  // The count is stored whatever `rc` is, and the pixels are dropped: tests that use Feed judge
  // return codes and line counts only.
  if (delivered) *delivered = bo.Height;
  return rc;
}

TEST(TovanZoomEngine, FirstBandQuotes) {
  struct Case {
    int in, out, method;
    long want, quote;
  };
  // The leading term is want * in / out, cut to a whole number: 100 * 1000 / 300 gives 333, and
  // 100 * 300 / 1000 gives 30, to which the fixed 4 is added. In the last row that term alone is
  // 250, far beyond the 50 lines there are.
  const Case cases[] = {
      {1000, 500, 2, 100, 209},  // 200 + 4 + 5
      {1000, 300, 3, 100, 343},  // 333 + 4 + 6: the term in double, not 7 in float
      {1000, 100, 1, 10, 112},   // 100 + 4 + 8
      {300, 1000, 4, 100, 34},   // enlarging: no reduction term
      {200, 200, 4, 50, 52},     // no vertical scaling: out_lines + 2
      {50, 20, 2, 100, 50},      // capped at the image
  };
  for (const Case& c : cases) {
    Image in = MakeImage(4, c.in, 8);
    // Each quote comes from a fresh engine, because lines already received or carried would change
    // it.
    EXPECT_EQ(Engine(in, 4, c.out, c.method)->GetLineQuote(c.want), c.quote)
        << c.in << " -> " << c.out;
  }
  Image in = MakeImage(4, 10, 8);
  auto e = Engine(in, 4, 5, 2);
  EXPECT_EQ(e->GetLineQuote(0), 0);
  EXPECT_EQ(e->GetLineQuote(-3), 0);
  // Multiplying this request by the image height would overflow a long, yet the answer must still
  // be the 10 lines of the image.
  EXPECT_EQ(e->GetLineQuote(LONG_MAX), 10);
}

// Without vertical scaling: out + 2 first, then out, and out - 2 for the
// band that ends the image; every call delivers its request.
TEST(TovanZoomEngine, QuotesWithoutVerticalScaling) {
  Image in = MakeImage(6, 40, 24);
  tovantest::FillRandom(in, 1);
  auto e = Engine(in, 9, 40, 4);
  const auto r = tovantest::RunBands(*e, in, Shape(*e), BandPlan::Fixed(10));
  ASSERT_TRUE(r.ok()) << r.Describe();
  // The quotes add up to the 40 input lines: the two extra lines of the first band are made up for
  // by the last one, 12 + 10 + 10 + 8.
  EXPECT_EQ(r.quotes, (std::vector<long>{12, 10, 10, 8}));
  EXPECT_TRUE(tovantest::SamePixels(r.out, tovantest::RefZoom(in, 9, 40, 3)));
}

TEST(TovanZoomEngine, SurplusIsCarriedAndLowersTheNextQuote) {
  Image in = MakeImage(5, 100, 8);
  tovantest::FillRandom(in, 2);
  auto e = Engine(in, 5, 50, 2);
  int got = 0;
  const long q = e->GetLineQuote(10);
  EXPECT_EQ(q, 29);  // 20 + 4 + 5
  ASSERT_EQ(Feed(*e, in, 0, static_cast<int>(q), 10, &got), 0);
  EXPECT_EQ(got, 10);
  // Fourteen lines could be made and ten were asked for, so four wait in the engine for the next
  // call.
  EXPECT_EQ(e->carried, 4);  // rows 0 .. 26 fed make lines 0 .. 13
  // The four carried lines cover this request in full, so no input is needed.
  EXPECT_EQ(e->GetLineQuote(4), 0);
  // Only 6 of the 10 lines are still to be made, which gives 12 + 2 + 5 = 19. The fixed part is
  // now 2 where the first band had 4.
  EXPECT_EQ(e->GetLineQuote(10), (10 - 4) * 2 + 2 + 5);
}

TEST(TovanZoomEngine, MethodsAndBits) {
  struct Case {
    int method;
    short bits;
    int code;
  };
  // Code 2 answers a bit depth that the method does not take, code 4 a method outside 1 to 4. One
  // bit per pixel passes with method 1 and is refused with 2 and 3.
  const Case cases[] = {
      {1, 1, 0},  {1, 8, 0},  {1, 12, 0}, {1, 24, 0}, {1, 42, 0},   {2, 1, 2},
      {2, 16, 0}, {2, 24, 0}, {2, 36, 0}, {3, 1, 2},  {4, 14, 0},   {4, 48, 0},
      {1, 32, 2}, {3, 2, 2},  {0, 8, 4},  {5, 8, 4},  {255, 24, 4},
  };
  for (const Case& c : cases) {
    // Depths 2 and 32 borrow the pixels of an 8-bit image and are relabelled two lines below; for
    // the other depths that assignment changes nothing.
    Image in = MakeImage(10, 12, c.bits == 2 || c.bits == 32 ? 8 : c.bits);
    tovantest::FillRandom(in, 3);
    in.bits = c.bits;
    for (bool whole : {true, false}) {
      auto e = Engine(in, 7, 9, c.method);
      // The same code is expected from a call that holds the whole image and from a first band of
      // 6 lines that asks for 3.
      const int rc = whole ? Feed(*e, in, 0, 12, 9) : Feed(*e, in, 0, 6, 3);
      EXPECT_EQ(rc, c.code) << "method " << c.method << " bits " << c.bits << " whole " << whole;
      if (rc == 0 && whole) {
        // A second engine is needed, since `e` has already taken in all 12 lines.
        const auto r = tovantest::RunWhole(*Engine(in, 7, 9, c.method), in, Shape(*e));
        EXPECT_TRUE(tovantest::SamePixels(
            r.out, tovantest::RefZoom(in, 7, 9, c.method == 4 ? 3 : c.method)))
            << "method " << c.method << " bits " << c.bits;
      }
    }
  }
}

TEST(TovanZoomEngine, DimensionOfOneMeansNearest) {
  // Each size has a single dimension of 1, on the input side in the first two and on the output
  // side in the last two. Bicubic is requested each time, and both the engine's `method` field and
  // the pixels must show nearest-neighbour.
  for (auto [inW, inH, outW, outH] : {std::tuple{1, 9, 5, 7}, std::tuple{6, 1, 9, 4},
                                      std::tuple{6, 9, 1, 7}, std::tuple{6, 9, 5, 1}}) {
    Image in = MakeImage(inW, inH, 24);
    tovantest::FillRandom(in, 4);
    for (const BandPlan& plan : tovantest::StandardPlans()) {
      auto e = Engine(in, outW, outH, 4);
      const auto r = tovantest::RunBands(*e, in, Shape(*e), plan);
      ASSERT_TRUE(r.ok()) << inW << "x" << inH << " " << plan.Name() << ": " << r.Describe();
      EXPECT_EQ(e->method, 1);
      EXPECT_TRUE(tovantest::SamePixels(r.out, tovantest::RefZoom(in, outW, outH, 1)))
          << inW << "x" << inH << " -> " << outW << "x" << outH << " " << plan.Name();
    }
  }
}

TEST(TovanZoomEngine, BadGeometryAndBands) {
  Image in = MakeImage(8, 10, 8);
  for (auto [w, h, ow, oh] : {std::tuple{0, 10, 8, 10}, std::tuple{8, 0, 8, 10},
                              std::tuple{8, 10, -1, 10}, std::tuple{8, 10, 8, 0}}) {
    tagIMAGE_SETTING s{w, h, 8, ow, oh, 8, 8};
    ZoomEngine e(&s, 3);
    std::vector<unsigned char> band(80), out(80);
    tagIMAGE_INFO bi{band.data(), w, h, 8, 8}, bo{out.data(), ow, oh, 8, 8};
    EXPECT_EQ(e.Exec(&bi, &bo), kZMBadGeometry) << w << " " << h << " " << ow << " " << oh;
    // The refusal has to hold on a repeated call too, not just on the first.
    EXPECT_EQ(e.Exec(&bi, &bo), kZMBadGeometry);
  }
  // Rows too short for their pixels, on either side.
  for (auto [inRow, outRow] : {std::pair{7, 8}, std::pair{8, 7}}) {
    // Eight 8-bit pixels need 8 bytes, so a stride of 7 is one byte short.
    tagIMAGE_SETTING s{8, 10, inRow, 8, 10, outRow, 8};
    ZoomEngine e(&s, 2);
    std::vector<unsigned char> band(80), out(80);
    tagIMAGE_INFO bi{band.data(), 8, 10, inRow, 8}, bo{out.data(), 8, 10, outRow, 8};
    EXPECT_EQ(e.Exec(&bi, &bo), kZMBadGeometry);
  }
  // One valid engine serves all the bad bands below. Each step restores the field changed before
  // it, so that the next refusal has its own cause.
  auto e = Engine(in, 8, 10, 2);
  std::vector<unsigned char> band(80), out(80);
  tagIMAGE_INFO bi{band.data(), 9, 4, 8, 8}, bo{out.data(), 8, 4, 8, 8};
  EXPECT_EQ(e->Exec(&bi, &bo), kZMBadGeometry);  // wider band
  bi.Width = 8, bi.RowBytes = 16;
  EXPECT_EQ(e->Exec(&bi, &bo), kZMBadGeometry);  // another stride
  // The buffer holds only 10 rows of 8 bytes, so the refusal must come before an eleventh is read.
  bi.RowBytes = 8, bi.Height = 11;
  EXPECT_EQ(e->Exec(&bi, &bo), kZMBadGeometry);  // more lines than the image
  bi.Height = 0;
  EXPECT_EQ(e->Exec(&bi, &bo), kZMBadGeometry);  // an empty first band
  // Refused bands are not counted, so the engine still stands before its first line.
  EXPECT_EQ(e->linesReceived, 0);
}

TEST(TovanZoomEngine, EqualSizeBicubicIsCopiedAndNeedsEqualWidths) {
  Image in = MakeImage(8, 6, 8, 4);  // 12-byte rows
  tovantest::FillRandom(in, 5);
  // A pad of 4 on 8 packed bytes gives 12-byte output rows, equal to the input stride.
  auto same = Engine(in, 8, 6, 4, 4);
  const auto r = tovantest::RunWhole(*same, in, Shape(*same));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.out.data, in.data);  // the rows whole, padding and all

  // 8 pixels of 12-byte rows onto 10 pixels of 12-byte rows: the same
  // strides and heights, but a resize.
  auto wider = Engine(in, 10, 6, 4, 2);
  // Guards the premise of this case: with 10 + 2 bytes per row the strides match, and only the
  // widths tell the engine that it must resize.
  ASSERT_EQ(wider->Out_RowBytes, in.rowBytes);
  const auto w = tovantest::RunWhole(*wider, in, Shape(*wider));
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(tovantest::SamePixels(w.out, tovantest::RefZoom(in, 10, 6, 3, 2)));
}

// First bands of 1 to 3 lines are taken without reading before them (the
// band buffers are exact, so a stray read shows under AddressSanitizer),
// and so are front-ends that feed one line at a time whatever the quote.
TEST(TovanZoomEngine, ShortFirstBands) {
  Image in = MakeImage(7, 30, 48);
  tovantest::FillRandom(in, 6);
  for (int outH : {23, 30})
    for (int method : {1, 2, 4})
      for (int first : {1, 2, 3, -1}) {
        // An output height of 23 reduces and 30 leaves the height alone. A `first` of -1 selects
        // the feeding of single lines.
        auto e = Engine(in, 11, outH, method);
        Image out = MakeImage(11, outH, 48);
        int fed = 0, delivered = 0;
        auto feed = [&](int lines, int want) {
          std::vector<unsigned char> band(in.data.begin() + std::size_t(fed) * in.rowBytes,
                                          in.data.begin() + std::size_t(fed + lines) * in.rowBytes);
          std::vector<unsigned char> buf(std::size_t(std::max(want, 1)) * out.rowBytes);
          tagIMAGE_INFO bi{lines ? band.data() : nullptr, 7, lines, in.rowBytes, 48};
          tagIMAGE_INFO bo{buf.data(), 11, want, out.rowBytes, 48};
          const int rc = e->Exec(&bi, &bo);
          // Appends the delivered lines behind the earlier ones. This must run before `delivered`
          // is advanced, as the old count is the place to write at.
          std::copy(buf.begin(), buf.begin() + std::size_t(bo.Height) * out.rowBytes,
                    out.data.begin() + std::size_t(delivered) * out.rowBytes);
          fed += lines, delivered += bo.Height;
          return rc;
        };
        if (first > 0) {
          ASSERT_EQ(feed(first, 1), 0) << method << " " << first;
          // From here on the quotes make up for the short band: each quoted
          // band delivers all that was asked for.
          while (delivered < outH) {
            const int before = delivered;
            ASSERT_EQ(feed(static_cast<int>(e->GetLineQuote(4)), 4), 0);
            // The request stays at 4 up to the end, so the last call delivers only what is left:
            // with 23 lines and 1 from the first band, five calls give 4 and the sixth gives 2.
            ASSERT_EQ(delivered - before, std::min(4, outH - before)) << method << " " << first;
          }
        } else {
          // Once the 30 input lines are used up, empty bands ask for whatever is still due.
          while (delivered < outH)
            ASSERT_EQ(feed(fed < 30 ? 1 : 0, outH - delivered), 0);
        }
        // The quotes must also add up to the image exactly, with no line left over.
        EXPECT_EQ(fed, 30);
        EXPECT_TRUE(
            tovantest::SamePixels(out, tovantest::RefZoom(in, 11, outH, method == 4 ? 3 : method)))
            << outH << " " << method << " " << first;
      }
}

// Nearest-neighbour enlargement by 2 or more, fed in bands: every output
// line from its own source row, the last one included.
TEST(TovanZoomEngine, NearestEnlargementInBands) {
  // Each row has its own grey value, and the largest, 79 * 3 = 237, fits in 8 bits, so a line
  // taken from the wrong row cannot go unseen.
  Image in = MakeImage(5, 80, 8);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 5; ++x)
      tovantest::SetSample(in, x, y, 0, static_cast<std::uint32_t>(y * 3));
  const Image want = tovantest::RefZoom(in, 5, 160, 1);
  EXPECT_EQ(tovantest::Sample(want, 0, 159), 79u * 3);
  const std::vector<BandPlan> plans = {BandPlan::Fixed(1), BandPlan::Fixed(7), BandPlan::Fixed(16),
                                       BandPlan::Random(3, 30), BandPlan::Random(9, 5)};
  for (const BandPlan& plan : plans) {
    auto e = Engine(in, 5, 160, 1);
    const auto r = tovantest::RunBands(*e, in, Shape(*e), plan);
    ASSERT_TRUE(r.ok()) << plan.Name() << ": " << r.Describe();
    std::string where;
    EXPECT_TRUE(tovantest::SamePixels(r.out, want, &where)) << plan.Name() << ": " << where;
  }
  for (int scale : {3, 4}) {
    auto e = Engine(in, 5, 80 * scale, 1);
    const auto r = tovantest::RunBands(*e, in, Shape(*e), BandPlan::Fixed(7));
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_TRUE(tovantest::SamePixels(r.out, tovantest::RefZoom(in, 5, 80 * scale, 1)));
  }
}

// A front-end that always sends the empty band gets no failure after a
// whole image, and nothing drained.
TEST(TovanZoomEngine, EmptyBandAfterTheWholeImage) {
  Image in = MakeImage(6, 12, 24);
  tovantest::FillRandom(in, 7);
  for (int method : {1, 2, 3, 4}) {
    auto e = Engine(in, 9, 20, method);
    int got = -1;
    ASSERT_EQ(Feed(*e, in, 0, 12, 20, &got), 0);
    EXPECT_EQ(got, 20);
    // Starting at row 12 with 0 lines makes an empty slice at the end of the data, which is still
    // a valid range.
    EXPECT_EQ(Feed(*e, in, 12, 0, 5, &got), 0) << method;
    EXPECT_EQ(got, 0);
    EXPECT_EQ(e->GetLineQuote(5), 0);
    // The extra line is copied from row 0 because the image has no row 12 to slice; the engine
    // must refuse it by its count.
    EXPECT_EQ(Feed(*e, in, 0, 1, 5, &got), kZMBadGeometry) << "no lines past the image";
  }
}

TEST(TovanZoomEngine, CarryGrowsWithTheRequests) {
  Image in = MakeImage(9, 200, 8);
  tovantest::FillRandom(in, 8);
  for (auto [outH, method] : {std::pair{600, 4}, std::pair{77, 2}, std::pair{450, 1}}) {
    auto e = Engine(in, 9, outH, method);
    // The band sizes jump between 1 and 200 lines, so room that was enough after a small band is
    // not enough after a large one.
    const auto r = tovantest::RunBands(*e, in, Shape(*e), BandPlan::Cycle({1, 2, 9, 40, 200, 3}));
    ASSERT_TRUE(r.ok()) << outH << ": " << r.Describe();
    EXPECT_TRUE(
        tovantest::SamePixels(r.out, tovantest::RefZoom(in, 9, outH, method == 4 ? 3 : method)));
  }
}

TEST(TovanZoomEngine, MapOutputLine) {
  Image in = MakeImage(4, 101, 8);
  auto cubic = Engine(in, 4, 51, 4);  // I = 100, O = 50
  EXPECT_EQ(cubic->MapOutputLine(0), 0u);
  for (unsigned long n = 1; n <= 51; ++n) {
    const unsigned long m = cubic->MapOutputLine(n);
    ASSERT_GT(m, 0u) << n;
    EXPECT_EQ(50 * (m - 1) / 100 + 1, n);
    EXPECT_NE(50 * m / 100 + 1, n) << "the largest such m";
  }
  EXPECT_EQ(cubic->MapOutputLine(52), 0u);  // past the image
  EXPECT_EQ(cubic->MapOutputLine(~0ul), 0u);
  auto linear = Engine(in, 4, 51, 2);
  // Bilinear scales by the full heights: 1010 / 51 is 19 in whole numbers, less one gives 18.
  EXPECT_EQ(linear->MapOutputLine(10), 10u * 101 / 51 - 1);
  Image one = MakeImage(4, 1, 8);
  EXPECT_EQ(Engine(one, 4, 1, 3)->MapOutputLine(1), 0u);
  EXPECT_EQ(Engine(one, 4, 5, 2)->MapOutputLine(5), 5u * 1 / 5 - 1);
}

TEST(TovanZoomEngine, MissingMemoryGivesOne) {
  Image in = MakeImage(8, 20, 24);
  tovantest::FillRandom(in, 9);
  // The engine, its two context buffers and three resamplers.
  for (long successes = 1; successes <= 6; ++successes) {
    tovan::FailAllocationsAfter(successes);
    auto e = Engine(in, 5, 9, 4);
    const int rc = e ? Feed(*e, in, 0, 20, 9) : -1;
    tovan::ClearAllocationFault();
    EXPECT_EQ(rc, kZMNoMemory) << successes;
  }
  // The work buffer, the carry, the bicubic resampler's work memory; the
  // engine takes further bands after each.
  for (long successes = 0; successes <= 2; ++successes) {
    auto e = Engine(in, 5, 9, 4);
    // Armed only after the engine is built, so the count covers the allocations of Exec alone.
    tovan::FailAllocationsAfter(successes);
    const int rc = Feed(*e, in, 0, 8, 2);
    // The fault must be lifted here, because the two calls below need their memory.
    tovan::ClearAllocationFault();
    EXPECT_EQ(rc, kZMNoMemory) << successes;
    // How many lines the failed call took in is read from the engine, and feeding goes on from
    // there. The last band then completes the 20 lines: 14 if none were taken, 6 if all 8 were.
    const int from = e->linesReceived;
    EXPECT_EQ(Feed(*e, in, from, 6, 2), 0) << successes;
    EXPECT_EQ(Feed(*e, in, from + 6, 20 - from - 6, 9), 0) << successes;
  }
}

TEST(TovanZoomEngine, MinBandLines) {
  Image in = MakeImage(4, 10, 8);
  // The minimum is one line even where the quote is larger: the first quote for a single output
  // line here would be 2 + 4 + 5, capped at 10.
  EXPECT_EQ(Engine(in, 4, 5, 2)->GetMinBandLines(), 1);
}

}  // namespace
