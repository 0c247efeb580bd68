// Prints small pages through the driver's exported job functions into
// memory and reads them back through the virtual printer and the soft
// proof: the road a host takes, without files or a second process.
#ifndef VRK_TOOLS_HOSTS_QUALITY_PAGE_PRINT_H
#define VRK_TOOLS_HOSTS_QUALITY_PAGE_PRINT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/simulators/dtvm2/printer.h"
#include "tools/simulators/dtvm2/softproof.h"

namespace quality {

using Bytes = std::vector<std::uint8_t>;

// Option keywords of a job, as a host gives them.
struct JobOptions {
  std::string ink = "COLOR";
  std::string media = "BASIC";
  std::string resolution = "720";
  std::string quality = "SFINE720";
  std::string weave = "ON";
  std::string highSpeed = "OFF";
  std::string imageMode = "PHOTO";
};

// One print mode of the driver's table, with the keywords that select it.
struct Mode {
  JobOptions options;
  int printX = 0, printY = 0, bitsPerDot = 0;
  std::string name;  // for test names: letters, digits and underscores
};
// Every mode of the colour and the mono list, in list order.
std::vector<Mode> all_modes();
// The image modes a tool is given on its command line; PHOTO and GRAPH
// when none.
std::vector<std::string> image_modes(int argc, char** argv);

// A page image: rows of `channels` bytes a pixel (3 R,G,B, 1 grey).
struct Image {
  int width = 0, height = 0, channels = 3;
  std::vector<std::uint8_t> pixels;
  std::uint8_t* at(int x, int y) {
    return &pixels[(static_cast<std::size_t>(y) * width + x) * channels];
  }
};
Image blank(int width, int height, int channels);
// Fills [x0, x1) x [y0, y1) with one colour (grey as its luma).
void paint(Image* img, int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g,
           std::uint8_t b);
// A black frame `width` pixels wide, which marks the image's place on the
// dot planes.
void frame(Image* img, int width);
// The built-in test chart at this size.
Image chart_image(int width, int height, int channels);

// A solid patch of each ink: cyan, magenta, yellow and black for colour
// pages, black for grey ones.
struct InkPatch {
  const char* name;
  char letter;  // C, M, Y or K
  std::uint8_t r, g, b;
  int colour;  // the ink's plane
};
const std::vector<InkPatch>& ink_patches(bool mono);
// The patches side by side, `size` pixels square, in a black frame.
Image ink_patch_image(bool mono, int size, int frame);

struct Printed {
  int startJob = -1, startPage = -1, band = -1, endPage = -1, endJob = -1;
  Bytes stream;
  bool ok() const {
    return startJob == 0 && startPage == 0 && band == 0 && endPage == 0 && endJob == 0;
  }
};

// Prints one page of the image, `bandRows` rows a band, the printable area
// the image's size.
Printed print_page(const JobOptions& options, const Image& image, int bandRows = 32);

// Fixes the clock the driver reads (for identical streams) or gives it
// back (null).
void fix_clock(bool fixed, int second = 0);

// The stream laid onto dot planes at the mode's print resolution.
struct Readback {
  std::unique_ptr<dtvm2::VirtualPrinter> printer;
  const dtvm2::Page* page = nullptr;  // the first page, null when none
  dtvm2::Bounds bounds;               // of the ink on it
  std::unique_ptr<dtvm2::SoftProof> proof;
};
// The media group of the colour tables for a media keyword.
dtvm2::Media media_group(const std::string& keyword);

// Reads the stream back; the proof puts the image at the top left corner of
// the ink (the image's frame gives that corner).
Readback read_back(const Bytes& stream, int printX, int printY, int inputDpi, int width, int height,
                   const dtvm2::InkModel& model);

// The dots of one ink over a stretch of the image: dot positions of the
// print grid and how many of them hold each code (0 none; 1-bit planes use
// 1, 2-bit planes 1 small, 2 medium, 3 large).
struct Coverage {
  long positions = 0;
  long codes[4] = {};
  // Share of the positions that hold a dot of any size.
  double dotted() const { return positions ? 1.0 - double(codes[0]) / positions : 0.0; }
  double share(int code) const { return positions ? double(codes[code]) / positions : 0.0; }
};
// Over input pixels [x0, x1) x [y0, y1) of a page read back at its mode's
// resolutions.
Coverage coverage(const Readback& r, int colour, int inputDpi, int printX, int printY, long x0,
                  long y0, long x1, long y1);
// The same for the positions that any of `colours` dots (codes[0]: none of
// them; the other codes: the largest dot among them).
Coverage union_coverage(const Readback& r, const std::vector<int>& colours, int inputDpi,
                        int printX, int printY, long x0, long y0, long x1, long y1);

}  // namespace quality

#endif  // VRK_TOOLS_HOSTS_QUALITY_PAGE_PRINT_H
