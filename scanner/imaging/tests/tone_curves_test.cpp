// The tone tables: the curve, its roll-offs, the level functions and the
// user-curve spline.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scanner/imaging/exposure.h"

namespace {

AE_PARA Neutral(short mode) {
  AE_PARA p{};
  for (int c = 0; c < 3; ++c)
    p.ChGamma[c] = 1;
  p.Gamma100 = 100, p.Highlight = 245, p.Shadow = 0, p.Mode = mode;
  return p;
}

std::vector<unsigned char> Lut(AE_PARA p) {
  std::vector<unsigned char> lut(768);
  AE_BuildLut(&p, lut.data());
  return lut;
}

// Mode 2 with neutral values: 8 + 237 i / 245 rounded, entry 0 at 0, and
// no toe because entry 1 is not 0.
TEST(TovanToneCurves, NeutralTableOfMode2) {
  const auto lut = Lut(Neutral(2));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(lut[256 * c], 0);
    for (int i = 1; i < 256; ++i)
      ASSERT_EQ(lut[256 * c + i], (2 * (1960 + 237 * i) + 245) / 490) << c << " " << i;
  }
  EXPECT_EQ(lut[1], 9);
  EXPECT_EQ(lut[245], 245);
  AE_PARA p = Neutral(2);
  p.Gamma100 = 180;
  AE_BuildLut(&p, std::vector<unsigned char>(768).data());
  EXPECT_EQ(p.Gamma100, 180) << "the gamma of channel 0 is written back";
}

// Inputs that leave the curve undefined are taken at the nearest value
// that does not.
TEST(TovanToneCurves, OutOfRangeInputsAreClamped) {
  struct Case {
    short gamma, highlight, shadow;
    short asGamma, asHighlight, asShadow;
  };
  const Case cases[] = {
      {0, 245, 8, 1, 245, 8},  {-50, 245, 8, 1, 245, 8},       {100, 0, 0, 100, 1, 0},
      {100, -5, 0, 100, 1, 0}, {100, 245, 300, 100, 245, 244}, {100, 245, -9, 100, 245, 0},
  };
  for (short mode : {0, 2, 3})
    for (const Case& c : cases) {
      AE_PARA p = Neutral(mode), q = Neutral(mode);
      for (int ch = 0; ch < 3; ++ch)
        p.ChGamma[ch] = q.ChGamma[ch] = -1.3 + 0.2 * ch;
      p.Gamma100 = c.gamma, p.Highlight = c.highlight, p.Shadow = c.shadow;
      q.Gamma100 = c.asGamma, q.Highlight = c.asHighlight, q.Shadow = c.asShadow;
      EXPECT_EQ(Lut(p), Lut(q)) << "mode " << mode << ": " << c.gamma << " " << c.highlight << " "
                                << c.shadow;
    }
  // A channel gamma of 0 or a NaN offset still gives a table.
  AE_PARA p = Neutral(2);
  p.ChGamma[0] = 0;
  p.ChOffset[1] = std::numeric_limits<double>::quiet_NaN();
  const auto lut = Lut(p);
  EXPECT_EQ(lut[256 + 100], 0) << "a NaN is no level";
}

// A falling channel starts at the top and falls; in the falling modes the
// shoulder keeps it at or below 253.
TEST(TovanToneCurves, FallingChannels) {
  AE_PARA p = Neutral(2);
  p.ChGamma[1] = -1;
  auto lut = Lut(p);
  EXPECT_EQ(lut[256], 255);
  for (int i = 1; i < 256; ++i)
    ASSERT_LE(lut[256 + i], lut[256 + i - 1]) << i;

  // A negative's curves, as its fit makes them.
  const double S[3] = {30, 35, 40}, H[3] = {180, 190, 200};
  for (short mode : {0, 3}) {
    AE_PARA q = Neutral(mode);
    q.Shadow = 8;
    AE_ChannelsFromLevels(&q, S, H);
    lut = Lut(q);
    for (int c = 0; c < 3; ++c) {
      EXPECT_LE(lut[256 * c], 253) << mode << " " << c;
      EXPECT_GT(lut[256 * c], 208) << mode << " " << c;
      EXPECT_LT(lut[256 * c + 255], 20) << mode << " " << c;
      for (int i = 1; i < 256; ++i)
        ASSERT_LE(lut[256 * c + i], lut[256 * c + i - 1]) << mode << " " << c << " " << i;
    }
  }
}

