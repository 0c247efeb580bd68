// Whole pages through the driver with each halftone kernel set the
// processor has (VRK_HALFTONE_ISA): the vector kernels must give the plain
// kernels' stream byte for byte, in every colour print mode and colour mode.
// The kernels' own tests compare them on random lines; here the lines are
// those the engine makes of a page, with its levels, its error carried
// from row to row and band to band, and its line widths.
//
// The vector kernels take 16-bit products while every unit of error fits
// 16 bits, 32-bit ones when one does not. On most pages none leaves: a
// channel that decides its own dots keeps its error within a dot or so.
// Near-solid tones whose levels have no small dots are where one can, as
// the channel of all dots follows the other channel's dots and gathers
// what they miss: each dark page takes one unit past 2^15 in three of the
// 360 x 720 modes (to about 33000), so that a page holds the 32-bit path
// too. A change to the levels may move those units back under; the 32-bit
// path is held to the plain kernels on error lines far beyond 16 bits by
// VectorKernelTest.SameCodesAndErrorLinesAsThePlainKernel.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "driver/job/driver.h"
#include "driver/job/tests/job-test-support.h"
#include "engine/halftone/halftone-vector.h"
#include "tools/testing/driver-jobs.h"
#include "tools/testing/driver-options.h"

namespace {

// Some chunks of the vector pass and an odd end, and enough rows for the
// error to travel through several bands.
constexpr int kWidth = 777;
constexpr int kLines = 48;
constexpr int kBand = 20;

// AUTO prints through two colour contexts, chosen pixel by pixel by the
// attribute plane that comes with three-byte pixels.
const char* const kColourModes[] = {"PHOTO", "GRAPH", "AUTO", "NONE"};

const char* set_name(ht::Isa isa) {
  return isa == ht::Isa::kAvx2 ? "avx2" : isa == ht::Isa::kSse41 ? "sse41" : "plain";
}

// A fixed generator, so the page is the same everywhere.
struct Lcg {
  std::uint32_t s = 12345;
  std::uint8_t next() {
    s = s * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(s >> 23);
  }
};

// Ramps, noise, flat patches of many levels and white with a few dark
// dots, each across a quarter of the width, changing down the page.
void draw_band(int y0, int rows, int bytes, std::vector<std::uint8_t>* pixels, Lcg* rng) {
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < kWidth; ++x)
      for (int b = 0; b < bytes; ++b) {
        const int y = y0 + r;
        int v = 255;
        switch (x * 4 / kWidth) {
          case 0:
            v = (x * (b + 2) + y * 5) % 256;
            break;
          case 1:
            v = rng->next();
            break;
          case 2:
            v = ((x / 17) * 41 + (y / 6) * 67 + b * 97) % 256;
            break;
          default:
            v = rng->next() < 8 ? 40 * b : 255;
        }
        (*pixels)[(static_cast<std::size_t>(r) * kWidth + x) * bytes + b] =
            static_cast<std::uint8_t>(v);
      }
}

// Picture and graphics pixels in stripes that run across the quarters, so
// that each context meets every kind of content and the error crosses from
// one context to the other.
void draw_attributes(int y0, int rows, std::vector<std::uint8_t>* kinds) {
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < kWidth; ++x)
      (*kinds)[static_cast<std::size_t>(r) * kWidth + x] =
          static_cast<std::uint8_t>(((x + 3 * (y0 + r)) / 61) % 2);
}

// Magenta at the dark end, two neighbouring inputs in runs across the
// page: the channel of all dots, which has no small dots there, gathers
// the error of the gaps between the medium and large dots.
constexpr int kDarkWidth = 1200;
constexpr int kDarkLines = 300;
struct DarkPage {
  const char* what;
  int run;      // pixels
  bool moving;  // the runs move on by one each row, else they stand in columns
  std::uint8_t inputs[2];
};
const DarkPage kDarkPages[] = {
    {"runs of 57 moving on, 8 and 9", 57, true, {8, 9}},
    {"columns of 61, 7 and 9", 61, false, {7, 9}},
};
jobtest::BandFill draw_dark(const DarkPage& page) {
  return [&page](int y0, int rows, std::vector<std::uint8_t>* pixels) {
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < kDarkWidth; ++x) {
        std::uint8_t* rgb = pixels->data() + (static_cast<std::size_t>(r) * kDarkWidth + x) * 3;
        rgb[0] = rgb[2] = 255;
        rgb[1] = page.inputs[(x / page.run + (page.moving ? y0 + r : 0)) % 2];
      }
  };
}

jobtest::PrintedPage print_page(const drivertest::Options& options, bool colour, bool attributes) {
  const int bytes = colour ? 3 : 1;
  Lcg rng;
  return jobtest::print_page(
      options, kWidth, kLines, bytes, kBand,
      [&](int y, int rows, std::vector<std::uint8_t>* pixels) {
        draw_band(y, rows, bytes, pixels, &rng);
      },
      attributes ? jobtest::BandFill(draw_attributes) : nullptr);
}

drivertest::Options options_for(const testjobs::JobChoice& c, const char* colourMode,
                                int width = kWidth, int lines = kLines) {
  static const char* const kWeaves[] = {"OFF", "ON", "SUPER"};
  drivertest::Options o = drivertest::draft_options();
  o.Set(kCapInk, c.colorInk ? "COLOR" : "MONO")
      .Set(kCapMediaType, c.bkSave ? "BASIC_BKSAVE" : testjobs::MediaKeyword(c.media))
      .Set(kCapInputResolution, std::to_string(c.inputRes))
      .Set(kCapQuality, testjobs::QualityKeyword(c.quality))
      .Set(kCapHighSpeed, c.highSpeed == testjobs::kHighSpeedOn ? "ON" : "OFF")
      .Set(kCapMicroWeave, kWeaves[c.microWeave])
      .Set(kCapColorMode, colourMode)
      .Set(kCapPaperWidth, std::to_string(width + 20))
      .Set(kCapPaperLength, std::to_string(lines + 30))
      .Set(kCapPrintableWidth, std::to_string(width))
      .Set(kCapPrintableLength, std::to_string(lines));
  return o;
}

