// The navigator's state machine over the adjustment library.
#include "programs/navi/navigator.h"

#include <algorithm>
#include <cstdlib>

namespace navi {
namespace {

// Walks a list of adjustment ids, and the pages of each, by querying the library and turning its
// answers into a PageView. Start collects the ids and shows the first page; ShowPage rebuilds
// view_ from the library. Press checks the button and entries against that view, passes the values
// and the step to the library, and shows the page that follows. When no page follows, it moves
// current_ to the next id, or finishes after the last. The caller must run Start before Press,
// since Press depends on view_ and ids_.
constexpr const char* kButtonNames[kButtonCount] = {
    "cancel_button", "prev_button", "ink_black_button", "ink_color_button",
    "retry_button",  "next_button", "ok_button"};

// The button of each action code of a page; code 4 (back) has none.
bool button_of_action(int code, Button* button) {
  switch (code) {
    case ADJ_ACT_CANCEL:
      *button = Button::kCancel;
      return true;
    case ADJ_ACT_RETRY:
      *button = Button::kRetry;
      return true;
    case ADJ_ACT_OK:
      *button = Button::kOk;
      return true;
    case ADJ_ACT_NEXT:
      *button = Button::kNext;
      return true;
    case ADJ_ACT_BLACK:
      *button = Button::kBlack;
      return true;
    case ADJ_ACT_COLOR:
      *button = Button::kColor;
      return true;
    default:
      // *button is left untouched here, so callers may use it only after a true result.
      return false;
  }
}

// A whole decimal number without sign or blanks; -1 otherwise.
int decimal(const std::string& text) {
  // Four digits at most keep the value at 9999 or below, so the sum below cannot overflow. "12"
  // gives 1, then 1 * 10 + 2 = 12.
  if (text.empty() || text.size() > 4) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

const char* ButtonName(Button button) {
  return kButtonNames[static_cast<int>(button)];
}

Navigator::Navigator(const AdjFunctions& library, AdjHandle* handle, std::string printer)
    : lib_(library), handle_(handle), printer_(std::move(printer)) {}

void Navigator::Start() {
  ids_.clear();
  for (AdjIdNode* node = lib_.ReferAdjID(handle_); node != nullptr;) {
    ids_.push_back(node->id);
    // The list belongs to the caller, and the link must be read before its node is freed.
    AdjIdNode* next = node->next;
    std::free(node);
    node = next;
  }
  // A placeholder keeps ids_[current_] valid when the library lists nothing. As it is not
  // positive, Press stores no values for it.
  if (ids_.empty()) ids_.push_back(-1);
  current_ = 0;
  finished_ = false;
  ShowFirstPage();
}

void Navigator::ShowFirstPage() {
  lib_.StartAdjPage(handle_, ids_[current_]);
  // Without a first page the view becomes empty, and Press refuses buttons while it is.
  if (!ShowPage(nullptr)) view_ = PageView();
}

bool Navigator::ShowPage(const std::vector<std::string>* kept_entries) {
  const int id = ids_[current_];
  char message[ADJ_MESSAGE_BUFFER] = {};
  int choices = -1, default_choice = -1;
  // The first action lies in this local node; only the nodes chained behind it are on the heap and
  // freed below.
  AdjActNode head{0, nullptr};
  if (!lib_.ReferAdjPage(handle_, id, message, &choices, &default_choice, &head)) return false;
  // Ends the text inside the buffer even if it was filled to the last byte.
  message[sizeof message - 1] = '\0';

  PageView view;
  view.shown = true;
  view.message = message;
  Button button;
  if (button_of_action(head.code, &button)) view.buttons[static_cast<int>(button)] = true;
  for (AdjActNode* node = head.next; node != nullptr;) {
    if (button_of_action(node->code, &button)) view.buttons[static_cast<int>(button)] = true;
    AdjActNode* next = node->next;
    std::free(node);
    node = next;
  }

  if (choices >= 1) {
    int sets = lib_.GetAlignValue(handle_, id);
    if (sets > kComboCount) sets = kComboCount;
    for (int i = 0; i < sets; ++i) {
      Combo combo;
      // A library answer of 20 choices is cut to 17. For "qd47" the first set then still gets 1 to
      // 7 with "4" preset, while later sets keep 17 and the library's default.
      combo.choices = choices > kMaxChoices ? kMaxChoices : choices;
      int shown_default = default_choice;
      // These models' first set is the black one, whose values are 7.
      if (i == 0 && (printer_ == "qd47" || printer_ == "vrk5120")) {
        combo.choices = 7;
        shown_default = 4;
      }
      combo.entry = std::to_string(shown_default);
      // After a failed action the user's own texts take precedence over the defaults.
      if (kept_entries != nullptr && static_cast<std::size_t>(i) < kept_entries->size())
        combo.entry = (*kept_entries)[static_cast<std::size_t>(i)];
      view.combos.push_back(combo);
    }
  }
  const char* picture = lib_.GetPixName(handle_, 0);
  view.picture = picture != nullptr ? picture : "";
  // view_ is replaced only here, so a false return above leaves the previous view in place.
  view_ = view;
  return true;
}

bool Navigator::ValuesOffered(const std::vector<std::string>& entries,
                              std::vector<int>* values) const {
  // Extra entries are ignored, but each shown set needs one. On false, values may be partly filled
  // and must not be used.
  if (entries.size() < view_.combos.size()) return false;
  for (std::size_t i = 0; i < view_.combos.size(); ++i) {
    const int value = decimal(entries[i]);
    if (value < 1 || value > view_.combos[i].choices) return false;
    values->push_back(value);
  }
  return true;
}

Outcome Navigator::Press(Button button, const std::vector<std::string>& entries) {
  if (finished_ || handle_ == nullptr) return Outcome::kFinished;
  if (!view_.shown || !view_.visible(button) || button == Button::kCancel) return Outcome::kRefused;

  const int id = ids_[current_];
  // The target page is counted from the library's current one: from page 3, OK and Next lead to 4,
  // Retry and Back to 2, and an ink choice to 1.
  const int page = lib_.GetPage(handle_);
  int new_page = page, step = 0;
  switch (button) {
    case Button::kOk:
      new_page = page + 1;
      step = ADJ_ACT_OK;
      break;
    case Button::kNext:
      new_page = page + 1;
      step = ADJ_ACT_NEXT;
      break;
    case Button::kRetry:
      new_page = page - 1;
      step = ADJ_ACT_RETRY;
      break;
    case Button::kBack:
      new_page = page - 1;
      step = ADJ_ACT_BACK;
      break;
    case Button::kColor:
      new_page = 1;
      step = ADJ_ACT_COLOR;
      break;
    case Button::kBlack:
      new_page = 1;
      step = ADJ_ACT_BLACK;
      break;
    case Button::kCancel:
      return Outcome::kRefused;
  }
  // Back and the ink choices store nothing, so an unusable entry does not block them.
  const bool stores = id > 0 && !view_.combos.empty() &&
                      (step == ADJ_ACT_OK || step == ADJ_ACT_NEXT || step == ADJ_ACT_RETRY);
  std::vector<int> values;
  // Checked before the first setter call, so a refused press changes nothing in the library.
  if (stores && !ValuesOffered(entries, &values)) return Outcome::kRefused;

  if (button == Button::kColor) lib_.SetInkCartridge(handle_, 1);
  if (button == Button::kBlack) lib_.SetInkCartridge(handle_, 0);
  lib_.SetCpix(handle_, 0);
  for (std::size_t i = 0; i < values.size(); ++i)
    lib_.SetAdjValue(handle_, id, static_cast<int>(i), values[i]);
  // Runs while the library is still on the old page; SetPage follows only on success, so a failure
  // leaves the page number alone.
  if (!lib_.FixAdjPage(handle_, id, step)) {
    // Nothing moves: the page is shown again as the user left it.
    const std::size_t shown = std::min(entries.size(), view_.combos.size());
    const std::vector<std::string> kept(entries.begin(),
                                        entries.begin() + static_cast<long>(shown));
    ShowPage(&kept);
    // ShowPage builds a view with failed unset, so the flag has to be set after it.
    view_.failed = true;
    return Outcome::kFailed;
  }
  lib_.SetPage(handle_, new_page);
  if (ShowPage(nullptr)) return Outcome::kShown;

  // The adjustment is done.
  if (++current_ < ids_.size()) {
    ShowFirstPage();
    return Outcome::kShown;
  }
  finished_ = true;
  view_ = PageView();
  return Outcome::kFinished;
}

void Navigator::Close() {
  if (handle_ == nullptr) return;
  lib_.CloseAdj(handle_);
  // A null handle makes a second Close harmless and lets Press answer kFinished without calling
  // the library.
  handle_ = nullptr;
}

}  // namespace navi
