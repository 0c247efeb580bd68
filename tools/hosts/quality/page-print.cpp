// Small pages through the driver's job functions, read back.

#include "tools/hosts/quality/page-print.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "core/port/port-testing.h"
#include "driver/job/driver-private.h"
#include "driver/job/driver.h"
#include "tools/hosts/vrk-print/chart.h"
#include "tools/hosts/vrk-print/option-list.h"
#include "vexa/context_node.h"

namespace quality {

namespace {

// The first keyword of a table that stands for the code.
std::string keyword(int table, int code) {
  // A null keyword ends each table, and a null table gives no turn of the loop.
  for (const job::Keyword* k = job::KeywordTables[table]; k && k->keyword; ++k)
    if (k->code == code) return k->keyword;
  // A code without a keyword still yields a mode, with "?" in its options and its name.
  return "?";
}

void add_modes(const job::PrintMode* list, const char* ink, std::vector<Mode>* out) {
  // An entry with a negative media ends the list.
  for (const job::PrintMode* m = list; m->media >= 0; ++m) {
    Mode mode;
    JobOptions& o = mode.options;
    o.ink = ink;
    o.media = keyword(job::kMediaKeywords, m->media);
    o.resolution = std::to_string(m->inputRes);
    o.quality = keyword(job::kQualityKeywords, m->quality);
    o.weave = m->microWeave ? "ON" : "OFF";
    // Only kind 1 turns the option on; any other kind is listed as OFF.
    o.highSpeed = m->highSpeedKind == 1 ? "ON" : "OFF";
    mode.printX = m->printResX;
    mode.printY = m->printResY;
    mode.bitsPerDot = m->bitsPerDot;
    // Weave, high speed and bits per dot are left out, so two modes can share a name. BASIC,
    // SFINE720 and input 720 printed at 720x720 in colour would read
    // COLOR_BASIC_SFINE720_in720_720x720.
    mode.name = std::string(ink) + "_" + o.media + "_" + o.quality + "_in" + o.resolution + "_" +
                std::to_string(m->printResX) + "x" + std::to_string(m->printResY);
    out->push_back(mode);
  }
}

// 2026-12-18 12:00:00 UTC, a Friday.
constexpr std::time_t kFixedTime = 1797595200;

using Options = vrkprint::OptionList;

}  // namespace

std::vector<Mode> all_modes() {
  std::vector<Mode> modes;
  add_modes(job::PrintModeTable.color, "COLOR", &modes);
  add_modes(job::PrintModeTable.mono, "MONO", &modes);
  return modes;
}

std::vector<std::string> image_modes(int argc, char** argv) {
  // The min skips the program name yet keeps the range valid when argc is 0.
  std::vector<std::string> modes(argv + std::min(argc, 1), argv + argc);
  if (modes.empty()) modes = {"PHOTO", "GRAPH"};
  return modes;
}

Image blank(int width, int height, int channels) {
  Image img;
  img.width = width;
  img.height = height;
  img.channels = channels;
  // The cast comes first so that the whole product is computed in size_t rather than int. 255 is
  // white for three channels and for one.
  img.pixels.assign(static_cast<std::size_t>(width) * height * channels, 255);
  return img;
}

// The rectangle is clipped to the image, so one that hangs over an edge is cut and one that is
// empty or reversed paints nothing.
void paint(Image* img, int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g,
           std::uint8_t b) {
  const std::uint8_t grey = chart::grey({r, g, b});
  for (int y = std::max(0, y0); y < std::min(y1, img->height); ++y)
    for (int x = std::max(0, x0); x < std::min(x1, img->width); ++x) {
      std::uint8_t* p = img->at(x, y);
      if (img->channels == 3) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
      } else {
        p[0] = grey;
      }
    }
}

// Four strips that overlap at the corners. They overwrite what is there, so the frame has to be
// painted after the patches.
void frame(Image* img, int width) {
  paint(img, 0, 0, img->width, width, 0, 0, 0);
  paint(img, 0, img->height - width, img->width, img->height, 0, 0, 0);
  paint(img, 0, 0, width, img->height, 0, 0, 0);
  paint(img, img->width - width, 0, img->width, img->height, 0, 0, 0);
}

Image chart_image(int width, int height, int channels) {
  const chart::Chart c(width, height);
  Image img = blank(width, height, channels);
  for (int y = 0; y < height; ++y)
    c.Row(y, img.at(0, y), channels);
  return img;
}

