// The installed test page as the virtual printer prints it, against the
// page it was made from: a whole deterministic job whose name, colour bars
// and grey ramp come out where they were drawn, in the inks they call for.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tools/generators/gen-testpage/testpage.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/simulators/dtvm2/softproof.h"
#include "tools/testing/built-in-job.h"

namespace {

using testpage::Rect;

class TestPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream_ = dtvm2_test::read_file(TESTPAGE);
    ASSERT_FALSE(stream_.empty());
    ASSERT_TRUE(dtvm2_test::PrintsOnePageAt360(stream_, &printer_));
    // The name's first letter and the first bar start the drawing.
    const dtvm2::InkBox ink = dtvm2::ink_box(printer_.pages()[0]);
    dy_ = ink.top - layout_.letters[0].y;
    dx_ = ink.left - layout_.letters[0].x;
  }
  // Dots of each ink in a rectangle of the drawing, less a rim of 4 pixels.
  std::map<int, long> Dots(const Rect& r, int rim = 4) {
    std::map<int, long> out;
    for (const auto& [colour, plane] : printer_.pages()[0].planes)
      out[colour] = plane.dots_in(r.y + rim + dy_, r.x + rim + dx_, r.h - 2 * rim, r.w - 2 * rim);
    return out;
  }
  static long Total(const std::map<int, long>& dots) {
    long n = 0;
    for (const auto& [colour, count] : dots)
      n += count;
    return n;
  }
  // How much the dots of a rectangle (less the rim) darken it: each dot by
  // its drop, as the soft proof weighs the sizes, times its ink's band
  // densities weighed as lightness is. Black, which takes over the grey
  // from three colour inks, darkens as much with fewer dots.
  double Darkness(const Rect& r, int rim = 4) {
    const dtvm2::InkModel drops;
    double sum = 0;
    for (const auto& [colour, plane] : printer_.pages()[0].planes) {
      double weight = 0;
      for (const dtvm2::ProofInk& ink : dtvm2::proof_inks())
        if (ink.colour == colour)
          weight = 0.2126 * ink.bands[0] + 0.7152 * ink.bands[1] + 0.0722 * ink.bands[2];
      for (long y = r.y + rim; y < r.y + r.h - rim; ++y)
        for (long x = r.x + rim; x < r.x + r.w - rim; ++x)
          sum += weight * drops.volume(plane.at(y + dy_, x + dx_), plane.bits);
    }
    return sum;
  }

  std::vector<std::uint8_t> stream_;
  dtvm2::VirtualPrinter printer_;
  const testpage::Layout layout_ = testpage::layout();
  long dx_ = 0, dy_ = 0;
};

TEST_F(TestPageTest, AWholeJobAtAFixedTime) {
  EXPECT_TRUE(dtvm2_test::IsJobAtAFixedTime(stream_));
}

TEST_F(TestPageTest, EachBarInTheInksOfItsColour) {
  using dtvm2::kBlack, dtvm2::kCyan, dtvm2::kMagenta, dtvm2::kYellow;
  // On plain paper black is black ink alone.
  const std::set<int> expected[] = {{kCyan},          {kMagenta},          {kYellow},
                                    {kBlack},         {kMagenta, kYellow}, {kCyan, kYellow},
                                    {kCyan, kMagenta}};
  ASSERT_EQ(layout_.bars.size(), 7u);
  for (std::size_t i = 0; i < layout_.bars.size(); ++i) {
    SCOPED_TRACE("bar " + std::to_string(i + 1));
    const Rect& bar = layout_.bars[i];
    const double area = static_cast<double>(bar.w - 8) * (bar.h - 8);
    for (const auto& [colour, count] : Dots(bar)) {
      if (expected[i].count(colour)) {
        EXPECT_GT(count / area, 0.5) << dtvm2::colour_name(colour);
      } else {
        EXPECT_EQ(count, 0) << dtvm2::colour_name(colour);
      }
    }
    // Between the bars lies bare paper.
    if (i + 1 < layout_.bars.size()) {
      const Rect gap = {bar.x + bar.w, bar.y, layout_.bars[i + 1].x - bar.x - bar.w, bar.h};
      EXPECT_EQ(Total(Dots(gap, 2)), 0) << "gap after the bar";
    }
  }
}

TEST_F(TestPageTest, TheRampDarkensStepByStep) {
  ASSERT_EQ(layout_.ramp.size(), 16u);
  double before = -1;
  for (std::size_t i = 0; i < layout_.ramp.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Rect& step = layout_.ramp[i];
    if (i == 0) {
      EXPECT_EQ(Total(Dots(step)), 0) << "white";
    }
    const double dark = Darkness(step);
    EXPECT_GT(dark, before);
    before = dark;
  }
  const Rect& last = layout_.ramp.back();
  EXPECT_GT(Dots(last)[dtvm2::kBlack], (last.w - 8) * (last.h - 8) / 2) << "black at the end";
}

TEST_F(TestPageTest, TheModelNameLetterByLetter) {
  ASSERT_EQ(layout_.letters.size(), std::string(testpage::kModelName).size());
  for (std::size_t i = 0; i < layout_.letters.size(); ++i) {
    SCOPED_TRACE(std::string(1, testpage::kModelName[i]));
    const Rect& cell = layout_.letters[i];
    const std::map<int, long> dots = Dots(cell, 0);
    EXPECT_GT(dots.at(dtvm2::kBlack), cell.w * cell.h / 5);
    if (i + 1 < layout_.letters.size()) {
      const Rect gap = {cell.x + cell.w, cell.y, layout_.letters[i + 1].x - cell.x - cell.w,
                        cell.h};
      EXPECT_EQ(Total(Dots(gap, 2)), 0) << "gap after the letter";
    }
  }
}

}  // namespace
