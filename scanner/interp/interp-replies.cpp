// The state-1 commands that answer with data: identity, resolution list,
// status, product, device data and region replies behind an information
// header, and the header-less FS I, FS F and FS S replies.

#include <algorithm>
#include <cstring>

#include "scanner/interp/interpreter.h"
#include "scanner/interp/platform.h"
#include "scanner/interp/wire.h"

namespace rulak {

namespace {

// Limits the polling of a busy unit in DeviceStatus; with pauses of 500 ms that is about 60
// questions.
constexpr std::uint64_t kStatusPollMs = 30000;
constexpr std::uint32_t kStatusPauseMs = 500;
constexpr std::uint32_t kExtIdentitySize = 80;
constexpr std::uint32_t kExtStatusSize = 16;
constexpr std::uint32_t kParameterBlockSize = 64;

}  // namespace

// Counted at the base resolution, the unit of the scan window, and not at the resolution the host
// asked for.
std::uint32_t CommandInterpreter::FlatbedWidthPixels() const {
  return InchPixels(Base(), info_.document_width);
}

std::uint32_t CommandInterpreter::FlatbedLengthPixels() const {
  return InchPixels(Base(), info_.document_height);
}

// The 19 bytes are two identifying letters, four groups of 'R' and a 16-bit resolution, then 'A'
// with the flatbed width and length. The four resolutions are fixed here and do not come from the
// device's lists.
int CommandInterpreter::IdentityCommand(unsigned char* data, unsigned& len) {
  if (!BeginCommand(data, len)) return 1;
  PrepareReply(19);
  std::uint8_t* r = reply_.get();
  r[0] = 'D';
  r[1] = '7';
  const std::uint16_t resolutions[] = {75, 150, 300, 600};
  for (int i = 0; i < 4; ++i) {
    r[2 + 3 * i] = 'R';
    PutLe16(r + 3 + 3 * i, resolutions[i]);
  }
  r[14] = 'A';
  PutLe16(r + 15, FlatbedWidthPixels());
  PutLe16(r + 17, FlatbedLengthPixels());
  return 1;
}

// The lists start at byte 14, with a two-byte gap after the main list and two bytes after the sub
// list. Four main and three sub values give 18 + 14 = 32 bytes: main at 14 to 21, sub at 24 to 29.
int CommandInterpreter::ResolutionListCommand(unsigned char* data, unsigned& len) {
  if (!BeginCommand(data, len)) return 1;
  const ValueList<20>& main = identity_.main_resolutions;
  const ValueList<20>& sub = identity_.sub_resolutions;
  // The limit of 19 matches the one in Listed, so a resolution reported here is one that
  // ApplyResolution can find.
  const int mains = std::min<int>(main.count(), 19);
  const int subs = std::min<int>(sub.count(), 19);
  PrepareReply(static_cast<std::uint16_t>(18 + 2 * (mains + subs)));
  std::uint8_t* r = reply_.get();
  PutLe16(r, Base());
  r[2] = info_.half_res_calibration ? 0x2A : 0x55;
  if (info_.type == 0) r[2] |= 0x80;
  std::uint8_t* p = r + 14;
  for (int i = 0; i < mains; ++i, p += 2)
    PutLe16(p, main.at(i));
  p += 2;
  for (int i = 0; i < subs; ++i, p += 2)
    PutLe16(p, sub.at(i));
  return 1;
}

// Returns the status byte for both status replies. Needs a scanner, which the callers check. The
// extended form also reports bit 0 and reservation conflicts, and leaves status_ alone; in the
// plain form a conflict answer to the status question counts as a failure.
std::uint8_t CommandInterpreter::DeviceStatus(bool extended, bool own_failure) {
  scanner_->ClearErrorFlags();
  std::uint8_t ds = 0;
  auto failed = [&] {
    ds |= kStatusFailed;
    if (!extended) status_ |= kStatusFailed;
  };
  // Without a failure of this command's own device check, the unit is
  // asked afresh; a failure of an earlier command is not judged again.
  if (!own_failure) {
    const std::uint64_t start = MonotonicMs();
    for (;;) {
      const int r = scanner_->GetOptionStatus();
      if (extended) ds |= 0x01;
      if (r == kTargetGood) return ds;
      if (r == kTargetBusy) {
        if (MonotonicMs() - start > kStatusPollMs) {
          ds |= kStatusFailed;
          return ds;
        }
        SleepMs(kStatusPauseMs);
        continue;
      }
      if (extended && r == kTargetReservationConflict) return ds | kStatusConflict;
      // This answer alone goes on to the judgement of device_error_ below the loop, with the error
      // just read; the others return from here.
      if (r == kTargetCheckCondition) {
        device_error_ = scanner_->GetLastError();
        break;
      }
      failed();
      return ds;
    }
  }
  if (extended && scanner_->HasReservationConflict()) return ds | kStatusConflict;
  // A unit that is merely not ready has not failed. Bit 1 tells the host that a scan still holds
  // its reservation.
  if (IsNotReadyFamily(device_error_)) {
    if (scanner_->ReservedByScan()) ds |= 0x02;
    return ds;
  }
  scanner_->SetErrorFlag(device_error_);
  failed();
  // After a real error the reservation held for a scan is given back; the flag is cleared with it
  // so that it is not released a second time.
  if (scanner_->ReservedByScan()) {
    scanner_->ReleaseUnit();
    scanner_->ClearReservedByScan();
  }
  device_error_flag_ = 1;
  return ds;
}

int CommandInterpreter::ExtStatusCommand(unsigned char* data, unsigned& len) {
  // The status reply is delivered even when the device check failed.
  const bool began = BeginCommand(data, len);
  // BeginCommand may have failed for want of a scanner, and DeviceStatus uses it without a test.
  if (!scanner_) return 1;
  PrepareReply(42);
  std::uint8_t* r = reply_.get();
  // If the device check of this very command failed, its error is judged as it stands instead of
  // asking the unit again.
  r[0] = DeviceStatus(false, !began && own_check_failed_);
  r[11] = 0xC0;
  PutLe16(r + 12, FlatbedWidthPixels());
  PutLe16(r + 14, FlatbedLengthPixels());
  std::memcpy(r + 26, identity_.model, sizeof identity_.model);
  return 1;
}

int CommandInterpreter::StatusCommand(unsigned char* data, unsigned& len) {
  if (BeginCommand(data, len)) PrepareReply(0);
  return 1;
}

// Skips BeginCommand, so the device is not asked for anything. It therefore sets pending_ and the
// ACK itself. At least one byte of data must be present; a missing second byte counts as 0.
int CommandInterpreter::QuickStatusCommand(unsigned char* data, unsigned& len) {
  pending_ = MakeCommand(data[0], len >= 2 ? data[1] : 0);
  reply_byte_ = kAck;
  PrepareReply(1);
  return 1;
}

// Vendor, model and firmware go to the fixed places 0, 8 and 24. The field is filled with spaces
// first, so a firmware text shorter than four characters ends in spaces and not in zero bytes.
int CommandInterpreter::ProductInfoCommand(unsigned char* data, unsigned& len) {
  if (!BeginCommand(data, len)) return 1;
  PrepareReply(28);
  std::uint8_t* r = reply_.get();
  std::memset(r, ' ', 28);
  std::memcpy(r, identity_.vendor, sizeof identity_.vendor);
  std::memcpy(r + 8, identity_.model, sizeof identity_.model);
  for (int i = 0; i < 4 && info_.firmware[i]; ++i)
    r[24 + i] = static_cast<std::uint8_t>(info_.firmware[i]);
  return 1;
}

int CommandInterpreter::DeviceDataCommand(unsigned char* data, unsigned& len) {
  if (!BeginCommand(data, len)) return 1;
  PrepareReply(24);
  // The header still goes out on failure, so the failure is noted in status_ and not by the return
  // value.
  if (!scanner_->GetDeviceCharacteristics(reply_.get(), 24)) status_ |= kStatusFailed;
  return 1;
}

// Reads the full 24 bytes into a local buffer and copies six 16-bit values in a new order, pairing
// 12 with 18, 14 with 20 and 16 with 22. On failure nothing from that buffer reaches the reply.
int CommandInterpreter::DeviceDataShortCommand(unsigned char* data, unsigned& len) {
  if (!BeginCommand(data, len)) return 1;
  PrepareReply(12);
  std::uint8_t device[24] = {};
  if (!scanner_->GetDeviceCharacteristics(device, sizeof device)) {
    status_ |= kStatusFailed;
    return 1;
  }
  const int offsets[] = {12, 18, 14, 20, 16, 22};
  for (int i = 0; i < 6; ++i)
    PutLe16(reply_.get() + 2 * i, GetLe16(device + offsets[i]));
  return 1;
}

// Ten letters, nine spaces and a closing zero make up the 20 bytes.
int CommandInterpreter::RegionCommand(unsigned char* data, unsigned& len) {
  if (!BeginCommand(data, len)) return 1;
  PrepareReply(20);
  std::uint8_t* r = reply_.get();
  std::memcpy(r, "World Wide", 10);
  std::memset(r + 10, ' ', 9);
  r[19] = 0;
  return 1;
}

// The FS replies have no header to carry a failure: what cannot be
// prepared is delivered as zeros, never as the bytes of an earlier reply.

int CommandInterpreter::ExtIdentityCommand(unsigned char* data, unsigned& len) {
  // Length and zeros are set before BeginCommand, because a failure there returns at once and the
  // reply is delivered as it stands.
  reply_length_ = kExtIdentitySize;
  std::uint8_t* r = reply_.get();
  std::memset(r, 0, kExtIdentitySize);
  if (!BeginCommand(data, len)) return 1;
  r[0] = 'D';
  r[1] = '7';
  PutLe32(r + 4, Base());
  // An empty list has no first entry, so 0 is reported for it.
  PutLe32(r + 8, identity_.sub_resolutions.count() ? identity_.sub_resolutions.at(0) : 0);
  PutLe32(r + 12, Base());
  PutLe32(r + 16, 0x7FF0);
  PutLe32(r + 20, FlatbedWidthPixels());
  PutLe32(r + 24, 7020);
  std::memcpy(r + 46, identity_.model, sizeof identity_.model);
  std::memcpy(r + 62, info_.firmware, 4);
  r[66] = 16;
  r[67] = 8;
  return 1;
}

// The extended counterpart of ExtStatusCommand: the same rule decides whether the unit is asked
// again, but the failure shows in byte 0 only and status_ is not changed by it.
int CommandInterpreter::ExtDeviceStatusCommand(unsigned char* data, unsigned& len) {
  reply_length_ = kExtStatusSize;
  std::uint8_t* r = reply_.get();
  std::memset(r, 0, kExtStatusSize);
  const bool began = BeginCommand(data, len);
  if (!scanner_) return 1;
  r[0] = DeviceStatus(true, !began && own_check_failed_);
  r[3] = 0xC0;
  return 1;
}

// Reads the window back from the device and undoes the steps of DeviceWindow, so that the block
// can be handed to ApplyAllParameters. Byte positions have to match in both methods.
int CommandInterpreter::ScanParametersCommand(unsigned char* data, unsigned& len) {
  reply_length_ = kParameterBlockSize;
  std::uint8_t* r = reply_.get();
  std::memset(r, 0, kParameterBlockSize);
  if (!BeginCommand(data, len)) return 1;
  ScanWindowParams w{};
  if (!scanner_->GetWindowParams(w)) return 1;
  const std::uint64_t b = Base();
  const std::uint64_t rm = w.x_resolution, rs = w.y_resolution;
  std::uint64_t x = w.left, y = w.top, width = w.width, height = w.length;
  // The window of a half-resolution scan is in half units, halved from
  // whole ones: it is known to a unit, which the nearest pixel at the scan
  // resolution makes good.
  const bool halved = info_.half_res_calibration && b / 2 >= rm;
  if (halved) {
    x *= 2;
    y *= 2;
    width *= 2;
    height *= 2;
  }
  // Converts base units to pixels at the scan resolution. With base 600 and resolution 200, host
  // pixel 101 is unit 303, stored as 151 halves and read as 302; adding 300 before the division
  // gives 101, where plain truncation would give 100.
  auto pixels = [&](std::uint64_t v, std::uint64_t res) {
    return static_cast<std::uint32_t>((v * res + (halved ? b / 2 : 0)) / b);
  };
  std::uint64_t xs = pixels(x, rm);
  const int mode = w.scan_mode;
  if (mode >= 3 && mode <= 5) {
    // The option unit's windows are mirrored and moved by the document's
    // offsets or the film margin; report the host's origin, so that the
    // block written back scans the same window.
    std::int64_t xd =
        static_cast<std::int64_t>(x) - (mode == 3 ? DocumentOffsetX() : OptionMarginPixels());
    // The offset subtracted from y is at most y itself, because the unsigned value would otherwise
    // wrap round to a huge one.
    if (mode == 3) {
      y -= std::min<std::uint64_t>(y, static_cast<std::uint64_t>(std::max(0, DocumentOffsetY())));
      xd = std::max<std::int64_t>(xd, 0);
    }
    const float area = mode == 3 ? identity_.kind28_width : identity_.kind31_width;
    // Mirrors the position back: the distance from the window's end to the far edge of the area is
    // the host's left edge. A negative distance is reported as 0.
    const std::int64_t span =
        static_cast<std::int64_t>(InchPixels(Base(), area)) - xd - static_cast<std::int64_t>(width);
    xs = span > 0 ? pixels(static_cast<std::uint64_t>(span), rm) : 0;
  }
  PutLe32(r + 0, static_cast<std::uint32_t>(rm));
  PutLe32(r + 4, static_cast<std::uint32_t>(rs));
  PutLe32(r + 8, static_cast<std::uint32_t>(xs));
  PutLe32(r + 12, pixels(y, rs));
  PutLe32(r + 16, pixels(width, rm));
  PutLe32(r + 20, pixels(height, rs));
  // Modes 0x12 and 0x13 share data type 2 and both read back as 0x13. Likewise 0x00 and 0x20 share
  // colour selection 2, which reads back as 0x20.
  if (w.data_type == 2)
    r[24] = 0x13;
  else
    r[24] = w.colour_selection == 1   ? 0x10
            : w.colour_selection == 2 ? 0x20
            : w.colour_selection == 4 ? 0x30
                                      : 0x00;
  r[25] = w.bit_depth;
  // Indexed by scan mode, the reverse of ApplyOptionMode: mode 2 is unit 1 with option mode 1, and
  // mode 5 is unit 5 with option mode 1.
  static constexpr std::uint8_t kUnit[6] = {0, 1, 1, 1, 5, 5};
  static constexpr std::uint8_t kMode[6] = {0, 0, 1, 0, 0, 1};
  if (mode >= 0 && mode <= 5) {
    r[26] = kUnit[mode];
    r[37] = kMode[mode];
  }
  // These three come from the host's settings; the window read from the device is not consulted
  // for them.
  r[27] = setup_.host.param_g;
  r[28] = setup_.host.block_lines;
  r[29] = setup_.host.gamma_mode;
  r[33] = w.threshold;
  return 1;
}

}  // namespace rulak
