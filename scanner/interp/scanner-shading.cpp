// Shading (calibration) uploads: the device scans its white reference, the
// base reduces each column to one value per channel, whitens dark edges in
// the modes that need it, and sends the line back.

#include <algorithm>
#include <cstring>
#include <vector>

#include "scanner/interp/platform.h"
#include "scanner/interp/scanner-base.h"

namespace rulak {
namespace {

// Reads lines of the white reference, reduces each column to one byte per channel and sends the
// resulting line back to the device. UploadPeak takes the brightest of three averages, whitens
// dark edges and sends delta-coded data; UploadTrimmedMean averages the top samples and sends them
// plain. Both work in place in one buffer, whose first line ends up holding the result. Their
// width and channel count come from the resolution and data type of the current scan, so those
// members must be set first.
constexpr std::uint8_t kCalibrationType = 0x82;
constexpr std::uint16_t kPeakQualifier = 0x30;
constexpr std::uint16_t kTrimmedQualifier = 16;
// The reduction in UploadPeak depends on this being 3 x 16: l / 16 indexes three sums and the
// shift by 4 divides by 16.
constexpr std::uint32_t kPeakLines = 48;
constexpr std::uint32_t kTrimmedLines = 16;
constexpr std::uint32_t kPeakPieceLimit = 0x1FFFE;
constexpr std::uint32_t kTrimmedPieceLimit = 0xFFFF;
constexpr int kSendAttempts = 3;

// Works because 512 is a power of two: 1 becomes 512, 512 stays, 15300 becomes 15360.
constexpr std::uint32_t RoundUp512(std::uint32_t n) {
  return (n + 511u) & ~511u;
}

std::uint32_t PieceSize(std::uint32_t line, std::uint32_t limit) {
  // Whole lines only: a line of 15300 bytes under a limit of 65535 gives 4 lines, 61200 bytes. A
  // line longer than the limit is still taken whole. The line must not be zero, which both uploads
  // check before they get here.
  return std::max<std::uint32_t>(1, limit / line) * line;
}

}  // namespace

std::uint32_t ScannerBase::CalibrationWidth(double inches) const {
  std::uint32_t r = base_resolution_;
  // At a base of 600 and 8.5 inches the width is 5100 columns; with the half-resolution flag and a
  // scan at 300 or less it is 2550. The fraction is cut off, so 0.9445 inches at 600 gives 566.
  if (half_res_calibration_ && x_resolution_ <= r / 2) r /= 2;
  return static_cast<std::uint32_t>(r * inches);
}

int ScannerBase::SendWithRetry(std::uint8_t type, std::uint16_t qualifier, std::uint8_t* data,
                               std::uint32_t len) {
  for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
    if (device_->SendData(type, qualifier, data, len)) return 1;
    last_error_ = device_->GetLastError();
    // Only this code earns another attempt. After the third one it stays in last_error_ as the
    // reason.
    if (last_error_ != kErrRetrySend) return 0;
  }
  return 0;
}

int ScannerBase::ReadLinesInPieces(std::uint8_t type, std::uint16_t qualifier, std::uint8_t* buf,
                                   std::uint32_t total, std::uint32_t line,
                                   std::uint32_t piece_limit) {
  const std::uint32_t piece = PieceSize(line, piece_limit);
  // For 48 lines of 5100 bytes and a limit of 0x1FFFE the pieces are 25 lines, 127500 bytes, and
  // then the remaining 117300.
  for (std::uint32_t off = 0; off < total; off += piece) {
    if (!device_->ReadData(type, qualifier, buf + off, std::min(piece, total - off))) {
      TakeChannelError();
      return 0;
    }
  }
  return 1;
}

int ScannerBase::EncodeDeltas(std::uint8_t* data, std::uint32_t size, std::uint8_t channels) {
  if (!data || !channels) return 1;
  const std::uint32_t part = size / channels;
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::uint8_t* p = data + c * part;
    // Runs from the end so that p[i - 1] is still the original value. The first byte stays as it
    // is, and differences wrap at 8 bits: 10, 12, 11 becomes 10, 2, 255.
    for (std::uint32_t i = part; i-- > 1;)
      p[i] = static_cast<std::uint8_t>(p[i] - p[i - 1]);
  }
  // The planes are interleaved after the differences are taken, so each difference is between
  // neighbours of one channel: A0 A1 B0 B1 C0 C1 is sent as A0 B0 C0 A1 B1 C1.
  if (channels > 1 && part) {
    std::vector<std::uint8_t> mixed(static_cast<std::size_t>(part) * channels);
    for (std::uint32_t i = 0; i < part; ++i)
      for (std::uint32_t c = 0; c < channels; ++c)
        mixed[i * channels + c] = data[c * part + i];
    std::memcpy(data, mixed.data(), mixed.size());
  }
  return 1;
}

