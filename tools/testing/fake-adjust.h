// A fake of the adjustment library's fourteen functions for the navigator's
// tests: pages from a table the test gives, every call written to a log.
#ifndef VEXA_TOOLS_TESTING_FAKE_ADJUST_H
#define VEXA_TOOLS_TESTING_FAKE_ADJUST_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "programs/navi/adj-library.h"

namespace fake_adjust {

struct Page {
  std::string message;
  int choices = -1;
  int default_choice = -1;
  std::vector<int> actions;
  std::string picture = "S1901";
};

struct Model {
  std::vector<int> ids;                       // empty: ReferAdjID gives null
  std::map<int, int> sets;                    // GetAlignValue by id
  std::map<std::pair<int, int>, Page> pages;  // by id and page number
  int fix_result = 1;                         // what FixAdjPage returns
};

// This model's pages: adjustments 8 (five sets), 2 and 6 (one set each).
Model AlignmentModel();

// Makes `model` the fake's and clears the log; the functions and a handle.
AdjFunctions Install(const Model& model);
AdjHandle* Handle();
Model& Current();

// Every call since Install, one line each, e.g. "SetAdjValue 8 0 4".
const std::vector<std::string>& Log();
void ClearLog();
int CurrentPage();

}  // namespace fake_adjust

#endif  // VEXA_TOOLS_TESTING_FAKE_ADJUST_H
