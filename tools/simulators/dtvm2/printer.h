// Virtual printer: follows the head through a DTVM2 stream and lays every
// raster row it is sent onto one dot plane per ink, so that a test can
// compare the printed page with the dot planes the driver was given.
//
// The head model is the one the raster commands describe: the vertical
// position moves with ESC ( v / ESC ( V in the units of ESC ( U; a raster
// block (ESC i or ESC .) prints its rows one vertical unit of ESC ( D apart
// from the current position down, and the dots of a row one horizontal unit
// apart from the current horizontal position. A carriage return brings the
// head back to column 0; a form feed ends the page.
//
// Where the head is on the sheet: its row 0 lies at the top margin of the
// page format (ESC ( c), which is measured from the sheet's top edge in the
// page units of ESC ( U, and its column 0 at the left edge of the printable
// area, 3 mm in from the sheet's left edge; the sheet is as wide and long
// as the paper dimension (ESC ( S) says.
//
// Black has three segments of nozzles. Colours 6 and 5 address the upper
// two, so a pass that prints black with all three sends blocks of colour 6,
// 5 and then 0: each starts where the one before ended. Without them,
// colour 0 is the segment level with the colour nozzles.
#ifndef VRK_TOOLS_SIMULATORS_DTVM2_PRINTER_H
#define VRK_TOOLS_SIMULATORS_DTVM2_PRINTER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/simulators/dtvm2/dtvm2.h"

namespace dtvm2 {

struct PrinterOptions {
  // Dot grid of the planes; 0 takes the resolution of the stream's ESC ( U.
  int x_dpi = 0;
  int y_dpi = 0;
  // Head position (in the stream's units) of the page's raster 0 and dot
  // column 0; rows and columns before them are kept at negative indexes.
  long origin_row = 0;
  long origin_col = 0;
  // Bits per dot of ESC . blocks, which do not carry it.
  int dot_bits = 1;
};

// Ink planes by the printer's colour numbers.
enum Colour : int {
  kBlack = 0,
  kMagenta = 1,
  kCyan = 2,
  kYellow = 4,
  kLightMagenta = 17,
  kLightCyan = 18,
};
const char* colour_name(int colour);

// One ink's dots: 2-bit codes (1-bit planes use 0 and 1), row by row.
class Plane {
 public:
  // The code at (row, column), 0 where nothing was printed.
  int at(long row, long column) const;
  // Lays a code; returns false when the dot already held ink.
  bool lay(long row, long column, int code);
  long min_row() const { return rows_.empty() ? 0 : rows_.begin()->first; }
  long max_row() const { return rows_.empty() ? -1 : rows_.rbegin()->first; }
  long min_column() const;
  long max_column() const;
  long dots() const { return dots_; }
  int bits = 1;

  struct Row {
    long first = 0;  // column of codes[0]
    std::vector<std::uint8_t> codes;
  };
  // The row's codes, or null when nothing was printed on it.
  const Row* row(long index) const;
  // Inked dots in rows top .. top + height - 1, columns left .. left + width - 1.
  long dots_in(long top, long left, long height, long width) const;
  // Lays codes along one row (every `step` columns from `column`); returns
  // the dots that already held ink.
  long lay_row(long index, long column, long step, const std::uint8_t* codes, long count);

 private:
  std::map<long, Row> rows_;
  long dots_ = 0;
};

struct PageStats {
  long blocks = 0;        // raster blocks, one per ink and pass
  long passes = 0;        // head passes that printed a block
  long rows_sent = 0;     // nozzle rows in them
  long dots = 0;          // inked dots laid
  long dots_twice = 0;    // dots that received ink a second time
  long half_steps = 0;    // rows placed half a dot to the right
  long first_raster = 0;  // rows visited, as page rasters
  long last_raster = -1;
  long rasters_overlapped = 0;  // rasters that more than one block printed on
  long raster_gaps = 0;         // rasters between first and last no block visited
};

// The sheet of a page on the planes' grid: the row and column of its top
// left corner and its size in dots; not known until the stream gave both
// its page format and its paper dimension.
struct Sheet {
  bool known = false;
  long top = 0, left = 0;
  long width = 0, height = 0;
};

// The left edge of the printable area, in 1/360 inch from the sheet's:
// the printer's own, which no command sets.
constexpr long kLeftMargin360 = 42;

struct Page {
  std::map<int, Plane> planes;
  Sheet sheet;
  PageStats stats;
  std::map<long, int> visits;  // passes per raster

