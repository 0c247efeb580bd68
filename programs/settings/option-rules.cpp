// The rules of the option pages.
#include "programs/settings/option-rules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/utils/vexa-utils.h"

namespace settings {
namespace {

// Turns option values, mostly given as text, into decisions a caller can apply to its widgets:
// what to refresh, show, grey out, limit or refuse. The functions keep no state between calls and
// touch no widget, so a result depends on the arguments alone. PlanRefresh takes longer plans as
// tails of kOrder, so moving a step there changes which options rerun it. Text becomes a number
// through decimal or NumberOr, and paper lengths become millimetres through Millimetres, before
// they are compared.
constexpr Step kOrder[] = {Step::kR2,  Step::kR4, Step::kR5, Step::kR6, Step::kR7, Step::kR10,
                           Step::kR11, Step::kR1, Step::kR3, Step::kR8, Step::kR9, Step::kR13};

// The step and every later one.
std::vector<Step> from(Step first) {
  std::vector<Step> steps;
  bool on = false;
  for (Step s : kOrder) {
    // Once the step is met, on stays true: from(Step::kR11) gives R11, R1, R3, R8, R9 and R13. A
    // step absent from kOrder would give an empty list.
    on = on || s == first;
    if (on) steps.push_back(s);
  }
  return steps;
}

bool decimal(const std::string& text, long* value) {
  if (text.empty()) return false;
  // strtol skips leading blanks and takes a sign. *value is written even when trailing text makes
  // the result false, so callers test the result first.
  char* end = nullptr;
  *value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0';
}

}  // namespace

void ElementList::reset() {
  while (list_ != nullptr) {
    // The link is read before its node is freed. list_ ends null, so a further reset, such as the
    // destructor's, does nothing.
    ElementNode* next = list_->next;
    std::free(list_->name);
    std::free(list_->value);
    std::free(list_);
    list_ = next;
  }
}

// The enum's values follow the refresh order, kR2 being 0, so a step cannot simply be cast to its
// option id.
int StepOption(Step step) {
  switch (step) {
    case Step::kR1:
      return 1;
    case Step::kR2:
      return 2;
    case Step::kR3:
      return 3;
    case Step::kR4:
      return 4;
    case Step::kR5:
      return 5;
    case Step::kR6:
      return 6;
    case Step::kR7:
      return 7;
    case Step::kR8:
      return 8;
    case Step::kR9:
      return 9;
    case Step::kR10:
      return 10;
    case Step::kR11:
      return 11;
    case Step::kR13:
      return 13;
  }
  return 0;
}

RefreshPlan PlanRefresh(int changed_id) {
  RefreshPlan plan;
  switch (changed_id) {
    case 1:
      // Not from(Step::kR1), which would also rerun R8, R9 and R13.
      plan.steps = {Step::kR1, Step::kR3};
      break;
    case 2:
      plan.steps = from(Step::kR2);
      break;
    case 4:
      plan.steps = from(Step::kR4);
      break;
    case 5:
      plan.steps = from(Step::kR5);
      break;
    case 6:
      plan.steps = from(Step::kR6);
      break;
    case 3:
      plan.steps = {Step::kR3};
      break;
    case 7:
      plan.steps = {Step::kR7};
      break;
    case 8:
      plan.steps = {Step::kR8};
      break;
    case 9:
      plan.steps = {Step::kR9};
      break;
    case 10:
      plan.steps = {Step::kR10};
      break;
    case 11:
      plan.steps = {Step::kR11};
      break;
    case 13:
      plan.steps = {Step::kR13};
      break;
    case 12:
    case 27:
      plan.ink_rule = true;
      // R2 heads kOrder, so this is every step.
      plan.steps = from(Step::kR2);
      break;
    case 19:
      plan.ink_rule = true;
      break;
    default:
      break;
  }
  return plan;
}

InkView InkRule(const std::string& ink, const std::string& mode) {
  InkView v;
  if (ink == "COLOR") {
    v.mode_row = true;
    v.sliders_enabled = true;
    v.sliders_shown = true;
  } else if (ink == "ABWP") {
    v.toning_row = true;
    v.sliders_enabled = true;
  } else {
    v.sliders_shown = true;
  }
  // Mode NONE counts only where the ink enables the sliders; under another ink it changes nothing.
  const bool none = mode == "NONE" && v.sliders_enabled;
  for (int i = 0; i < 6; ++i) {
    const int id = kScaleOptions[i];
    // With an ink other than COLOR and ABWP, rows 20 and 21 stay sensitive and the other four do
    // not. With NONE under COLOR or ABWP, all six are greyed out.
    v.sensitive[i] = !none && (id == 20 || id == 21 || v.sliders_enabled);
  }
  return v;
}

double NumberOr(const char* text, double otherwise) {
  if (text == nullptr || *text == '\0') return otherwise;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  return *end == '\0' ? v : otherwise;
}

double ShownValue(const std::string& text, double lower, double upper, double otherwise) {
  // std::clamp requires lower to be no greater than upper.
  return std::clamp(NumberOr(text.c_str(), otherwise), lower, upper);
}

int Millimetres(long units) {
  // 360 units are one inch, 25.4 mm before rounding.
  return Round_Off(static_cast<double>(units) * 25.4 / 360.0);
}

MarginLimits MarginLimitsOf(const std::string& source, const std::string& bottom_3mm,
                            const PaperRsc* paper, const std::string& left,
                            const std::string& top) {
  MarginLimits m;
  if (!source.empty() && source[0] == 'T') {
    m.left.sensitive = false;
    // "T4" greys out both spins, "T" alone only the left one. The size test is needed because
    // strchr also finds the terminating null, which is what source[1] gives for a one-character
    // source.
    m.top.sensitive = !(source.size() > 1 && std::strchr("4MR", source[1]) != nullptr);
  } else if (source.compare(0, 2, "RO") == 0) {
    m.top.sensitive = false;
  }
  // The sensitivity settled above does not depend on the paper, so it is still returned.
  if (paper == nullptr) return m;

  m.left.bounded = m.top.bounded = true;
  // One millimetre short of the far edge: if the sum is 3600 units, or 254 mm, the limit is 253.
  m.left.upper = Millimetres(static_cast<long>(paper->left_margin) + paper->pa_width) - 1;
  m.top.upper = bottom_3mm == "ON"
                    ? Millimetres(static_cast<long>(paper->paper_length) - 42) - 1
                    : Millimetres(static_cast<long>(paper->top_margin) + paper->pa_length) - 1;
  long value;
  // A value equal to the limit stays. A larger one goes back to the paper's own margin, not to the
  // limit, and text that is no number asks for no reset.
  if (decimal(left, &value) && value > m.left.upper) {
    m.left.reset = true;
    m.left.reset_to = Millimetres(paper->left_margin);
  }
  if (decimal(top, &value) && value > m.top.upper) {
    m.top.reset = true;
    m.top.reset_to = Millimetres(paper->top_margin);
  }
  return m;
}

Margins DefaultMargins(const PaperRsc& paper) {
  return {Millimetres(paper.left_margin), Millimetres(paper.top_margin)};
}

bool Lists(const ElementNode* list, const char* name) {
  for (; list != nullptr; list = list->next)
    if (list->name != nullptr && std::strcmp(list->name, name) == 0) return true;
  return false;
}

CheckState CheckStateOf(const ElementNode* allowed, const std::string& current) {
  const bool on = Lists(allowed, "ON");
  const bool off = Lists(allowed, "OFF");
  CheckState s;
  s.sensitive = on && off;
  // With one value listed the button shows that value, whatever the current one is. With neither
  // listed, as for an empty list, !off makes it active.
  s.active = s.sensitive ? current == "ON" : !off || on;
  return s;
}

EntryText ClassifyEntry(const std::string& text, double lower, double upper) {
  if (text.empty() || text == "-") return EntryText::kUnfinished;
  const std::size_t digits_from = text[0] == '-' ? 1 : 0;
  for (std::size_t i = digits_from; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return EntryText::kInvalid;
  // Each number has one spelling: "0" passes, while "05", "-0" and "-05" do not.
  if (text.size() >= 2 && (text[0] == '0' || text.compare(0, 2, "-0") == 0))
    return EntryText::kInvalid;
  // A few digits at most: the entry takes three characters.
  if (text.size() > 9) return EntryText::kInvalid;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // The bounds are inclusive and apply to half-typed numbers too: with a lower bound of 10, the
  // "5" that begins "50" would be refused.
  return value < lower || value > upper ? EntryText::kInvalid : EntryText::kValid;
}

std::string EntryOnLeave(const std::string& text) {
  // These are the two texts ClassifyEntry calls kUnfinished; other text passes through unchecked.
  return text.empty() || text == "-" ? "0" : text;
}

}  // namespace settings
