// The connection tool under Xvfb: its window in a private view of the
// fixed paths (registry, test page, setup program stand-in, and a /dev of
// its own with the printer's device as a FIFO), and the program itself, as
// root and as a user without root's rights.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "programs/conntool/zutdtool-actions.h"
#include "programs/conntool/zutdtool.h"
#include "tools/hosts/gtk-test/gtk-test.h"
#include "tools/hosts/gtk-test/program.h"
#include "tools/hosts/private-root/private-root.h"
#include "tools/testing/adjust-test-support.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using Names = std::vector<std::string>;

// One printer sits on USB and one on a parallel port, so choosing between them changes the method
// as well as the port. The default is given by printer name, not by alias; a name that is not
// listed, such as "gone", makes a default that cannot be found.
std::string registry(const std::string& default_printer) {
  return "<zutdrc>\n<defaultprinter>" + default_printer +
         "</defaultprinter>\n"
         "<printer name=\"vrk5120\"><aliasname>lp1</aliasname>"
         "<devicepath>/dev/usb/lp3</devicepath><dummypath>/var/zutd/zutlp0</dummypath></printer>\n"
         "<printer name=\"qd47\"><aliasname>lp2</aliasname>"
         "<devicepath>/dev/lp0</devicepath></printer>\n"
         "</zutdrc>\n";
}

// Each test gets its own registry, test page, pidof and setup program before a window exists.
// Tests change those files first and then call Open(), drive the widgets by name, and judge the
// result by the entries, the text on standard error and the recorded setup jobs.
class ConnToolGuiTest : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked about here;
    // otherwise the lines below would write to the fixed paths without the private view.
    if (IsSkipped()) return;
    const std::string why = private_root::PrivateDevices();
    ASSERT_EQ(why, "");
    // The private /dev has to be in place first, as this directory and the lp files are made
    // inside it.
    ASSERT_EQ(mkdir("/dev/usb", 0755), 0);
    ASSERT_TRUE(private_root::WriteFile("/etc/zutdrc", registry("vrk5120")));
    page_ = private_root::ReadFile(TESTPAGE);
    ASSERT_FALSE(page_.empty());
    ASSERT_TRUE(private_root::WriteFile(conntool::kTestPage, page_));
    // The spooler check asks pidof: cupsd runs while /tmp/cupsd-runs exists.
    ASSERT_TRUE(private_root::WriteFile(
        "/sbin/pidof",
        "#!/bin/sh\n[ \"$1\" = cupsd ] && [ -e /tmp/cupsd-runs ] && exit 0\nexit 1\n", 0755));
    records_ = std::make_unique<adjust_test::RecordDir>();
    // The script hands over with exec, so the recorder's exit status is what the tool sees as the
    // setup program's. The record directory goes first and the tool's own arguments follow
    // unchanged.
    ASSERT_TRUE(private_root::WriteFile(
        conntool::kSetupProgram,
        "#!/bin/sh\nexec " PRINT_RECORDER " " + records_->path() + " \"$@\"\n", 0755));
    Ports(1);
  }
  void TearDown() override {
    // The window goes first, and the main loop then handles what its destruction left pending, so
    // that nothing of it reaches the next test.
    window_.reset();
    gtk_test::Settle();
  }
  // Parallel ports /dev/lp0 .. that may be used.
  void Ports(int count) {
    // All five names are removed before the first count are made again, so a call can lower the
    // number as well as raise it: Ports(1) after Ports(5) leaves only /dev/lp0. Plain files are
    // enough for a port to be offered.
    for (int i = 0; i < 5; ++i) {
      const std::string path = "/dev/lp" + std::to_string(i);
      (void)std::remove(path.c_str());
      if (i < count) {
        ASSERT_TRUE(private_root::WriteFile(path, ""));
      }
    }
  }
  void Open() {
    // On a second call in one test the new window is constructed before the old one is destroyed,
    // and only then opened. The assertion below leaves only this helper; the test itself goes on.
    window_ = std::make_unique<conntool::ConnectionWindow>();
    ASSERT_TRUE(window_->Open());
    gtk_test::Settle();
  }
  GtkWidget* W(const char* name) {
    // A missing widget is recorded as a failure here, so a bare call of W() serves as a check that
    // the name exists.
    GtkWidget* w = gtk_test::Find(window_->widget(), name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  std::string Entry(const char* combo) {
    // The combo boxes carry an entry as their child, and its text is what the user sees chosen; it
    // is empty when nothing is.
    return gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(W(combo)))));
  }
  int Items(const char* combo) {
    // With a null iterator the model counts its top-level rows, which are the choices offered.
    return gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(W(combo))),
                                          nullptr);
  }
  void Select(const char* combo, int index) {
    // Setting the active row emits the combo's changed signal, so the tool's handlers run as they
    // would for a user's choice.
    gtk_combo_box_set_active(GTK_COMBO_BOX(W(combo)), index);
    gtk_test::Settle();
  }
  bool Sensitive(const char* name) { return gtk_widget_is_sensitive(W(name)); }
  // Clicks a button; what the tool wrote on standard error meanwhile.
  std::string Click(const char* name) {
    // The capture stays on until the main loop has settled, so messages written from later
    // callbacks are returned too and not only those of the click handler.
    CaptureStderr();
    gtk_button_clicked(GTK_BUTTON(W(name)));
    gtk_test::Settle();
    return GetCapturedStderr();
  }
  void SetAlias(const char* alias) { gtk_entry_set_text(GTK_ENTRY(W("entryAliasName")), alias); }

  // Null until Open() is called, so W() and the helpers built on it may be used only after that.
  std::unique_ptr<conntool::ConnectionWindow> window_;
  std::unique_ptr<adjust_test::RecordDir> records_;
  std::string page_;
};

