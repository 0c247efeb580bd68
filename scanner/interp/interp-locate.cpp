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
  return static_cast<std::int32_t>((std::max(mm, floor_mm) + shift_mm) * b / 25.4 + 0.5);
}

}  // namespace

std::int32_t CI::DocumentOffsetX() const {
  return RoundToPixels(document_offset_mm_[0], -10, 10, Base());
}

std::int32_t CI::DocumentOffsetY() const {
  return RoundToPixels(document_offset_mm_[1], -3, 3, Base());
}

std::int32_t CI::OptionMarginPixels() const {
  return static_cast<std::int32_t>(20.0 * Base() / 25.4 + 0.5);
}

int CI::LocateDocument() {
  if (OptionKind() != 1 || !scanner_) return -1;
  document_offset_mm_[0] = document_offset_mm_[1] = 0;
  const std::uint32_t b = Base() / 2;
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
  scanner_->SetVendorByte(8);
  ScanGeometry g{};
  if (!scanner_->PrepareScan(w, g, 0, 0, 0)) {
    scanner_->EndScan();
    return 255;
  }
  const std::uint64_t size = (std::uint64_t{g.lines} + 2) * g.bytes_per_line;
  std::uint8_t* strip =
      size <= 0x7FFFFFFFu
          ? static_cast<std::uint8_t*>(AllocZeroed(0, static_cast<std::uint32_t>(size), 4096, 1))
          : nullptr;
  std::uint32_t got = 0;
  scanner_->SetCalibrate(0);
  const int read =
      strip && scanner_->ReadImage(strip, static_cast<std::uint32_t>(size),
                                   static_cast<std::uint32_t>(size), got, 0, kFormatRgb);
  scanner_->EndScan();
  scanner_->SetCalibrate(1);
  int found = -1;
  if (read) {
    const std::uint32_t bpl = g.bytes_per_line;
    const std::uint32_t ppl = std::min(g.pixels_per_line, bpl);
    const std::uint32_t lines = got / bpl;
    found = 0;
    // Across the strip: the mean of each column over lines 41 to 69.
    if (lines >= kProfileFirst + kProfileLines && ppl >= 2 * kEdgeWindow) {
      std::vector<std::uint32_t> across(ppl);
      for (std::uint32_t x = 0; x < ppl; ++x) {
        std::uint32_t sum = 0;
        for (std::uint32_t l = kProfileFirst; l < kProfileFirst + kProfileLines; ++l)
          sum += strip[std::size_t{l} * bpl + x];
        across[x] = sum / kProfileLines;
      }
      std::uint32_t lo = 255, hi = 0;
      for (std::uint32_t i = 0; i < kEdgeWindow; ++i)
        for (std::uint32_t x : {i, ppl - 1 - i}) {
          lo = std::min(lo, across[x]);
          hi = std::max(hi, across[x]);
        }
      const std::uint32_t t = (hi + lo) / 2;
      std::int64_t f = -1, gr = -1;
      std::uint32_t left_bright = 0, right_bright = 0;
      for (std::uint32_t i = 0; i < kEdgeWindow; ++i) {
        if (across[i] >= t) {
          ++left_bright;
          if (f < 0) f = i;
        }
        const std::uint32_t x = ppl - 1 - i;
        if (across[x] >= t) {
          ++right_bright;
          if (gr < 0) gr = x;
        }
      }
      const double span = static_cast<double>(gr - f);
      if (left_bright > kBrightNeeded && right_bright > kBrightNeeded && f >= 0 && gr >= 0 &&
          span > 496.05 && span < 637.86) {
        found = 1;
        double x_mm;
        if (f == 0)
          x_mm = gr * kMmPerLine - 51.99888 + 48.9966;
        else if (gr == ppl - 1)
          x_mm = f * kMmPerLine + 51.99888 + 48.9966;
        else
          x_mm = (f + gr) * kMmPerLine / 2 + 48.9966;
        x_mm -= identity_.kind28_width * 25.4 / 2;
        x_mm -= 51;
        // Along the strip: the mean of 30 columns from the left edge on,
        // searched for two bright lines in a row from both ends.
        std::vector<std::uint32_t> along(lines);
        const std::uint32_t from = static_cast<std::uint32_t>(f);
        const std::uint32_t to = std::min(ppl, from + kColumnSpan);
        for (std::uint32_t l = 0; l < lines; ++l) {
          std::uint32_t sum = 0;
          for (std::uint32_t x = from; x < to; ++x)
            sum += strip[std::size_t{l} * bpl + x];
          along[l] = sum / std::max<std::uint32_t>(1, to - from);
        }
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
        document_offset_mm_[0] = x_mm;
        document_offset_mm_[1] = 9 - pos;
      }
    }
  }
  FreeBlock(strip, 0, 0x8000);
  WaitWhileBusy();
  scanner_->SetVendorByte(0);
  return found;
}

}  // namespace rulak
