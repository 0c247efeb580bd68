// The rules of the option pages, without GTK: which widgets a change of an
// option refreshes and in which order, what the ink setting shows of the
// colour-management page, the limits of the margin spins from the paper's
// geometry, the state of a check button from its allowed values, and the
// texts a colour entry takes.
#ifndef VEXA_PROGRAMS_SETTINGS_OPTION_RULES_H
#define VEXA_PROGRAMS_SETTINGS_OPTION_RULES_H

#include <string>
#include <vector>

#include "vexa/cap_records.h"

namespace settings {

// Owns an element list the capability library handed out.
class ElementList {
 public:
  ElementList() = default;
  ~ElementList() { reset(); }
  ElementList(const ElementList&) = delete;
  ElementList& operator=(const ElementList&) = delete;
  ElementNode* get() const { return list_; }
  // For a function that sets the list; what was held is released first.
  ElementNode** out() {
    reset();
    return &list_;
  }
  void reset();

 private:
  ElementNode* list_ = nullptr;
};

// The refresh steps, in their fixed order. R2 to R11 refill the option menu
// of that id (R10 and R11 only with a non-empty list), R1 refills menu 1 and
// then the margin limits, R3, R8 and R9 update a check button from its list
// (R3 only with a non-empty list), R13 greys out or restores the option-14
// row and the margin frame by option 13.
enum class Step { kR2, kR4, kR5, kR6, kR7, kR10, kR11, kR1, kR3, kR8, kR9, kR13 };
// The option a step works on.
int StepOption(Step step);

struct RefreshPlan {
  bool ink_rule = false;  // the ink rule first
  std::vector<Step> steps;
};
// What follows FixCapContext when option `changed_id` changed.
RefreshPlan PlanRefresh(int changed_id);

// The colour-management page by options 12 (ink) and 19 (mode).
constexpr int kScaleOptions[6] = {20, 21, 22, 24, 25, 26};
struct InkView {
  bool mode_row = false;    // option 19 shown
  bool toning_row = false;  // option 28 shown
  bool sliders_enabled = false;
  bool sliders_shown = false;
  bool sensitive[6] = {};  // the rows of kScaleOptions
};
InkView InkRule(const std::string& ink, const std::string& mode);

// A decimal text as a number, or `otherwise` when it is none (null, empty
// or not wholly a number).
double NumberOr(const char* text, double otherwise);
// What a spin or scale shows for an option's text: its number within the
// widget's bounds, or `otherwise` within them when the text is no number.
double ShownValue(const std::string& text, double lower, double upper, double otherwise);

// Lengths of 1/360 inch in whole millimetres.
int Millimetres(long units);

struct SpinLimit {
  bool sensitive = true;
  bool bounded = false;  // the paper's geometry gave an upper bound
  int upper = 0;
  bool reset = false;  // the value is above it: set the spin to `reset_to`
  int reset_to = 0;
};
struct MarginLimits {
  SpinLimit left;  // option 16
  SpinLimit top;   // option 17
};
// The margin spins for paper source `source`, option 3 ("ON" or not), the
// paper's geometry (null when GetPaperRsc failed: the bounds stay) and the
// current values of options 16 and 17.
MarginLimits MarginLimitsOf(const std::string& source, const std::string& bottom_3mm,
                            const PaperRsc* paper, const std::string& left, const std::string& top);
// The "Default" button: the paper's left and top margins in millimetres.
struct Margins {
  int left = 0;
  int top = 0;
};
Margins DefaultMargins(const PaperRsc& paper);

// True when the list has an element named `name`.
bool Lists(const ElementNode* list, const char* name);

// A check button from the values its option may take and its current value.
struct CheckState {
  bool sensitive = false;
  bool active = false;
};
CheckState CheckStateOf(const ElementNode* allowed, const std::string& current);

// A colour entry's text while it is typed: kValid becomes the last valid
// text and moves the scale; kUnfinished ("" or a lone "-") stays as it is;
// kInvalid is replaced by the last valid text.
enum class EntryText { kValid, kUnfinished, kInvalid };
EntryText ClassifyEntry(const std::string& text, double lower, double upper);
// The text stored when the entry is left.
std::string EntryOnLeave(const std::string& text);

}  // namespace settings

#endif  // VEXA_PROGRAMS_SETTINGS_OPTION_RULES_H
