// Checks of the print files the package builds and installs (the test page,
// the alignment patterns): each is one whole job printed at a fixed time,
// so that it is the same on every build, and prints as one page.
#ifndef VRK_TOOLS_TESTING_BUILT_IN_JOB_H
#define VRK_TOOLS_TESTING_BUILT_IN_JOB_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/simulators/dtvm2/dtvm2.h"
#include "tools/simulators/dtvm2/printer.h"

namespace dtvm2_test {

// The whole file; empty when it cannot be read.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The stream decodes cleanly, opens with D4Off, ends with EndRemote and is
// stamped at the start of 1970.
inline ::testing::AssertionResult IsJobAtAFixedTime(const std::vector<std::uint8_t>& stream) {
  const dtvm2::Listing listing = dtvm2::Decode(stream);
  if (!listing.problems.empty())
    return ::testing::AssertionFailure()
           << "offset " << listing.problems[0].offset << ": " << listing.problems[0].message;
  if (listing.commands.empty()) return ::testing::AssertionFailure() << "no commands";
  if (listing.commands.front().name != "D4Off")
    return ::testing::AssertionFailure() << "opens with " << listing.commands.front().name;
  if (listing.commands.back().name != "EndRemote")
    return ::testing::AssertionFailure() << "ends with " << listing.commands.back().name;
  bool stamped = false;
  for (const dtvm2::Command& c : listing.commands)
    if (c.name == "TimeStamp") stamped = c.param("year") == 1970 && c.param("second") == 0;
  if (!stamped) return ::testing::AssertionFailure() << "not stamped at 1970, second 0";
  return ::testing::AssertionSuccess();
}

// Prints the stream on `printer`: one page at 360 dpi, no problem, no dot
// laid twice.
inline ::testing::AssertionResult PrintsOnePageAt360(const std::vector<std::uint8_t>& stream,
                                                     dtvm2::VirtualPrinter* printer) {
  printer->Print(stream);
  printer->Finish();
  if (!printer->problems().empty())
    return ::testing::AssertionFailure()
           << "offset " << printer->problems()[0].offset << ": " << printer->problems()[0].message;
  if (printer->pages().size() != 1)
    return ::testing::AssertionFailure() << printer->pages().size() << " pages";
  if (printer->x_dpi() != 360 || printer->y_dpi() != 360)
    return ::testing::AssertionFailure() << printer->x_dpi() << "x" << printer->y_dpi() << " dpi";
  if (printer->pages()[0].stats.dots_twice != 0)
    return ::testing::AssertionFailure()
           << printer->pages()[0].stats.dots_twice << " dots laid twice";
  return ::testing::AssertionSuccess();
}

}  // namespace dtvm2_test

#endif  // VRK_TOOLS_TESTING_BUILT_IN_JOB_H