void ScannerBase::WhitenEdges(std::uint8_t* line, std::uint32_t width, std::uint32_t channels,
                              std::uint8_t byte138) {
  const bool unit_mode = scan_mode_ == 1 || scan_mode_ == 2;
  if (!(scan_mode_ == 4 || scan_mode_ == 5 || (option_kind_ == 2 && unit_mode))) return;
  // The resolution is the divisor below, and a width of zero leaves no column to test.
  if (!x_resolution_ || !width) return;
  const std::uint8_t threshold = (unit_mode && option_kind_ == 2) ? 0x80 : 0x40;
  const std::uint32_t b = base_resolution_;
  // The scan line's length in calibration columns. With a base of 600, 2550 pixels at 300 give
  // 5100, halved once to 2550; 1275 pixels at 150 give 5100, halved twice to 1275. The product is
  // taken in 64 bits so that it cannot overflow.
  std::uint64_t n = static_cast<std::uint64_t>(b) * pixels_per_line_ / x_resolution_;
  if (x_resolution_ <= b / 2) n /= 2;
  if (x_resolution_ <= b / 4) n /= 2;
  // The device's line may be wider than the calibration line; never walk off it.
  n = std::min<std::uint64_t>(n, width);
  // One plane decides for all channels: the second for colour when byte 138 is 2, otherwise the
  // first.
  const std::uint32_t probe = (channels == 3 && byte138 == 2) ? 1 : 0;
  auto whiten = [&](std::uint32_t x) {
    for (std::uint32_t c = 0; c < channels; ++c)
      line[c * width + x] = 255;
  };
  bool left = true, right = true;
  // Each side stops for good at its first column above the threshold, so dark columns further in
  // are kept. With a threshold of 0x40, a left edge of 10, 64, 65 turns the first two white and
  // stops at 65. A side that reaches columns the other has whitened reads 255 and stops too.
  for (std::uint64_t i = 0; i < n && (left || right); ++i) {
    if (left) {
      const auto x = static_cast<std::uint32_t>(i);
      if (line[probe * width + x] <= threshold)
        whiten(x);
      else
        left = false;
    }
    if (right) {
      const auto x = static_cast<std::uint32_t>(width - 1 - i);
      if (line[probe * width + x] <= threshold)
        whiten(x);
      else
        right = false;
    }
  }
}

int ScannerBase::UploadPeak(std::uint8_t* buf, std::uint32_t buflen, bool wide) {
  std::uint8_t inquiry[kInquirySize];
  // Also catches a missing device before the reads below use device_; byte 138 is needed later for
  // the edges.
  if (!Inquire(inquiry)) return 0;
  const std::uint32_t w = CalibrationWidth(8.5);
  const std::uint32_t k = CalibrationChannels();
  const std::uint32_t sample = wide ? 2 : 1;
  const std::uint32_t line = w * k * sample;
  if (!line) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  const std::uint32_t total = kPeakLines * line;
  // The upload is padded to a multiple of 512, so the size covers that as well: a 10-byte line
  // asks for 512 rather than 480.
  WorkBuffer work(buf, buflen, std::max(total, RoundUp512(w * k)));
  std::uint8_t* p = work.data();
  if (!p) {
    last_error_ = kErrNoMemory;
    return 0;
  }
  if (!ReadLinesInPieces(kCalibrationType, kPeakQualifier, p, total, line, kPeakPieceLimit))
    return 0;

  // Each column's value is the brightest of three 16-line averages. The
  // results go into the first line in order; with 16-bit samples result i
  // overwrites a byte of sample i / 2, which is already done.
  const unsigned shift = wide && device_bits_ > 8 ? device_bits_ - 8u : 0u;
  for (std::uint32_t i = 0; i < w * k; ++i) {
    std::uint32_t sums[3] = {};
    for (std::uint32_t l = 0; l < kPeakLines; ++l) {
      const std::uint8_t* s = p + l * line + i * sample;
      // 16-bit samples are put together from bytes, low byte first. Sixteen of them at most reach
      // 1048560, well within 32 bits.
      sums[l / 16] += wide ? static_cast<std::uint32_t>(s[0] | s[1] << 8) : s[0];
    }
    std::uint32_t peak = std::max({sums[0], sums[1], sums[2]}) >> 4;
    // Scales the average down to 8 bits: on a 12-bit device 4095 shifted by 4 gives 255.
    if (wide) peak >>= shift;
    p[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(peak, 255));
  }
  // Has to come before EncodeDeltas, which replaces the brightness values and the plane order this
  // test relies on.
  WhitenEdges(p, w, k, inquiry[138]);

  // Halved for 16-bit input because the results take one byte per sample. A piece is never shorter
  // than w * k, so the whole line goes out at once and EncodeDeltas sees complete planes.
  const std::uint32_t send_piece =
      wide ? PieceSize(line, kPeakPieceLimit) / 2 : PieceSize(line, kPeakPieceLimit);
  for (std::uint32_t off = 0; off < w * k; off += send_piece) {
    const std::uint32_t len = std::min(send_piece, w * k - off);
    EncodeDeltas(p + off, len, static_cast<std::uint8_t>(k));
    if (!SendWithRetry(kCalibrationType, 0, p + off, RoundUp512(len))) return 0;
  }
  return 1;
}

