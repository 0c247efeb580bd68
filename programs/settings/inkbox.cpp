// The ink-level icon: the template comes from gen-inkbox; the redraw paints
// the colour line, the front face and the side face for a level.
#include "programs/settings/inkbox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace settings {
namespace {

#include "programs/settings/inkbox-template.inc"

static_assert(sizeof kInkboxTemplate / sizeof kInkboxTemplate[0] == kInkboxLines,
              "the template has the icon's 75 lines");

struct InkColourRow {
  unsigned code;
  const char* colour;
  int ink_class;
};

constexpr InkColourRow kColours[] = {
    {0x1101, "#000000", 0},  {0x1140, "#000000", 0},  {0x3202, "#00FFFF", 1},
    {0x4304, "#FF00FF", 2},  {0x5408, "#FFFF00", 3},  {0x6210, "#7FFFFF", 4},
    {0x7320, "#FF7FFF", 5},  {0x9440, "#CFCF00", 6},  {0xA140, "#7F7F7F", 7},
    {0xB101, "#000000", 8},  {0xB140, "#000000", 8},  {0x9020, "#FF0000", 9},
    {0xA040, "#0000FF", 10}, {0xB080, "#F0F0F0", 11}, {0xC140, "#D0D0D0", 12},
    {0xC040, "#F0F0F0", 13},
};

constexpr char kHatchColour[] = "#C0C0C0";

const InkColourRow* find(unsigned code) {
  for (const InkColourRow& row : kColours)
    if (row.code == code) return &row;
  return nullptr;
}

// The front face: lines 19 to 71, columns 6 to 28.
void draw_front(char** icon, int level_row, bool hatched) {
  for (int line = 19; line <= 71; ++line) {
    char* row = icon[line];
    if (!hatched || line == level_row) {
      const char c = line < level_row ? '@' : line == level_row ? '+' : 'X';
      std::memset(row + 6, c, 23);
      continue;
    }
    // Pairs of columns from column 7 alternate between the ink (or, above
    // the level, black) and white; the alternation shifts every two lines.
    // Column 6 is white here, so nothing of an earlier cartridge stays.
    const char ink = line < level_row ? '.' : 'X';
    const int phase = ((line - 19) / 2) % 2;
    row[6] = '@';
    for (int x = 7; x <= 28; ++x)
      row[x] = ((x - 7) / 2 + phase) % 2 == 0 ? ink : '@';
  }
}

// The side face: five columns from column 30, its top edge slanting over
// lines 13 to 16 and its bottom edge over lines 66 to 71. Above the level it
// is light, below it grey; the ink's surface crosses it on a slant over the
// four lines from level_row - 6. A column "up to" the boundary is light, the
// boundary column itself grey.
void draw_side(char** icon, int level_row) {
  for (int line = 13; line <= 71; ++line) {
    const int d = line <= 16 ? 17 - line : 0;
    const int w = line <= 16 ? line - 12 : line <= 65 ? 5 : 71 - line;
    const int start = 30 + d;
    const int boundary = 30 + (level_row - 2 - line);
    for (int x = start; x < start + w; ++x) {
      char c;
      if (line < level_row - 6)
        c = '+';
      else if (line <= level_row - 3)
        c = x < boundary ? '+' : '#';
      else
        c = '#';
      icon[line][x] = c;
    }
  }
}

}  // namespace

int InkClass(unsigned code) {
  const InkColourRow* row = find(code);
  return row != nullptr ? row->ink_class : -1;
}

const char* InkColour(unsigned code) {
  const InkColourRow* row = find(code);
  return row != nullptr ? row->colour : nullptr;
}

bool IsHatched(int ink_class, InkShading shading) {
  return shading.option &&
         ((ink_class == 8 && shading.flag == 0) || (ink_class == 7 && shading.flag == 1));
}

int LevelRow(int level) {
  return 70 - std::clamp(level, 0, 100) / 2;
}

}  // namespace settings

char** inkbox_new() {
  char** icon = static_cast<char**>(std::calloc(settings::kInkboxLines, sizeof(char*)));
  if (icon == nullptr) return nullptr;
  for (int i = 0; i < settings::kInkboxLines; ++i) {
    icon[i] = static_cast<char*>(std::calloc(1, settings::kInkboxLineBytes));
    if (icon[i] == nullptr) {
      inkbox_free(icon);
      return nullptr;
    }
    (void)std::snprintf(icon[i], settings::kInkboxLineBytes, "%s", settings::kInkboxTemplate[i]);
  }
  return icon;
}

void inkbox_free(char** icon) {
  if (icon == nullptr) return;
  for (int i = 0; i < settings::kInkboxLines; ++i)
    std::free(icon[i]);
  std::free(icon);
}

bool inkbox_chenge_volume(char** icon, unsigned code, int level, settings::InkShading shading) {
  using namespace settings;
  const InkColourRow* row = find(code);
  if (icon == nullptr || row == nullptr) return false;
  const bool hatched = IsHatched(row->ink_class, shading);
  (void)std::snprintf(icon[kInkboxColourLine], kInkboxLineBytes, "X c %s",
                      hatched ? kHatchColour : row->colour);
  const int level_row = LevelRow(level);
  draw_front(icon, level_row, hatched);
  draw_side(icon, level_row);
  return true;
}
