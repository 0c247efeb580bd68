// "-f raw": the CUPS filter's form. After the value of "-ql" stand the first
// page's width and height in pixels; standard input holds the pages, each
// that many lines of the width's pixels (3 bytes R, G, B for the colour ink,
// 1 byte grey for the others), every line padded with zeros to a multiple of
// 4 bytes. A page is the paper's printable area at the print mode's input
// resolution, as CUPS renders it for the PPD's imageable area, or the whole
// paper, of which the driver gets the printable area, cut out at the
// paper's left and top margins; it is white where the page does not reach.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/stand-ins/vexa-filter/vexa-filter.h"

namespace vexa_filter {
namespace {

// Rows handed to the driver at a time: all that is held of a page.
constexpr int kBandRows = 64;
// The largest page taken, as the CUPS filter bounds it.
constexpr long kMaxWidth = 1L << 16;
constexpr long kMaxHeight = 1L << 20;

long NumberOf(const ContextNode* options, int id) {
  for (; options != nullptr; options = options->next)
    if (options->id == id && options->value != nullptr) return std::atol(options->value);
  return 0;
}

// Standard input in large reads, a line at a time: a line is taken where
// the read left it, so each pixel is copied once on its way to the band.
class LineReader {
 public:
  LineReader(int fd, std::size_t line) : fd_(fd), line_(line), buffer_(Capacity(line)) {}

  // The next whole line, or null when the input ends before it.
  const std::uint8_t* Next() {
    if (end_ - start_ < line_ && !Fill(line_)) return nullptr;
    const std::uint8_t* line = buffer_.data() + start_;
    start_ += line_;
    return line;
  }
  // True when any byte is there to read.
  bool HasMore() { return end_ > start_ || Fill(1); }

 private:
  // Whole lines, and never less than the pipe the CUPS filter fills.
  static std::size_t Capacity(std::size_t line) {
    constexpr std::size_t kBlock = 1 << 20;
    return std::max<std::size_t>(line, kBlock / line * line);
  }
  // Reads until `wanted` bytes wait unread; false when the input ends first.
  bool Fill(std::size_t wanted) {
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    while (end_ < wanted) {
      const ssize_t n = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      end_ += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
  std::size_t line_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0, end_ = 0;  // the bytes read and not yet taken
};

// The pages on standard input, read line by line.
class RasterInput : public printroad::PageSource {
 public:
  RasterInput(int in, long width, long height, const printroad::PageFormat& printable, long left,
              long top)
      : height_(height),
        reader_(in, (static_cast<std::size_t>(width) * printable.channels + 3) / 4 * 4),
        pixels_(static_cast<std::size_t>(width) * printable.channels),
        printable_(printable),
        left_(left),
        top_(top) {}

  bool HasMore() { return reader_.HasMore(); }

  bool NextPage() override {
    // The rest of the page before: its lines below the printable area.
    if (page_ > 0 && !Skip(height_ - read_)) return false;
    if (!HasMore()) return false;
    ++page_;
    read_ = 0;
    return true;
  }

  bool Rows(int y, int lines, std::uint8_t* rows) override {
    const std::size_t row_bytes = static_cast<std::size_t>(printable_.width) * printable_.channels;
    const std::size_t from = static_cast<std::size_t>(left_) * printable_.channels;
    const std::size_t count = from < pixels_ ? std::min(row_bytes, pixels_ - from) : 0;
    for (int r = 0; r < lines; ++r) {
      const long wanted = top_ + y + r;  // the page's line for this row
      if (wanted >= height_) break;      // white below the page
      if (!Skip(wanted - read_)) return false;
      const std::uint8_t* line = ReadLine();
      if (line == nullptr) return false;
      std::memcpy(rows + static_cast<std::size_t>(r) * row_bytes, line + from, count);
    }
    return true;
  }

  int pages() const { return page_; }
  bool ended_early() const { return ended_early_; }
  long lines_read() const { return read_; }

 private:
  const std::uint8_t* ReadLine() {
    const std::uint8_t* line = reader_.Next();
    if (line == nullptr)
      ended_early_ = true;
    else
      ++read_;
    return line;
  }
  bool Skip(long lines) {
    for (long i = 0; i < lines; ++i)
      if (ReadLine() == nullptr) return false;
    return true;
  }

  long height_;
  LineReader reader_;
  std::size_t pixels_;  // the bytes of a line that are pixels
  printroad::PageFormat printable_;
  long left_, top_;
  int page_ = 0;
  long read_ = 0;  // lines of the current page read
  bool ended_early_ = false;
};

}  // namespace

int RunRaw(const Args& given) {
  Args args = given;
  long width = 0, height = 0;
  if (!printroad::TakePageSize(&args, &width, &height) || width <= 0 || height <= 0 ||
      width > kMaxWidth || height > kMaxHeight) {
    Complain("the page's width and height in pixels must follow the value of -ql");
    return kFailed;
  }
  const std::string printer = ValueOf(args, "-p");
  if (printer.empty()) {
    Complain("no printer (-p) is named");
    return kFailed;
  }
  printroad::Settings settings;
  if (!SettleOptions(printer, args, &settings)) return kFailed;
  const printroad::PageFormat printable = printroad::PageOf(settings.options());
  // Nearer the paper's size than the printable area's: the whole paper.
  const ContextNode* o = settings.options();
  const long left =
      2 * width > NumberOf(o, CAP_PAPER_WIDTH) + printable.width ? NumberOf(o, CAP_LEFT_MARGIN) : 0;
  const long top = 2 * height > NumberOf(o, CAP_PAPER_LENGTH) + printable.length
                       ? NumberOf(o, CAP_TOP_MARGIN)
                       : 0;
  RasterInput input(STDIN_FILENO, width, height, printable, left, top);
  // Nothing reaches the printer for a job without a page.
  if (!input.HasMore()) {
    Complain("the raster input holds no page");
    return kFailed;
  }

  printroad::DriverLibrary driver;
  if (!LoadDriver(printer, &driver)) return kFailed;
  PrinterOutput output;
  if (!output.Start()) return kFailed;
  const printroad::JobResult job =
      printroad::PrintJob(driver, settings.options(), output.stream(), &input, 0, kBandRows);
  const bool sent = output.Finish();
  if (input.ended_early()) {
    Complain("the raster input ends early, in line " + std::to_string(input.lines_read() + 1) +
             " of " + std::to_string(height) + " of page " + std::to_string(input.pages()));
    return kFailed;
  }
  if (job.result != 0) {
    Complain("the driver refused the job: " + job.call + " gave " + std::to_string(job.result));
    return kFailed;
  }
  return sent ? kPrinted : kFailed;
}

}  // namespace vexa_filter