int ScannerBase::UploadTrimmedMean(std::uint8_t* buf, std::uint32_t buflen, double inches) {
  if (!device_) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  const std::uint32_t w = CalibrationWidth(inches);
  const std::uint32_t k = CalibrationChannels();
  const std::uint32_t line = w * k;
  if (!line) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  const std::uint32_t total = kTrimmedLines * line;
  WorkBuffer work(buf, buflen, total);
  std::uint8_t* p = work.data();
  if (!p) {
    last_error_ = kErrNoMemory;
    return 0;
  }
  if (!ReadLinesInPieces(kCalibrationType, kTrimmedQualifier, p, total, line, kTrimmedPieceLimit))
    return 0;

  // Keep the top of each column: from 255 down until more than two samples
  // are counted, then the mean of the samples within 8 below that value.
  for (std::uint32_t i = 0; i < line; ++i) {
    std::uint8_t s[kTrimmedLines];
    for (std::uint32_t l = 0; l < kTrimmedLines; ++l)
      s[l] = p[l * line + i];
    std::sort(s, s + kTrimmedLines);
    // The third largest of the 16 sorted samples. With thirteen at 200, one at 205 and two at 255
    // it is 205; the range 197..205 then holds 14 samples with the sum 2805, and the mean comes to
    // 200.
    const int v = s[kTrimmedLines - 3];
    const int low = std::max(v - 8, 0);
    std::uint32_t sum = 0, count = 0;
    for (std::uint8_t x : s) {
      if (x >= low && x <= v) {
        sum += x;
        ++count;
      }
    }
    // The sample equal to v is always counted, so count is at least 1. Adding half of it rounds to
    // the nearest value.
    p[i] = static_cast<std::uint8_t>((sum + count / 2) / count);
  }

  const std::uint32_t piece = PieceSize(line, kTrimmedPieceLimit);
  for (std::uint32_t off = 0; off < line; off += piece) {
    if (!device_->SendData(kCalibrationType, 0, p + off, std::min(piece, line - off))) {
      TakeChannelError();
      return 0;
    }
  }
  return 1;
}

int ScannerBase::SendCalibration(std::uint8_t* buf, std::uint32_t buflen, std::uint16_t) {
  return UploadPeak(buf, buflen, false);
}

int ScannerBase::SendCalibration16(std::uint16_t* buf, std::uint32_t buflen) {
  return UploadPeak(reinterpret_cast<std::uint8_t*>(buf), buflen, true);
}

int ScannerBase::SendCalibrationTrimmed(std::uint8_t* buf, std::uint32_t buflen) {
  return UploadTrimmedMean(buf, buflen, 8.5);
}

int ScannerBase::SendCalibrationNarrow(std::uint8_t* buf, std::uint32_t buflen, int narrow) {
  return UploadTrimmedMean(buf, buflen, narrow == 1 ? 0.9445 : 8.5);
}

}  // namespace rulak
