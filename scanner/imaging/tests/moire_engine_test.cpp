// The descreening pipeline: its result codes and mappings, the values it
// plans with, and its output, banded, against the three stage models
// chained over the whole image.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "scanner/imaging/moire-engine.h"
#include "scanner/imaging/tests/band-harness.h"
#include "scanner/imaging/tests/reference.h"

namespace {

using tovantest::BandPlan;
using tovantest::Image;
using tovantest::MakeImage;

struct Stages {
  tagFILTER_SETTING usm;
  unsigned smoothRadius;
};

std::unique_ptr<MoireEngine> Engine(const Image& in, int outWidth, int outHeight, Stages st,
                                    long resolution = 300, long maxResolution = 800) {
  tagIMAGE_SETTING s{in.width, in.height, in.rowBytes,
                     outWidth, outHeight, tovantest::PixelRowBytes(in.bits, outWidth) + 2,
                     in.bits};
  return std::unique_ptr<MoireEngine>(new MoireEngine(
      &s, resolution, st.usm, tagFILTER_SETTING{0, st.smoothRadius, 0}, maxResolution));
}

tovantest::OutputShape Shape(const MoireEngine& e) {
  return {e.Out_Width, e.Out_Height, e.Out_RowBytes, e.Out_RowBytes};
}

// One Exec of `lines` lines from the top of `in`, asking for `want`.
int Feed(MoireEngine& e, const Image& in, int lines, int want) {
  std::vector<unsigned char> band(in.data.begin(),
                                  in.data.begin() + std::size_t(lines) * in.rowBytes);
  std::vector<unsigned char> out(std::size_t(std::max(want, 1)) * e.Out_RowBytes);
  tagIMAGE_INFO bi{lines ? band.data() : nullptr, in.width, lines, in.rowBytes, in.bits};
  tagIMAGE_INFO bo{out.data(), e.Out_Width, want, e.Out_RowBytes, in.bits};
  return e.Exec(&bi, &bo);
}

// The whole image through the stages that are on, one model each.
Image Model(const Image& in, int outWidth, int outHeight, Stages st) {
  Image m = in;
  const bool filtered = in.height > 3;  // the filters copy smaller images
  if (filtered && st.smoothRadius) m = tovantest::RefSmooth(m, st.smoothRadius);
  if (filtered && st.usm.Radius) {
    std::vector<std::uint16_t> gain(std::size_t{1} << tovan::LevelBitsFor(in.bits),
                                    static_cast<std::uint16_t>(st.usm.Strength));
    m = tovantest::RefSharpen(m, st.usm.Radius, gain, st.usm.Threshold, false);
  }
  if (outWidth != in.width || outHeight != in.height)
    m = tovantest::RefZoom(m, outWidth, outHeight, 3);
  return m;
}

// The unsharp mask sharpens the smoothed band in place when a reduction
// follows; in place or not, every band plan must give the chained models'
// bytes, the last band's repeated lines included.
TEST(TovanMoireEngine, BandedEqualsTheChainedModels) {
  struct Case {
    short bits;
    int inW, inH, outW, outH;
    Stages st;
  };
  const Case cases[] = {
      {24, 23, 60, 11, 30, {{100, 10, 10}, 8}},  // main table, 300 dpi
      {24, 23, 60, 16, 41, {{140, 20, 10}, 8}},  // alternative table, 75 dpi
      {8, 19, 57, 7, 20, {{160, 16, 10}, 11}},   // alternative table, 150 dpi
      {48, 17, 45, 9, 22, {{100, 18, 10}, 10}},  // 16-bit RGB, a 7 x 7 unsharp mask
      {16, 21, 50, 13, 33, {{0, 0, 0}, 12}},     // above 400 dpi: no unsharp mask
      {24, 20, 40, 20, 40, {{100, 10, 10}, 8}},  // no reduction: sharpened into the output
      {24, 20, 40, 20, 40, {{0, 0, 0}, 12}},     // smoothing only
      {24, 20, 40, 10, 20, {{120, 12, 4}, 0}},   // no smoothing
      {24, 10, 3, 6, 2, {{100, 10, 10}, 8}},     // 3 lines: the filters copy them
      {8, 10, 3, 10, 3, {{100, 10, 10}, 8}},
  };
  for (const Case& c : cases) {
    Image in = MakeImage(c.inW, c.inH, c.bits, 4);
    tovantest::FillRandom(in, c.inW * 31 + c.outH);
    const Image model = Model(in, c.outW, c.outH, c.st);
    for (const BandPlan& plan : tovantest::StandardPlans()) {
      auto e = Engine(in, c.outW, c.outH, c.st);
      const auto r = tovantest::RunBands(*e, in, Shape(*e), plan, false);
      ASSERT_TRUE(r.ok()) << c.bits << " " << c.inW << "x" << c.inH << " " << plan.Name() << ": "
                          << r.Describe();
      std::string where;
      EXPECT_TRUE(tovantest::SamePixels(r.out, model, &where))
          << c.bits << " " << c.inW << "x" << c.inH << " -> " << c.outW << "x" << c.outH << " "
          << plan.Name() << ": " << where;
    }
  }
}

TEST(TovanMoireEngine, ResultCodes) {
  Image in = MakeImage(20, 40, 24);
  tovantest::FillRandom(in, 5);
  const Stages st{{100, 10, 10}, 8};

  // Wider or taller than the input: refused before any stage runs.
  for (auto [w, h] : {std::pair{21, 20}, std::pair{10, 41}}) {
    auto e = Engine(in, w, h, st);
    const long q = e->GetLineQuote(10);
    EXPECT_EQ(Feed(*e, in, static_cast<int>(q), 10), 4) << w << "x" << h;
    EXPECT_EQ(e->smoothEngine->linesReceived, 0);
  }
  // Above the maximum resolution, on every Exec.
  for (auto [res, max] : {std::pair{801L, 800L}, std::pair{601L, 600L}}) {
    auto e = Engine(in, 10, 20, st, res, max);
    for (int i = 0; i < 2; ++i) {
      const long q = e->GetLineQuote(5);
      EXPECT_EQ(Feed(*e, in, static_cast<int>(q), 5), 3) << res;
    }
    EXPECT_EQ(Feed(*Engine(in, 10, 20, st, res - 1, max), in, 0, 0), 4) << "no quote asked";
  }
  // A first band too short for the smoothing stage (3 from the stage).
  {
    auto e = Engine(in, 10, 20, st);
    e->GetLineQuote(5);
    EXPECT_EQ(Feed(*e, in, 2, 5), 4);
  }
  // Bits the resize stage does not take (2 from the stage).
  {
    Image odd = MakeImage(20, 40, 32);
    auto e = Engine(odd, 10, 20, Stages{{0, 0, 0}, 0});
    const long q = e->GetLineQuote(5);
    EXPECT_EQ(Feed(*e, odd, static_cast<int>(q), 5), 2);
  }
  // Stage engines that could not be made.
  for (long successes : {0L, 4L, 8L}) {
    tovan::FailAllocationsAfter(successes);
    tagIMAGE_SETTING s{20, 40, 60, 10, 20, 30, 24};
    std::unique_ptr<MoireEngine> e(new MoireEngine(&s, 300, st.usm, {0, 8, 0}, 800));
    tovan::ClearAllocationFault();
    if (!e) continue;  // the engine itself failed: its creator sees null
    const long q = e->GetLineQuote(5);
    EXPECT_EQ(Feed(*e, in, static_cast<int>(q), 5), 1) << successes;
  }
}

TEST(TovanMoireEngine, MapsStageCodes) {
  const int codes[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 5}, {-1, 5}, {257, 5}};
  for (const auto& c : codes) {
    EXPECT_EQ(MoireEngine::MapFilterError(c[0]), c[1]) << c[0];
    EXPECT_EQ(MoireEngine::MapZoomError(c[0]), c[1]) << c[0];
  }
}