const std::vector<InkPatch>& ink_patches(bool mono) {
  // Function-local statics are built once and live until the program ends, so callers may keep the
  // returned reference.
  static const std::vector<InkPatch> kColour = {{"cyan", 'C', 0, 255, 255, dtvm2::kCyan},
                                                {"magenta", 'M', 255, 0, 255, dtvm2::kMagenta},
                                                {"yellow", 'Y', 255, 255, 0, dtvm2::kYellow},
                                                {"black", 'K', 0, 0, 0, dtvm2::kBlack}};
  static const std::vector<InkPatch> kMono = {{"black", 'K', 0, 0, 0, dtvm2::kBlack}};
  return mono ? kMono : kColour;
}

Image ink_patch_image(bool mono, int size, int frame) {
  const std::vector<InkPatch>& patches = ink_patches(mono);
  const int count = static_cast<int>(patches.size());
  // Four patches of 48 pixels with a frame of 2 give 196 by 52 pixels.
  Image img = blank(count * size + 2 * frame, size + 2 * frame, mono ? 1 : 3);
  for (int i = 0; i < count; ++i)
    paint(&img, frame + i * size, frame, frame + (i + 1) * size, frame + size, patches[i].r,
          patches[i].g, patches[i].b);
  // The parameter `frame` hides the function of that name, hence the qualifier.
  quality::frame(&img, frame);
  return img;
}

void fix_clock(bool fixed, int second) {
  // `second` shifts the fixed time, which lets a caller get streams that differ only by the clock.
  const std::time_t at = kFixedTime + second;
  port::set_clock(fixed ? &at : nullptr);
}

// Each result starts at -1 and is set only when its step is reached, so ok() fails if any step was
// skipped. The nesting pairs every successful open or start with its close or end, also after a
// later failure. `bandRows` must be positive, or the band loop would not advance.
Printed print_page(const JobOptions& o, const Image& image, int bandRows) {
  Options opts = vrkprint::HostDefaults();
  opts.Set(kCapMediaType, o.media);
  opts.Set(kCapInputResolution, o.resolution);
  opts.Set(kCapQuality, o.quality);
  opts.Set(kCapMicroWeave, o.weave);
  opts.Set(kCapHighSpeed, o.highSpeed);
  opts.Set(kCapInk, o.ink);
  opts.Set(kCapColorMode, o.imageMode);
  // Paper and printable area get the same size, the image's own.
  for (int id : {kCapPaperWidth, kCapPrintableWidth})
    opts.Set(id, std::to_string(image.width));
  for (int id : {kCapPaperLength, kCapPrintableLength})
    opts.Set(id, std::to_string(image.height));

  Printed p;
  char* buffer = nullptr;
  std::size_t size = 0;
  // The buffer and its size are dependable only after a flush or close, and the buffer is then the
  // caller's to free.
  std::FILE* out = open_memstream(&buffer, &size);
  if (!out) return p;
  void* handle = nullptr;
  if (OpenDriver(&handle) == kDriverOk) {
    p.startJob = StartJob(handle, opts.head(), out);
    if (p.startJob == kDriverOk) {
      p.startPage = StartPage(handle, opts.head());
      if (p.startPage == kDriverOk) {
        // Zero lets the loop start; from here on it holds the last BandOutput result.
        p.band = 0;
        const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels;
        std::vector<std::uint8_t> band;
        // Image mode AUTO picks a colour context per pixel from a plane of
        // attribute bytes, one a pixel, which the host has to give; 0 for
        // every pixel here (a photo).
        const bool attributes = o.ink == "COLOR" && o.imageMode == "AUTO";
        std::vector<std::uint8_t> attr(
            attributes ? static_cast<std::size_t>(image.width) * bandRows : 0, 0);
        // The first band that fails ends the loop. The last band may be short: 100 rows in bands
        // of 32 go out as 32, 32, 32 and 4.
        for (int y = 0; y < image.height && p.band == 0; y += bandRows) {
          const int lines = std::min(bandRows, image.height - y);
          // The driver converts the rows in place.
          band.assign(image.pixels.begin() + static_cast<long>(rowBytes * y),
                      image.pixels.begin() + static_cast<long>(rowBytes * (y + lines)));
          BandBuffer plane{static_cast<std::int32_t>(rowBytes), band.data()};
          BandBuffer attrPlane{image.width, attr.data()};
          p.band =
              BandOutput(handle, image.width, lines, &plane, attributes ? &attrPlane : nullptr);
        }
        // Runs after a failed band too; p.band keeps the failure, so ok() stays false.
        p.endPage = EndPage(handle, 0);
      }
      p.endJob = EndJob(handle);
    }
    CloseDriver(handle);
  }
  // The close has to come before the copy below, as it brings `buffer` and `size` up to date.
  if (std::fclose(out) != 0) p.endJob = -1;  // the stream was not kept whole
  p.stream.assign(buffer, buffer + size);
  std::free(buffer);
  return p;
}

