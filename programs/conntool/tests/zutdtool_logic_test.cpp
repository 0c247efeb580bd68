// The connection tool's rules: device paths, ports, the registry as
// records, choosing a printer and the setup program's arguments.
#include "programs/conntool/zutdtool-logic.h"

#include <gtest/gtest.h>

#include <set>

#include "tools/hosts/private-root/private-root.h"

namespace {

using conntool::Connection;
using conntool::Form;
using conntool::Method;
using conntool::SetupPlan;
using Strings = std::vector<std::string>;

// A known path is split into method and port, and whatever follows the port is dropped:
// "/dev/usb/lp1/x" gives lp1 and is formatted back as "/dev/usb/lp1". The prefix must match from
// the first character, so "dev/lp0" is unknown.
TEST(DevicePathTest, ParsedIntoMethodAndPortAndBack) {
  struct Case {
    std::string path;
    bool known;
    Connection connection;
    std::string formatted;
  } const cases[] = {
      {"/dev/usb/lp3", true, {Method::kUsb, "lp3"}, "/dev/usb/lp3"},
      {"/dev/usb/lp15", true, {Method::kUsb, "lp15"}, "/dev/usb/lp15"},
      {"/dev/lp0", true, {Method::kParallel, "lp0"}, "/dev/lp0"},
      {"/dev/lp4/", true, {Method::kParallel, "lp4"}, "/dev/lp4"},
      {"/dev/usb/lp1/x", true, {Method::kUsb, "lp1"}, "/dev/usb/lp1"},
      {"/dev/usb/ttyUSB0", false, {}, ""},
      {"/dev/ttyS0", false, {}, ""},
      {"dev/lp0", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Starting from a port no case expects shows that a known path really replaces the value. For
    // an unknown path only the false result is checked.
    Connection parsed{Method::kParallel, "unchanged"};
    EXPECT_EQ(conntool::ParseDevicePath(c.path, &parsed), c.known);
    if (!c.known) continue;
    EXPECT_EQ(parsed, c.connection);
    EXPECT_EQ(conntool::DevicePath(parsed), c.formatted);
  }
  // Without a method or without a port there is no path, and the result is empty rather than half
  // a path such as "/dev/usb/".
  EXPECT_EQ(conntool::DevicePath({Method::kNone, "lp0"}), "");
  EXPECT_EQ(conntool::DevicePath({Method::kUsb, ""}), "");
}

TEST(PortChoicesTest, UsbHasSixteenAndParallelStopsAtTheFirstUnusablePort) {
  std::vector<std::string> asked;
  // Each probe made here keeps its own set of usable paths but adds to the one list of paths asked
  // for, so that list shows the order of the questions and where they stopped.
  const auto probe_of = [&](const std::set<std::string>& usable) {
    return [&asked, usable](const std::string& path) {
      asked.push_back(path);
      return usable.count(path) > 0;
    };
  };
  // /dev/lp5 is usable as well, so a result ending at lp4 comes from the limit of five parallel
  // ports and not from a failed probe.
  const std::set<std::string> all = {"/dev/lp0", "/dev/lp1", "/dev/lp2",
                                     "/dev/lp3", "/dev/lp4", "/dev/lp5"};
  EXPECT_EQ(conntool::PortChoices(Method::kParallel, probe_of(all)),
            (Strings{"lp0", "lp1", "lp2", "lp3", "lp4"}));
  // This has to be compared before the next call, because later probes add to the same list.
  EXPECT_EQ(asked, (Strings{"/dev/lp0", "/dev/lp1", "/dev/lp2", "/dev/lp3", "/dev/lp4"}));
  EXPECT_EQ(conntool::PortChoices(Method::kParallel, probe_of({"/dev/lp0"})), Strings{"lp0"});
  // lp2 is the first unusable port, so lp3 is not offered although it could be used. In the same
  // way lp1 alone gives nothing below, since lp0 already fails.
  EXPECT_EQ(
      conntool::PortChoices(Method::kParallel, probe_of({"/dev/lp0", "/dev/lp1", "/dev/lp3"})),
      (Strings{"lp0", "lp1"}));
  EXPECT_EQ(conntool::PortChoices(Method::kParallel, probe_of({"/dev/lp1"})), Strings{});
  asked.clear();
  const Strings usb = conntool::PortChoices(Method::kUsb, probe_of({}));
  ASSERT_EQ(usb.size(), 16u);
  EXPECT_EQ(usb.front(), "lp0");
  EXPECT_EQ(usb.back(), "lp15");
  EXPECT_TRUE(asked.empty()) << "USB ports are not probed";
  EXPECT_EQ(conntool::PortChoices(Method::kNone, probe_of(all)), Strings{});

  // A port that is still offered is kept, one that is not gives way to the first choice, and
  // without choices the port becomes empty.
  EXPECT_EQ(conntool::PortForChoices({"lp0", "lp1"}, "lp1"), "lp1");
  EXPECT_EQ(conntool::PortForChoices({"lp0", "lp1"}, "lp9"), "lp0");
  EXPECT_EQ(conntool::PortForChoices({}, "lp1"), "");
}

class RegistryTest : public private_root::Test {};

// Elements belong to the printer they stand in: "first" without an alias and "second" without a
// device get empty strings and do not shift the values of the printers after them. Their order
// inside a printer does not matter, and of two aliases the first one counts.
TEST_F(RegistryTest, OneRecordPerPrinterWhateverElementsItLacks) {
  conntool::Registry r;
  EXPECT_EQ(conntool::LoadRegistry(&r), conntool::LoadResult::kNotReadable);

  ASSERT_TRUE(private_root::WriteFile(
      "/etc/zutdrc",
      "<zutdrc>\n"
      "<printer name=\"first\"><devicepath>/dev/usb/lp0</devicepath></printer>\n"
      "<printer name=\"second\"><aliasname>lp2</aliasname></printer>\n"
      "<printer name=\"third\"><devicepath>/dev/lp0</devicepath><aliasname>lp3</aliasname>"
      "<aliasname>other</aliasname></printer>\n"
      "<defaultprinter>third</defaultprinter>\n"
      "</zutdrc>\n"));
  // What loading writes to standard error is caught and dropped, as only the records matter here.
  testing::internal::CaptureStderr();
  ASSERT_EQ(conntool::LoadRegistry(&r), conntool::LoadResult::kLoaded);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.printers.size(), 3u);
  const std::vector<std::array<std::string, 3>> expected = {
      {"first", "", "/dev/usb/lp0"}, {"second", "lp2", ""}, {"third", "lp3", "/dev/lp0"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.printers[i].name, expected[i][0]);
    EXPECT_EQ(r.printers[i].alias, expected[i][1]);
    EXPECT_EQ(r.printers[i].device, expected[i][2]);
  }
  EXPECT_TRUE(r.has_default);
  EXPECT_EQ(r.default_printer, "third");
  // Find() gives the index in file order and wants the whole name, so the beginning "thi" finds
  // nothing and gives -1.
  EXPECT_EQ(r.Find("third"), 2);
  EXPECT_EQ(r.Find("thi"), -1);

  ASSERT_TRUE(private_root::WriteFile("/etc/zutdrc",
                                      "<zutdrc><defaultprinter>x</defaultprinter></zutdrc>"));
  EXPECT_EQ(conntool::LoadRegistry(&r), conntool::LoadResult::kNoPrinter);
  // A file that can be read but holds no XML counts as having no printer; kNotReadable is the
  // answer when there is no file, as at the start.
  ASSERT_TRUE(private_root::WriteFile("/etc/zutdrc", "not xml"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(conntool::LoadRegistry(&r), conntool::LoadResult::kNoPrinter);
  testing::internal::GetCapturedStderr();
}

// The third printer has a device path the tool cannot parse. The default is the second one, so
// both a default and an ordinary printer can be chosen; without a default the flag is off and the
// name empty.
conntool::Registry registry(bool with_default = true) {
  conntool::Registry r;
  r.printers = {{"vrk5120", "lp1", "/dev/usb/lp3"},
                {"qd47", "lp2", "/dev/lp0"},
                {"odd", "lp9", "/dev/ttyS0"}};
  r.has_default = with_default;
  r.default_printer = with_default ? "qd47" : "";
  return r;
}

TEST(ChoosePrinterTest, ShowsTheChosenPrintersAliasDefaultAndConnection) {
  // The starting form differs from the first printer in every field, so a value that was not taken
  // over shows. The ticked default also proves that choosing a printer which is not the default
  // clears the tick.
  const Form before{"", "typed", {Method::kParallel, "lp4"}, true};
  struct Case {
    int index;
    bool with_default;
    Form form;
  } const cases[] = {
      {0, true, {"vrk5120", "lp1", {Method::kUsb, "lp3"}, false}},
      {1, true, {"qd47", "lp2", {Method::kParallel, "lp0"}, true}},
      {1, false, {"qd47", "lp2", {Method::kParallel, "lp0"}, false}},
      // A device path the tool does not know leaves the connection shown.
      {2, true, {"odd", "lp9", {Method::kParallel, "lp4"}, false}},
      {3, true, before},
      {-1, true, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // With three printers, index 3 is one past the end and -1 means no choice; both give the form
    // back as it was.
    const Form f = conntool::ChoosePrinter(registry(c.with_default), c.index, before);
    EXPECT_EQ(f.printer, c.form.printer);
    EXPECT_EQ(f.alias, c.form.alias);
    EXPECT_EQ(f.connection, c.form.connection);
    EXPECT_EQ(f.make_default, c.form.make_default);
  }
}

// The form is compared with the printer's record, and each difference adds its own argument. In
// "everything", lp1 becomes new, /dev/usb/lp3 becomes /dev/lp1 and the default moves away from
// qd47, giving -c, -d and -a after -p. The value of -p is the registry's alias, not the typed one,
// since the queue still has its old name. Unticking the present default adds nothing.
TEST(PlanSetupTest, OnlyWhatChangedGoesToTheSetupProgram) {
  struct Case {
    std::string name;
    bool with_default;
    Form form;
    // kIncomplete stands for a missing or unknown part, and kBadAlias for an alias that starts
    // with "-" or holds a blank or tab. Only kRun comes with arguments.
    SetupPlan::Kind kind;
    // Compared as a whole list, so the order -p, -c, -d, -a is checked too.
    Strings args;
  } const cases[] = {
      {"unchanged",
       true,
       {"vrk5120", "lp1", {Method::kUsb, "lp3"}, false},
       SetupPlan::kNothing,
       {}},
      {"alias only",
       true,
       {"vrk5120", "new", {Method::kUsb, "lp3"}, false},
       SetupPlan::kRun,
       {"-p", "lp1", "-c", "new"}},
      {"device only",
       true,
       {"vrk5120", "lp1", {Method::kParallel, "lp0"}, false},
       SetupPlan::kRun,
       {"-p", "lp1", "-d", "/dev/lp0"}},
      {"port only",
       true,
       {"vrk5120", "lp1", {Method::kUsb, "lp0"}, false},
       SetupPlan::kRun,
       {"-p", "lp1", "-d", "/dev/usb/lp0"}},
      {"default",
       true,
       {"vrk5120", "lp1", {Method::kUsb, "lp3"}, true},
       SetupPlan::kRun,
       {"-p", "lp1", "-a"}},
      {"already default",
       true,
       {"qd47", "lp2", {Method::kParallel, "lp0"}, true},
       SetupPlan::kNothing,
       {}},
      {"untick the default",
       true,
       {"qd47", "lp2", {Method::kParallel, "lp0"}, false},
       SetupPlan::kNothing,
       {}},
      {"no default yet",
       false,
       {"qd47", "lp2", {Method::kParallel, "lp0"}, true},
       SetupPlan::kRun,
       {"-p", "lp2", "-a"}},
      {"everything",
       true,
       {"vrk5120", "new", {Method::kParallel, "lp1"}, true},
       SetupPlan::kRun,
       {"-p", "lp1", "-c", "new", "-d", "/dev/lp1", "-a"}},
      {"no printer", true, {"", "lp1", {Method::kUsb, "lp3"}, false}, SetupPlan::kIncomplete, {}},
      {"unknown printer",
       true,
       {"nosuch", "lp1", {Method::kUsb, "lp3"}, false},
       SetupPlan::kIncomplete,
       {}},
      {"no alias", true, {"vrk5120", "", {Method::kUsb, "lp3"}, false}, SetupPlan::kIncomplete, {}},
      {"no method",
       true,
       {"vrk5120", "lp1", {Method::kNone, "lp3"}, false},
       SetupPlan::kIncomplete,
       {}},
      {"no port", true, {"vrk5120", "lp1", {Method::kUsb, ""}, false}, SetupPlan::kIncomplete, {}},
      {"alias read as an option",
       true,
       {"vrk5120", "-a", {Method::kUsb, "lp3"}, false},
       SetupPlan::kBadAlias,
       {}},
      {"alias of two words",
       true,
       {"vrk5120", "lp 1", {Method::kUsb, "lp3"}, false},
       SetupPlan::kBadAlias,
       {}},
      {"alias with a tab",
       true,
       {"vrk5120", "lp\t1", {Method::kUsb, "lp3"}, false},
       SetupPlan::kBadAlias,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetupPlan plan = conntool::PlanSetup(registry(c.with_default), c.form);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.args, c.args);
  }
}

}  // namespace
