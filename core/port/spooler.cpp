// Output spooler: buffering, packet framing, stage marks.

#include "core/port/spooler.h"

#include <array>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "core/port/job-error.h"
#include "core/port/port.h"

namespace job {
namespace {

// The exported writer entry accepts any pointer, so live spoolers are kept
// in a registry it can check. Hosts may run jobs on several threads.
std::mutex g_live_mutex;
std::unordered_set<const void*>& live_spoolers() {
  static std::unordered_set<const void*> live;
  return live;
}

// Low byte first whatever the host's byte order: 0x7FFD is stored as FD 7F.
void put_le16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

const std::uint8_t kEscDTrigger[6] = {0x1B, 0x28, 0x64, 0x01, 0x00, 0x00};
// The last two bytes are the count 32767, low byte first, which the zero bytes of the block must
// match.
const std::uint8_t kEscDBlockHead[5] = {0x1B, 0x28, 0x64, 0xFF, 0x7F};
constexpr unsigned kEscDBlockSize = sizeof kEscDBlockHead + 32767;

// The header followed by 32767 zero bytes.
const std::uint8_t* esc_d_block() {
  static const auto block = [] {
    std::array<std::uint8_t, kEscDBlockSize> b{};
    std::memcpy(b.data(), kEscDBlockHead, sizeof kEscDBlockHead);
    return b;
  }();
  return block.data();
}

}  // namespace

Spooler::Spooler(bool framed, SpoolWriteFn write, void* context)
    : write_(write),
      context_(context),
      framed_(framed),
      header_size_(framed ? 2 : 0),
      capacity_(kBufferSize - (framed ? 2 : 0)),
      buffer_(static_cast<std::uint8_t*>(os_calloc(kBufferSize))) {
  // Thrown before the registration below: the destructor does not run for a half-built object, so
  // an entry made earlier would stay behind.
  if (!buffer_) throw JobError(JobMessage::kMemoryAllocation);
  std::lock_guard<std::mutex> lock(g_live_mutex);
  live_spoolers().insert(this);
}

// Bytes still waiting are discarded, not sent; the owner has to call Flush first.
Spooler::~Spooler() {
  {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    live_spoolers().erase(this);
  }
  os_free(buffer_);
}

bool Spooler::IsLive(const void* p) {
  if (!p) return false;
  std::lock_guard<std::mutex> lock(g_live_mutex);
  return live_spoolers().count(p) != 0;
}

void Spooler::Send(const std::uint8_t* data, unsigned length) {
  if (!write_ || write_(context_, data, length) == 0) throw JobError(JobMessage::kSpoolerFailure);
}

void Spooler::Write(const std::uint8_t* data, unsigned n) {
  if (n == 0) return;
  std::uint8_t* const room = buffer_ + header_size_;
  // Data that just fills the packet stays waiting. The next Write then finds head = 0 and sends
  // the full buffer before storing its own bytes.
  if (fill_ + n <= capacity_) {
    std::memcpy(room + fill_, data, n);
    fill_ += n;
    return;
  }

  // Top up the waiting packet and hand it on whole.
  const unsigned head = capacity_ - fill_;
  std::memcpy(room + fill_, data, head);
  if (framed_) put_le16(buffer_, capacity_);
  // Emptied before the callback runs, so a refused packet is not sent again by a later Flush.
  fill_ = 0;
  Send(buffer_, kBufferSize);
  data += head;
  n -= head;

  // Whole packets go straight from the caller's data, each behind its header.
  while (n > capacity_) {
    if (framed_) SendChunkHeader(0, static_cast<std::uint16_t>(capacity_));
    Send(data, capacity_);
    data += capacity_;
    n -= capacity_;
  }
  std::memcpy(room, data, n);
  fill_ = n;
}

void Spooler::Flush() {
  if (fill_ == 0) return;
  // A fill is at most 32765 when framed, so it never reaches the marker bit: 5 waiting bytes give
  // the header 05 80.
  if (framed_) put_le16(buffer_, fill_ + kLastPacketBit);
  const unsigned length = fill_ + header_size_;
  fill_ = 0;
  Send(buffer_, length);
}

int Spooler::MarkStage(std::uint16_t stage) {
  // Waiting data has to leave first, or the mark would overtake the bytes written before it.
  Flush();
  if (!framed_) return 0;
  std::uint8_t record[4];
  put_le16(record, 0);
  put_le16(record + 2, stage);
  // Called directly instead of through Send because the callback's own answer is returned.
  const int answer = write_ ? write_(context_, record, sizeof record) : 0;
  if (answer == 0) throw JobError(JobMessage::kSpoolerFailure);
  return answer;
}

void Spooler::SendChunkHeader(std::uint16_t a, std::uint16_t b) {
  if (!framed_ || b == 0) return;
  std::uint8_t header[2];
  put_le16(header, static_cast<unsigned>(a + b) & 0xFFFF);
  Send(header, sizeof header);
}

void Spooler::CheckEscD(const std::uint8_t* data, unsigned length) {
  // Applies once per spooler, and only to a write that consists of exactly the trigger.
  if (esc_done_ || length != sizeof kEscDTrigger) return;
  if (std::memcmp(data, kEscDTrigger, sizeof kEscDTrigger) != 0) return;
  esc_done_ = true;
  const std::uint8_t* block = esc_d_block();
  Write(block, kEscDBlockSize);
  Write(block, kEscDBlockSize);
}

}  // namespace job

int SpoolerSendData(const std::uint8_t* data, unsigned length, int flag, void* spooler) {
  auto* s = static_cast<job::Spooler*>(spooler);
  try {
    s->Write(data, length);
    if (flag == 1) {
      // The trigger is already in the buffer at this point, so the two blocks follow it, and the
      // flush sends them all.
      s->CheckEscD(data, length);
      s->Flush();
    }
  } catch (const job::JobError&) {
    return 0;
  }
  return 1;
}

int RORedoverSendDataUVEN(void* spooler, const std::uint8_t* data, unsigned length, int flag) {
  // The registry compares the address only, so an unknown pointer is refused before anything is
  // read through it.
  if (!job::Spooler::IsLive(spooler) || (!data && length != 0)) return 0;
  return SpoolerSendData(data, length, flag, spooler);
}