TEST_F(ConnToolGuiTest, ShowsTheDefaultPrinterWithItsConnection) {
  Open();
  GtkWindow* window = GTK_WINDOW(window_->widget());
  EXPECT_STREQ(gtk_window_get_title(window), "Connection");
  EXPECT_EQ(gtk_test::VisibleToplevels(), Names{"zutdtool"});
  gint width, height;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 330);
  EXPECT_EQ(height, 180);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(window)), 5u);

  // The entries follow from the registry: the default vrk5120 has /dev/usb/lp3, which splits into
  // USB and lp3. USB offers lp0 to lp15, hence 16 ports although no such device file exists here.
  EXPECT_EQ(Entry("optionModel"), "vrk5120");
  EXPECT_EQ(Items("optionModel"), 2);
  EXPECT_EQ(Entry("optionDevice"), "USB");
  EXPECT_EQ(Items("optionDevice"), 2);
  EXPECT_EQ(Entry("optionPort"), "lp3");
  EXPECT_EQ(Items("optionPort"), 16);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("entryAliasName"))), "lp1");
  EXPECT_TRUE(Sensitive("entryAliasName"));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(W("checkbutton1"))));
  EXPECT_TRUE(Sensitive("buttonOk"));
  for (const char* combo : {"optionModel", "optionDevice", "optionPort"})
    EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(gtk_bin_get_child(GTK_BIN(W(combo))))))
        << combo;
  for (const char* name : {"labelPort", "hbox1", "button1", "button3"})
    W(name);
  EXPECT_FALSE(window_->ended());
  gtk_test::Screenshot(window_->widget(), "zutd-tool");
}

TEST_F(ConnToolGuiTest, ChoosingAPrinterOrAMethodRebuildsThePorts) {
  Open();
  Select("optionModel", 1);
  EXPECT_EQ(Entry("optionDevice"), "Parallel Port");
  EXPECT_EQ(Entry("optionPort"), "lp0");
  EXPECT_EQ(Items("optionPort"), 1) << "only /dev/lp0 can be used";
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("entryAliasName"))), "lp2");
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(W("checkbutton1"))));

  Ports(5);
  Select("optionDevice", 0);
  EXPECT_EQ(Items("optionPort"), 16);
  EXPECT_EQ(Entry("optionPort"), "lp0") << "USB offers it too";
  // lp7 exists only in the USB list. Going back to the parallel list of lp0 to lp4 drops it, and
  // the first port offered takes its place.
  Select("optionPort", 7);
  Select("optionDevice", 1);
  EXPECT_EQ(Items("optionPort"), 5);
  EXPECT_EQ(Entry("optionPort"), "lp0") << "lp7 is not offered";

  // No usable parallel port: nothing to choose and nothing to apply.
  Ports(0);
  // Parallel is already the method shown, so the form goes to USB and back to have the port list
  // built anew from the changed /dev.
  Select("optionDevice", 0);
  Select("optionDevice", 1);
  EXPECT_EQ(Items("optionPort"), 0);
  for (const char* name : {"optionPort", "labelPort", "buttonOk"})
    EXPECT_FALSE(Sensitive(name)) << name;
  Select("optionDevice", 0);
  for (const char* name : {"optionPort", "labelPort", "buttonOk"})
    EXPECT_TRUE(Sensitive(name)) << name;
}

