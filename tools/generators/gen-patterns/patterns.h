// The synthetic alignment sheets that the model's pattern files print: a
// colour vertical sheet of numbered squares in five sets (the black set of
// 7, four colour sets of 9) and black and colour horizontal sheets of seven
// numbered stepped bands. Each pattern's lines are offset by the alignment
// value its number stands for, so the pattern of the printer's current
// setting is the even one. The layout is shared with the tests that check
// the printed files.
#ifndef VRK_TOOLS_GENERATORS_GEN_PATTERNS_PATTERNS_H
#define VRK_TOOLS_GENERATORS_GEN_PATTERNS_PATTERNS_H

#include <cstdint>
#include <string>
#include <vector>

namespace patterns {

// Pixels of the sheets: A4's printable width at 360 dpi.
constexpr int kSheetWidth = 2892;

enum class Sheet { kPatch, kBand, kBandColor };

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int right() const { return x + w; }
  int bottom() const { return y + h; }
};

struct Layout {
  int width = 0, height = 0;
  // The patterns of each set, left to right; each set is one row.
  std::vector<std::vector<Rect>> sets;
};

// An image of 1 (grey) or 3 (RGB) bytes a pixel, rows top down.
struct Image {
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> pixels;
};

Layout layout(Sheet sheet);
Image draw(Sheet sheet);
// The smallest rectangle holding every pixel that is not paper white.
Rect ink_box(const Image& image);
// The image file the generator writes: "patch.ppm", "band.pgm", "band-color.ppm".
const char* image_name(Sheet sheet);
// Whether the sheet prints with colour inks.
bool in_colour(Sheet sheet);
// Writes a binary PGM or PPM; false on a file error.
bool write_pnm(const Image& image, const std::string& path);

}  // namespace patterns

#endif  // VRK_TOOLS_GENERATORS_GEN_PATTERNS_PATTERNS_H
