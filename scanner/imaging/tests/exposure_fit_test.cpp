// The exposure fits by tone mode, run through the analysis entries on
// synthetic scans, and the fits' building blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "scanner/imaging/exposure.h"
#include "scanner/imaging/tests/band-harness.h"

namespace {

using tovantest::Image;

// A scan by a rule for each pixel's three samples.
Image Scan(int width, int height, std::function<void(int x, int y, int rgb[3])> rule) {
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
  const AE_PARA before = p;
  EXPECT_FALSE(AE_Analyze(&b, &p));
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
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
