// The navigator's walk through the adjustment library's pages, without
// GTK: which buttons, pattern choices, message and picture a page shows,
// and what a button press asks of the library, in the library's order
// (SetAdjValue for each shown set, FixAdjPage with the step at the old
// page, SetPage, ReferAdjPage). The GTK layer only shows the view.
#ifndef VEXA_PROGRAMS_NAVI_NAVIGATOR_H
#define VEXA_PROGRAMS_NAVI_NAVIGATOR_H

#include <array>
#include <string>
#include <vector>

#include "programs/navi/adj-library.h"

namespace navi {

// The buttons in the order of the button row.
enum class Button { kCancel, kBack, kBlack, kColor, kRetry, kNext, kOk };
constexpr int kButtonCount = 7;
// Widget names of the buttons, in that order.
const char* ButtonName(Button button);

constexpr int kComboCount = 5;
constexpr int kMaxChoices = 17;

// A shown pattern set: the choices "1" to `choices` and the entry's text.
struct Combo {
  int choices = 0;
  std::string entry;
};

struct PageView {
  bool shown = false;  // false: every control hidden
  std::string message;
  std::array<bool, kButtonCount> buttons{};
  std::vector<Combo> combos;
  std::string picture;  // "" for none
  // The printer action of the last press failed; the page stays, with the
  // values that were chosen.
  bool failed = false;

  bool visible(Button b) const { return buttons[static_cast<int>(b)]; }
};

enum class Outcome {
  kShown,     // a page is shown (or, at an adjustment without a first page, none)
  kRefused,   // nothing done: the button is not shown or a value is not offered
  kFailed,    // the printer action failed; the same page is shown again
  kFinished,  // the last adjustment is done: time to quit
};

class Navigator {
 public:
  // `printer` is the printer being adjusted: the models "qd47" and
  // "vrk5120" offer 7 choices in the first set of a page.
  Navigator(const AdjFunctions& library, AdjHandle* handle, std::string printer);
  ~Navigator() = default;
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;

  // Takes the library's adjustment ids and shows the first page of the
  // first one.
  void Start();
  // A press of `button` with the texts of the shown sets' entries.
  Outcome Press(Button button, const std::vector<std::string>& entries);
  // Closes the adjustment handle; later calls do nothing.
  void Close();

  const PageView& view() const { return view_; }
  bool finished() const { return finished_; }
  bool closed() const { return handle_ == nullptr; }
  int current_id() const { return finished_ ? -1 : ids_[current_]; }
  const std::vector<int>& ids() const { return ids_; }

 private:
  void ShowFirstPage();
  bool ShowPage(const std::vector<std::string>* kept_entries);
  bool ValuesOffered(const std::vector<std::string>& entries, std::vector<int>* values) const;

  AdjFunctions lib_;
  AdjHandle* handle_;
  std::string printer_;
  std::vector<int> ids_;
  std::size_t current_ = 0;
  bool finished_ = false;
  PageView view_;
};

}  // namespace navi

#endif  // VEXA_PROGRAMS_NAVI_NAVIGATOR_H
