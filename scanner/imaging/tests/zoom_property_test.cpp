// Banded output equals whole-image output, and both equal the plain model,
// for every method and format, enlarging and reducing, for every band plan.

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "scanner/imaging/tests/band-harness.h"
#include "scanner/imaging/tests/reference.h"
#include "scanner/imaging/zoom-engine.h"

namespace {

using tovantest::BandPlan;
using tovantest::Image;

// The parameter is a pair of method and bits per pixel, so each combination runs as a test of its
// own.
class TovanZoomBands : public testing::TestWithParam<std::tuple<int, short>> {};

TEST_P(TovanZoomBands, BandedEqualsWholeEqualsModel) {
  const auto [method, bits] = GetParam();
  // Enlarging and reducing by the factors that pick each kernel group,
  // with widths that change the other way.
  const std::tuple<int, int, int, int> sizes[] = {
      {13, 37, 29, 80}, {29, 80, 13, 37}, {19, 60, 19, 60}, {19, 60, 19, 25},
      {16, 61, 31, 20}, {16, 61, 9, 16},  {24, 90, 5, 9},   {7, 5, 40, 23},
  };
  for (auto [inW, inH, outW, outH] : sizes) {
    // Input rows are padded by 2 bytes and output rows by 4, so even the equal-size case has
    // different strides: 19 pixels of 8 bits take 21 bytes in and 23 out.
    Image in = tovantest::MakeImage(inW, inH, bits, 2);
    // The seed comes from the case itself, so a failing case repeats with the same pixels.
    tovantest::FillRandom(in, inW * inH + outH + method * 7 + bits);
    const Image model = tovantest::RefZoom(in, outW, outH, method == 4 ? 3 : method, 4);
    tagIMAGE_SETTING s{in.width, in.height, in.rowBytes, outW, outH, model.rowBytes, bits};
    const tovantest::OutputShape shape{outW, outH, model.rowBytes, model.rowBytes};
    const std::string size = std::to_string(inW) + "x" + std::to_string(inH) + " -> " +
                             std::to_string(outW) + "x" + std::to_string(outH);

    std::unique_ptr<ZoomEngine> whole(new ZoomEngine(&s, static_cast<unsigned char>(method)));
    // This run must succeed before the plans start, because its output is what they are compared
    // with. A mismatch here points at the arithmetic, one further down at the banding.
    const auto w = tovantest::RunWhole(*whole, in, shape);
    ASSERT_TRUE(w.ok()) << size << ": " << w.Describe();
    std::string where;
    EXPECT_TRUE(tovantest::SamePixels(w.out, model, &where)) << size << ": " << where;

    for (const BandPlan& plan : tovantest::StandardPlans()) {
      // Each plan needs a new engine, since one that has received the whole image accepts no more
      // lines.
      std::unique_ptr<ZoomEngine> e(new ZoomEngine(&s, static_cast<unsigned char>(method)));
      const auto r = tovantest::RunBands(*e, in, shape, plan);
      ASSERT_TRUE(r.ok()) << size << " " << plan.Name() << ": " << r.Describe();
      EXPECT_TRUE(tovantest::SamePixels(r.out, w.out, &where))
          << size << " " << plan.Name() << ": " << where;
    }
  }
}

std::string Name(const testing::TestParamInfo<std::tuple<int, short>>& p) {
  // The underscore keeps names unique, as the test framework requires: without it, method 4 at 8
  // bits and method 3 at 48 bits would both be "Bicubic48".
  static const char* const kMethods[] = {"", "Nearest", "Bilinear", "Bicubic", "Bicubic4_"};
  return std::string(kMethods[std::get<0>(p.param)]) + std::to_string(std::get<1>(p.param));
}

// Line art has only the nearest-neighbour resampler.
std::vector<std::tuple<int, short>> Params() {
  // Method 1 gets seven depths and the other three get six each, 25 pairs in all.
  std::vector<std::tuple<int, short>> p;
  for (int method : {1, 2, 3, 4})
    for (short bits : {1, 8, 12, 16, 24, 42, 48})
      if (method == 1 || bits != 1) p.emplace_back(method, bits);
  return p;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, TovanZoomBands, testing::ValuesIn(Params()), Name);

}  // namespace
