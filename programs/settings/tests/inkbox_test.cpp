// The ink-level icon: the template, and its redraw by colour and level.
#include "programs/settings/inkbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using settings::InkShading;
using settings::kInkboxLines;

std::vector<std::string> lines(char** icon) {
  return std::vector<std::string>(icon, icon + kInkboxLines);
}

// Owns one icon from inkbox_new to inkbox_free at the end of the scope. text() copies the lines,
// so a result taken before a redraw does not change with it.
class Icon {
 public:
  Icon() : icon_(inkbox_new()) {}
  ~Icon() { inkbox_free(icon_); }
  char** get() const { return icon_; }
  std::vector<std::string> text() const { return lines(icon_); }

 private:
  char** icon_;
};

constexpr unsigned kCodes[] = {0x1101, 0x1140, 0x3202, 0x4304, 0x5408, 0x6210, 0x7320, 0x9440,
                               0xA140, 0xB101, 0xB140, 0x9020, 0xA040, 0xB080, 0xC140, 0xC040};

TEST(InkboxTemplateTest, AnXpmOfSixColoursThirtySevenByPixelRowsSixtyEight) {
  Icon icon;
  ASSERT_NE(icon.get(), nullptr);
  const std::vector<std::string> t = icon.text();
  ASSERT_EQ(t.size(), 75u);
  const std::vector<std::string> head = {"37 68 6 1",   "  c None",    ". c #000000", "+ c #D0CFC0",
                                         "@ c #FFFFFF", "# c #7F7F7F", "X c #FFFFFF"};
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 7), head);
  for (int line = 7; line < 75; ++line) {
    ASSERT_EQ(t[line].size(), 37u) << line;
    EXPECT_EQ(t[line].find_first_not_of(" .+@#X"), std::string::npos) << line;
  }
  // The front face inside its frame, the side face beside it.
  for (int line = 17; line <= 71; ++line) {
    EXPECT_EQ(t[line][5], '.') << line;
    EXPECT_EQ(t[line][29], '.') << line;
    EXPECT_EQ(t[line].substr(6, 23).find_first_not_of("@+X"), std::string::npos) << line;
  }
  for (int line = 18; line <= 65; ++line)
    EXPECT_EQ(t[line].substr(30, 6), "#####.") << line;
}

TEST(InkboxTemplateTest, RedrawnFullItIsTheTemplateAgain) {
  Icon fresh;
  for (unsigned code : kCodes) {
    SCOPED_TRACE(code);
    Icon icon;
    // An empty cartridge first, so that the full one paints every region.
    ASSERT_TRUE(inkbox_chenge_volume(icon.get(), code, 0));
    ASSERT_TRUE(inkbox_chenge_volume(icon.get(), code, 100));
    const std::vector<std::string> t = icon.text();
    EXPECT_EQ(t[6], std::string("X c ") + settings::InkColour(code));
    for (int line = 7; line < 75; ++line)
      EXPECT_EQ(t[line], fresh.text()[line]) << "line " << line;
  }
}

