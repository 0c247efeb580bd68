// The navigator under Xvfb: its dialog against the built adjustment
// library, loaded from where the program loads it, with the pattern files
// and pictures installed and a stand-in print command that records every
// stream and sheet; and the program itself, started as users start it.
#include <gtest/gtest.h>

#include <memory>

#include "programs/navi/navi-dialog.h"
#include "programs/navi/tests/navi-test-support.h"
#include "tools/hosts/gtk-test/gtk-test.h"
#include "tools/hosts/gtk-test/program.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/hosts/zutd-harness/harness.h"
#include "tools/testing/adjust-test-support.h"

namespace {

using adjust_test::Bytes;
using adjust_test::RecordDir;

using navi_test::kPatternDir;
using navi_test::kPicture;
using navi_test::Registry;

// Drives the dialog as a user would, but by widget name, and checks what the widgets show and what
// the print command was given. SetUp fills the private root and creates the record directory
// first, because the installed lpr script has that directory's path written into it. A test then
// calls Open, presses buttons through Click, which lets GTK settle afterwards, and reads the page
// back through Message, Buttons and Sets. Printing is checked from the recorded runs, numbered
// from 1. The tests at the end start the built program as a separate process in the same private
// root.
class NaviGuiTest : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be asked for here.
    // Without this return the files would be written to their fixed paths with no private view in
    // place.
    if (IsSkipped()) return;
    records_ = std::make_unique<RecordDir>();
    ASSERT_FALSE(records_->path().empty());
    // A failed assertion inside this call leaves just the helper. It stays the last step, so
    // nothing in SetUp runs on half-installed files, and googletest then leaves out the test body.
    navi_test::InstallNavigatorFiles(records_->path());
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when dialog_ is still null; reset() accepts that.
    // The dialog goes before records_, so the record directory outlasts anything the dialog does
    // while closing.
    dialog_.reset();
    gtk_test::Settle();
  }

  // May be called again in one test. The new dialog is constructed before the assignment destroys
  // the old one, so both exist for a moment. After a failure dialog_ still holds the unopened
  // dialog.
  bool Open(const navi::Options& options = navi::Options()) {
    dialog_ = std::make_unique<navi::NaviDialog>();
    if (!dialog_->Open(options)) return false;
    gtk_test::Settle();
    return true;
  }
  GtkWidget* W(const char* name) {
    GtkWidget* w = gtk_test::Find(dialog_->widget(), name);
    // A missing widget is a non-fatal failure: the test is marked failed with the name, but null
    // still goes back to the caller.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Reads the widget's own visible flag; a hidden parent does not change the answer.
  bool Visible(const char* name) { return gtk_widget_get_visible(W(name)); }
  void Click(const char* name) {
    // The assertion ends this helper and not the calling test, so after pressing a hidden button a
    // test carries on with the page unchanged.
    ASSERT_TRUE(Visible(name)) << name;
    gtk_button_clicked(GTK_BUTTON(W(name)));
    gtk_test::Settle();
  }
  std::string Message() {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(W("message")));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // GTK returns a newly allocated string, which is copied into out before g_free releases it.
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text;
    g_free(text);
    return out;
  }
  // The visible buttons, in the row's order.
  std::vector<std::string> Buttons() {
    std::vector<std::string> out;
    // The expected lists are compared element by element, so they must name their buttons in this
    // same order.
    for (const char* b : {"cancel_button", "prev_button", "ink_black_button", "ink_color_button",
                          "retry_button", "next_button", "ok_button"})
      if (Visible(b)) out.push_back(b);
    return out;
  }
  // Each visible set: its number of choices and its entry's text.
  std::vector<std::pair<int, std::string>> Sets() {
    std::vector<std::pair<int, std::string>> out;
    // Widgets are numbered from 1, and hidden sets are skipped. A label must be shown exactly when
    // its combo is.
    for (int i = 1; i <= 5; ++i) {
      const std::string n = std::to_string(i);
      GtkWidget* combo = W(("align_combo_" + n).c_str());
      EXPECT_EQ(gtk_widget_get_visible(combo), Visible(("align_label_" + n).c_str()));
      if (!gtk_widget_get_visible(combo)) continue;
      GtkWidget* entry = W(("align_entry_" + n).c_str());
      // The entry must not accept typing, so that a value can come from the list alone.
      EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(entry))) << "set " << n;
      out.emplace_back(
          gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(combo)), nullptr),
          gtk_entry_get_text(GTK_ENTRY(entry)));
    }
    return out;
  }
  // Values are the numbers the user sees, from 1, while GTK counts rows from 0: {3, 2, 8, 3, 9}
  // activates rows 2, 1, 7, 2 and 8 of combos 1 to 5. An empty list touches no combo, which suits
  // the sheet pages.
  void Choose(const std::vector<int>& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
      gtk_combo_box_set_active(GTK_COMBO_BOX(W(("align_combo_" + std::to_string(i + 1)).c_str())),
                               values[i] - 1);
  }
  bool HasPicture() {
    // The storage type tells a loaded picture from a cleared image; the widget itself exists in
    // both cases.
    return gtk_image_get_storage_type(GTK_IMAGE(W("st_pix"))) == GTK_IMAGE_PIXBUF;
  }

  std::unique_ptr<navi::NaviDialog> dialog_;
  // Null when SetUp was skipped. Otherwise it must live as long as the test, since lpr writes into
  // its directory.
  std::unique_ptr<RecordDir> records_;
};

