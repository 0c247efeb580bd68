// Virtual printer: lays the raster rows of a DTVM2 stream onto dot planes.

#include "tools/simulators/dtvm2/printer.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace dtvm2 {

// Turns decoded printer commands into pages of dot planes, one plane per colour number, and writes
// them as pictures. Print cuts the stream into pieces at restarts, PrintPart passes each decoded
// command to Apply, and Apply keeps the units, head position and colour that later commands build
// on. Raster commands go on to Block, which maps rows and dots to plane coordinates and lays them
// with Plane::lay_row. Units and raster resolution must therefore come before the raster data, or
// the block is reported and dropped. Finish closes a page and works out its totals from the planes
// and the recorded visits.
const char* colour_name(int colour) {
  switch (colour) {
    case kBlack:
      return "black";
    case kMagenta:
      return "magenta";
    case kCyan:
      return "cyan";
    case kYellow:
      return "yellow";
    case kLightMagenta:
      return "light-magenta";
    case kLightCyan:
      return "light-cyan";
    default:
      return "other";
  }
}

// A row holds codes for a contiguous stretch of columns starting at `first`; a column outside that
// stretch, or a row never laid, reads as 0.
int Plane::at(long row, long column) const {
  const auto it = rows_.find(row);
  if (it == rows_.end()) return 0;
  const long i = column - it->second.first;
  if (i < 0 || i >= static_cast<long>(it->second.codes.size())) return 0;
  return it->second.codes[static_cast<std::size_t>(i)];
}

// Returns true when the place was blank before. The row grows to reach the column at either end,
// and the gap is filled with 0, which means no dot.
bool Plane::lay(long row, long column, int code) {
  Row& r = rows_[row];
  // A new row starts at its first dot, so no padding is stored between column 0 and the ink.
  if (r.codes.empty()) r.first = column;
  if (column < r.first) {
    r.codes.insert(r.codes.begin(), static_cast<std::size_t>(r.first - column), 0);
    r.first = column;
  }
  const auto i = static_cast<std::size_t>(column - r.first);
  if (i >= r.codes.size()) r.codes.resize(i + 1, 0);
  const bool fresh = r.codes[i] == 0;
  // Codes laid on the same place are OR-ed: 1 and then 2 leaves 3, counted as one dot.
  r.codes[i] = static_cast<std::uint8_t>(r.codes[i] | code);
  if (fresh) ++dots_;
  return fresh;
}

const Plane::Row* Plane::row(long index) const {
  const auto it = rows_.find(index);
  return it == rows_.end() ? nullptr : &it->second;
}

// Lays `count` codes `step` columns apart and returns how many fell on dots already there. Blank
// codes at both ends are trimmed first, so the stored row spans ink only: column 10, step 2 and
// codes 0,3,0,1 touch columns 12 to 16. The step must be positive, since the first code is taken
// as the leftmost.
long Plane::lay_row(long index, long column, long step, const std::uint8_t* codes, long count) {
  long last = -1, first = -1;
  for (long i = 0; i < count; ++i)
    if (codes[i]) {
      if (first < 0) first = i;
      last = i;
    }
  // An all-blank row leaves before rows_[index], which would otherwise create an empty entry.
  if (first < 0) return 0;
  const long lo = column + first * step, hi = column + last * step;
  Row& r = rows_[index];
  if (r.codes.empty()) r.first = lo;
  if (lo < r.first) {
    r.codes.insert(r.codes.begin(), static_cast<std::size_t>(r.first - lo), 0);
    r.first = lo;
  }
  if (hi - r.first >= static_cast<long>(r.codes.size()))
    r.codes.resize(static_cast<std::size_t>(hi - r.first + 1), 0);
  long twice = 0;
  // Shifted so that base[c] is the dot of column c. Take it after the insert and resize above, as
  // both may move the storage.
  std::uint8_t* base = r.codes.data() - r.first;
  for (long i = first; i <= last; ++i) {
    if (!codes[i]) continue;
    std::uint8_t& dot = base[column + i * step];
    if (dot) {
      ++twice;
    } else {
      ++dots_;
    }
    dot = static_cast<std::uint8_t>(dot | codes[i]);
  }
  return twice;
}

