// dtvm2print: the virtual printer. Prints a DTVM2 stream onto dot planes
// and writes them per page as PBM (dots), PGM (dot sizes) and a PNG colour
// preview, with a report of the passes, overlaps, gaps and dots laid twice.
// The preview draws each ink in a pure colour, to show where its dots fall;
// what the print's colours are is the soft proof's (softproof.h).
//
// The pictures show the sheet, with its margins, as the stream's page format
// and paper dimension give it; a stream without them, or an origin given,
// shows the head's frame from that origin as far as the dots go.
//
// A record of the simulated printer (sim1284 --record FILE) has its marks
// beside it, FILE.marks: where the printer was reset or its link began
// anew. Where a job's start follows one, the printer reads on afresh, so
// that a job cut short there does not eat the next job's set-up; the cut
// job's last page is then as far as it came, and the cut no problem.
//
// Usage: dtvm2print [--dpi XxY] [--origin ROW,COL] [--size WxH]
//                   [--marks FILE|none] stream outdir
//   --dpi     dot grid of the planes (default: the stream's ESC ( U units)
//   --origin  head position of the pictures' first row and column
//   --size    picture size in dots (default: the sheet, or what was printed)
//   --marks   the record's marks (default: stream.marks where it exists);
//             none reads the stream as one
// The output folder is made when it is missing.
// Exit status: 0 clean, 1 problems or dots laid twice, 2 bad usage or I/O.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/simulators/dtvm2/printer.h"
#include "tools/simulators/sim1284/record.h"

namespace {

bool pair_arg(const char* text, char sep, long* a, long* b) {
  char* end = nullptr;
  *a = std::strtol(text, &end, 10);
  if (end == text || *end != sep) return false;
  const char* second = end + 1;
  *b = std::strtol(second, &end, 10);
  return end != second && *end == '\0';
}

// Makes the folder and those above it; false with errno's code.
bool make_folders(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [--dpi XxY] [--origin ROW,COL] [--size WxH] [--marks FILE|none]\n"
               "       stream outdir\n"
               "Writes each page's dots, ink by ink (page-N-INK.pbm, .pgm), and page-N.png,\n"
               "each the whole sheet with its margins as the stream's paper size gives it\n"
               "(or from --origin on). page-N.png shows where each ink's dots fall, every\n"
               "ink drawn in a pure colour of its own: a grey that the driver lays in cyan,\n"
               "magenta and yellow dots looks tinted there. It is not the colour of the\n"
               "print; the demo's soft proof (make demo: build/demo/page-proof.png) shows\n"
               "that. The output folder is made when it is missing.\n"
               "A record of sim1284 has its marks in stream.marks (or --marks FILE): where\n"
               "the printer was reset or its link began anew, it reads on afresh at the next\n"
               "job's start, so each job reads back on its own. --marks none ignores them.\n",
               self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  dtvm2::PrinterOptions options;
  long width = 0, height = 0;
  bool origin_given = false;
  std::string marks_file;  // "" the stream's own where it has one
  int i = 1;
  for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    long a = 0, b = 0;
    const char* opt = argv[i];
    if (std::strcmp(opt, "--dpi") == 0 && pair_arg(argv[i + 1], 'x', &a, &b) && a > 0 && b > 0) {
      options.x_dpi = static_cast<int>(a);
      options.y_dpi = static_cast<int>(b);
    } else if (std::strcmp(opt, "--origin") == 0 && pair_arg(argv[i + 1], ',', &a, &b)) {
      options.origin_row = a;
      options.origin_col = b;
      origin_given = true;
    } else if (std::strcmp(opt, "--size") == 0 && pair_arg(argv[i + 1], 'x', &a, &b) && a > 0 &&
               b > 0) {
      width = a;
      height = b;
    } else if (std::strcmp(opt, "--marks") == 0 && argv[i + 1][0] != '\0') {
      marks_file = argv[i + 1];
    } else {
      return usage(argv[0]);
    }
  }
  if (argc - i != 2) return usage(argv[0]);
  const std::string stream = argv[i], outdir = argv[i + 1];

