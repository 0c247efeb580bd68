// Virtual printer: where hand-built raster blocks land, how it counts dots
// laid twice, passes and gaps, and what it reports instead of trusting.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/simulators/dtvm2/printer.h"
#include "tools/simulators/dtvm2/tests/stream-bytes.h"

namespace {

using dtvm2_test::add;
using dtvm2_test::Bytes;
using dtvm2_test::le16;
using dtvm2_test::le32;

// ESC ( U for 720 dpi down and `across` dpi across, on a base of 1440 (or
// the larger resolution).
void units(Bytes& s, int across) {
  const int base = across > 1440 ? across : 1440;
  add(s, {0x1B, '(', 'U', 5, 0, base / 720, base / 720, base / across});
  le16(s, base);
}
void resolution(Bytes& s, int v, int h) {
  add(s, {0x1B, '(', 'D', 4, 0});
  le16(s, 14400);
  add(s, {v, h});
}
void down(Bytes& s, long d) {
  add(s, {0x1B, '(', 'v', 4, 0});
  le32(s, d);
}
void across(Bytes& s, long x) {
  add(s, {0x1B, '(', '$', 4, 0});
  le32(s, x);
}
// ESC i with uncompressed rows.
void block(Bytes& s, int colour, int bits, const std::vector<Bytes>& rows) {
  add(s, {0x1B, 'i', colour, 0, bits});
  le16(s, static_cast<int>(rows[0].size()));
  le16(s, static_cast<int>(rows.size()));
  for (const Bytes& r : rows)
    s.insert(s.end(), r.begin(), r.end());
}

TEST(VirtualPrinter, LaysRowsOneRasterUnitApart) {
  Bytes s;
  units(s, 720);
  resolution(s, 40, 20);  // rows 2 rasters apart at 720 dpi, dots 1 column apart
  down(s, 10);
  across(s, 5);
  block(s, 2, 2, {{0xC0, 0x03}, {0x30, 0x00}});
  add(s, {0x0D});
  dtvm2::VirtualPrinter p;
  p.Print(s);
  p.Finish();
  ASSERT_TRUE(p.problems().empty());
  ASSERT_EQ(p.pages().size(), 1u);
  const dtvm2::Page& pg = p.pages()[0];
  const dtvm2::Plane& cyan = pg.planes.at(dtvm2::kCyan);
  EXPECT_EQ(cyan.at(10, 5), 3);
  EXPECT_EQ(cyan.at(10, 12), 3);
  EXPECT_EQ(cyan.at(12, 6), 3);
  EXPECT_EQ(cyan.at(11, 6), 0);
  EXPECT_EQ(cyan.dots(), 3);
  EXPECT_EQ(pg.stats.blocks, 1);
  EXPECT_EQ(pg.stats.rows_sent, 2);
  EXPECT_EQ(pg.stats.first_raster, 10);
  EXPECT_EQ(pg.stats.last_raster, 12);
  EXPECT_EQ(pg.stats.raster_gaps, 1);  // raster 11 lies between the nozzles
}

TEST(VirtualPrinter, CountsDotsLaidTwiceAndOverlappingPasses) {
  Bytes s;
  units(s, 720);
  resolution(s, 20, 20);
  down(s, 4);
  across(s, 0);
  block(s, 0, 1, {{0xF0}});
  add(s, {0x0D});
  down(s, 0);  // a second pass over the same raster
  block(s, 0, 1, {{0x18}});
  dtvm2::VirtualPrinter p;
  p.Print(s);
  p.Finish();
  const dtvm2::Page& pg = p.pages()[0];
  EXPECT_EQ(pg.stats.dots_twice, 1);
  EXPECT_EQ(pg.stats.dots, 5);
  EXPECT_EQ(pg.stats.rasters_overlapped, 1);
  EXPECT_EQ(pg.stats.passes, 2);
}

TEST(VirtualPrinter, HalfStepsAndPackedColumns) {
  // Positions in 1/5760 inch at 2880 dpi: one position is half a dot.
  Bytes s;
  units(s, 5760);
  resolution(s, 10, 20);  // 2880 dpi: four columns apart
  down(s, 0);
  across(s, 7);  // 3 and a half dots
  block(s, 1, 2, {{0xFF}});
  dtvm2::PrinterOptions o;
  o.x_dpi = 2880;
  o.y_dpi = 1440;
  dtvm2::VirtualPrinter p(o);
  p.Print(s);
  p.Finish();
  ASSERT_TRUE(p.problems().empty());
  const dtvm2::Plane& m = p.pages()[0].planes.at(dtvm2::kMagenta);
  for (long col : {3, 7, 11, 15})
    EXPECT_EQ(m.at(0, col), 3) << col;
  EXPECT_EQ(m.dots(), 4);
  EXPECT_EQ(p.pages()[0].stats.half_steps, 1);
}

TEST(VirtualPrinter, BlackSegmentsFollowOneAnother) {
  Bytes s;
  units(s, 720);
  resolution(s, 20, 20);
  down(s, 100);
  for (int colour : {6, 5, 0}) {
    across(s, 0);
    block(s, colour, 1, {{0x80}, {0x80}});
    add(s, {0x0D});
  }
  down(s, 10);
  block(s, 0, 1, {{0x40}});  // a plain black block starts at the position again
  dtvm2::VirtualPrinter p;
  p.Print(s);
  p.Finish();
  const dtvm2::Plane& k = p.pages()[0].planes.at(dtvm2::kBlack);
  for (long row = 100; row < 106; ++row)
    EXPECT_EQ(k.at(row, 0), 1) << row;
  EXPECT_EQ(k.at(110, 1), 1);
  EXPECT_EQ(k.dots(), 7);
}

TEST(VirtualPrinter, OriginsPagesAndColourSelects) {
  Bytes s;
  units(s, 720);
  add(s, {0x1B, '.', 0, 5, 5, 2});  // ESC . : 1/720 inch rows and dots, 2 nozzles
  le16(s, 8);
  add(s, {0x81, 0x01});
  add(s, {0x0C});  // page end
  down(s, 50);
  add(s, {0x1B, 'r', 4});
  add(s, {0x1B, '.', 0, 5, 5, 1});
  le16(s, 8);
  add(s, {0xFF});
  dtvm2::PrinterOptions o;
  o.origin_row = 40;
  o.origin_col = 0;
  dtvm2::VirtualPrinter p(o);
  p.Print(s);
  p.Finish();
  ASSERT_EQ(p.pages().size(), 2u);
  const dtvm2::Plane& k = p.pages()[0].planes.at(dtvm2::kBlack);
  EXPECT_EQ(k.at(-40, 0), 1);
  EXPECT_EQ(k.at(-40, 7), 1);
  EXPECT_EQ(k.at(-39, 7), 1);
  EXPECT_EQ(p.pages()[1].planes.at(dtvm2::kYellow).at(10, 3), 1);
}

TEST(VirtualPrinter, ReportsWhatItCannotPlace) {
  Bytes s;
  block(s, 0, 2, {{0xFF}});  // before any units
  units(s, 720);
  resolution(s, 30, 20);  // 30/14400 inch is not a whole raster at 720 dpi
  block(s, 0, 2, {{0xFF}});
  resolution(s, 20, 20);
  block(s, 0, 3, {{0xFF}});  // three bits per dot
  dtvm2::VirtualPrinter p;
  p.Print(s);
  p.Finish();
  EXPECT_EQ(p.problems().size(), 3u);
  for (const auto& page : p.pages())
    EXPECT_EQ(page.stats.dots, 0);
}

// Dots in rectangles and the ink box of a page with two planes: a black
// dot at (-2, 3), a short cyan run on row 5 and one far out on row 9.
TEST(VirtualPrinter, CountsDotsInRectanglesAndBoxesTheInk) {
  dtvm2::Page page;
  EXPECT_TRUE(dtvm2::ink_box(page).empty());
  page.planes[dtvm2::kYellow];  // a plane without ink takes no part
  dtvm2::Plane& black = page.planes[dtvm2::kBlack];
  dtvm2::Plane& cyan = page.planes[dtvm2::kCyan];
  black.lay(-2, 3, 1);
  const std::uint8_t run[] = {1, 0, 2, 3};
  cyan.lay_row(5, 10, 1, run, 4);  // columns 10, 12, 13
  cyan.lay(9, 40, 1);

  struct Case {
    long top, left, height, width, cyan, all;
  } const cases[] = {
      {-10, -10, 100, 100, 4, 5},  // everything
      {5, 10, 1, 4, 3, 3},         // the run exactly
      {5, 11, 1, 2, 1, 1},         // its gap and one dot
      {5, 14, 1, 10, 0, 0},        // right of the run
      {4, 0, 1, 50, 0, 0},         // the row above it
      {-2, 3, 1, 1, 0, 1},         // the black dot alone
      {0, 0, 0, 50, 0, 0},         // no rows
      {5, 10, 5, 31, 4, 4},        // down to the far dot, its column last
      {5, 10, 5, 30, 3, 3},        // one column short of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.top) + "," + std::to_string(c.left) + " " +
                 std::to_string(c.height) + "x" + std::to_string(c.width));
    EXPECT_EQ(cyan.dots_in(c.top, c.left, c.height, c.width), c.cyan);
    EXPECT_EQ(page.dots_in(c.top, c.left, c.height, c.width), c.all);
  }
  const dtvm2::InkBox box = dtvm2::ink_box(page);
  EXPECT_FALSE(box.empty());
  EXPECT_EQ(box.top, -2);
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.bottom, 9);
  EXPECT_EQ(box.right, 40);
}

}  // namespace
