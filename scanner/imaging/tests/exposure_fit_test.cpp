// The exposure fits by tone mode, run through the analysis entries on
// synthetic scans, and the fits' building blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "scanner/imaging/exposure.h"
#include "scanner/imaging/tests/band-harness.h"

namespace {

using tovantest::Image;

// A scan by a rule for each pixel's three samples.
Image Scan(int width, int height, const std::function<void(int x, int y, int rgb[3])>& rule) {
  Image img = tovantest::MakeImage(width, height, 24, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int rgb[3];
      rule(x, y, rgb);
      for (int c = 0; c < 3; ++c)
        tovantest::SetSample(img, x, y, c, static_cast<std::uint32_t>(std::clamp(rgb[c], 0, 255)));
    }
  return img;
}

// A photograph: a diagonal ramp from 15 to about 225 with some grain.
Image Photo(int width = 160, int height = 120) {
  return Scan(width, height, [=](int x, int y, int rgb[3]) {
    const int base = 15 + 210 * (x + y) / (width + height);
    const int grain = static_cast<int>((x * 7919u + y * 104729u) % 13) - 6;
    rgb[0] = base + grain + 4, rgb[1] = base + grain, rgb[2] = base - grain - 3;
  });
}

AE_BmpInfo Bmp(Image& img) {
  AE_BmpInfo b{};
  b.pixels = img.data.data();
  b.width = img.width, b.height = img.height, b.rowBytes = img.rowBytes;
  b.bits = 24;
  b.area.corner[0] = b.area.corner[1] = {0, 0};
  b.area.corner[2] = b.area.corner[3] = {img.width, img.height};
  return b;
}

AE_PARA Record(short mode, short margin, double base = 1.8, double target = 1.8) {
  AE_PARA p{};
  p.Mode = mode, p.Margin = margin;
  p.BaseGamma = base, p.TargetGamma = target;
  return p;
}

TEST(TovanExposureFit, ModeEndStates) {
  for (bool large : {false, true}) {  // pixel by pixel, and box averaged
    Image img = large ? Photo(300, 200) : Photo();
    AE_BmpInfo b = Bmp(img);
    for (short mode = 0; mode <= 3; ++mode)
      for (short margin : {0, 1}) {
        AE_PARA p = Record(mode, margin);
        ASSERT_TRUE(AE_Analyze(&b, &p)) << mode;
        const std::string what = "mode " + std::to_string(mode) + " margin " +
                                 std::to_string(margin) + (large ? " large" : "");
        EXPECT_GE(p.Highlight, 61) << what;
        EXPECT_LE(p.Highlight, 490) << what;
        EXPECT_GE(p.Shadow, 1) << what;
        EXPECT_LE(p.Shadow, 60) << what;
        EXPECT_EQ(p.Exposure, AE_LevelToExposure(p.Highlight)) << what;
        EXPECT_EQ(p.ChCast[1], 0) << what;
        if (mode == 0 || mode == 3) {
          EXPECT_EQ(p.Highlight, 245) << what;
          EXPECT_EQ(p.Shadow, 8) << what;
          EXPECT_EQ(p.Exposure, 0) << what;
          EXPECT_EQ(p.CastPercent, 0) << what;
          for (int c = 0; c < 3; ++c) {
            EXPECT_LT(p.ChGamma[c], 0) << what << ": a falling channel curve";
            EXPECT_EQ(p.ChCast[c], 0) << what;
          }
        } else {
          for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(p.ChGamma[c], 1) << what;
            EXPECT_EQ(p.ChOffset[c], 0) << what;
          }
          EXPECT_GE(p.Gamma100, 100) << what;
        }
      }
  }
}

// A mode the fit does not know, and an area without pixels, leave the
// caller's record as it was.
TEST(TovanExposureFit, FailedAnalysesLeaveTheRecord) {
  Image img = Photo();
  AE_BmpInfo b = Bmp(img);
  AE_PARA p = Record(4, 0);
  p.Highlight = 1234, p.ChGamma[0] = 7;
  unsigned char before[sizeof p];
  std::memcpy(before, &p, sizeof p);
  EXPECT_FALSE(AE_Analyze(&b, &p));
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): every byte stays, padding too
  EXPECT_EQ(std::memcmp(&p, before, sizeof p), 0);
  p.Mode = 2;
  b.area.corner[2] = b.area.corner[3] = {0, 0};
  EXPECT_FALSE(AE_Analyze(&b, &p));
  EXPECT_EQ(p.Highlight, 1234);
}