  // Inked dots of every plane in a rectangle, as Plane::dots_in.
  long dots_in(long top, long left, long height, long width) const;
};

// The rows and columns that hold every inked dot of a page, and the dots;
// empty (bottom above top) when the page holds none. With `only_colour`
// (a Colour), of that ink's plane alone.
struct InkBox {
  long top = 0, left = 0, bottom = -1, right = -1;
  long dots = 0;
  bool empty() const { return bottom < top; }
};
InkBox ink_box(const Page& page, int only_colour = -1);

// Where the printer took up the stream afresh, a reset or a new link (as
// the simulated printer's record marks them), at an offset of the stream.
struct Restart {
  std::size_t offset = 0;
  std::string cause;  // "reset", "link"
};

// True when a job begins at `at`: the job-language sequence, or ESC @.
bool StartsJob(const std::uint8_t* data, std::size_t size, std::size_t at);

// A stretch of a stream that the printer read on its own, from the
// stream's start or a restart that a job's start follows, to the next.
struct Piece {
  std::size_t begin = 0, end = 0;
  // The restarts it came after and those that ended it, as "link, reset";
  // "" for none.
  std::string after, then;
  std::size_t first_page = 0, pages = 0;  // of VirtualPrinter::pages()
  // It stops inside a command, as a job cut short does; `cut_at` says
  // where. Cut and ended by a restart, it is no problem of the stream: the
  // printer dropped the rest as it took up the stream afresh.
  bool cut = false;
  Problem cut_at;
};

class VirtualPrinter {
 public:
  explicit VirtualPrinter(PrinterOptions options = {});

  // Decodes and prints a whole stream.
  void Print(const std::uint8_t* data, std::size_t size);
  void Print(const std::vector<std::uint8_t>& bytes) { Print(bytes.data(), bytes.size()); }
  // Prints a stream that the printer took with restarts in it (offsets
  // rising). Where a job's start follows one, the printer drops what it was
  // in the middle of (a command cut short, the page under way, every
  // setting) and reads on as from a stream's start; a restart that no job's
  // start follows is a problem, and the stream is read on across it. Ends
  // the last page.
  void Print(const std::vector<std::uint8_t>& bytes, const std::vector<Restart>& restarts);
  // Ends the last page (a stream may end without a form feed).
  void Finish();

  const std::vector<Page>& pages() const { return pages_; }
  const std::vector<Problem>& problems() const { return problems_; }
  // The stretches of the last stream printed with restarts.
  const std::vector<Piece>& pieces() const { return pieces_; }
  int x_dpi() const;
  int y_dpi() const;

 private:
  // Decodes and prints [begin, end) of a stream; true when it ran out
  // inside a command, which `last` then names, and which is then kept out
  // of the problems when `cut_expected`.
  bool PrintPart(const std::uint8_t* data, std::size_t begin, std::size_t end, bool cut_expected,
                 Problem* last);
  // Every setting back to a fresh printer's; the pages and problems stay.
  void StartAfresh();
  void Apply(const Command& c);
  void Block(const Command& c, int colour, long rows, long row_bytes, int bits, long v_units,
             long h_units, int base, long skip);
  Page& page();
  // The sheet as the commands so far describe it.
  Sheet SheetNow() const;
  void SheetChanged();
  void Report(std::size_t offset, const std::string& message);

  PrinterOptions options_;
  std::vector<Page> pages_;
  bool open_ = false;
  std::vector<dtvm2::Problem> problems_;
  // Units of ESC ( U: positions are counted in 1/x_units and 1/y_units inch.
  long x_units_ = 0;
  long y_units_ = 0;
  // Page units of ESC ( U, and the page format's top and the paper's size
  // in them; -1 until given.
  long page_units_ = 0;
  long format_top_ = 0;
  bool have_format_ = false;
  long paper_width_ = -1, paper_length_ = -1;
  // ESC ( D: raster units on a base of 14400.
  long raster_base_ = 0;
  long raster_v_ = 0;
  long raster_h_ = 0;
  long v_pos_ = 0;
  long h_pos_ = 0;
  int colour_ = 0;
  long segment_rows_ = -1;          // rows of black segments this pass, -1 none
  long pass_ = 0;                   // vertical moves so far: one per pass
  long block_pass_ = -1;            // the pass of the last block
  std::map<long, long> last_pass_;  // raster -> the last pass that visited it
  std::vector<Piece> pieces_;
};

// The part of the planes a picture shows: `height` rows from `top` and
// `width` columns from `left`.
struct Window {
  long top = 0, left = 0;
  long width = 0, height = 0;
};

// Writers for the planes and a colour preview of a window; each returns
// false on a file error.
bool write_pbm(const Plane& plane, const Window& window, const std::string& path);
bool write_pgm(const Plane& plane, const Window& window, const std::string& path);
// Writes an 8-bit RGB PNG whose rows `row` fills, one call a row, top down.
bool write_rgb_png(const std::string& path, long width, long height,
                   const std::function<void(long y, std::uint8_t* rgb)>& row);
bool write_preview_png(const Page& page, const Window& window, const std::string& path);

}  // namespace dtvm2

#endif  // VRK_TOOLS_SIMULATORS_DTVM2_PRINTER_H