// The rows fit 70 - level / 2 in whole numbers, with the level first held to 0 to 100: 99 gives 70
// - 49 = 21, 50 and 51 both give 45, and 1 is already at 70 like 0. So 150 ends at 20 and -5 at
// 70.
TEST(InkboxTest, TheLevelRowMovesDownAsTheInkRunsOut) {
  struct Case {
    int level;
    int row;
  } const cases[] = {{100, 20}, {99, 21}, {50, 45},  {51, 45},
                     {1, 70},   {0, 70},  {150, 20}, {-5, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(settings::LevelRow(c.level), c.row);
    Icon icon;
    ASSERT_TRUE(inkbox_chenge_volume(icon.get(), 0x3202, c.level));
    const std::vector<std::string> t = icon.text();
    for (int line = 19; line <= 71; ++line) {
      const char expected = line < c.row ? '@' : line == c.row ? '+' : 'X';
      EXPECT_EQ(t[line].substr(6, 23), std::string(23, expected)) << line;
      EXPECT_EQ(t[line][5], '.');
      EXPECT_EQ(t[line][29], '.');
    }
  }
}

TEST(InkboxTest, TheSideFaceShowsTheInkSurfaceOnASlant) {
  Icon icon;
  ASSERT_TRUE(inkbox_chenge_volume(icon.get(), 0x1101, 50));  // level row 45
  const std::vector<std::string> t = icon.text();
  struct Case {
    int line;
    std::string side;  // columns 30 to 35
  } const cases[] = {
      {13, "@@@@+."}, {16, ".++++."}, {17, "+++++."}, {38, "+++++."}, {39, "++++#."},
      {40, "+++##."}, {41, "++###."}, {42, "+####."}, {43, "#####."}, {65, "#####."},
      {66, "#####."}, {67, "####. "}, {70, "#.    "}, {71, ".     "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(t[c.line].substr(30, 6), c.side) << "line " << c.line;
}

// Three things must agree: the option is on, the rule names the code, and the flag is the one for
// that code. Flag 0 goes with B101 and B140, flag 1 with A140; 1101 is black too but stays plain
// under both.
TEST(InkboxTest, BlackCartridgesAreHatchedGreyAsThePrinterDataAsks) {
  struct Case {
    unsigned code;
    InkShading shading;
    bool hatched;
  } const cases[] = {
      {0xB140, {true, 0}, true},   {0xB101, {true, 0}, true},  {0xB140, {true, 1}, false},
      {0xA140, {true, 1}, true},   {0xA140, {true, 0}, false}, {0xB140, {false, 0}, false},
      {0xA140, {false, 1}, false}, {0x1101, {true, 0}, false}, {0x1101, {true, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code << " option " << c.shading.option
                                      << " flag " << c.shading.flag);
    Icon icon;
    ASSERT_TRUE(inkbox_chenge_volume(icon.get(), c.code, 50, c.shading));
    const std::vector<std::string> t = icon.text();
    EXPECT_EQ(t[6] == "X c #C0C0C0", c.hatched) << t[6];
    if (!c.hatched) continue;
    // Pairs of columns alternate, shifting every two lines; the level row
    // is plain.
    const std::string frame = "     .";
    // These eight characters, columns 29 to 36, complete the 37 of a line after 6 of frame and 23
    // of front face. The side face is not hatched.
    const std::string side_above = ".+++++. ";
    const std::string side_below = ".#####. ";
    EXPECT_EQ(t[19], frame + "@..@@..@@..@@..@@..@@.." + side_above);
    EXPECT_EQ(t[20], frame + "@..@@..@@..@@..@@..@@.." + side_above);
    EXPECT_EQ(t[21], frame + "@@@..@@..@@..@@..@@..@@" + side_above);
    EXPECT_EQ(t[23], frame + "@..@@..@@..@@..@@..@@.." + side_above);
    EXPECT_EQ(t[45], frame + std::string(23, '+') + side_below);
    EXPECT_EQ(t[46], frame + "@@@XX@@XX@@XX@@XX@@XX@@" + side_below);
    EXPECT_EQ(t[47], frame + "@XX@@XX@@XX@@XX@@XX@@XX" + side_below);
  }
}

TEST(InkboxTest, AnUnknownCartridgeLeavesTheIconAsItWas) {
  Icon icon;
  ASSERT_TRUE(inkbox_chenge_volume(icon.get(), 0x9020, 30));
  const std::vector<std::string> before = icon.text();
  // Codes must match whole: 0x1102 and 0xB081 lie one above a known code, and 0x11010 is 1101 with
  // a digit more. A redraw at 80 would have moved the level row from 55 to 30, so an unchanged
  // text shows that nothing was drawn.
  for (unsigned code : {0x0000u, 0x1102u, 0xB080u + 1, 0xFFFFu, 0x11010u}) {
    EXPECT_FALSE(inkbox_chenge_volume(icon.get(), code, 80)) << code;
    EXPECT_EQ(icon.text(), before) << code;
  }
  EXPECT_EQ(settings::InkClass(0x1102), -1);
  EXPECT_EQ(settings::InkColour(0x1102), nullptr);
  // A null icon is refused like an unknown code, and freeing null is allowed.
  EXPECT_FALSE(inkbox_chenge_volume(nullptr, 0x1101, 50));
  inkbox_free(nullptr);
}

// Each cartridge as drawn: its ink in the colour line and the front face,
// and the hatching of the shade rule on the two black cartridges it names
// (shade flag 0 the B1 codes, flag 1 the A140), only with option 87 at 1.
TEST(InkboxTest, EachCartridgeItsColourAndClass) {
  struct Case {
    unsigned code;
    const char* colour;
    int hatched_by_flag;  // -1: never hatched
  } const cases[] = {
      {0x1101, "#000000", -1}, {0x1140, "#000000", -1}, {0x3202, "#00FFFF", -1},
      {0x4304, "#FF00FF", -1}, {0x5408, "#FFFF00", -1}, {0x6210, "#7FFFFF", -1},
      {0x7320, "#FF7FFF", -1}, {0x9440, "#CFCF00", -1}, {0xA140, "#7F7F7F", 1},
      {0xB101, "#000000", 0},  {0xB140, "#000000", 0},  {0x9020, "#FF0000", -1},
      {0xA040, "#0000FF", -1}, {0xB080, "#F0F0F0", -1}, {0xC140, "#D0D0D0", -1},
      {0xC040, "#F0F0F0", -1},
  };
  for (const Case& c : cases) {
    for (const InkShading shading :
         {InkShading{false, 0}, InkShading{false, 1}, InkShading{true, 0}, InkShading{true, 1}}) {
      SCOPED_TRACE(::testing::Message() << std::hex << c.code << " option " << shading.option
                                        << " flag " << shading.flag);
      // -1 equals neither flag, so those codes expect plain ink under all four shadings, while
      // A140 expects hatching for {true, 1} alone.
      const bool hatched = shading.option && shading.flag == c.hatched_by_flag;
      Icon icon;
      ASSERT_TRUE(inkbox_chenge_volume(icon.get(), c.code, 50, shading));  // level row 45
      const std::vector<std::string> t = icon.text();
      // Hatching also replaces the ink's own colour: A140 changes from #7F7F7F to #C0C0C0.
      EXPECT_EQ(t[6], std::string("X c ") + (hatched ? "#C0C0C0" : c.colour));
      // Above the level and below it.
      EXPECT_EQ(t[20].substr(6, 23), hatched ? "@..@@..@@..@@..@@..@@.." : std::string(23, '@'));
      EXPECT_EQ(t[46].substr(6, 23), hatched ? "@@@XX@@XX@@XX@@XX@@XX@@" : std::string(23, 'X'));
    }
  }
}

}  // namespace