// Gives 0 for a plane without dots. The `any` flag is needed because a leftmost column of, say, 40
// would never replace a starting value of 0.
long Plane::min_column() const {
  long m = 0;
  bool any = false;
  for (const auto& [row, r] : rows_)
    if (!r.codes.empty() && (!any || r.first < m)) {
      m = r.first;
      any = true;
    }
  return m;
}

// Gives -1 for a plane without dots, so that max_column() + 1 is a width of 0.
long Plane::max_column() const {
  long m = -1;
  for (const auto& [row, r] : rows_)
    m = std::max(m, r.first + static_cast<long>(r.codes.size()) - 1);
  return m;
}

// Counts dots in a half-open window: top + height and left + width lie outside it. Each row's
// stretch is clipped to the window first; a row stored for columns 5 to 8 and a window from 7 on
// leaves columns 7 and 8 to look at.
long Plane::dots_in(long top, long left, long height, long width) const {
  long n = 0;
  for (auto it = rows_.lower_bound(top); it != rows_.end() && it->first < top + height; ++it) {
    const Row& r = it->second;
    const long end = std::min(left + width, r.first + static_cast<long>(r.codes.size()));
    for (long c = std::max(left, r.first); c < end; ++c)
      n += r.codes[static_cast<std::size_t>(c - r.first)] != 0;
  }
  return n;
}

long Page::dots_in(long top, long left, long height, long width) const {
  long n = 0;
  for (const auto& [colour, plane] : planes)
    n += plane.dots_in(top, left, height, width);
  return n;
}

// The smallest box around the ink, with bottom and right inside it. A negative `only_colour` takes
// in all planes.
InkBox ink_box(const Page& page, int only_colour) {
  InkBox box;
  for (const auto& [colour, plane] : page.planes) {
    // Planes without dots are passed over, or their placeholder limits of 0 and -1 would stretch
    // the box.
    if (plane.dots() == 0 || (only_colour >= 0 && colour != only_colour)) continue;
    if (box.empty()) {
      box.top = plane.min_row();
      box.left = plane.min_column();
      box.bottom = plane.max_row();
      box.right = plane.max_column();
    } else {
      box.top = std::min(box.top, plane.min_row());
      box.left = std::min(box.left, plane.min_column());
      box.bottom = std::max(box.bottom, plane.max_row());
      box.right = std::max(box.right, plane.max_column());
    }
    box.dots += plane.dots();
  }
  return box;
}

VirtualPrinter::VirtualPrinter(PrinterOptions options) : options_(options) {}

// A resolution given in the options wins; 0 there means the units set by the stream.
int VirtualPrinter::x_dpi() const {
  return options_.x_dpi ? options_.x_dpi : static_cast<int>(x_units_);
}

int VirtualPrinter::y_dpi() const {
  return options_.y_dpi ? options_.y_dpi : static_cast<int>(y_units_);
}

// Opens a page on first use, so a stream that neither prints nor feeds has no pages. The reference
// points into pages_ and may not outlive the opening of another page.
Page& VirtualPrinter::page() {
  if (!open_) {
    pages_.emplace_back();
    pages_.back().sheet = SheetNow();
    open_ = true;
  }
  return pages_.back();
}

namespace {

// n * num / den, rounded toward minus infinity.
long Scaled(long n, long num, long den) {
  const long product = n * num;
  // Division truncates toward zero, so a negative inexact quotient needs one taken off: -7 * 1 / 2
  // gives -3 with a remainder, and becomes -4.
  return product / den - (product % den != 0 && (product < 0) != (den < 0) ? 1 : 0);
}

}  // namespace

