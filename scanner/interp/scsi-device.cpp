// The channel's commands: one request block each, filled and waited for.

#include <algorithm>
#include <cstring>
#include <new>

#include "scanner/interp/platform.h"
#include "scanner/interp/scsi-device.h"
#include "scanner/interp/wire.h"

namespace rulak {
namespace {

// Turns each scanner command into a command block and sends it through Run, which fills the one
// shared request srb_ and blocks in WaitSrbDone until the exchange has ended. OpenDevice has to
// come first, because the exchange calls the two callbacks without testing them. Inquiry and
// ReserveUnit leave state behind for later calls: the slow-device word sets the read time-outs,
// and the reservation flag decides whether ReleaseIfReserved sends anything. Host-adapter queries
// take a separate request block straight to ExecuteSrb and leave srb_ alone.
constexpr std::uint32_t kCommandTimeoutMs = 25000;
constexpr std::uint32_t kReleaseIfReservedTimeoutMs = 100;
constexpr std::uint32_t kReleasePauseMs = 1000;
constexpr std::uint8_t kFlagsNoData = kSrbPosting;
constexpr std::uint8_t kFlagsIn = kSrbPosting | kSrbDirIn;
constexpr std::uint8_t kFlagsOut = kSrbPosting | kSrbDirOut;

// The answer every support query gets: status 1, one host adapter.
constexpr std::uint16_t kSupportInfo = 0x0101;

// Adapters whose transfers are cut to 128 KiB (matched byte for byte), and
// those that take 4 MiB (matched without regard to case).
bool IsSmallTransferAdapter(const char* id) {
  // These are prefix tests without the terminator, and at most 8 bytes are compared, so the raw
  // 16-byte field can be passed even if it is not terminated.
  return std::memcmp(id, "dtc328x", 7) == 0 || std::memcmp(id, "sparrow", 7) == 0 ||
         std::memcmp(id, "aec6710d", 8) == 0 || std::memcmp(id, "atp6710s", 8) == 0;
}

bool IsLargeTransferAdapter(const char* id) {
  return CompareNoCaseN(id, "eppscsi", 7) == 0 || CompareNoCaseN(id, "stiaspi", 7) == 0;
}

}  // namespace

void SrbPostProc(SrbExecScsiCmd*) {}

// The step lies at 0x40000 (262144) bytes: a read of 300000 bytes gets 100000 ms, or 500000 ms
// when the slow word is exactly 1200.
std::uint32_t ReadTimeoutMs(std::uint32_t length, std::uint16_t slow_word) {
  const bool large = length >= 0x40000;
  if (slow_word == 1200) return large ? 500000 : 250000;
  return large ? 100000 : 50000;
}

ScsiDevice::ScsiDevice() = default;
ScsiDevice::~ScsiDevice() = default;

// A missing callback leaves the earlier setup untouched. Nothing is sent to the device here, so
// success does not show that a scanner answers.
int ScsiDevice::OpenDevice(IoCallback read, IoCallback write) {
  if (!read || !write) return 0;
  read_ = read;
  write_ = write;
  post_ = SrbPostProc;
  adapter_count_ = LowByte(kSupportInfo);
  return 1;
}

// ExecuteSrb serves only adapter 0 and target 0; with another address every later command fails
// before a byte is written.
void ScsiDevice::SetAddress(std::uint8_t adapter, std::uint8_t target) {
  adapter_id_ = adapter;
  target_id_ = target;
}

// A successful command does not clear the code, so an unread error outlives later successes until
// it is fetched here.
std::int32_t ScsiDevice::GetLastError() {
  const std::int32_t code = last_error_;
  last_error_ = kNoError;
  return code;
}

int ScsiDevice::Run(std::uint8_t flags, const std::uint8_t* cdb, std::uint8_t cdb_length,
                    std::uint8_t* data, std::uint32_t length, std::uint32_t timeout_ms) {
  // The whole block must be reset, sense bytes included: ExecuteSrb looks at the sense key after
  // each command, and an old key of 2 would turn a good command into a check condition.
  srb_ = SrbExecScsiCmd{};
  srb_.command = kSrbExecScsiCmd;
  srb_.adapter = adapter_id_;
  srb_.target = target_id_;
  srb_.lun = 0;
  srb_.flags = flags;
  srb_.data_length = length;
  srb_.data = data;
  srb_.sense_length = static_cast<std::uint8_t>(kSenseLength);
  srb_.cdb_length = cdb_length;
  // The block's cdb field holds 16 bytes, which bounds cdb_length; the callers here pass 6 or 10.
  std::memcpy(srb_.cdb, cdb, cdb_length);
  srb_.post = post_;
  return WaitSrbDone(timeout_ms);
}

int ScsiDevice::NoOpCommand(std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t,
                            std::uint32_t, std::uint16_t*, std::uint16_t*) {
  return 0;
}

int ScsiDevice::TestUnitReady(std::uint8_t& status) {
  const std::uint8_t cdb[6] = {0x00};
  const int ok = Run(kFlagsNoData, cdb, 6, nullptr, 0, kCommandTimeoutMs);
  // The status is handed out on failure too, since WaitReady uses it to choose between polling on
  // and giving up. A return of 1 is not yet "ready": a reservation conflict also completes with 1.
  status = srb_.target_status;
  return ok;
}

int ScsiDevice::Inquiry(std::uint8_t* buf, std::uint16_t len) {
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, static_cast<std::uint8_t>(len), 0};
  const int ok = Run(kFlagsIn, cdb, 6, buf, len, kCommandTimeoutMs);
  // Bytes 48..49 exist only in answers of 50 bytes or more; a shorter request keeps the earlier
  // word. Bytes 0x04 0xB0, for example, give 1200.
  if (ok && len >= 50) slow_word_ = static_cast<std::uint16_t>(GetBe16(buf + 48));
  return ok;
}

