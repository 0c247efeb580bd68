// Drawing of the test page.
#include "tools/generators/gen-testpage/testpage.h"

#include <cstdio>
#include <cstring>

#include "tools/generators/font5x7/font5x7.h"

namespace testpage {

// Draws a page with the model name in block letters, a row of colour bars and a grey ramp, and
// writes it as a binary PPM. layout() alone decides sizes and positions; draw() paints its
// rectangles onto white, and write_ppm() takes the header's size from the same layout, so header
// and pixels agree.
const char kModelName[] = "VRK5120";

namespace {

// A4's printable width at 360 dpi.
constexpr int kWidth = 2892;
constexpr int kMargin = 60;
constexpr int kLetterScale = 16;  // 5 x 7 cells of 16 pixels
// Five glyph columns plus one blank column, 96 pixels.
constexpr int kLetterPitch = 6 * kLetterScale;
constexpr int kBarTop = kMargin + 7 * kLetterScale + 80;
constexpr int kBarWidth = 360;
constexpr int kBarHeight = 200;
// Seven bars and six gaps take 2760 pixels, so from the margin they end at 2820, inside the width.
constexpr int kBarGap = 40;
constexpr int kRampTop = kBarTop + kBarHeight + 80;
constexpr int kRampSteps = 16;
constexpr int kRampWidth = 160;
constexpr int kRampHeight = 160;

// Does no clipping: the rectangle must lie wholly on a page kWidth pixels wide.
void fill(std::vector<std::uint8_t>* pixels, const Rect& r, Rgb c) {
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x) {
      std::uint8_t* p = &(*pixels)[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
}

}  // namespace

Layout layout() {
  Layout l;
  l.width = kWidth;
  for (std::size_t i = 0; i < std::strlen(kModelName); ++i)
    l.letters.push_back({kMargin + static_cast<int>(i) * kLetterPitch, kMargin, 5 * kLetterScale,
                         7 * kLetterScale});
  l.bar_colours = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0},
                   {255, 0, 0},   {0, 255, 0},   {0, 0, 255}};
  for (std::size_t i = 0; i < l.bar_colours.size(); ++i)
    l.bars.push_back(
        {kMargin + static_cast<int>(i) * (kBarWidth + kBarGap), kBarTop, kBarWidth, kBarHeight});
  for (int i = 0; i < kRampSteps; ++i) {
    l.ramp.push_back({kMargin + i * kRampWidth, kRampTop, kRampWidth, kRampHeight});
    // Falls by 17 per step, from 255 at i = 0 through 238 to exactly 0 at i = 15.
    l.ramp_levels.push_back(static_cast<std::uint8_t>(255 - i * 255 / (kRampSteps - 1)));
  }
  // 532 + 160 + 60 = 752 rows; moving the ramp changes the page height.
  l.height = kRampTop + kRampHeight + kMargin;
  return l;
}

std::vector<std::uint8_t> draw() {
  const Layout l = layout();
  // Three bytes per pixel, all 255, so whatever is not painted stays white.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(l.width) * l.height * 3, 255);
  for (std::size_t i = 0; i < l.letters.size(); ++i) {
    // Bit 4 of a row is its leftmost column, hence the shift by 4 - col below.
    const std::uint8_t* rows = font5x7::Rows(kModelName[i]);
    for (int row = 0; row < font5x7::kRows; ++row)
      for (int col = 0; col < font5x7::kColumns; ++col)
        if (rows[row] >> (4 - col) & 1)
          fill(&pixels,
               {l.letters[i].x + col * kLetterScale, l.letters[i].y + row * kLetterScale,
                kLetterScale, kLetterScale},
               {0, 0, 0});
  }
  for (std::size_t i = 0; i < l.bars.size(); ++i)
    fill(&pixels, l.bars[i], l.bar_colours[i]);
  for (std::size_t i = 0; i < l.ramp.size(); ++i)
    fill(&pixels, l.ramp[i], {l.ramp_levels[i], l.ramp_levels[i], l.ramp_levels[i]});
  return pixels;
}

bool write_ppm(const std::string& path) {
  const Layout l = layout();
  const std::vector<std::uint8_t> pixels = draw();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", l.width, l.height);
  const bool ok = std::fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
  // fclose comes first so that the file is closed even after a short write, and a failed final
  // flush also counts as failure.
  return std::fclose(f) == 0 && ok;
}

}  // namespace testpage
