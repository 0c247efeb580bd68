// The synthetic page behind the connection tool's test page: the model's
// name in block letters, seven colour bars (cyan, magenta, yellow, black,
// red, green, blue) and a grey ramp of sixteen steps from white to black.
// Drawn without fonts, so that the same page comes out on every machine;
// the layout is shared with the test that checks the printed file.
#ifndef VRK_TOOLS_GENERATORS_GEN_TESTPAGE_TESTPAGE_H
#define VRK_TOOLS_GENERATORS_GEN_TESTPAGE_TESTPAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace testpage {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Rgb {
  std::uint8_t r, g, b;
};

struct Layout {
  int width = 0, height = 0;
  std::vector<Rect> letters;  // one cell per letter of the name
  std::vector<Rect> bars;
  std::vector<Rgb> bar_colours;
  std::vector<Rect> ramp;  // lightest first
  std::vector<std::uint8_t> ramp_levels;
};

extern const char kModelName[];

Layout layout();
// RGB, 3 bytes a pixel, rows top down.
std::vector<std::uint8_t> draw();
// Writes the page as a binary PPM; false on a file error.
bool write_ppm(const std::string& path);

}  // namespace testpage

#endif  // VRK_TOOLS_GENERATORS_GEN_TESTPAGE_TESTPAGE_H
