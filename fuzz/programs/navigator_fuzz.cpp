// Random adjustment libraries (their pages, choices, buttons and set
// counts) walked with random presses and entries: the navigator never
// offers more than five sets or seventeen choices, presses only buttons it
// shows and hands the library only values the page offers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/programs/fuzz-input.h"
#include "programs/navi/navigator.h"
#include "tools/testing/fake-adjust.h"

namespace {

struct Input : FuzzInput {
  // Yields -8 to 31, so counts can be negative, zero or above the navigator's limits; a byte of 17
  // gives 9, and exhausted input gives -8.
  int signed_small() { return next(40) - 8; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{{data, size}};
  fake_adjust::Model m;
  const int ids = in.next(4);
  for (int i = 0; i < ids; ++i) {
    // Ids run from -2 to 9 and may repeat: the list then holds the id twice, while the set count
    // drawn last wins.
    const int id = in.next(12) - 2;
    m.ids.push_back(id);
    m.sets[id] = in.signed_small();
  }
  const int pages = in.next(12);
  for (int i = 0; i < pages; ++i) {
    fake_adjust::Page p;
    p.message = std::string(static_cast<std::size_t>(in.next(3) * 300), 'm');
    p.choices = in.signed_small();
    p.default_choice = in.signed_small();
    const int actions = in.next(5);
    for (int a = 0; a < actions; ++a)
      p.actions.push_back(in.next(10) - 1);
    // Braces fix the order of the two reads, id before step, which the seeds' byte layout relies
    // on.
    m.pages[{in.next(12) - 2, in.next(6) - 1}] = p;
  }
  m.fix_result = in.next(4) != 0;
  navi::Navigator nav(fake_adjust::Install(m), fake_adjust::Handle(), in.next(2) ? "vrk5120" : "x");
  nav.Start();
  // Exhausted input would only repeat button 0 with no entries, so the walk ends there.
  for (int step = 0; step < 40 && in.more(); ++step) {
    // A copy, because the press may change the view and its calls must be judged against the page
    // that was showing.
    const navi::PageView before = nav.view();
    if (before.combos.size() > navi::kComboCount) std::abort();
    for (const navi::Combo& c : before.combos)
      if (c.choices < 1 || c.choices > navi::kMaxChoices) std::abort();
    const auto button = static_cast<navi::Button>(in.next(navi::kButtonCount));
    std::vector<std::string> entries;
    // Up to six entries, one more than the sets a page may offer; numbers run from -1 to 18, past
    // both ends of the valid choices.
    const int count = in.next(7);
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
      entries.push_back(in.next(3) == 0 ? std::string("x") : std::to_string(in.next(20) - 1));
    // Leaves only this press's calls in the log, so calls from Start or earlier presses don't
    // count as acting.
    fake_adjust::ClearLog();
    const navi::Outcome outcome = nav.Press(button, entries);
    const bool acted = !fake_adjust::Log().empty();
    if (acted && (!before.shown || !before.visible(button))) std::abort();
    if (outcome == navi::Outcome::kRefused && acted) std::abort();
    for (const std::string& line : fake_adjust::Log()) {
      std::istringstream words(line);
      std::string call;
      int id, set, value;
      if (!(words >> call) || call != "SetAdjValue") continue;
      words >> id >> set >> value;
      // Sets count from 0 but values from 1: with 7 choices, 1 to 7 pass and 0 or 8 aborts.
      if (set < 0 || static_cast<std::size_t>(set) >= before.combos.size()) std::abort();
      if (value < 1 || value > before.combos[static_cast<std::size_t>(set)].choices) std::abort();
    }
    if (outcome == navi::Outcome::kFinished) break;
  }
  nav.Close();
  return 0;
}