// Mode 2 with a margin takes its highlight from the brightest peak: a
// neutral one passes the colour test, a blue one does not.
TEST(TovanExposureFit, ReflectivePeakHighlights) {
  struct Case {
    int peak[3];
    short castPercent;
  };
  const Case cases[] = {{{230, 230, 230}, 100}, {{180, 200, 240}, 0}};
  for (const Case& c : cases) {
    // A third of the pixels spread -4..4 about the peak, most at its centre.
    Image img = Scan(100, 100, [&](int x, int y, int rgb[3]) {
      const bool bright = (x + y) % 3 == 0;
      const int spread = (x % 5 - 2) + (y % 5 - 2);
      for (int k = 0; k < 3; ++k)
        rgb[k] = bright ? c.peak[k] + spread : 60 + (x % 40);
    });
    AE_BmpInfo b = Bmp(img);
    AE_PARA p = Record(2, 1);
    ASSERT_TRUE(AE_Analyze(&b, &p));
    EXPECT_EQ(p.CastPercent, c.castPercent) << c.peak[2];
    if (c.castPercent) {
      EXPECT_GE(p.Highlight, 155);
    } else {
      EXPECT_EQ(p.Highlight, 255);
    }
  }
}

// A negative whose window is too thin for the searches gets fixed shadows
// and highlights of at least 120.
TEST(TovanExposureFit, ThinNegativeWindow) {
  Image img = Scan(100, 100, [](int x, int, int rgb[3]) {
    for (int k = 0; k < 3; ++k)
      rgb[k] = x < 20 ? 100 : 230;
  });
  AE_BmpInfo b = Bmp(img);
  AE_PARA p = Record(0, 0);
  ASSERT_TRUE(AE_Analyze(&b, &p));
  EXPECT_DOUBLE_EQ(AE_ShadowLevels[0], 55);
  EXPECT_DOUBLE_EQ(AE_ShadowLevels[1], 45);
  EXPECT_DOUBLE_EQ(AE_ShadowLevels[2], 35);
  for (double h : AE_HighLevels)
    EXPECT_GE(h, 120);
  EXPECT_EQ(p.Highlight, 245);
  EXPECT_EQ(p.Shadow, 8);
}

