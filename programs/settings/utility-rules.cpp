// The Utility page's rows: see the header.
#include "programs/settings/utility-rules.h"

#include <cerrno>
#include <cstring>

#include "programs/settings/ink-status.h"

namespace settings {

// The order of the tests matters. The status monitor is settled first, so that an ink error cannot
// refuse it; then come the refusals, and only then the row's own action. On a warning,
// kHeadCleaningRow stops at the refusal while kNozzleCheckRow goes on to kPrint.
UtilityStep StepOf(int row, int status_flag) {
  UtilityStep step;
  if (row == kStatusMonitorRow) {
    step.kind = UtilityStep::kStart;
    step.program = kStatusMonitorProgram;
    return step;
  }
  if (status_flag == kStatusInkError ||
      (status_flag == kStatusWarning && row == kHeadCleaningRow)) {
    step.kind = UtilityStep::kRefuse;
    return step;
  }
  switch (row) {
    case kNozzleCheckRow:
    case kHeadCleaningRow:
      step.kind = UtilityStep::kPrint;
      break;
    case kAlignmentRow:
      step.kind = UtilityStep::kStart;
      step.program = kNavigatorProgram;
      break;
    case kConnectionRow:
      step.kind = UtilityStep::kStartWaited;
      step.program = kConnectionProgram;
      break;
    // The cutter's row and any unknown number keep the kNothing the step was created with.
    default:
      break;
  }
  return step;
}

std::string CannotStartText(int row, int error) {
  // The C library may reuse this buffer at the next strerror call, so the text is copied into the
  // returned string.
  const char* reason = std::strerror(error);
  switch (row) {
    case kStatusMonitorRow:
      return std::string("The Status Monitor cannot be started: ") + kStatusMonitorProgram + ": " +
             reason + ".\nThe status monitor " + kStatusMonitorProgram +
             " is a program of its own, not part of this driver package." +
             (error == ENOENT ? " Install it to use the Status Monitor." : "");
    case kAlignmentRow:
      return std::string("Print Head Alignment cannot be started: ") + kNavigatorProgram + ": " +
             reason + ".";
    case kConnectionRow:
      return std::string("The connection tool cannot be started: ") + kConnectionProgram + ": " +
             reason + ".";
    default:
      return "A problem has occurred.";
  }
}

}  // namespace settings