// Places the sheet in plane coordinates, or returns it unknown while the format, paper width or
// units are still missing. The top is negative when the sheet starts above the head's row 0: a
// format top of 42 at 360 page units per inch on a 720 dpi grid gives row -84, before the origin
// is taken off.
Sheet VirtualPrinter::SheetNow() const {
  Sheet sheet;
  const long xd = x_dpi(), yd = y_dpi();
  if (!have_format_ || paper_width_ < 0 || page_units_ <= 0 || x_units_ <= 0 || y_units_ <= 0 ||
      xd <= 0 || yd <= 0)
    return sheet;
  sheet.known = true;
  // The head's row 0 lies `format_top_` page units below the sheet's top.
  sheet.top = Scaled(-format_top_, yd, page_units_) - Scaled(options_.origin_row, yd, y_units_);
  sheet.left = Scaled(-kLeftMargin360, xd, 360) - Scaled(options_.origin_col, xd, x_units_);
  sheet.width = Scaled(paper_width_, xd, page_units_);
  sheet.height = Scaled(paper_length_, yd, page_units_);
  return sheet;
}

// Format, paper and unit commands may come after the page was opened, so the open page's sheet is
// worked out again. Pages already finished keep theirs.
void VirtualPrinter::SheetChanged() {
  if (open_) pages_.back().sheet = SheetNow();
}

void VirtualPrinter::Report(std::size_t offset, const std::string& message) {
  problems_.push_back({offset, message});
}

// Reads the stream as one piece and does not call Finish: a last page without a form feed stays
// open, its totals not yet worked out.
void VirtualPrinter::Print(const std::uint8_t* data, std::size_t size) {
  Problem last;
  PrintPart(data, 0, size, false, &last);
}

// Decodes bytes [begin, end) and returns whether they stopped inside a command or remote block.
// `last` is set only in that case.
bool VirtualPrinter::PrintPart(const std::uint8_t* data, std::size_t begin, std::size_t end,
                               bool cut_expected, Problem* last) {
  // The decoder gets the start of the whole stream and `end` as its size, so reported offsets
  // count from the stream's start and not from the piece's.
  Decoder d(data, end, begin);
  Command c;
  while (d.Next(&c))
    Apply(c);
  std::vector<Problem> found = d.problems();
  const bool cut = d.ran_out() && !found.empty();
  if (cut) *last = found.back();
  // When a restart explains the cut, its problem goes to the caller through `last` and stays out
  // of the problem list; earlier problems in the piece are still reported.
  if (cut && cut_expected) found.pop_back();
  problems_.insert(problems_.end(), found.begin(), found.end());
  return cut;
}

bool StartsJob(const std::uint8_t* data, std::size_t size, std::size_t at) {
  static const std::uint8_t kJobLanguage[] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@'};
  static const std::uint8_t kReset[] = {0x1B, '@'};
  const auto begins = [&](const std::uint8_t* with, std::size_t n) {
    // The first test also guards the subtraction, which is unsigned and would wrap for an `at`
    // beyond the end.
    return at <= size && size - at >= n && std::equal(with, with + n, data + at);
  };
  // The job-language sequence counts with or without its three leading zero bytes, and a plain ESC
  // @ counts too.
  return begins(kJobLanguage, sizeof kJobLanguage) || begins(kJobLanguage + 3, 3) ||
         begins(kReset, sizeof kReset);
}

// Brings units, positions, colour and pass counters back to their initial values by swapping in a
// new printer. Options, pages, problems and pieces are carried over. Finish must run first, while
// the open page's pass records are still there.
void VirtualPrinter::StartAfresh() {
  Finish();
  VirtualPrinter fresh(options_);
  fresh.pages_ = std::move(pages_);
  fresh.problems_ = std::move(problems_);
  fresh.pieces_ = std::move(pieces_);
  *this = std::move(fresh);
}