using SetList = std::vector<std::pair<int, std::string>>;
using Names = std::vector<std::string>;
const Names kSheetButtons = {"cancel_button", "next_button"};
const Names kChoiceButtons = {"cancel_button", "retry_button", "ok_button"};
// Pairs of number of choices and preselected value. The preselected one is the middle: 4 of 7, 5
// of 9.
const SetList kColourSets = {{7, "4"}, {9, "5"}, {9, "5"}, {9, "5"}, {9, "5"}};

TEST_F(NaviGuiTest, AWholeRunPrintsTheSheetsSendsTheChoicesAndEnds) {
  ASSERT_TRUE(Open());
  GtkWidget* dialog = dialog_->widget();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Print Head Alignment");
  EXPECT_EQ(gtk_test::VisibleToplevels(), Names{"zutnavi_dialog"});
  gint width = 0, height = 0;
  gtk_widget_get_size_request(W("scrolledwindow1"), &width, &height);
  EXPECT_EQ(height, 120);
  EXPECT_EQ(W("message")->allocation.width > 0, true);
  EXPECT_GE(dialog->allocation.width, 400);

  // A row states what the page must show before its button is pressed, so the effect of a press is
  // checked by the row after it. The second choice page expects 4 and 5 again: the values sent
  // with Retry are not kept as the new preselection.
  struct Page {
    std::string message_start;
    Names buttons;
    SetList sets;
    const char* press;
    std::vector<int> chosen;
  } const pages[] = {
      {"The Print Head Alignment utility improves", kSheetButtons, {}, "next_button", {}},
      {"A color vertical alignment sheet", kSheetButtons, {}, "next_button", {}},
      {"Look at the alignment sheet.Find the square",
       kChoiceButtons,
       kColourSets,
       "retry_button",
       {3, 2, 8, 3, 9}},
      // Retry went back to the sheet page.
      {"A color vertical alignment sheet", kSheetButtons, {}, "next_button", {}},
      {"Look at the alignment sheet.Find the square",
       kChoiceButtons,
       kColourSets,
       "ok_button",
       {4, 1, 9, 5, 5}},
      {"A black horizontal alignment sheet", kSheetButtons, {}, "next_button", {}},
      {"Look at the alignment sheet.\nFind the pattern with no black",
       kChoiceButtons,
       {{7, "4"}},
       "ok_button",
       {4}},
      {"A color horizontal alignment sheet", kSheetButtons, {}, "next_button", {}},
      {"Look at the alignment sheet.\nFind the pattern with no color",
       kChoiceButtons,
       {{7, "4"}},
       nullptr,
       {1}},
  };
  for (const Page& p : pages) {
    SCOPED_TRACE(p.message_start);
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(Message().rfind(p.message_start, 0), 0u) << Message();
    EXPECT_EQ(Buttons(), p.buttons);
    EXPECT_EQ(Sets(), p.sets);
    EXPECT_TRUE(HasPicture());
    if (p.sets == kColourSets) gtk_test::Screenshot(dialog, "zutnavi");
    Choose(p.chosen);
    // The last page has no press here. Its OK ends the run, and the idle callback below presses it
    // so that Run() is seen to return.
    if (p.press != nullptr) Click(p.press);
  }

  // The last OK quits from inside the main loop, which then ends.
  g_idle_add(
      [](gpointer w) -> gboolean {
        gtk_button_clicked(GTK_BUTTON(w));
        // FALSE removes the idle source, so OK is pressed once.
        return FALSE;
      },
      W("ok_button"));
  const guint guard = g_timeout_add(
      20000,
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "the main loop did not end";
        // Ends the loop after 20 seconds, so that a dialog that fails to quit becomes a test
        // failure and not a hang.
        gtk_main_quit();
        return FALSE;
      },
      nullptr);
  dialog_->Run();
  // The timer is still pending when the loop ends in time, and must not fire in a later loop.
  g_source_remove(guard);
  EXPECT_TRUE(dialog_->session().quit());

  // Every run of the print command: a pattern file as its last argument,
  // or a stream with no file.
  const std::vector<adjust_test::AlignmentRun> jobs = adjust_test::full_alignment_runs(kPatternDir);
  // Fatal on a mismatch, because the loop below reads the records by the expected count.
  ASSERT_EQ(records_->jobs(), static_cast<int>(jobs.size()));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    // "lp1" is the alias of vrk5120, the default printer in the installed registry; the queue is
    // named by alias, not by model.
    Names argv = {"-P", "lp1"};
    if (!jobs[i].file.empty()) argv.push_back(jobs[i].file);
    EXPECT_EQ(records_->argv(static_cast<int>(i) + 1), argv);
    // Compared as hex so that a difference in binary streams can be read in the failure text.
    EXPECT_EQ(adjust_test::to_hex(records_->input(static_cast<int>(i) + 1)),
              adjust_test::to_hex(jobs[i].input));
  }
}

