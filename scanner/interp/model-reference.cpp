// Reference lines: the averaged reference sent before a scan in the option
// unit's modes, and the shading reference the interpreter reads back.

#include <algorithm>
#include <cstring>

#include "scanner/interp/model-scanner.h"
#include "scanner/interp/platform.h"

namespace rulak {
namespace {

// Reads reference lines from the device, reduces them to one value per column and sends the result
// back under the data type it was read with. The three methods share one order: checks that set
// last_error_, a working buffer, the read, the reduction, the send. The raw lines and, in the two
// 8-bit methods, the result share one buffer. ReadShadingReference also hands its result to the
// caller, while the senders leave nothing meant for it.
constexpr std::uint32_t kPieceLimit = 0x1FFFE;
// Rounds up to a multiple of 512: 7650 gives 7680, while 0 and 512 stay as they are.
constexpr std::uint32_t RoundUp512(std::uint32_t n) {
  return (n + 511u) & ~511u;
}

}  // namespace

int ModelScanner::ReadShadingReference(std::uint8_t* buf, std::uint32_t buflen, std::uint16_t count,
                                       int flag, std::uint32_t& outlen) {
  if (!device_) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  if (!count) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  if (!WaitReady()) return 0;
  const auto w = static_cast<std::uint32_t>(base_resolution_ * 8.5);
  const std::uint32_t line = 3 * w;
  // Taken in 64 bits so that a huge request cannot wrap. WorkBuffer yields no data above 32 bits,
  // so the narrowing casts after the null check lose nothing.
  const std::uint64_t total = std::uint64_t{36} * w * count;
  const std::uint32_t result = line * count;
  // The send below reads the rounded length from this buffer, so the buffer must cover that as
  // well as the raw lines.
  WorkBuffer work(buf, buflen, std::max<std::uint64_t>(total, RoundUp512(result)));
  if (!work.data()) {
    last_error_ = kErrNoMemory;
    return 0;
  }
  std::uint8_t* p = work.data();
  // The flag selects the opposite codes in the two senders: non-zero is 0x89 here and 0x82 there.
  const std::uint8_t type = flag ? 0x89 : 0x82;
  if (!ReadLinesInPieces(type, static_cast<std::uint16_t>(12 * count), p,
                         static_cast<std::uint32_t>(total), line, kPieceLimit)) {
    device_->ReleaseIfReserved();
    return 0;
  }
  // Three overlapping four-line sums per column; the brightest is kept.
  for (std::uint32_t i = 0; i < line; ++i) {
    std::uint32_t best = 0;
    for (std::uint32_t first : {0u, 3u, 6u}) {
      std::uint32_t sum = 0;
      for (std::uint32_t l = first; l < first + 4; ++l)
        sum += p[l * line + i];
      best = std::max(best, sum);
    }
    p[i] = static_cast<std::uint8_t>(best >> 2);
  }
  if (!device_->SendData(type, 0, p, RoundUp512(result))) {
    TakeChannelError();
    return 0;
  }
  device_->ReleaseIfReserved();
  // With the caller's buffer as work space the result is already in place. Otherwise buf may still
  // hold the smaller result, so its length is tested only now.
  if (work.own()) {
    if (buflen < result) {
      last_error_ = kErrBufferTooSmall;
      return 0;
    }
    std::memcpy(buf, p, result);
  }
  outlen = result;
  return 1;
}

int ModelScanner::SendAveragedReference(std::uint8_t* buf, std::uint32_t buflen,
                                        std::uint16_t count, int flag) {
  if (!device_) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  const std::uint32_t w = CalibrationWidth(8.5);
  const std::uint32_t k = CalibrationChannels();
  const std::uint32_t line = w * k;
  // Zero values must stop here, since both count and line are divisors further down.
  if (!count || !line) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  const std::uint64_t total = std::uint64_t{line} * count;
  WorkBuffer work(buf, buflen, std::max<std::uint64_t>(total, RoundUp512(line)));
  if (!work.data()) {
    last_error_ = kErrNoMemory;
    return 0;
  }
  std::uint8_t* p = work.data();
  const std::uint8_t type = flag ? 0x82 : 0x89;
  if (!ReadLinesInPieces(type, count, p, static_cast<std::uint32_t>(total), line, kPieceLimit))
    return 0;
  for (std::uint32_t i = 0; i < line; ++i) {
    std::uint32_t sum = 0;
    for (std::uint32_t l = 0; l < count; ++l)
      sum += p[static_cast<std::size_t>(l) * line + i];
    p[i] = static_cast<std::uint8_t>(sum / count);
  }
  // A whole number of lines and at least one: for line = 7650 it is 17 * 7650 = 130050, so len
  // becomes 7650 and the averaged line goes out in one send.
  const std::uint32_t piece = std::max<std::uint32_t>(1, kPieceLimit / line) * line;
  for (std::uint32_t off = 0; off < line; off += piece) {
    const std::uint32_t len = std::min(piece, line - off);
    EncodeDeltas(p + off, len, static_cast<std::uint8_t>(k));
    if (!SendWithRetry(type, 0, p + off, RoundUp512(len))) return 0;
  }
  return 1;
}

int ModelScanner::SendAveragedReference16(std::uint8_t* buf, std::uint32_t buflen,
                                          std::uint16_t count, int flag) {
  if (!device_) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  const std::uint32_t w = CalibrationWidth(8.5);
  const std::uint32_t k = CalibrationChannels();
  const std::uint32_t line = 2 * w * k;
  if (!count || !line) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  const std::uint64_t total = std::uint64_t{line} * count;
  WorkBuffer work(buf, buflen, total);
  // Separate and zeroed, because the averages fill only half of each channel's 2W bytes and the
  // gaps must read as zero.
  WorkBuffer packed(std::max(line, RoundUp512(w * k)));
  if (!work.data() || !packed.data()) {
    last_error_ = kErrNoMemory;
    return 0;
  }
  std::uint8_t* p = work.data();
  const std::uint8_t type = flag ? 0x82 : 0x89;
  if (!ReadLinesInPieces(type, count, p, static_cast<std::uint32_t>(total), line, kPieceLimit))
    return 0;
  // Channel c's W averages go to c x 2W of a zeroed line, low byte only.
  for (std::uint32_t c = 0; c < k; ++c) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t sum = 0;
      const std::size_t at = 2 * (static_cast<std::size_t>(c) * w + x);
      for (std::uint32_t l = 0; l < count; ++l) {
        const std::uint8_t* s = p + static_cast<std::size_t>(l) * line + at;
        // Samples are low byte first. Even 65535 lines of 65535 add up to 4294836225, which still
        // fits the 32-bit sum.
        sum += static_cast<std::uint32_t>(s[0] | s[1] << 8);
      }
      packed.data()[static_cast<std::size_t>(c) * 2 * w + x] =
          static_cast<std::uint8_t>(sum / count);
    }
  }
  EncodeDeltas(packed.data(), line, static_cast<std::uint8_t>(k));
  return SendWithRetry(type, 0, packed.data(), RoundUp512(w * k));
}

}  // namespace rulak
