// The installed data of the library: the alignment pattern files as the
// virtual printer prints them, against the sheets they were made from, and
// the navigator's pictures as GDK loads them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/adjust/adjust-private.h"
#include "tools/generators/gen-patterns/patterns.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/testing/built-in-job.h"

namespace {

using dtvm2_test::read_file;
using patterns::Rect;
using patterns::Sheet;

// Parameters of one test instance. The name serves twice, as the file under PATTERN_DIR and,
// changed a little, as the test's own name. The inks must match exactly, so an extra colour fails
// as surely as a missing one.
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

  EXPECT_TRUE(dtvm2_test::IsJobAtAFixedTime(stream));
  dtvm2::VirtualPrinter printer;
  // This must be an ASSERT: the page taken next exists only if the stream printed one.
  ASSERT_TRUE(dtvm2_test::PrintsOnePageAt360(stream, &printer));
  const dtvm2::Page& page = printer.pages()[0];
  std::set<int> inks;
  // A plane can be present and blank, so only planes with at least one dot count as ink.
  for (const auto& [colour, plane] : page.planes)
    if (plane.dots() != 0) inks.insert(colour);
  EXPECT_EQ(inks, f.inks);

  // The printed extent is the sheet's; every pattern carries ink, and the
  // gaps between the patterns of a set carry none.
  const patterns::Image image = patterns::draw(f.sheet);
  const Rect ink = patterns::ink_box(image);
  const dtvm2::InkBox printed = dtvm2::ink_box(page);
  // The printed box includes its right and bottom dots, hence the + 1: left 10 and right 19 make a
  // width of 10. Two dots of difference are tolerated.
  EXPECT_NEAR(printed.right - printed.left + 1, ink.w, 2);
  EXPECT_NEAR(printed.bottom - printed.top + 1, ink.h, 2);
  // The shift from sheet to page coordinates comes from the top left corners of the two ink boxes.
  // The checks below therefore test the patterns' places relative to each other, not the sheet's
  // position on the page.
  const long dy = printed.top - ink.y, dx = printed.left - ink.x;
  const patterns::Layout layout = patterns::layout(f.sheet);
  int patterns_found = 0;
  for (const std::vector<Rect>& set : layout.sets) {
    for (std::size_t i = 0; i < set.size(); ++i) {
      const Rect& r = set[i];
      const long dots = page.dots_in(r.y + dy, r.x + dx, r.h, r.w);
      // More than a tenth of the area must be inked: a 100 by 50 pattern needs over 500 dots.
      EXPECT_GT(dots, static_cast<long>(r.w) * r.h / 10) << "pattern " << i + 1;
      patterns_found += dots > 0;
      if (i + 1 == set.size()) continue;
      // Four dots at either side of the gap are left out, so ink on a pattern's edge does not
      // count. With right() at 100 and the next pattern at 120, columns 104 to 115 must be blank.
      const long gap_left = r.right() + 4, gap_width = set[i + 1].x - 4 - gap_left;
      EXPECT_EQ(page.dots_in(r.y + dy, gap_left + dx, r.h, gap_width), 0)
          << "gap after pattern " << i + 1;
    }
  }
  // The patch sheet has one set of seven and four sets of nine, 43 patterns in all; a band sheet
  // has a single set of seven.
  EXPECT_EQ(patterns_found, f.sheet == Sheet::kPatch ? 7 + 4 * 9 : 7);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PatternFileTest,
    ::testing::Values(PatternFile{"PATCH.PRN.COLOR",
                                  Sheet::kPatch,
                                  {dtvm2::kBlack, dtvm2::kCyan, dtvm2::kMagenta, dtvm2::kYellow}},
                      PatternFile{"BAND.PRN", Sheet::kBand, {dtvm2::kBlack}},
                      PatternFile{
                          "BAND.PRN.COLOR", Sheet::kBandColor, {dtvm2::kBlack, dtvm2::kCyan}}),
    [](const ::testing::TestParamInfo<PatternFile>& info) {
      // GoogleTest takes only letters, digits and underscores in a parameter name, so
      // PATCH.PRN.COLOR becomes PATCH_PRN_COLOR.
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
  // These four are named by hand and the rest come from the page tables. Being a set, it counts a
  // picture used on several pages once towards the total below.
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
