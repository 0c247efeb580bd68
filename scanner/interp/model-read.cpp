// The image read. The first call of a scan waits for the unit, calibrates,
// reads the dummy block and issues SCAN; every call then reads whole device
// lines and packs them into pixel lines.
//
// Colour lines are read one slot into the caller's buffer, behind the lines
// carried over from the last call: the planes of one image line arrive on
// different device lines, so each call keeps the last `extra` device lines
// for the next, and the merge writes its output one line ahead of what it
// reads. Every returned line thus holds all three planes.

#include <algorithm>
#include <cstring>

#include "scanner/interp/model-scanner.h"
#include "scanner/interp/platform.h"

namespace rulak {
namespace {

constexpr std::uint32_t kMinTransfer = 0x10000;
constexpr std::uint32_t kNormalTransfer = 0x20000;
constexpr std::uint8_t kImageType = 0;
constexpr std::uint16_t kReferenceLines = 128;

void ReverseLines(std::uint8_t* buf, std::uint32_t lines, std::uint32_t stride) {
  if (lines < 2) return;
  std::vector<std::uint8_t> tmp(stride);
  for (std::uint32_t a = 0, b = lines - 1; a < b; ++a, --b) {
    std::uint8_t* pa = buf + static_cast<std::size_t>(a) * stride;
    std::uint8_t* pb = buf + static_cast<std::size_t>(b) * stride;
    std::memcpy(tmp.data(), pa, stride);
    std::memcpy(pa, pb, stride);
    std::memcpy(pb, tmp.data(), stride);
  }
}

}  // namespace

int ModelScanner::StartScan(Reader reader, std::uint8_t* buf, std::uint32_t buflen) {
  if (!WaitReady()) return 0;
  if (reader == Reader::kLines && !ReadDummyBlock(buf, buflen)) return 0;
  if (calibration_enabled_ && calibrate_) {
    const bool reference = scan_mode_ != 0 && scan_mode_ != 3;
    if (!sixteen_bit_) {
      if (!SendCalibration(buf, buflen, 12)) return 0;
      if (reference && !SendAveragedReference(buf, buflen, kReferenceLines, 0)) return 0;
    } else {
      if (!SendCalibration16(reinterpret_cast<std::uint16_t*>(buf), buflen)) return 0;
      if (reference && !SendAveragedReference16(buf, buflen, kReferenceLines, 0)) return 0;
    }
  }
  calibrate_ = 1;
  if (reader == Reader::kImage && !ReadDummyBlock(buf, buflen)) return 0;
  if (!device_->Scan()) {
    TakeChannelError();
    return 0;
  }
  if (reader == Reader::kImage) {
    dwAlreadyReadByte = 0;
    dwImageRemainLine = lines_ + stagger_lines_;
    transfer_size_ = std::max(bytes_per_line_, kNormalTransfer);
    transfer_size_ = std::min(transfer_size_, buflen);
    transfer_size_ = std::max(transfer_size_, kMinTransfer);
  } else {
    lines_read_bytes_ = 0;
    lines_remain_ = lines_ + stagger_lines_;
    transfer_size_ = buflen > 0x1FFFF         ? kNormalTransfer
                     : buflen >= kMinTransfer ? buflen
                                              : kMinTransfer;
  }
  return 1;
}

int ModelScanner::ReadImage(std::uint8_t* buf, std::uint32_t buflen, std::uint32_t want,
                            std::uint32_t& got, int, std::uint8_t format) {
  return ReadLinesCommon(Reader::kImage, buf, buflen, want, got, format);
}

int ModelScanner::ReadLines(std::uint8_t* buf, std::uint32_t buflen, std::uint32_t want,
                            std::uint32_t& got, int, std::uint8_t format) {
  return ReadLinesCommon(Reader::kLines, buf, buflen, want, got, format);
}

int ModelScanner::ReadLinesCommon(Reader reader, std::uint8_t* buf, std::uint32_t buflen,
                                  std::uint32_t want, std::uint32_t& got, std::uint8_t format) {
  got = 0;
  if (format <= kFormatBgrFlip) image_format_ = format;
  if (!device_ || !buf || !bytes_per_line_ || !pixels_per_line_) {
    last_error_ = device_ ? kErrInvalidArgument : kErrNoScanner;
    return 0;
  }
  std::uint32_t& remain = reader == Reader::kImage ? dwImageRemainLine : lines_remain_;
  std::uint32_t& read_bytes = reader == Reader::kImage ? dwAlreadyReadByte : lines_read_bytes_;
  const std::uint32_t bpl = bytes_per_line_;
  const std::uint32_t ppl = pixels_per_line_;
  const bool colour = data_type_ == 2;
  const auto extra = static_cast<std::uint32_t>(extra_lines_);
  want = std::min(want, buflen);

  // A colour block needs room for the lines that lack planes yet.
  if (colour && want / bpl < 1 + extra) {
    const std::uint64_t grown = std::uint64_t{want} + std::uint64_t{extra} * bpl;
    if (grown > buflen) {
      last_error_ = kErrBufferTooSmall;
      return 0;
    }
    want = static_cast<std::uint32_t>(grown);
  }

  std::uint32_t line = bpl;
  const bool sub = subsampling_flag_ != 0;
  if (sub) {
    want /= 2;
    line = subsampling_code_ == 0x82 ? 3 * ppl / 2 : 2 * ppl;
  }
  // Line art stays in bits; only grey and colour samples are widened.
  const bool widen = output_depth_ == 16 && !sixteen_bit_ && data_type_ != 0;
  if (widen) want /= 2;
  if (!line) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }

