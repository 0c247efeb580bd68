/*
 * Judges from the last bytes of a stream whether it went out whole. StreamTail::add keeps a
 * sliding window of those bytes, and stream_ends_whole reads it from the back: it strips trailing
 * resets, expects the closing bytes, then walks the commands forward from the last entry into
 * remote mode.
 */
#include "daemon/ryxd_stream.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr std::uint8_t kEnterRemote[] = {0x1B, '(', 'R', 0x08, 0x00, 0x00, 'R',
                                         'E',  'M', 'O', 'T',  'E',  '1'};
constexpr std::uint8_t kLeaveRemote[] = {0x1B, 0x00, 0x00, 0x00};
constexpr std::uint8_t kReset[] = {0x1B, '@'};

bool is_command_letter(std::uint8_t c) {
  return c >= 'A' && c <= 'Z';
}

}  // namespace

bool stream_ends_whole(const std::uint8_t* tail, std::size_t size) {
  std::size_t end = size;
  bool reset = false;
  while (end >= sizeof kReset &&
         std::memcmp(tail + end - sizeof kReset, kReset, sizeof kReset) == 0) {
    end -= sizeof kReset;
    reset = true;
  }
  if (end < sizeof kEnterRemote + sizeof kLeaveRemote ||
      std::memcmp(tail + end - sizeof kLeaveRemote, kLeaveRemote, sizeof kLeaveRemote) != 0) {
    return false;
  }
  const std::size_t close = end - sizeof kLeaveRemote;
  // The block's commands, from the last entry into remote mode, must lead
  // exactly to its close.
  const std::uint8_t* first = tail;
  const std::uint8_t* last = tail + close;
  const std::uint8_t* entry =
      std::find_end(first, last, std::begin(kEnterRemote), std::end(kEnterRemote));
  if (entry == last) return false;
  std::size_t at = static_cast<std::size_t>(entry - tail) + sizeof kEnterRemote;
  bool job_end = false;
  while (at < close) {
    if (close - at < 4 || !is_command_letter(tail[at]) || !is_command_letter(tail[at + 1])) {
      return false;
    }
    job_end = job_end || (tail[at] == 'J' && tail[at + 1] == 'E');
    // The length is stored low byte first: 'J' 'E' 01 00 00 advances by 4 + 1 = 5. A length that
    // overshoots the close ends the loop and fails the equality test below.
    at += 4 + (tail[at + 2] | static_cast<std::size_t>(tail[at + 3]) << 8);
  }
  return at == close && (job_end || reset);
}

void StreamTail::add(const std::uint8_t* data, std::size_t size) {
  if (size >= kStreamTailMost) {
    std::memcpy(bytes_, data + size - kStreamTailMost, kStreamTailMost);
    length_ = kStreamTailMost;
    return;
  }
  // With 4000 bytes held and 200 new ones, keep is 3896: the oldest 104 drop out and length_
  // becomes 4096.
  const std::size_t keep = std::min(length_, kStreamTailMost - size);
  std::memmove(bytes_, bytes_ + length_ - keep, keep);
  std::memcpy(bytes_ + keep, data, size);
  length_ = keep + size;
}
