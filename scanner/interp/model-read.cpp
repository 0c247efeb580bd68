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
  LineRead r{reader, buf, buflen, want};
  if (!SizeRequest(r)) return 0;
  if (!CountRequestLines(r)) return 0;
  // Too small a request, or a scan read to its end, reads nothing; known
  // before the scan starts, so that the first lines read are always those
  // of the first real block.
  if (r.lines == 0) return 1;
  if (r.first && !StartScan(reader, buf, buflen)) return 0;
  if (!FitToScan(r)) return 0;
  if (r.lines == 0) {
    if (r.first) first_read_ = 0;
    return 1;
  }
  if (!PlaceCarriedLines(r)) return 0;
  if (!ReadDeviceLines(r)) return 0;
  if (!PackLines(r, got)) return 0;
  if (!CorrectStaggerOf(r, got)) return 0;
  if (image_format_ == kFormatBgrFlip) ReverseLines(buf, r.out_lines, r.stride);
  if (r.first) first_read_ = 0;
  return 1;
}

int ModelScanner::Renew(std::uint8_t*& block, std::uint32_t size) {
  FreeBlock(block, 0, 0x8000);
  block = static_cast<std::uint8_t*>(AllocZeroed(0, size, 4096, 1));
  if (block) return 1;
  last_error_ = kErrNoMemory;
  return 0;
}

std::uint32_t& ModelScanner::LinesLeft(Reader reader) {
  return reader == Reader::kImage ? dwImageRemainLine : lines_remain_;
}

int ModelScanner::SizeRequest(LineRead& r) {
  if (!device_ || !r.buf || !bytes_per_line_ || !pixels_per_line_) {
    last_error_ = device_ ? kErrInvalidArgument : kErrNoScanner;
    return 0;
  }
  const std::uint32_t bpl = bytes_per_line_;
  const auto extra = static_cast<std::uint32_t>(extra_lines_);
  r.colour = data_type_ == 2;
  r.want = std::min(r.want, r.buflen);
  // A colour block needs room for the lines that lack planes yet.
  if (r.colour && r.want / bpl < 1 + extra) {
    const std::uint64_t grown = std::uint64_t{r.want} + std::uint64_t{extra} * bpl;
    if (grown > r.buflen) {
      last_error_ = kErrBufferTooSmall;
      return 0;
    }
    r.want = static_cast<std::uint32_t>(grown);
  }
  r.line = bpl;
  r.sub = subsampling_flag_ != 0;
  if (r.sub) {
    r.want /= 2;
    r.line = subsampling_code_ == 0x82 ? 3 * pixels_per_line_ / 2 : 2 * pixels_per_line_;
  }
  // Line art stays in bits; only grey and colour samples are widened.
  r.widen = output_depth_ == 16 && !sixteen_bit_ && data_type_ != 0;
  if (r.widen) r.want /= 2;
  if (!r.line) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  return 1;
}

int ModelScanner::CountRequestLines(LineRead& r) {
  const auto extra = static_cast<std::uint32_t>(extra_lines_);
  r.first = first_read_ != 0;
  r.carried = r.first || !r.colour ? 0 : extra;
  const std::uint32_t reserve = r.colour ? (r.sub ? 2 : 1) + r.carried : 0;
  if (r.want / r.line <= reserve || (!r.first && LinesLeft(r.reader) == 0)) {
    r.lines = 0;
    return 1;
  }
  r.lines = r.want / r.line - reserve;
  // The first block must at least fill the carry-over.
  if (r.first && r.colour && r.lines < extra) {
    last_error_ = kErrBufferTooSmall;
    return 0;
  }
  return 1;
}

int ModelScanner::FitToScan(LineRead& r) {
  const auto extra = static_cast<std::uint32_t>(extra_lines_);
  const std::uint32_t remain = LinesLeft(r.reader);
  r.lines = std::min(r.lines, remain);
  // The two-line layouts keep their pairs of lines whole.
  if (r.sub && (subsampling_code_ == 0x81 || subsampling_code_ == 0x82) && r.lines != remain) {
    if (!r.first)
      r.lines &= ~1u;
    else if (((r.lines - extra) & 1) && r.lines > extra)
      --r.lines;
  }
  if (r.first && r.colour && r.lines < extra) {
    last_error_ = kErrBufferTooSmall;
    return 0;
  }
  return 1;
}

