// The document check of FF and EM on a unit with the document option: a
// pre-scan of a strip across the document at 150 dpi, the document's edges
// from the brightness profiles along and across the strip, and the offsets
// the option unit's scans are shifted by.

#include <algorithm>
#include <cstring>
#include <vector>

#include "scanner/interp/interpreter.h"
#include "scanner/interp/platform.h"

namespace rulak {

using CI = CommandInterpreter;

namespace {

constexpr double kMmPerLine = 25.4 / 150;
constexpr std::uint32_t kEdgeWindow = 129;
constexpr std::uint32_t kBrightNeeded = 37;
constexpr std::uint32_t kProfileFirst = 41;
constexpr std::uint32_t kProfileLines = 29;
constexpr std::uint32_t kColumnSpan = 30;

std::int32_t RoundToPixels(double mm, double floor_mm, double shift_mm, std::uint32_t b) {
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): the shift lifts the floor to 0 or above
  return static_cast<std::int32_t>((std::max(mm, floor_mm) + shift_mm) * b / 25.4 + 0.5);
}

// The strip's window at 150 dpi, in the units of half the base
// resolution `b`.
ScanWindowParams StripWindow(std::uint32_t b) {
  ScanWindowParams w{};
  w.x_resolution = w.y_resolution = 150;
  w.left = InchPixels(b, 1.929);
  w.top = InchPixels(b, 0.03937);
  w.width = InchPixels(b, 4.6063);
  w.length = InchPixels(b, 0.748);
  w.scan_mode = 3;
  w.data_type = 1;
  w.threshold = 128;
  w.bit6_flag = 1;
  w.bit_depth = w.output_depth = 8;
  w.byte54_value = 29;
  w.no_gamma = 1;
  return w;
}

// The pre-scanned strip: grey lines of `bpl` bytes, `ppl` pixels each.
struct Strip {
  const std::uint8_t* data;
  std::uint32_t bpl, ppl, lines;
  std::uint32_t at(std::uint32_t line, std::uint32_t x) const {
    return data[std::size_t{line} * bpl + x];
  }
};

// Across the strip: the mean of each column over lines 41 to 69.
std::vector<std::uint32_t> ProfileAcross(const Strip& s) {
  std::vector<std::uint32_t> across(s.ppl);
  for (std::uint32_t x = 0; x < s.ppl; ++x) {
    std::uint32_t sum = 0;
    for (std::uint32_t l = kProfileFirst; l < kProfileFirst + kProfileLines; ++l)
      sum += s.at(l, x);
    across[x] = sum / kProfileLines;
  }
  return across;
}

// The document's left and right edges: the first position at or above the
// threshold from each end, within the edge windows, each window bright
// enough and the edges as far apart as a document's width.
struct SideEdges {
  std::int64_t left = -1, right = -1;
  std::uint32_t threshold = 0;
  bool found = false;
};

SideEdges FindSideEdges(const std::vector<std::uint32_t>& across) {
  const auto ppl = static_cast<std::uint32_t>(across.size());
  std::uint32_t lo = 255, hi = 0;
  for (std::uint32_t i = 0; i < kEdgeWindow; ++i)
    for (std::uint32_t x : {i, ppl - 1 - i}) {
      lo = std::min(lo, across[x]);
      hi = std::max(hi, across[x]);
    }
  SideEdges e;
  e.threshold = (hi + lo) / 2;
  std::uint32_t left_bright = 0, right_bright = 0;
  for (std::uint32_t i = 0; i < kEdgeWindow; ++i) {
    if (across[i] >= e.threshold) {
      ++left_bright;
      if (e.left < 0) e.left = i;
    }
    const std::uint32_t x = ppl - 1 - i;
    if (across[x] >= e.threshold) {
      ++right_bright;
      if (e.right < 0) e.right = x;
    }
  }
  const double span = static_cast<double>(e.right - e.left);
  e.found = left_bright > kBrightNeeded && right_bright > kBrightNeeded && e.left >= 0 &&
            e.right >= 0 && span > 496.05 && span < 637.86;
  return e;
}

// The document's offset across, in mm, from its edges; an edge at the
// strip's end stands for one beyond it.
double OffsetAcrossMm(const SideEdges& e, std::uint32_t ppl, double kind28_width) {
  double x_mm;
  if (e.left == 0)
    x_mm = e.right * kMmPerLine - 51.99888 + 48.9966;
  else if (e.right == ppl - 1)
    x_mm = e.left * kMmPerLine + 51.99888 + 48.9966;
  else
    x_mm = (e.left + e.right) * kMmPerLine / 2 + 48.9966;
  x_mm -= kind28_width * 25.4 / 2;
  return x_mm - 51;
}

// Along the strip: the mean of 30 columns from the left edge on.
std::vector<std::uint32_t> ProfileAlong(const Strip& s, std::uint32_t from) {
  std::vector<std::uint32_t> along(s.lines);
  const std::uint32_t to = std::min(s.ppl, from + kColumnSpan);
  for (std::uint32_t l = 0; l < s.lines; ++l) {
    std::uint32_t sum = 0;
    for (std::uint32_t x = from; x < to; ++x)
      sum += s.at(l, x);
    along[l] = sum / std::max<std::uint32_t>(1, to - from);
  }
  return along;
}

// The document's offset along, in mm: its top and bottom edges searched
// for two bright lines in a row from both ends; an edge not found is taken
// 5 mm from the other, and with neither the strip's middle.
double OffsetAlongMm(const std::vector<std::uint32_t>& along, std::uint32_t t) {
  const auto lines = static_cast<std::uint32_t>(along.size());
  const std::uint32_t mid = lines / 2;
  std::int64_t top = -1, bottom = -1;
  for (std::uint32_t l = 0; l + 1 < lines && l < mid && top < 0; ++l)
    if (along[l] >= t && along[l + 1] >= t) top = l;
  for (std::uint32_t l = lines - 1; l > mid && bottom < 0; --l)
    if (along[l] >= t && along[l - 1] >= t) bottom = l;
  double pos;
  if (top >= 0 && bottom >= 0)
    pos = (top + bottom) * kMmPerLine / 2;
  else if (top >= 0)
    pos = top * kMmPerLine + 4.99999;
  else if (bottom >= 0)
    pos = bottom * kMmPerLine - 4.99999;
  else
    pos = mid * kMmPerLine;
  return 9 - pos;
}

// The document's offsets (mm) from the strip, when its edges are found.
bool MeasureDocument(const Strip& s, double kind28_width, double* offsets_mm) {
  if (s.lines < kProfileFirst + kProfileLines || s.ppl < 2 * kEdgeWindow) return false;
  const SideEdges e = FindSideEdges(ProfileAcross(s));
  if (!e.found) return false;
  offsets_mm[0] = OffsetAcrossMm(e, s.ppl, kind28_width);
  offsets_mm[1] = OffsetAlongMm(ProfileAlong(s, static_cast<std::uint32_t>(e.left)), e.threshold);
  return true;
}

}  // namespace

