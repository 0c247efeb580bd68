// The program's command line and the choice of its printer.
#include "programs/settings/settings-start.h"

#include <gtest/gtest.h>

#include "tools/hosts/private-root/private-root.h"
#include "vexa/vexa_errors.h"

namespace {

using Args = std::vector<std::string>;

// The list is taken by value because a program name is put in front of it, which gives
// ParseOptions the same argc and argv that main receives: {"-P", "qd47"} becomes argc 3, with a
// null pointer in argv[3].
settings::Options parse(Args args) {
  args.insert(args.begin(), "vexa-settings");
  std::vector<char*> argv;
  // The pointers lead into the strings' own buffers, so they are collected only after the insert,
  // which can move the strings. They hold until parse returns and args is destroyed, while the
  // returned Options is read after that.
  for (std::string& a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return settings::ParseOptions(static_cast<int>(args.size()), argv.data());
}

// On an invalid line the options read so far are still expected in the result: {"-P", "vrk5120",
// "-z"} keeps vrk5120 and reports -z. A stray word does not end the reading, and a bad option
// after it is the one reported: {"left", "-a", "map", "-h"} still gives the attribute map and
// names -h, not left.
TEST(OptionsTest, PrinterAttributeOrTheOffendingArgument) {
  struct Case {
    Args args;
    bool valid;
    std::string printer, attribute;
    // A missing value has two codes: a trailing -P gives VEXA_ERR_BAD_OPTION_VALUE, a trailing -a
    // gives VEXA_ERR_INVALID_OPTION.
    int error;
    std::string text;
  } const cases[] = {
      {{}, true, "", "", 0, ""},
      {{"-P", "vrk5120"}, true, "vrk5120", "", 0, ""},
      {{"-Pvrk5120"}, true, "vrk5120", "", 0, ""},
      {{"-a", "/home/u/map bits.pbm"}, true, "", "/home/u/map bits.pbm", 0, ""},
      {{"-a", "x", "-P", "qd47"}, true, "qd47", "x", 0, ""},
      {{"-P", "one", "-P", "two"}, true, "two", "", 0, ""},
      {{"-P"}, false, "", "", VEXA_ERR_BAD_OPTION_VALUE, "-P"},
      {{"-P", "vrk5120", "-a"}, false, "vrk5120", "", VEXA_ERR_INVALID_OPTION, "-a"},
      {{"-x"}, false, "", "", VEXA_ERR_INVALID_OPTION, "-x"},
      {{"-P", "vrk5120", "-z"}, false, "vrk5120", "", VEXA_ERR_INVALID_OPTION, "-z"},
      // The argument as it was given.
      {{"--printer", "vrk5120"}, false, "", "", VEXA_ERR_INVALID_OPTION, "--printer"},
      {{"--help"}, false, "", "", VEXA_ERR_INVALID_OPTION, "--help"},
      {{"-xP", "vrk5120"}, false, "", "", VEXA_ERR_INVALID_OPTION, "-xP"},
      {{"-P", "-x", "-zP"}, false, "-x", "", VEXA_ERR_INVALID_OPTION, "-zP"},
      {{"left", "-a", "map", "-h"}, false, "", "map", VEXA_ERR_INVALID_OPTION, "-h"},
      {{"-P", "vrk5120", "left"}, false, "vrk5120", "", VEXA_ERR_INVALID_OPTION, "left"},
      {{"left", "-P", "vrk5120"}, false, "vrk5120", "", VEXA_ERR_INVALID_OPTION, "left"},
      {{"--", "--gtk-module=x"}, false, "", "", VEXA_ERR_INVALID_OPTION, "--gtk-module=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const settings::Options o = parse(c.args);
    EXPECT_EQ(o.valid, c.valid);
    EXPECT_EQ(o.printer, c.printer);
    // Both has_ flags are derived from the expected strings, so the table cannot describe an
    // option given with an empty value. Such a row would need flags of its own.
    EXPECT_EQ(o.has_printer, !c.printer.empty());
    EXPECT_EQ(o.attribute, c.attribute);
    EXPECT_EQ(o.has_attribute, !c.attribute.empty());
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.error_text, c.text);
  }
}

class ChoosePrinterTest : public private_root::Test {
 protected:
  // The fixture object lives through a whole test, so a row of the table can find the values of
  // the row before it here. They are compared only when the choice succeeded.
  std::string printer_, alias_;
  bool Choose(const Args& args, std::string* err) {
    // The capture starts before parse and ends after ChoosePrinter, so *err holds what either of
    // them prints. GoogleTest allows one stderr capture at a time, so each must be collected
    // before the next begins.
    testing::internal::CaptureStderr();
    const bool ok = settings::ChoosePrinter(parse(args), &printer_, &alias_);
    *err = testing::internal::GetCapturedStderr();
    return ok;
  }
};

// An empty default_printer leaves the whole element out instead of writing an empty one:
// registry("", "") is just the opening and the closing tag.
std::string registry(const std::string& default_printer, const std::string& printers) {
  return "<zutdrc>\n" +
         (default_printer.empty() ? ""
                                  : "<defaultprinter>" + default_printer + "</defaultprinter>\n") +
         printers + "</zutdrc>\n";
}

// The order counts: without a default, vrk5120 is expected because it is listed first. The aliases
// differ so that a mix-up of the two entries shows.
const std::string kTwo =
    "<printer name=\"vrk5120\"><aliasname>lp1</aliasname></printer>\n"
    "<printer name=\"qd47\"><aliasname>lp2</aliasname></printer>\n";

// Only a missing default falls through to the list. A default that names an unlisted printer, such
// as "gone", fails although two others are listed. "../x" and "a b" fail although they are listed,
// so the form of the name is checked for the registry's default as well as for -P.
TEST_F(ChoosePrinterTest, TheNamedTheDefaultOrTheFirstListedPrinter) {
  struct Case {
    std::string registry;
    Args args;
    bool ok;
    std::string printer, alias, err;
  } const cases[] = {
      {registry("qd47", kTwo), {}, true, "qd47", "lp2", ""},
      {registry("qd47", kTwo), {"-P", "vrk5120"}, true, "vrk5120", "lp1", ""},
      {registry("", kTwo),
       {},
       true,
       "vrk5120",
       "lp1",
       "VEXA Error: Default printer not found. Find the next printer...\n"},
      {registry("", ""),
       {},
       false,
       "",
       "",
       "VEXA Error: Default printer not found. Find the next printer...\n"
       "VEXA Error: Printer not found.\n"},
      // Only a listed printer, and only a name that stays one path component.
      {registry("qd47", kTwo),
       {"-P", "nosuch"},
       false,
       "",
       "",
       "VEXA Error: nosuch : Printer not found.\n"},
      {registry("qd47", kTwo + "<printer name=\"../x\"><aliasname>lp3</aliasname></printer>\n"),
       {"-P", "../x"},
       false,
       "",
       "",
       "VEXA Error: ../x : Printer not found.\n"},
      {registry("gone", kTwo), {}, false, "", "", "VEXA Error: gone : Printer not found.\n"},
      {registry("a b", kTwo + "<printer name=\"a b\"><aliasname>lp3</aliasname></printer>\n"),
       {},
       false,
       "",
       "",
       "VEXA Error: a b : Printer not found.\n"},
      // Listed without an alias.
      {registry("vrk5120", "<printer name=\"vrk5120\"></printer>\n"),
       {},
       false,
       "",
       "",
       "VEXA Error: aliasname : Resource option key is incorrect.\n"
       "VEXA Error: vrk5120 : Printer not found.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registry + ::testing::PrintToString(c.args));
    // Each row replaces the file. If the write failed, the row would be judged against the
    // registry of the row before it, so the test stops here.
    ASSERT_TRUE(private_root::WriteFile("/etc/zutdrc", c.registry));
    std::string err;
    EXPECT_EQ(Choose(c.args, &err), c.ok);
    EXPECT_EQ(err, c.err);
    if (c.ok) {
      EXPECT_EQ(printer_, c.printer);
      EXPECT_EQ(alias_, c.alias);
    }
  }
}

// Nothing is written first, so this relies on the fixture's root having no /etc/zutdrc. The
// missing file and the printer that was not found are reported on separate lines, in that order.
TEST_F(ChoosePrinterTest, NoRegistry) {
  std::string err;
  EXPECT_FALSE(Choose({"-P", "vrk5120"}, &err));
  EXPECT_EQ(err,
            "VEXA Error: /etc/zutdrc : The resource file is not exist.\n"
            "VEXA Error: vrk5120 : Printer not found.\n");
}

}  // namespace
