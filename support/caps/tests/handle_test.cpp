// The capability handle: opening in both modes with and without saved
// settings, the text domain, reading options and the printer data, the
// settings list for the driver, saving and loading through the handle, and
// the paper geometry.

#include <fcntl.h>
#include <libintl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/caps/tests/handle-fixture.h"

namespace {

using capstest::ContextOf;
using capstest::Handle;
using capstest::Pairs;
using capstest::Sorted;
using capstest::TstDefaults;
using capstest::TstFiles;
using private_root::ReadFile;
using private_root::WriteFile;

class CapHandleTest : public TstFiles {};

TEST_F(CapHandleTest, OpeningFailsWithTheFileOrNameInTheErrorText) {
  struct Case {
    const char* printer;
    int result;
    std::string error;
  };
  const Case cases[] = {
      {"none", VEXA_ERR_FILE_ACCESS, "/usr/local/Tarvo/printer/none/none.xml"},
      // The name would lead the reader out of the printers' directory.
      {"../../core/x", VEXA_ERR_FILE_ACCESS, "../../core/x"},
      {"..", VEXA_ERR_FILE_ACCESS, ".."},
      {"", VEXA_ERR_FILE_ACCESS, ""},
      {"a/b", VEXA_ERR_FILE_ACCESS, "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer);
    Handle h(c.printer, 1);
    EXPECT_EQ(h.result(), c.result);
    EXPECT_EQ(h.get(), nullptr);
    EXPECT_EQ(h.error(), c.error);
  }
  ASSERT_EQ(unlink(capstest::kCommonPath), 0);
  Handle h("tst", 2);
  EXPECT_EQ(h.result(), VEXA_ERR_NO_RESOURCE_FILE);
  EXPECT_EQ(h.error(), capstest::kCommonPath);
  // The reader's offending element is named.
  Install("<printer><feature id=\"1\" bogus=\"2\"/></printer", capstest::kTstCommon);
  Handle broken("tst", 1);
  EXPECT_EQ(broken.result(), VEXA_ERR_NOT_PARSED);
  EXPECT_EQ(broken.error(), "bogus");
}

TEST_F(CapHandleTest, BothModesOpenWithTheDefaultsAndTheModelsTextDomain) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    textdomain("vexa-common");
    Handle h("tst", mode);
    ASSERT_EQ(h.result(), 0);
    EXPECT_STREQ(textdomain(nullptr), "vexa-tst");
    EXPECT_EQ(h->open_mode, mode);
    EXPECT_EQ(h->print_mode, 2);
    EXPECT_EQ(h->pending, nullptr);
    EXPECT_EQ(Sorted(h->current), TstDefaults(mode));
  }
  // Any other mode builds no defaults and takes no features.
  Handle other("tst", 3);
  ASSERT_EQ(other.result(), 0);
  EXPECT_EQ(other->current, nullptr);
  EXPECT_EQ(other->database->caps, nullptr);
  EXPECT_EQ(other.Get(55), "1");
}

TEST_F(CapHandleTest, ModeOneAppliesTheSavedSettingsAndIgnoresABrokenFile) {
  ASSERT_TRUE(WriteFile("/etc/vexarc",
                        "<vexarc><printer name=\"other\"><option id=\"1\">B5</option></printer>"
                        "<printer name=\"tst\"><option id=\"1\">LT</option>"
                        "<option id=\"4\">QVLUXE</option><option id=\"99\">x</option>"
                        "</printer></vexarc>"));
  {
    Handle h("tst", 1);
    ASSERT_EQ(h.result(), 0);
    EXPECT_EQ(h.Get(1), "LT");
    EXPECT_EQ(h.Get(4), "QVLUXE");
    // No feature or print mode of the model has id 99: it is no setting.
    EXPECT_EQ(h.Get(99), "");
    EXPECT_EQ(h.Get(5), "360");
    // The print filter's mode does not read it.
    Handle filter("tst", 2);
    EXPECT_EQ(filter.Get(1), "A4");
  }
  for (const char* broken : {"", "<vexarc><printer name=\"tst\">", "<zutdrc/>"}) {
    ASSERT_TRUE(WriteFile("/etc/vexarc", broken));
    Handle h("tst", 1);
    EXPECT_EQ(h.result(), 0);
    EXPECT_EQ(Sorted(h->current), TstDefaults(1));
  }
}