// Works in two steps: first the restarts, expected in ascending order, divide the stream into
// pieces, then each piece is printed with fresh state. A restart where no job starts is reported
// and divides nothing.
void VirtualPrinter::Print(const std::vector<std::uint8_t>& bytes,
                           const std::vector<Restart>& restarts) {
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  const auto join = [](std::string* list, const std::string& cause) {
    *list += (list->empty() ? "" : ", ") + cause;
  };
  // Where the stream parts: at restarts that a job's start follows.
  std::vector<Piece> pieces(1);
  for (const Restart& r : restarts) {
    Piece& open = pieces.back();
    const std::size_t at = std::min(r.offset, size);
    if (r.offset > size) {
      problems_.push_back({size, "a restart (" + r.cause + ") at " + std::to_string(r.offset) +
                                     ", beyond the stream's end"});
    } else if (at == open.begin) {
      // A further restart at the same place adds its cause to this piece's `after` and the
      // previous piece's `then`, instead of opening an empty piece.
      join(&open.after, r.cause);
      if (pieces.size() > 1) join(&pieces[pieces.size() - 2].then, r.cause);
    } else if (at == size) {
      // Nothing follows to be printed, but a non-empty `then` marks a cut at the end of this last
      // piece as expected.
      join(&open.then, r.cause);
    } else if (at < open.begin) {
      problems_.push_back({at, "a restart (" + r.cause + ") before the one above it"});
    } else if (StartsJob(data, size, at)) {
      Piece next;
      next.begin = at;
      next.after = r.cause;
      // `open` refers into `pieces`, so it has to be written before push_back, which may move the
      // elements.
      open.then = r.cause;
      pieces.push_back(next);
    } else {
      problems_.push_back({at, "the printer took up the stream afresh (" + r.cause +
                                   ") where no job starts; it is read on as before"});
    }
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Piece& piece = pieces[i];
    piece.end = i + 1 < pieces.size() ? pieces[i + 1].begin : size;
    if (i > 0) StartAfresh();
    piece.first_page = pages_.size();
    piece.cut = PrintPart(data, piece.begin, piece.end, !piece.then.empty(), &piece.cut_at);
    // Closes a page left without a form feed, so that its totals are complete and the next piece
    // starts on a page of its own.
    Finish();
    piece.pages = pages_.size() - piece.first_page;
  }
  pieces_ = std::move(pieces);
}

// Does nothing when no page is open, so calling it again is harmless.
void VirtualPrinter::Finish() {
  if (!open_) return;
  Page& pg = pages_.back();
  PageStats& s = pg.stats;
  s.dots = 0;
  for (const auto& [colour, plane] : pg.planes)
    s.dots += plane.dots();
  s.rasters_overlapped = s.raster_gaps = 0;
  bool inked = false;
  for (const auto& [colour, plane] : pg.planes) {
    if (!plane.dots()) continue;
    s.first_raster = inked ? std::min(s.first_raster, plane.min_row()) : plane.min_row();
    s.last_raster = inked ? std::max(s.last_raster, plane.max_row()) : plane.max_row();
    inked = true;
  }
  for (const auto& [raster, n] : pg.visits)
    if (n > 1) ++s.rasters_overlapped;
  // Gaps are the rasters between the first and last inked ones that no pass visited: ink from 10
  // to 19 with 8 rasters visited leaves 2. A visited but blank raster is no gap.
  if (inked) {
    long visited = 0;
    for (auto it = pg.visits.lower_bound(s.first_raster);
         it != pg.visits.end() && it->first <= s.last_raster; ++it)
      ++visited;
    s.raster_gaps = s.last_raster - s.first_raster + 1 - visited;
  }
  // These records are keyed by row alone; kept, they would hide visits to the same rows on the
  // next page.
  last_pass_.clear();
  open_ = false;
}