// Every table follows its channel's direction: rising where the channel
// gamma is positive, falling where it is negative, never a level back,
// the roll-offs included. The first step against the direction, or "".
std::string StepBack(AE_PARA p) {
  const auto lut = Lut(p);
  for (int c = 0; c < 3; ++c) {
    const bool falling = p.ChGamma[c] < 0;
    for (int i = 1; i < 256; ++i) {
      const int step = lut[256 * c + i] - lut[256 * c + i - 1];
      if (falling ? step > 0 : step < 0)
        return "channel " + std::to_string(c) + " goes " + std::to_string(lut[256 * c + i - 1]) +
               " to " + std::to_string(lut[256 * c + i]) + " at " + std::to_string(i);
    }
  }
  return "";
}

TEST(TovanToneCurves, TablesAreMonotoneInTheirDirection) {
  // Where the negative shoulder meets the curve between two levels.
  AE_PARA p = Neutral(3);
  for (int c = 0; c < 3; ++c)
    p.ChGamma[c] = -2.0, p.ChOffset[c] = -0.5;
  p.Highlight = 245, p.Shadow = 8;
  EXPECT_EQ(StepBack(p), "");

  std::mt19937 rng(34);
  std::uniform_real_distribution<double> unit(0, 1);
  int bad = 0;
  std::string first;
  for (int n = 0; n < 20000; ++n) {
    AE_PARA q{};
    q.Mode = static_cast<short>(rng() % 4);
    const bool falling = q.Mode == 0 || q.Mode == 3;
    for (int c = 0; c < 3; ++c) {
      const double g = 0.3 + 2.7 * unit(rng);
      q.ChGamma[c] = falling ? -g : g;
      q.ChOffset[c] = falling ? -6 + 6 * unit(rng) : -1 + 2 * unit(rng);
      q.ChCast[c] = -0.5 + unit(rng);
    }
    q.Gamma100 = static_cast<short>(50 + rng() % 250);
    q.Highlight = static_cast<short>(61 + rng() % 430);
    q.Shadow = static_cast<short>(rng() % 61);
    q.CastPercent = static_cast<short>(rng() % 161);
    const std::string step = StepBack(q);
    if (step.empty()) continue;
    if (!bad++)
      first = "set " + std::to_string(n) + ", mode " + std::to_string(q.Mode) + ": " + step;
  }
  EXPECT_EQ(bad, 0) << "the first: " << first;
}

TEST(TovanToneCurves, UserCurves) {
  const auto base = Lut(Neutral(2));
  unsigned char common[256], channel[768];
  for (int i = 0; i < 256; ++i)
    common[i] = static_cast<unsigned char>(255 - i);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i)
      channel[256 * c + i] = static_cast<unsigned char>(std::min(i + 10 * c, 255));
  AE_PARA p = Neutral(2);
  p.CommonLut = common;
  const auto inverted = Lut(p);
  p.ChannelLut = channel;
  const auto both = Lut(p);
  for (int i = 0; i < 768; ++i) {
    ASSERT_EQ(inverted[i], 255 - base[i]) << i;
    ASSERT_EQ(both[i], channel[i / 256 * 256 + (255 - base[i])]) << i;
  }
}

TEST(TovanToneCurves, ShadowToe) {
  // Rising curves whose entry 1 is 0: 4 (i - 4) reaches the shadow level 8
  // at i = 6 with a slope of 4, so the toe starts flat at j = 2.
  std::vector<double> w(768 + 8, -1);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i)
      w[256 * c + i] = std::max(0, 4 * (i - 4));
  for (int i = 0; i < 256; ++i)
    w[512 + i] = 0;  // a channel that never reaches the level stays as it is
  AE_ShadowToe(w.data());
  const double want[] = {0, 0, 0, 0.5, 2, 4.5, 8, 12};
  for (int i = 0; i < 8; ++i) {
    EXPECT_DOUBLE_EQ(w[i], want[i]) << i;
    EXPECT_DOUBLE_EQ(w[256 + i], want[i]) << i;
  }
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(w[512 + i], 0);
  for (int i = 768; i < 776; ++i)
    ASSERT_EQ(w[i], -1) << "past the curves";

  // A gentle slope puts the start before entry 0; nothing outside moves.
  std::vector<double> g(768);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i)
      g[256 * c + i] = std::max(0.0, 1.5 * (i - 4));
  AE_ShadowToe(g.data());
  EXPECT_DOUBLE_EQ(g[10], 9);
  for (int i = 1; i < 11; ++i)
    ASSERT_GE(g[i], g[i - 1]) << i;
  EXPECT_GT(g[0], 0);

  // Entry 1 above 0 in any channel: no toe at all.
  std::vector<double> h(768);
  for (int i = 0; i < 768; ++i)
    h[i] = std::max(0, 4 * (i % 256 - 4));
  h[256 + 1] = 1;
  const auto copy = h;
  AE_ShadowToe(h.data());
  EXPECT_EQ(h, copy);
}