// Another program that holds the shared settings file (anyone may lock it)
// keeps the settings program waiting a few seconds at most: it opens with
// the defaults, and is told that the file is in use.
TEST_F(CapHandleTest, ModeOneOpensWithTheDefaultsWhileAnotherHoldsTheSettingsFile) {
  ASSERT_TRUE(WriteFile("/etc/vexarc",
                        "<vexarc><printer name=\"tst\"><option id=\"1\">LT</option></printer>"
                        "</vexarc>",
                        0666));
  const int held = open("/etc/vexarc", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const capstest::Waited waited = capstest::RunWaiting([] {
    Handle h("tst", 1);
    const bool defaults = h.get() != nullptr && Sorted(h->current) == TstDefaults(1);
    return h.result() == VEXA_WARN_VEXARC_IN_USE && defaults && h.error() == "/etc/vexarc" ? 0 : 1;
  });
  close(held);
  EXPECT_EQ(waited.result, 0) << "-1: it still waited after a minute";
  EXPECT_GE(waited.seconds, capstest::kWaitedAtLeast) << "it did not wait";
  EXPECT_LE(waited.seconds, capstest::kWaitedAtMost) << "it waited too long";
  // Once the file is free, its settings are applied again.
  Handle h("tst", 1);
  EXPECT_EQ(h.result(), 0);
  EXPECT_EQ(h.Get(1), "LT");
}

TEST_F(CapHandleTest, OptionsComeFromTheSettingsThenThePrinterData) {
  Handle h("tst", 1);
  ASSERT_EQ(h.result(), 0);
  EXPECT_EQ(h.Get(55), "1");
  EXPECT_EQ(h.Get(44), "Test Printer");
  EXPECT_EQ(h.Get(46), "tst");
  EXPECT_EQ(h.Get(100), "2");
  EXPECT_EQ(h.Get(23), "");
  // Pending values are not seen until they are checked.
  ASSERT_EQ(SetCapOption(h.get(), 4, "QVLUXE"), 0);
  EXPECT_EQ(h.Get(4), "BASIC");
  // A value the callers' buffers cannot take is refused.
  EXPECT_EQ(SetCapOption(h.get(), 41, std::string(256, 'x').c_str()), VEXA_ERR_BAD_OPTION_VALUE);
  EXPECT_EQ(SetCapOption(h.get(), 41, std::string(255, 'x').c_str()), 0);
}

TEST_F(CapHandleTest, TheDriversListHoldsThePrinterDataAndTheSettings) {
  Handle h("tst", 2);
  ASSERT_EQ(h.result(), 0);
  ContextNode* list = nullptr;
  // A value already in the caller's list is replaced, not repeated.
  ASSERT_EQ(AddContextListCap(&list, 1, "LT"), 0);
  ASSERT_EQ(ReferCapContext(h.get(), &list), 0);
  Pairs expected = TstDefaults(2);
  for (const auto& p :
       Pairs{{44, "Test Printer"}, {45, "tf"}, {46, "tst"}, {55, "1"}, {60, "1"}, {100, "2"}})
    expected.push_back(p);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Sorted(list), expected);
  DeleteContextListCap(&list);
}