TEST(TovanMoireEngine, PlanningValues) {
  Image in = MakeImage(40, 200, 24);
  // Halves 3 and 3 (radii 15 to 21) and a ratio of 0.5.
  auto e = Engine(in, 20, 100, Stages{{100, 18, 10}, 16});
  EXPECT_EQ(e->EstimateOutputLines(100), 55);
  EXPECT_EQ(e->GetContextLines(), 2 + 3 + 3);
  EXPECT_EQ(e->GetMinBandLines(), 1 + 3 + 3);
  EXPECT_EQ(e->MapOutputLine(50), e->zoomEngine->MapOutputLine(50));

  // Above 400 dpi the main table has no unsharp mask: 2 plus the
  // smoothing half when resizing, the smoothing half alone when not.
  EXPECT_EQ(Engine(in, 20, 100, Stages{{0, 0, 0}, 12})->GetContextLines(), 2 + 2);
  auto same = Engine(in, 40, 200, Stages{{0, 0, 0}, 12});
  EXPECT_EQ(same->GetContextLines(), 2);
  EXPECT_EQ(same->MapOutputLine(77), 77u);
  EXPECT_EQ(same->GetMinBandLines(), 1 + 1 + 2);  // both halves, the off stage's too
}

TEST(TovanMoireEngine, DefaultSettingsCompareSigned) {
  struct Case {
    long res;
    unsigned smooth, strength, radius, threshold;
  };
  const Case cases[] = {
      {180, 8, 100, 10, 10}, {181, 8, 100, 10, 10}, {301, 12, 100, 10, 10},
      {450, 12, 0, 0, 0},    {-5, 8, 100, 10, 10},  // every key is above a negative resolution
  };
  Image in = MakeImage(8, 8, 8);
  for (const Case& c : cases) {
    auto e = Engine(in, 8, 8, Stages{{0, 0, 0}, 0}, 300, 100);
    tagFILTER_SETTING smooth{7, 7, 7}, usm{7, 7, 7};
    e->GetDefaultSettings(c.res, &smooth, &usm);
    EXPECT_EQ(e->maxResolution, 800);
    EXPECT_EQ(smooth.Radius, c.smooth) << c.res;
    EXPECT_EQ(smooth.Strength, 7u) << "only the radius is the smoothing's";
    EXPECT_EQ(usm.Strength, c.strength) << c.res;
    EXPECT_EQ(usm.Radius, c.radius) << c.res;
    EXPECT_EQ(usm.Threshold, c.threshold) << c.res;
  }
  auto e = Engine(in, 8, 8, Stages{{0, 0, 0}, 0});
  tagFILTER_SETTING smooth{7, 7, 7}, usm{7, 7, 7};
  e->GetDefaultSettings(801, &smooth, &usm);
  EXPECT_EQ(smooth.Radius, 7u);
  EXPECT_EQ(usm.Radius, 7u);
}

}  // namespace
