// The option constraints: sizes under sources, the bottom margin rule, the
// print modes in both open modes with and without repair, the ranges the
// settings program offers, the check of command-line values, and files
// larger than the resolver's tables.

#include <string>
#include <vector>

#include "support/caps/tests/handle-fixture.h"

namespace {

using capstest::Handle;
using capstest::Pairs;
using capstest::Sorted;
using capstest::TstDefaults;
using capstest::TstFiles;
using Names = std::vector<std::string>;

struct FixCase {
  const char* name;
  int mode;
  Pairs set;  // SetCapOption in this order
  int autofix;
  int result;
  Pairs expected;  // current values afterwards (all of them stay on failure)
  int print_mode;
};

class Constraints : public TstFiles {};

TEST_F(Constraints, FixCases) {
  const FixCase cases[] = {
      // Source and size against option 3.
      {"AUTO ENVDL repaired", 1, {{1, "ENVDL"}}, 1, 0, {{1, "ENVDL"}, {3, "OFF"}}, 2},
      {"AUTO ENVDL refused", 1, {{1, "ENVDL"}}, 0, 6, {{1, "A4"}, {3, "ON"}}, 2},
      {"AUTO ENVC4 keeps ON", 1, {{1, "ENVC4"}}, 0, 0, {{1, "ENVC4"}, {3, "ON"}}, 2},
      {"AUTO ENVC4 keeps OFF", 1, {{1, "ENVC4"}, {3, "OFF"}}, 0, 0, {{3, "OFF"}}, 2},
      {"AUTO A4 OFF repaired", 1, {{3, "OFF"}}, 1, 0, {{3, "ON"}}, 2},
      {"other source wants OFF",
       1,
       {{2, "T4AUTO"}, {1, "L"}},
       1,
       0,
       {{1, "L"}, {2, "T4AUTO"}, {3, "OFF"}},
       2},
      {"other source refused", 1, {{2, "T4AUTO"}, {1, "L"}}, 0, 6, {{2, "AUTO"}, {3, "ON"}}, 2},
      {"filter: other source with ON",
       2,
       {{2, "T4AUTO"}, {1, "L"}, {54, "DRAFT"}},
       0,
       6,
       {{2, "AUTO"}},
       2},
      {"filter: other source with OFF",
       2,
       {{2, "T4AUTO"}, {1, "L"}, {3, "OFF"}, {54, "DRAFT"}},
       0,
       0,
       {{2, "T4AUTO"}, {3, "OFF"}},
       2},
      {"filter: OFF becomes the required ON",
       2,
       {{3, "OFF"}, {54, "NORMAL"}},
       0,
       0,
       {{3, "ON"}},
       2},
      {"filter: ENVDL with ON", 2, {{1, "ENVDL"}, {54, "NORMAL"}}, 1, 6, {{1, "A4"}}, 2},
      // Sizes under sources.
      {"size repaired to the source's first",
       1,
       {{2, "T4AUTO"}},
       1,
       0,
       {{1, "L"}, {2, "T4AUTO"}, {3, "OFF"}},
       2},
      {"size refused", 1, {{2, "T4AUTO"}}, 0, 6, {{1, "A4"}, {2, "AUTO"}}, 2},
      {"source without constraint", 1, {{2, "REAR"}}, 1, 6, {{2, "AUTO"}}, 2},
      // The print modes in the settings program's mode.
      {"narrowed to the photo mode",
       1,
       {{4, "QVLUXE"}, {5, "720"}, {6, "PHOTO"}, {19, "PHOTO"}},
       0,
       0,
       {{4, "QVLUXE"}, {5, "720"}, {6, "PHOTO"}},
       3},
      {"narrowed to the draft mode", 1, {{6, "STD"}, {8, "OFF"}}, 0, 0, {{6, "STD"}}, 1},
      {"the photo mode does not take the default colour mode",
       1,
       {{4, "QVLUXE"}, {5, "720"}, {6, "PHOTO"}},
       0,
       6,
       {{4, "BASIC"}},
       2},
      {"no mode allows the media", 1, {{4, "MAILER"}}, 0, 6, {{4, "BASIC"}}, 2},
      {"no mode allows the media, repaired",
       1,
       {{4, "MAILER"}, {9, "ON"}},
       1,
       0,
       {{2, "AUTO"}, {4, "BASIC"}, {6, "STD"}, {8, "OFF"}, {9, "OFF"}},
       1},
      {"the repair keeps the chosen source",
       1,
       {{2, "T4AUTO"}, {4, "MAILER"}},
       1,
       0,
       {{1, "L"}, {2, "T4AUTO"}, {4, "BASIC"}, {6, "STD"}},
       1},
      {"an option no mode lists narrows nothing", 1, {{19, "PHOTO"}}, 0, 0, {{19, "PHOTO"}}, 2},
      {"mono group", 1, {{12, "MONO"}, {5, "720"}}, 1, 0, {{12, "MONO"}, {6, "FINE"}}, 2},
      {"an empty group", 1, {{12, "ABWP"}}, 1, 6, {{12, "COLOR"}}, 2},
      // The print filter names its mode; the mode's values win.
      {"filter: named mode",
       2,
       {{54, "PHOTO"}, {4, "BASIC"}},
       0,
       0,
       {{4, "QVLUXE"}, {5, "720"}, {6, "PHOTO"}, {19, "PHOTO"}, {54, "PHOTO"}},
       2},
      {"filter: mode of the mono group",
       2,
       {{12, "MONO"}, {54, "FINE"}},
       0,
       0,
       {{5, "720"}, {9, "OFF"}},
       2},
      {"filter: mode only in the other group",
       2,
       {{12, "MONO"}, {54, "PHOTO"}},
       0,
       6,
       {{12, "COLOR"}},
       2},
      {"filter: mode not allowing the source",
       2,
       {{12, "MONO"}, {2, "T4AUTO"}, {1, "L"}, {3, "OFF"}, {54, "DRAFT"}},
       0,
       6,
       {{2, "AUTO"}},
       2},
      {"filter: no mode named", 2, {{4, "BASIC"}}, 0, 6, {}, 2},
      // Settings the resolver cannot read.
      {"unknown ink", 1, {{12, "RED"}}, 1, 7, {{12, "COLOR"}}, 2},
  };
  for (const FixCase& c : cases) {
    SCOPED_TRACE(c.name);
    Handle h("tst", c.mode);
    ASSERT_EQ(h.result(), 0);
    for (const auto& [id, value] : c.set)
      ASSERT_EQ(SetCapOption(h.get(), id, value.c_str()), 0);
    EXPECT_EQ(FixCapContext(h.get(), c.autofix), c.result);
    for (const auto& [id, value] : c.expected)
      EXPECT_EQ(h.Get(id), value) << "option " << id;
    EXPECT_EQ(h->print_mode, c.print_mode);
    if (c.result == 0) {
      EXPECT_EQ(h->pending, nullptr);
    }
  }
}

// Failures before the print modes are looked at leave both lists as they
// were; a failure among the print modes discards the pending settings.
TEST_F(Constraints, WhatAFailureLeaves) {
  Handle h("tst", 1);
  ASSERT_EQ(SetCapOption(h.get(), 1, "ENVDL"), 0);
  EXPECT_EQ(FixCapContext(h.get(), 0), 6);
  EXPECT_EQ(Sorted(h->current), TstDefaults(1));
  EXPECT_EQ(Sorted(h->pending), (Pairs{{1, "ENVDL"}}));
  // Repaired now.
  EXPECT_EQ(FixCapContext(h.get(), 1), 0);
  EXPECT_EQ(h.Get(3), "OFF");

  ASSERT_EQ(SetCapOption(h.get(), 4, "MAILER"), 0);
  EXPECT_EQ(FixCapContext(h.get(), 0), 6);
  EXPECT_EQ(h->pending, nullptr);
  EXPECT_EQ(h.Get(4), "BASIC");
  EXPECT_EQ(FixCapContext(h.get(), 0), 0);

  // Without defaults the ink, size and source are missing.
  Handle bare("tst", 3);
  ASSERT_EQ(SetCapOption(bare.get(), 12, "COLOR"), 0);
  EXPECT_EQ(FixCapContext(bare.get(), 1), 7);
  EXPECT_EQ(bare->current, nullptr);
  EXPECT_NE(bare->pending, nullptr);
}

TEST_F(Constraints, ResettingToTheDefaultModeRestoresEveryDefault) {
  Handle h("tst", 1);
  for (const auto& [id, value] :
       Pairs{{4, "QVLUXE"}, {5, "720"}, {6, "PHOTO"}, {1, "LT"}, {14, "50"}})
    ASSERT_EQ(SetCapOption(h.get(), id, value.c_str()), 0);
  ASSERT_EQ(FixCapContext(h.get(), 1), 0);
  ASSERT_EQ(h->print_mode, 3);
  ASSERT_EQ(SetCapOption(h.get(), 100, "ignored"), 0);
  EXPECT_EQ(h->print_mode, 2);
  EXPECT_EQ(FixCapContext(h.get(), 1), 0);
  EXPECT_EQ(h->print_mode, 2);
  EXPECT_EQ(Sorted(h->current), TstDefaults(1));
}

// A file whose modes do not constrain the ink set gives no default one: the
// missing setting narrows nothing, so the source is the first narrowing step
// and a failure there cannot be repaired.
TEST_F(Constraints, AFailingFirstNarrowingStepIsNotRepaired) {
  std::string model = capstest::kTstModel;
  model.replace(model.find("<option id=\"60\">1</option>"), 26, "<option id=\"60\">0</option>");
  Install(model, capstest::kTstCommon);
  Handle h("tst", 1);
  ASSERT_EQ(h.Get(27), "");
  ASSERT_EQ(SetCapOption(h.get(), 2, "MANUAL"), 0);
  EXPECT_EQ(FixCapContext(h.get(), 1), 6);
  EXPECT_EQ(h.Get(2), "AUTO");
}

TEST_F(Constraints, RangesUnderTheCurrentSettings) {
  Handle h("tst", 1);
  ASSERT_EQ(h.result(), 0);
  struct Case {
    int id;
    Names range;
  };
  const Case defaults[] = {
      {1, {"A4", "LT", "ENVDL", "ENVC4"}},  // X9 is no paper size
      {2, {"AUTO", "T4AUTO"}},              // no mode allows MANUAL
      {3, {"ON"}},
      {4, {"BASIC", "QVLUXE"}},
      {5, {"360"}},
      {6, {"STD", "FINE"}},
      {8, {"ON"}},
      {9, {"OFF", "ON"}},
      {27, {"CMYK", "CMYKcm"}},
      {19, {"AUTO", "PHOTO"}},  // the mode does not list it
      {20, {"min", "max"}},
      {14, {"min"}},
      {23, {}},  // not among the settings
  };
  for (const Case& c : defaults) {
    int result = -1;
    EXPECT_EQ(h.Range(c.id, &result), c.range) << "option " << c.id;
    EXPECT_EQ(result, 0);
  }

  const std::pair<Pairs, Names> bottom_margin[] = {
      {{{1, "ENVC4"}}, {"ON", "OFF"}},
      {{{1, "ENVDL"}}, {"OFF"}},
      {{{2, "T4AUTO"}, {1, "L"}}, {"OFF"}},
  };
  for (const auto& [set, range] : bottom_margin) {
    for (const auto& [id, value] : set)
      ASSERT_EQ(SetCapOption(h.get(), id, value.c_str()), 0);
    ASSERT_EQ(FixCapContext(h.get(), 1), 0);
    EXPECT_EQ(h.Range(3), range) << set.back().second;
  }
  EXPECT_EQ(h.Range(1), (Names{"LT", "L"}));

  // After a change of quality the ids after it follow.
  ASSERT_EQ(SetCapOption(h.get(), 2, "AUTO"), 0);
  ASSERT_EQ(SetCapOption(h.get(), 1, "A4"), 0);
  ASSERT_EQ(SetCapOption(h.get(), 4, "QVLUXE"), 0);
  ASSERT_EQ(FixCapContext(h.get(), 1), 0);
  EXPECT_EQ(h.Range(5), (Names{"360", "720"}));
  EXPECT_EQ(h.Range(6), (Names{"FINE"}));

  // A bad ink in the settings: only the ranges that do not need it.
  ASSERT_TRUE(private_root::WriteFile(
      "/tmp/bad-ink",
      "<vexarc><printer name=\"tst\"><option id=\"12\">RED</option></printer></vexarc>"));
  ASSERT_EQ(LoadCapContext(h.get(), "/tmp/bad-ink"), 0);
  int result = -1;
  EXPECT_EQ(h.Range(4, &result), Names{});
  EXPECT_EQ(result, VEXA_ERR_INVALID_OPTION);
  EXPECT_EQ(h.Range(27), (Names{"CMYK", "CMYKcm"}));
}

TEST(CheckOptionValue, CommandLineValues) {
  ElementNode* numbers = nullptr;
  ElementNode* keywords = nullptr;
  ElementNode* unbounded = nullptr;
  for (const char* key : {"def", "max", "min"})
    ASSERT_EQ(AddElementListCap(&numbers, key,
                                std::string(key) == "min"   ? "-50"
                                : std::string(key) == "max" ? "50"
                                                            : "0"),
              0);
  for (const char* name : {"def", "ON", "OFF"})
    ASSERT_EQ(AddElementListCap(&keywords, name, "label"), 0);
  struct Case {
    ElementNode* elements;
    const char* values;
    int id;
    int result;
  };
  const Case cases[] = {
      {numbers, "-10", 20, 0},
      {numbers, "50", 21, 0},
      {numbers, "-50", 22, 0},
      {numbers, "51", 20, 1},
      {numbers, "-51", 14, 1},
      {numbers, "1-2", 20, 1},
      {numbers, "x5", 20, 1},
      {numbers, "", 20, 1},
      {numbers, "+5", 20, 1},
      {numbers, "5 ", 20, 1},
      {numbers, "5 6", 20, 1},
      {numbers, "99999999999", 20, 1},
      {numbers, "5 1000", 16, 0},
      {numbers, "5 1001", 16, 1},
      {numbers, "-51 0", 17, 1},
      {numbers, "5", 17, 1},
      {numbers, "1 2 3", 24, 0},
      {numbers, "1 2 51", 25, 1},
      {numbers, "1 2", 26, 1},
      {numbers, "1  2 3", 24, 1},
      {numbers, "1 2 3 4", 24, 1},
      {unbounded, "-99999", 20, 0},
      {unbounded, "-99999 1000", 16, 0},
      {keywords, "ON", 8, 0},
      {keywords, "on", 8, 1},
      {keywords, "def", 8, 1},
      {keywords, nullptr, 8, 1},
      {nullptr, "ON", 8, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_option_value(c.elements, c.values, c.id), c.result)
        << "id " << c.id << " \"" << (c.values ? c.values : "(null)") << "\"";
  }
  // A bound that is there but not a number lets nothing pass.
  ElementNode* broken = nullptr;
  ASSERT_EQ(AddElementListCap(&broken, "min", "low"), 0);
  EXPECT_EQ(check_option_value(broken, "5", 20), 1);
  caps::free_elements(numbers);
  caps::free_elements(keywords);
  caps::free_elements(broken);
}

// --- files larger than the resolver's tables ----------------------------------------

// A model with `modes` colour modes, each allowing its own list of media,
// the newest with `extra` further ids.
std::string ManyModes(int modes, int extra) {
  std::string text =
      "<printer model_name=\"tst\"><feature id=\"1\" param=\"ms\"><option id=\"A4\">"
      "<property name=\"name\">A4</property></option></feature>"
      "<feature id=\"4\" param=\"mt\"><option id=\"BASIC\">Plain</option></feature>"
      "<constraint id=\"AUTO\"><option id=\"A4\"/></constraint><printmode name=\"COLOR\">";
  for (int m = 1; m <= modes; ++m) {
    text += "<mode name=\"M" + std::to_string(m) + "\"" + (m == 1 ? " default=\"1\"" : "") +
            "><option id=\"2\">AUTO</option><option id=\"4\">BASIC/X" + std::to_string(m) +
            "</option>";
    for (int e = 0; m == modes && e < extra; ++e)
      text += "<option id=\"" + std::to_string(200 + e) + "\">v</option>";
    text += "</mode>";
  }
  return text + "</printmode></printer>";
}

TEST_F(Constraints, FilesBeyondTheTablesAreRefused) {
  struct Case {
    int modes, extra;
    int fix, range;
  };
  const Case cases[] = {
      {29, 23, 0, 0}, {30, 0, 0, 6},  // distinct value lists of option 4
      {29, 24, 6, 0},                 // ids of the narrowing order
      {47, 0, 0, 6},  {48, 0, 6, 6},  // modes of a group
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.modes) + " modes, " + std::to_string(c.extra) + " ids");
    Install(ManyModes(c.modes, c.extra), capstest::kTstCommon);
    Handle h("tst", 1);
    ASSERT_EQ(h.result(), 0);
    ASSERT_EQ(SetCapOption(h.get(), 4, "BASIC"), 0);
    EXPECT_EQ(FixCapContext(h.get(), 1), c.fix);
    int result = -1;
    h.Range(4, &result);
    EXPECT_EQ(result, c.range);
  }
}

}  // namespace
