// gen-inkbox: draws the settings program's ink-level icon, a cartridge seen
// from above and to the right, as a 37 x 68 XPM picture of six colours, and
// writes its 75 lines as a C++ array:
//
//   gen-inkbox OUTPUT.inc
//
// The cartridge is drawn full: its front face holds the ink colour "X" up to
// the ink's surface on line 20, as the program's redraw for a level of 100
// paints it, so that the program may start from this picture and redraw only
// the faces that change with the level. Lines count from the XPM header
// (line 0); pixel rows are lines 7 to 74, columns 0 to 36.
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 37;
constexpr int kFirstRow = 7;
constexpr int kLastRow = 74;

class Picture {
 public:
  Picture() : rows_(kLastRow - kFirstRow + 1, std::string(kWidth, ' ')) {}
  void Put(int line, int column, char c) { rows_.at(line - kFirstRow).at(column) = c; }
  // Columns first..last of a line.
  void Run(int line, int first, int last, char c) {
    for (int x = first; x <= last; ++x)
      Put(line, x, c);
  }
  const std::vector<std::string>& rows() const { return rows_; }

 private:
  std::vector<std::string> rows_;
};

Picture Draw() {
  Picture p;
  // The cap on top: "." outline, "@" highlight at its left, "+" fill.
  p.Run(7, 14, 21, '.');
  for (int line = 8; line <= 10; ++line) {
    p.Put(line, 13, '.');
    p.Run(line, 14, 15, '@');
    p.Run(line, 16, 21, '+');
    p.Put(line, 22, '.');
  }
  p.Run(11, 13, 22, '.');

  // The top face, a parallelogram between its back edge (line 12) and the
  // front face's top edge (line 16); its left edge and the side face's top
  // edge slant one column a line.
  p.Run(12, 9, 35, '.');
  for (int line = 13; line <= 15; ++line) {
    const int left = 21 - line;
    const int side = 47 - line;  // where the side face begins
    p.Put(line, left, '.');
    p.Run(line, left + 1, side - 1, line == 13 ? '@' : '+');
  }
  p.Run(16, 5, 30, '.');

  // The front face, columns 6 to 28 inside a "." frame (columns 5 and 29,
  // bottom line 72): white above the ink, the surface "+" on line 20, the
  // ink below.
  for (int line = 17; line <= 71; ++line) {
    p.Put(line, 5, '.');
    p.Run(line, 6, 28, line <= 19 ? '@' : line == 20 ? '+' : 'X');
    p.Put(line, 29, '.');
  }

  // The side face, five columns from column 30, its top and bottom edges
  // slanting like the top face's: grey "#", with a "+" highlight on its
  // first column along the top edge (lines 13 to 17). The outline "." runs
  // down its right and along its bottom edge to the front face's corner.
  for (int line = 13; line <= 71; ++line) {
    const int start = line <= 16 ? 47 - line : 30;
    const int width = line <= 16 ? line - 12 : line <= 65 ? 5 : 71 - line;
    for (int x = start; x < start + width; ++x)
      p.Put(line, x, x == start && line <= 17 ? '+' : '#');
    p.Put(line, line <= 65 ? 35 : 101 - line, '.');
  }

  // The bottom edge and the shadow below it.
  p.Run(72, 5, 29, '.');
  p.Run(73, 6, 31, '#');
  p.Run(74, 8, 30, '#');
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen-inkbox OUTPUT.inc\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// The ink-level icon's template, written by gen-inkbox.\n"
               "static const char* const kInkboxTemplate[] = {\n"
               "    \"37 68 6 1\",\n"
               "    \"  c None\",\n"
               "    \". c #000000\",\n"
               "    \"+ c #D0CFC0\",\n"
               "    \"@ c #FFFFFF\",\n"
               "    \"# c #7F7F7F\",\n"
               "    \"X c #FFFFFF\",\n");
  const Picture picture = Draw();
  for (const std::string& row : picture.rows())
    std::fprintf(out, "    \"%s\",\n", row.c_str());
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
