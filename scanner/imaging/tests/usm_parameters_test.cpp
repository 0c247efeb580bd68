// Unsharp-mask reconfiguration of a filter engine and the curve maker
// behind its gain curves.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "scanner/imaging/curve-maker.h"
#include "scanner/imaging/filter-engine.h"
#include "scanner/imaging/tests/band-harness.h"
#include "scanner/imaging/tests/reference.h"

namespace {

using tovantest::Image;

std::unique_ptr<FilterEngine> Engine(short bits, unsigned strength, unsigned radius,
                                     unsigned threshold, int width = 16, int height = 24) {
  const int rowBytes = tovantest::PixelRowBytes(bits, width);
  tagIMAGE_SETTING s{width, height, rowBytes, width, height, rowBytes, bits};
  tagFILTER_SETTING f{strength, radius, threshold};
  return std::unique_ptr<FilterEngine>(new FilterEngine(&s, &f, 1));
}

struct Identity {
  unsigned char map[256];
  Identity() { std::iota(map, map + 256, 0); }
};

tagUSM_INFO Request(double centre, double spread, short kind, unsigned char* map) {
  tagUSM_INFO u{};
  u.BaseResolution = 300, u.TargetResolution = 600;
  u.LevelCentre = centre, u.LevelSpread = spread;
  u.MidGain = 50;
  u.CoefIndex = 0, u.CoefSet = 0, u.GammaMode = 0;
  u.LevelMap = map;
  u.CurveKind = kind;
  return u;
}

TEST(TovanUsmParameters, ReviseUsmValues) {
  struct Case {
    unsigned strength, radius, threshold;
    int base, target;
    unsigned short wantStrength, wantRadius, wantThreshold;
  };
  const Case cases[] = {
      {150, 20, 10, 36, 1200, 150, 20, 10},  // every factor is 100: the radius stays
      {150, 20, 10, 5000, 20, 150, 20, 10},
      {300, 40, 10, 300, 600, 400, 30, 10},  // 40 -> 30, strength x 40 / 30
      {450, 40, 10, 300, 600, 500, 30, 10},  // ... capped at 500
      {100, 2, 300, 300, 600, 100, 3, 255},  // radius raised to 3, threshold cut to 255
      {900, 8, 3, 300, 600, 500, 8, 3},
  };
  for (const Case& c : cases) {
    auto e = Engine(8, c.strength, c.radius, c.threshold);
    Identity id;
    tagUSM_INFO u = Request(128, 64, 1, id.map);
    u.BaseResolution = c.base, u.TargetResolution = c.target;
    unsigned short s = 0, r = 0, t = 0;
    EXPECT_EQ(e->ReviseUsmValues(&u, &s, &r, &t), 0);
    EXPECT_EQ(s, c.wantStrength) << c.strength << "/" << c.radius;
    EXPECT_EQ(r, c.wantRadius) << c.strength << "/" << c.radius;
    EXPECT_EQ(t, c.wantThreshold) << c.strength << "/" << c.radius;
  }
}

TEST(TovanUsmParameters, ResolutionRowsAndFactors) {
  auto e = Engine(8, 100, 8, 0);
  for (int res : {10, 36, 37, 600, 601, 1200, 1201, 9000}) {
    REVISE_USM_RESO row{res, 0, 0};
    EXPECT_EQ(e->ReviseForResolution(&row), 0);
    EXPECT_DOUBLE_EQ(row.Factor, 100.0) << res;
    EXPECT_EQ(row.MaxRadius, 30) << res;
  }
  // The line through two rows, extended beyond them.
  REVISE_USM_RESO a{100, 50, 30}, b{200, 150, 30};
  EXPECT_DOUBLE_EQ(e->InterpolateFactor(&a, &b, 150), 100);
  EXPECT_DOUBLE_EQ(e->InterpolateFactor(&a, &b, 300), 250);
  Identity id;
  id.map[10] = 20, id.map[11] = 30;
  EXPECT_DOUBLE_EQ(e->MapLevel(id.map, 10), 20);
  EXPECT_DOUBLE_EQ(e->MapLevel(id.map, 10.25), 22.5);
  EXPECT_DOUBLE_EQ(e->MapLevel(id.map, 255), 255);
}

TEST(TovanUsmParameters, FallingAndRisingGain8Bit) {
  Identity id;
  for (short kind : {1, 0, 2}) {
    auto e = Engine(8, 200, 8, 0);
    tagUSM_INFO u = Request(128, 64, kind, id.map);
    EXPECT_EQ(e->SetUsmInfo(&u), 1);
    const std::uint16_t* g = e->gainTable;
    const bool falling = kind == 1;
    for (int level = 0; level < 64; ++level)
      ASSERT_EQ(g[level], falling ? 200 : 0) << kind << " " << level;
    for (int level = 192; level < 256; ++level)
      ASSERT_EQ(g[level], falling ? 0 : 200) << kind << " " << level;
    // The parabola through the ends and 50 % at the centre.
    EXPECT_EQ(g[64], falling ? 200 : 0);
    EXPECT_EQ(g[128], 100);
    for (int level = 65; level < 192; ++level)
      ASSERT_TRUE(falling ? g[level] <= g[level - 1] : g[level] >= g[level - 1]) << level;
  }
  // No spread: a step at the centre.
  auto e = Engine(8, 120, 8, 0);
  tagUSM_INFO u = Request(100, 0, 1, id.map);
  e->SetUsmInfo(&u);
  EXPECT_EQ(e->gainTable[99], 120);
  EXPECT_EQ(e->gainTable[100], 0);
  // Another kind leaves the flat table.
  auto flat = Engine(8, 120, 8, 0);
  u = Request(128, 64, 3, id.map);
  EXPECT_EQ(flat->SetUsmInfo(&u), 1);
  EXPECT_EQ(flat->gainTable[0], 120);
  EXPECT_EQ(flat->gainTable[255], 120);
}

TEST(TovanUsmParameters, GainPointsByFormatAndRequest) {
  Identity id;
  struct Case {
    short bits, kind, coefSet, coefIndex, gammaMode;
    double centre, spread;
    int rc, size;
    double wantCentre, wantLow, wantHigh;
  };
  const double gamma128 = 255 * std::pow(128 / 255.0, 5.0 / 9.0);
  const Case cases[] = {
      {8, 1, 0, 0, 0, 128, 64, 0, 256, 128, 64, 192},
      {16, 1, 0, 0, 0, 255, 0, 0, 65536, 65535, 65535, 65535},  // (255 + 1) x 256 - 1
      {48, 0, 0, 0, 0, 128, 64, 0, 65536, 128 * 256.0, 64 * 256.0, 192 * 256.0},
      {12, 0, 0, 0, 0, 128, 64, 0, 4096, 2048, 1024, 3072},
      {8, 0, 1, 2, 0, 40, 10, 0, 256, 120, 90, 150},   // factor 3
      {8, 0, 0, 0, 0, 100, 300, 0, 256, 100, 0, 255},  // ends clamped
      {8, 0, 0, 0, 4, 128, 0, 0, 256, gamma128, gamma128, gamma128},
      {8, 0, 2, 0, 0, 128, 64, -1, 0, 0, 0, 0},  // no such coefficient set
      {8, 0, 0, 3, 0, 128, 64, -1, 0, 0, 0, 0},
      {32, 0, 0, 0, 0, 128, 64, -1, 0, 0, 0, 0},  // no level width
  };
  for (const Case& c : cases) {
    auto e = Engine(c.bits, 100, 8, 0);
    tagUSM_INFO u = Request(c.centre, c.spread, c.kind, id.map);
    u.CoefSet = c.coefSet, u.CoefIndex = c.coefIndex, u.GammaMode = c.gammaMode;
    double centre = 0, low = 0, high = 0;
    int size = 0;
    ASSERT_EQ(e->GainCurvePoints(&u, &centre, &low, &high, &size), c.rc) << c.bits;
    if (c.rc) continue;
    EXPECT_EQ(size, c.size) << c.bits;
    EXPECT_NEAR(centre, c.wantCentre, 1e-9) << c.bits;
    EXPECT_NEAR(low, c.wantLow, 1e-9) << c.bits;
    EXPECT_NEAR(high, c.wantHigh, 1e-9) << c.bits;
  }
  // A 16-bit falling table: 65536 entries, the last one past the step.
  auto e = Engine(16, 90, 8, 0);
  tagUSM_INFO u = Request(255, 0, 1, id.map);
  e->SetUsmInfo(&u);
  EXPECT_EQ(e->gainTable[65534], 90);
  EXPECT_EQ(e->gainTable[65535], 0);
}

// Values are stored even where the table cannot follow: 32 bits, or no
// level map, keep the flat table.
TEST(TovanUsmParameters, StoresValuesWhereTheTableStaysFlat) {
  Identity id;
  for (int variant = 0; variant < 2; ++variant) {
    auto e = Engine(variant ? 24 : 32, 300, 40, 300);
    tagUSM_INFO u = Request(128, 64, 1, variant ? nullptr : id.map);
    EXPECT_EQ(e->SetUsmInfo(&u), 1);
    EXPECT_EQ(e->Strength, 400u);
    EXPECT_EQ(e->Radius, 30u);
    EXPECT_EQ(e->Threshold, 255u);
    EXPECT_EQ(e->gainTable[0], 300) << "the constructor's flat table";
  }
}

// A radius of another tier gets context buffers of its size, and the
// engine then filters as one built with that radius. (With this table the
// revision never changes the tier; the radius is set by hand to stand in
// for one that does.)
TEST(TovanUsmParameters, NewRadiusBeforeTheFirstBand) {
  Image in = tovantest::MakeImage(21, 40, 24, 3);
  tovantest::FillRandom(in, 9);
  tagIMAGE_SETTING s{in.width, in.height, in.rowBytes, in.width, in.height, in.rowBytes, 24};
  tagFILTER_SETTING f{160, 8, 2};
  std::unique_ptr<FilterEngine> e(new FilterEngine(&s, &f, 1));
  ASSERT_EQ(e->half, 1);
  Identity id;
  tagUSM_INFO u = Request(0, 0, 0, id.map);  // rising from level 0: Strength everywhere
  e->Radius = 20;
  EXPECT_EQ(e->SetUsmInfo(&u), 1);
  EXPECT_EQ(e->half, 3);
  EXPECT_EQ(e->contextLines, 6);
  const tovantest::OutputShape shape{in.width, in.height, in.rowBytes, in.rowBytes};
  const auto r = tovantest::RunBands(*e, in, shape, tovantest::BandPlan::Fixed(7));
  ASSERT_TRUE(r.ok()) << r.Describe();
  std::string where;
  EXPECT_TRUE(tovantest::SamePixels(
      r.out, tovantest::RefSharpen(in, 20, std::vector<std::uint16_t>(256, 160), 2, false), &where))
      << where;
}

// Once a band has run the call is refused and changes nothing: the image
// comes out as the engine began it.
TEST(TovanUsmParameters, IgnoredAfterTheFirstBand) {
  Image in = tovantest::MakeImage(15, 30, 8, 1);
  tovantest::FillRandom(in, 12);
  tagIMAGE_SETTING s{in.width, in.height, in.rowBytes, in.width, in.height, in.rowBytes, 8};
  tagFILTER_SETTING f{150, 8, 1};
  std::unique_ptr<FilterEngine> e(new FilterEngine(&s, &f, 1));
  Identity id;
  struct RequestAfterFirstBand {
    FilterEngine& e;
    tagUSM_INFO u;
    int calls = 0;
    long GetLineQuote(long n) { return e.GetLineQuote(n); }
    int Exec(tagIMAGE_INFO* in, tagIMAGE_INFO* out) {
      const int rc = e.Exec(in, out);
      if (++calls == 1) {
        EXPECT_EQ(e.SetUsmInfo(&u), 0);
      }
      return rc;
    }
  } w{*e, Request(128, 64, 1, id.map)};
  const tovantest::OutputShape shape{in.width, in.height, in.rowBytes, in.rowBytes};
  const auto r = tovantest::RunBands(w, in, shape, tovantest::BandPlan::Fixed(5));
  ASSERT_TRUE(r.ok()) << r.Describe();
  EXPECT_EQ(e->gainTable[255], 150);
  std::string where;
  EXPECT_TRUE(tovantest::SamePixels(
      r.out, tovantest::RefSharpen(in, 8, std::vector<std::uint16_t>(256, 150), 1, false), &where))
      << where;
}

TEST(TovanCurveMaker, LinesAndParabolas) {
  CurveMaker m;
  MAKE_FUNC_PRM p{};
  p.px0 = 0, p.py0 = 0, p.px1 = 10, p.py1 = 20;
  ASSERT_EQ(m.MakeLinear(&p), 0);
  EXPECT_DOUBLE_EQ(p.a, 2);
  EXPECT_DOUBLE_EQ(p.b, 0);
  EXPECT_DOUBLE_EQ(m.EvalLinear(&p, 2.5), 5);
  p.px1 = 0;
  EXPECT_EQ(m.MakeLinear(&p), -2);
  p.x0 = 1, p.y0 = 1, p.x1 = 1, p.y1 = 5;
  EXPECT_EQ(m.MakeLinearF(&p), -2);

  // y = 2x^2 - 3x + 1 through three points.
  MAKE_FUNC_PRM q{};
  q.x0 = -1, q.y0 = 6, q.x1 = 0.5, q.y1 = 0, q.x2 = 3, q.y2 = 10;
  ASSERT_EQ(m.MakeQuadraticF(&q), 0);
  EXPECT_NEAR(q.a, 2, 1e-12);
  EXPECT_NEAR(q.b, -3, 1e-12);
  EXPECT_NEAR(q.c, 1, 1e-12);
  EXPECT_NEAR(m.EvalQuadratic(&q, 2), 3, 1e-12);
  q.px0 = 0, q.py0 = 1, q.px1 = 1, q.py1 = 0, q.px2 = 2, q.py2 = 3;
  ASSERT_EQ(m.MakeQuadratic(&q), 0);
  EXPECT_NEAR(q.a, 2, 1e-12);
  q.px2 = 1;  // two points at one x: no parabola
  EXPECT_EQ(m.MakeQuadratic(&q), -2);
}

TEST(TovanCurveMaker, CurvesFillChainedSegmentsAndClamp) {
  CurveMaker m;
  std::vector<std::uint16_t> table(12, 7777);
  MAKE_FUNC f{};
  // 0..4 rising to 100 by 25s, then 4..10 falling to 40 by 10s.
  f.segment[0].first_x = 0, f.segment[0].last_x = 4;
  f.segment[0].px0 = 0, f.segment[0].py0 = 0, f.segment[0].px1 = 4, f.segment[0].py1 = 100;
  f.segment[1].first_x = 4, f.segment[1].last_x = 10;
  f.segment[1].px0 = 4, f.segment[1].py0 = 100, f.segment[1].px1 = 10, f.segment[1].py1 = 40;
  f.segments = 2;
  f.min_value = 10, f.max_value = 90;
  f.table = table.data();
  ASSERT_EQ(m.MakeLinearCurve(&f), 0);
  const std::uint16_t want[] = {10, 25, 50, 75, 90, 90, 80, 70, 60, 50, 40, 7777};
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(table[i], want[i]) << i;

  // Rounding: 0.5 up; a segment that fits nothing ends the curve with -2.
  MAKE_FUNC_PRM p{};
  p.first_x = 0, p.last_x = 2;
  p.a = 0.25, p.b = 0.25;
  std::uint16_t out[3];
  EXPECT_EQ(m.FillLinear(&p, out), 3);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 1);
  p.a = -100, p.b = 0;  // negative values stop at 0
  m.FillLinear(&p, out);
  EXPECT_EQ(out[2], 0);
  f.segment[1].px1 = 4;
  f.segments = 2;
  EXPECT_EQ(m.MakeQuadraticCurve(&f), -2);
}

}  // namespace
