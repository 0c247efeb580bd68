// The built-in chart: its frame marks the image's edge, the patches hold
// their colours, the ramp runs from white to black, and rows are the same
// whichever order they are asked for in.

#include "tools/hosts/vrk-print/chart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Chart, FramePatchesAndRamp) {
  for (const auto& [w, h] : {std::pair{200, 100}, std::pair{5785, 8251}}) {
    const chart::Chart c(w, h);
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // The frame is black on all four edges.
    for (int x : {0, w / 2, w - 1})
      for (int y : {0, h - 1}) {
        const chart::Rgb p = c.Pixel(x, y);
        EXPECT_EQ(p.r + p.g + p.b, 0) << x << "," << y;
      }
    for (int y : {0, h / 2, h - 1}) {
      EXPECT_EQ(c.Pixel(0, y).g, 0);
      EXPECT_EQ(c.Pixel(w - 1, y).g, 0);
    }
    ASSERT_EQ(c.patches().size(), 16u);
    for (const chart::Patch& p : c.patches()) {
      const chart::Rgb at = c.Pixel((p.x0 + p.x1) / 2, (p.y0 + p.y1) / 2);
      EXPECT_EQ(at.r, p.colour.r) << p.name;
      EXPECT_EQ(at.g, p.colour.g) << p.name;
      EXPECT_EQ(at.b, p.colour.b) << p.name;
      EXPECT_GT(p.x1, p.x0);
      EXPECT_GT(p.y1, p.y0);
    }
    // Both ramps fall from white to black and never rise.
    for (int y : {(c.ramp_y0() + c.ramp_mid()) / 2, (c.ramp_mid() + c.ramp_y1()) / 2}) {
      int last = 256;
      for (int x = c.frame(); x < w - c.frame(); ++x) {
        const int g = c.Pixel(x, y).g;
        EXPECT_LE(g, last) << x;
        last = g;
      }
      EXPECT_EQ(c.Pixel(c.frame(), y).g, 255);
      EXPECT_EQ(last, 0);
    }
  }
}

TEST(Chart, RowsInColourAndGrey) {
  const chart::Chart c(120, 80);
  std::vector<std::uint8_t> rgb(120 * 3), grey(120), again(120 * 3);
  for (int y : {79, 0, 40, 13}) {
    c.Row(y, rgb.data(), 3);
    c.Row(y, grey.data(), 1);
    for (int x = 0; x < 120; ++x) {
      const chart::Rgb p = c.Pixel(x, y);
      EXPECT_EQ(rgb[3 * x], p.r);
      EXPECT_EQ(rgb[3 * x + 2], p.b);
      EXPECT_EQ(grey[x], chart::grey(p));
    }
  }
  c.Row(40, again.data(), 3);
  c.Row(40, rgb.data(), 3);
  EXPECT_EQ(std::memcmp(again.data(), rgb.data(), rgb.size()), 0);
}

}  // namespace