// Exact matches only: a keyword not named here, even an unknown one, counts as glossy.
dtvm2::Media media_group(const std::string& keyword) {
  if (keyword == "BASIC" || keyword == "BASIC_BKSAVE" || keyword == "MAILER")
    return dtvm2::Media::kPlain;
  if (keyword == "QVDULL") return dtvm2::Media::kMatte;
  return dtvm2::Media::kGlossy;
}

Readback read_back(const Bytes& stream, int printX, int printY, int inputDpi, int width, int height,
                   const dtvm2::InkModel& model) {
  Readback r;
  dtvm2::PrinterOptions options;
  options.x_dpi = printX;
  options.y_dpi = printY;
  r.printer = std::make_unique<dtvm2::VirtualPrinter>(options);
  r.printer->Print(stream);
  r.printer->Finish();
  // A stream without a page leaves `page` and `proof` null, so callers have to test them before
  // use; `printer` is set either way.
  if (r.printer->pages().empty()) return r;
  // Points into the printer, which the Readback owns on the heap, so the pointer survives a move
  // of the Readback but not the end of its printer.
  r.page = &r.printer->pages().front();
  r.bounds = dtvm2::ink_bounds(*r.page);
  dtvm2::ProofGrid grid;
  grid.dot_x_dpi = printX;
  grid.dot_y_dpi = printY;
  grid.in_x_dpi = grid.in_y_dpi = inputDpi;
  grid.origin_row = r.bounds.row0;
  grid.origin_col = r.bounds.col0;
  grid.width = width;
  grid.height = height;
  r.proof = std::make_unique<dtvm2::SoftProof>(*r.page, grid, model);
  return r;
}

Coverage coverage(const Readback& r, int colour, int inputDpi, int printX, int printY, long x0,
                  long y0, long x1, long y1) {
  return union_coverage(r, {colour}, inputDpi, printX, printY, x0, y0, x1, y1);
}

Coverage union_coverage(const Readback& r, const std::vector<int>& colours, int inputDpi,
                        int printX, int printY, long x0, long y0, long x1, long y1) {
  Coverage c;
  // No page gives zero positions, for which dotted() and share() return 0.
  if (!r.page) return c;
  std::vector<const dtvm2::Plane*> planes;
  for (int colour : colours) {
    const auto it = r.page->planes.find(colour);
    // An ink without a plane adds nothing; with no plane at all, every position counts as code 0.
    if (it != r.page->planes.end()) planes.push_back(&it->second);
  }
  // Input pixels to dot rows and columns, multiplied before dividing to keep the precision: at 720
  // dpi input and 1440 dpi print, pixel 10 starts 20 dots past the ink's corner. Rectangles that
  // share an edge round it alike, so they neither overlap nor leave a gap.
  const long row0 = r.bounds.row0 + y0 * printY / inputDpi;
  const long row1 = r.bounds.row0 + y1 * printY / inputDpi;
  const long col0 = r.bounds.col0 + x0 * printX / inputDpi;
  const long col1 = r.bounds.col0 + x1 * printX / inputDpi;
  for (long row = row0; row < row1; ++row)
    for (long col = col0; col < col1; ++col) {
      // Each position is counted once under its largest dot, so the codes add up to `positions`: a
      // small cyan dot (1) under a large black one (3) counts in codes[3] alone. The & 3 keeps the
      // index inside the array.
      ++c.positions;
      int code = 0;
      for (const dtvm2::Plane* plane : planes)
        code = std::max(code, plane->at(row, col) & 3);
      ++c.codes[code];
    }
  return c;
}

}  // namespace quality
