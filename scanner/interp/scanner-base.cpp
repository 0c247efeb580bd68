// The device base: construction, accessors, areas, the window send and the
// dummy read before a scan.

#include <algorithm>
#include <cstring>

#include "scanner/interp/platform.h"
#include "scanner/interp/scanner-base.h"

namespace rulak {
namespace {

// Keeps the channel and the scan state that a derived scanner shares, and runs the steps around a
// scan. OpenDevice must have created device_ before SendWindow or ReadDummyBlock can succeed.
// Failures there leave a code in last_error_, which GetLastError hands out once. SendWindow sets
// the channel's reserved mark, and EndScan relies on it when it asks for the release. PrepareScan,
// ReadImage and the other one-line operations only report success until a derived class overrides
// them.
struct AreaRow {
  std::uint32_t kind;
  float width, height;  // inches
};

constexpr AreaRow kAreas[] = {
    {kAreaFlatbed, 8.5f, 11.7f}, {kAreaOption, 1.3f, 6.4f},   {kAreaKind28, 4.45f, 6.3f},
    {kAreaKind30, 1.15f, 1.75f}, {kAreaKind31, 1.15f, 1.75f}, {kAreaKind32, 1.15f, 9.3f},
};

}  // namespace

ScannerBase::ScannerBase() = default;

ScannerBase::~ScannerBase() {
  FreeBlock(carry_over_, 0, 0x8000);
  carry_over_ = nullptr;
}

int ScannerBase::PrepareScan(ScanWindowParams&, ScanGeometry&, int, int, int) {
  return 1;
}

int ScannerBase::ReadImage(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t&, int,
                           std::uint8_t) {
  return 1;
}

int ScannerBase::GetScanParams(ScanOptions&) {
  return 1;
}
int ScannerBase::SetScanParams(const ScanOptions&) {
  return 1;
}
int ScannerBase::PackGray16(const std::uint8_t*, std::uint8_t*, std::uint32_t) {
  return 1;
}
int ScannerBase::MergeColorLines16(const std::uint8_t*, std::uint8_t*, std::uint32_t) {
  return 1;
}

void ScannerBase::SetDeviceName(const char* name) {
  if (!name) return;
  CopyBounded(device_name_, reinterpret_cast<const std::uint8_t*>(name), sizeof device_name_ - 1);
}

// Reading clears the code: a second call without a new failure in between returns kNoError.
std::int32_t ScannerBase::GetLastError() {
  const std::int32_t code = last_error_;
  last_error_ = kNoError;
  return code;
}

void ScannerBase::TakeChannelError() {
  if (device_) last_error_ = device_->GetLastError();
}

void ScannerBase::KeepReservationConflict() {
  reservation_conflict_ = 1;
  if (device_) last_error_ = device_->LastRequestCode();
}

int ScannerBase::Inquire(std::uint8_t* inquiry) {
  if (!device_) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  if (!device_->Inquiry(inquiry, kInquirySize)) {
    TakeChannelError();
    return 0;
  }
  return 1;
}

// Unlike SetErrorFlag this also clears: -65471 leaves flags 1 to 3 as 0, 1, 0, and a code outside
// the three leaves them 0, 0, 0. unit_flags_[0] comes from the INQUIRY data and is not touched.
void ScannerBase::ClassifyUnitError(std::int32_t code) {
  last_error_ = code;
  unit_flags_[1] = code == kErrUnit40;
  unit_flags_[2] = code == kErrUnit41;
  unit_flags_[3] = code == kErrUnit42;
}

// An unknown kind leaves width and height as they were and still returns 1, so callers set them
// beforehand.
int ScannerBase::GetAreaSize(float& width, float& height, std::uint32_t kind) {
  for (const AreaRow& row : kAreas) {
    if (row.kind == kind) {
      width = row.width;
      height = row.height;
      break;
    }
  }
  return 1;
}

void ScannerBase::SetDocumentArea(float width, float height, std::uint8_t index) {
  if (index >= kMaxDevices) return;
  document_width_[index] = width;
  document_height_[index] = height;
}

void ScannerBase::GetDocumentArea(float& width, float& height, std::uint8_t index) const {
  if (index >= kMaxDevices) return;
  width = document_width_[index];
  height = document_height_[index];
}

void ScannerBase::SetOptionArea(float width, float height, std::uint8_t index) {
  if (index >= kMaxDevices) return;
  option_width_[index] = width;
  option_height_[index] = height;
}

void ScannerBase::GetOptionArea(float& width, float& height, std::uint8_t index) const {
  if (index >= kMaxDevices) return;
  width = option_width_[index];
  height = option_height_[index];
}

void ScannerBase::SetDeviceFlag(int value, std::uint8_t index) {
  if (index < kMaxDevices) device_flags_[index] = value;
}

int ScannerBase::GetDeviceFlag(std::uint8_t index) const {
  return index < kMaxDevices ? device_flags_[index] : 0;
}

int ScannerBase::SendWindow(std::uint8_t* window) {
  if (!device_) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  if (device_->SetWindow(window)) {
    vendor_byte_ = 0;
    return 1;
  }
  last_error_ = device_->GetLastError();
  // Not ready: the reserved mark is dropped, while vendor_byte_ and the error flags keep their
  // values. Any other failure clears vendor_byte_ and sorts the code into the flags below.
  if (IsNotReadyFamily(last_error_)) {
    device_->SetReserved(0);
    return 0;
  }
  vendor_byte_ = 0;
  // Reserved as far as the channel knows, so that the end of the scan
  // releases the unit.
  device_->SetReserved(1);
  reserved_by_scan_ = 0;
  ClassifyUnitError(last_error_);
  return 0;
}

int ScannerBase::ReadDummyBlock(std::uint8_t* buf, std::uint32_t buflen) {
  if (!device_) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  if (bytes_per_line_ == 0) {
    last_error_ = kErrInvalidArgument;
    return 0;
  }
  // As many whole lines as fit in 65535 bytes: 5100 bytes per line gives 12 lines, 61200 bytes. A
  // line of 70000 bytes still counts as one line, and the next statement cuts the size to 65520.
  std::uint32_t size = bytes_per_line_ * std::max<std::uint32_t>(1, 65535 / bytes_per_line_);
  if (size > 65535) size = 65520;
  std::uint8_t* block = buf;
  std::uint8_t* own = nullptr;
  if (!buf || buflen < size) {
    own = static_cast<std::uint8_t*>(AllocZeroed(0, size, 4096, 1));
    if (!own) {
      last_error_ = kErrNoMemory;
      return 0;
    }
    block = own;
  }
  const std::uint16_t qualifier = transfer_size_ > 0x20000 ? 1 : 0;
  // The zero-length read follows only when the data read succeeded.
  const int ok = device_->ReadData(0x80, qualifier, block, size) &&
                 device_->ReadData(0x80, qualifier, block, 0);
  if (!ok) TakeChannelError();
  // Frees own and not block, so a buffer passed in stays with the caller.
  FreeBlock(own, 0, 0x8000);
  return ok;
}

int ScannerBase::EndScan() {
  FreeBlock(carry_over_, 0, 0x8000);
  // The destructor frees carry_over_ too; without the reset it would free the same block again.
  carry_over_ = nullptr;
  if (!device_) return 1;
  if (!device_->ReleaseIfReserved()) {
    TakeChannelError();
    return 0;
  }
  return 1;
}

}  // namespace rulak
