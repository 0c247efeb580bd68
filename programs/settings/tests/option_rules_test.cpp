// The rules of the option pages: the refresh cascade, the ink rule, the
// margin limits, check buttons and colour entries.
#include "programs/settings/option-rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using settings::EntryText;
using settings::Step;

// The vectors are compared whole, so the order of the steps counts as much as which ones run. The
// ink rule is a flag of its own: option 19 sets it with no step at all, options 12 and 27 set it
// together with the full cascade.
TEST(RefreshPlanTest, EveryChangedOptionRunsItsCascade) {
  using S = Step;
  const std::vector<Step> from_r2 = {S::kR2,  S::kR4, S::kR5, S::kR6, S::kR7, S::kR10,
                                     S::kR11, S::kR1, S::kR3, S::kR8, S::kR9, S::kR13};
  // The cascade from a later option is the rest of the full one, starting at its own step:
  // tail(kR6) gives kR6, kR7, kR10, kR11, kR1, kR3, kR8, kR9, kR13. A step that is not in from_r2
  // would give an empty vector, because find then returns end().
  auto tail = [&](Step first) {
    return std::vector<Step>(std::find(from_r2.begin(), from_r2.end(), first), from_r2.end());
  };
  struct Case {
    int id;
    bool ink_rule;
    std::vector<Step> steps;
  } const cases[] = {
      {1, false, {S::kR1, S::kR3}},
      {2, false, from_r2},
      {3, false, {S::kR3}},
      {4, false, tail(S::kR4)},
      {5, false, tail(S::kR5)},
      {6, false, tail(S::kR6)},
      {7, false, {S::kR7}},
      {8, false, {S::kR8}},
      {9, false, {S::kR9}},
      {10, false, {S::kR10}},
      {11, false, {S::kR11}},
      {12, true, from_r2},
      {13, false, {S::kR13}},
      {19, true, {}},
      {27, true, from_r2},
      // Any other option: the check alone.
      {14, false, {}},
      {16, false, {}},
      {20, false, {}},
      {28, false, {}},
      {100, false, {}},
      {0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const settings::RefreshPlan plan = settings::PlanRefresh(c.id);
    EXPECT_EQ(plan.ink_rule, c.ink_rule);
    EXPECT_EQ(plan.steps, c.steps);
  }
  // Changing option 4 refills 4, 5, 6, 7, 10 and 11, menu 1 with the
  // margins, and updates the checks 3, 8 and 9.
  std::vector<int> options;
  for (Step s : settings::PlanRefresh(4).steps)
    options.push_back(settings::StepOption(s));
  // Menu 1 comes after 4 to 11 and before the checks, and 13 closes the list. A reordering of the
  // steps fails here even when the same options are touched.
  EXPECT_EQ(options, (std::vector<int>{4, 5, 6, 7, 10, 11, 1, 3, 8, 9, 13}));
}

TEST(InkRuleTest, TheInkAndTheModeDecideTheColourPage) {
  // Rows 20, 21, 22, 24, 25, 26.
  const std::vector<bool> all = {true, true, true, true, true, true};
  const std::vector<bool> none = {false, false, false, false, false, false};
  const std::vector<bool> two = {true, true, false, false, false, false};
  // The mode matters for COLOR and ABWP only, where NONE greys out all six sliders. MONO and an
  // empty ink give the same view whatever the mode is. The six flags follow the row order above,
  // which has no row 23.
  struct Case {
    const char* ink;
    const char* mode;
    bool mode_row, toning_row, enabled, shown;
    std::vector<bool> sensitive;
  } const cases[] = {
      {"COLOR", "AUTO", true, false, true, true, all},
      {"COLOR", "NONE", true, false, true, true, none},
      {"ABWP", "AUTO", false, true, true, false, all},
      {"ABWP", "NONE", false, true, true, false, none},
      // Brightness and contrast stay; the colour sliders are greyed out.
      {"MONO", "AUTO", false, false, false, true, two},
      {"MONO", "NONE", false, false, false, true, two},
      {"", "", false, false, false, true, two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ink) + "/" + c.mode);
    const settings::InkView v = settings::InkRule(c.ink, c.mode);
    EXPECT_EQ(v.mode_row, c.mode_row);
    EXPECT_EQ(v.toning_row, c.toning_row);
    EXPECT_EQ(v.sliders_enabled, c.enabled);
    EXPECT_EQ(v.sliders_shown, c.shown);
    // The six flags are copied into a vector so that the values are compared and printed, not the
    // address of the array.
    EXPECT_EQ(std::vector<bool>(v.sensitive, v.sensitive + 6), c.sensitive);
  }
}