std::string describe(const testjobs::JobChoice& c, const char* colourMode) {
  return std::string(c.colorInk ? "COLOR" : "MONO") + (c.bkSave ? " BASIC_BKSAVE" : "") +
         " speed " + std::to_string(c.highSpeed) + " weave " + std::to_string(c.microWeave) + " " +
         colourMode;
}

// Where two streams part, for the message.
std::size_t first_difference(const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i])
    ++i;
  return i;
}

// The environment's kernel set for the test's lifetime.
class ForcedSet {
 public:
  ForcedSet() {
    const char* old = std::getenv("VRK_HALFTONE_ISA");
    had_ = old != nullptr;
    if (had_) saved_ = old;
  }
  ~ForcedSet() {
    if (had_)
      setenv("VRK_HALFTONE_ISA", saved_.c_str(), 1);
    else
      unsetenv("VRK_HALFTONE_ISA");
  }
  ForcedSet(const ForcedSet&) = delete;
  ForcedSet& operator=(const ForcedSet&) = delete;
  void Force(ht::Isa isa) { setenv("VRK_HALFTONE_ISA", set_name(isa), 1); }

 private:
  bool had_ = false;
  std::string saved_;
};

class KernelSets : public testing::TestWithParam<int> {};

// The stream of each vector set against the plain kernels', for the message.
void ExpectTheSameStream(const jobtest::PrintedPage& vector, const jobtest::PrintedPage& plain,
                         ht::Isa isa) {
  ASSERT_EQ(vector.rc, 0) << set_name(isa);
  ASSERT_TRUE(vector.stream == plain.stream)
      << set_name(isa) << ": " << vector.stream.size() << " bytes against " << plain.stream.size()
      << ", apart from byte " << first_difference(vector.stream, plain.stream);
}

TEST_P(KernelSets, PrintTheSamePageInEveryColourMode) {
  const ht::Isa best = ht::best_isa();
  if (best == ht::Isa::kPlain) GTEST_SKIP() << "the processor has no vector kernels";
  const testjobs::PrintMode& mode = testjobs::ColorModes()[static_cast<std::size_t>(GetParam())];
  ForcedSet forced;
  int pages = 0;
  for (const testjobs::JobChoice& c : testjobs::ChoicesOf(mode, true))
    for (const char* colourMode : kColourModes) {
      SCOPED_TRACE(describe(c, colourMode));
      const drivertest::Options options = options_for(c, colourMode);
      const bool attributes = c.colorInk && std::string(colourMode) == "AUTO";
      forced.Force(ht::Isa::kPlain);
      const jobtest::PrintedPage plain = print_page(options, c.colorInk, attributes);
      ASSERT_EQ(plain.rc, 0);
      // A page that printed nothing would compare nothing.
      ASSERT_GT(plain.stream.size(), 2000u);
      for (ht::Isa isa : {ht::Isa::kSse41, ht::Isa::kAvx2}) {
        if (isa > best) continue;
        forced.Force(isa);
        ExpectTheSameStream(print_page(options, c.colorInk, attributes), plain, isa);
        if (HasFatalFailure()) return;
      }
      ++pages;
    }
  EXPECT_GE(pages, 4);
}

TEST_P(KernelSets, PrintTheSameDarkPage) {
  const ht::Isa best = ht::best_isa();
  if (best == ht::Isa::kPlain) GTEST_SKIP() << "the processor has no vector kernels";
  const testjobs::PrintMode& mode = testjobs::ColorModes()[static_cast<std::size_t>(GetParam())];
  const testjobs::JobChoice c = testjobs::ChoicesOf(mode, true).at(0);
  ASSERT_TRUE(c.colorInk);
  SCOPED_TRACE(describe(c, "PHOTO"));
  const drivertest::Options options = options_for(c, "PHOTO", kDarkWidth, kDarkLines);
  ForcedSet forced;
  for (const DarkPage& page : kDarkPages) {
    SCOPED_TRACE(page.what);
    const auto print = [&] {
      return jobtest::print_page(options, kDarkWidth, kDarkLines, 3, kBand, draw_dark(page));
    };
    forced.Force(ht::Isa::kPlain);
    const jobtest::PrintedPage plain = print();
    ASSERT_EQ(plain.rc, 0);
    ASSERT_GT(plain.stream.size(), 20000u);
    for (ht::Isa isa : {ht::Isa::kSse41, ht::Isa::kAvx2}) {
      if (isa > best) continue;
      forced.Force(isa);
      ExpectTheSameStream(print(), plain, isa);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ColourPrintModes, KernelSets,
                         testing::Range(0, static_cast<int>(testjobs::ColorModes().size())),
                         [](const testing::TestParamInfo<int>& info) {
                           const testjobs::PrintMode& m =
                               testjobs::ColorModes()[static_cast<std::size_t>(info.param)];
                           return std::string("Mode") + std::to_string(info.param) + "_" +
                                  testjobs::MediaKeyword(m.media) + "_" +
                                  testjobs::QualityKeyword(m.quality) + "_" +
                                  std::to_string(m.printResX) + "x" + std::to_string(m.printResY);
                         });

}  // namespace
