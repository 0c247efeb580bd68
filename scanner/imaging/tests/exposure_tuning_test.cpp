// The alternative tuning persists for the rest of the process once an
// analysis or a table build asked for it, so this runs in a process of its
// own, as one sequence.

#include <gtest/gtest.h>

#include <vector>

#include "scanner/imaging/exposure.h"
#include "scanner/imaging/kelpa.h"
#include "scanner/imaging/tests/band-harness.h"

namespace {

// A dark scan: a ramp from 0 to about 200.
tovantest::Image Dark() {
  tovantest::Image img = tovantest::MakeImage(120, 90, 24);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c)
        tovantest::SetSample(img, x, y, c, static_cast<std::uint32_t>((x + y) * 200 / 210));
  return img;
}

int PositiveShadow(tovantest::Image& img, bool alt) {
  const kelpa::dorn_image_info info{img.data.data(), img.width, img.height, img.rowBytes, 24};
  const kelpa::_rect<long> area{{0, img.height, img.width, 0}};
  kelpa::marquee m{};
  kelpa::auto_expose(8, 0, &info, &area, &m, true, alt);
  return m.shadow;
}

std::vector<unsigned char> ToeTable(bool alt) {
  // A shadow of 30 leaves entry 1 at 0, so the shadow toe shapes the foot.
  AE_PARA p{};
  for (double& g : p.ChGamma)
    g = 1;
  p.Gamma100 = 100, p.Highlight = 245, p.Shadow = 30, p.Mode = 2, p.AltTuning = alt;
  std::vector<unsigned char> lut(768);
  AE_BuildLut(&p, lut.data());
  return lut;
}

TEST(TovanExposureTuning, AlternativeTuningPersists) {
  EXPECT_EQ(AE_HighFloor, 1);
  EXPECT_EQ(AE_ShadowLevel, 8);
  tovantest::Image img = Dark();
  EXPECT_LT(PositiveShadow(img, false), 10);

  // The analysis' tuning: the floor of the searches and the ratios.
  const int altShadow = PositiveShadow(img, true);
  EXPECT_GE(altShadow, 10);
  EXPECT_EQ(AE_HighFloor, 10);
  EXPECT_DOUBLE_EQ(AE_NegShadowRatio, 0.01);
  EXPECT_DOUBLE_EQ(AE_NegShadowRatio2, 0.01);
  EXPECT_DOUBLE_EQ(AE_NegShadowRatio3, 0.1);
  EXPECT_DOUBLE_EQ(AE_FixedShadowRatio, 0.01);
  EXPECT_EQ(PositiveShadow(img, false), altShadow) << "kept without the flag";

  // The tables' tuning: the shadow toe reaches 16 from then on.
  const auto before = ToeTable(false);
  const auto alt = ToeTable(true);
  EXPECT_EQ(AE_ShadowLevel, 16);
  const auto after = ToeTable(false);
  EXPECT_NE(after, before);
  EXPECT_EQ(after, alt);
  kelpa::settings s{};
  s.image_kind = 2, s.tone_source = 0;
  kelpa::marquee m{};
  kelpa::build_LUT(&s, &m, false);
  EXPECT_EQ(AE_ShadowLevel, 16) << "never lowered again";
}

}  // namespace
