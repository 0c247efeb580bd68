// Inside libvexa-caps: the fixed paths, the limits, the feature kinds of the
// reader, and what the parts of the library share.
#ifndef VEXA_SUPPORT_CAPS_CAPS_PRIVATE_H
#define VEXA_SUPPORT_CAPS_CAPS_PRIVATE_H

#include <cstddef>
#include <unordered_map>
#include <unordered_set>

#include "support/caps/vexa-caps.h"
#include "support/utils/quiet-xml.h"

namespace caps {

constexpr char kCommonCapPath[] = "/usr/local/Tarvo/core/norda-common.xml";
static_assert(sizeof kCommonCapPath <= 39, "fits the reader's path buffer");

// Callers read values into buffers of this size: every text of the database
// and of the settings must be shorter.
constexpr std::size_t kValueBufferSize = 256;

// The most ids that one block of the settings file, one print mode of a
// capability file or its printer data gives: far more than the numbering
// has, few enough that the lists stay short for their users, who search
// them from the head.
constexpr std::size_t kMaxOptions = 1024;

// Adds records to a context list as AddContextListCap does (a value
// replaces that of the record with its id, a new id goes to the head), but
// each in constant time, and at most kMaxOptions new ids.
class ContextAdder {
 public:
  enum Result { kAdded = 0, kNoMemory = 1, kTooMany = 2 };
  explicit ContextAdder(ContextNode** list = nullptr) : list_(list) {}
  // Starts over on another list.
  void reset(ContextNode** list) noexcept;
  Result add(int id, const char* value) noexcept;

 private:
  ContextNode** list_;
  bool indexed_ = false;  // the records the list held at the start are in index_
  std::size_t added_ = 0;
  std::unordered_map<int, ContextNode*> index_;
};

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
// True when one of the "/"-separated items of `list` is `item`.
bool list_has(const char* list, const char* item);

// Both passes of the reader over the two files and, in view 2, the "ql"
// feature: GetDatabase with the common file's path given. `recorded` (may
// be null) receives the first error either pass recorded without failing.
// On failure the partial database is released and state->database is null.
int read_database(const char* model_path, const char* common_path, CapParserState* state,
                  int* recorded);

// --- the handle ---------------------------------------------------------------

// Where a model's files are installed: the capability file and the default
// settings file are kPrinterDir + model + "/" + model + ".xml" and
// kPrinterDir + model + "/vexarc_" + model.
constexpr char kPrinterDir[] = "/usr/local/Tarvo/printer/";
constexpr char kSavedSettingsPath[] = "/etc/vexarc";
constexpr char kLocaleDir[] = "/usr/share/locale";

// The files a handle is opened from.
struct CapFiles {
  const char* model;   // the model's capability file
  const char* common;  // the common capability file
  const char* saved;   // settings applied in open mode 1, or null for none
};

// OpenCap after the printer's paths and text domain are settled: reads the
// database in the view of `mode`, builds the defaults and chains the lists.
int open_handle(CapHandle** handle, const CapFiles& files, int mode, char* error_text);

// The model name of the capability file (option 46), or null.
const char* model_of(const CapHandle* handle);

// Adds the default settings to `target` and makes the default print mode the
// handle's. 0 or 40.
int build_default_context(CapHandle* handle, ContextNode** target);
// Merges `source` into `target`: a value the target holds becomes the first
// item of the source's value list (the target's ink set stays); an id it
// lacks gets the whole source value. 0 or 40.
int merge_context(ContextNode** target, const ContextNode* source);
// A copy of a list in the same order (only the ids `keep` holds, when it
// is given), or null with 40 in *result.
using SettingIds = std::unordered_set<int>;
ContextNode* copy_context(const ContextNode* list, int* result, const SettingIds* keep = nullptr);

// The ids of the model's print settings: those of the features of its
// capability files and of the values of its print modes, and the ink and
// the bottom margin, which the defaults always hold. Nothing else that a
// settings file may carry (paths, the printer's own data, the print mode's
// number) is one of them. Throws when memory runs out.
SettingIds print_setting_ids(const CapDatabase* database);

// LoadVexarcFile, keeping only the options whose ids `keep` holds (all
// without it): any other option is passed over unread, whatever it holds.
int load_settings(const char* model, const char* path, ContextNode** list, const SettingIds* keep);

// The print modes of an ink (option 12): "COLOR", "MONO" or "ABWP"; false for
// a missing or other ink.
bool ink_group(const CapDatabase* database, const char* ink, PrintModeNode** modes);
// True when the mode's value list for `id` is absent or holds `value`.
bool check_mode_value(const ContextNode* values, int id, const char* value);

// Copies at most kValueBufferSize - 1 bytes and a terminating zero; a null
// text copies as "".
void copy_text(char* buffer, const char* text);

using utils::QuietXml;

// The exports are plain C: a C++ allocation that fails gives `on_failure`
// (the memory code) instead of an exception leaving the library.
template <typename Body>
int no_throw(Body body, int on_failure = VEXA_ERR_NO_MEMORY) noexcept {
  try {
    return body();
  } catch (...) {
    return on_failure;
  }
}

// Releases a database with all its lists. Lists chained into another (the
// common features after the model's, the printer context after the printer
// data) are released once.
void free_database(CapDatabase* database);
void free_caps(CapNode* list);
void free_elements(ElementNode* list);
void free_modes(PrintModeNode* list);

}  // namespace caps

#endif  // VEXA_SUPPORT_CAPS_CAPS_PRIVATE_H
