// Reading the status text: flags, bars, cartridges, ink sets and the icon
// slots a tick redraws.
#include "programs/settings/ink-status.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tools/stand-ins/fake-zutd/fake-zutd.h"

namespace {

using settings::InkNode;
using settings::SlotAction;

// The fields are judged by their numbers, not their presence: ER:05 gives 2 even beside a warning,
// ER:04 with WR:10 gives 1, and ER:50 alone gives 0. A number cut short, as in ER:0, counts as no
// error.
TEST(StatusFlagTest, AnInkErrorOrAWarningRefusesUtilities) {
  struct Case {
    const char* status;
    int flag, shade_after_0, shade_after_1;
  } const cases[] = {
      {"", 0, 0, 1},
      {"ST:04;ER:00;IQ:6432;", 0, 0, 1},
      {"ST:04;ER:05;", 2, 0, 1},
      {"ST:04;ER:05;WR:12;", 2, 0, 1},
      {"ST:04;WR:12;", 1, 0, 1},
      {"ST:04;ER:04;WR:10;", 1, 0, 1},
      {"ST:04;ER:50;", 0, 0, 1},
      {"ST:04;ER:0", 0, 0, 1},
      {"ST:04;BI:31;", 0, 0, 0},
      {"ST:04;BI:51;", 0, 1, 1},
      {"ST:04;BI:41;", 0, 0, 1},
      {"ST:04;BI:3", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(settings::StatusFlagOf(c.status), c.flag);
    // The second argument is the previous shade flag, so both starting values are tried. BI:31
    // gives 0 and BI:51 gives 1 from either start; with BI:41, a cut-off BI:3 or no BI field the
    // previous flag comes back.
    EXPECT_EQ(settings::ShadeFlagOf(c.status, 0), c.shade_after_0);
    EXPECT_EQ(settings::ShadeFlagOf(c.status, 1), c.shade_after_1);
  }
}

// Levels are pairs of hex digits in percent. IQ:6432500A holds 100, 50, 80 and 10, so grayscale is
// 1.00 and color 0.10. With one level alone color is 0, but in IQ:5060 the absent levels do not
// pull the minimum down: 0x60 gives 0.96.
TEST(InkBarsTest, GrayscaleIsTheFirstLevelColorTheSmallestOfTheOthers) {
  struct Case {
    const char* status;
    bool present;
    double grayscale, color;
  } const cases[] = {
      {"ST:04;IQ:6432500A;", true, 1.00, 0.10},
      {"ST:04;", false, 0, 0},
      {"ST:04;IQ:;", true, 0, 0},
      {"IQ:50;", true, 0.80, 0},
      {"IQ:5060;", true, 0.80, 0.96},
      // Printer bytes above 100 % are shown full, never past the bar.
      {"IQ:FF60FE10;", true, 1.00, 0.16},
      // Six levels when the field goes on after the fourth, seven after the sixth.
      {"IQ:646464640A05;", true, 1.00, 0.05},
      {"IQ:6464646464640102;", true, 1.00, 0.01},
      {"IQ:64646464646401020304;", true, 1.00, 0.01},
      // The field ends after the fourth level: nothing further is read.
      {"IQ:64646464;01", true, 1.00, 1.00},
      // Digits stop where the field does, also at the text's end.
      {"IQ:64326", true, 1.00, 0.50},
      {"IQ:6x32", true, 0, 0},
      {"IQ:64;ER:05;", true, 1.00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const settings::InkBars bars = settings::InkBarsOf(c.status);
    // An IQ field without readable levels, as in IQ:; or IQ:6x32, still counts as present, with
    // both bars at 0.
    EXPECT_EQ(bars.present, c.present);
    EXPECT_DOUBLE_EQ(bars.grayscale, c.grayscale);
    EXPECT_DOUBLE_EQ(bars.color, c.color);
  }
}

// Each four-digit code in INK is paired by position with a two-digit level in IQ. A code without a
// level gets 0 and a surplus level is dropped. FF stays 255 instead of being capped, since the
// icon slots hide from such a level on. One bad digit, as in 11013G02, empties the list, even of
// the good code before it.
TEST(InkNodesTest, CodesFromInkLevelsFromIq) {
  struct Case {
    const char* status;
    std::vector<std::pair<unsigned, int>> nodes;
  } const cases[] = {
      {"ST:04;IQ:64326450;INK:1101320243045408;",
       {{0x1101, 100}, {0x3202, 50}, {0x4304, 100}, {0x5408, 80}}},
      {"IQ:64;INK:11013202;", {{0x1101, 100}, {0x3202, 0}}},
      {"IQ:6432FF;INK:11013202;", {{0x1101, 100}, {0x3202, 50}}},
      {"IQ:64FF;INK:11013202;", {{0x1101, 100}, {0x3202, 255}}},
      {"INK:1101,3202;", {{0x1101, 0}, {0x3202, 0}}},
      {"ST:04;IQ:6432;", {}},
      {"INK:11013G02;IQ:6432;", {}},
      {"INK:;IQ:64;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::vector<std::pair<unsigned, int>> got;
    for (const InkNode& n : settings::InkNodesOf(c.status))
      got.emplace_back(n.code, n.level);
    EXPECT_EQ(got, c.nodes);
  }
}

// An empty list gives a field that is present but holds no codes. The table below expects kind 1
// for it, while a status with no INK field is kind 0.
std::string ink(const std::vector<const char*>& codes) {
  std::string s = "ST:04;INK:";
  for (const char* c : codes)
    s += c;
  return s + ";";
}

// Several rules can fit one list, so their order decides: the list with 9440 is kind 3 although
// B140 and A140 are in it too, and B101, 1101 and A140 together give 4. Pairs count only when
// complete: 6210 without 7320 stays 1, as does 9020 without A040. One unknown code, such as B102,
// makes the whole set 0.
TEST(InksetExtTest, TheRulesInTheirOrder) {
  struct Case {
    std::vector<const char*> codes;
    int kind;
  } const cases[] = {
      {{"1101", "3202", "4304", "5408"}, 1},
      {{"1140", "3202", "4304", "5408"}, 1},
      {{"1101", "3202", "4304", "5408", "6210", "7320"}, 2},
      {{"1101", "3202", "4304", "5408", "6210"}, 1},
      {{"9440", "B140", "A140", "9020", "A040"}, 3},
      {{"1101", "3202", "4304", "5408", "9020", "A040", "B080"}, 7},
      {{"1101", "3202", "4304", "5408", "9020", "A040"}, 8},
      {{"1101", "9020"}, 1},
      {{"B140", "A140", "C040", "C140", "3202"}, 9},
      {{"B101", "A140", "C040", "C140", "3202"}, 9},
      {{"A140", "C040", "C140", "3202"}, 10},
      {{"1101", "A140", "3202", "4304", "5408"}, 4},
      {{"B140", "A140", "3202", "4304", "5408"}, 5},
      {{"B140", "3202", "4304", "5408"}, 6},
      {{"B101", "1101", "A140"}, 4},
      {{"B101", "1101"}, 1},
      {{}, 1},
      {{"1101", "3202", "0000"}, 0},
      {{"1101", "B102"}, 0},
  };
  for (const Case& c : cases) {
    const std::string status = ink(c.codes);
    EXPECT_EQ(settings::InksetExtOf(status.c_str(), static_cast<int>(status.size())), c.kind)
        << status;
  }
  EXPECT_EQ(settings::InksetExtOf("ST:04;IQ:64;", 12), 0) << "no INK:";
  EXPECT_EQ(settings::InksetExtOf("INK:110", 7), 0) << "a code cut short";

  const char* names[] = {nullptr,    "CMYK",         "CMYKcm",       "CMYKcmDY",
                         "CMYKcmLk", "CMYcmMkLk",    "CMYcmMk",      "CMYKRVCl",
                         "CMYKRV",   "CMYcmMkLkLLk", "CMYcmPkLkLLk", nullptr};
  // The loop goes one past each end of the named kinds 1 to 10, so 0, the result for an
  // unrecognised set, and 11 must both give a null name.
  for (int kind = 0; kind <= 11; ++kind) {
    const char* name = settings::InksetNameOf(kind);
    if (names[kind] == nullptr)
      EXPECT_EQ(name, nullptr) << kind;
    else
      EXPECT_STREQ(name, names[kind]) << kind;
  }
  EXPECT_EQ(settings::InksetNameOf(-1), nullptr);
}

// Draws or hides, slot by slot: "D0" draws node 0, "H" hides.
std::vector<std::string> plan(settings::IconSlots* slots, const std::vector<int>& levels) {
  // The nodes share one code because these cases vary only the levels and the number of
  // cartridges.
  std::vector<InkNode> nodes;
  nodes.reserve(levels.size());
  for (int l : levels)
    nodes.push_back({0x1101, l});
  std::vector<std::string> out;
  for (const SlotAction& a : slots->Tick(nodes))
    out.push_back(std::to_string(a.slot) +
                  (a.kind == SlotAction::kDraw ? "D" + std::to_string(a.node) : "H"));
  return out;
}

TEST(IconSlotsTest, AFullRedrawThenOneSlotATickInTurn) {
  settings::IconSlots slots;
  const std::vector<std::string> full4 = {"0D0", "1D1", "2D2", "3D3", "4H", "5H", "6H", "7H", "8H"};
  EXPECT_EQ(plan(&slots, {100, 50, 100, 80}), full4);
  EXPECT_TRUE(slots.marked(0));
  EXPECT_FALSE(slots.marked(4));
  // One slot a tick; after the last marked one the rotation starts again.
  for (const char* expected : {"0D0", "1D1", "2D2", "3D3", "0D0", "1D1"})
    EXPECT_EQ(plan(&slots, {100, 50, 100, 80}), std::vector<std::string>{expected});

  // A level the printer does not know: every slot anew, hidden from there.
  EXPECT_EQ(plan(&slots, {100, 255, 100, 80}),
            (std::vector<std::string>{"0D0", "1H", "2H", "3H", "4H", "5H", "6H", "7H", "8H"}));
  EXPECT_TRUE(slots.marked(0));
  EXPECT_FALSE(slots.marked(1));
  // When the level is known again, its cartridge and those after come back.
  EXPECT_EQ(plan(&slots, {100, 50, 100, 80}), full4);

  // Cartridges added or taken away: every slot anew at once.
  settings::IconSlots changing;
  EXPECT_EQ(plan(&changing, {100, 50, 100, 80}), full4);
  EXPECT_EQ(plan(&changing, {100, 50, 100, 80}), std::vector<std::string>{"0D0"});
  EXPECT_EQ(plan(&changing, {100, 50, 100, 80, 60, 70}),
            (std::vector<std::string>{"0D0", "1D1", "2D2", "3D3", "4D4", "5D5", "6H", "7H", "8H"}));
  // The full redraw did not reset the rotation: slot 0 had its turn before the count changed, so
  // slot 1 comes next, and the turn now passes slot 5 before it returns to 0.
  for (const char* expected : {"1D1", "2D2", "3D3", "4D4", "5D5", "0D0"})
    EXPECT_EQ(plan(&changing, {100, 50, 100, 80, 60, 70}), std::vector<std::string>{expected});
  EXPECT_EQ(plan(&changing, {100}),
            (std::vector<std::string>{"0D0", "1H", "2H", "3H", "4H", "5H", "6H", "7H", "8H"}));
  EXPECT_FALSE(changing.marked(1));

  // No cartridges: everything hidden, slot 0 unmarked.
  settings::IconSlots none;
  EXPECT_EQ(plan(&none, {}),
            (std::vector<std::string>{"0H", "1H", "2H", "3H", "4H", "5H", "6H", "7H", "8H"}));
  EXPECT_FALSE(none.marked(0));

  // More cartridges than slots show the first nine.
  settings::IconSlots many;
  const std::vector<std::string> all = plan(&many, std::vector<int>(12, 40));
  EXPECT_EQ(all.size(), 9u);
  EXPECT_EQ(all.back(), "8D8");
  EXPECT_EQ(plan(&many, std::vector<int>(12, 40)), std::vector<std::string>{"0D0"});
}

TEST(InksetQueryTest, AFreshStatusRequestNamesTheInkSet) {
  // The daemon's port is fixed: a network of this process's own.
  static std::string why_not;
  // Static, so the process enters the private network once even when the test is repeated; the
  // reason for a failure is static too and remains for later skip messages.
  static const bool private_network = fake_zutd::enter_private_network(&why_not);
  if (!private_network) GTEST_SKIP() << "no private network: " << why_not;
  fake_zutd::FakeDaemon daemon;
  std::string why;
  ASSERT_TRUE(daemon.start(&why)) << why;
  // The replies describe different sets, six cartridges and then four, so a status kept from the
  // first call would show as kind 2 instead of 1 in the second. Each reply carries its terminating
  // zero as part of the data.
  daemon.script({fake_zutd::data(std::string("ST:04;INK:110132024304540862107320;") + '\0'),
                 fake_zutd::data(std::string("ST:04;INK:1101320243045408;") + '\0')});
  char* name = get_inkset_name();
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "CMYKcm");
  // The caller owns the returned name and releases it with free.
  std::free(name);
  EXPECT_EQ(get_inkset_ext(), 1);
  EXPECT_EQ(daemon.requests().size(), 2u);
  // No daemon answer: no name.
  EXPECT_EQ(get_inkset_name(), nullptr);
  // With both replies used up the query fails, and the kind is 0, the same value as for an
  // unrecognised set.
  EXPECT_EQ(get_inkset_ext(), 0);
}

}  // namespace
