// The Utility page's rows: what each does after the printer's last status,
// and what is said when its program cannot be started.
#include "programs/settings/utility-rules.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "programs/settings/ink-status.h"

namespace {

using settings::UtilityStep;

// Runs every row of the page against the three status flags, 18 calls of StepOf in all.
TEST(UtilityRowsTest, AnInkErrorRefusesAllButTheStatusMonitorAWarningHeadCleaning) {
  constexpr UtilityStep::Kind kRefuse = UtilityStep::kRefuse, kStart = UtilityStep::kStart,
                              kWaited = UtilityStep::kStartWaited, kPrint = UtilityStep::kPrint,
                              kNothing = UtilityStep::kNothing;
  struct Case {
    int row;
    UtilityStep::Kind normal, warning, ink_error;
    // Null for a row that starts no program. The name is compared only when the step starts one,
    // so a refused step may leave its program unset.
    const char* program;
  } const cases[] = {
      {settings::kConnectionRow, kWaited, kWaited, kRefuse, "zutd-tool"},
      {settings::kStatusMonitorRow, kStart, kStart, kStart, "zutstm"},
      {settings::kNozzleCheckRow, kPrint, kPrint, kRefuse, nullptr},
      {settings::kHeadCleaningRow, kPrint, kRefuse, kRefuse, nullptr},
      {settings::kAlignmentRow, kStart, kStart, kRefuse, "zutnavi"},
      {settings::kAutoCutterRow, kNothing, kNothing, kRefuse, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // The flag itself is the index below, so this depends on kStatusNormal, kStatusWarning and
    // kStatusInkError being 0, 1 and 2.
    const UtilityStep::Kind kinds[] = {c.normal, c.warning, c.ink_error};
    for (int flag :
         {settings::kStatusNormal, settings::kStatusWarning, settings::kStatusInkError}) {
      const UtilityStep step = settings::StepOf(c.row, flag);
      EXPECT_EQ(step.kind, kinds[flag]) << "flag " << flag;
      if (step.kind == kStart || step.kind == kWaited) {
        // Reports a table row that names no program for a step that starts one, and ends the whole
        // test there.
        ASSERT_NE(c.program, nullptr);
        EXPECT_STREQ(step.program, c.program);
      }
    }
  }
}

// A click that cannot start its program is never silent: the dialog names
// the program and the reason, and the status monitor as no part of the
// package.
TEST(UtilityRowsTest, AProgramThatCannotStartIsNamedWithTheReason) {
  // The two status monitor rows differ only in errno, to show that the advice to install it
  // follows ENOENT alone: with EACCES a program was found but may not be run.
  struct Case {
    int row, error;
    const char* text;
  } const cases[] = {
      {settings::kStatusMonitorRow, ENOENT,
       "The Status Monitor cannot be started: zutstm: No such file or directory.\nThe status "
       "monitor zutstm is a program of its own, not part of this driver package. Install it to "
       "use the Status Monitor."},
      {settings::kStatusMonitorRow, EACCES,
       "The Status Monitor cannot be started: zutstm: Permission denied.\nThe status monitor "
       "zutstm is a program of its own, not part of this driver package."},
      {settings::kAlignmentRow, ENOENT,
       "Print Head Alignment cannot be started: zutnavi: No such file or directory."},
      {settings::kConnectionRow, EACCES,
       "The connection tool cannot be started: zutd-tool: Permission denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The reasons are strerror's wording. A program begins in the "C" locale, which gives the
    // English text; a test program that switched to another language would fail these rows.
    EXPECT_EQ(settings::CannotStartText(c.row, c.error), c.text);
  }
}

}  // namespace
