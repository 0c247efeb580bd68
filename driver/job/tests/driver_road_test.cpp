// Whole pages through the driver interface, the band processors and the
// imaging engine into a printer stream, which the virtual printer decodes
// and prints: ink where the page is dark, none where it is white.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/port/port-testing.h"
#include "driver/job/driver.h"
#include "driver/job/tests/job-test-support.h"
#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/testing/driver-options.h"

namespace {

using drivertest::MemoryStream;
using drivertest::Options;

// A small page keeps the engine's work short: 240 x 60 printable pixels.
constexpr int kWidth = 240;
constexpr int kLines = 60;

Options small_page(bool colour) {
  Options o = drivertest::draft_options();
  o.Set(kCapInk, colour ? "COLOR" : "MONO")
      .Set(kCapPaperWidth, "272")
      .Set(kCapPaperLength, "92")
      .Set(kCapPrintableWidth, std::to_string(kWidth))
      .Set(kCapPrintableLength, std::to_string(kLines));
  return o;
}

struct Patch {
  int x0, x1, y0, y1;  // in pixels, exclusive ends; empty: a white page
};

using Printed = jobtest::PrintedPage;

// One page of white pixels with a black patch, sent in bands of `band` rows.
Printed print_page(Options options, bool colour, const Patch& patch, int band = 16) {
  const int bytes = colour ? 3 : 1;
  return jobtest::print_page(
      std::move(options), kWidth, kLines, bytes, band,
      [&](int y, int lines, std::vector<std::uint8_t>* pixels) {
        for (int r = 0; r < lines; ++r)
          for (int x = patch.x0; x < patch.x1; ++x)
            if (y + r >= patch.y0 && y + r < patch.y1)
              for (int b = 0; b < bytes; ++b)
                (*pixels)[(static_cast<std::size_t>(r) * kWidth + x) * bytes + b] = 0;
      });
}

Printed print_page(bool colour, const Patch& patch, int band = 16) {
  return print_page(small_page(colour), colour, patch, band);
}

class DriverRoad : public ::testing::TestWithParam<bool> {};

TEST_P(DriverRoad, DarkPatchPrintsAndWhiteStaysEmpty) {
  const bool colour = GetParam();
  const Printed white = print_page(colour, {0, 0, 0, 0});
  ASSERT_EQ(white.rc, 0);
  const Printed dark = print_page(colour, {60, 120, 20, 40});
  ASSERT_EQ(dark.rc, 0);

  for (const Printed* p : {&white, &dark}) {
    const dtvm2::Listing listing = dtvm2::Decode(p->stream);
    EXPECT_TRUE(listing.problems.empty())
        << listing.problems.front().offset << ": " << listing.problems.front().message;
  }

  dtvm2::VirtualPrinter whitePrinter;
  whitePrinter.Print(white.stream);
  whitePrinter.Finish();
  EXPECT_TRUE(whitePrinter.problems().empty());
  ASSERT_EQ(whitePrinter.pages().size(), 1u);
  EXPECT_EQ(dtvm2::ink_box(whitePrinter.pages()[0]).dots, 0);

  dtvm2::VirtualPrinter printer;
  printer.Print(dark.stream);
  printer.Finish();
  EXPECT_TRUE(printer.problems().empty()) << printer.problems().front().message;
  ASSERT_EQ(printer.pages().size(), 1u);
  const dtvm2::InkBox e = dtvm2::ink_box(printer.pages()[0]);
  // The draft mode prints 360 x 120 dpi from 120 dpi pixels: three dot
  // columns a pixel, one row a pixel row. The patch is 60 x 20 pixels.
  ASSERT_GT(e.dots, 0);
  EXPECT_EQ(e.bottom - e.top + 1, 20);
  EXPECT_EQ(e.right - e.left + 1, 180);
  // Solid black covers the patch.
  EXPECT_GE(e.dots, 180 * 20);
}

INSTANTIATE_TEST_SUITE_P(Ink, DriverRoad, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Colour" : "Mono"; });

TEST(DriverRoadBands, BandSizeDoesNotChangeThePrintedPage) {
  const Printed whole = print_page(true, {30, 90, 5, 50}, kLines);
  const Printed bands = print_page(true, {30, 90, 5, 50}, 7);
  ASSERT_EQ(whole.rc, 0);
  ASSERT_EQ(bands.rc, 0);
  EXPECT_EQ(whole.stream, bands.stream);
}

TEST(DriverRoadModes, BlackSavingMonoPrintsGreyRowsThroughTheColourEngine) {
  // Mono pixels on the black-saving media go to the colour engine as grey
  // colour pixels.
  Options o = small_page(false);
  o.Set(kCapInputResolution, "360")
      .Set(kCapQuality, "FINE720")
      .Set(kCapHighSpeed, "OFF")
      .Set(kCapMediaType, "BASIC_BKSAVE")
      .Set(kCapMicroWeave, "ON");
  const Printed dark = print_page(o, false, {60, 120, 20, 40});
  ASSERT_EQ(dark.rc, 0);
  dtvm2::VirtualPrinter printer;
  printer.Print(dark.stream);
  printer.Finish();
  EXPECT_TRUE(printer.problems().empty());
  ASSERT_EQ(printer.pages().size(), 1u);
  const dtvm2::InkBox e = dtvm2::ink_box(printer.pages()[0]);
  EXPECT_GT(e.dots, 0);
  // 360 x 720 dpi from 360 dpi pixels: two rows a pixel row.
  EXPECT_EQ(e.bottom - e.top + 1, 40);
  EXPECT_EQ(e.right - e.left + 1, 60);
}

}  // namespace
