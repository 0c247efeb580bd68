// The print filter's command line: capability flags of both open modes with
// their values, the fixed flags, the input file, the error text, and what a
// parse leaves behind when it stops.

#include <cstring>
#include <string>
#include <vector>

#include "support/caps/tests/handle-fixture.h"

namespace {

using capstest::Handle;
using capstest::Pairs;
using capstest::Sorted;
using capstest::TstFiles;

// An argument vector with the program's name in front.
class Argv {
 public:
  // texts_ is filled completely before the first pointer is taken. A later insertion could move
  // the strings, and short ones keep their characters inside the string object, so pointers_ would
  // then refer to freed memory.
  explicit Argv(const std::vector<std::string>& args) : texts_{"vexa-filter"} {
    texts_.insert(texts_.end(), args.begin(), args.end());
    for (std::string& t : texts_)
      pointers_.push_back(&t[0]);
    // The closing null follows the layout of main's argv. count() takes its number from texts_ and
    // so leaves it out: {"-o"} gives a count of 2 and three pointers.
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }
  int count() const { return static_cast<int>(texts_.size()); }

 private:
  // Owns the characters pointers_ refers to, so an Argv has to outlive the call that is given
  // get().
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// The printer data the parser added (ids 40 to 42).
Pairs Added(const CapHandle* h) {
  Pairs added;
  for (const ContextNode* n = h->database->printer_data; n != nullptr; n = n->next) {
    if (n->id >= 40 && n->id <= 42) added.emplace_back(n->id, n->value);
  }
  // Sorting frees the comparison from the list's order. Nothing is merged, so an id stored twice
  // would show up twice; the case with the same input twice relies on this.
  std::sort(added.begin(), added.end());
  return added;
}

struct Case {
  const char* name;
  // 1 is the settings program's mode, 2 the print filter's; a flag known in one can be unknown in
  // the other, as -br and -ql are.
  int mode;
  std::vector<std::string> args;
  int result;
  // Filled on success too: it then holds the last flag with its values, or the input file, as "-in
  // MONO" after two -in flags.
  std::string error;
  // Written in id order, since Sorted() orders the list it is compared with. Settings accepted
  // before a parse stopped stay: "-mt BASIC -zz 1" fails with 7 and leaves {4, "BASIC"}.
  Pairs pending;
  Pairs added;
};

class CommandLine : public TstFiles {};

TEST_F(CommandLine, Cases) {
  const std::string long_value(64, 'x');
  // Some flags fill several ids: -cb takes three values for 24, 25 and 26, -mg two for 16 and 17.
  // In mode 2, -ms is split at the underscore into size (1) and source (2), and an EX before the
  // source turns 3 ON: "A4_EXAUTO" gives A4, AUTO, ON, while "LT_T4AUTO" gives LT, T4AUTO, OFF. In
  // mode 1 the same flag takes a size alone.
  const Case cases[] = {
      {"fixed flags", 1, {"-f", "png", "-p", "tst"}, 0, "-p tst", {}, {}},
      {"output, bitmap and input",
       1,
       {"-o", "out.png", "-at", "a.bmp", "in.png"},
       0,
       "in.png",
       {},
       {{40, "in.png"}, {41, "out.png"}, {42, "a.bmp"}}},
      {"bitmap ignored by the filter",
       2,
       {"-at", "a.bmp", "-o", "out"},
       0,
       "-o out",
       {},
       {{41, "out"}}},
      {"the same input twice",
       1,
       {"in.png", "-f", "raw", "in.png"},
       0,
       "in.png",
       {},
       {{40, "in.png"}}},
      {"two inputs", 1, {"a", "b"}, 5, "\"a\" \"b\"", {}, {{40, "a"}}},
      {"unknown flag", 1, {"-mt", "BASIC", "-zz", "1"}, 7, "-zz", {{4, "BASIC"}}, {}},
      {"a lone dash", 1, {"-"}, 7, "-", {}, {}},
      {"output last", 1, {"-o"}, 3, "-o", {}, {}},
      {"output before a flag", 1, {"-o", "-f", "raw"}, 3, "-o -f", {}, {}},
      {"settings file before a flag",
       1,
       {"-r", "run", "-mt", "BASIC"},
       6,
       "-mt BASIC",
       {{4, "BASIC"}},
       {}},
      {"settings file after a flag",
       1,
       {"-mt", "BASIC", "-r", "run"},
       6,
       "-r run",
       {{4, "BASIC"}},
       {}},
      {"settings file alone",
       1,
       {"-r", "run", "-o", "out", "in"},
       0,
       "in",
       {},
       {{40, "in"}, {41, "out"}}},
      {"a negative number", 1, {"-br", "-10"}, 0, "-br -10", {{20, "-10"}}, {}},
      {"a number below min", 1, {"-br", "-51"}, 4, "-br -51", {}, {}},
      {"a flag where a value is due", 1, {"-br", "-x"}, 3, "-br -x", {}, {}},
      {"a missing value", 1, {"-mt"}, 3, "-mt", {}, {}},
      {"three balances",
       1,
       {"-cb", "1", "-2", "3"},
       0,
       "-cb 1 -2 3",
       {{24, "1"}, {25, "-2"}, {26, "3"}},
       {}},
      {"two of three balances", 1, {"-cb", "1", "2"}, 3, "-cb 1 2", {}, {}},
      {"two margins", 1, {"-mg", "5", "1000"}, 0, "-mg 5 1000", {{16, "5"}, {17, "1000"}}, {}},
      {"a margin beyond 1000", 1, {"-mg", "5", "1001"}, 4, "-mg 5 1001", {}, {}},
      {"a keyword",
       1,
       {"-mt", "QVLUXE", "-in", "COLOR", "-in", "MONO"},
       0,
       "-in MONO",
       {{4, "QVLUXE"}, {12, "MONO"}},
       {}},
      {"not a keyword", 1, {"-mt", "GLOSSY"}, 4, "-mt GLOSSY", {}, {}},
      {"a key is no keyword", 1, {"-fp", "def"}, 4, "-fp def", {}, {}},
      {"too long", 1, {"-mt", long_value}, 4, "-mt " + long_value, {}, {}},
      {"size only, settings mode", 1, {"-ms", "LT"}, 0, "-ms LT", {{1, "LT"}}, {}},
      {"size and source, settings mode", 1, {"-ms", "LT_AUTO"}, 4, "-ms LT_AUTO", {}, {}},
      {"common flags are the settings mode's", 2, {"-br", "5"}, 7, "-br", {}, {}},
      {"the print mode's name", 2, {"-ql", "PHOTO"}, 0, "-ql PHOTO", {{54, "PHOTO"}}, {}},
      {"a mono-only mode is no colour mode", 2, {"-ql", "FINE"}, 4, "-ql FINE", {}, {}},
      {"no print-mode names in the settings mode", 1, {"-ql", "PHOTO"}, 7, "-ql", {}, {}},
      {"size and source",
       2,
       {"-ms", "LT_T4AUTO"},
       0,
       "-ms LT_T4AUTO",
       {{1, "LT"}, {2, "T4AUTO"}, {3, "OFF"}},
       {}},
      {"size and source with the margin",
       2,
       {"-ms", "A4_EXAUTO"},
       0,
       "-ms A4_EXAUTO",
       {{1, "A4"}, {2, "AUTO"}, {3, "ON"}},
       {}},
      {"a further part",
       2,
       {"-ms", "A4_AUTO_2"},
       0,
       "-ms A4_AUTO_2",
       {{1, "A4"}, {2, "AUTO"}, {3, "OFF"}},
       {}},
      {"no source", 2, {"-ms", "A4"}, 4, "-ms A4", {}, {}},
      {"an unknown source", 2, {"-ms", "A4_TRAY"}, 4, "-ms A4_TRAY", {}, {}},
      {"the margin prefix alone", 2, {"-ms", "A4_EX"}, 4, "-ms A4_EX", {}, {}},
      {"an unknown size", 2, {"-ms", "B9_AUTO"}, 4, "-ms B9_AUTO", {}, {}},
      {"no size", 2, {"-ms", "_AUTO"}, 4, "-ms _AUTO", {}, {}},
      {"a name the buffers cannot take",
       1,
       {std::string(256, 'n')},
       4,
       std::string(255, 'n'),
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handle for each case, so that pending settings and printer data of one case cannot
    // reach the next.
    Handle h("tst", c.mode);
    ASSERT_EQ(h.result(), 0);
    Argv argv(c.args);
    char error[256 + 8];
    // The text may use 256 bytes with its terminator; the eight bytes behind them are a guard.
    // With '#' everywhere beforehand, a write past the limit shows up as a changed guard byte.
    std::memset(error, '#', sizeof error);
    EXPECT_EQ(SetCapList(h.get(), argv.get(), argv.count(), error), c.result);
    EXPECT_EQ(std::string(error), c.error);
    EXPECT_EQ(std::string(error + 256, 8), std::string(8, '#'));
    EXPECT_EQ(Sorted(h->pending), c.pending);
    EXPECT_EQ(Added(h.get()), c.added);
  }
}

TEST_F(CommandLine, AnErrorTextIsCutToTheBuffer) {
  Handle h("tst", 1);
  Argv argv({"-mt", std::string(300, 'v')});
  char error[256 + 8];
  std::memset(error, '#', sizeof error);
  EXPECT_EQ(SetCapList(h.get(), argv.get(), argv.count(), error), VEXA_ERR_BAD_OPTION_VALUE);
  // "-mt " takes 4 characters and 251 of the 300 v's follow, which makes 255 and leaves the last
  // of the 256 bytes for the terminator.
  EXPECT_EQ(std::string(error), "-mt " + std::string(251, 'v'));
  EXPECT_EQ(std::string(error + 256, 8), std::string(8, '#'));
  // Without a buffer, or without arguments.
  EXPECT_EQ(SetCapList(h.get(), argv.get(), argv.count(), nullptr), VEXA_ERR_BAD_OPTION_VALUE);
  // A count of 1 covers the program's name alone, so the bad value that is still in argv is not
  // looked at.
  EXPECT_EQ(SetCapList(h.get(), argv.get(), 1, nullptr), 0);
}

// The files are visible at once, the capability flags after the check.
TEST_F(CommandLine, TheFiltersFlagsBecomeSettingsAfterTheCheck) {
  Handle h("tst", 2);
  // -ql is needed here: in mode 2 the later check fails when no print mode is named. -in MONO
  // decides which group DRAFT is looked up in.
  Argv argv({"-f", "raw", "-p", "tst", "-in", "MONO", "-ms", "LT_EXAUTO", "-ql", "DRAFT", "-is",
             "CMYK", "-o", "out.prn", "page.ras"});
  char error[256];
  ASSERT_EQ(SetCapList(h.get(), argv.get(), argv.count(), error), 0);
  EXPECT_EQ(h.Get(40), "page.ras");
  EXPECT_EQ(h.Get(41), "out.prn");
  // COLOR is the default; the MONO from the command line is still pending at this point.
  EXPECT_EQ(h.Get(12), "COLOR");
  // 0 turns repair off, so the flags have to fit together as given: LT under AUTO with 3 ON, and a
  // mode that allows AUTO.
  ASSERT_EQ(FixCapContext(h.get(), 0), 0);
  EXPECT_EQ(h.Get(12), "MONO");
  EXPECT_EQ(h.Get(27), "CMYK");
  EXPECT_EQ(h.Get(1), "LT");
  EXPECT_EQ(h.Get(3), "ON");
  EXPECT_EQ(h.Get(54), "DRAFT");
  // Both groups have a mode DRAFT. COLOR's allows OFF and ON for option 9, MONO's only ON, so the
  // default OFF had to give way.
  EXPECT_EQ(h.Get(9), "ON");  // the mono draft mode's
}

}  // namespace