// Commands with names not listed here change nothing. Positions are kept in the stream's units and
// turned into dots only in Block.
void VirtualPrinter::Apply(const Command& c) {
  const std::string& n = c.name;
  if (n == "SetUnitEx") {
    const long base = c.param("base");
    // Units are held as steps per inch: base 1440 with vertical 2 gives 720. A missing parameter
    // reads as -1 and leaves the old unit in place.
    if (c.param("vertical") > 0) y_units_ = base / c.param("vertical");
    if (c.param("horizontal") > 0) x_units_ = base / c.param("horizontal");
    if (c.param("page") > 0) page_units_ = base / c.param("page");
    SheetChanged();
  } else if (n == "SetUnit") {
    if (c.param("unit") > 0) x_units_ = y_units_ = page_units_ = 3600 / c.param("unit");
    SheetChanged();
  } else if (n == "SetPageFormat" || n == "SetPageFormatEx") {
    format_top_ = c.param("top");
    have_format_ = true;
    SheetChanged();
  } else if (n == "SetPaperDimension") {
    paper_width_ = c.param("width");
    paper_length_ = c.param("length");
    SheetChanged();
  } else if (n == "SetRasterResolution") {
    raster_base_ = c.param("base");
    raster_v_ = c.param("vertical");
    raster_h_ = c.param("horizontal");
  } else if (n == "SetRelVPos" || n == "SetRelVPosEx") {
    v_pos_ += c.param("amount");
    // A vertical move ends a run of black segments and begins a new pass.
    segment_rows_ = -1;
    ++pass_;
  } else if (n == "SetAbsVPos" || n == "SetAbsVPosEx") {
    v_pos_ = c.param("position");
    segment_rows_ = -1;
    ++pass_;
  } else if (n == "SetAbsHPos" || n == "SetAbsHPosEx") {
    h_pos_ = c.param("position");
  } else if (n == "SetRelHPos") {
    h_pos_ += c.param("amount");
  } else if (n == "SetRelFineHPos") {
    const long unit = c.param("unit");
    // Converts from the command's own unit to the horizontal one: an amount of 4 at 1440 per inch
    // moves 2 steps at 720.
    if (unit > 0 && x_units_ > 0) h_pos_ += c.param("amount") * x_units_ / unit;
  } else if (n == "CarriageReturn") {
    h_pos_ = 0;
  } else if (n == "FormFeed") {
    // Opens a page if none is open, so that a feed without any raster data still yields a blank
    // page.
    page();
    Finish();
    v_pos_ = h_pos_ = 0;
    // Makes the next block count as a pass of the new page even when no vertical move comes before
    // it.
    block_pass_ = -1;
    segment_rows_ = -1;
  } else if (n == "SelectColor") {
    colour_ = static_cast<int>(c.param("colour"));
  } else if (n == "SetColorLt") {
    // A density other than 0 adds 16, which gives the ink a plane of its own: colour 2 becomes 18.
    colour_ = static_cast<int>(c.param("colour") + (c.param("density") ? 16 : 0));
  } else if (n == "PrintRasterI") {
    const long lines = c.param("lines");
    if (raster_base_ <= 0) {
      Report(c.offset, "raster block before ESC ( D");
      return;
    }
    int colour = static_cast<int>(c.param("colour"));
    long skip = 0;
    // Colours 6, 5 and black can be segments of one tall black column, each starting below the
    // rows already sent. With 59 lines each, the three skip 0, 59 and 118 rows. The black block
    // ends the run; black without segments before it skips nothing.
    if (colour == 6) segment_rows_ = 0;
    if (colour == 6 || colour == 5 || (colour == kBlack && segment_rows_ > 0)) {
      skip = segment_rows_ < 0 ? 0 : segment_rows_;
      segment_rows_ = colour == kBlack ? -1 : skip + lines;
      colour = kBlack;
    }
    Block(c, colour, lines, c.param("bytes"), static_cast<int>(c.param("bits")), raster_v_,
          raster_h_, static_cast<int>(raster_base_), skip);
  } else if (n == "PrintRasterGraphics") {
    const long rows = c.param("nozzles");
    // The row length is derived from the decompressed data, and the test on `rows` avoids a
    // division by zero.
    const long bytes = rows > 0 ? static_cast<long>(c.raster.size()) / rows : 0;
    Block(c, colour_, rows, bytes, options_.dot_bits, c.param("vdensity"), c.param("hdensity"),
          3600, 0);
  }
}