  std::FILE* in = std::fopen(stream.c_str(), "rb");
  if (!in) {
    std::perror(stream.c_str());
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  const bool read_error = std::ferror(in) != 0;
  (void)std::fclose(in);
  if (read_error) {
    std::fprintf(stderr, "%s: read error\n", stream.c_str());
    return 2;
  }

  if (!make_folders(outdir)) {
    std::fprintf(stderr, "%s: cannot make the folder: %s\n", outdir.c_str(), std::strerror(errno));
    return 2;
  }

  std::vector<sim1284::Mark> marks;
  const bool marked = marks_file != "none";
  if (marks_file.empty()) marks_file = sim1284::marks_path(stream);
  if (marked) {
    std::string error;
    struct stat st {};
    const bool given = marks_file != sim1284::marks_path(stream);
    if ((given || stat(marks_file.c_str(), &st) == 0) &&
        !sim1284::read_marks(marks_file, &marks, &error)) {
      if (error.empty()) error = marks_file + ": " + std::strerror(errno);
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
  }
  std::vector<dtvm2::Restart> restarts;
  restarts.reserve(marks.size());
  for (const sim1284::Mark& m : marks)
    restarts.push_back({m.offset, sim1284::mark_name(m.kind)});

  dtvm2::VirtualPrinter printer(options);
  printer.Print(bytes, restarts);
  bool clean = printer.problems().empty();
  for (const auto& p : printer.problems())
    std::fprintf(stderr, "offset %zu: %s\n", p.offset, p.message.c_str());
  if (!marks.empty()) {
    std::printf("%zu bytes, %zu marks of resets and new links (%s), read in %zu pieces\n",
                bytes.size(), marks.size(), marks_file.c_str(), printer.pieces().size());
    for (const dtvm2::Piece& piece : printer.pieces()) {
      std::printf("bytes %zu to %zu", piece.begin, piece.end);
      if (!piece.after.empty()) std::printf(", after: %s", piece.after.c_str());
      if (piece.pages == 0) {
        std::printf(", no page");
      } else if (piece.pages == 1) {
        std::printf(", page %zu", piece.first_page + 1);
      } else {
        std::printf(", pages %zu to %zu", piece.first_page + 1, piece.first_page + piece.pages);
      }
      if (piece.cut)
        std::printf(", cut short at offset %zu (%s)", piece.cut_at.offset,
                    piece.cut_at.message.c_str());
      if (!piece.then.empty()) std::printf(", then: %s", piece.then.c_str());
      std::printf("\n");
    }
  }

  int number = 0;
  for (const dtvm2::Page& page : printer.pages()) {
    ++number;
    const bool sheet = page.sheet.known && !origin_given;
    dtvm2::Window window;
    if (sheet) {
      window.top = page.sheet.top;
      window.left = page.sheet.left;
      window.width = page.sheet.width;
      window.height = page.sheet.height;
    } else {
      for (const auto& [colour, plane] : page.planes) {
        window.width = std::max(window.width, plane.max_column() + 1);
        window.height = std::max(window.height, plane.max_row() + 1);
      }
    }
    if (width > 0 && height > 0) {
      window.width = width;
      window.height = height;
    }
    const long w = window.width, h = window.height;
    const dtvm2::PageStats& s = page.stats;
    std::printf("page %d: %ld x %ld dots at %d x %d dpi\n", number, w, h, printer.x_dpi(),
                printer.y_dpi());
    if (sheet)
      std::printf(
          "  the sheet as the stream gives it, its top left corner at the head's row "
          "%ld, column %ld\n",
          window.top, window.left);
    std::printf("  %ld raster blocks, %ld nozzle rows, ink on rasters %ld..%ld\n", s.blocks,
                s.rows_sent, s.first_raster, s.last_raster);
    std::printf(
        "  %ld rasters printed by more than one pass, %ld rasters between no pass visited\n",
        s.rasters_overlapped, s.raster_gaps);
    std::printf("  %ld dots, %ld laid twice, %ld rows placed on half steps\n", s.dots, s.dots_twice,
                s.half_steps);
    if (s.dots_twice) clean = false;
    if (w <= 0 || h <= 0) continue;
    const std::string base = outdir + "/page-" + std::to_string(number);
    for (const auto& [colour, plane] : page.planes) {
      const std::string name = base + "-" + dtvm2::colour_name(colour);
      std::printf("  %s: %ld dots\n", dtvm2::colour_name(colour), plane.dots());
      if (!dtvm2::write_pbm(plane, window, name + ".pbm") ||
          !dtvm2::write_pgm(plane, window, name + ".pgm")) {
        std::fprintf(stderr, "%s: cannot write\n", name.c_str());
        return 2;
      }
    }
    if (!dtvm2::write_preview_png(page, window, base + ".png")) {
      std::fprintf(stderr, "%s.png: cannot write\n", base.c_str());
      return 2;
    }
    std::printf(
        "  %s.png: where each ink's dots fall, each ink in a pure colour (not the "
        "colours of the print)\n",
        base.c_str());
  }
  return clean ? 0 : 1;
}
