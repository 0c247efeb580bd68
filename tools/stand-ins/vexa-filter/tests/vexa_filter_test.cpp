// The print-filter stand-in on the shipped capability files and the built
// driver: raw pages from standard input become a printer stream that the
// virtual printer decodes, with the ink where the page has it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hosts/cups-road/built-filter.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/stand-ins/vexa-filter/tests/filter-run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

using Result = filter_test::Run;

// An A4 page at 360 dpi as the CUPS filter hands it on: the whole paper,
// white, with a black square of `side` pixels at (x, y).
constexpr int kWidth = 2976, kHeight = 4209;
Bytes Page(int channels, int x, int y, int side, int width = kWidth, int height = kHeight) {
  const std::size_t line = (static_cast<std::size_t>(width) * channels + 3) / 4 * 4;
  Bytes page(line * height, 255);
  for (int r = y; r < y + side; ++r)
    std::fill_n(page.begin() + r * line + x * channels, side * channels, 0);
  return page;
}

class VexaFilter : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(cups_road::InstallBuiltPrintFilter(), "");
  }

  static Result Filter(const Names& args, const Bytes& input) {
    const std::string in = "/tmp/in.raw";
    EXPECT_TRUE(private_root::WriteFile(in, std::string(input.begin(), input.end())));
    return filter_test::RunFilter(args, in, "/tmp/out.prn");
  }

  static Names Args(const std::string& ink, const std::string& quality = "BASIC_STD360",
                    int width = kWidth, int height = kHeight) {
    return {"-f",
            "raw",
            "-p",
            "vrk5120",
            "-in",
            ink,
            "-ms",
            "A4_AUTO",
            "-ql",
            quality,
            std::to_string(width),
            std::to_string(height),
            "-is",
            "CMYK"};
  }
};

using Ink = dtvm2::InkBox;
using dtvm2::ink_box;

Ink Printed(const Result& r, double* x, double* y) {
  dtvm2::VirtualPrinter printer;
  printer.Print(r.out);
  printer.Finish();
  EXPECT_TRUE(printer.problems().empty());
  EXPECT_EQ(printer.pages().size(), 1u);
  *x = printer.x_dpi() / 360.0;
  *y = printer.y_dpi() / 360.0;
  return printer.pages().empty() ? Ink{} : ink_box(printer.pages()[0]);
}

// The square lands where the page has it: the driver's page is the paper's
// printable area, which starts 42 pixels (3 mm) into the page on the left
// and the top; what lies in the margins is not printed.
TEST_F(VexaFilter, APagesInkLandsWhereThePageHasIt) {
  for (const auto& [ink, channels] : {std::make_pair("COLOR", 3), std::make_pair("MONO", 1)}) {
    SCOPED_TRACE(ink);
    double x = 0, y = 0;
    // At the printable area's first row and column.
    Result r = Filter(Args(ink), Page(channels, 42, 42, 100));
    ASSERT_EQ(r.status, 0) << r.err;
    const Ink corner = Printed(r, &x, &y);
    ASSERT_GT(corner.dots, 0);
    EXPECT_NEAR(corner.left, 0, 2 * x);
    EXPECT_NEAR(corner.right + 1, 100 * x, 2 * x);
    EXPECT_NEAR(corner.bottom + 1 - corner.top, 100 * y, 2 * y);

    r = Filter(Args(ink), Page(channels, 1000, 2000, 100));
    ASSERT_EQ(r.status, 0) << r.err;
    const Ink inside = Printed(r, &x, &y);
    EXPECT_NEAR(inside.left, (1000 - 42) * x, 2 * x);
    EXPECT_NEAR(inside.right + 1, (1100 - 42) * x, 2 * x);
    EXPECT_NEAR(inside.top - corner.top, (2000 - 42) * y, 2 * y);
    EXPECT_NEAR(inside.bottom - corner.top + 1, (2100 - 42) * y, 2 * y);

    // A page of the printable area alone, as CUPS renders it for the PPD's
    // imageable area, is not cut.
    r = Filter(Args(ink, "BASIC_STD360", 2892, 4125), Page(channels, 958, 1958, 100, 2892, 4125));
    ASSERT_EQ(r.status, 0) << r.err;
    const Ink area = Printed(r, &x, &y);
    EXPECT_EQ(area.left, inside.left);
    EXPECT_EQ(area.top, inside.top);
    EXPECT_EQ(area.right, inside.right);
    EXPECT_EQ(area.bottom, inside.bottom);

    // Half in the margins: the half inside prints.
    r = Filter(Args(ink), Page(channels, 22, 22, 40));
    ASSERT_EQ(r.status, 0) << r.err;
    const Ink cut = Printed(r, &x, &y);
    EXPECT_NEAR(cut.left, 0, 2 * x);
    EXPECT_NEAR(cut.right + 1, 20 * x, 2 * x);
    EXPECT_NEAR(cut.top, corner.top, 2 * y);
    EXPECT_NEAR(cut.bottom + 1 - cut.top, 20 * y, 2 * y);
  }
}

