// The ink-level icon (`inkbox`): a cartridge drawn as a 37 x 68 XPM picture
// of six colours, held as 75 text lines (the header, the colours, the pixel
// rows), and redrawn in place for one cartridge's colour and level. GTK-free;
// the caller turns the lines into a picture.
#ifndef VEXA_PROGRAMS_SETTINGS_INKBOX_H
#define VEXA_PROGRAMS_SETTINGS_INKBOX_H

namespace settings {

constexpr int kInkboxLines = 75;
constexpr int kInkboxLineBytes = 38;  // 37 characters and the terminating zero
constexpr int kInkboxColourLine = 6;  // "X", the ink colour
constexpr int kInkboxFirstRow = 7;    // lines 7 to 74 are the pixel rows

// The colour class of a cartridge code (1101 is 0x1101), 0 to 13, or -1
// for a code the icon does not know.
int InkClass(unsigned code);
// The ink colour of a cartridge code as "#RRGGBB", or null.
const char* InkColour(unsigned code);

// How the printer data asks black cartridges to be told apart: with the
// shading option (capability option 87) at 1, the cartridge that the shade
// flag names (the status text's "BI:") is drawn hatched grey.
struct InkShading {
  bool option = false;  // option 87 is 1
  int flag = 0;         // 0 after "BI:31", 1 after "BI:51"
};
// True when a cartridge of this class is drawn hatched.
bool IsHatched(int ink_class, InkShading shading);

// The level row of the front face for a level of 0 to 100: 70 - level / 2.
int LevelRow(int level);

}  // namespace settings

// A new icon, the template's 75 lines in buffers of kInkboxLineBytes; null
// when memory runs out. Released with inkbox_free.
char** inkbox_new();
void inkbox_free(char** icon);

// Redraws `icon` for one cartridge: its colour line and the faces that show
// the level (0 to 100; a level outside is taken as the nearest bound). A code
// outside the colour table leaves the icon as it is: false.
bool inkbox_chenge_volume(char** icon, unsigned code, int level,
                          settings::InkShading shading = settings::InkShading());

#endif  // VEXA_PROGRAMS_SETTINGS_INKBOX_H
