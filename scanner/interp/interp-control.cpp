// The state-1 commands answered with one byte: initialisation, the start
// of a parameter command, paper movement, release of the unit and the
// start of the tone-table read-back.

#include "scanner/interp/interpreter.h"
#include "scanner/interp/platform.h"

namespace rulak {

namespace {

constexpr std::uint64_t kDocumentCheckMs = 15000;
constexpr std::uint32_t kRecoveryPauseMs = 100;
constexpr std::uint32_t kRecoveryWaitMs = 5000;

}  // namespace

int CommandInterpreter::InitializeCommand(unsigned char* data, unsigned& len) {
  if (!scanner_) return FailWithNak();
  scanner_->ClearReservedByScan();
  scanner_->ClearReservationConflict();
  // The command that clears a device error goes on when the check fails.
  BeginCommand(data, len);
  if (!WaitWhileBusy()) return FailWithNak();
  scanner_->ClearUnitFlags();
  override_ = 0;
  ResetScanSettings();
  ResetHostImage();
  if (device_error_flag_) {
    device_error_flag_ = 0;
    device_error_ = kNoError;
    if (scanner_->ReleaseUnit()) {
      SleepMs(kRecoveryPauseMs);
      scanner_->WaitReady(kRecoveryWaitMs);
      status_ = 0;
    }
  }
  return 1;
}

int CommandInterpreter::RecordParameterCommand(unsigned char* data, unsigned& len) {
  return BeginCommand(data, len) ? 1 : FailWithNak();
}

int CommandInterpreter::FormFeedCommand(unsigned char* data, unsigned& len) {
  return MoveMedium(data, len, true);
}

int CommandInterpreter::EndOfMediumCommand(unsigned char* data, unsigned& len) {
  return MoveMedium(data, len, false);
}

int CommandInterpreter::MoveMedium(unsigned char* data, unsigned& len, bool form_feed) {
  if (!BeginCommand(data, len)) return FailWithNak();
  reply_byte_ = kNak;
  const int kind = OptionKind();
  const bool unit = form_feed ? (kind == 1 || kind == 3) : kind == 1;
  if (!unit && setup_.host.param_u == 0) return 1;
  const std::uint8_t done = form_feed ? 0 : 1;
  std::uint8_t position = done;
  // Shortly after a scan of the option unit the document is known to be
  // there; otherwise it is looked for first.
  if (!have_last_scan_end_ || MonotonicMs() - last_scan_end_ms_ > kDocumentCheckMs) {
    const int found = LocateDocument();
    scanner_->ClearReservedByScan();
    if (found != kDocumentFound && found != kNoDocument) {
      have_last_scan_end_ = false;
      return 1;
    }
    position = found == kDocumentFound ? done : 255;
  } else {
    scanner_->ClearReservedByScan();
  }
  const int moved = form_feed ? scanner_->FormFeed(position) : scanner_->EndOfMedium(position);
  if (moved)
    reply_byte_ = kAck;
  else
    have_last_scan_end_ = false;
  return 1;
}

int CommandInterpreter::ReleaseCommand(unsigned char* data, unsigned& len) {
  if (!BeginCommand(data, len)) return FailWithNak();
  if (scanner_->ReservedByScan() || scanner_->Channel()->IsReserved())
    scanner_->Channel()->ReleaseUnit();
  scanner_->ClearReservedByScan();
  reply_byte_ = kAck;
  return 1;
}

int CommandInterpreter::ToneTableReadCommand(unsigned char* data, unsigned& len) {
  if (!BeginCommand(data, len)) return FailTransferStart();
  abort_ = 0;
  restart_ = 1;
  transfer_open_ = true;
  return 1;
}

}  // namespace rulak
