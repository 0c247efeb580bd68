// The CUPS road without a server for the tests: cupsfilter with the PPD's
// filter chain into the printer's stream, decoded by the virtual printer,
// and an A4 page of two rectangles to print.
#ifndef VRK_TOOLS_HOSTS_CUPS_ROAD_TESTS_ROAD_FIXTURE_H
#define VRK_TOOLS_HOSTS_CUPS_ROAD_TESTS_ROAD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hosts/cups-road/built-filter.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/simulators/dtvm2/printer.h"

namespace cups_road_test {

using Names = std::vector<std::string>;

using Ink = dtvm2::InkBox;

inline Ink InkOf(const dtvm2::Page& page, bool black_only = false) {
  return dtvm2::ink_box(page, black_only ? dtvm2::kBlack : -1);
}

struct Printed {
  int status = -1;
  std::string err;
  std::vector<dtvm2::Page> pages;
  std::vector<dtvm2::Problem> problems;
  double x = 0, y = 0;  // dots per point
};

// The stream of the last print is in "/tmp/out.prn".
class CupsRoad : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(cups_road::InstallBuiltPrintFilter(), "");
    ASSERT_EQ(cups_road::MakeServerBin("/tmp/cups/bin", RASTERTOVEXA), "");
    ASSERT_TRUE(private_root::WriteFile("/tmp/cups/cups-files.conf",
                                        cups_road::CupsFilesConf("/tmp/cups", "/tmp/cups/bin")));
  }

  static Printed Print(const std::string& pdf, const Names& options) {
    Printed p;
    p.status = cups_road::CupsFilter("/tmp/cups/cups-files.conf", VEXA_PPD, pdf, options,
                                     "/tmp/out.prn", "/tmp/cupsfilter.err");
    p.err = private_root::ReadFile("/tmp/cupsfilter.err");
    const std::string out = private_root::ReadFile("/tmp/out.prn");
    dtvm2::VirtualPrinter printer;
    printer.Print(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
    printer.Finish();
    p.pages = printer.pages();
    p.problems = printer.problems();
    p.x = printer.x_dpi() / 72.0;
    p.y = printer.y_dpi() / 72.0;
    return p;
  }
};

// Two rectangles on an A4 page, given from the page's top left in points.
constexpr int kA4Width = 595, kA4Height = 842;
struct Box {
  int left, top, width, height;
};
constexpr Box kFirst = {100, 100, 100, 50}, kSecond = {300, 600, 150, 100};

inline std::string Rectangles(const std::string& first_colour, const std::string& second_colour) {
  auto fill = [](const Box& b, const std::string& colour) {
    return colour + " " + std::to_string(b.left) + " " +
           std::to_string(kA4Height - b.top - b.height) + " " + std::to_string(b.width) + " " +
           std::to_string(b.height) + " rectfill ";
  };
  return fill(kFirst, first_colour) + fill(kSecond, second_colour);
}

}  // namespace cups_road_test

#endif  // VRK_TOOLS_HOSTS_CUPS_ROAD_TESTS_ROAD_FIXTURE_H