int ScsiDevice::SendData(std::uint8_t type, std::uint16_t qualifier, std::uint8_t* buf,
                         std::uint32_t len) {
  std::uint8_t cdb[10] = {0x2A, 0, type};
  PutBe16(cdb + 4, qualifier);
  // The length field has 24 bits, so len must stay below 0x1000000.
  PutBe24(cdb + 6, len);
  return Run(kFlagsOut, cdb, 10, buf, len, kCommandTimeoutMs);
}

int ScsiDevice::SetWindow(std::uint8_t* window) {
  std::uint8_t cdb[10] = {0x24};
  PutBe24(cdb + 6, kWindowSize);
  return Run(kFlagsOut, cdb, 10, window, kWindowSize, kCommandTimeoutMs);
}

int ScsiDevice::GetWindow(std::uint8_t* window) {
  std::uint8_t cdb[10] = {0x25};
  PutBe24(cdb + 6, kWindowSize);
  std::uint8_t got[kWindowSize] = {};
  const int ok = Run(kFlagsOut, cdb, 10, got, kWindowSize, kCommandTimeoutMs);
  if (ok) UnpackWindow(got, window);
  return ok;
}

int ScsiDevice::Scan() {
  const std::uint8_t cdb[6] = {0x1B};
  return Run(kFlagsNoData, cdb, 6, nullptr, 0, kCommandTimeoutMs);
}

int ScsiDevice::ReadData(std::uint8_t type, std::uint16_t qualifier, std::uint8_t* buf,
                         std::uint32_t len) {
  std::uint8_t cdb[10] = {0x28, 0, type};
  PutBe16(cdb + 4, qualifier);
  PutBe24(cdb + 6, len);
  const std::uint32_t timeout = ReadTimeoutMs(len, slow_word_);
  // Requests beyond the staging buffer go straight to the caller's buffer.
  if (len > kStagingSize) return Run(kFlagsIn, cdb, 10, buf, len, timeout);
  // The buffer is allocated once and kept for later reads. If memory is short, the read still goes
  // ahead, directly into the caller's buffer.
  if (!staging_) staging_.reset(new (std::nothrow) std::uint8_t[kStagingSize]);
  if (!staging_) return Run(kFlagsIn, cdb, 10, buf, len, timeout);
  const int ok = Run(kFlagsIn, cdb, 10, staging_.get(), len, timeout);
  // Without a data phase the staging buffer still holds an earlier read, so nothing is copied.
  // Data that did arrive are handed on even when the command then failed.
  if (data_moved_ && len) std::memcpy(buf, staging_.get(), len);
  return ok;
}

int ScsiDevice::RequestSense(std::uint8_t* buf) {
  const std::uint8_t cdb[6] = {0x03, 0, 0, 0, kSenseLength, 0};
  return Run(kFlagsIn, cdb, 6, buf, kSenseLength, kCommandTimeoutMs);
}

int ScsiDevice::ReserveUnit() {
  const std::uint8_t cdb[6] = {0x16};
  const int ok = Run(kFlagsNoData, cdb, 6, nullptr, 0, kCommandTimeoutMs);
  reserved_ = ok ? 1 : 0;
  return ok;
}