TEST_F(ConnToolGuiTest, OkWithoutAChangeRunsNothing) {
  Open();
  // The form still equals the registry's record, so there are no arguments to pass; the window
  // ends with success without starting the setup program.
  EXPECT_EQ(Click("buttonOk"), "Nothing to be changed.\n");
  EXPECT_EQ(records_->jobs(), 0);
  EXPECT_TRUE(window_->ended());
  EXPECT_EQ(window_->exit_status(), 0);
}

TEST_F(ConnToolGuiTest, OkRunsTheSetupProgramWithWhatChangedAndTellsItsFailure) {
  Open();
  SetAlias("-P");
  EXPECT_EQ(Click("buttonOk"),
            "VEXA Warning: Alias name must not begin with \"-\" nor hold blanks.\n");
  EXPECT_FALSE(window_->ended()) << "the alias can be mended";
  SetAlias("newq");
  EXPECT_EQ(Click("buttonOk"), "");
  ASSERT_EQ(records_->jobs(), 1);
  // The printer is named by the alias it has in the registry, lp1, and the new alias follows -c.
  // The unchanged device and default are left out.
  EXPECT_EQ(records_->argv(1), (Names{"-p", "lp1", "-c", "newq"}));
  EXPECT_TRUE(window_->ended());
  EXPECT_EQ(window_->exit_status(), 0);

  // From here the recorder ends with status 3. It did not alter the registry, so the second window
  // again starts from the records SetUp wrote.
  records_->control("exit", "3");
  Open();
  Select("optionModel", 1);
  Select("optionDevice", 0);
  Select("optionPort", 2);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(W("checkbutton1")), TRUE);
  EXPECT_EQ(Click("buttonOk"), "VEXA Error: /usr/local/Tarvo/core/setup: ended with status 3\n");
  // The second printer had lp2 on /dev/lp0 and was not the default. Device and default changed,
  // giving -d and -a; its alias did not, so there is no -c.
  EXPECT_EQ(records_->argv(2), (Names{"-p", "lp2", "-d", "/dev/usb/lp2", "-a"}));
  EXPECT_EQ(window_->exit_status(), 1) << "a failed setup is no success";
}

