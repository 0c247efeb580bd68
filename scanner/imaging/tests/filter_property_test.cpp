// Banded output equals whole-image output, and both equal the plain model,
// for every filter type, format, tier and band plan.

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "scanner/imaging/filter-engine.h"
#include "scanner/imaging/tests/band-harness.h"
#include "scanner/imaging/tests/reference.h"

namespace {

using tovantest::BandPlan;
using tovantest::Image;

// The parameter pair is the filter type, 1 to 3, and the bits per pixel. Type 2 is checked against
// the smoothing model, 1 and 3 against the sharpening model.
class TovanFilterBands : public testing::TestWithParam<std::tuple<int, short>> {};

TEST_P(TovanFilterBands, BandedEqualsWholeEqualsModel) {
  const auto [type, bits] = GetParam();
  for (unsigned radius : {3u, 8u, 12u, 18u, 26u}) {
    Image in = tovantest::MakeImage(17, 41, bits, 4);
    tovantest::FillRandom(in, radius * 1000 + type * 100 + bits);
    // Both settings vary with the radius: radius 12 runs with strength 162 and threshold 2, radius
    // 26 with 176 and 1. The threshold is never 0 here.
    const unsigned strength = 150 + radius, threshold = radius % 5;
    tagIMAGE_SETTING s{in.width, in.height, in.rowBytes, in.width, in.height, in.rowBytes, bits};
    tagFILTER_SETTING f{strength, radius, threshold};
    Image model;
    if (type == 2) {
      model = tovantest::RefSmooth(in, radius);
    } else {
      std::vector<std::uint16_t> gain(std::size_t{1} << tovan::LevelBitsFor(bits),
                                      static_cast<std::uint16_t>(strength));
      model = tovantest::RefSharpen(in, radius, gain, threshold, type == 3);
    }
    // Output rows are six bytes longer than input rows, so an engine that stepped through the
    // output with the input stride would put its lines in the wrong place.
    const tovantest::OutputShape shape{in.width, in.height, in.rowBytes + 6, in.rowBytes + 6};

    std::unique_ptr<FilterEngine> whole(new FilterEngine(&s, &f, static_cast<unsigned char>(type)));
    // The whole-image result is checked against the model first and then serves as the reference
    // for the banded runs, which separates a filter error from a banding error.
    const auto w = tovantest::RunWhole(*whole, in, shape);
    ASSERT_TRUE(w.ok()) << "radius " << radius << ": " << w.Describe();
    std::string where;
    EXPECT_TRUE(tovantest::SamePixels(w.out, model, &where))
        << "radius " << radius << ": " << where;

    for (const BandPlan& plan : tovantest::StandardPlans()) {
      // Each plan needs a fresh engine, because an engine counts the lines it has received and
      // carries lines from band to band.
      std::unique_ptr<FilterEngine> e(new FilterEngine(&s, &f, static_cast<unsigned char>(type)));
      const auto r = tovantest::RunBands(*e, in, shape, plan);
      ASSERT_TRUE(r.ok()) << "radius " << radius << " " << plan.Name() << ": " << r.Describe();
      EXPECT_TRUE(tovantest::SamePixels(r.out, w.out, &where))
          << "radius " << radius << " " << plan.Name() << ": " << where;
    }
  }
}

// Builds suffixes such as Luminance24. Types start at 1, so entry 0 of the table is an empty
// filler.
std::string Name(const testing::TestParamInfo<std::tuple<int, short>>& p) {
  static const char* const kTypes[] = {"", "PerChannel", "Smooth", "Luminance"};
  return std::string(kTypes[std::get<0>(p.param)]) + std::to_string(std::get<1>(p.param));
}

INSTANTIATE_TEST_SUITE_P(AllFormats, TovanFilterBands,
                         testing::Combine(testing::Values(1, 2, 3),
                                          testing::Values<short>(8, 12, 14, 16, 24, 36, 42, 48)),
                         Name);

}  // namespace
