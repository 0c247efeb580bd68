// The model scanner's construction, identity block, status queries, paper
// movement and scan end.

#include <cstdlib>
#include <cstring>

#include "scanner/interp/model-scanner.h"
#include "scanner/interp/platform.h"
#include "scanner/interp/wire.h"

namespace rulak {

// Turns inquiry bytes, sense data and unit-ready checks into the values and small result codes the
// callers use. The identity, characteristics and option queries get an inquiry block through
// Inquire and pick fields from it by fixed offset, while paper movement, sense and ready checks go
// straight to device_. Ready checks and movement run TakeChannelError after a failed call, before
// last_error_ is looked at.
const char kMainResolutionList[] = "75,100,150,200,300,400,600";
const char kSubResolutionList[] = "75,100,150,200,300,400,600,800,1200";
const char kMainSubstitutionList[] = "66";
const char kSubSubstitutionList[] = "3200";

namespace {

constexpr std::int32_t kWriteFailedTur = 0x00041108;  // TEST UNIT READY block not written

// Splits `text` at commas into the list: the count first, then as many
// entries as the list holds.
template <int N>
void ParseList(const char* text, ValueList<N>& list) {
  std::memset(&list, 0, sizeof list);
  int count = 0;
  const char* p = text;
  // Slot 0 holds the count, so at most N - 1 entries fit and further text is dropped. The main
  // resolution list gives v[0] = 7, v[1] = 75 and v[7] = 600.
  while (*p && count < N - 1) {
    list.v[1 + count++] = static_cast<std::uint16_t>(std::strtoul(p, nullptr, 10));
    p = std::strchr(p, ',');
    if (!p) break;
    ++p;
  }
  list.v[0] = static_cast<std::uint16_t>(count);
}

void PadText(char* field, std::size_t width, const char* text) {
  std::memset(field, ' ', width);
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a space-padded field, no NUL
  std::memcpy(field, text, std::min(width, std::strlen(text)));
}

}  // namespace

ModelScanner::ModelScanner() {
  base_resolution_ = 300;
  data_type_ = 2;
  image_format_ = kFormatRgb;
  calibrate_ = 1;
  window_flag_ = 1;
  option_value_ = 1;
  transfer_limit_ = 0x10000;
  last_error_ = kNoError;
}

ModelScanner::~ModelScanner() {
  FreeScanBuffers();
}

void ModelScanner::FreeScanBuffers() {
  FreeBlock(stagger_buf_, 0, 0x8000);
  // Cleared so that a later call, such as the destructor's after EndScan, does not hand the old
  // block to FreeBlock again.
  stagger_buf_ = nullptr;
  stagger_held_ = 0;
}

int ModelScanner::EndScan() {
  if (device_ && device_->IsReserved()) reserved_by_scan_ = 0;
  FreeScanBuffers();
  return ScannerBase::EndScan();
}

int ModelScanner::ReleaseUnit() {
  if (!device_) return 0;
  return device_->ReleaseUnit();
}

int ModelScanner::BuildIdentity(IdentityBlock& block) {
  std::uint8_t inq[kInquirySize];
  // Asked before the block is cleared: a failed inquiry leaves the caller's block untouched.
  if (!Inquire(inq)) return 0;
  std::memset(&block, 0, sizeof block);
  block.byte54_value = inq[54];
  block.byte55_difference = static_cast<std::uint8_t>(inq[55] - inq[54]);
  ParseList(kMainResolutionList, block.main_resolutions);
  ParseList(kSubResolutionList, block.sub_resolutions);
  ParseList(kMainSubstitutionList, block.main_substitutions);
  ParseList(kSubSubstitutionList, block.sub_substitutions);
  PadText(block.vendor, sizeof block.vendor, "NORDA");
  PadText(block.model, sizeof block.model, "TW5810");
  GetAreaSize(block.kind28_width, block.kind28_height, kAreaKind28);
  // Without this bit the kind 31 and 32 sizes stay zero from the memset.
  const bool unit3 = (inq[137] & 0x08) != 0;
  GetAreaSize(block.option_width, block.option_height, unit3 ? kAreaKind30 : kAreaOption);
  if (unit3) {
    GetAreaSize(block.kind31_width, block.kind31_height, kAreaKind31);
    GetAreaSize(block.kind32_width, block.kind32_height, kAreaKind32);
  }
  block.byte138_value = inq[138];
  return block.main_resolutions.count() && block.sub_resolutions.count() ? 1 : 0;
}

int ModelScanner::GetDeviceCharacteristics(std::uint8_t* out, std::uint8_t length) {
  if (length < 24) return 0;
  std::uint8_t inq[kInquirySize];
  if (!Inquire(inq)) return 0;
  // With inq[52] = 1 and inq[53] = 2 this is 600. It is stored at offsets 3, 6 and 9, three bytes
  // apart, and the byte after each value stays zero.
  const auto v = static_cast<std::uint16_t>(inq[52] * 500 + inq[53] * 50);
  std::memset(out, 0, 24);
  PutLe16(out + 0, static_cast<std::uint32_t>(v * inq[51]));
  PutLe16(out + 3, v);
  PutLe16(out + 6, v);
  PutLe16(out + 9, v);
  const std::uint8_t bytes[3] = {inq[124], inq[123], inq[125]};
  // The divisor runs from 84 to 339, so it is never zero: a byte of 0 gives 1002, 255 gives 4047.
  for (int i = 0; i < 3; ++i)
    PutLe16(out + 12 + 2 * i, 340u * 1000u / (339u - bytes[i]));
  PutLe16(out + 18, inq[127]);
  PutLe16(out + 20, inq[126]);
  PutLe16(out + 22, inq[128]);
  return 1;
}

int ModelScanner::TestDeviceReady() {
  if (!device_) return 0;
  std::uint8_t status = 0;
  if (device_->TestUnitReady(status)) return 0;
  TakeChannelError();
  // Only an unwritten command block gives -1; other failures return 0, as a ready unit does.
  return last_error_ == kWriteFailedTur ? -1 : 0;
}

// Returns -1 without an inquiry or with bit 1 of byte 40 set, and unit_flags_ then keeps its old
// values. Otherwise the result is the status byte, even when the ready test failed.
int ModelScanner::GetOptionStatus() {
  std::uint8_t inq[kInquirySize];
  if (!Inquire(inq)) return -1;
  if (inq[40] & 0x02) return -1;
  unit_flags_[0] = (inq[137] >> 4) & 1;
  unit_flags_[1] = (inq[137] >> 5) & 1;
  std::uint8_t status = 0;
  if (!device_->TestUnitReady(status)) TakeChannelError();
  return status;
}

int ModelScanner::ReadDeviceStatus() {
  if (!device_) return 0;
  std::uint8_t sense[kSenseLength] = {};
  if (!device_->RequestSense(sense) || sense[2] != 6) return 0;
  // Whole-byte match: 0x40 gives 2, but two bits together, such as 0xC0, give 0.
  switch (sense[18]) {
    case 0x80:
      return 1;
    case 0x40:
      return 2;
    case 0x20:
      return 3;
    case 0x10:
      return 4;
    default:
      return 0;
  }
}

int ModelScanner::FormFeed(std::uint8_t position) {
  if (!device_) {
    last_error_ = kErrNoScanner;
    return 0;
  }
  if (device_->ObjectPosition(position, 0)) return 1;
  // last_error_ keeps the fetched code even when the result is 1.
  TakeChannelError();
  // A unit that is still settling has taken the command.
  return IsNotReadyFamily(last_error_) ? 1 : 0;
}

int ModelScanner::EndOfMedium(std::uint8_t position) {
  return FormFeed(position);
}

}  // namespace rulak
