// Finding, opening and identifying the scanner from its INQUIRY data.

#include <cstdio>
#include <cstring>
#include <new>

#include "scanner/interp/platform.h"
#include "scanner/interp/scanner-base.h"
#include "scanner/interp/wire.h"

namespace rulak {
namespace {

// Searches the adapters for a scanner, opens a channel to the first one kept and turns its INQUIRY
// bytes into ScannerInfo and members. OpenDevice needs the callbacks set first; it enumerates over
// a temporary channel, then creates device_ and decodes the full data. GetScannerInfo repeats the
// decoding on the open channel as a refresh. MakeDeviceInfo fills the area tables at index 0, and
// DecodeInquiry reads them back through device_index_.
constexpr int kTargets = 8;

// Appends up to `n` bytes of `src` to `out` (capacity 16 with its zero),
// stopping at a zero byte.
void AppendPart(char* out, std::size_t& used, const std::uint8_t* src, std::size_t n) {
  // Stopping at 15 leaves room for the terminating zero, so callers can write out[used] without a
  // check of their own.
  for (std::size_t i = 0; i < n && src[i] && used < 15; ++i)
    out[used++] = static_cast<char>(src[i]);
}

void AppendChar(char* out, std::size_t& used, char c) {
  if (used < 15) out[used++] = c;
}

// The firmware text from the revision bytes 32..35: "1.00" as it stands,
// or the digits rearranged around a dot when byte 33 is not one.
void FirmwareText(const std::uint8_t* inquiry, char* out) {
  const std::uint8_t* r = inquiry + 32;
  std::size_t used = 0;
  // "1.00" is copied unchanged. "0120" has no dot in second place and becomes "2.12": the third
  // character, no fourth because it is '0', a dot, then the second and third.
  if (r[1] == '.') {
    AppendPart(out, used, r, 4);
  } else {
    AppendPart(out, used, r + 2, 1);
    if (r[3] != '0') AppendPart(out, used, r + 3, 1);
    AppendChar(out, used, '.');
    AppendPart(out, used, r + 1, 2);
  }
  out[used] = '\0';
}

// At most 3 + 1 + 2 + 1 + 4 = 11 characters, which fits the 16-byte field. A zero byte shortens
// its part but the dots stay, so empty parts give "..".
void VersionText(const std::uint8_t* inquiry, char* out) {
  std::size_t used = 0;
  AppendPart(out, used, inquiry + 100, 3);
  AppendChar(out, used, '.');
  AppendPart(out, used, inquiry + 104, 2);
  AppendChar(out, used, '.');
  AppendPart(out, used, inquiry + 107, 4);
  out[used] = '\0';
}

int OptionKind(const std::uint8_t* inquiry) {
  // Bit 0x20 wins over 0x40: byte 37 of 0x60 gives 2 or 3, never 1.
  if (inquiry[37] & 0x20) return (inquiry[137] & 0x08) ? 3 : 2;
  return (inquiry[37] & 0x40) ? 1 : 0;
}

std::uint8_t DeviceBits(const std::uint8_t* inquiry) {
  const std::uint8_t b = inquiry[39];
  // The bits are tested from the deepest down, so a unit that sets several gets the largest depth:
  // 0x0C gives 16, not 14.
  if (b & 0x04) return 16;
  if (b & 0x08) return 14;
  if (b & 0x20) return 12;
  if (inquiry[37] & 0x80) return 10;
  return 8;
}

std::uint8_t MaxOutputBits(const std::uint8_t* inquiry, std::uint8_t device_bits) {
  const std::uint8_t b = inquiry[39];
  // The three bits of a pattern must be set together, and 0x4A is tested first: 0x4F gives 14
  // although DeviceBits gives 16. Without bit 0x40 the result is 8 whatever the device depth.
  if ((b & 0x4A) == 0x4A) return 14;
  if ((b & 0x45) == 0x45) return 16;
  return (b & 0x40) ? device_bits : 8;
}

}  // namespace

DEVICEINFO ScannerBase::MakeDeviceInfo() {
  DEVICEINFO info{};
  std::strncpy(info.name, "Pivot", sizeof info.name - 1);
  info.type = 1;
  info.kind = 2;
  float w = 0, h = 0;
  GetAreaSize(w, h, kAreaFlatbed);
  SetDocumentArea(w, h, 0);
  GetAreaSize(w, h, kAreaOption);
  SetOptionArea(w, h, 0);
  SetDeviceFlag(1, 0);
  return info;
}

// Records are appended from the incoming count, so the caller zeroes it and supplies room for
// kMaxDevices entries. The result is 1 even when nothing answers; only count tells.
int ScannerBase::EnumerateDevices(ScsiDevice* device, DEVICEINFO* list, std::uint8_t& count,
                                  int mode) {
  std::uint8_t inquiry[kInquirySize];
  for (std::uint8_t adapter = 0; adapter < device->GetAdapterCount(); ++adapter) {
    for (std::uint8_t target = 0; target < kTargets; ++target) {
      device->SetAddress(adapter, target);
      // The short request already covers byte 40, so absent units are skipped before the full 148
      // bytes are asked for.
      if (!device->Inquiry(inquiry, kInquiryShortSize)) continue;
      if (inquiry[40] & 0x02) continue;  // the unit says it is not there
      if (!device->Inquiry(inquiry, kInquirySize)) continue;
      if (count >= kMaxDevices) continue;
      DEVICEINFO record = MakeDeviceInfo();
      const bool keep = mode == 1 ? record.kind == 2 : record.kind != 2;
      if (!keep) continue;
      record.adapter = adapter;
      record.target = target;
      list[count++] = record;
    }
  }
  return 1;
}

void ScannerBase::DecodeInquiry(const std::uint8_t* inquiry, ScannerInfo& info, bool refresh) {
  base_resolution_ = static_cast<std::uint16_t>(GetBe16(inquiry + 48));
  info.base_resolution = base_resolution_;
  GetDocumentArea(info.document_width, info.document_height, device_index_);
  GetOptionArea(info.option_width, info.option_height, device_index_);
  FirmwareText(inquiry, info.firmware);
  VersionText(inquiry, info.version);
  // A refresh leaves these fields of info as the caller had them, and the matching members as the
  // open set them.
  if (!refresh) {
    const std::uint8_t area = inquiry[50];
    // Codes 0x80 and 0x81 are both reported as 0x81; a value outside 0x80..0x82 becomes 0.
    info.option_area_code = (area == 0x80 || area == 0x81) ? 0x81 : area == 0x82 ? 0x82 : 0;
    option_area_flag_ = (area >= 0x80 && area <= 0x82) ? 1 : 0;
  }
  option_kind_ = OptionKind(inquiry);
  info.option_kind = option_kind_;
  byte40_flag_ = (inquiry[40] >> 2) & 1;
  info.byte40_flag = byte40_flag_;
  device_bits_ = DeviceBits(inquiry);
  info.device_bits = device_bits_;
  info.output_bits = (inquiry[39] & 0x40) ? device_bits_ : 8;
  info.max_output_bits = MaxOutputBits(inquiry, device_bits_);
  info.byte118 = inquiry[118];
  info.byte121 = inquiry[121];
  info.byte38_flag = (inquiry[38] >> 3) & 1;
  if (!refresh) {
    max_output_bits_ = info.max_output_bits;
    info.half_res_calibration = (inquiry[38] >> 6) & 1;
    if (info.half_res_calibration) half_res_calibration_ = 1;
  }
  device_->GetManagerId(info.manager_id, sizeof info.manager_id);
  device_->GetAdapterId(info.adapter_id, sizeof info.adapter_id);
  (void)std::snprintf(info.target, sizeof info.target, "%d", device_->GetTargetId());
  if (inquiry[38] & 0x04) GetOptionArea(info.option_width, info.option_height, device_index_);
}

int ScannerBase::OpenDevice(ScannerInfo& info) {
  std::memset(&info, 0, sizeof info);
  std::unique_ptr<ScsiDevice> probe(new (std::nothrow) ScsiDevice);
  if (!probe || !probe->OpenDevice(read_cb_, write_cb_)) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  // Each record holds a 4096-byte name, so five take over 20 KB and go on the heap rather than the
  // stack.
  std::unique_ptr<DEVICEINFO[]> list(new (std::nothrow) DEVICEINFO[kMaxDevices]);
  if (!list) {
    last_error_ = kErrNoMemory;
    return 0;
  }
  std::uint8_t count = 0;
  EnumerateDevices(probe.get(), list.get(), count, 1);
  // The search channel is closed before a second one is opened over the same callbacks.
  probe.reset();
  if (count == 0) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  device_index_ = 0;
  if (list[0].kind != 2 || list[0].type != 1) {
    last_error_ = kErrWrongDevice;
    return 0;
  }
  device_.reset(new (std::nothrow) ScsiDevice);
  if (!device_ || !device_->OpenDevice(read_cb_, write_cb_)) {
    // A null device_ means the allocation failed, so there is no channel to ask for a code.
    last_error_ = device_ ? device_->GetLastError() : kErrNoMemory;
    return 0;
  }
  device_->SetAddress(list[0].adapter, list[0].target);
  CopyBounded(info.name, reinterpret_cast<const std::uint8_t*>(list[0].name), sizeof info.name - 1);
  info.type = list[0].type;

  std::uint8_t inquiry[kInquirySize];
  if (!Inquire(inquiry)) return 0;
  // Every size of the scan set-up is divided by or scaled from it.
  if (GetBe16(inquiry + 48) < kMinBaseResolution) {
    last_error_ = kErrWrongDevice;
    return 0;
  }
  DecodeInquiry(inquiry, info, false);
  // Replaces a limit set through SetTransferLimit before the open.
  transfer_limit_ = device_->GetMaxTransfer();
  return 1;
}

// Unlike OpenDevice this does not clear info first: name, type and the fields set only at the open
// keep what the caller passed in.
int ScannerBase::GetScannerInfo(ScannerInfo& info) {
  if (!device_) return 0;
  std::uint8_t inquiry[kInquirySize];
  if (!device_->Inquiry(inquiry, kInquirySize)) return 0;
  if (GetBe16(inquiry + 48) < kMinBaseResolution) {
    last_error_ = kErrWrongDevice;
    return 0;
  }
  DecodeInquiry(inquiry, info, true);
  return 1;
}

}  // namespace rulak
