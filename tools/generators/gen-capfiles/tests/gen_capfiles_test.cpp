// The capability file generator refuses a source that offers anything the
// driver would not take, and derives one print mode per driver row.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/job/driver-private.h"
#include "tools/generators/gen-capfiles/capfiles.h"

namespace {

// Runs the generator's parse, mode-making and check steps in memory and compares the resulting
// message or modes with literal expectations. The shipped capability source is the shared
// baseline: one test derives modes from it unchanged, the other mostly edits one spot at a time
// and expects one exact message. If the file cannot be opened the text is empty, which the parser
// rejects, so the first test fails instead of passing on nothing.
std::string ShippedSource() {
  std::ifstream in(VEXA_CAPFILE_SOURCE);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "" when the source goes through, else the generator's message.
std::string Generate(const std::string& text, std::vector<capfiles::Mode>* color = nullptr) {
  // The steps run in this order because each needs the result of the one before, and the first
  // failure skips the rest, so the message tells which step refused.
  capfiles::Source source;
  std::vector<capfiles::Mode> colour_modes, mono_modes;
  std::string error;
  if (!capfiles::Parse(text, &source, &error) ||
      !capfiles::MakeModes(source, &colour_modes, &mono_modes, &error) ||
      !capfiles::Check(source, colour_modes, mono_modes, &error))
    return error;
  // Reached only on success; after a refusal the caller's vector keeps what it had.
  if (color != nullptr) *color = colour_modes;
  return "";
}

// Changes the first match only, and `from` must match the source's spacing exactly.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Replacing at npos would throw; the failed expectation above has already reported the missing
  // text.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(GenCapfiles, TheShippedSourceMakesOneModePerDriverRow) {
  std::vector<capfiles::Mode> color;
  ASSERT_EQ(Generate(ShippedSource(), &color), "");
  int rows = 0;
  // A negative media code ends the driver's table, the same stop MakeGroup uses.
  while (job::PrintModeTable.color[rows].media >= 0)
    ++rows;
  ASSERT_EQ(color.size(), static_cast<std::size_t>(rows));
  // The name joins the first media keyword and the quality keyword, here BASIC and DRAFT.
  EXPECT_EQ(color[0].name, "BASIC_DRAFT");
  // Option 2 lists the constraints' sources in source order; the others list the offered keywords
  // matching the row, in driver table order.
  EXPECT_EQ(color[0].values, (std::vector<std::pair<int, std::string>>{{2, "AUTO/T4AUTO"},
                                                                       {4, "BASIC/BASIC_BKSAVE"},
                                                                       {5, "120"},
                                                                       {6, "DRAFT"},
                                                                       {7, "ED"},
                                                                       {8, "OFF"},
                                                                       {9, "ON"}}));
}

TEST(GenCapfiles, SourcesTheDriverWouldNotTakeAreRefused) {
  const std::string shipped = ShippedSource();
  struct Case {
    std::string source;
    std::string error;
  } const cases[] = {
      {Replaced(shipped, "  QVSHINE        Glossy Photo Paper\n", ""),
       "colour print mode row 11: no offered media keyword"},
      {Replaced(shipped, "  MAILER         Envelope\n", "  MAILER  Envelope\n  GLOSSY  Glossy\n"),
       "option 4: the driver does not accept \"GLOSSY\""},
      {Replaced(shipped, "  def     AUTO\n", "  def     BEST\n"),
       "option 19: the driver does not accept \"BEST\""},
      {Replaced(shipped, "size ENV5X8", "size ENV6X9"),
       "option 1: the driver does not accept \"ENV6X9\""},
      {Replaced(shipped, "constraint AUTO    42 42 42 42 *", "constraint AUTO 42 42 42 42 A4"),
       "size LT has no constraint"},
      {Replaced(shipped, "constraint T4AUTO  42 42 42 42 L 4X6FULL",
                "constraint T4AUTO  42 42 42 42 L 4X6FULL\nconstraint MANUAL 0 0 0 0 A4"),
       "constraint MANUAL is no paper source of feature 2"},
      {Replaced(shipped, "constraint T4AUTO  42 42 42 42", "constraint T4AUTO  42 42 1000 1000"),
       "constraint T4AUTO: size L unknown or too small"},
      {Replaced(shipped, "A4 210 x 297 mm", "A4 210/297 mm"),
       "label of size A4 \"A4 210/297 mm\": empty, 256 bytes or more, or holding \"/\""},
      {Replaced(shipped, "default-mode BASIC_STD360", "default-mode BASIC_NORMAL"),
       "default mode BASIC_NORMAL is no colour mode"},
      {"printer a | b | c\n# a comment\nlabel 3 x\n", "line 3: unknown line \"label\""},
      {"feature five ir gui\n", "line 1: feature <id> <flag name or -> raw|gui"},
      {"size A4 210 297 cm A4\n", "line 1: size <keyword> <width> <length> mm|in <label>"},
      {"  BASIC Plain\n", "line 1: element outside a feature"},
  };
  for (const Case& c : cases) {
    // Names the failing case, since the loop goes on after a mismatch.
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Generate(c.source), c.error);
  }
}

}  // namespace
