// Waiting for the unit to become ready.
//
// Every wait measures with the monotonic clock and 64-bit differences, so
// neither a stepped wall clock nor the 32-bit tick wrap can stretch or cut
// it short.

#include "scanner/interp/platform.h"
#include "scanner/interp/scanner-base.h"

namespace rulak {
namespace {

constexpr std::uint32_t kPollMs = 250;
// A unit that answers BUSY is given this long, whatever the caller asked.
constexpr std::uint64_t kBusyLimitMs = 60000;

}  // namespace

int ScannerBase::WaitReady(std::uint32_t timeout_ms) {
  std::uint8_t inquiry[kInquirySize];
  if (!Inquire(inquiry)) return 0;
  if (inquiry[40] & 0x02) return 0;
  const std::uint64_t start = MonotonicMs();
  bool busy = false;
  for (;;) {
    const std::uint64_t elapsed = MonotonicMs() - start;
    if (elapsed >= timeout_ms && !(busy && elapsed <= kBusyLimitMs)) break;
    busy = false;
    std::uint8_t status = 0;
    if (device_->TestUnitReady(status)) {
      if (status == kTargetGood) return 1;
      if (status == kTargetReservationConflict) {
        KeepReservationConflict();
        return 0;
      }
    } else {
      TakeChannelError();
      if (status == kTargetCheckCondition) {
        if (!IsNotReadyFamily(last_error_)) return 0;
      } else if (status == kTargetBusy) {
        busy = true;
      } else if (status != kTargetGood) {
        return 0;
      }
    }
    SleepMs(kPollMs);
  }
  std::uint8_t status = 0;
  if (device_->TestUnitReady(status) && status == kTargetGood) return 1;
  last_error_ = kErrReadyTimeout;
  return 0;
}

int ScannerBase::WaitReady() {
  std::uint8_t inquiry[kInquirySize];
  if (!Inquire(inquiry)) return 0;
  const std::uint64_t start = MonotonicMs();
  for (;;) {
    std::uint8_t status = 0;
    if (device_->TestUnitReady(status)) {
      if (status == kTargetGood) return 1;
      if (status == kTargetReservationConflict) {
        KeepReservationConflict();
        return 0;
      }
    } else {
      TakeChannelError();
      const bool again = status == kTargetGood || status == kTargetBusy ||
                         (status == kTargetCheckCondition && IsNotReadyFamily(last_error_));
      if (!again) return 0;
    }
    // A unit that never becomes ready must not hold the front-end for ever.
    if (MonotonicMs() - start > kBusyLimitMs) {
      last_error_ = kErrReadyTimeout;
      return 0;
    }
    SleepMs(kPollMs);
  }
}

}  // namespace rulak