  // Too small a request reads nothing; checked before the scan starts, so
  // that the first lines read are always those of the first real block.
  const bool first = first_read_ != 0;
  const std::uint32_t carried = first || !colour ? 0 : extra;
  const std::uint32_t reserve = colour ? (sub ? 2 : 1) + carried : 0;
  if (want / line <= reserve) return 1;
  if (!first && remain == 0) return 1;
  std::uint32_t n = want / line - reserve;
  // The first block must at least fill the carry-over.
  if (first && colour && n < extra) {
    last_error_ = kErrBufferTooSmall;
    return 0;
  }

  if (first && !StartScan(reader, buf, buflen)) return 0;
  n = std::min(n, remain);
  if (sub && (subsampling_code_ == 0x81 || subsampling_code_ == 0x82) && n != remain) {
    if (!first)
      n &= ~1u;
    else if (((n - extra) & 1) && n > extra)
      --n;
  }
  if (first && colour && n < extra) {
    last_error_ = kErrBufferTooSmall;
    return 0;
  }
  if (n == 0) {
    if (first) first_read_ = 0;
    return 1;
  }

  // Where the new lines go; the carried lines are put in front of them.
  std::uint8_t* region = buf;
  if (colour) region = sub ? buf + want : buf + bpl;
  if (colour && extra) {
    if (first) {
      FreeBlock(carry_over_, 0, 0x8000);
      carry_over_ = static_cast<std::uint8_t*>(AllocZeroed(0, extra * line, 4096, 1));
      if (!carry_over_) {
        last_error_ = kErrNoMemory;
        return 0;
      }
    } else if (carry_over_) {
      std::memcpy(region, carry_over_, static_cast<std::size_t>(extra) * line);
    }
  }
  std::uint8_t* dest = region + static_cast<std::size_t>(carried) * line;

  if (want < transfer_size_) transfer_size_ = want;
  const std::uint32_t k = std::min(n, transfer_size_ / line);
  if (k == 0) {
    last_error_ = kErrBufferTooSmall;
    return 0;
  }
  for (std::uint32_t i = 0, rounds = n / k; i <= rounds; ++i) {
    const std::uint32_t count = i < rounds ? k : n % k;
    if (!count) break;
    if (!device_->ReadData(kImageType, 0, dest, count * line)) {
      TakeChannelError();
      return 0;
    }
    dest += static_cast<std::size_t>(count) * line;
    read_bytes += count * line;
  }
  remain -= n;

  std::uint32_t out_lines = n;
  if (first && colour) out_lines = n - std::min(n, extra);
  got = out_lines * line;
  std::uint32_t stride = bpl;

