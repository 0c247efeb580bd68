// Preparing the navigator: which printer, its alias, and loading the
// adjustment library.
#include "programs/navi/navi-session.h"

#include <gtest/gtest.h>

#include "tools/hosts/private-root/private-root.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Checks the steps before a dialog can appear: choosing a registered printer, accepting its alias
// and loading the library for its model. Registries are composed by registry and printer and
// written to /etc/zutdrc in the private root, and the messages on standard error are compared with
// the outcome. An empty default printer leaves its element out, which is how the search for the
// first printer is reached. The library test needs no registry and loads built files directly.
std::string registry(const std::string& default_printer, const std::string& printers) {
  std::string text = "<zutdrc>\n";
  if (!default_printer.empty())
    text += "<defaultprinter>" + default_printer + "</defaultprinter>\n";
  return text + printers + "</zutdrc>\n";
}

std::string printer(const std::string& name, const std::string& alias) {
  return "<printer name=\"" + name + "\"><aliasname>" + alias + "</aliasname></printer>\n";
}

class ChoosePrinterTest : public private_root::Test {};

TEST_F(ChoosePrinterTest, TheOptionTheDefaultOrTheFirstPrinterIfRegistered) {
  // qd47 stands first, so it is the one found when the registry names no default.
  const std::string two = printer("qd47", "lp2") + printer("vrk5120", "lp1");
  struct Case {
    std::string registry;
    bool has_option;
    std::string option;
    bool chosen;
    std::string printer;
    std::string messages;
  } const cases[] = {
      {registry("vrk5120", two), true, "qd47", true, "qd47", ""},
      {registry("vrk5120", two), false, "", true, "vrk5120", ""},
      {registry("", two), false, "", true, "qd47",
       "VEXA Error: Default printer not found. Find the next printer...\n"},
      {registry("", ""), false, "", false, "",
       "VEXA Error: Default printer not found. Find the next printer...\n"
       "VEXA Error: Printer not found.\n"},
      // Only a registered name of one path component goes on into paths.
      {registry("vrk5120", two), true, "vrk", false, "", "VEXA Error: vrk : Printer not found.\n"},
      {registry("vrk5120", two), true, "../../tmp/x", false, "",
       "VEXA Error: ../../tmp/x : Printer not found.\n"},
      {registry("vrk5120", two), true, "", false, "", "VEXA Error: Printer not found.\n"},
      {registry("a/b", two + printer("a/b", "lp3")), false, "", false, "",
       "VEXA Error: a/b : Printer not found.\n"},
      {registry("..", two + printer("..", "lp3")), false, "", false, "",
       "VEXA Error: .. : Printer not found.\n"},
  };
  // The name becomes part of a library path, so being registered is not enough: "a/b" and ".." are
  // in the registry and still refused. "vrk" shows that the beginning of a registered name is no
  // match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registry + " -P " + c.option);
    ASSERT_TRUE(private_root::WriteFile("/etc/zutdrc", c.registry));
    navi::Options options;
    options.has_printer = c.has_option;
    options.printer = c.option;
    std::string chosen;
    // One capture can be active at a time, so it is fetched again before the next case starts
    // another.
    CaptureStderr();
    EXPECT_EQ(navi::ChoosePrinter(options, &chosen), c.chosen);
    EXPECT_EQ(GetCapturedStderr(), c.messages);
    // The output name is checked on success alone; a refusal promises nothing about it.
    if (c.chosen) {
      EXPECT_EQ(chosen, c.printer);
    }
  }
}

// The alias is handed to the print command after -P. "lp 1" would fall into two words, "-Pother"
// could be read as an option, and an empty alias would leave -P without its value.
TEST_F(ChoosePrinterTest, AnAliasThatWouldNotStayOneArgumentIsRefused) {
  for (const std::string& alias : {std::string("lp 1"), std::string("-Pother"), std::string("")}) {
    ASSERT_TRUE(
        private_root::WriteFile("/etc/zutdrc", registry("vrk5120", printer("vrk5120", alias))));
    navi::Session session;
    CaptureStderr();
    EXPECT_FALSE(session.Prepare(navi::Options()));
    const std::string messages = GetCapturedStderr();
    EXPECT_NE(messages.find("Printer not found."), std::string::npos) << messages;
    // No navigator may exist after a refused Prepare, so a caller can test for null.
    EXPECT_EQ(session.navigator(), nullptr);
  }
}

TEST(AdjLibraryTest, AMissingLibraryOrFunctionIsToldWithThePath) {
  navi::AdjLibrary lib;
  CaptureStderr();
  EXPECT_FALSE(lib.Load("/nonexistent/libvexa-gapnone.so"));
  std::string messages = GetCapturedStderr();
  EXPECT_EQ(messages.rfind("VEXA Error: ", 0), 0u);
  // Two lines are expected: the first ends the loader's own text, the second names the path that
  // was tried.
  EXPECT_NE(messages.find(" : Can not find library.\nVEXA Error: /nonexistent/libvexa-gapnone.so"
                          " : Can not find library.\n"),
            std::string::npos)
      << messages;

  // A library without the navigator's functions.
  CaptureStderr();
  // This library loads, but the functions are not in it. That must count as a failure and leave
  // the function table empty, so that no pointer into it remains.
  EXPECT_FALSE(lib.Load(VEXA_UTILS_LIBRARY));
  EXPECT_EQ(GetCapturedStderr(),
            "VEXA Error: Can not find library.\nVEXA Error: " VEXA_UTILS_LIBRARY
            " : Can not find library.\n");
  EXPECT_EQ(lib.functions().OpenAdj, nullptr);

  CaptureStderr();
  // The same object is used again, which shows that failed loads leave nothing behind that blocks
  // a good one.
  ASSERT_TRUE(lib.Load(VEXA_GAP_LIBRARY));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_NE(lib.functions().GetPage, nullptr);
  EXPECT_NE(lib.functions().CancelAdjPage, nullptr);
  lib.Close();
  // A second Close must do no harm, and the pointers are null afterwards because the code they
  // pointed to may be unloaded.
  lib.Close();
  EXPECT_EQ(lib.functions().GetPage, nullptr);
  EXPECT_EQ(navi::AdjLibraryPath("vrk5120"), "/usr/lib/libvexa-gapvrk5120.so");
}

}  // namespace
