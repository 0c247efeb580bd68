// Inside libvexa-caps: the fixed paths, the limits, the feature kinds of the
// reader, and what the parts of the library share.
#ifndef VEXA_SUPPORT_CAPS_CAPS_PRIVATE_H
#define VEXA_SUPPORT_CAPS_CAPS_PRIVATE_H

#include <cstddef>

#include "support/caps/vexa-caps.h"

namespace caps {

constexpr char kCommonCapPath[] = "/usr/local/Tarvo/core/norda-common.xml";
static_assert(sizeof kCommonCapPath <= 39, "fits the reader's path buffer");

// Callers read values into buffers of this size: every text of the database
// and of the settings must be shorter.
constexpr std::size_t kValueBufferSize = 256;

// What a "feature", "constraint" or "mode" of a capability file is to the
// reader; kSkipped for one that the view does not take.
enum FeatureKind {
  kSkipped = 0,
  kPlainFeature = 1,
  kPrinterDataFeature = 2,  // feature 53
  kPaperSizeFeature = 3,    // feature 1
  kConstraint = 4,
  kColorMode = 5,
  kMonoMode = 6,
  kAbwpMode = 7,
  kCommonFeature = 8,
};

// The reader's element states.
enum ElementState {
  kBeforeRoot = 0,
  kInPrinter = 1,
  kInFeature = 2,
  kInConstraint = 3,
  kInPrintMode = 4,
  kInMode = 5,
  kInOption = 6,
  kInProperty = 7,
  kAfterRoot = 8,
};

// The whole text as a decimal int, without blanks or other characters.
bool parse_int(const char* text, int* value);

// Both passes of the reader over the two files and, in view 2, the "ql"
// feature: GetDatabase with the common file's path given. `recorded` (may
// be null) receives the first error either pass recorded without failing.
// On failure the partial database is released and state->database is null.
int read_database(const char* model_path, const char* common_path, CapParserState* state,
                  int* recorded);

// Releases a database with all its lists. Lists chained into another (the
// common features after the model's, the printer context after the printer
// data) are released once.
void free_database(CapDatabase* database);
void free_caps(CapNode* list);
void free_elements(ElementNode* list);
void free_modes(PrintModeNode* list);

}  // namespace caps

#endif  // VEXA_SUPPORT_CAPS_CAPS_PRIVATE_H
