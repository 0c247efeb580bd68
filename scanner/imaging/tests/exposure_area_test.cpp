// The exposure analysis' area, histograms, percentile searches, level
// helpers and token splitter.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "scanner/imaging/exposure.h"
#include "scanner/imaging/tests/band-harness.h"
#include "scanner/imaging/tests/exposure-reference.h"

namespace {

using tovantest::Image;

// Doubling the corners makes an upright area: corners 0 and 1 coincide, and so do 2 and 3.
AREA Rect(int left, int top, int right, int bottom) {
  AREA a;
  a.corner[0] = a.corner[1] = {left, top};
  a.corner[2] = a.corner[3] = {right, bottom};
  return a;
}

// Corners go in the order leftmost, topmost, rightmost, bottommost; AE_SetArea refuses an area
// whose corner 0 is not the leftmost.
AREA Quad(COORDINATE left, COORDINATE top, COORDINATE right, COORDINATE bottom) {
  AREA a;
  a.corner[0] = left, a.corner[1] = top, a.corner[2] = right, a.corner[3] = bottom;
  return a;
}

// The record borrows the image's pixels, so the image must outlive it. Order 0 takes byte 0 of a
// pixel as channel 0, and order 1 takes byte 2.
AE_BmpInfo Bmp(Image& img, AREA area, short order = 0) {
  AE_BmpInfo b{};
  b.pixels = img.data.data();
  b.width = img.width, b.height = img.height, b.rowBytes = img.rowBytes;
  b.bits = 24;
  b.area = area;
  b.Order = order;
  return b;
}

// Sums the library's global histogram, which holds the result of the latest histogram call.
std::int64_t HistTotal(int c) {
  return std::accumulate(AE_Hist[c], AE_Hist[c] + 256, std::int64_t{0});
}

// The margin is a percentage of the whole extent, split between both sides: 10 of 100 takes 5 from
// each. Margins of 90 and 120 give the same bounds, so it is capped, and a negative one acts as 0.
TEST(TovanExposureArea, MarginsAndBounds) {
  struct Case {
    int margin;
    int bounds[4];
  };
  const Case cases[] = {
      {10, {5, 95, 5, 95}},
      {120, {45, 55, 45, 55}},
      {90, {45, 55, 45, 55}},
      {-5, {0, 100, 0, 100}},
  };
  for (const Case& c : cases) {
    const AREA a = Rect(0, 0, 100, 100);
    ASSERT_TRUE(AE_SetArea(&a, c.margin));
    EXPECT_FALSE(AE_Rotated);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(AE_AreaBounds[i], c.bounds[i]) << c.margin << " bound " << i;
  }
  // The visit stops before column and row 100: columns and rows 5..95.
  Image img = tovantest::MakeImage(120, 120, 24);
  // The frame is 255 and the expected window 10, so a visit one column too wide shows up in the
  // 255 bin and one too narrow lowers the count at 10. The window is 95 - 5 + 1 = 91 pixels each
  // way.
  tovantest::Fill(img, 255);
  for (int y = 5; y <= 95; ++y)
    for (int x = 5; x <= 95; ++x)
      for (int ch = 0; ch < 3; ++ch)
        tovantest::SetSample(img, x, y, ch, 10);
  const AE_BmpInfo b = Bmp(img, Rect(0, 0, 100, 100));
  ASSERT_TRUE(AE_HistogramArea(&b, AE_MarginPercent));
  EXPECT_EQ(AE_HistCount, 91 * 91);
  EXPECT_EQ(AE_Hist[0][10], 91 * 91);
  EXPECT_EQ(AE_Hist[2][255], 0);
  // This histogram is indexed by the sum of the three channels, here 10 + 10 + 10.
  EXPECT_EQ(AE_SumHist[30], 91 * 91);
}

TEST(TovanExposureArea, RefusedAreas) {
  // An area is either upright, with both corner pairs coinciding, or rotated, with both pairs
  // apart; a mixture is refused. The last entry must pass, which shows that the others are not
  // refused for some shared reason.
  const AREA refused[] = {
      Quad({0, 0}, {0, 0}, {100, 100}, {90, 100}),  // a square top, a slanted bottom
      Quad({0, 5}, {5, 0}, {10, 5}, {10, 5}),       // a slanted top, a square bottom
      Quad({5, 0}, {0, 0}, {10, 10}, {10, 10}),     // corner 0 not the leftmost
      Quad({0, 2}, {0, 0}, {10, 3}, {5, 10}),       // edge 0-1 is vertical
      Quad({0, 0}, {0, 0}, {10, 10}, {10, 10}),     // valid: the control case
  };
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(AE_SetArea(&refused[i], 0), i == 4) << i;
  // A rotated area with a margin must not be turned inside out.
  const AREA a = Quad({0, 50}, {50, 0}, {100, 50}, {50, 100});
  EXPECT_TRUE(AE_SetArea(&a, 90));
}

// Inside the diamond the distances |x - 50| and |y - 50| add up to at most 50, or 40 with the
// margin. Points on the edge belong to the area: (75, 75) adds up to 50 and (70, 70) to 40.
TEST(TovanExposureArea, RotatedAreasAndTheirMargins) {
  const AREA diamond = Quad({0, 50}, {50, 0}, {100, 50}, {50, 100});
  struct Point {
    int x, y;
    bool in, inWithMargin;
  };
  // A margin of 20 shrinks the diamond to (10, 50), (50, 10), (90, 50),
  // (50, 90).
  const Point points[] = {{50, 50, true, true},   {50, 2, true, false}, {50, 12, true, true},
                          {8, 50, true, false},   {12, 50, true, true}, {10, 10, false, false},
                          {90, 90, false, false}, {70, 70, true, true}, {75, 75, true, false}};
  ASSERT_TRUE(AE_SetArea(&diamond, 0));
  EXPECT_TRUE(AE_Rotated);
  for (const Point& p : points)
    EXPECT_EQ(AE_InArea(p.x, p.y), p.in) << p.x << "," << p.y;
  // AE_InArea answers for the area set last, so the second set of checks needs this call first.
  ASSERT_TRUE(AE_SetArea(&diamond, 20));
  for (const Point& p : points)
    EXPECT_EQ(AE_InArea(p.x, p.y), p.inWithMargin) << p.x << "," << p.y << " with margin";
}

TEST(TovanExposureArea, HistogramInputs) {
  // Byte 0 of every pixel is 10 and byte 2 is 30, so the level found in a channel tells which byte
  // was read. The twelve pixels make every full count 12.
  Image img = tovantest::MakeImage(4, 3, 24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      tovantest::SetSample(img, x, y, 0, 10), tovantest::SetSample(img, x, y, 2, 30);
  AE_BmpInfo b = Bmp(img, Rect(0, 0, 4, 3));
  ASSERT_TRUE(AE_HistogramArea(&b, 0));
  EXPECT_EQ(AE_Hist[0][10], 12);
  b.Order = 1;  // B, G, R
  ASSERT_TRUE(AE_HistogramArea(&b, 0));
  EXPECT_EQ(AE_Hist[0][30], 12);
  ASSERT_TRUE(AE_HistogramAveraged(&b, 0));
  EXPECT_EQ(AE_Hist[2][10], 12);
  b.Order = 2;  // no order: nothing counted
  EXPECT_FALSE(AE_HistogramArea(&b, 0));
  // A count of 0 also shows that a refused call does not leave the previous call's 12 behind.
  EXPECT_EQ(AE_HistCount, 0);

  // Each refused record breaks one thing only. That is why it is rebuilt after the depth test and
  // why rowBytes goes back to 12 before the pixels are set to null.
  AE_BmpInfo bad = Bmp(img, Rect(0, 0, 4, 3));
  bad.bits = 48;
  EXPECT_FALSE(AE_HistogramArea(&bad, 0));
  bad = Bmp(img, Rect(0, 0, 4, 3));
  bad.rowBytes = 11;  // rows shorter than their pixels
  EXPECT_FALSE(AE_HistogramAveraged(&bad, 0));
  bad.rowBytes = 12, bad.pixels = nullptr;
  EXPECT_FALSE(AE_HistogramArea(&bad, 0));
  const AE_BmpInfo empty = Bmp(img, Rect(2, 2, 2, 2));
  EXPECT_FALSE(AE_HistogramArea(&empty, 0));
  const AE_BmpInfo outside = Bmp(img, Rect(10, 10, 20, 20));
  EXPECT_FALSE(AE_HistogramAveraged(&outside, 0));
}

// The summed-area table gives the direct box sums' averages, whatever the
// area, margin, order and mixing.
TEST(TovanExposureArea, BoxAverageMatchesTheDirectSums) {
  // The mixture can leave 0..255 at both ends: the first row adds up to 1.1, so white gives 280.5,
  // and the -0.3 in the second row takes pure blue below zero. Both forms must clamp alike.
  const double mix[3][3] = {{0.85, 0.2, 0.05}, {0.1, 0.85, -0.3}, {0.02, 0.4, 0.85}};
  struct Case {
    int width, height;
    AREA area;
    int margin;
    short order;
    bool mixed;
  };
  const Case cases[] = {
      {200, 150, Rect(0, 0, 200, 150), 0, 0, false},  // 30 000 positions: 1 x 3 boxes
      {420, 300, Rect(0, 0, 420, 300), 0, 1, false},  // 126 000: 3 x 4
      {420, 300, Rect(-20, 7, 400, 320), 10, 0, false},
      {420, 300, Quad({0, 150}, {200, 0}, {420, 140}, {230, 299}), 0, 0, false},
      {420, 300, Quad({0, 150}, {200, 0}, {420, 140}, {230, 299}), 15, 1, false},
      {420, 300, Rect(0, 0, 420, 300), 0, 0, true},
      {300, 260, Quad({5, 100}, {150, 3}, {290, 120}, {170, 255}), 0, 1, true},
      {100, 100, Quad({0, 50}, {50, 0}, {100, 50}, {50, 100}), 0, 0, false},  // pixel by pixel
  };
  for (const Case& c : cases) {
    // Five bytes of padding make the stride differ from three times the width, so code that
    // confuses the two fails here.
    Image img = tovantest::MakeImage(c.width, c.height, 24, 5);
    tovantest::FillRandom(img, c.width + c.margin);
    const AE_BmpInfo b = Bmp(img, c.area, c.order);
    // The mixed form takes no margin, so the reference gets 0 for it. The reference keeps its own
    // histogram, which the library call that follows does not overwrite.
    const auto want =
        tovantest::RefBoxHistogram(b, c.mixed ? 0 : c.margin, c.mixed ? mix : nullptr);
    const bool ok = c.mixed ? AE_HistogramMixed(&b, mix) : AE_HistogramAveraged(&b, c.margin);
    ASSERT_EQ(ok, want.ok) << c.width << "x" << c.height;
    EXPECT_EQ(AE_HistCount, want.count) << c.width << "x" << c.height;
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_EQ(std::memcmp(AE_Hist[ch], want.hist[ch], sizeof want.hist[ch]), 0)
          << c.width << "x" << c.height << " channel " << ch;
  }
  // A small rotated area keeps the count of every visited position.
  Image img = tovantest::MakeImage(100, 100, 24);
  const AE_BmpInfo b = Bmp(img, Quad({0, 50}, {50, 0}, {100, 50}, {50, 100}));
  ASSERT_TRUE(AE_HistogramAveraged(&b, 0));
  // The count is the full 100 x 100 bounding square, while the histogram holds only the pixels
  // inside the diamond. The two totals therefore differ for a rotated area.
  EXPECT_EQ(AE_HistCount, 10000);
  EXPECT_LT(HistTotal(0), 10000);
}

// One channel with 10 samples at level 100 and 10 at level 200.
void TwoPeaks() {
  // The window has to be counted after the histogram is filled, because the searches take their
  // share from AE_WindowCount. Channels 1 and 2 stay empty and serve as the empty-window case.
  std::memset(AE_Hist, 0, sizeof AE_Hist);
  AE_Hist[0][100] = AE_Hist[0][200] = 10;
  const short lo[3] = {0, 0, 0};
  AE_CountWindow(lo, 255);
}

TEST(TovanExposureLevels, SearchesOnAHandBuiltHistogram) {
  TwoPeaks();
  EXPECT_EQ(AE_WindowCount[0], 20);
  // lo is used only by the search from the top and hi only by the one from the bottom.
  struct Case {
    bool fromTop;
    double lo;
    int start, hi;
    double ratio, want;
  };
  // A ratio of 0.25 looks for 5 of the 20 samples, half of the first bin met: 201 - 0.5 from the
  // top and 99 + 0.5 from the bottom. At 0.75 the 15 samples use up bin 200 and half of bin 100,
  // giving 100.5. The share is of the whole window even when the search starts partway.
  const Case cases[] = {
      {true, 0, 255, 0, 0.25, 200.5},                                     // within the bin at 200
      {true, 210, 255, 0, 0.25, 210},                                     // never below lo
      {true, 0, 255, 0, 0.75, 100.5},    {true, 0, 150, 0, 0.25, 100.5},  // from 150 down
      {true, 30, 255, 0, 1.0, 30},                                        // nothing exceeds: lo
      {true, -3, 255, 0, 1.0, 0},                                         // ... or 0
      {true, 40, -1, 0, 0.25, 40},                                        // a start below 0
      {false, 0, 0, 256, 0.25, 99.5},  // from the bottom: (b - 1) + the share
      {false, 0, 150, 256, 0.25, 199.5}, {false, 0, 100, 256, 0.25, 100},  // never below start
      {false, 0, 0, 256, 1.0, 256},                                        // nothing exceeds: hi
      {false, 0, 120, 120, 0.25, 120},                                     // start at hi
  };
  for (const Case& c : cases) {
    const double got = c.fromTop ? AE_LevelFromTop(0, c.lo, c.start, c.ratio)
                                 : AE_LevelFromBottom(0, c.start, c.hi, c.ratio);
    EXPECT_DOUBLE_EQ(got, c.want) << (c.fromTop ? "top " : "bottom ") << c.start << " " << c.ratio;
  }
  // An empty window returns the start at once.
  EXPECT_EQ(AE_WindowCount[1], 0);
  // The result is the start, 240, and not the lower limit of 50 that a search running out of
  // samples would give.
  EXPECT_DOUBLE_EQ(AE_LevelFromTop(1, 50, 240, 0.1), 240);
  EXPECT_DOUBLE_EQ(AE_LevelFromBottom(1, 17, 200, 0.1), 17);

  // Windows: bounds inclusive, a reversed window counts nothing.
  const short lo[3] = {100, 101, 201};
  AE_CountWindow(lo, 200);
  EXPECT_EQ(AE_WindowCount[0], 20);
  EXPECT_EQ(AE_WindowCount[2], 0);

  // The searches by channel: lo raised to 25, levels truncated.
  TwoPeaks();
  short s[3], h[3];
  const short low[3] = {0, 0, 0};
  AE_TopLevelsShort(h, 0.25, low, 255);
  EXPECT_EQ(h[0], 200);
  EXPECT_EQ(h[1], 255) << "an empty window gives the start";
  AE_BottomLevelsShort(s, 0.25, 0, 256);
  EXPECT_EQ(s[0], 99);
  double t[3];
  const double lows[3] = {0, 0, 0};
  AE_TopLevels(t, 1.0, lows, 255);
  // At ratio 1.0 nothing exceeds the share, so the search ends at its lower limit, which is the
  // raised one and not the 0 passed in.
  EXPECT_DOUBLE_EQ(t[0], AE_LowestStart);
}

TEST(TovanExposureLevels, ThinWindowsAndSorting) {
  TwoPeaks();
  // The threshold is 70 percent of the histogram's count: 69 of 100 is thin and 70 is not.
  // Channels 0 and 2 hold 20 and 0 throughout, so they do not make the window thin. A count of 0
  // gives false.
  AE_WindowCount[1] = 69, AE_HistCount = 100;
  EXPECT_TRUE(AE_WindowIsThin());
  AE_WindowCount[1] = 70;
  EXPECT_FALSE(AE_WindowIsThin());
  AE_HistCount = 0;
  EXPECT_FALSE(AE_WindowIsThin());
  double v[] = {3.5, -1, 2, 9};
  // Sorts the array in place, ascending, and returns the first element; the next two checks rely
  // on the new order -1, 2, 3.5, 9.
  EXPECT_DOUBLE_EQ(AE_SortMin(v, 4), -1);
  EXPECT_DOUBLE_EQ(v[3], 9);
  EXPECT_DOUBLE_EQ(v[1], 2);
}

TEST(TovanExposureLevels, LevelHelpers) {
  // Steps are tenths of a stop around level 245, and a brighter level gives a negative step. Half
  // of 245 is 122 and a quarter 61, for 10 and 20. Both directions clamp to -10..20, so 1000 gives
  // -10 and step 30 gives 61. Step 5 is 245 divided by the square root of 2, truncated to 173.
  struct Exposure {
    short level, step;
  };
  for (Exposure e : {Exposure{245, 0}, Exposure{490, -10}, Exposure{1000, -10}, Exposure{122, 10},
                     Exposure{61, 20}, Exposure{10, 20}, Exposure{0, 20}})
    EXPECT_EQ(AE_LevelToExposure(e.level), e.step) << e.level;
  // Tenths of a stop: 5 is half a stop below 245, not a whole one.
  for (Exposure e : {Exposure{245, 0}, Exposure{61, 20}, Exposure{490, -10}, Exposure{173, 5},
                     Exposure{61, 30}, Exposure{490, -20}})
    EXPECT_EQ(AE_ExposureToLevel(e.step), e.level) << e.step;

  const short v[] = {3, 9, 9, 1};
  int index = -1;
  EXPECT_EQ(AE_MaxLevel(v, 4, &index), 9);
  EXPECT_EQ(index, 1) << "the first of equal extremes";
  EXPECT_EQ(AE_MinLevel(v, 4, &index), 1);
  EXPECT_EQ(index, 3);
  // With no entries the start values come back: 0 for the maximum, 32700 for the minimum, and
  // index 1.
  EXPECT_EQ(AE_MaxLevel(v, 0, &index), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(AE_MinLevel(v, 0, &index), 32700);
  const short dark[] = {0, 0, 0};
  // The maximum starts at 0 and only a greater entry replaces it, so an all-zero list never moves
  // the index.
  EXPECT_EQ(AE_MaxLevel(dark, 3, &index), 0);
  EXPECT_EQ(index, 1) << "nothing above the start: the middle channel";
}

TEST(TovanExposureTokens, SplitTokens) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  const std::string long50(50, 'q');
  // Leading blanks are skipped, but each equals sign separates, so two in a row enclose an empty
  // token. The text ends at the first line break, and the tokens still wanted come out empty.
  const Case cases[] = {
      {"gamma=1.8\r\nx", {"gamma", "1.8", ""}},
      {"  a b\tc", {"a", "b", "c"}},
      {"x==y", {"x", "", "y"}},
      {"", {"", "", ""}},
      {"one\ntwo", {"one", "", ""}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const short n = static_cast<short>(c.tokens.size());
    // The 0xEE filling makes a missing terminator visible, as the string read back would then run
    // on into it.
    std::vector<std::vector<unsigned char>> buf(n, std::vector<unsigned char>(40, 0xEE));
    std::vector<unsigned char*> out;
    out.reserve(buf.size());
    for (auto& b : buf)
      out.push_back(b.data());
    // The return value is the number of tokens asked for, even when the text holds fewer.
    EXPECT_EQ(SplitTokens(reinterpret_cast<const unsigned char*>(c.text), n, out.data()), n);
    for (short k = 0; k < n; ++k)
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf[k].data())), c.tokens[k])
          << c.text << " token " << k;
  }
  // A token keeps 39 characters; the rest of it is dropped.
  const std::string text = long50 + " next";
  std::vector<unsigned char> a(40, 0xEE), b(40, 0xEE);
  unsigned char* out[] = {a.data(), b.data()};
  SplitTokens(reinterpret_cast<const unsigned char*>(text.c_str()), 2, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.data())), std::string(39, 'q'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data())), "next");
}

}  // namespace
