// The interpreter's life: creation, the open of the device on the first
// write, and the steps every command shares (the device check at its
// start, the busy wait, the resets of the settings).

#include <cmath>
#include <cstring>
#include <new>

#include "scanner/interp/interpreter.h"
#include "scanner/interp/platform.h"

namespace rulak {

namespace {

constexpr std::uint64_t kBusyWaitMs = 30000;
constexpr std::uint32_t kBusyPollMs = 500;
constexpr std::uint32_t kFailurePauseMs = 100;
constexpr std::uint32_t kTransferSize = 0x400000;

}  // namespace

// Truncates rather than rounds: 300 dpi times 4.6063 inches is 1381.89 and gives 1381. The added
// 0.001 keeps a product that falls just short of a whole number from losing a pixel. The limits
// come before the cast, which is undefined for values out of range.
std::uint32_t InchPixels(std::uint32_t dpi, double inches) {
  const double v = static_cast<double>(dpi) * inches + 0.001;
  return v <= 0 ? 0 : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// A failed allocation leaves reply_ null, which Open turns into a failure.
CommandInterpreter::CommandInterpreter() : reply_(new (std::nothrow) std::uint8_t[kReplyAreaSize]) {
  if (reply_) std::memset(reply_.get(), 0, kReplyAreaSize);
  ResetHostImage();
}

CommandInterpreter::~CommandInterpreter() {
  ReleaseSpool();
  ReleaseLut();
}

void CommandInterpreter::ResetHostImage() {
  HostImage& h = setup_.host;
  std::memset(&h, 0, sizeof h);
  h.colour_mode = 0x13;
  h.gamma_mode = 1;
  h.bit_depth = 1;
  for (auto& table : h.tone)
    for (int i = 0; i < 256; ++i)
      table[i] = static_cast<std::uint8_t>(i);
}

// Once a scanner exists, a further call only resets the host image and ignores the callbacks
// passed. A failed open or identification drops the scanner, so the next call starts from the
// beginning.
int CommandInterpreter::Open(IoCallback read, IoCallback write) {
  if (!reply_) return 0;
  if (!scanner_) {
    scanner_.reset(new (std::nothrow) ModelScanner);
    if (!scanner_) return 0;
    scanner_->SetUnitByte(0);
    scanner_->SetCallbacks(read, write);
    if (!scanner_->OpenDevice(info_)) {
      scanner_.reset();
      return 0;
    }
    ResetScanSettings();
    const int identified = scanner_->BuildIdentity(identity_);
    info_.option_width = identity_.option_width;
    info_.option_height = identity_.option_height;
    scanner_->SetSyncRead(1);
    if (!identified) {
      scanner_.reset();
      return 0;
    }
  }
  ResetHostImage();
  return 1;
}

// Returns 1 for every status but busy, errors included; BeginCommand asks again to tell them
// apart. Needs a scanner.
int CommandInterpreter::WaitWhileBusy() {
  const std::uint64_t start = MonotonicMs();
  while (scanner_->GetOptionStatus() == kTargetBusy) {
    if (MonotonicMs() - start >= kBusyWaitMs) return 0;
    SleepMs(kBusyPollMs);
  }
  return 1;
}

int CommandInterpreter::BeginCommand(unsigned char* data, unsigned& len) {
  if (len == 0 || !scanner_) return 0;
  pending_ = MakeCommand(data[0], len >= 2 ? data[1] : 0);
  reply_byte_ = kAck;
  own_check_failed_ = false;
  // A unit busy for the whole wait has failed the command as much as one
  // that reports an error.
  if (!WaitWhileBusy()) {
    status_ |= kStatusFailed;
    return 0;
  }
  SetOptionUnitBit();
  const int status = scanner_->GetOptionStatus();
  sticky_ = status == -1 ? -1 : 0;
  if (status != kTargetCheckCondition && status != -1) return 1;
  device_error_ = scanner_->GetLastError();
  // These conditions let the command go on, though device_error_ keeps the code.
  if (IsNotReadyFamily(device_error_)) return 1;
  own_check_failed_ = true;
  status_ |= kStatusFailed;
  SleepMs(kFailurePauseMs);
  // Tells InitializeCommand to clear the error and release the unit.
  device_error_flag_ = 1;
  return 0;
}

void CommandInterpreter::ResetScanSettings() {
  ScanWindowParams& s = setup_.scan;
  std::memset(&s, 0, sizeof s);
  s.x_resolution = 100;
  s.y_resolution = 66;
  s.width = InchPixels(Base(), info_.document_width);
  s.length = InchPixels(Base(), info_.document_height);
  s.scan_mode = 0;
  s.data_type = 2;
  s.threshold = 0x80;
  s.bit6_flag = 1;
  s.bit7_flag = 1;
  s.bit_depth = 8;
  s.output_depth = 8;
  ReleaseLut();
  header_[0] = 0x02;
  header_[1] = header_[2] = header_[3] = 0;
  reply_byte_ = kAck;
  // Without a scanner only the stored settings are reset. Otherwise the reply byte may turn to NAK
  // below, so a caller with an answer of its own must set it afterwards.
  if (!scanner_) return;
  ScanOptions o{};
  o.calibrate = 1;
  o.window_flag = 1;
  o.option_value = 1;
  o.vendor_byte = 0;
  o.transfer_limit = kTransferSize;
  o.subsampling_code = 0;
  if (!scanner_->SetScanParams(o)) reply_byte_ = kNak;
}

// Returns 1 so that the row's next state is entered and the host can read the NAK. The pending ESC
// '@' then leads back to state 1 instead of on to the parameters.
int CommandInterpreter::FailWithNak() {
  reply_byte_ = kNak;
  pending_ = MakeCommand(kLeadEsc, '@');
  status_ |= kStatusFailed;
  return 1;
}

// Also returns 1: the host still gets its read, and the failure is carried in abort_ and status_.
int CommandInterpreter::FailTransferStart() {
  abort_ = 1;
  status_ |= kStatusFailed;
  return 1;
}

}  // namespace rulak