  if (!colour) {
    if (widen) {
      if (!ExpandTo16(buf, got, buflen, 1)) return 0;
      stride = got / std::max(out_lines, 1u);
    } else if (bpl / ppl == 2 || output_depth_ == 16) {
      PackGray16(buf, buf, got);
    }
  } else {
    if (extra) {
      const std::uint8_t* last = region + static_cast<std::size_t>(carried + n - extra) * line;
      std::memcpy(carry_over_, last, static_cast<std::size_t>(extra) * line);
    }
    if (image_format_ == kFormatDevice) {
      // The device's own layout: the lines as read, from the buffer's start.
      std::memmove(buf, sub ? buf + want : buf + bpl, got);
    } else if (sixteen_bit_) {
      MergeColorLines16(buf + bpl, buf, got);
    } else if (!sub) {
      MergeColorLines(buf + bpl, buf, got);
    } else {
      if (subsampling_code_ == 0x80) MergeSubsampled80(buf + want, buf, got);
      if (subsampling_code_ == 0x81) MergeSubsampled81(buf + want, buf, got);
      if (subsampling_code_ == 0x82) MergeSubsampled82(buf + want, buf, got);
      got = subsampling_code_ == 0x82 ? 2 * got : got / 2 * 3;
    }
    if (widen) {
      if (!ExpandTo16Color(buf, got, buflen)) return 0;
      stride = got / std::max(out_lines, 1u);
    }
  }

  if (half_res_calibration_ && x_resolution_ > base_resolution_ / 2 && stagger_lines_ > 0 &&
      stagger_lines_ <= lines_) {
    if (first) {
      FreeBlock(stagger_buf_, 0, 0x8000);
      stagger_buf_ = static_cast<std::uint8_t*>(AllocZeroed(0, stagger_lines_ * stride, 4096, 1));
      if (!stagger_buf_) {
        last_error_ = kErrNoMemory;
        return 0;
      }
    }
    if (first || out_lines) {
      std::uint32_t finished = 0;
      if (!CorrectStagger(buf, out_lines, stride, first, finished)) return 0;
      out_lines = finished;
      got = out_lines * stride;
    }
  }

  if (image_format_ == kFormatBgrFlip) ReverseLines(buf, out_lines, stride);
  if (first) first_read_ = 0;
  return 1;
}

int ModelScanner::ReadBlock(std::uint8_t* buf, std::uint32_t buflen, std::uint32_t want,
                            std::uint32_t& got, int, std::uint8_t) {
  got = 0;
  if (!device_ || !buf || !bytes_per_line_) {
    last_error_ = device_ ? kErrInvalidArgument : kErrNoScanner;
    return 0;
  }
  const std::uint32_t bpl = bytes_per_line_;
  want = std::min(want, buflen);
  if (first_read_) {
    if (!WaitReady() || !ReadDummyBlock(buf, buflen)) return 0;
    if (calibration_enabled_ && calibrate_) {
      const int ok = sixteen_bit_ ? SendCalibration16(reinterpret_cast<std::uint16_t*>(buf), buflen)
                                  : SendCalibration(buf, buflen, 12);
      if (!ok) return 0;
    }
    if (!device_->Scan()) {
      TakeChannelError();
      return 0;
    }
    dwScanSize = dwImageSize = dwRemainSize = bpl * lines_;
    dwAlreadyRead = 0;
    first_read_ = 0;
  }
  const std::uint32_t k = bpl * (std::min(want, dwRemainSize) / bpl);
  if (k && !device_->ReadData(kImageType, 0, buf, k)) {
    TakeChannelError();
    return 0;
  }
  got = k;
  dwAlreadyRead += k;
  dwRemainSize -= k;
  if (dwAlreadyRead >= dwImageSize) {
    first_read_ = 1;
    // What the device still announces is read and dropped.
    if (dwRemainSize) {
      std::vector<std::uint8_t> scratch(dwRemainSize);
      if (!device_->ReadData(kImageType, 0, scratch.data(), dwRemainSize)) TakeChannelError();
      dwRemainSize = 0;
    }
  }
  return 1;
}

std::uint32_t ModelScanner::GetTransferBufferSize() {
  if (read_block_size_ == 0) read_block_size_ = transfer_size_;
  read_block_size_ = std::max(read_block_size_, kMinTransfer);
  const std::uint32_t bpl = std::max<std::uint32_t>(bytes_per_line_, 1);
  read_block_size_ = std::max(bpl, read_block_size_ / bpl * bpl);
  return 0x800000 / read_block_size_ * read_block_size_;
}

}  // namespace rulak
