// The host-adapter dispatcher and the exchange of one command with the
// device: command block out, then phase replies until the device completes.

#include <cstring>

#include "scanner/interp/scsi-device.h"

namespace rulak {
namespace {

void SignalCompletion(SrbExecScsiCmd* srb) {
  if ((srb->flags & kSrbPosting) && srb->post) srb->post(srb);
  // No request carries kSrbEventNotify, so there is no event to signal.
}

void FillField(char* field, std::size_t cap, const char* text) {
  std::strncpy(field, text, cap);
}

}  // namespace

std::uint32_t ScsiDevice::ExecuteSrb(SrbHeader* srb) {
  if (srb->adapter != 0) {
    srb->status = kSrbNoAdapter;
    return kSrbNoAdapter;
  }
  switch (srb->command) {
    case kSrbHaInquiry: {
      auto* inquiry = static_cast<SrbHaInquiry*>(srb);
      inquiry->status = kSrbComplete;
      FillField(inquiry->manager_id, sizeof inquiry->manager_id, "Still Image");
      FillField(inquiry->adapter_id, sizeof inquiry->adapter_id, "STIASPI:1.800");
      inquiry->adapter_count = 1;
      inquiry->own_id = 0;
      inquiry->adapter_params[2] = 2;
      std::memset(inquiry->adapter_params + 4, 0xFF, 4);
      return 1;
    }
    case kSrbGetDeviceType: {
      auto* query = static_cast<SrbGetDeviceType*>(srb);
      if (query->target != 0) {
        srb->status = kSrbNoAdapter;
        return kSrbNoAdapter;
      }
      query->status = kSrbComplete;
      query->device_type = 6;  // scanner
      return 1;
    }
    case kSrbExecScsiCmd: {
      auto* cmd = static_cast<SrbExecScsiCmd*>(srb);
      if (cmd->target != 0) {
        srb->status = kSrbNoAdapter;
        return kSrbNoAdapter;
      }
      cmd->status = kSrbPending;
      bool failed = SubmitSrb(0, cmd, kSrbSize) != 0;
      if (!failed && cmd->target_status == kTargetCheckCondition && cmd->status == kSrbError) {
        sense_srb_ = SrbExecScsiCmd{};
        sense_srb_.command = kSrbExecScsiCmd;
        sense_srb_.adapter = cmd->adapter;
        sense_srb_.target = cmd->target;
        sense_srb_.flags = cmd->flags;
        sense_srb_.cdb_length = 6;
        sense_srb_.cdb[0] = 0x03;
        sense_srb_.cdb[4] = static_cast<std::uint8_t>(kSenseLength);
        sense_srb_.data_length = kSenseLength;
        sense_srb_.data = cmd->sense;
        sense_srb_.sense_length = static_cast<std::uint8_t>(kSenseLength);
        const bool moved = data_moved_;
        failed = SubmitSrb(0, &sense_srb_, kSrbSize) != 0;
        data_moved_ = moved;  // the sense data are not the command's data
        current_ = cmd;
      }
      if (failed) {
        cmd->adapter_status = kAdapterSubmitFailed;
        cmd->target_status = kTargetBusy;
        cmd->status = kSrbError;
        SignalCompletion(cmd);
        return kSrbError;
      }
      if ((cmd->sense[2] & 0x0F) == 2) {
        cmd->target_status = kTargetCheckCondition;
        cmd->status = kSrbError;
      }
      SignalCompletion(cmd);
      return 0;
    }
    default:
      return 0;
  }
}

int ScsiDevice::SubmitSrb(std::uint8_t, SrbExecScsiCmd* srb, std::uint32_t length) {
  if (!srb || !length) return kErrInvalidArgument;
  current_ = srb;
  return TransferCommand() ? 0 : -1;
}

bool ScsiDevice::TransferCommand() {
  SrbExecScsiCmd* srb = current_;
  data_moved_ = false;
  srb->status = kSrbPending;
  if (!write_(srb->cdb, srb->cdb_length)) {
    srb->status = kSrbError;
    return false;
  }
  std::uint32_t remaining = srb->data_length;
  // After one data phase nothing remains, so a second one ends the loop:
  // at most three replies are read.
  // A read callback that returns 0 did not deliver: the exchange fails as
  // when a write fails.
  for (;;) {
    std::uint8_t reply[kDeviceReplySize] = {};
    if (!read_(reply, kDeviceReplySize)) {
      srb->status = kSrbError;
      return false;
    }
    switch (reply[0]) {
      case kPhaseEnd:
        return true;
      case kPhaseDataIn:
        if (remaining == 0) {
          srb->status = kSrbAborted;
          srb->adapter_status = kAdapterPhaseError;
          return true;
        }
        // A short delivery must not hand on what the buffer held before.
        std::memset(srb->data, 0, remaining);
        if (!read_(srb->data, remaining)) {
          srb->status = kSrbError;
          return false;
        }
        remaining = 0;
        data_moved_ = true;
        break;
      case kPhaseDataOut:
        if (remaining == 0) {
          srb->status = kSrbAborted;
          srb->adapter_status = kAdapterPhaseError;
          return true;
        }
        if (!write_(srb->data, remaining)) {
          srb->status = kSrbError;
          return false;
        }
        remaining = 0;
        break;
      case kPhaseComplete:
        srb->status = kSrbComplete;
        srb->target_status = reply[1];
        if (reply[1] == kTargetCheckCondition || reply[1] == kTargetBusy) srb->status = kSrbError;
        return true;
      default:
        srb->status = kSrbError;
        return false;
    }
  }
}

std::int32_t ScsiDevice::LastRequestCode() const {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(srb_.cdb[0]) << 24 |
                                   static_cast<std::uint32_t>(srb_.status) << 16 |
                                   static_cast<std::uint32_t>(srb_.adapter_status) << 8 |
                                   srb_.target_status);
}

int ScsiDevice::WaitSrbDone(std::uint32_t ms) {
  last_timeout_ms_ = ms;
  ExecuteSrb(&srb_);
  switch (srb_.status) {
    case kSrbComplete:
      if (srb_.adapter_status == 0) return 1;
      last_error_ = LastRequestCode();
      return srb_.adapter_status == kAdapterDataOverrun ? 1 : 0;
    case kSrbError:
      last_error_ = LastRequestCode();
      if (srb_.target_status == kTargetCheckCondition) DecodeSense(srb_.sense);
      return 0;
    case kSrbPending:
      // Only an exchange that ended with phase 0x10 leaves a request
      // pending; nothing completes it later.
      last_error_ = kErrPending;
      return 0;
    default:
      last_error_ = LastRequestCode();
      return 0;
  }
}

}  // namespace rulak