int ScsiDevice::ReleaseUnit() {
  // The flag is dropped before the command, so a failed release still counts as not reserved.
  reserved_ = 0;
  const std::uint8_t cdb[6] = {0x17};
  const int ok = Run(kFlagsNoData, cdb, 6, nullptr, 0, kCommandTimeoutMs);
  SleepMs(kReleasePauseMs);
  return ok;
}

int ScsiDevice::ReleaseIfReserved() {
  if (!reserved_) return 1;
  const std::uint8_t cdb[6] = {0x17};
  const int ok = Run(kFlagsNoData, cdb, 6, nullptr, 0, kReleaseIfReservedTimeoutMs);
  SleepMs(kReleasePauseMs);
  // Here a failed release keeps the flag, so that a later call tries again.
  if (ok) reserved_ = 0;
  return ok;
}

int ScsiDevice::GetDataBufferStatus(std::uint8_t* buf, std::uint16_t len) {
  std::uint8_t cdb[10] = {0x34};
  PutBe16(cdb + 7, len);
  return Run(kFlagsIn, cdb, 10, buf, len, kCommandTimeoutMs);
}

int ScsiDevice::ObjectPosition(std::uint8_t type, std::uint32_t count) {
  std::uint8_t cdb[10] = {0x31};
  // Type 1 also puts 1 into byte 1; byte 8 is what tells 255 apart from it.
  if (type == 255) {
    cdb[1] = 1;
    cdb[8] = 1;
  } else {
    cdb[1] = type & 7;
  }
  PutBe24(cdb + 2, count);
  return Run(kFlagsNoData, cdb, 10, nullptr, 0, kCommandTimeoutMs);
}

// The result is not checked: for an adapter other than 0 the cleared reply stays as it is, with
// empty texts.
void ScsiDevice::HostAdapterInquiry(SrbHaInquiry* inquiry) {
  *inquiry = SrbHaInquiry{};
  inquiry->command = kSrbHaInquiry;
  inquiry->adapter = adapter_id_;
  ExecuteSrb(inquiry);
}

void ScsiDevice::GetManagerId(char* dst, std::size_t cap) {
  SrbHaInquiry inquiry;
  HostAdapterInquiry(&inquiry);
  if (!cap) return;
  // One byte is kept back for the terminator, so a cap of 6 leaves room for 5 characters.
  const std::size_t n = std::min(cap - 1, sizeof inquiry.manager_id);
  CopyBounded(dst, reinterpret_cast<const std::uint8_t*>(inquiry.manager_id), n);
}

void ScsiDevice::GetAdapterId(char* dst, std::size_t cap) {
  SrbHaInquiry inquiry;
  HostAdapterInquiry(&inquiry);
  if (!cap) return;
  const std::size_t n = std::min(cap - 1, sizeof inquiry.adapter_id);
  CopyBounded(dst, reinterpret_cast<const std::uint8_t*>(inquiry.adapter_id), n);
}

// The dispatcher names itself "STIASPI:1.800", which matches the large group and gives 4 MiB. An
// adapter that does not answer has an empty name and falls through to 64 KiB.
std::uint32_t ScsiDevice::GetMaxTransfer() {
  SrbHaInquiry inquiry;
  HostAdapterInquiry(&inquiry);
  // A terminated copy, so the case-insensitive test never reads past the field.
  char id[sizeof inquiry.adapter_id + 1];
  CopyBounded(id, reinterpret_cast<const std::uint8_t*>(inquiry.adapter_id),
              sizeof inquiry.adapter_id);
  if (IsSmallTransferAdapter(inquiry.adapter_id)) {
    std::uint32_t max = 0;
    // The limit is copied bytewise in host order, as the byte array need not be aligned for a
    // 32-bit read.
    std::memcpy(&max, inquiry.adapter_params + 4, 4);
    return std::min<std::uint32_t>(max, 0x20000);
  }
  if (IsLargeTransferAdapter(id)) return 0x400000;
  return 0x10000;
}

// The move allows source and destination to overlap or be the same buffer.
void ScsiDevice::PackWindow(const std::uint8_t* src, std::uint8_t* dst) {
  std::memmove(dst, src, kWindowSize);
}

void ScsiDevice::UnpackWindow(const std::uint8_t* src, std::uint8_t* dst) {
  std::memmove(dst, src, kWindowSize);
}

}  // namespace rulak