TEST_F(CapHandleTest, SavingMergesThePendingFirstItemsAndLoadingReadsThemBack) {
  Handle h("tst", 1);
  ASSERT_EQ(h.result(), 0);
  ASSERT_EQ(SetCapOption(h.get(), 4, "QVLUXE/BASIC"), 0);
  ASSERT_EQ(SetCapOption(h.get(), 30, "a/b"), 0);
  ASSERT_EQ(SaveCapContext(h.get(), "/tmp/handle-save", 2), 0);
  ContextNode* saved = nullptr;
  ASSERT_EQ(LoadVexarcFile("tst", "/tmp/handle-save", &saved), 0);
  Pairs expected = TstDefaults(1);
  for (auto& p : expected)
    if (p.first == 4) p.second = "QVLUXE";
  // An id the settings lacked keeps its whole value.
  expected.push_back({30, "a/b"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Sorted(saved), expected);
  DeleteContextListCap(&saved);

  // Loading through the handle replaces the current values.
  ASSERT_TRUE(WriteFile("/tmp/handle-load",
                        "<vexarc><printer name=\"tst\"><option id=\"5\">720</option></printer>"
                        "</vexarc>"));
  EXPECT_EQ(LoadCapContext(h.get(), "/tmp/handle-load"), 0);
  EXPECT_EQ(h.Get(5), "720");
  EXPECT_EQ(LoadCapContext(h.get(), "/tmp/none"), VEXA_WARN_NO_VEXARC);
}

// The driver's list of a print run from the settings program: the
// settings applied from the shared file, written to the run's own file and
// read by the print filter with its command line, as the filter does.
Pairs PrintRunOf(const std::string& shared) {
  EXPECT_TRUE(WriteFile("/etc/vexarc", shared, 0666));
  Handle settings("tst", 1);
  EXPECT_EQ(settings.result(), 0);
  EXPECT_EQ(SaveCapContext(settings.get(), "/tmp/run-settings", 2), 0);
  Handle filter("tst", 2);
  char arg0[] = "vexa-filter", arg1[] = "-o", arg2[] = "/tmp/out.prn", arg3[] = "in.png";
  char* argv[] = {arg0, arg1, arg2, arg3};
  EXPECT_EQ(SetCapList(filter.get(), argv, 4, nullptr), 0);
  EXPECT_EQ(LoadCapContext(filter.get(), "/tmp/run-settings"), 0);
  EXPECT_EQ(FixCapContext(filter.get(), 0), 0);
  ContextNode* list = nullptr;
  EXPECT_EQ(ReferCapContext(filter.get(), &list), 0);
  Pairs pairs = Sorted(list);
  DeleteContextListCap(&list);
  return pairs;
}

std::string SharedFile(const std::string& options) {
  return "<vexarc><printer name=\"tst\">" + options + "</printer></vexarc>";
}

// Any user may write the shared file; what it gives is print settings and
// nothing else. Ids of paths (40 to 42), the printer's own data (44 to 46,
// 55 to 60) and the print mode's number (100) are passed over wherever
// they stand and whatever they hold, and the real settings beside them
// still apply.
TEST_F(CapHandleTest, TheSharedFileGivesPrintSettingsOnly) {
  const std::string real = "<option id=\"1\">LT</option><option id=\"4\">QVLUXE</option>";
  const Pairs clean = PrintRunOf(SharedFile(real));
  ASSERT_FALSE(clean.empty());
  EXPECT_NE(std::find(clean.begin(), clean.end(), Pairs::value_type{41, "/tmp/out.prn"}),
            clean.end());

  // Planted after the settings, and planted before them in forms that
  // would end the reading of the block.
  const std::string paths =
      "<option id=\"41\">/home/victim/.profile</option><option id=\"40\">/etc/shadow</option>"
      "<option id=\"42\">/tmp/attributes</option><option id=\"44\">Other</option>"
      "<option id=\"45\">rm</option><option id=\"46\">other</option>"
      "<option id=\"55\">7</option><option id=\"57\">N,C,0x00</option>"
      "<option id=\"100\">1</option>";
  const std::string breaking = "<option id=\"41\"></option><option id=\"57\">" +
                               std::string(300, 'N') +
                               "</option><option>no id</option><option id=\"x\">no number</option>";
  for (const std::string& planted : {real + paths, breaking + real + paths}) {
    SCOPED_TRACE(planted.substr(0, 40));
    EXPECT_EQ(PrintRunOf(SharedFile(planted)), clean);
  }

  const std::string planted = breaking + real + paths;
  WriteFile("/etc/vexarc", SharedFile(planted), 0666);
  Handle h("tst", 1);
  ASSERT_EQ(h.result(), 0);
  EXPECT_EQ(h.Get(1), "LT");
  EXPECT_EQ(h.Get(4), "QVLUXE");
  EXPECT_EQ(h.Get(41), "");
  EXPECT_EQ(h.Get(57), "");
  EXPECT_EQ(h.Get(44), "Test Printer");
  EXPECT_EQ(h.Get(46), "tst");
  EXPECT_EQ(h.Get(55), "1");
  EXPECT_EQ(h->print_mode, 2);
}

// A save into the shared file keeps the print settings and leaves the
// rest out; the print run's own file keeps what the handle holds.
TEST_F(CapHandleTest, SavingTheSharedFileKeepsPrintSettingsOnly) {
  ASSERT_TRUE(WriteFile("/etc/vexarc", "<vexarc/>", 0666));
  Handle h("tst", 1);
  ASSERT_EQ(h.result(), 0);
  for (const auto& [id, value] :
       Pairs{{4, "QVLUXE"}, {41, "/home/victim/.profile"}, {57, "N,C,0x00"}, {99, "x"}})
    ASSERT_EQ(SetCapOption(h.get(), id, value.c_str()), 0);
  ASSERT_EQ(SaveCapContext(h.get(), "/etc/vexarc", 1), 0);
  ContextNode* saved = nullptr;
  ASSERT_EQ(LoadVexarcFile("tst", "/etc/vexarc", &saved), 0);
  Pairs expected = TstDefaults(1);
  for (auto& p : expected)
    if (p.first == 4) p.second = "QVLUXE";
  EXPECT_EQ(Sorted(saved), expected);
  DeleteContextListCap(&saved);

  ASSERT_EQ(SaveCapContext(h.get(), "/tmp/run-settings", 2), 0);
  ASSERT_EQ(LoadVexarcFile("tst", "/tmp/run-settings", &saved), 0);
  EXPECT_EQ(Sorted(saved), Sorted(h->current));
  DeleteContextListCap(&saved);
}

TEST_F(CapHandleTest, PaperGeometryOfASizeUnderASource) {
  Handle h("tst", 2);
  ASSERT_EQ(h.result(), 0);
  PaperRsc paper;
  std::memset(&paper, 0xff, sizeof paper);
  ASSERT_EQ(GetPaperRsc(h.get(), "AUTO", "A4", &paper), 0);
  EXPECT_EQ(paper.paper_width, 2976);
  EXPECT_EQ(paper.paper_length, 4209);
  EXPECT_EQ(paper.pa_width, 2892);
  EXPECT_EQ(paper.pa_length, 4125);
  EXPECT_EQ(paper.pa_width2, 2892);
  EXPECT_EQ(paper.pa_length2, 4125);
  EXPECT_EQ(paper.left_margin, 42);
  EXPECT_EQ(paper.top_margin, 44);
  EXPECT_EQ(paper.default_left_margin, 5);
  EXPECT_EQ(paper.default_top_margin, 7);

  // A size listed under the source but not among the paper sizes.
  PaperRsc kept = {-1, -2, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(GetPaperRsc(h.get(), "AUTO", "X9", &kept), 0);
  EXPECT_EQ(kept.paper_width, -1);
  EXPECT_EQ(kept.paper_length, -2);
  EXPECT_EQ(kept.pa_width, 100);
  EXPECT_EQ(kept.pa_length, 200);

  EXPECT_EQ(GetPaperRsc(h.get(), "T4AUTO", "A4", &kept), VEXA_ERR_INVALID_OPTION);
  EXPECT_EQ(GetPaperRsc(h.get(), "REAR", "A4", &kept), VEXA_ERR_INVALID_OPTION);
}

// The default print mode is one of the colour group; a default marked only
// in another group, or none at all, leaves the first mode.
TEST_F(CapHandleTest, WithoutAColourDefaultTheFirstModeIsTheDefault) {
  std::string model = capstest::kTstModel;
  model.replace(model.find(" default=\"1\""), 12, "");
  std::string mono_default = model;
  mono_default.replace(mono_default.find("<mode name=\"FINE\""), 17,
                       "<mode name=\"FINE\" default=\"1\"");
  for (const std::string& text : {model, mono_default}) {
    Install(text, capstest::kTstCommon);
    Handle h("tst", 1);
    ASSERT_EQ(h.result(), 0);
    EXPECT_EQ(h->print_mode, 1);
    EXPECT_EQ(h.Get(100), "");
    EXPECT_EQ(h.Get(6), "STD");
    EXPECT_EQ(h.Get(8), "OFF");
  }
}

// The chained lists are released once each: the sanitizers check it, with
// records added to the printer-data chain's head and pending settings.
TEST_F(CapHandleTest, ClosingReleasesEveryChainOnce) {
  for (int mode : {1, 2, 3}) {
    CapHandle* h = nullptr;
    ASSERT_EQ(OpenCap(&h, "tst", mode, nullptr), 0);
    char arg0[] = "f", arg1[] = "-o", arg2[] = "out.prn", arg3[] = "in.png";
    char* argv[] = {arg0, arg1, arg2, arg3};
    EXPECT_EQ(SetCapList(h, argv, 4, nullptr), 0);
    EXPECT_EQ(SetCapOption(h, 100, nullptr), 0);
    EXPECT_EQ(CloseCap(h), 0);
  }
  EXPECT_EQ(CloseCap(nullptr), 0);
  // A model file without printer data or paper sizes.
  Install("<printer model_name=\"tst\"><feature id=\"12\"/></printer>", capstest::kTstCommon);
  Handle bare("tst", 1);
  ASSERT_EQ(bare.result(), 0);
  EXPECT_EQ(bare.Get(1), "");
  EXPECT_EQ(bare.Get(46), "tst");
}

}  // namespace
