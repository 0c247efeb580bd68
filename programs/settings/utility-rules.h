// The Utility page's rows without GTK: what a row does after the last
// status the printer gave, and what is said when the program a row starts
// cannot be started.
#ifndef VEXA_PROGRAMS_SETTINGS_UTILITY_RULES_H
#define VEXA_PROGRAMS_SETTINGS_UTILITY_RULES_H

#include <string>

namespace settings {

// The rows, in the page's order.
enum UtilityRow {
  kConnectionRow,
  kStatusMonitorRow,
  kNozzleCheckRow,
  kHeadCleaningRow,
  kAlignmentRow,
  kAutoCutterRow
};

// The status monitor is not part of the package; the other two are.
constexpr char kStatusMonitorProgram[] = "zutstm";
constexpr char kNavigatorProgram[] = "zutnavi";
constexpr char kConnectionProgram[] = "zutd-tool";

struct UtilityStep {
  enum Kind {
    kRefuse,       // the error dialog of the row
    kStart,        // `program` is started and not waited for
    kStartWaited,  // `program` is started and waited for
    kPrint,        // the row's stream goes to the print command
    kNothing,
  };
  Kind kind = kNothing;
  const char* program = nullptr;
};

// What the row does with the status flag of the last timer tick
// (ink-status.h): an ink error refuses every row but the status monitor, a
// warning refuses head cleaning.
UtilityStep StepOf(int row, int status_flag);

// The dialog's text when the row's program could not be started (`error`
// is errno's code): the program and the reason, and for the status
// monitor that it is no part of this package.
std::string CannotStartText(int row, int error);

}  // namespace settings

#endif  // VEXA_PROGRAMS_SETTINGS_UTILITY_RULES_H