// Lays one raster block. The checks that reject a block come before page(), so a rejected block
// opens no page.
void VirtualPrinter::Block(const Command& c, int colour, long rows, long row_bytes, int bits,
                           long v_units, long h_units, int base, long skip) {
  const long xd = x_dpi(), yd = y_dpi();
  if (xd <= 0 || yd <= 0 || x_units_ <= 0 || y_units_ <= 0) {
    Report(c.offset, "raster block before the units are set");
    return;
  }
  if (bits != 1 && bits != 2) {
    Report(c.offset, "raster block with " + std::to_string(bits) + " bits per dot");
    return;
  }
  // Rows and dots one raster unit apart, in rows and columns of the planes.
  if ((v_units * yd) % base || (h_units * xd) % base) {
    Report(c.offset, "raster units off the dot grid");
    return;
  }
  const long row_step = v_units * yd / base;
  const long col_step = h_units * xd / base;
  const long v = (v_pos_ - options_.origin_row) * yd;
  // An inexact vertical position is reported, but the block is still laid, on the row the division
  // gives.
  if (v % y_units_) Report(c.offset, "vertical position off the raster grid");
  const long row0 = v / y_units_ + skip * row_step;
  const long h = (h_pos_ - options_.origin_col) * xd;
  long col0 = h / x_units_;
  long rem = h % x_units_;
  // Rounds down for positions left of the origin as well. At 720 dpi with 1440 units, position 3
  // gives column 1 and -3 gives column -2, each with a remainder of 720 that marks a half step.
  if (rem < 0) {
    --col0;
    rem += x_units_;
  }

  Page& pg = page();
  Plane& plane = pg.planes[colour];
  plane.bits = std::max(plane.bits, bits);
  ++pg.stats.blocks;
  if (block_pass_ != pass_) {
    ++pg.stats.passes;
    block_pass_ = pass_;
  }
  pg.stats.rows_sent += rows;
  if (rem) pg.stats.half_steps += rows;
  // Dots are packed from the high bits down. With 2 bits there are 4 dots to a byte, and 0xE4
  // unpacks to 3, 2, 1, 0.
  const int per = 8 / bits, field = (1 << bits) - 1;
  std::vector<std::uint8_t> codes(static_cast<std::size_t>(row_bytes * per));
  for (long i = 0; i < rows; ++i) {
    const long row = row0 + i * row_step;
    auto seen = last_pass_.find(row);
    // A row is counted once per pass, however many colours print it before the next vertical move,
    // so that laying several inks is not taken for overlap.
    if (seen == last_pass_.end() || seen->second != pass_) {
      ++pg.visits[row];
      last_pass_[row] = pass_;
    }
    const std::size_t at = static_cast<std::size_t>(i * row_bytes);
    // Data shorter than the block announces ends the laying at the last complete row.
    if (at + static_cast<std::size_t>(row_bytes) > c.raster.size()) break;
    bool any = false;
    for (long b = 0; b < row_bytes; ++b) {
      const int byte = c.raster[at + static_cast<std::size_t>(b)];
      for (int q = 0; q < per; ++q) {
        const int code = (byte >> (8 - (q + 1) * bits)) & field;
        codes[static_cast<std::size_t>(b * per + q)] = static_cast<std::uint8_t>(code);
        any = any || code;
      }
    }
    if (any)
      pg.stats.dots_twice += plane.lay_row(row, col0, col_step, codes.data(), row_bytes * per);
  }
}

namespace {

// The writers flush and check what they wrote before the file is closed.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) (void)std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

namespace {

// The codes of one row of a window, 0 where nothing was printed: the row
// is looked up once, not at every dot.
void CodesOf(const Plane& plane, long row, const Window& w, std::vector<std::uint8_t>* codes) {
  codes->assign(static_cast<std::size_t>(w.width), 0);
  const Plane::Row* r = plane.row(row);
  if (r == nullptr) return;
  const long from = std::max(w.left, r->first);
  // Where the row and the window do not meet, `to` is not above `from` and the codes stay 0.
  const long to = std::min(w.left + w.width, r->first + static_cast<long>(r->codes.size()));
  for (long c = from; c < to; ++c)
    (*codes)[static_cast<std::size_t>(c - w.left)] =
        r->codes[static_cast<std::size_t>(c - r->first)];
}

}  // namespace

bool write_pbm(const Plane& plane, const Window& w, const std::string& path) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  std::fprintf(f.get(), "P4\n%ld %ld\n", w.width, w.height);
  // Eight dots to a byte, rounded up: a width of 10 takes 2 bytes per row.
  std::vector<std::uint8_t> row(static_cast<std::size_t>((w.width + 7) / 8)), codes;
  for (long y = 0; y < w.height; ++y) {
    // Bits are only ever set below, so the previous row's must be cleared.
    std::fill(row.begin(), row.end(), 0);
    CodesOf(plane, w.top + y, w, &codes);
    // The leftmost dot is the highest bit: x = 10 sets 0x20 in the second byte.
    for (long x = 0; x < w.width; ++x)
      if (codes[static_cast<std::size_t>(x)])
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    if (std::fwrite(row.data(), 1, row.size(), f.get()) != row.size()) return false;
  }
  // Buffered bytes may fail to reach the disk only now, and FileCloser discards the result of
  // fclose.
  return std::fflush(f.get()) == 0;
}