TEST_F(ConnToolGuiTest, TestWritesTheHeaderAndTheTestPageIntoTheDevice) {
  ASSERT_EQ(mkfifo("/dev/usb/lp3", 0600), 0);
  // Held open for reading, the FIFO takes the tool's write at once.
  const int fifo = open("/dev/usb/lp3", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const std::string expected = "Printer name: lp1\nDevice Path: /dev/usb/lp3\n\n" + page_;
  std::string got;
  // The page is read in a second thread because the click writes it from this one: a page larger
  // than the pipe holds would otherwise block the click for good.
  std::thread reader([&] {
    char buffer[65536];
    // The test's own descriptor is open for writing too, so the FIFO never reports its end. The
    // loop therefore stops at the expected length, or after ten seconds without data.
    while (got.size() < expected.size()) {
      pollfd p{fifo, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = read(fifo, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  Open();
  EXPECT_EQ(Click("button1"), "");
  // Only after the join may this thread look at got, which the reader was filling.
  reader.join();
  EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
  pollfd p{fifo, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "nothing more";
  close(fifo);
  EXPECT_FALSE(window_->ended()) << "the window stays";

  // Another port: no such device, and none is made; a plain file is no
  // device either.
  ASSERT_TRUE(private_root::WriteFile("/dev/usb/lp6", "plain"));
  struct Case {
    int port;
    std::string err;
  } const cases[] = {
      {5, "VEXA Error: /dev/usb/lp5: No such file or directory\n"},
      {6, "VEXA Error: /dev/usb/lp6: Not a device\n"},
  };
  // The USB list starts at lp0, so the row index is also the port number.
  for (const Case& c : cases) {
    Select("optionPort", c.port);
    EXPECT_EQ(Click("button1"), c.err);
  }
  EXPECT_NE(access("/dev/usb/lp5", F_OK), 0);
  EXPECT_EQ(private_root::ReadFile("/dev/usb/lp6"), "plain");
}

TEST_F(ConnToolGuiTest, TestAndOkRefuseAFormWithoutMethod) {
  ASSERT_TRUE(private_root::WriteFile("/etc/zutdrc",
                                      "<zutdrc><printer name=\"vrk5120\"><aliasname>lp1</aliasname>"
                                      "<devicepath>/dev/ttyS0</devicepath></printer></zutdrc>\n"));
  Open();
  EXPECT_EQ(Entry("optionModel"), "") << "no default printer";
  // The record's path is neither a USB nor a parallel one, so choosing the printer fills in its
  // name and alias but no method. Test asks only for method and port, while OK also needs printer
  // and alias, hence the two different warnings.
  Select("optionModel", 0);
  EXPECT_EQ(Entry("optionDevice"), "");
  EXPECT_EQ(Click("button1"), "VEXA Warning: Connection method or port not selected.\n");
  EXPECT_EQ(Click("buttonOk"),
            "VEXA Warning: Printer name, alias, connection method or port not given.\n");
  EXPECT_EQ(records_->jobs(), 0);
  EXPECT_FALSE(window_->ended());
}

TEST_F(ConnToolGuiTest, WhileCupsRunsTheAliasCannotBeEdited) {
  ASSERT_TRUE(private_root::WriteFile("/tmp/cupsd-runs", ""));
  Open();
  EXPECT_FALSE(Sensitive("entryAliasName"));
}

TEST_F(ConnToolGuiTest, ADefaultPrinterNotListedIsTold) {
  ASSERT_TRUE(private_root::WriteFile("/etc/zutdrc", registry("gone")));
  window_ = std::make_unique<conntool::ConnectionWindow>();
  // Open() is called directly here, since the warning is written while the window opens and the
  // capture has to surround just that call.
  CaptureStderr();
  ASSERT_TRUE(window_->Open());
  EXPECT_EQ(GetCapturedStderr(), "VEXA Warning: Default printer not found.\n");
  EXPECT_EQ(Entry("optionModel"), "");
  EXPECT_EQ(Items("optionModel"), 2);
}

// --- the program ------------------------------------------------------------

constexpr char kMark[] = "/tmp/gtk-module-loaded";

gtk_test::ProgramSetup program(long uid = -1) {
  (void)std::remove(kMark);
  gtk_test::ProgramSetup s;
  s.argv = {ZUTD_TOOL_PROGRAM};
  // A module GTK would load, leaving a mark.
  s.env = {"G_DEBUG=fatal-criticals", "GTK_MODULES=" GTK_MARK_MODULE,
           std::string("VRK_GTK_MODULE_MARK=") + kMark};
  // The default of -1 keeps the test's own user, root. Another user gets an X authority made for
  // its ids, as it has to reach the same display.
  if (uid >= 0) {
    s.uid = s.gid = uid;
    s.env.push_back("XAUTHORITY=" +
                    gtk_test::AuthorityFor(static_cast<uid_t>(uid), static_cast<gid_t>(uid)));
    // Somewhere the user may keep its font cache.
    s.env.push_back("XDG_CACHE_HOME=/tmp/cache-" + std::to_string(uid));
  }
  return s;
}

TEST_F(ConnToolGuiTest, AsAnotherUserOnlyTheWarningIsShown) {
  gtk_test::Program p;
  ASSERT_TRUE(p.Start(program(65534)));
  gtk_test::XWindow dialog;
  ASSERT_TRUE(gtk_test::WaitForToplevel("VEXA Warning", 20000, &dialog)) << p.Stderr();
  std::vector<std::string> titles;
  for (const gtk_test::XWindow& w : gtk_test::MappedToplevels())
    titles.push_back(w.title);
  EXPECT_EQ(titles, Names{"VEXA Warning"});
  gtk_test::Screenshot(dialog, "zutd-tool-no-authority");
  gtk_test::CloseWindow(dialog);
  int status = -1;
  ASSERT_TRUE(p.Wait(20000, &status));
  EXPECT_EQ(status, 1) << "a refusal is no success";
  EXPECT_EQ(p.Stderr(), "");
  // The mark shows that the module and its variable do work, which gives the missing mark in the
  // root test its meaning.
  EXPECT_EQ(access(kMark, F_OK), 0) << "the module is loaded where nothing forbids it";
}

TEST_F(ConnToolGuiTest, AsRootWithoutRegistryItEndsAndLoadsNoNamedCode) {
  (void)std::remove("/etc/zutdrc");
  std::string err;
  // The program ends only after gtk_init has run, so a module named in the environment would have
  // left its mark by then.
  EXPECT_EQ(gtk_test::RunToEnd(program(), 20000, &err), 1);
  EXPECT_EQ(err, "VEXA Warning: Printer not install.\n");
  EXPECT_NE(access(kMark, F_OK), 0) << "GTK loaded a module the environment named";
}

TEST_F(ConnToolGuiTest, AsRootTheWindowComesAndClosingItEndsWithSuccess) {
  const auto run = gtk_test::ShowAndClose(program(), "Connection", "zutd-tool-program", 20000);
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(records_->jobs(), 0);
}

}  // namespace