TEST_F(VexaFilter, EveryPageOfTheInputIsAPageOfTheJob) {
  Bytes two = Page(3, 100, 100, 50);
  const Bytes second = Page(3, 2000, 3000, 50);
  two.insert(two.end(), second.begin(), second.end());
  const Result r = Filter(Args("COLOR"), two);
  ASSERT_EQ(r.status, 0) << r.err;
  dtvm2::VirtualPrinter printer;
  printer.Print(r.out);
  printer.Finish();
  ASSERT_TRUE(printer.problems().empty()) << printer.problems().front().message;
  ASSERT_EQ(printer.pages().size(), 2u);
  EXPECT_LT(ink_box(printer.pages()[0]).top, ink_box(printer.pages()[1]).top);
}

// A page that ends early is still ended, so that the printer is not left
// inside it, and the run fails.
TEST_F(VexaFilter, AnInputThatEndsEarlyFailsAfterEndingThePage) {
  Bytes page = Page(1, 100, 100, 50);
  page.resize(page.size() / 2 + 7);
  const Result r = Filter(Args("MONO"), page);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the raster input ends early, in line 2105 of 4209 of page 1"),
            std::string::npos)
      << r.err;
  dtvm2::VirtualPrinter printer;
  printer.Print(r.out);
  printer.Finish();
  EXPECT_TRUE(printer.problems().empty());
  EXPECT_EQ(printer.pages().size(), 1u);
}

TEST_F(VexaFilter, ABadCommandLinePrintsNothing) {
  const Bytes page = Page(3, 100, 100, 10);
  struct Case {
    Names args;
    int status;
    const char* says;
  } cases[] = {
      {Args("COLOR", "NO_SUCH_MODE"), 1, "SetCapList gave 4"},
      {{"-f", "raw", "-p", "vrk5120", "-in", "COLOR", "-ms", "A4_AUTO", "-ql", "BASIC_STD360"},
       1,
       "width and height"},
      {{"-f", "raw", "-in", "COLOR", "-ql", "BASIC_STD360", "2976", "4209"}, 1, "no printer"},
      {{"-f", "raw", "-p", "nosuch", "-ql", "BASIC_STD360", "2976", "4209"}, 1, "OpenCap gave 24"},
      {{"-f", "raw", "-p", "vrk5120", "-ql", "BASIC_STD360", "2976", "4209", "-zz", "1"},
       1,
       "SetCapList gave 7"},
      {{"-f", "tiff", "-p", "vrk5120"}, 2, "no such input form: -f tiff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const Result r = Filter(c.args, page);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  const Result none = Filter(Args("COLOR"), {});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("holds no page"), std::string::npos) << none.err;
  EXPECT_TRUE(none.out.empty());
}

}  // namespace