TEST(TovanToneCurves, NegShoulder) {
  // Full for entries 0..9, then a steep fall: the shoulder starts at j = 5.
  std::vector<double> w(768);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i)
      w[256 * c + i] = i < 10 ? 255 : i == 10 ? 200 : 100;
  AE_NegShoulder(w.data());
  for (int i = 0; i <= 5; ++i)
    EXPECT_EQ(w[i], 253) << i;
  for (int i = 6; i < 10; ++i) {
    EXPECT_LT(w[i], w[i - 1]) << i;
    EXPECT_GT(w[i], 200) << i;
  }
  EXPECT_EQ(w[10], 200);

  // A gentle fall: the shoulder reaches back past entry 0 and stays below
  // 253. A rising channel (entry 0 already low) is left alone.
  std::vector<double> g(768);
  for (int i = 0; i < 256; ++i) {
    g[i] = g[256 + i] = std::max(0, 255 - 2 * i);
    g[512 + i] = i;
  }
  AE_NegShoulder(g.data());
  EXPECT_LT(g[0], 253);
  EXPECT_GT(g[0], g[23]);
  EXPECT_EQ(g[24], 207);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(g[512 + i], i);
}

TEST(TovanToneCurves, LutToBytes) {
  std::vector<double> w(768, 100);
  const double in[] = {-3,
                       0.49,
                       0.5,
                       254.5,
                       300,
                       std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()};
  const unsigned char want[] = {0, 0, 1, 255, 255, 0, 255};
  for (int i = 0; i < 7; ++i)
    w[i] = in[i];
  unsigned char lut[768];
  AE_LutToBytes(w.data(), lut);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(lut[i], want[i]) << in[i];
  EXPECT_EQ(lut[767], 100);
}

TEST(TovanToneCurves, ExposureAndPicks) {
  AE_PARA p = Neutral(2);
  p.Exposure = 5;
  AE_SyncExposure(&p, 0);
  EXPECT_EQ(p.Highlight, 173);
  p.Highlight = 122;
  AE_SyncExposure(&p, 2);
  EXPECT_EQ(p.Exposure, 10);
  AE_SyncExposure(&p, 1);
  EXPECT_EQ(p.Exposure, 10);
  EXPECT_EQ(p.Highlight, 122);

  struct Pick {
    short levels[3];
    int which;
    short highlight, shadow;
  };
  const Pick picks[] = {
      {{100, 300, 50}, 2, 300, 0}, {{30, 20, 600}, 2, 490, 0}, {{10, 20, 30}, 2, 61, 0},
      {{70, 80, 90}, 3, 245, 60},  {{5, 80, 90}, 3, 245, 5},   {{5, 80, 90}, 4, 245, 0},
  };
  for (const Pick& k : picks) {
    AE_PARA q = Neutral(2);
    AE_SetLevelFromPicks(&q, k.levels, k.which);
    EXPECT_EQ(q.Highlight, k.highlight) << k.which << " " << k.levels[0];
    EXPECT_EQ(q.Shadow, k.shadow) << k.which << " " << k.levels[0];
    if (k.which == 2) {
      EXPECT_EQ(q.Exposure, AE_LevelToExposure(k.highlight));
    }
  }
  // A negative's picks go through its neutral table first: its dark end is
  // the bright one.
  AE_PARA neg = Neutral(0);
  for (double& g : neg.ChGamma)
    g = -1;
  const short black[3] = {0, -5, 300};  // out-of-range picks are read at the ends
  AE_SetLevelFromPicks(&neg, black, 3);
  EXPECT_EQ(neg.Shadow, 60);
}