// The default printer and the -P printer are swapped between the cases, so a navigator that looked
// at the default would show the wrong first set: 7 choices belong to vrk5120 and 9 to the other
// model.
TEST_F(NaviGuiTest, TheFirstSetFollowsThePrinterBeingAdjusted) {
  struct Case {
    std::string default_printer, option;
    SetList sets;
  } const cases[] = {
      {"other", "vrk5120", kColourSets},
      {"vrk5120", "other", {{9, "5"}, {9, "5"}, {9, "5"}, {9, "5"}, {9, "5"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("-P " + c.option);
    // Must come before Open, which reads the registry to prepare the session.
    ASSERT_TRUE(private_root::WriteFile("/etc/zutdrc", Registry(c.default_printer)));
    navi::Options options;
    options.has_printer = true;
    options.printer = c.option;
    ASSERT_TRUE(Open(options));
    // Two presses lead from the introduction over the sheet page to the page with the sets.
    Click("next_button");
    Click("next_button");
    EXPECT_EQ(Sets(), c.sets);
  }
}

TEST_F(NaviGuiTest, APictureThatCannotBeReadLeavesTheImageEmpty) {
  ASSERT_TRUE(Open());
  EXPECT_TRUE(HasPicture());
  // The empty string means that the file is absent; the other content is a file that is no XPM
  // picture. The file is read again on a page change, so a Next is enough to see each case, and
  // the old picture must not linger.
  for (const std::string& content : {std::string(), std::string("/* XPM */ not a picture")}) {
    (void)std::remove(kPicture);
    if (!content.empty()) {
      ASSERT_TRUE(private_root::WriteFile(kPicture, content));
    }
    Click("next_button");
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(W("st_pix"))), GTK_IMAGE_EMPTY);
  }
}

TEST_F(NaviGuiTest, AFailedPrintIsShownAndThePageStays) {
  ASSERT_TRUE(Open());
  Click("next_button");
  // Makes the print command fail until the control file of the same name is removed from the
  // record directory.
  records_->control("refuse");
  Click("next_button");
  // The failure text goes in front of the page's own message, which must still follow it.
  EXPECT_EQ(Message().rfind("The printer could not be given", 0), 0u) << Message();
  EXPECT_NE(Message().find("A color vertical alignment sheet"), std::string::npos);
  EXPECT_EQ(Buttons(), kSheetButtons);

  (void)std::remove((records_->path() + "/refuse").c_str());
  Click("next_button");
  EXPECT_EQ(Message().rfind("Look at the alignment sheet", 0), 0u) << Message();
  // The refused attempt leaves no record, so the sheet is run 2 although Next was pressed twice
  // for it.
  EXPECT_EQ(records_->jobs(), 3) << "the introduction's stream, then the sheet and its stream";
  EXPECT_EQ(records_->argv(2), (Names{"-P", "lp1", std::string(kPatternDir) + "PATCH.PRN.COLOR"}));
}

// Quitting can start from the Cancel button or from the window's destruction. Both must lead to
// the same end, and when one follows the other the second finds the navigator already closed.
TEST_F(NaviGuiTest, CancelAndTheDialogsDestructionQuitOnce) {
  ASSERT_TRUE(Open());
  Click("cancel_button");
  EXPECT_TRUE(dialog_->session().quit());
  EXPECT_TRUE(dialog_->session().navigator()->closed());
  // Destroying the dialog afterwards closes nothing a second time.
  gtk_widget_destroy(dialog_->widget());
  gtk_test::Settle();
  dialog_.reset();

  // Closing the window alone quits as well.
  ASSERT_TRUE(Open());
  // No button is pressed here, so the destroy handling alone has to quit the session.
  gtk_widget_destroy(dialog_->widget());
  EXPECT_TRUE(dialog_->session().quit());
  EXPECT_EQ(records_->jobs(), 0);
}

TEST_F(NaviGuiTest, AnAlignmentRunReachesThePrinterThroughTheDaemon) {
  zutd_harness::Options o;
  o.zutd = ZUTD_QUICK_PROGRAM;
  zutd_harness::Harness daemon(o);
  std::string why;
  // The daemon needs namespaces of its own; a machine that does not allow them skips the test.
  if (!daemon.launch(&why)) GTEST_SKIP() << "no namespaces: " << why;
  ASSERT_TRUE(daemon.start());
  // The print command hands each job to the daemon's print FIFO, as the
  // spooler's queue would.
  records_->control("spool", daemon.inside(daemon.fifo_path()));

  ASSERT_TRUE(Open());
  // Next leaves the introduction, then Next and OK follow for each of the three adjustments.
  for (const char* press : {"next_button", "next_button", "ok_button", "next_button", "ok_button",
                            "next_button", "ok_button"})
    Click(press);
  EXPECT_TRUE(dialog_->session().quit());

  // What the printer must get: every run's job in order, the pattern file
  // a run was given or else its standard input.
  Bytes expected;
  // The expected bytes are built from the records themselves, so a lost run would shorten both
  // sides and go unnoticed without this fixed count.
  ASSERT_EQ(records_->jobs(), 10);
  for (int job = 1; job <= records_->jobs(); ++job) {
    const Names argv = records_->argv(job);
    // "-P" and the alias are two arguments; a third is the pattern file. With two, the job came on
    // standard input.
    const Bytes part = argv.size() > 2 ? adjust_test::text(private_root::ReadFile(argv.back()))
                                       : records_->input(job);
    ASSERT_FALSE(part.empty()) << "run " << job;
    expected.insert(expected.end(), part.begin(), part.end());
  }
  // Waits for at least the expected length; the comparison after it also catches surplus bytes.
  ASSERT_TRUE(daemon.printer().wait_until(
      [&] { return daemon.printer().bytes_received(0x40) >= static_cast<long>(expected.size()); },
      30000))
      << daemon.printer().bytes_received(0x40) << " of " << expected.size();
  EXPECT_TRUE(daemon.printer().received(0x40) == expected) << "the bytes differ";
  // Stopped before the reports are read, so that those written while the daemon ends are included.
  daemon.stop();
  EXPECT_EQ(daemon.sanitizer_reports(), "");
}

// --- the program ------------------------------------------------------------

gtk_test::ProgramSetup program(std::vector<std::string> args, bool lpd = true) {
  gtk_test::ProgramSetup s;
  s.argv = {ZUTNAVI_PROGRAM};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  // GLib aborts on a critical message with this setting, so one shows up as a wrong exit status.
  s.env = {"G_DEBUG=fatal-criticals"};
  s.own_processes = true;
  // Without this entry the program finds no running lpd, which is what the first refused start
  // needs.
  if (lpd) s.processes = {"lpd"};
  return s;
}

TEST_F(NaviGuiTest, TheProgramRefusesBadStarts) {
  // Its own pidof, if the machine has one, stays out of the way.
  (void)std::remove("/sbin/pidof");
  const std::string usage = "Usage: -P [printer] or Not use argument for default printer.\n";
  struct Case {
    std::vector<std::string> args;
    bool lpd;
    std::string err;
  } const cases[] = {
      {{},
       false,
       "VEXA Error: This utility is only for lpr.\nLpd is not executed or other spoolers are "
       "executed.\n"},
      {{"-x"}, true, "VEXA Error: -x : Invalid option.\n" + usage},
      {{"-P"}, true, "VEXA Error: -P :  Option value is incorrect.\n" + usage},
      {{"-P", "vrk5120", "left"}, true, "VEXA Error: left : Invalid option.\n" + usage},
      {{"-P", "nosuch"}, true, "VEXA Error: nosuch : Printer not found.\n"},
  };
  // The whole of standard error is compared. Bad options are followed by the usage line, while an
  // unregistered printer and a missing lpd are not.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string err;
    EXPECT_EQ(gtk_test::RunToEnd(program(c.args, c.lpd), 20000, &err), 1);
    EXPECT_EQ(err, c.err);
  }
}

// A name of 200 characters is dropped while parsing and the default printer is used, so the window
// opens. A short unknown name such as "nosuch" is refused instead.
TEST_F(NaviGuiTest, TheProgramIgnoresALongPrinterNameAndEndsWhenClosed) {
  (void)std::remove("/sbin/pidof");
  const auto run = gtk_test::ShowAndClose(program({"--printer", std::string(200, 'x')}),
                                          "Print Head Alignment", "zutnavi-program", 20000);
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The introduction prints when Next is pressed, so opening and closing must leave no run.
  EXPECT_EQ(records_->jobs(), 0);
}

}  // namespace