bool write_pgm(const Plane& plane, const Window& w, const std::string& path) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  std::fprintf(f.get(), "P5\n%ld %ld\n255\n", w.width, w.height);
  // The largest code prints as black and 0 as white; with 2 bits, codes 0 to 3 become 255, 170, 85
  // and 0.
  const int top = (1 << plane.bits) - 1;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w.width)), codes;
  for (long y = 0; y < w.height; ++y) {
    CodesOf(plane, w.top + y, w, &codes);
    for (long x = 0; x < w.width; ++x)
      row[static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(255 - codes[static_cast<std::size_t>(x)] * 255 / top);
    if (std::fwrite(row.data(), 1, row.size(), f.get()) != row.size()) return false;
  }
  return std::fflush(f.get()) == 0;
}

// Calls `row` once per line from the top down, to fill width * 3 bytes of RGB. The picture is
// never held whole in memory.
bool write_rgb_png(const std::string& path, long width, long height,
                   const std::function<void(long y, std::uint8_t* rgb)>& row) {
  if (width <= 0 || height <= 0) return false;
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Created before setjmp, so that an error jumping back there does not skip over its
  // construction.
  std::vector<png_byte> bytes(static_cast<std::size_t>(width) * 3);
  // NOLINTNEXTLINE(cert-err52-cpp): libpng reports its errors by longjmp
  if (setjmp(png_jmpbuf(png))) {
    // libpng errors in the calls below land here; the File closes itself on return.
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (long y = 0; y < height; ++y) {
    row(y, bytes.data());
    png_write_row(png, bytes.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(f.get()) == 0;
}

bool write_preview_png(const Page& page, const Window& w, const std::string& path) {
  // Subtractive mix: each ink takes its share of the light it absorbs, in
  // proportion to its dot size.
  struct Ink {
    int colour, r, g, b;
  };
  static const Ink kInks[] = {{kBlack, 255, 255, 255}, {kCyan, 255, 0, 0},
                              {kMagenta, 0, 255, 0},   {kYellow, 0, 0, 255},
                              {kLightCyan, 128, 0, 0}, {kLightMagenta, 0, 128, 0}};
  // Held as int because inks may take more light than there is: black over cyan brings red to
  // -255, which is raised to 0 when the row is written.
  std::vector<int> light;
  std::vector<std::uint8_t> codes;
  return write_rgb_png(path, w.width, w.height, [&](long y, std::uint8_t* row) {
    light.assign(static_cast<std::size_t>(w.width) * 3, 255);
    for (const Ink& ink : kInks) {
      const auto it = page.planes.find(ink.colour);
      // A page need not have a plane for each ink; planes of colours outside the table are not
      // drawn.
      if (it == page.planes.end()) continue;
      CodesOf(it->second, w.top + y, w, &codes);
      const int top = (1 << it->second.bits) - 1;
      for (long x = 0; x < w.width; ++x) {
        const int code = codes[static_cast<std::size_t>(x)];
        if (!code) continue;
        int* px = light.data() + x * 3;
        // A 2-bit cyan dot of code 1 takes 255 * 1 / 3 = 85 from red and leaves 170.
        px[0] -= ink.r * code / top;
        px[1] -= ink.g * code / top;
        px[2] -= ink.b * code / top;
      }
    }
    for (std::size_t i = 0; i < light.size(); ++i)
      row[i] = static_cast<std::uint8_t>(std::max(light[i], 0));
  });
}

}  // namespace dtvm2