TEST(MarginLimitsTest, TheSourceGreysOutAndThePaperBoundsTheSpins) {
  // The nine sources cover each pairing: T4AUTO, TMANUAL and TREAR grey out both margins, TAUTO
  // and T the left one only, ROLL the top one only. AUTO, REAR and the empty source leave both
  // usable.
  struct Case {
    const char* source;
    bool left, top;
  } const sources[] = {
      {"AUTO", true, true},    {"T4AUTO", false, false}, {"TMANUAL", false, false},
      {"TREAR", false, false}, {"TAUTO", false, true},   {"T", false, true},
      {"ROLL", true, false},   {"REAR", true, true},     {"", true, true},
  };
  for (const Case& c : sources) {
    SCOPED_TRACE(c.source);
    const settings::MarginLimits m = settings::MarginLimitsOf(c.source, "ON", nullptr, "0", "0");
    EXPECT_EQ(m.left.sensitive, c.left);
    EXPECT_EQ(m.top.sensitive, c.top);
    EXPECT_FALSE(m.left.bounded) << "no geometry: the bounds stay";
  }

  // A4 under the sheet feeder: 3 mm (42 units) on every side.
  PaperRsc a4 = {};
  // The lengths are in units of 1/360 inch: 2976 x 25.4 / 360 is 209.97 mm and 4209 gives 296.97
  // mm. Taking 84 units off each way leaves a printable area of 2892 x 4125.
  a4.paper_width = 2976;
  a4.paper_length = 4209;
  a4.pa_width = 2976 - 84;
  a4.pa_length = 4209 - 84;
  a4.left_margin = 42;
  a4.top_margin = 42;
  settings::MarginLimits m = settings::MarginLimitsOf("AUTO", "ON", &a4, "3", "3");
  ASSERT_TRUE(m.left.bounded && m.top.bounded);
  // Round_Off(4167 x 25.4 / 360) - 1.
  EXPECT_EQ(m.top.upper, 293);
  // 42 + 2892 is 2934 units, 207.01 mm, so 207 after rounding and 206 after the one millimetre
  // taken off.
  EXPECT_EQ(m.left.upper, settings::Millimetres(42 + 2892) - 1);
  EXPECT_EQ(m.left.upper, 206);
  EXPECT_FALSE(m.left.reset || m.top.reset);
  // Without the 3 mm bottom margin the printable length bounds the top.
  m = settings::MarginLimitsOf("AUTO", "OFF", &a4, "3", "3");
  // 42 + 4125 is 4167 units again, since this sheet has equal margins at the top and the bottom.
  // The bound is therefore 293 here too.
  EXPECT_EQ(m.top.upper, settings::Millimetres(42 + 4125) - 1);

  // A value above its bound goes back to the paper's margin.
  m = settings::MarginLimitsOf("AUTO", "ON", &a4, "207", "294");
  // 207 and 294 are each one above their bounds of 206 and 293. The value is not clamped to the
  // bound: it goes to 3, the paper's 42 units rounded from 2.963 mm.
  EXPECT_TRUE(m.left.reset);
  EXPECT_EQ(m.left.reset_to, 3);
  EXPECT_TRUE(m.top.reset);
  EXPECT_EQ(m.top.reset_to, 3);
  m = settings::MarginLimitsOf("AUTO", "ON", &a4, "206", "293");
  EXPECT_FALSE(m.left.reset || m.top.reset) << "the bound itself is allowed";

  const settings::Margins d = settings::DefaultMargins(a4);
  EXPECT_EQ(d.left, 3);
  EXPECT_EQ(d.top, 3);
}

