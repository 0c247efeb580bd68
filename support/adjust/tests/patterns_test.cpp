// The installed data of the library: the alignment pattern files as the
// virtual printer prints them, against the sheets they were made from, and
// the navigator's pictures as GDK loads them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/adjust/adjust-private.h"
#include "tools/dtvm2/dtvm2.h"
#include "tools/dtvm2/printer.h"
#include "tools/gen-patterns/patterns.h"

namespace {

using patterns::Rect;
using patterns::Sheet;

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Dots of a plane inside a rectangle of its rows and columns.
long dots_in(const dtvm2::Plane& plane, long top, long left, long height, long width) {
  long n = 0;
  for (long r = top; r < top + height; ++r) {
    const dtvm2::Plane::Row* row = plane.row(r);
    if (row == nullptr) continue;
    for (long c = std::max(left, row->first);
         c < std::min(left + width, row->first + static_cast<long>(row->codes.size())); ++c)
      n += row->codes[static_cast<std::size_t>(c - row->first)] != 0;
  }
  return n;
}

struct PatternFile {
  const char* name;
  Sheet sheet;
  std::set<int> inks;
};

class PatternFileTest : public ::testing::TestWithParam<PatternFile> {};

TEST_P(PatternFileTest, PrintsItsSheetWithEveryPatternInPlace) {
  const PatternFile& f = GetParam();
  const std::vector<std::uint8_t> stream = read_file(std::string(PATTERN_DIR "/") + f.name);
  ASSERT_FALSE(stream.empty());

  // A whole job at a fixed time, so that the file is the same on every build.
  const dtvm2::Listing listing = dtvm2::Decode(stream);
  EXPECT_TRUE(listing.problems.empty());
  bool stamped = false;
  for (const dtvm2::Command& c : listing.commands)
    if (c.name == "TimeStamp") stamped = c.param("year") == 1970 && c.param("second") == 0;
  EXPECT_TRUE(stamped);
  EXPECT_EQ(listing.commands.front().name, "D4Off");
  EXPECT_EQ(listing.commands.back().name, "EndRemote");

  dtvm2::VirtualPrinter printer;
  printer.Print(stream);
  printer.Finish();
  EXPECT_TRUE(printer.problems().empty());
  ASSERT_EQ(printer.pages().size(), 1u);
  const dtvm2::Page& page = printer.pages()[0];
  EXPECT_EQ(printer.x_dpi(), 360);
  EXPECT_EQ(printer.y_dpi(), 360);
  EXPECT_EQ(page.stats.dots_twice, 0);
  std::set<int> inks;
  long top = 1L << 30, left = 1L << 30, bottom = -1, right = -1;
  for (const auto& [colour, plane] : page.planes) {
    if (plane.dots() == 0) continue;
    inks.insert(colour);
    top = std::min(top, plane.min_row());
    bottom = std::max(bottom, plane.max_row());
    left = std::min(left, plane.min_column());
    right = std::max(right, plane.max_column());
  }
  EXPECT_EQ(inks, f.inks);

  // The printed extent is the sheet's; every pattern carries ink, and the
  // gaps between the patterns of a set carry none.
  const patterns::Image image = patterns::draw(f.sheet);
  const Rect ink = patterns::ink_box(image);
  EXPECT_NEAR(right - left + 1, ink.w, 2);
  EXPECT_NEAR(bottom - top + 1, ink.h, 2);
  const long dy = top - ink.y, dx = left - ink.x;
  const patterns::Layout layout = patterns::layout(f.sheet);
  int patterns_found = 0;
  for (const std::vector<Rect>& set : layout.sets) {
    for (std::size_t i = 0; i < set.size(); ++i) {
      const Rect& r = set[i];
      long dots = 0;
      for (const auto& [colour, plane] : page.planes)
        dots += dots_in(plane, r.y + dy, r.x + dx, r.h, r.w);
      EXPECT_GT(dots, static_cast<long>(r.w) * r.h / 10) << "pattern " << i + 1;
      patterns_found += dots > 0;
      if (i + 1 == set.size()) continue;
      const long gap_left = r.right() + 4, gap_width = set[i + 1].x - 4 - gap_left;
      for (const auto& [colour, plane] : page.planes)
        EXPECT_EQ(dots_in(plane, r.y + dy, gap_left + dx, r.h, gap_width), 0)
            << "gap after pattern " << i + 1;
    }
  }
  EXPECT_EQ(patterns_found, f.sheet == Sheet::kPatch ? 7 + 4 * 9 : 7);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PatternFileTest,
    ::testing::Values(PatternFile{"PATCH.PRN.COLOR",
                                  Sheet::kPatch,
                                  {dtvm2::kBlack, dtvm2::kCyan, dtvm2::kMagenta, dtvm2::kYellow}},
                      PatternFile{"BAND.PRN", Sheet::kBand, {dtvm2::kBlack}},
                      PatternFile{"BAND.PRN.COLOR",
                                  Sheet::kBandColor,
                                  {dtvm2::kBlack, dtvm2::kCyan, dtvm2::kMagenta, dtvm2::kYellow}}),
    [](const ::testing::TestParamInfo<PatternFile>& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (c == '.') c = '_';
      return name;
    });

TEST(PatternFileTest, EveryAdjustmentHasItsFile) {
  for (const AdjAlignRow* r = align_data; r->id != -1; ++r)
    EXPECT_FALSE(read_file(std::string(PATTERN_DIR "/") + r->file).empty()) << r->file;
}

TEST(PictureTest, EveryPictureThePagesNameLoads) {
  std::set<std::string> names = {"R01C01", "R01K01", "R0904", "R0905"};
  for (const AdjPageRow* table : {default_dot_page_data, default_ink_page_data})
    for (const AdjPageRow* r = table; r->page != -1; ++r)
      for (int i = 0; i < r->picture_count; ++i)
        names.insert(r->pictures[i]);
  for (const AdjCutRow* r = default_cut_page_data; r->page != -1; ++r)
    for (int i = 0; i < r->picture_count; ++i)
      names.insert(r->pictures[i]);
  EXPECT_EQ(names.size(), 33u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    GError* error = nullptr;
    const std::string path = std::string(PICTURE_DIR "/") + name + ".xpm";
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 96);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 72);
    g_object_unref(pixbuf);
  }
}

}  // namespace