std::int32_t CI::DocumentOffsetX() const {
  return RoundToPixels(document_offset_mm_[0], -10, 10, Base());
}

std::int32_t CI::DocumentOffsetY() const {
  return RoundToPixels(document_offset_mm_[1], -3, 3, Base());
}

std::int32_t CI::OptionMarginPixels() const {
  // NOLINTNEXTLINE(bugprone-incorrect-roundings): never negative, so it rounds as lround
  return static_cast<std::int32_t>(20.0 * Base() / 25.4 + 0.5);
}

int CI::LocateDocument() {
  if (OptionKind() != 1 || !scanner_) return kNoDocumentCheck;
  document_offset_mm_[0] = document_offset_mm_[1] = 0;
  ScanGeometry g{};
  std::uint8_t* strip = nullptr;
  std::uint32_t got = 0;
  const int scanned = PreScanStrip(strip, g, got);
  if (scanned == kPreScanFailed) return kPreScanFailed;
  int found = kNoDocumentCheck;
  if (scanned) {
    const Strip s{strip, g.bytes_per_line, std::min(g.pixels_per_line, g.bytes_per_line),
                  got / g.bytes_per_line};
    found = MeasureDocument(s, identity_.kind28_width, document_offset_mm_) ? kDocumentFound
                                                                            : kNoDocument;
  }
  FreeBlock(strip, 0, 0x8000);
  WaitWhileBusy();
  scanner_->SetVendorByte(0);
  return found;
}

int CI::PreScanStrip(std::uint8_t*& strip, ScanGeometry& g, std::uint32_t& got) {
  ScanWindowParams w = StripWindow(Base() / 2);
  scanner_->SetVendorByte(8);
  if (!scanner_->PrepareScan(w, g, 0, 0, 0)) {
    device_error_ = scanner_->GetLastError();
    scanner_->EndScan();
    return kPreScanFailed;
  }
  const std::uint64_t size = (std::uint64_t{g.lines} + 2) * g.bytes_per_line;
  strip =
      size <= 0x7FFFFFFFu
          ? static_cast<std::uint8_t*>(AllocZeroed(0, static_cast<std::uint32_t>(size), 4096, 1))
          : nullptr;
  scanner_->SetCalibrate(0);
  int read = 0;
  if (!strip)
    device_error_ = kErrNoMemory;
  else if (!(read = scanner_->ReadImage(strip, static_cast<std::uint32_t>(size),
                                        static_cast<std::uint32_t>(size), got, 0, kFormatRgb)))
    device_error_ = scanner_->GetLastError();
  scanner_->EndScan();
  scanner_->SetCalibrate(1);
  return read;
}

}  // namespace rulak