TEST(ShownValueTest, TheSettingsNumberWithinTheWidgetsBoundsOrTheFallback) {
  // Text that is not a number as a whole takes the fallback, so "12x" gives 10 and not 12. The
  // fallback is bounded as well: an empty text with 500 as its fallback and 400 as the upper bound
  // shows 400.
  struct Case {
    const char* text;
    double lower, upper, otherwise, shown;
  } const cases[] = {
      {"25", -50, 50, 0, 25},   {"-50", -50, 50, 0, -50}, {"99", -50, 50, 0, 50},
      {"-80", -50, 50, 0, -50}, {"", -50, 50, 0, 0},      {"x", 10, 400, 10, 10},
      {"12x", 10, 400, 10, 10}, {"5000", 0, 206, 0, 206}, {"", 10, 400, 500, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(settings::ShownValue(c.text, c.lower, c.upper, c.otherwise), c.shown);
  }
  EXPECT_EQ(settings::NumberOr(nullptr, 7), 7);
  EXPECT_EQ(settings::NumberOr("150", 7), 150);
}

TEST(MillimetresTest, RoundsHalvesUp) {
  EXPECT_EQ(settings::Millimetres(0), 0);
  EXPECT_EQ(settings::Millimetres(42), 3);      // 2.963
  EXPECT_EQ(settings::Millimetres(4167), 294);  // 294.008
  EXPECT_EQ(settings::Millimetres(360), 25);    // 25.4
  EXPECT_EQ(settings::Millimetres(1800), 127);
}

// An element list of these names, for the checks.
class Names {
 public:
  // The nodes are appended through a pointer to the last link, which keeps the order of the names.
  // calloc leaves each `next` null, so the list is ended after every step, and an empty set of
  // names leaves no node. Nodes and strings come from calloc and strdup, so they belong to free(),
  // not delete.
  explicit Names(std::initializer_list<const char*> names) {
    ElementNode** tail = list_.out();
    for (const char* n : names) {
      auto* e = static_cast<ElementNode*>(std::calloc(1, sizeof(ElementNode)));
      e->name = strdup(n);
      e->value = strdup("");
      *tail = e;
      tail = &e->next;
    }
  }
  const ElementNode* get() const { return list_.get(); }

 private:
  settings::ElementList list_;
};

TEST(CheckStateTest, OnlyAChoiceOfBothMakesTheCheckUsable) {
  // When the list does not hold both ON and OFF, the current value is ignored. ON alone shows an
  // active check although the setting is OFF, and OFF alone an inactive one although it is ON. An
  // empty list and one with neither word show an active check that cannot be used.
  struct Case {
    std::initializer_list<const char*> allowed;
    const char* current;
    bool sensitive, active;
  } const cases[] = {
      {{"ON", "OFF"}, "ON", true, true}, {{"ON", "OFF"}, "OFF", true, false},
      {{"OFF", "ON"}, "ON", true, true}, {{"ON"}, "OFF", false, true},
      {{"OFF"}, "ON", false, false},     {{}, "OFF", false, true},
      {{"AUTO"}, "AUTO", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        ::testing::PrintToString(std::vector<std::string>(c.allowed.begin(), c.allowed.end())) +
        " " + c.current);
    Names names(c.allowed);
    const settings::CheckState s = settings::CheckStateOf(names.get(), c.current);
    EXPECT_EQ(s.sensitive, c.sensitive);
    EXPECT_EQ(s.active, c.active);
  }
}

TEST(EntryTextTest, DigitsWithinTheBoundsWithoutLeadingZeros) {
  // Only the empty text and a lone minus are unfinished, since a valid number can still grow from
  // them. "-0" and "00" are refused like any leading zero. The last case is too large for 64 bits
  // and must come out as invalid, not as some wrapped value within the bounds.
  struct Case {
    const char* text;
    EntryText kind;
  } const cases[] = {
      {"0", EntryText::kValid},      {"5", EntryText::kValid},
      {"50", EntryText::kValid},     {"-50", EntryText::kValid},
      {"-5", EntryText::kValid},     {"", EntryText::kUnfinished},
      {"-", EntryText::kUnfinished}, {"05", EntryText::kInvalid},
      {"-0", EntryText::kInvalid},   {"-05", EntryText::kInvalid},
      {"00", EntryText::kInvalid},   {"51", EntryText::kInvalid},
      {"-51", EntryText::kInvalid},  {"-99", EntryText::kInvalid},
      {"1-", EntryText::kInvalid},   {"--", EntryText::kInvalid},
      {"+5", EntryText::kInvalid},   {"a", EntryText::kInvalid},
      {" 5", EntryText::kInvalid},   {"5 ", EntryText::kInvalid},
      {"1e1", EntryText::kInvalid},  {"99999999999999999999", EntryText::kInvalid},
  };
  for (const Case& c : cases)
    EXPECT_EQ(settings::ClassifyEntry(c.text, -50, 50), c.kind) << '"' << c.text << '"';

  // Leaving the entry turns both unfinished texts into "0", while a finished number stays as
  // typed.
  EXPECT_EQ(settings::EntryOnLeave(""), "0");
  EXPECT_EQ(settings::EntryOnLeave("-"), "0");
  EXPECT_EQ(settings::EntryOnLeave("-7"), "-7");
}

}  // namespace