int ModelScanner::PlaceCarriedLines(LineRead& r) {
  const auto extra = static_cast<std::uint32_t>(extra_lines_);
  r.region = r.buf;
  if (r.colour) r.region = r.sub ? r.buf + r.want : r.buf + bytes_per_line_;
  if (!r.colour || !extra) return 1;
  if (r.first) return Renew(carry_over_, extra * r.line);
  // No first read of this scan kept the lines that belong before these:
  // the scan ended, or began through the raw block reader.
  if (!carry_over_) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  std::memcpy(r.region, carry_over_, static_cast<std::size_t>(extra) * r.line);
  return 1;
}

int ModelScanner::ReadDeviceLines(LineRead& r) {
  std::uint32_t& read_bytes = r.reader == Reader::kImage ? dwAlreadyReadByte : lines_read_bytes_;
  std::uint8_t* dest = r.region + static_cast<std::size_t>(r.carried) * r.line;
  if (r.want < transfer_size_) transfer_size_ = r.want;
  const std::uint32_t k = std::min(r.lines, transfer_size_ / r.line);
  if (k == 0) {
    last_error_ = kErrBufferTooSmall;
    return 0;
  }
  for (std::uint32_t i = 0, rounds = r.lines / k; i <= rounds; ++i) {
    const std::uint32_t count = i < rounds ? k : r.lines % k;
    if (!count) break;
    if (!device_->ReadData(kImageType, 0, dest, count * r.line)) {
      TakeChannelError();
      return 0;
    }
    dest += static_cast<std::size_t>(count) * r.line;
    read_bytes += count * r.line;
  }
  LinesLeft(r.reader) -= r.lines;
  return 1;
}

int ModelScanner::PackLines(LineRead& r, std::uint32_t& got) {
  const auto extra = static_cast<std::uint32_t>(extra_lines_);
  const std::uint32_t bpl = bytes_per_line_;
  std::uint8_t* buf = r.buf;
  // The first lines of a colour scan lack planes: they only fill the
  // carry-over.
  r.out_lines = r.first && r.colour ? r.lines - std::min(r.lines, extra) : r.lines;
  got = r.out_lines * r.line;
  r.stride = bpl;
  if (!r.colour) {
    if (r.widen) {
      if (!ExpandTo16(buf, got, r.buflen, 1)) return 0;
      r.stride = got / std::max(r.out_lines, 1u);
    } else if (bpl / pixels_per_line_ == 2 || output_depth_ == 16) {
      PackGray16(buf, buf, got);
    }
    return 1;
  }
  if (extra) {
    const std::uint8_t* last =
        r.region + static_cast<std::size_t>(r.carried + r.lines - extra) * r.line;
    std::memcpy(carry_over_, last, static_cast<std::size_t>(extra) * r.line);
  }
  if (image_format_ == kFormatDevice) {
    // The device's own layout: the lines as read, from the buffer's start.
    std::memmove(buf, r.sub ? buf + r.want : buf + bpl, got);
  } else if (sixteen_bit_) {
    MergeColorLines16(buf + bpl, buf, got);
  } else if (!r.sub) {
    MergeColorLines(buf + bpl, buf, got);
  } else {
    if (subsampling_code_ == 0x80) MergeSubsampled80(buf + r.want, buf, got);
    if (subsampling_code_ == 0x81) MergeSubsampled81(buf + r.want, buf, got);
    if (subsampling_code_ == 0x82) MergeSubsampled82(buf + r.want, buf, got);
    got = subsampling_code_ == 0x82 ? 2 * got : got / 2 * 3;
  }
  if (r.widen) {
    if (!ExpandTo16Color(buf, got, r.buflen)) return 0;
    r.stride = got / std::max(r.out_lines, 1u);
  }
  return 1;
}

int ModelScanner::CorrectStaggerOf(LineRead& r, std::uint32_t& got) {
  if (!half_res_calibration_ || x_resolution_ <= base_resolution_ / 2 || stagger_lines_ == 0 ||
      stagger_lines_ > lines_)
    return 1;
  if (r.first && !Renew(stagger_buf_, stagger_lines_ * r.stride)) return 0;
  if (!r.first && !r.out_lines) return 1;
  std::uint32_t finished = 0;
  if (!CorrectStagger(r.buf, r.out_lines, r.stride, r.first, finished)) return 0;
  r.out_lines = finished;
  got = r.out_lines * r.stride;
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