TEST(TovanExposureFit, ColourTest) {
  struct Case {
    short v[3];
    bool pass;
  };
  const Case cases[] = {
      {{200, 200, 200}, true},   // Y 200, no colour
      {{210, 200, 190}, true},   // I 9, Q -1: s 82, about 96 degrees
      {{190, 200, 210}, false},  // about -84 degrees
      {{200, 200, 150}, false},  // I 16, Q -15: s 481
      {{150, 140, 130}, false},  // Y 141
      {{160, 160, 160}, false},  // grey, but not above 160
      {{161, 161, 161}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AE_ColourTest(c.v), c.pass) << c.v[0] << "," << c.v[1] << "," << c.v[2];
}

TEST(TovanExposureFit, ShadowGamma) {
  struct Case {
    double base, target;
    short shadow, gamma100;
  };
  const Case cases[] = {
      {1.8, 1.8, 10, 120}, {1.8, 1.8, 60, 220}, {1.8, 1.8, 0, 100},
      {1.0, 2.0, 10, 360}, {1.0, 2.0, 60, 500},  // 11.6 is capped at 5
      {0.0, 1.8, 10, 120},                       // no base gamma: taken as the target
  };
  for (const Case& c : cases) {
    AE_PARA p = Record(1, 0, c.base, c.target);
    p.Shadow = c.shadow;
    AE_ShadowGamma(&p);
    EXPECT_EQ(p.Gamma100, c.gamma100) << c.base << " " << c.target << " " << c.shadow;
  }
}

// The channel curve takes the highlight to 2^-4.824 and the shadow to
// 2^0.1 of full scale.
TEST(TovanExposureFit, ChannelsFromLevels) {
  const double S[3] = {20, 35, 0}, H[3] = {200, 180, 150};
  AE_PARA p{};
  AE_ChannelsFromLevels(&p, S, H);
  for (int c = 0; c < 2; ++c) {
    auto curve = [&](double level) { return AE_Lg(level / 255) / p.ChGamma[c] + p.ChOffset[c]; };
    EXPECT_NEAR(curve(H[c]), -4.824, 1e-9) << c;
    EXPECT_NEAR(curve(S[c]), 0.1, 1e-9) << c;
    EXPECT_LT(p.ChGamma[c], 0);
  }
  EXPECT_DOUBLE_EQ(AE_ShadowLog[2], -9);
  const double zeroH[3] = {0, 0, 0}, same[3] = {40, 40, 40};
  AE_ChannelsFromLevels(&p, same, zeroH);
  EXPECT_DOUBLE_EQ(AE_HighLog[0], -8);
  AE_ChannelsFromLevels(&p, same, same);  // no range at all: finite values
  EXPECT_TRUE(std::isfinite(p.ChGamma[0]) && std::isfinite(p.ChOffset[0]));
}

// Limiting the range brings the two largest contrasts' mean to the limit:
// by the shadows for a bright middle channel, by the highlights for a dark
// one, by both in between.
TEST(TovanExposureFit, LimitRange) {
  auto meanOfTwo = [](const double S[3], const double H[3]) {
    double q[3] = {H[0] / S[0], H[1] / S[1], H[2] / S[2]};
    std::sort(q, q + 3);
    return (q[1] + q[2]) / 2;
  };
  for (double g : {150.0, 80.0, 50.0}) {
    double S[3] = {40, g / 1.6, 30}, H[3] = {52, g, 45};
    const double before = meanOfTwo(S, H);
    ASSERT_LT(before, 1.67);
    const double S1 = S[1], H1 = H[1];
    AE_LimitRange(S, H, 1.67);
    const double after = meanOfTwo(S, H);
    if (g == 80.0) {
      EXPECT_GT(after, before);
      EXPECT_LT(S[1], S1);
      EXPECT_GT(H[1], H1);
    } else {
      EXPECT_NEAR(after, 1.67, 1e-9) << g;
      EXPECT_EQ(g >= 100 ? H[1] : S[1], g >= 100 ? H1 : S1) << g;
    }
  }
  double S[3] = {20, 20, 20}, H[3] = {100, 100, 100};
  AE_LimitRange(S, H, 1.67);
  EXPECT_EQ(S[0], 20);
  EXPECT_EQ(H[0], 100);
}

TEST(TovanExposureFit, PairMean) {
  struct Case {
    double v[3], mean;
  };
  const Case cases[] = {
      {{1, -1, 3}, 1},  // the first of the two smallest magnitudes goes
      {{-2, 5, 2}, 3.5},
      {{4, 6, 0.5}, 5},
      {{-3, -1, -2}, -2.5},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(AE_PairMean(c.v), c.mean) << c.v[0] << "," << c.v[1] << "," << c.v[2];
}

// ----- the fits' steps on hand-built histograms -----
//
// Each expected value is worked from the fit's rules by hand (in double
// precision where the rules divide).

struct Bin {
  int level, count;
};

// Fresh work values, and histograms of the given bins in each channel.
void SetHistograms(const std::function<std::vector<Bin>(int channel)>& runs) {
  AE_ResetWork();
  std::memset(AE_Hist, 0, sizeof AE_Hist);
  std::memset(AE_SumHist, 0, sizeof AE_SumHist);
  for (int c = 0; c < 3; ++c)
    for (const Bin& r : runs(c))
      AE_Hist[c][r.level] += r.count;
  AE_HistCount = 0;
  for (std::int64_t n : AE_Hist[1])
    AE_HistCount += n;
}

void ShadowWindow() {
  const short lo[3] = {16, 12, 8};
  AE_CountWindow(lo, AE_ShadowBound);
}

void ExpectLevels(const double got[3], const double want[3], const char* what) {
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(got[c], want[c], 1e-9) << what << " " << c;
}

TEST(TovanExposureFit, CastStrength) {
  struct Case {
    short mode, margin;
    double cast[3];
    double sumHigh, high[3];
    short percent, hl;  // -1: unchanged
  };
  const Case cases[] = {
      // Spread 0.06 < 0.12: 100; sum 475 between 350 and 600: 50; S = 3: kept.
      {1, 0, {0.05, 0, -0.01}, 475, {160, 158, 160}, 50, 154},
      // Spread 0.17: trunc(70.6) = 70; sum above 600; S = 0.
      {1, 0, {0.13, 0, -0.04}, 700, {235, 233, 232}, 70, 153},
      // Sum below 350: none of the cast goes.
      {1, 0, {0.05, 0, -0.01}, 300, {100, 100, 100}, 0, 156},
      // S = 510 - 500 = 10: too far from the sum of the highlights.
      {1, 0, {0.05, 0, -0.01}, 500, {170, 170, 170}, 0, 156},
      // Mode 2: spread 0.1: 80; (565 - 480) x 80 / 170 = 40; S = 5: trunc(40 x 5 / 7).
      {2, 0, {0.06, 0, -0.04}, 565, {190, 190, 190}, 28, 155},
      // Mode 2 with a margin, and the falling modes: nothing changes.
      {2, 1, {0.05, 0, -0.01}, 475, {160, 158, 160}, -1, -1},
      {0, 0, {0.05, 0, -0.01}, 475, {160, 158, 160}, -1, -1},
  };
  const double grey[3] = {-0.7, -0.75, -0.76};
  for (const Case& c : cases) {
    AE_PARA p = Record(c.mode, c.margin);
    std::copy(c.cast, c.cast + 3, p.ChCast);
    std::copy(grey, grey + 3, AE_GreyLog);
    std::copy(c.high, c.high + 3, AE_HighLevels);
    AE_SumHigh = c.sumHigh;
    p.CastPercent = -1;
    short hl = -1;
    AE_CastStrength(&p, &hl);
    EXPECT_EQ(p.CastPercent, c.percent) << c.mode << " " << c.sumHigh;
    EXPECT_EQ(hl, c.hl) << c.mode << " " << c.sumHigh;
  }
}

TEST(TovanExposureFit, RefineShadows) {
  struct Case {
    Bin dark;  // channel 0's dark pixels; the rest of its 1000 at 150
    short s[3];
    short want[3];
  };
  const Case cases[] = {
      // 150 / 5 > 7: 100 pixels below 19 give f = 0.01; every shadow
      // searched again at 0.01.
      {{5, 100}, {5, 20, 20}, {4, 9, 11}},
      // 150 / 20 = 7.5: the ratio caps it at (7.5 - 6) x 0.005.
      {{3, 300}, {20, 20, 20}, {2, 9, 11}},
      // 40 dark pixels: f = 0.004, no search.
      {{5, 40}, {5, 20, 20}, {5, 20, 20}},
  };
  for (const Case& c : cases) {
    SetHistograms([&](int ch) {
      const Bin dark = ch == 0 ? c.dark : ch == 1 ? Bin{10, 50} : Bin{12, 20};
      return std::vector<Bin>{dark, {150, 1000 - dark.count}};
    });
    const short floor[3] = {1, 1, 1};
    AE_CountWindow(floor, AE_HighBound);
    short s[3] = {c.s[0], c.s[1], c.s[2]};
    const short h[3] = {150, 150, 150};
    AE_RefineShadows(s, h);
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_EQ(s[ch], c.want[ch]) << c.dark.count << " " << ch;
  }
}

TEST(TovanExposureFit, SumHighlight) {
  struct Case {
    double shadow;
    short top;
    std::vector<Bin> sums;
    double high;
    std::int64_t count;
  };
  const std::vector<Bin> page = {{300, 1000}, {700, 4}, {723, 3}, {740, 10}};
  const Case cases[] = {
      // Base 25 (shadows sum to 30), window 25..722: 7 of 1004 reached at 700.
      {10, 241, page, 700, 1004},
      // Base 90, window 90..764: 10 of 1017 at 740.
      {30, 255, page, 740, 1017},
      // Nothing in the window: the highest bin, but not below the base.
      {10.9, 241, {{20, 1000}}, 25, 0},
  };
  for (const Case& c : cases) {
    std::memset(AE_SumHist, 0, sizeof AE_SumHist);
    for (const Bin& r : c.sums)
      AE_SumHist[r.level] += r.count;
    std::fill(AE_ShadowLevels, AE_ShadowLevels + 3, c.shadow);
    AE_SumHighlight(c.top);
    EXPECT_EQ(AE_SumHigh, c.high) << c.shadow;
    EXPECT_EQ(AE_SumCount, c.count) << c.shadow;
  }
}

TEST(TovanExposureFit, NegRange) {
  struct Case {
    double high1[3], high2[3], want[3];
  };
  const Case cases[] = {
      // Ratios 4, 3.6, 3.33: the mean of the two largest, 3.8, is in range.
      {{80, 90, 100}, {70, 80, 90}, {80, 90, 100}},
      // 6, 6, 5 down to 4.2 (the 0.025 levels reach less): s + (h - s) x 0.7.
      {{120, 150, 150}, {70, 90, 100}, {90, 112.5, 114}},
      // ... or to the 0.025 levels' 5: s + (h - s) x 5 / 6.
      {{120, 150, 150}, {100, 125, 140}, {20 + 100 * 5 / 6.0, 25 + 125 * 5 / 6.0, 130}},
  };
  for (const Case& c : cases) {
    const double s[3] = {20, 25, 30};
    std::copy(s, s + 3, AE_ShadowLevels);
    std::copy(c.high1, c.high1 + 3, AE_NegHigh1);
    std::copy(c.high2, c.high2 + 3, AE_NegHigh2);
    AE_NegRange();
    ExpectLevels(AE_HighLevels, c.want, "highlights");
  }
}

TEST(TovanExposureFit, BalanceRange) {
  struct Case {
    std::vector<Bin> runs;
    double s, h, want;
  };
  const Case cases[] = {
      // Mean level 100: t = 0.8, m = 6: shadows times 6 / 4.2.
      {{{40, 500}, {160, 500}}, 20, 120, 20 * 6 / 4.2},
      // Mean 43: t = 0.23 < 0.33, nothing.
      {{{30, 900}, {160, 100}}, 20, 120, 20},
      // Mean 110, m = 10: t = 0.5 gives R = 0.5 x 10 / 0.67.
      {{{60, 500}, {160, 500}}, 20, 200, 20 * 10 / (0.5 * 10 / 0.67)},
      // m = 4 < 4.2, nothing.
      {{{40, 500}, {160, 500}}, 30, 120, 30},
  };
  for (const Case& c : cases) {
    SetHistograms([&](int) { return c.runs; });
    ShadowWindow();
    double S[3] = {c.s, c.s, c.s}, H[3] = {c.h, c.h, c.h};
    AE_BalanceRange(S, H, 0.33);
    const double want[3] = {c.want, c.want, c.want}, high[3] = {c.h, c.h, c.h};
    ExpectLevels(S, want, "shadows");
    ExpectLevels(H, high, "highlights");
  }
}

TEST(TovanExposureFit, NegGamma) {
  struct Case {
    std::vector<Bin> runs;
    double h, target;
    short gamma100;
  };
  const Case cases[] = {
      {{{40, 500}, {160, 500}}, 120, 1.83, 219},  // x = 1.47, at most 1.2
      {{{60, 500}, {160, 500}}, 220, 1.8, 201},   // x = 0.45 - 0.33 + 1 = 1.12
      {{{30, 900}, {160, 100}}, 220, 1.83, 164},  // x = 0.785, at least 0.9
  };
  for (const Case& c : cases) {
    SetHistograms([&](int) { return c.runs; });
    ShadowWindow();
    std::fill(AE_ShadowLevels, AE_ShadowLevels + 3, 20.0);
    std::fill(AE_HighLevels, AE_HighLevels + 3, c.h);
    AE_PARA p = Record(0, 0, 1.8, c.target);
    EXPECT_EQ(AE_NegGamma(&p), c.gamma100) << c.h;
  }
}

TEST(TovanExposureFit, FitNegative) {
  struct Case {
    const char* what;
    std::function<std::vector<Bin>(int)> runs;
    double s[3], h[3];  // as the preparation left them
    double wantS[3], wantGamma[3], wantOffset[3];
  };
  const Case cases[] = {
      // A = 29.5 + 5c, B = 39.4 + 5c: B is too far above the shadows, A
      // is taken; the middle and last channels' contrasts are raised to
      // the first's, then the range is balanced: times 5.085 / 4.2.
      {"from A",
       [](int c) {
         return std::vector<Bin>{{30 + 5 * c, 10}, {40 + 5 * c, 100}, {150 + 10 * c, 890}};
       },
       {30, 35, 40},
       {150, 160, 170},
       {35.71428571428572, 38.095238095238095, 40.476190476190474},
       {-0.4204689943057675, -0.4204689943057677, -0.4204689943057675},
       {-6.644668721727987, -6.423226937302549, -6.215214355072285}},
      // A = 21.5 + 5c lies above the shadows in every channel and is
      // divided by the least ratio, 1.05; B = 22.8 + 5c is 1.112 times
      // the shadows: 0.12 A + 0.88 B, then balanced.
      {"blend",
       [](int c) {
         return std::vector<Bin>{{22 + 5 * c, 10}, {23 + 5 * c, 50}, {100 + 10 * c, 940}};
       },
       {20, 25, 30},
       {100, 125, 150},
       {24.578034897519448, 30.003512001153343, 35.42898910478724},
       {-0.41116135729144254, -0.41810008274847166, -0.42281890618354917},
       {-8.108591859571703, -7.284102723420011, -6.634549942761096}},
  };
  for (const Case& c : cases) {
    SetHistograms(c.runs);
    ShadowWindow();
    std::copy(c.s, c.s + 3, AE_ShadowLevels);
    std::copy(c.h, c.h + 3, AE_HighLevels);
    AE_PARA p = Record(0, 0);
    AE_FitNegative(&p);
    ExpectLevels(AE_ShadowLevels, c.wantS, c.what);
    ExpectLevels(AE_HighLevels, c.h, c.what);
    ExpectLevels(p.ChGamma, c.wantGamma, c.what);
    ExpectLevels(p.ChOffset, c.wantOffset, c.what);
  }
}

TEST(TovanExposureFit, FitFixed) {
  struct Case {
    const char* what;
    std::function<std::vector<Bin>(int)> runs;
    double wantS[3], wantH[3], wantGamma[3], wantOffset[3];
  };
  const Case cases[] = {
      // Shadows 19.5 + 5c and highlights 200.5 - 10c at 0.005; every
      // channel then takes the largest contrast, 200.5 / 19.5.
      {"contrast",
       [](int c) {
         return std::vector<Bin>{{20 + 5 * c, 10}, {100, 980}, {200 - 10 * c, 10}};
       },
       {19.5, 24.5, 29.5},
       {200.50000000000003, 251.91025641025644, 303.3205128205128},
       {-0.6827896441321427, -0.6827896441321427, -0.6827896441321427},
       {-5.332055465393912, -4.8497581310769995, -4.457348539692125}},
      // Contrasts near 1.5 are widened to 1.67 by the shadows (the middle
      // highlight is above 100).
      {"flat",
       [](int c) {
         return std::vector<Bin>{{100 + 2 * c, 10}, {120, 980}, {150 - 2 * c, 10}};
       },
       {88.6448777322203, 90.4266843198026, 92.20849090738493},
       {150.5, 153.5251256281407, 156.5502512562814},
       {-0.15508820334159287, -0.1550882033415929, -0.15508820334159282},
       {-9.729168437920322, -9.544039614296887, -9.362523291916787}},
  };
  for (const Case& c : cases) {
    SetHistograms(c.runs);
    AE_PARA p = Record(3, 0);
    AE_FitFixed(&p);
    ExpectLevels(AE_ShadowLevels, c.wantS, c.what);
    ExpectLevels(AE_HighLevels, c.wantH, c.what);
    ExpectLevels(p.ChGamma, c.wantGamma, c.what);
    ExpectLevels(p.ChOffset, c.wantOffset, c.what);
  }
}

// A scan of known levels: 1% black at 3 (or 6, 4, 3), 1% white at 230
// (or 236, 230, 226), the rest mid grey. The black point is 2.5 of the
// 0.5% search, the white point 230.5; the highlight that carries the
// whole cast off comes out at 255 x 2^lg(230/255), which lg's factor puts
// a hair below 230.
TEST(TovanExposureFit, KnownBlackAndWhitePoints) {
  struct Case {
    int black[3], white[3];
  };
  const Case cases[] = {{{3, 3, 3}, {230, 230, 230}}, {{6, 4, 3}, {236, 230, 226}}};
  for (const Case& c : cases)
    for (short mode : {1, 2}) {
      Image img = Scan(40, 25, [&](int x, int y, int rgb[3]) {
        const int i = y * 40 + x;
        for (int k = 0; k < 3; ++k)
          rgb[k] = i < 10 ? c.black[k] : i < 20 ? c.white[k] : 120;
      });
      AE_BmpInfo b = Bmp(img);
      AE_PARA p = Record(mode, 0);
      ASSERT_TRUE(AE_Analyze(&b, &p));
      const std::string what =
          "mode " + std::to_string(mode) + " black " + std::to_string(c.black[0]);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(AE_ShadowLevels[k], c.black[k] - 1) << what;
        EXPECT_EQ(AE_HighLevels[k], c.white[k]) << what;
      }
      EXPECT_EQ(p.Shadow, 2) << what;
      EXPECT_EQ(p.Highlight, 229) << what;
      EXPECT_EQ(p.CastPercent, 100) << what;
      EXPECT_EQ(p.Gamma100, 104) << what;  // 1 + 0.02 x 2
      EXPECT_EQ(p.Exposure, 1) << what;
      EXPECT_NEAR(p.ChCast[0], AE_Lg(c.white[0] / 230.0), 1e-12) << what;
    }
}

// The floor of the positive searches is a tuning that persists: the
// shadows it finds never go below it.
TEST(TovanExposureFit, HighFloorTuning) {
  Image img = Photo();
  AE_BmpInfo b = Bmp(img);
  AE_PARA p = Record(1, 0);
  ASSERT_TRUE(AE_Analyze(&b, &p));
  const short plain = p.Shadow;
  AE_SetTuning(40);
  p = Record(1, 0);
  ASSERT_TRUE(AE_Analyze(&b, &p));
  AE_SetTuning(1);
  EXPECT_GE(p.Shadow, 40);
  EXPECT_LT(plain, 40);
}

// The flat entry fits as the record entry does over the same area, and
// leaves its outputs alone when there is nothing to fit.
TEST(TovanExposureFit, FlatEntry) {
  Image img = Photo();
  AE_BmpInfo b = Bmp(img);
  AE_PARA p = Record(2, 0, 1.5, 1.8);
  ASSERT_TRUE(AE_Analyze(&b, &p));

  FIT_Bitmap flat{};
  flat.width = static_cast<short>(img.width), flat.height = static_cast<short>(img.height);
  flat.rowBytes = static_cast<short>(img.rowBytes);
  flat.left = 0, flat.top = 0, flat.right = static_cast<short>(img.width);
  flat.bottom = static_cast<short>(img.height);
  flat.pixels = img.data.data();
  float gamma[3] = {}, offset[3] = {}, cast[3] = {}, overall = 0;
  short highlight = 0, shadow = 0;
  AE_AnalyzeFlat(gamma, offset, &highlight, &shadow, &overall, cast, &flat, 2, 1.5f, 1.8f);
  EXPECT_EQ(highlight, p.Highlight);
  EXPECT_EQ(shadow, p.Shadow);
  EXPECT_FLOAT_EQ(overall, p.Gamma100 / 100.0f);
  EXPECT_FLOAT_EQ(cast[2], static_cast<float>(p.ChCast[2]));

  flat.right = flat.left = 5;
  flat.bottom = 3, flat.top = 9;  // no row
  highlight = -7;
  AE_AnalyzeFlat(gamma, offset, &highlight, &shadow, &overall, cast, &flat, 2, 1.5f, 1.8f);
  EXPECT_EQ(highlight, -7);

  // Every pixel of the bounds, inclusive, is counted.
  flat.left = 1, flat.right = 3, flat.top = 2, flat.bottom = 2;
  AE_HistogramRect(&flat);
  EXPECT_EQ(AE_HistCount, 3);
}

}  // namespace
