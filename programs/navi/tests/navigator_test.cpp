// The navigator's walk over a fake adjustment library: pages, buttons,
// choices, and the order of the library calls each press makes.
#include "programs/navi/navigator.h"

#include <gtest/gtest.h>

#include "tools/testing/fake-adjust.h"

namespace {

using navi::Button;
using navi::Navigator;
using navi::Outcome;
using Lines = std::vector<std::string>;

// Checks the navigator without GTK or a printer, by comparing the exact list of library calls that
// a press causes. Begin installs a model in the fake library, builds a Navigator on it and starts
// it; Press clears the fake's log, presses and returns what was logged. The view is flattened by
// visible and combos into lists that can be compared with literals. The model, log and current
// page belong to the fake and are shared by whatever navigator is using it, so a test has to call
// Begin before anything else.
std::vector<Button> visible(const navi::PageView& v) {
  std::vector<Button> out;
  for (int i = 0; i < navi::kButtonCount; ++i)
    if (v.buttons[i]) out.push_back(static_cast<Button>(i));
  return out;
}

// Pairs the number of choices with the entry's text, one pair per set on the page, in set order.
std::vector<std::pair<int, std::string>> combos(const navi::PageView& v) {
  std::vector<std::pair<int, std::string>> out;
  for (const navi::Combo& c : v.combos)
    out.emplace_back(c.choices, c.entry);
  return out;
}

class NavigatorTest : public ::testing::Test {
 protected:
  // Can be called again within a test to start over from page 0 with a fresh navigator; the log
  // then holds the calls made by the start.
  void Begin(const fake_adjust::Model& model, const std::string& printer = "vrk5120") {
    nav_ = std::make_unique<Navigator>(fake_adjust::Install(model), fake_adjust::Handle(), printer);
    nav_->Start();
  }
  // A press; the library calls it made.
  Lines Press(Button b, const Lines& entries = {}, Outcome expected = Outcome::kShown) {
    // Cleared first, so the returned lines belong to this press alone. An empty result therefore
    // proves that the library was not called.
    fake_adjust::ClearLog();
    EXPECT_EQ(nav_->Press(b, entries), expected);
    return fake_adjust::Log();
  }
  std::unique_ptr<Navigator> nav_;
};

TEST_F(NavigatorTest, WalksAdjustmentsEightTwoAndSixWithEveryButtonTheyShow) {
  Begin(fake_adjust::AlignmentModel());
  // In the log, "@0" is the page being read; "none" after it means that the library has no such
  // page.
  EXPECT_EQ(fake_adjust::Log(), (Lines{"ReferAdjID", "StartAdjPage 8", "ReferAdjPage 8 @0"}));
  EXPECT_EQ(nav_->ids(), (std::vector<int>{8, 2, 6}));
  const std::vector<Button> sheet = {Button::kCancel, Button::kNext};
  const std::vector<Button> choice = {Button::kCancel, Button::kRetry, Button::kOk};

  // Steps depend on each other: each one starts on the page where the one before it ended.
  struct Step {
    Button button;
    Lines entries;
    Lines calls;
    int id;
    std::string message;
    std::vector<Button> buttons;
    std::vector<std::pair<int, std::string>> combos;
  } const steps[] = {
      {Button::kNext,
       {},
       {"SetCpix 0", "FixAdjPage 8 5", "SetPage 1", "ReferAdjPage 8 @1"},
       8,
       "colour vertical sheet",
       sheet,
       {}},
      {Button::kNext,
       {},
       {"SetCpix 0", "FixAdjPage 8 5", "SetPage 2", "ReferAdjPage 8 @2"},
       8,
       "pick squares",
       choice,
       {{7, "4"}, {9, "5"}, {9, "5"}, {9, "5"}, {9, "5"}}},
      // Retry stores the choices, lets the library send them and goes back
      // to the sheet page.
      {Button::kRetry,
       {"3", "2", "8", "3", "9"},
       {"SetCpix 0", "SetAdjValue 8 0 3", "SetAdjValue 8 1 2", "SetAdjValue 8 2 8",
        "SetAdjValue 8 3 3", "SetAdjValue 8 4 9", "FixAdjPage 8 2", "SetPage 1",
        "ReferAdjPage 8 @1"},
       8,
       "colour vertical sheet",
       sheet,
       {}},
      {Button::kNext,
       {},
       {"SetCpix 0", "FixAdjPage 8 5", "SetPage 2", "ReferAdjPage 8 @2"},
       8,
       "pick squares",
       choice,
       {{7, "4"}, {9, "5"}, {9, "5"}, {9, "5"}, {9, "5"}}},
      // OK past the last page ends adjustment 8; the next begins at its
      // page 1, the introduction being shown once.
      {Button::kOk,
       {"7", "1", "9", "5", "5"},
       {"SetCpix 0", "SetAdjValue 8 0 7", "SetAdjValue 8 1 1", "SetAdjValue 8 2 9",
        "SetAdjValue 8 3 5", "SetAdjValue 8 4 5", "FixAdjPage 8 3", "SetPage 3",
        "ReferAdjPage 8 @3 none", "StartAdjPage 2", "ReferAdjPage 2 @1"},
       2,
       "black horizontal sheet",
       sheet,
       {}},
      {Button::kNext,
       {},
       {"SetCpix 0", "FixAdjPage 2 5", "SetPage 2", "ReferAdjPage 2 @2"},
       2,
       "pick band",
       choice,
       {{7, "4"}}},
      {Button::kOk,
       {"4"},
       {"SetCpix 0", "SetAdjValue 2 0 4", "FixAdjPage 2 3", "SetPage 3", "ReferAdjPage 2 @3 none",
        "StartAdjPage 6", "ReferAdjPage 6 @1"},
       6,
       "colour horizontal sheet",
       sheet,
       {}},
      {Button::kNext,
       {},
       {"SetCpix 0", "FixAdjPage 6 5", "SetPage 2", "ReferAdjPage 6 @2"},
       6,
       "pick colour band",
       choice,
       {{7, "4"}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.message);
    // The second number of FixAdjPage follows the button: 5 for Next, 2 for Retry, 3 for OK. The
    // choices must be stored before it, since it is the call that sends them. SetPage comes after
    // it: Next goes from 1 to 2, Retry from 2 back to 1, and OK from 2 to 3, where no page exists
    // and the next adjustment begins.
    EXPECT_EQ(Press(s.button, s.entries), s.calls);
    EXPECT_EQ(nav_->current_id(), s.id);
    EXPECT_TRUE(nav_->view().shown);
    EXPECT_EQ(nav_->view().message, s.message);
    EXPECT_EQ(visible(nav_->view()), s.buttons);
    EXPECT_FALSE(nav_->view().visible(Button::kBack));
    // After the Retry the sets show 4 and 5 again, not the values that were sent.
    EXPECT_EQ(combos(nav_->view()), s.combos);
    EXPECT_EQ(nav_->view().picture, "S1901");
  }
  // The last OK finishes the run; the handle is closed once.
  EXPECT_EQ(Press(Button::kOk, {"1"}, Outcome::kFinished),
            (Lines{"SetCpix 0", "SetAdjValue 6 0 1", "FixAdjPage 6 3", "SetPage 3",
                   "ReferAdjPage 6 @3 none"}));
  EXPECT_TRUE(nav_->finished());
  // A press after the end still reports the finish, but must not reach the library again.
  EXPECT_EQ(Press(Button::kOk, {"1"}, Outcome::kFinished), Lines{});
  fake_adjust::ClearLog();
  nav_->Close();
  // Closing twice must give a single CloseAdj, as a handle may be closed once.
  nav_->Close();
  EXPECT_EQ(fake_adjust::Log(), Lines{"CloseAdj"});
}

// The model gives one number of choices and one default for the page; the navigator turns them
// into sets by its own limits. At most 5 sets are shown with at most 17 choices each, so 30
// choices in 7 sets become five sets of 17. For vrk5120 and qd47 the first set is 7 choices with 4
// preselected. The name must match in full: vrk5120x gets the plain 9. No choices or no sets leave
// the list empty.
TEST_F(NavigatorTest, ChoicesFollowThePageAndThePrinterBeingAdjusted) {
  struct Case {
    std::string printer;
    int choices, default_choice, sets;
    std::vector<std::pair<int, std::string>> combos;
  } const cases[] = {
      {"vrk5120", 9, 5, 5, {{7, "4"}, {9, "5"}, {9, "5"}, {9, "5"}, {9, "5"}}},
      {"qd47", 9, 5, 2, {{7, "4"}, {9, "5"}}},
      {"vrk5120x", 9, 5, 2, {{9, "5"}, {9, "5"}}},
      {"other", 15, 8, 1, {{15, "8"}}},
      {"other", 30, 9, 7, {{17, "9"}, {17, "9"}, {17, "9"}, {17, "9"}, {17, "9"}}},
      {"other", 1, 1, 1, {{1, "1"}}},
      {"other", 0, 1, 3, {}},
      {"other", 9, 5, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer + " " + std::to_string(c.choices) + " sets " + std::to_string(c.sets));
    fake_adjust::Model m;
    m.ids = {7};
    m.sets = {{7, c.sets}};
    // The numbers at the end are the page's buttons: 2 is Retry, 1 Cancel and 3 OK.
    m.pages[{7, 0}] = {"choose", c.choices, c.default_choice, {2, 1, 3}};
    Begin(m, c.printer);
    EXPECT_EQ(combos(nav_->view()), c.combos);
  }
}

TEST_F(NavigatorTest, RefusesValuesThePageDoesNotOfferAndButtonsItDoesNotShow) {
  fake_adjust::Model m = fake_adjust::AlignmentModel();
  // Puts the choice page at page 0, so that Begin lands on it without any presses.
  m.pages[{8, 0}] = m.pages[{8, 2}];
  Begin(m);
  // The first set takes 1 to 7 and the others 1 to 9, so "8" fails in the first place and "10" in
  // the second. Signs, blanks, trailing letters, an empty text and a list one entry short are
  // refused too.
  for (const Lines& entries : std::vector<Lines>{{"8", "1", "1", "1", "1"},
                                                 {"4", "10", "1", "1", "1"},
                                                 {"0", "1", "1", "1", "1"},
                                                 {"4", "1", "1", "1", "-1"},
                                                 {"4", "1", "1", "1", ""},
                                                 {"4", "1", "1", "1", " 5"},
                                                 {"4", "1", "1", "1", "+5"},
                                                 {"4", "1", "1", "1", "5x"},
                                                 {"4", "1", "1", "1"}}) {
    SCOPED_TRACE(::testing::PrintToString(entries));
    // Several lists are wrong in the last entry alone, yet nothing is logged: all values are
    // checked before the first is stored, so a refusal leaves no half-stored set in the library.
    EXPECT_EQ(Press(Button::kOk, entries, Outcome::kRefused), Lines{});
    EXPECT_EQ(Press(Button::kRetry, entries, Outcome::kRefused), Lines{});
  }
  // The values are good here, so the refusal comes from the button not being on the page.
  for (Button hidden : {Button::kBack, Button::kNext, Button::kBlack, Button::kColor})
    EXPECT_EQ(Press(hidden, {"4", "1", "1", "1", "1"}, Outcome::kRefused), Lines{});
  // A leading zero is accepted. The nine calls are SetCpix, five SetAdjValue, FixAdjPage, SetPage
  // and ReferAdjPage.
  EXPECT_EQ(Press(Button::kOk, {"7", "9", "1", "05", "1"}).size(), 9u) << "all offered";
}

TEST_F(NavigatorTest, AFailedPrinterActionKeepsThePageAndTheChoices) {
  fake_adjust::Model m = fake_adjust::AlignmentModel();
  m.pages[{8, 0}] = m.pages[{8, 2}];
  // A result of 0 makes FixAdjPage fail; 1 lets it succeed.
  m.fix_result = 0;
  Begin(m);
  // The values have already been stored when the printer action fails. SetPage must not follow,
  // and the same page 0 is read again so that the user can retry.
  EXPECT_EQ(
      Press(Button::kOk, {"3", "9", "8", "1", "2"}, Outcome::kFailed),
      (Lines{"SetCpix 0", "SetAdjValue 8 0 3", "SetAdjValue 8 1 9", "SetAdjValue 8 2 8",
             "SetAdjValue 8 3 1", "SetAdjValue 8 4 2", "FixAdjPage 8 3", "ReferAdjPage 8 @0"}));
  EXPECT_TRUE(nav_->view().failed);
  EXPECT_EQ(nav_->view().message, "pick squares");
  // The entries keep what the user chose, in place of the defaults 4 and 5 that a newly read page
  // would show.
  EXPECT_EQ(combos(nav_->view()), (std::vector<std::pair<int, std::string>>{
                                      {7, "3"}, {9, "9"}, {9, "8"}, {9, "1"}, {9, "2"}}));
  EXPECT_EQ(fake_adjust::CurrentPage(), 0);

  // Once the printer takes it, the walk goes on.
  fake_adjust::Current().fix_result = 1;
  // The same press succeeds now, which Press checks through its default outcome; the page moves
  // from 0 to 1.
  Press(Button::kOk, {"3", "9", "8", "1", "2"});
  EXPECT_FALSE(nav_->view().failed);
  EXPECT_EQ(fake_adjust::CurrentPage(), 1);
  EXPECT_EQ(nav_->view().message, "colour vertical sheet");
}

TEST_F(NavigatorTest, CartridgeButtonsChooseTheCartridgeAndGoToPageOne) {
  fake_adjust::Model m;
  m.ids = {3};
  m.sets = {{3, 2}};
  // Buttons 6 and 7 are the black and colour cartridge, 1 is Cancel. The page also offers 9
  // choices in two sets, to show that a cartridge button stores none of them.
  m.pages[{3, 0}] = {"which cartridge", 9, 5, {6, 7, 1}};
  m.pages[{3, 1}] = {"open the cover", -1, -1, {5}};
  for (const auto& [button, cartridge, step] :
       {std::tuple{Button::kBlack, 0, 6}, std::tuple{Button::kColor, 1, 7}}) {
    // Started anew for each cartridge, as the press before it has left page 0.
    Begin(m);
    EXPECT_EQ(visible(nav_->view()),
              (std::vector<Button>{Button::kCancel, Button::kBlack, Button::kColor}));
    // No values are stored for these steps, whatever the sets show.
    EXPECT_EQ(Press(button),
              (Lines{"SetInkCartridge " + std::to_string(cartridge), "SetCpix 0",
                     "FixAdjPage 3 " + std::to_string(step), "SetPage 1", "ReferAdjPage 3 @1"}));
    EXPECT_EQ(nav_->view().message, "open the cover");
  }
}

TEST_F(NavigatorTest, WithoutAdjustmentsNothingIsShownAndNothingCanBePressed) {
  // With no list the navigator works with the single id -1, for which no page is found.
  fake_adjust::Model m;  // ReferAdjID gives no list
  Begin(m);
  EXPECT_EQ(fake_adjust::Log(),
            (Lines{"ReferAdjID", "StartAdjPage -1", "ReferAdjPage -1 @0 none"}));
  EXPECT_EQ(nav_->ids(), std::vector<int>{-1});
  EXPECT_FALSE(nav_->view().shown);
  // Not finished either: nothing was ever shown, which is a different state from a walk that
  // reached its end.
  EXPECT_FALSE(nav_->finished());
  // Cancel is refused as well, since no page shows it.
  for (int b = 0; b < navi::kButtonCount; ++b)
    EXPECT_EQ(Press(static_cast<Button>(b), {}, Outcome::kRefused), Lines{});
}

// Values are stored for ids above zero. With id 0 the entry is not even checked: "99" is far
// outside the 15 choices, yet OK goes through with no SetAdjValue and, having no further page or
// adjustment, finishes.
TEST_F(NavigatorTest, AnAdjustmentAtOrBelowZeroStoresNoValues) {
  fake_adjust::Model m;
  m.ids = {0};
  m.sets = {{0, 1}};
  m.pages[{0, 0}] = {"ruled", 15, 8, {2, 1, 3}};
  Begin(m);
  EXPECT_EQ(Press(Button::kOk, {"99"}, Outcome::kFinished),
            (Lines{"SetCpix 0", "FixAdjPage 0 3", "SetPage 1", "ReferAdjPage 0 @1 none"}));
}

}  // namespace
