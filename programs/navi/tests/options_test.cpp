// The navigator's command line.
#include "programs/navi/navi-options.h"

#include <gtest/gtest.h>

#include <vector>

#include "vexa/vexa_errors.h"

namespace {

// Turns lists of words into a C argument vector and checks what the parser makes of them. The
// program name is put in front, and the vector ends with a null pointer that the count leaves out.
// The pointers refer to the strings in args, which last until this function returns. All cases run
// in one process, so a parse must not depend on where the one before it stopped.
navi::Options parse(std::vector<std::string> args) {
  args.insert(args.begin(), "zutnavi");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  return navi::ParseOptions(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(OptionsTest, PrinterByShortOrLongOption) {
  // The longest name that is accepted; one more character and the option counts as not given,
  // without an error.
  const std::string long_name(127, 'p');
  struct Case {
    std::vector<std::string> args;
    bool has_printer;
    std::string printer;
  } const cases[] = {
      {{}, false, ""},
      {{"-P", "vrk5120"}, true, "vrk5120"},
      {{"-Pvrk5120"}, true, "vrk5120"},
      {{"--printer", "qd47"}, true, "qd47"},
      {{"--printer=qd47"}, true, "qd47"},
      {{"--pr", "qd47"}, true, "qd47"},
      {{"-P", "a", "-P", "b"}, true, "b"},
      {{"-P", long_name}, true, long_name},
      // 128 characters or more are ignored: the default printer is used.
      {{"-P", long_name + "p"}, false, ""},
      {{"--printer", std::string(200, 'x')}, false, ""},
  };
  // A repeated -P keeps the last name, and a shortened long option such as "--pr" is taken as
  // "--printer".
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const navi::Options o = parse(c.args);
    EXPECT_TRUE(o.valid);
    EXPECT_EQ(o.has_printer, c.has_printer);
    EXPECT_EQ(o.printer, c.printer);
  }
}

// A bare "-P" is a bad value, but a bare "--printer" is an invalid option. With several stray
// words the first is named.
TEST(OptionsTest, BadCommandLinesNameTheirCodeAndText) {
  struct Case {
    std::vector<std::string> args;
    int error;
    std::string text;
  } const cases[] = {
      {{"-P"}, VEXA_ERR_BAD_OPTION_VALUE, "-P"},
      {{"-x"}, VEXA_ERR_INVALID_OPTION, "-x"},
      {{"--printer"}, VEXA_ERR_INVALID_OPTION, "--printer"},
      {{"--bogus", "-P", "a"}, VEXA_ERR_INVALID_OPTION, "--bogus"},
      // The first argument is named, as the package has always done.
      {{"-P", "a", "-q"}, VEXA_ERR_INVALID_OPTION, "-P"},
      {{"vrk5120"}, VEXA_ERR_INVALID_OPTION, "vrk5120"},
      {{"-P", "a", "left", "over"}, VEXA_ERR_INVALID_OPTION, "left"},
      {{"left", "-P", "a"}, VEXA_ERR_INVALID_OPTION, "left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const navi::Options o = parse(c.args);
    EXPECT_FALSE(o.valid);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.error_text, c.text);
  }
  EXPECT_STREQ(navi::kUsage, "Usage: -P [printer] or Not use argument for default printer.\n");
}

}  // namespace