TEST(TovanToneCurves, MapLevels) {
  const double g[3] = {1, 1, 1}, zero[3] = {0, 0, 0}, bright[3] = {1, 0, 0}, cast[3] = {0, 1, 0};
  const short in[3] = {0, 128, 255};
  short out[3];
  AE_MapLevels(g, zero, zero, 0, in, out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 128);
  EXPECT_EQ(out[2], 255);
  const short mid[3] = {64, 128, 128};
  AE_MapLevels(g, bright, cast, 100, mid, out);
  EXPECT_EQ(out[0], 128) << "a stop brighter";
  EXPECT_EQ(out[1], 64) << "a stop of cast taken out";
  EXPECT_EQ(out[2], 128);

  // Falling curves: the negative's table at each level, the levels
  // clamped into it.
  const double neg[3] = {-1, -0.8, -1.2};
  const short levels[3] = {-4, 100, 999};
  AE_MapLevels(neg, zero, zero, 0, levels, out);
  AE_PARA p{};
  for (int c = 0; c < 3; ++c)
    p.ChGamma[c] = neg[c];
  p.Mode = 0, p.Gamma100 = 100, p.Highlight = 245, p.Shadow = 8;
  const auto lut = Lut(p);
  EXPECT_EQ(out[0], lut[0]);
  EXPECT_EQ(out[1], lut[256 + 100]);
  EXPECT_EQ(out[2], lut[512 + 255]);

  EXPECT_EQ(AE_ApplyGamma(0, 2), 0);
  EXPECT_EQ(AE_ApplyGamma(255, 2.2), 255);
  EXPECT_EQ(AE_ApplyGamma(64, 1), 64);
  EXPECT_EQ(AE_ApplyGamma(64, 2), 128);
  EXPECT_EQ(AE_ApplyGamma(64, 0), 0) << "no gamma: the level falls to black";
}

std::vector<unsigned char> Spline(std::vector<GAMMAPOINT> points) {
  points.resize(5, GAMMAPOINT{0, 0, 0});
  std::vector<unsigned char> lut(256, 0x77);
  GammaPointsToLut(points.data(), lut.data());
  return lut;
}

TEST(TovanToneCurves, UserCurveSpline) {
  std::vector<unsigned char> identity(256);
  for (int i = 0; i < 256; ++i)
    identity[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(Spline({{0, 0, 1}, {255, 255, 1}}), identity);
  EXPECT_EQ(Spline({{0, 0, 1}, {80, 10, 0}, {255, 255, 1}}), identity) << "unused points";
  EXPECT_EQ(Spline({{100, 40, 1}}), std::vector<unsigned char>(256, 40));
  EXPECT_EQ(Spline({{100, 300, 1}}), std::vector<unsigned char>(256, 255));
  EXPECT_EQ(Spline({}), std::vector<unsigned char>(256, 0x77)) << "no point: untouched";

  const auto curve = Spline({{0, 0, 1}, {128, 200, 1}, {255, 255, 1}});
  EXPECT_EQ(curve[0], 0);
  EXPECT_EQ(curve[128], 200);
  EXPECT_EQ(curve[255], 255);
  for (int i = 1; i < 256; ++i)
    ASSERT_GE(curve[i], curve[i - 1]) << i;
  // Points are taken in order of x, the first of equal x.
  EXPECT_EQ(Spline({{255, 255, 1}, {128, 200, 1}, {0, 0, 1}}), curve);
  EXPECT_EQ(Spline({{0, 0, 1}, {0, 90, 1}, {255, 255, 1}}), identity);

  // Five points, and the solver and evaluator at their edges.
  const auto five = Spline({{0, 10, 1}, {60, 40, 1}, {120, 150, 1}, {190, 170, 1}, {250, 250, 1}});
  EXPECT_EQ(five[60], 40);
  EXPECT_EQ(five[190], 170);
  EXPECT_GE(five[255], 250) << "the end segment extended";
  double x[] = {0, 100}, y[] = {10, 60}, m[2];
  EXPECT_FALSE(GammaSplineSolve(x, y, m, 0));
  EXPECT_DOUBLE_EQ(GammaSplineEval(x, y, m, 0, 5), -1);
  ASSERT_TRUE(GammaSplineSolve(x, y, m, 2));
  EXPECT_DOUBLE_EQ(m[0], 0.5);
  EXPECT_DOUBLE_EQ(GammaSplineEval(x, y, m, 2, 50), 35);
  EXPECT_DOUBLE_EQ(GammaSplineEval(x, y, m, 2, -100), 0);
}

}  // namespace
