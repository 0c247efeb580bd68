// The settings program's window under Xvfb, against the built capability
// library (loaded as the program loads it) and the model's capability
// files, with a scripted stand-in for the daemon's port and stand-ins for
// the print command, the print filter and the programs the utility page
// starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ltdl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "programs/settings/inkbox.h"
#include "programs/settings/settings-window.h"
#include "programs/settings/tests/settings-test-support.h"
#include "support/adjust/sock_client-private.h"
#include "support/adjust/sock_client.h"
#include "tools/hosts/cups-road/cups-road.h"
#include "tools/hosts/gtk-test/gtk-test.h"
#include "tools/hosts/gtk-test/program.h"
#include "tools/hosts/zutd-harness/harness.h"
#include "tools/simulators/dtvm2/printer.h"
#include "tools/simulators/sim1284/sim-packet.h"
#include "tools/stand-ins/fake-zutd/fake-zutd.h"

namespace {

using adjust_test::RecordDir;
using settings::SettingsWindow;
using Names = std::vector<std::string>;

// The dialog texts are compared whole, line breaks included, so any change of wording in the
// program needs the same change here.
constexpr char kInkNozzle[] = "Nozzle Check can not be completed because ink is low or out.";
constexpr char kInkCleaning[] = "Head Cleaning can not be completed because ink is low or out.";
constexpr char kInkAlignment[] =
    "Print Head Alignment can not be completed because ink is low or out.";
constexpr char kProblem[] = "A problem has occurred.";
constexpr char kNoFile[] = "No file is chosen to print. Choose one on the I/O page.";
constexpr char kNotGiven[] =
    "The printer could not be given the command. Check the printer and its queue, then try again.";
constexpr char kInkChanged[] =
    "The ink cartridge configuration was changed.\nSettings will be reset to the default.\n"
    "Reconfigure the settings as needed.";

// Waits up to ten seconds for a program started without waiting.
bool Eventually(const std::function<bool()>& done) {
  // A thousand rounds of 10 ms make the ten seconds. The condition is asked once more after the
  // last sleep, so a change during that sleep still counts.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    g_usleep(10000);
  }
  return done();
}

// A status text that the daemon would serve, terminating zero included.
std::string served(const std::string& status) {
  // The zero is appended as a character of the string, so it counts in size() and is sent with the
  // rest. A plain C string would lose it.
  return status + '\0';
}

class SettingsGuiTest : public private_root::Test {
 protected:
  static void SetUpTestSuite() { lt_dlinit(); }
  static void TearDownTestSuite() { lt_dlexit(); }

  void SetUp() override {
    private_root::Test::SetUp();
    // A skip in the base class only returns from its own SetUp, so it has to be asked for here
    // before anything is installed.
    if (IsSkipped()) return;
    static std::string why_not;
    // The network is entered once per process, because the static is initialised by the first test
    // alone. The reason is static too: later tests skip with the text that the first attempt left.
    static const bool network = fake_zutd::enter_private_network(&why_not);
    if (!network) GTEST_SKIP() << "no private network: " << why_not;
    settings_test::InstallCapabilityFiles(data_id_, data_value_);
    lpr_ = std::make_unique<RecordDir>();
    filter_ = std::make_unique<RecordDir>();
    settings_test::InstallStandIns(*lpr_, *filter_);
    std::string why;
    ASSERT_TRUE(daemon_.start(&why)) << why;
    ASSERT_TRUE(library_.Load(VEXA_CAPS_LIBRARY));
  }
  void TearDown() override {
    // The order matters: the window uses the session, and the session works through functions of
    // the loaded library. Events still pending are handled before the library goes, and the
    // client's connection is closed last, so the next test starts without one.
    window_.reset();
    settings::CloseSession(&session_);
    gtk_test::Settle();
    library_.Close();
    sock_close();
  }

  // The library's functions, the model and the queue must be in the session before OpenSession,
  // which also gives the title for the window.
  void Open() {
    session_.caps = library_.functions();
    session_.printer = "vrk5120";
    session_.alias = "lp1";
    std::string title;
    ASSERT_EQ(settings::OpenSession(&session_, &title), 0);
    window_ = std::make_unique<SettingsWindow>(session_, title);
    window_->Show();
    gtk_test::Settle();
  }

  GtkWidget* W(const std::string& name) {
    GtkWidget* w = gtk_test::Find(window_->widget(), name.c_str());
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Unlike W(), this does not fail the test when the name is missing, so it is the one to use for
  // widgets that a model may lack.
  bool Has(const std::string& name) { return gtk_test::Find(window_->widget(), name.c_str()); }
  // A drawable widget must be mapped, which one on a notebook page that is not in front is not.
  // Shown() below looks at the widget's own flag only and so works for rows on any page.
  bool Visible(const std::string& name) {
    GtkWidget* w = W(name);
    return w != nullptr && gtk_widget_get_visible(w) && gtk_widget_is_drawable(w);
  }
  bool Shown(const std::string& name) {
    GtkWidget* w = W(name);
    return w != nullptr && gtk_widget_get_visible(w);
  }
  // The state includes that of the parents: a child of a greyed out row counts as insensitive even
  // when its own flag is set.
  bool Sensitive(const std::string& name) { return gtk_widget_is_sensitive(W(name)); }

  std::string Get(int id) {
    // The buffer starts empty, so an option for which nothing is written reads as an empty string.
    char value[256] = "";
    session_.caps.GetCapOption(session_.handle, id, value);
    return value;
  }

  // A menu's item labels and the active one.
  Names Items(int id) {
    Names out;
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(W(Menu(id))));
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
         ok = gtk_tree_model_iter_next(model, &it)) {
      gchar* text = nullptr;
      // The model hands out a copy of the label, which has to be freed for each item.
      gtk_tree_model_get(model, &it, 0, &text, -1);
      out.push_back(text);
      g_free(text);
    }
    return out;
  }
  std::string Active(int id) {
    GtkComboBox* combo = GTK_COMBO_BOX(W(Menu(id)));
    gchar* text = gtk_combo_box_get_active_text(combo);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
  }
  void Choose(int id, const std::string& label) {
    const Names items = Items(id);
    const auto at = std::find(items.begin(), items.end(), label);
    ASSERT_NE(at, items.end()) << label;
    // Setting the active item raises the same "changed" signal as a user's choice, so the whole
    // cascade runs. Choosing the item that is already active raises none, and a test that counts
    // refills must therefore pick another one.
    gtk_combo_box_set_active(GTK_COMBO_BOX(W(Menu(id))), static_cast<int>(at - items.begin()));
    gtk_test::Settle();
  }
  static std::string Menu(int id) { return "opt-" + std::to_string(id) + "-menu"; }
  static std::string Row(int id) { return "opt-" + std::to_string(id) + "-row"; }

  // The refills of every option menu.
  std::vector<int> Refills() {
    std::vector<int> out;
    out.reserve(SettingsWindow::kOptionTable);
    for (int id = 0; id < SettingsWindow::kOptionTable; ++id)
      out.push_back(window_->refills(id));
    return out;
  }
  // The menus refilled since `before`.
  std::vector<int> Refilled(const std::vector<int>& before) {
    std::vector<int> now = Refills(), out;
    // The counters are compared by option number, so the result is in ascending order and says
    // nothing about the order in which the menus were refilled.
    for (std::size_t id = 0; id < now.size(); ++id)
      if (now[id] != before[id]) out.push_back(static_cast<int>(id));
    return out;
  }

  // One tick of the ink timer with the daemon serving `status` (an empty
  // one: the daemon has none).
  void Tick(const std::string& status) {
    // The reply is set before the tick, and the tick is called directly rather than awaited, so
    // each call gives one reading of exactly this status.
    daemon_.otherwise(status.empty() ? fake_zutd::result(2) : fake_zutd::data(served(status)));
    window_->InkTimerTick();
    gtk_test::Settle();
  }

  // The visible dialogs' titles and texts; closed with their OK.
  std::vector<std::pair<std::string, std::string>> TakeDialogs() {
    std::vector<std::pair<std::string, std::string>> out;
    GList* windows = gtk_window_list_toplevels();
    std::vector<GtkWidget*> dialogs;
    // The dialogs are collected first and closed in a second loop, since closing one changes the
    // set of toplevel windows. Other toplevels, the main window among them, are passed over by
    // their names.
    for (GList* w = windows; w != nullptr; w = w->next) {
      const std::string name = gtk_widget_get_name(GTK_WIDGET(w->data));
      if ((name == "error_dialog" || name == "inkset_dialog") &&
          gtk_widget_get_visible(GTK_WIDGET(w->data)))
        dialogs.push_back(GTK_WIDGET(w->data));
    }
    g_list_free(windows);
    for (GtkWidget* d : dialogs) {
      EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d)));
      EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(d)));
      out.emplace_back(gtk_window_get_title(GTK_WINDOW(d)),
                       gtk_label_get_text(GTK_LABEL(gtk_test::Find(d, "dialog_text"))));
      gtk_button_clicked(GTK_BUTTON(gtk_test::Find(d, "dialog_ok")));
    }
    gtk_test::Settle();
    return out;
  }
  using Dialogs = std::vector<std::pair<std::string, std::string>>;

  // True when the slot shows the icon of this cartridge at this level.
  bool SlotShows(int slot, unsigned code, int level) {
    // The expected picture is built afresh from the cartridge code and the level, then compared
    // with what the slot holds. A hidden slot may still hold a picture, so tests check with
    // Shown() whether it is on display.
    GdkPixbuf* shown = gtk_image_get_pixbuf(GTK_IMAGE(W("ink_slot_" + std::to_string(slot))));
    char** icon = inkbox_new();
    if (shown == nullptr || icon == nullptr || !inkbox_chenge_volume(icon, code, level)) {
      inkbox_free(icon);
      return false;
    }
    GdkPixbuf* expected = gdk_pixbuf_new_from_xpm_data(const_cast<const char**>(icon));
    // The pixbuf has its own copy of the pixels, so the icon's text can be freed before the
    // comparison.
    inkbox_free(icon);
    bool same = gdk_pixbuf_get_width(shown) == 37 && gdk_pixbuf_get_height(shown) == 68 &&
                gdk_pixbuf_get_rowstride(shown) == gdk_pixbuf_get_rowstride(expected);
    for (int y = 0; same && y < 68; ++y) {
      const int stride = gdk_pixbuf_get_rowstride(shown);
      // Only the pixels of a row are compared, not the padding up to the rowstride. With three
      // channels 37 pixels take 111 bytes, while a row may be 112 bytes long and the last byte is
      // undefined.
      same = std::memcmp(gdk_pixbuf_get_pixels(shown) + y * stride,
                         gdk_pixbuf_get_pixels(expected) + y * stride,
                         37 * static_cast<std::size_t>(gdk_pixbuf_get_n_channels(shown))) == 0;
    }
    g_object_unref(expected);
    return same;
  }

  void Press(int row) {
    gtk_button_clicked(GTK_BUTTON(W("utility-" + std::to_string(row))));
    gtk_test::Settle();
  }

  std::string data_id_, data_value_;  // a printer-data value the test changes
  fake_zutd::FakeDaemon daemon_;
  settings::CapLibrary library_;
  settings::Session session_;
  std::unique_ptr<SettingsWindow> window_;
  std::unique_ptr<RecordDir> lpr_;
  std::unique_ptr<RecordDir> filter_;
};

// --- the window -----------------------------------------------------------------

TEST_F(SettingsGuiTest, SixPagesShowTheModelsOptions) {
  Open();
  GtkWidget* window = window_->widget();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Vexa Studio ( VEXA vrk5120 )");
  EXPECT_EQ(gtk_test::VisibleToplevels(), Names{"vexa_settings"});

  GtkNotebook* notebook = GTK_NOTEBOOK(W("notebook"));
  Names tabs;
  for (int i = 0; i < gtk_notebook_get_n_pages(notebook); ++i)
    tabs.push_back(
        gtk_notebook_get_tab_label_text(notebook, gtk_notebook_get_nth_page(notebook, i)));
  EXPECT_EQ(tabs, (Names{"I/O", "Paper", "Layout", "Main", "Color Management", "Utility"}));
  for (const char* b : {"save_button", "print_button", "quit_button"})
    EXPECT_TRUE(Visible(b)) << b;
  gtk_test::Screenshot(window, "vexa-settings");
  const char* const shots[] = {"io", "paper", "layout", "main", "colour", "utility"};
  // The first page was taken above under the plain name, so the loop starts at page 1.
  for (int page = 1; page < 6; ++page) {
    gtk_notebook_set_current_page(notebook, page);
    gtk_test::Screenshot(window, std::string("vexa-settings-") + shots[page]);
  }
  gtk_notebook_set_current_page(notebook, 0);

  // I/O: the paths, printing to the printer.
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("input_entry"))), "");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("output_entry"))), "Output.prn");
  EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(W("input_entry"))));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(W("to_printer"))));
  // The row for the output path belongs to printing to a file: it is hidden until that button is
  // chosen, although the entry already holds its default name.
  EXPECT_FALSE(Shown("output_row"));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(W("to_file")), TRUE);
  EXPECT_TRUE(Shown("output_row"));

  // Paper: size and source; no auto cut in this model; the 3 mm bottom margin.
  EXPECT_EQ(Items(1).size(), 17u);
  EXPECT_EQ(Active(1), "A4 210 x 297 mm");
  EXPECT_EQ(Items(2), (Names{"Sheet Feeder", "Photo Tray"}));
  EXPECT_FALSE(Has(Menu(11)));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(W("opt-3-check"))));
  EXPECT_FALSE(Sensitive("opt-3-check")) << "A4 from the sheet feeder needs the 3 mm margin";

  // Layout.
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(W("opt-13-check"))));
  double low, high;
  gtk_spin_button_get_range(GTK_SPIN_BUTTON(W("opt-14-spin")), &low, &high);
  EXPECT_EQ(low, 10);
  EXPECT_EQ(high, 400);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(W("opt-14-spin"))), 100);
  gtk_spin_button_get_range(GTK_SPIN_BUTTON(W("opt-16-spin")), &low, &high);
  EXPECT_EQ(high, 206);
  gtk_spin_button_get_range(GTK_SPIN_BUTTON(W("opt-17-spin")), &low, &high);
  EXPECT_EQ(high, 293) << "A4 with the 3 mm bottom margin";
  EXPECT_TRUE(Sensitive("margin_frame"));
  for (const char* radio : {"opt-18-radio-1UP", "opt-18-radio-2UP", "opt-18-radio-4UP"})
    EXPECT_TRUE(Has(radio)) << radio;
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(W("opt-18-radio-1UP"))));

  // Main.
  for (int id : {4, 7, 5, 6, 12}) {
    EXPECT_TRUE(Has(Menu(id))) << id;
    // The child of a combo box with free text is an entry. These menus must offer a fixed list
    // only.
    EXPECT_FALSE(GTK_IS_ENTRY(gtk_bin_get_child(GTK_BIN(W(Menu(id)))))) << "not editable: " << id;
  }
  EXPECT_EQ(Active(4), "Plain Paper");
  EXPECT_EQ(Active(6), "Normal");
  EXPECT_EQ(Items(12), (Names{"Color", "Black"}));
  EXPECT_FALSE(Shown(Row(10))) << "no gloss optimizer in this model";
  EXPECT_TRUE(Has("opt-8-check") && Has("opt-9-check"));

  // Color Management, for colour ink.
  EXPECT_TRUE(Shown(Row(19)));
  EXPECT_FALSE(Shown(Row(28)));
  for (int id : {20, 21, 22, 24, 25, 26}) {
    EXPECT_TRUE(Shown(Row(id)) && Sensitive(Row(id))) << id;
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("opt-" + std::to_string(id) + "-entry"))), "0");
  }

  // Utility: five rows (no auto cutter), the icon row, all slots hidden.
  for (int row = 0; row <= 4; ++row)
    EXPECT_TRUE(Has("utility-" + std::to_string(row))) << row;
  EXPECT_FALSE(Has("utility-5"));
  EXPECT_TRUE(Shown("ink_frame"));
  EXPECT_FALSE(Shown("ink_message"));
  for (int slot = 0; slot < 9; ++slot)
    EXPECT_FALSE(Shown("ink_slot_" + std::to_string(slot))) << slot;
}

TEST_F(SettingsGuiTest, SavedValuesOutsideAWidgetsRangeAreClampedToIt) {
  // The file must be there before Open(), which reads the saved settings. The values lie above a
  // range, below one and outside any number: 900 for a spin up to 400, 99 and -80 for scales of
  // -50 to 50, and "x".
  ASSERT_TRUE(private_root::WriteFile(
      "/etc/vexarc",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vexarc>\n  <printer name=\"vrk5120\">\n"
      "    <option id=\"14\">900</option>\n    <option id=\"20\">99</option>\n"
      "    <option id=\"21\">-80</option>\n    <option id=\"22\">x</option>\n"
      "    <option id=\"16\">5000</option>\n  </printer>\n</vexarc>\n"));
  Open();
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(W("opt-14-spin"))), 400);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("opt-20-entry"))), "50");
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(W("opt-20-scale"))), 50);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("opt-21-entry"))), "-50");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("opt-22-entry"))), "0");
  // Above the paper's bound: the paper's own margin.
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(W("opt-16-spin"))), 3);
  // What is shown is what is kept.
  window_->RefreshOptions(20);
  // Option 20 has no cascade, yet the call stores what all the widgets show. That is why the
  // corrected values of 14, 16, 21 and 22 can be read back after it.
  EXPECT_EQ(Get(14), "400");
  EXPECT_EQ(Get(20), "50");
  EXPECT_EQ(Get(21), "-50");
  EXPECT_EQ(Get(22), "0");
  EXPECT_EQ(Get(16), "3");
}

TEST_F(SettingsGuiTest, ChangingTheInkOrTheMediaRefillsTheRightMenus) {
  Open();
  const Names colour_qualities = Items(6);
  std::vector<int> before = Refills();
  // Both the stored value and the refills are checked, as the label "Black" stands for the setting
  // MONO.
  Choose(12, "Black");
  EXPECT_EQ(Get(12), "MONO");
  // The cascade for the ink starts at option 2 and also names 10 and 11. No refill is counted for
  // them here, as this model shows no gloss optimizer and has no menu 11.
  EXPECT_EQ(Refilled(before), (std::vector<int>{1, 2, 4, 5, 6, 7}));
  // Brightness and contrast stay usable; the colour sliders are greyed out.
  EXPECT_FALSE(Shown(Row(19)));
  EXPECT_FALSE(Shown(Row(28)));
  for (int id : {20, 21})
    EXPECT_TRUE(Sensitive(Row(id))) << id;
  for (int id : {22, 24, 25, 26})
    EXPECT_FALSE(Sensitive(Row(id))) << id;

  before = Refills();
  // The other medium is picked on purpose: choosing the one already active would raise no signal
  // and refill nothing.
  const std::string media = Active(4) == "Plain Paper" ? "Matte Paper" : "Plain Paper";
  Choose(4, media);
  EXPECT_EQ(Active(4), media);
  // Menu 2 is missing compared with the ink change, because the cascade of option 4 starts after
  // it.
  EXPECT_EQ(Refilled(before), (std::vector<int>{1, 4, 5, 6, 7}));

  // A change of the halftone refills its own menu only.
  before = Refills();
  window_->RefreshOptions(7);
  EXPECT_EQ(Refilled(before), std::vector<int>{7});
  before = Refills();
  window_->RefreshOptions(20);
  EXPECT_TRUE(Refilled(before).empty());

  before = Refills();
  Choose(12, "Color");
  EXPECT_EQ(Refilled(before), (std::vector<int>{1, 2, 4, 5, 6, 7}));
  EXPECT_TRUE(Shown(Row(19)));
  // No colour adjustment greys out all six rows.
  Choose(19, "No Color Adjustment");
  // The ink is still COLOR, so the mode alone does this. Brightness and contrast are greyed out as
  // well, unlike with black ink.
  for (int id : {20, 21, 22, 24, 25, 26})
    EXPECT_FALSE(Sensitive(Row(id))) << id;
  Choose(19, "Photo");
  for (int id : {20, 21, 22, 24, 25, 26})
    EXPECT_TRUE(Sensitive(Row(id))) << id;
  EXPECT_FALSE(colour_qualities.empty());
}

TEST_F(SettingsGuiTest, TheMarginsFollowThePaper) {
  Open();
  EXPECT_TRUE(Sensitive("opt-16-spin") && Sensitive("opt-17-spin"));
  // 150 and 250 lie within the A4 bounds of 206 and 293, so they are kept until the source
  // changes. The 3 seen afterwards comes from that change and not from a limit.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(W("opt-16-spin")), 150);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(W("opt-17-spin")), 250);

  // The photo tray takes two sizes and no margins.
  Choose(2, "Photo Tray");
  EXPECT_EQ(Get(2), "T4AUTO");
  EXPECT_EQ(Items(1), (Names{"L 89 x 127 mm", "Photo 4 x 6 in"}));
  EXPECT_EQ(Get(1), "L") << "the first size the tray lists";
  // T4AUTO is one of the sources that grey out both margins, whatever the paper size.
  EXPECT_FALSE(Sensitive("opt-16-spin"));
  EXPECT_FALSE(Sensitive("opt-17-spin"));
  // Changing the source put the paper's own margins in place.
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(W("opt-16-spin"))), 3);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(W("opt-17-spin"))), 3);
  double low, high;
  gtk_spin_button_get_range(GTK_SPIN_BUTTON(W("opt-17-spin")), &low, &high);
  // The size L is 127 mm long, 1800 units. Less 42 units that leaves 1758, which is 124.04 mm, so
  // the bound is 123.
  EXPECT_EQ(high, settings::Millimetres(1800 - 42) - 1);

  Choose(2, "Sheet Feeder");
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(W("opt-16-spin")), 20);
  gtk_button_clicked(GTK_BUTTON(W("margin_default")));
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(W("opt-16-spin"))), 3);

  // Fit to page leaves no margins or zoom to set.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(W("opt-13-check")), TRUE);
  gtk_test::Settle();
  EXPECT_EQ(Get(13), "ON");
  // The whole frame is greyed out here, not the single spins, and the zoom row with it. Both come
  // back once the check is off.
  EXPECT_FALSE(Sensitive("margin_frame"));
  EXPECT_FALSE(Sensitive(Row(14)));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(W("opt-13-check")), FALSE);
  gtk_test::Settle();
  EXPECT_TRUE(Sensitive("margin_frame") && Sensitive(Row(14)));
}

TEST_F(SettingsGuiTest, ColourEntriesTakeOnlyNumbersWithinTheScale) {
  Open();
  GtkEntry* entry = GTK_ENTRY(W("opt-20-entry"));
  GtkRange* scale = GTK_RANGE(W("opt-20-scale"));
  // Leaving the entry is played with a focus-out event given straight to the widget, so the test
  // does not depend on a window manager moving the focus. The event has no window, and freeing it
  // releases none.
  auto leave = [&] {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = nullptr;
    event->focus_change.in = FALSE;
    gtk_widget_event(GTK_WIDGET(entry), event);
    gdk_event_free(event);
    window_->RefreshOptions(20);  // settles what was set
  };
  // The entry and the scale drive each other. "25" moves the scale, while "05" and "-70" are
  // refused at once and neither moves it.
  gtk_entry_set_text(entry, "25");
  EXPECT_EQ(gtk_range_get_value(scale), 25) << "a valid text moves the scale";
  gtk_entry_set_text(entry, "05");
  EXPECT_STREQ(gtk_entry_get_text(entry), "25") << "the last valid text comes back";
  gtk_entry_set_text(entry, "-70");
  EXPECT_STREQ(gtk_entry_get_text(entry), "25");
  leave();
  EXPECT_EQ(Get(20), "25");

  gtk_entry_set_text(entry, "-");
  EXPECT_STREQ(gtk_entry_get_text(entry), "-") << "a number may begin so";
  leave();
  // A lone minus is accepted while typing but is no value. It turns into "0" when the entry loses
  // the focus, and only then is a number stored.
  EXPECT_STREQ(gtk_entry_get_text(entry), "0");
  EXPECT_EQ(Get(20), "0");

  // Moving the scale writes the entry and stores the value.
  gtk_range_set_value(scale, -12);
  EXPECT_STREQ(gtk_entry_get_text(entry), "-12");
  window_->RefreshOptions(20);
  EXPECT_EQ(Get(20), "-12");
  // Three characters are enough for the longest value in the range, such as "-50".
  EXPECT_EQ(gtk_entry_get_max_length(entry), 3);
}

// --- the utility page -------------------------------------------------------------

TEST_F(SettingsGuiTest, AnInkErrorRefusesTheUtilitiesAWarningHeadCleaning) {
  Open();
  Tick("ST:04;ER:05;IQ:64006450;INK:1101320243045408;");
  // An error sets the flag to 2, a warning further down sets it to 1. The refusals depend on this
  // flag, which the last tick left behind.
  EXPECT_EQ(window_->status_flag(), 2);
  struct Case {
    int row;
    const char* text;
  } const refused[] = {{SettingsWindow::kNozzleCheck, kInkNozzle},
                       {SettingsWindow::kHeadCleaning, kInkCleaning},
                       {SettingsWindow::kAlignment, kInkAlignment},
                       {SettingsWindow::kConnection, kProblem}};
  for (const Case& c : refused) {
    Press(c.row);
    EXPECT_EQ(TakeDialogs(), (Dialogs{{"Error", c.text}})) << c.row;
  }
  // The status monitor is not refused even with an error, since it is the place to look at one. It
  // is started without waiting, so its run has to be waited for.
  Press(SettingsWindow::kStatusMonitor);
  EXPECT_TRUE(TakeDialogs().empty());
  ASSERT_TRUE(Eventually([&] { return settings_test::Runs(*filter_, "zutstm") == 1; }));
  // A refused button must have no effect beyond its dialog: no job for the print command and no
  // start of the other programs.
  EXPECT_EQ(lpr_->jobs(), 0);
  EXPECT_EQ(settings_test::Runs(*filter_, "zutnavi"), 0);
  EXPECT_EQ(settings_test::Runs(*filter_, "zutd-tool"), 0);

  // A warning refuses head cleaning only.
  Tick("ST:04;ER:00;WR:12;IQ:64066450;INK:1101320243045408;");
  EXPECT_EQ(window_->status_flag(), 1);
  Press(SettingsWindow::kHeadCleaning);
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Error", kInkCleaning}}));
  Press(SettingsWindow::kNozzleCheck);
  EXPECT_TRUE(TakeDialogs().empty());
  // The single job is the nozzle check. Had the refused head cleaning sent its stream all the
  // same, there would be two.
  ASSERT_EQ(lpr_->jobs(), 1);
  EXPECT_EQ(lpr_->argv(1), (Names{"-P", "lp1"}));
  EXPECT_EQ(lpr_->input(1).size(), 120u);
  Press(SettingsWindow::kAlignment);
  EXPECT_TRUE(TakeDialogs().empty());
  // The alignment is a program of its own, started without waiting, so no further print job shows
  // that it ran.
  ASSERT_TRUE(Eventually([&] { return settings_test::Runs(*filter_, "zutnavi") == 1; }));
}

TEST_F(SettingsGuiTest, MaintenanceStreamsGoToThePrintCommandAndAFailureIsShown) {
  Open();
  Tick("ST:04;ER:00;IQ:64326450;INK:1101320243045408;");
  Press(SettingsWindow::kHeadCleaning);
  EXPECT_TRUE(TakeDialogs().empty());
  ASSERT_EQ(lpr_->jobs(), 1);
  EXPECT_EQ(lpr_->argv(1), (Names{"-P", "lp1"}));
  const adjust_test::Bytes cleaning =
      adjust_test::cat({adjust_test::command_start(),
                        adjust_test::hex("43 48 02 00 00 00 1B 00 00 00 1B 40 1B 40")});
  // The streams are compared as hex text, so that a difference can be read in the failure message.
  // The 14 bytes given here follow a common start of 44, which makes the 58 below.
  EXPECT_EQ(adjust_test::to_hex(lpr_->input(1)), adjust_test::to_hex(cleaning));
  EXPECT_EQ(cleaning.size(), 58u);

  // A print command that refuses the queue, or ends with a failure.
  lpr_->control("refuse");
  Press(SettingsWindow::kNozzleCheck);
  // A refused queue and a failing exit give the same message, so the user need not know at which
  // point the command was lost.
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Error", kNotGiven}}));
  (void)std::remove((lpr_->path() + "/refuse").c_str());
  // The refusal has to be taken back first, or this case would end like the one before. The job is
  // now recorded and then fails, which brings the count to two: the refused one is not in it.
  lpr_->control("exit", "1");
  Press(SettingsWindow::kHeadCleaning);
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Error", kNotGiven}}));
  EXPECT_EQ(lpr_->jobs(), 2);
  // No print command at all.
  (void)std::remove("/usr/bin/lpr");
  Press(SettingsWindow::kHeadCleaning);
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Error", kNotGiven}}));
}

// The status monitor is no part of the package and may be missing; the
// click that cannot start a program says so, as the page's other failures
// do.
TEST_F(SettingsGuiTest, AProgramThatCannotStartIsSaidInADialog) {
  Open();
  Tick("ST:04;ER:00;IQ:64326450;INK:1101320243045408;");
  for (const char* program : {"zutstm", "zutnavi", "zutd-tool"})
    ASSERT_EQ(std::remove((std::string("/usr/bin/") + program).c_str()), 0) << program;
  struct Case {
    int row;
    const char* text;
  } const cases[] = {
      {SettingsWindow::kStatusMonitor,
       "The Status Monitor cannot be started: zutstm: No such file or directory.\nThe status "
       "monitor zutstm is a program of its own, not part of this driver package. Install it to "
       "use the Status Monitor."},
      {SettingsWindow::kAlignment,
       "Print Head Alignment cannot be started: zutnavi: No such file or directory."},
      {SettingsWindow::kConnection,
       "The connection tool cannot be started: zutd-tool: No such file or directory."},
  };
  // The ticks left no error and no warning, so the buttons get as far as starting their programs.
  // Only the status monitor adds advice on installing it.
  for (const Case& c : cases) {
    Press(c.row);
    EXPECT_EQ(TakeDialogs(), (Dialogs{{"Error", c.text}})) << c.row;
  }
}

TEST_F(SettingsGuiTest, TheConnectionToolRunsWithoutTheDaemonConnection) {
  Open();
  Tick("ST:04;ER:00;");
  // The tick must really have opened a connection, otherwise the zero checked after the press
  // would prove nothing.
  ASSERT_TRUE(daemon_.wait_open_connections(1, 5000));
  Press(SettingsWindow::kConnection);
  // The count is read without waiting, which holds only because the button returns after the tool
  // has ended.
  EXPECT_EQ(settings_test::Runs(*filter_, "zutd-tool"), 1) << "waited for";
  EXPECT_TRUE(daemon_.wait_open_connections(0, 5000)) << "the connection was closed before";
  // The next tick connects again.
  Tick("ST:04;ER:00;");
  EXPECT_TRUE(daemon_.wait_open_connections(1, 5000));
}

TEST_F(SettingsGuiTest, PrintRunsTheFilterWithTheSettingsAndRemovesThem) {
  Open();
  // To a file: the paths reach the filter as one argument each.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(W("to_file")), TRUE);
  gtk_entry_set_text(GTK_ENTRY(W("input_entry")), "/home/u/my page.png");
  gtk_entry_set_text(GTK_ENTRY(W("output_entry")), "/tmp/out file.prn");
  gtk_button_clicked(GTK_BUTTON(W("print_button")));
  gtk_test::Settle();
  ASSERT_EQ(filter_->jobs(), 1);
  Names argv = filter_->argv(1);
  // Nine arguments without the program's name: three options with their values, "-o" with the
  // output, and the input. The blanks in both paths would make it eleven if they were split.
  ASSERT_EQ(argv.size(), 9u);
  const std::string settings_path = argv[5];
  EXPECT_EQ(argv, (Names{"-f", "png", "-p", "vrk5120", "-r", settings_path, "-o",
                         "/tmp/out file.prn", "/home/u/my page.png"}));
  EXPECT_EQ(settings_path.rfind("/var/tmp/vexarc-temp.", 0), 0u) << settings_path;
  EXPECT_EQ(private_root::ReadFile(filter_->path() + "/settings.mode"), "600\n");
  const std::string saved = private_root::ReadFile(filter_->path() + "/settings.copy");
  EXPECT_NE(saved.find("<printer name=\"vrk5120\">"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<option id=\"12\">COLOR</option>"), std::string::npos) << saved;
  EXPECT_NE(access(settings_path.c_str(), F_OK), 0) << "removed afterwards";
  EXPECT_TRUE(TakeDialogs().empty());

  // To the printer, with no input: no "-o", no input path; a failed filter
  // is shown, and its settings file is removed all the same.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(W("to_printer")), TRUE);
  gtk_entry_set_text(GTK_ENTRY(W("input_entry")), "");
  // The exit code stays in force for the jobs that follow, so the last print of this test fails
  // for the same reason.
  filter_->control("exit", "2");
  gtk_button_clicked(GTK_BUTTON(W("print_button")));
  gtk_test::Settle();
  ASSERT_EQ(filter_->jobs(), 2);
  argv = filter_->argv(2);
  ASSERT_EQ(argv.size(), 6u);
  // The path is random and is compared with itself here. What counts is that nothing follows it:
  // no "-o" and no empty argument for the input.
  EXPECT_EQ(argv, (Names{"-f", "png", "-p", "vrk5120", "-r", argv[5]}));
  EXPECT_NE(access(argv[5].c_str(), F_OK), 0);
  // The filter is run even without an input. Its failure is then explained by the missing file,
  // while the same failure with a file gives the general text below.
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Error", kNoFile}}));
  EXPECT_TRUE(window_->input_path().empty());
  // With a file, a failed filter is a problem of its own.
  gtk_entry_set_text(GTK_ENTRY(W("input_entry")), "/home/u/page.png");
  gtk_button_clicked(GTK_BUTTON(W("print_button")));
  gtk_test::Settle();
  EXPECT_EQ(filter_->jobs(), 3);
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Error", kProblem}}));
}

// The print filter and the connection tool are waited for while the main
// loop goes on, the window greyed out: it repaints, its timer runs.
TEST_F(SettingsGuiTest, TheWindowGoesOnGreyedOutWhileItWaitsForAProgram) {
  Open();
  const std::string dir = filter_->path();
  for (const char* program : {"vexa-filter", "zutd-tool"}) {
    SCOPED_TRACE(program);
    (void)std::remove((dir + "/started").c_str());
    (void)std::remove((dir + "/go").c_str());
    // It runs until it is let go, five seconds at most, and says so by its
    // status.
    ASSERT_TRUE(private_root::WriteFile(
        std::string("/usr/bin/") + program,
        "#!/bin/sh\ntouch " + dir + "/started\ni=0\nwhile [ ! -e " + dir +
            "/go ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done\n[ -e " + dir + "/go ]\n",
        0755));
    struct Seen {
      GtkWidget* window;
      std::string started_file, go_file;
      guint source = 0;
      bool started = false;
      bool greyed = false;
    } seen{window_->widget(), dir + "/started", dir + "/go"};
    // The source runs in the main loop that goes on while the button's handler waits. It asks
    // every 20 ms whether the program has started, looks at the window, and only then creates the
    // file that lets the program end. With a blocked main loop the program would give up after its
    // 100 rounds and fail.
    seen.source = g_timeout_add(
        20,
        [](gpointer s) -> gboolean {
          auto* seen = static_cast<Seen*>(s);
          if (access(seen->started_file.c_str(), F_OK) != 0) return TRUE;
          seen->started = true;
          seen->greyed = !gtk_widget_is_sensitive(seen->window);
          gtk_test::Screenshot(seen->window, "vexa-settings-waiting");
          private_root::WriteFile(seen->go_file, "");
          // Returning FALSE removes the source. The zero notes this, so that it is not removed a
          // second time at the end of the round.
          seen->source = 0;
          return FALSE;
        },
        &seen);
    if (std::string(program) == "vexa-filter") {
      gtk_entry_set_text(GTK_ENTRY(W("input_entry")), "/home/u/page.png");
      // The click returns only after the filter has ended, so what the source saw can be checked
      // straight away.
      gtk_button_clicked(GTK_BUTTON(W("print_button")));
    } else {
      Press(SettingsWindow::kConnection);
    }
    EXPECT_TRUE(seen.started) << "the main loop ran while it waited";
    EXPECT_TRUE(seen.greyed) << "the window was greyed out meanwhile";
    // The grey must be gone again from the window itself, since everything inside it takes over
    // its state.
    EXPECT_TRUE(Sensitive("notebook") && gtk_widget_is_sensitive(window_->widget()));
    gtk_test::Settle();
    // The script's last test fails when it was not let go in time, and that exit status would
    // bring up a dialog.
    EXPECT_TRUE(TakeDialogs().empty()) << "it was let go and ended well";
    // A source that never fired would otherwise keep a pointer to `seen`, which ends with this
    // round of the loop.
    if (seen.source != 0) g_source_remove(seen.source);
  }
}

TEST_F(SettingsGuiTest, PrintToAFileWritesAStreamTheVirtualPrinterDecodes) {
  cups_road::Built built;
  built.vexa_filter = VEXA_FILTER;
  built.driver = VRK_DRIVER_LIBRARY;
  built.capfile_dir = CAPFILE_DIR;
  ASSERT_EQ(cups_road::InstallPrintFilter(built), "");
  // A white picture with a black square 50 pixels in from its corner.
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 200, 150);
  gdk_pixbuf_fill(picture, 0xFFFFFFFF);
  // The square shares its pixels with the picture, so filling it paints into the picture itself.
  // It covers columns and rows 50 to 89.
  GdkPixbuf* square = gdk_pixbuf_new_subpixbuf(picture, 50, 50, 40, 40);
  gdk_pixbuf_fill(square, 0x000000FF);
  g_object_unref(square);
  ASSERT_TRUE(gdk_pixbuf_save(picture, "/tmp/picture one.png", "png", nullptr, nullptr));
  g_object_unref(picture);

  Open();
  Choose(12, "Black");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(W("to_file")), TRUE);
  gtk_entry_set_text(GTK_ENTRY(W("input_entry")), "/tmp/picture one.png");
  gtk_entry_set_text(GTK_ENTRY(W("output_entry")), "/tmp/printed.prn");
  gtk_button_clicked(GTK_BUTTON(W("print_button")));
  gtk_test::Settle();
  EXPECT_TRUE(TakeDialogs().empty());

  const std::string stream = private_root::ReadFile("/tmp/printed.prn");
  ASSERT_FALSE(stream.empty());
  dtvm2::VirtualPrinter printer;
  printer.Print(adjust_test::text(stream));
  printer.Finish();
  EXPECT_TRUE(printer.problems().empty());
  ASSERT_EQ(printer.pages().size(), 1u);
  // Columns are counted in the printer's own resolution, while a picture pixel is taken as 1/360
  // inch. At 720 dpi the factor would be 2, the square would start at column 100, and 4 columns
  // either way would be allowed.
  const double x = printer.x_dpi() / 360.0;
  long dots = 0, left = 1L << 40;
  for (const auto& entry : printer.pages()[0].planes) {
    dots += entry.second.dots();
    // Planes without dots take no part in the minimum. The start value is far beyond any column,
    // so the first plane with dots replaces it.
    if (entry.second.dots() > 0) left = std::min(left, entry.second.min_column());
  }
  EXPECT_GT(dots, 0);
  EXPECT_NEAR(left, 50 * x, 2 * x) << "the square where the picture has it";
  EXPECT_EQ(printer.pages()[0].planes.size(), 1u) << "black ink alone";
}

TEST_F(SettingsGuiTest, AChosenPathIsTakenWholeOrNotAtAll) {
  Open();
  gtk_entry_set_text(GTK_ENTRY(W("input_entry")), "/home/u/page.png");
  // The path has 8 + 260 + 4 = 272 characters, above the 255 that fit. The earlier path must stay
  // whole, in the window's state and in the entry, and not be replaced by a shortened one.
  const std::string longer = "/home/u/" + std::string(260, 'p') + ".png";
  gtk_entry_set_text(GTK_ENTRY(W("input_entry")), longer.c_str());
  EXPECT_EQ(window_->input_path(), "/home/u/page.png");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("input_entry"))), "/home/u/page.png");

  // Through the file selection: refused with a message, the dialog stays.
  ASSERT_TRUE(private_root::WriteFile("/tmp/pictures/photo.png", "png"));
  gtk_button_clicked(GTK_BUTTON(W("input_select")));
  gtk_test::Settle();
  GtkWidget* selection = gtk_test::FindAnywhere("file_selection");
  ASSERT_NE(selection, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(selection)), "select file");
  EXPECT_EQ(GTK_FILE_SELECTION(selection)->fileop_c_dir, nullptr) << "no file operations";
  // 14 + 250 + 4 = 268 characters, so this choice is refused too. The file need not exist, as the
  // dialog only hands over the name.
  const std::string deep = "/tmp/pictures/" + std::string(250, 'd') + ".png";
  gtk_file_selection_set_filename(GTK_FILE_SELECTION(selection), deep.c_str());
  gtk_button_clicked(GTK_BUTTON(GTK_FILE_SELECTION(selection)->ok_button));
  gtk_test::Settle();
  EXPECT_EQ(TakeDialogs(),
            (Dialogs{{"Error", "The file name is too long. Choose a shorter one."}}));
  EXPECT_EQ(window_->input_path(), "/home/u/page.png");
  // The same dialog is used again, which works only if the refusal left it open. An accepted name
  // closes it.
  gtk_file_selection_set_filename(GTK_FILE_SELECTION(selection), "/tmp/pictures/photo.png");
  gtk_button_clicked(GTK_BUTTON(GTK_FILE_SELECTION(selection)->ok_button));
  gtk_test::Settle();
  EXPECT_EQ(gtk_test::FindAnywhere("file_selection"), nullptr);
  EXPECT_EQ(window_->input_path(), "/tmp/pictures/photo.png");

  // A selection still open when the window goes goes with it.
  gtk_button_clicked(GTK_BUTTON(W("output_select")));
  gtk_test::Settle();
  ASSERT_NE(gtk_test::FindAnywhere("file_selection"), nullptr);
  // Only the window is destroyed here. The selection is a toplevel of its own and would stay on
  // the screen if the window did not take it along.
  window_.reset();
  gtk_test::Settle();
  EXPECT_EQ(gtk_test::FindAnywhere("file_selection"), nullptr);
}

TEST_F(SettingsGuiTest, AChangedInkSetResetsTheSettingsAndSaysSoOnce) {
  Open();
  EXPECT_EQ(Get(27), "CMYK");
  // Six cartridge codes instead of four, each at level 64 in hex, which is 100 %. The codes of the
  // first four are the same as in the other set.
  const std::string cmykcm = "ST:04;ER:00;IQ:646464646464;INK:110132024304540862107320;";
  // The last quality is chosen so that the reset can be seen: it has to bring back "Normal".
  Choose(6, Items(6).back());
  Tick(cmykcm);
  EXPECT_EQ(Get(27), "CMYKcm");
  EXPECT_EQ(Active(6), "Normal") << "the settings are the defaults again";
  // The dialog does not wait; the next ticks see no change and add none.
  Tick(cmykcm);
  Tick(cmykcm);
  // Three ticks with the new set give one dialog. The first tick stores the new set in option 27,
  // so the later ones compare equal.
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Ink Change System", kInkChanged}}));
  Tick(cmykcm);
  EXPECT_TRUE(TakeDialogs().empty());

  // Back to the first set: one dialog again.
  Tick("ST:04;ER:00;IQ:64646464;INK:1101320243045408;");
  EXPECT_EQ(Get(27), "CMYK");
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Ink Change System", kInkChanged}}));
}

// After the reset every widget shows the setting it stands for, and Save
// writes those, not a mix of the old widgets and the new settings.
TEST_F(SettingsGuiTest, AnInkSetResetShowsTheDefaultsInEveryWidget) {
  Open();
  // Each kind of widget is moved off its default first: menus, an entry with its scale, spins, a
  // radio button and a check. The two asserts make sure that the changes reached the settings
  // before the reset.
  Choose(12, "Black");
  Choose(4, "Matte Paper");
  gtk_entry_set_text(GTK_ENTRY(W("opt-20-entry")), "25");
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(W("opt-14-spin")), 150);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(W("opt-16-spin")), 20);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(W("opt-18-radio-2UP")), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(W("opt-13-check")), TRUE);
  gtk_test::Settle();
  ASSERT_EQ(Get(12), "MONO");
  ASSERT_EQ(Get(18), "2UP");

  Tick("ST:04;ER:00;IQ:646464646464;INK:110132024304540862107320;");
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Ink Change System", kInkChanged}}));
  EXPECT_EQ(Get(12), "COLOR");
  EXPECT_EQ(Active(12), "Color");
  EXPECT_EQ(Active(4), "Plain Paper");
  EXPECT_EQ(Active(6), "Normal");
  // The black ink had hidden row 19 and greyed out row 22, so the reset has to run the ink rule as
  // well and not only set the values.
  EXPECT_TRUE(Shown(Row(19)) && Sensitive(Row(22))) << "the colour ink's rows";
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("opt-20-entry"))), "0");
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(W("opt-20-scale"))), 0);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(W("opt-14-spin"))), 100);
  // The spin is compared with the stored setting rather than a fixed number, as the two agreeing
  // is the point here.
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(W("opt-16-spin"))),
            std::stoi(Get(16)));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(W("opt-18-radio-1UP"))));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(W("opt-13-check"))));
  EXPECT_TRUE(Sensitive("margin_frame") && Sensitive(Row(14)));

  gtk_button_clicked(GTK_BUTTON(W("save_button")));
  const std::string saved = private_root::ReadFile("/etc/vexarc");
  // Save stores what the widgets show, so a widget left at its old value would put that value into
  // the file, such as 150 for option 14.
  for (const char* option : {"<option id=\"12\">COLOR</option>", "<option id=\"20\">0</option>",
                             "<option id=\"14\">100</option>", "<option id=\"18\">1UP</option>",
                             "<option id=\"13\">OFF</option>"})
    EXPECT_NE(saved.find(option), std::string::npos) << option << "\n" << saved;
}

// Cartridges put in while the program runs show at once, with the dialog
// that the ink set changed.
TEST_F(SettingsGuiTest, CartridgesPutInWhileItRunsShowAtOnce) {
  Open();
  Tick("ST:04;ER:00;IQ:64646464;INK:1101320243045408;");
  Tick("ST:04;ER:00;IQ:64646464;INK:1101320243045408;");
  for (int slot = 0; slot < 9; ++slot)
    EXPECT_EQ(Shown("ink_slot_" + std::to_string(slot)), slot < 4) << slot;
  // The last two levels are 32 and 19 in hex, 50 % and 25 %. They differ from the others, so the
  // new slots can be told apart by their icons.
  Tick("ST:04;ER:00;IQ:646464643219;INK:110132024304540862107320;");
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Ink Change System", kInkChanged}}));
  for (int slot = 0; slot < 9; ++slot)
    EXPECT_EQ(Shown("ink_slot_" + std::to_string(slot)), slot < 6) << slot;
  EXPECT_TRUE(SlotShows(4, 0x6210, 50));
  EXPECT_TRUE(SlotShows(5, 0x7320, 25));
  // And taken out again.
  Tick("ST:04;ER:00;IQ:64646464;INK:1101320243045408;");
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Ink Change System", kInkChanged}}));
  for (int slot = 0; slot < 9; ++slot)
    EXPECT_EQ(Shown("ink_slot_" + std::to_string(slot)), slot < 4) << slot;
}

TEST_F(SettingsGuiTest, TheIconsShowEachCartridgesLevel) {
  Open();
  // The levels are hex bytes in the order of the cartridges: 64, 32, 00 and 50 are 100, 50, 0 and
  // 80 %. An empty cartridge still shows its icon.
  Tick("ST:04;ER:00;IQ:64320050;INK:1101320243045408;");
  EXPECT_TRUE(Shown("ink_frame"));
  EXPECT_FALSE(Shown("ink_message"));
  for (int slot = 0; slot < 9; ++slot)
    EXPECT_EQ(Shown("ink_slot_" + std::to_string(slot)), slot < 4) << slot;

  // Each slot holds the icon of its cartridge at its level.
  EXPECT_TRUE(SlotShows(0, 0x1101, 100));
  EXPECT_TRUE(SlotShows(1, 0x3202, 50));
  EXPECT_TRUE(SlotShows(2, 0x4304, 0));
  EXPECT_TRUE(SlotShows(3, 0x5408, 80));
  // This guards the comparison itself: a difference of two percent must already give another
  // picture.
  EXPECT_FALSE(SlotShows(3, 0x5408, 78)) << "a level row apart";
  gtk_notebook_set_current_page(GTK_NOTEBOOK(W("notebook")), 5);
  gtk_test::Screenshot(window_->widget(), "vexa-settings-icons");

  // A level the printer does not know hides its cartridge and those after.
  Tick("ST:04;ER:00;IQ:6432FF50;INK:1101320243045408;");
  // The third level is FF, so only the first two slots stay, although the fourth level is a usable
  // 80 %.
  for (int slot = 0; slot < 9; ++slot)
    EXPECT_EQ(Shown("ink_slot_" + std::to_string(slot)), slot < 2) << slot;
  // An ink set the model does not take, and no status at all, say that the
  // printer cannot be reached.
  Tick("ST:04;ER:00;IQ:646464646464;INK:11013202430454089020A040;");
  // The number of levels and of codes agrees, six each, so it is the set itself that is turned
  // down. The message takes the place of the whole frame.
  EXPECT_TRUE(Shown("ink_message"));
  EXPECT_FALSE(Shown("ink_frame"));
  Tick("ST:04;ER:00;IQ:64646464;INK:1101320243045408;");
  EXPECT_TRUE(Shown("ink_frame"));
  Tick("");
  EXPECT_TRUE(Shown("ink_message"));
  EXPECT_FALSE(Shown("ink_frame"));
  EXPECT_EQ(gtk_frame_get_label(GTK_FRAME(W("ink_message"))),
            std::string("Cannot communicate with a printer."));
  // A set that is not taken must not count as a changed one: no reset and no dialog came from any
  // of these ticks.
  EXPECT_TRUE(TakeDialogs().empty());
}

TEST_F(SettingsGuiTest, ADaemonThatStallsHoldsATickOnlyForTheClientsTimeOut) {
  Open();
  sock_client_set_timeout_ms(300);
  daemon_.otherwise(fake_zutd::silent());
  const gint64 start = g_get_monotonic_time();
  // The tick is called directly, not through Tick(), which would set another reply and add the
  // time for settling to the measurement.
  window_->InkTimerTick();
  const gint64 took_ms = (g_get_monotonic_time() - start) / 1000;
  sock_client_set_timeout_ms(0);
  gtk_test::Settle();
  // Two requests of 300 ms make 600 ms. The limit of 3000 leaves room for a slow machine and still
  // catches a tick that ignores the time-out.
  EXPECT_LT(took_ms, 3000) << "two requests of 300 ms at most";
  EXPECT_TRUE(Shown("ink_message"));
  // When the daemon answers again, so does the display.
  Tick("ST:04;ER:00;IQ:64;INK:1101;");
  EXPECT_TRUE(Shown("ink_frame"));
}

TEST_F(SettingsGuiTest, SaveWritesTheModelsBlockOfTheSettingsFile) {
  Open();
  Choose(12, "Black");
  gtk_button_clicked(GTK_BUTTON(W("save_button")));
  const std::string saved = private_root::ReadFile("/etc/vexarc");
  EXPECT_NE(saved.find("<printer name=\"vrk5120\">"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<option id=\"12\">MONO</option>"), std::string::npos) << saved;

  // A file that cannot be written is reported and the window stays.
  // NOLINTNEXTLINE(cert-env33-c): a fixed command in the test's private root
  ASSERT_EQ(system("rm -f /etc/vexarc && mkdir /etc/vexarc"), 0);
  testing::internal::CaptureStderr();
  gtk_button_clicked(GTK_BUTTON(W("save_button")));
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the beginning is checked, as the rest is the cause of the failure.
  EXPECT_EQ(err.rfind("VEXA Error: /etc/vexarc : ", 0), 0u) << err;
  EXPECT_EQ(TakeDialogs(), (Dialogs{{"Error", "The settings could not be saved in /etc/vexarc."}}));
  EXPECT_FALSE(window_->quit());
}

// The ink bars of a model that shows no icons.
class SettingsBarsTest : public SettingsGuiTest {
 protected:
  // The members are set in the constructor because SetUp, which runs after it, installs the model
  // file with them.
  SettingsBarsTest() {
    data_id_ = "55";
    data_value_ = "2";
  }
};

TEST_F(SettingsBarsTest, GrayscaleTheFirstLevelColorTheLowestClampedToTheBar) {
  Open();
  EXPECT_FALSE(Has("ink_slot_0"));
  struct Case {
    const char* status;
    double grayscale, color;
  } const cases[] = {
      {"ST:04;ER:00;IQ:6432500A;INK:1101320243045408;", 1.0, 0.10},
      // Bytes above 100 % raise no GTK critical: they show a full bar.
      {"ST:04;ER:00;IQ:FFFE8070;", 1.0, 1.0},
      {"ST:04;ER:00;IQ:00;", 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Tick(c.status);
    EXPECT_TRUE(Shown("ink_frame"));
    EXPECT_FALSE(Shown("ink_message"));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(W("bar_grayscale"))),
                     c.grayscale);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(W("bar_color"))), c.color);
  }
  gtk_notebook_set_current_page(GTK_NOTEBOOK(W("notebook")), 5);
  Tick("ST:04;ER:00;IQ:6432500A;");
  gtk_test::Screenshot(window_->widget(), "vexa-settings-bars");
  Tick("ST:04;ER:00;");
  // A status without any levels counts as no contact, even though the daemon did answer.
  EXPECT_TRUE(Shown("ink_message"));
  EXPECT_FALSE(Shown("ink_frame"));
}

// --- with the real daemon ------------------------------------------------------

// The calling thread's network namespace for a while.
class NetworkOf {
 public:
  // A network namespace belongs to a thread, hence the handles from thread-self. The thread's own
  // one is opened first, as it is the only way back. The handle of the other is needed only for
  // joining and is closed at once.
  explicit NetworkOf(zutd_harness::Harness& daemon) {
    own_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int theirs = -1;
    daemon.in_network_namespace(
        [&] { theirs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); });
    joined_ = own_ >= 0 && theirs >= 0 && setns(theirs, CLONE_NEWNET) == 0;
    if (theirs >= 0) close(theirs);
  }
  ~NetworkOf() {
    // The return comes before the close, because it needs the handle. If the join failed, the
    // thread never left and there is nothing to undo.
    if (joined_) setns(own_, CLONE_NEWNET);
    if (own_ >= 0) close(own_);
  }
  bool joined() const { return joined_; }

 private:
  int own_ = -1;
  bool joined_ = false;
};

// --- the program ------------------------------------------------------------------

class SettingsProgramTest : public SettingsGuiTest {
 protected:
  void SetUp() override {
    SettingsGuiTest::SetUp();
    if (IsSkipped()) return;
    // The library where the program loads it, and no pidof of the machine's.
    ASSERT_TRUE(private_root::WriteFile("/usr/lib/libvexa-caps.so.1",
                                        private_root::ReadFile(VEXA_CAPS_LIBRARY), 0755));
    (void)std::remove("/sbin/pidof");
  }
  static gtk_test::ProgramSetup Program(std::vector<std::string> args,
                                        std::vector<std::string> processes = {"lpd"}) {
    gtk_test::ProgramSetup s;
    s.argv = {VEXA_SETTINGS_PROGRAM};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    // GLib then ends the program at the first critical message, so an exit status of 0 also shows
    // that there was none.
    s.env = {"G_DEBUG=fatal-criticals"};
    s.own_processes = true;
    // The processes listed here are what the program finds running. A plain start needs "lpd"
    // alone, so that is the default, and the tests for refused starts pass their own list.
    s.processes = std::move(processes);
    return s;
  }
};

TEST_F(SettingsProgramTest, BadStartsEndWithStatusOneAndNameTheirCause) {
  const std::string usage =
      "Usage: -P [printer] (Not use argument for default printer) -a [attribute bitmap path].\n";
  const std::string not_lpd =
      "VEXA Error: This utility is only for lpr.\nLpd is not executed or other spoolers are "
      "executed.\n";
  const Names lpd = {"lpd"};
  struct Case {
    std::vector<std::string> args;
    Names processes;
    std::string err;
  } const cases[] = {
      {{}, {}, not_lpd},
      {{}, {"cupsd"}, not_lpd},
      {{}, {"lpd", "cupsd"}, not_lpd},
      {{"-x"}, lpd, "VEXA Error: -x : Invalid option.\n" + usage},
      {{"--help"}, lpd, "VEXA Error: --help : Invalid option.\n" + usage},
      {{"-P"}, lpd, "VEXA Error: -P :  Option value is incorrect.\n" + usage},
      {{"-P", "vrk5120", "-a"}, lpd, "VEXA Error: -a : Invalid option.\n" + usage},
      {{"-P", "vrk5120", "left"}, lpd, "VEXA Error: left : Invalid option.\n" + usage},
      {{"-P", "nosuch"}, lpd, "VEXA Error: nosuch : Printer not found.\n"},
      {{"-P", "../../../tmp/x"}, lpd, "VEXA Error: ../../../tmp/x : Printer not found.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string err;
    EXPECT_EQ(gtk_test::RunToEnd(Program(c.args, c.processes), 20000, &err), 1);
    EXPECT_EQ(err, c.err);
  }

  // Without the capability library.
  (void)std::remove("/usr/lib/libvexa-caps.so.1");
  std::string err;
  EXPECT_EQ(gtk_test::RunToEnd(Program({"-P", "vrk5120"}), 20000, &err), 1);
  EXPECT_EQ(err.rfind("VEXA Error: ", 0), 0u) << err;
  // The loader's part of the line between the two pieces depends on the system, so only the start
  // and the end of the message are checked.
  EXPECT_NE(err.find(" : Can not find library.\n"), std::string::npos) << err;
}

TEST_F(SettingsProgramTest, TheWindowOfTheDefaultPrinterEndsWhenClosed) {
  // No "-P" is given, so the model in the title comes from the registry's default printer.
  const auto run = gtk_test::ShowAndClose(Program({}), "Vexa Studio ( VEXA vrk5120 )",
                                          "vexa-settings-program", 20000);
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "") << "no saved settings is no message";
}

// Anyone may lock the shared settings file: while another program holds it,
// the window still opens, a few seconds later, with the model's defaults,
// and the program says why.
TEST_F(SettingsProgramTest, TheWindowOpensWithTheDefaultsWhileAnotherHoldsTheSettingsFile) {
  ASSERT_TRUE(private_root::WriteFile(
      "/etc/vexarc",
      "<vexarc><printer name=\"vrk5120\"><option id=\"12\">MONO</option></printer></vexarc>",
      0666));
  const int held = open("/etc/vexarc", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock belongs to this open file, so it is in the way of the program as long as `held` stays
  // open. An exclusive flock needs no write access.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // The wait for the lock comes before the window, hence a longer limit than in the other tests.
  // The saved MONO is not used for this run.
  const auto run =
      gtk_test::ShowAndClose(Program({"-P", "vrk5120"}), "Vexa Studio ( VEXA vrk5120 )",
                             "vexa-settings-file-in-use", 60000);
  close(held);
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "VEXA Warning: /etc/vexarc : The /etc/vexarc file is in use by another program!\n"
            "The default mode is loading...\n");
}

TEST_F(SettingsProgramTest, TheIconsShowTheLevelsThePrinterReportsThroughTheDaemon) {
  zutd_harness::Options o;
  o.zutd = ZUTD_QUICK_PROGRAM;
  // Black 90 %, cyan 40 %, magenta 10 %, yellow 70 %.
  o.config.replies[0].second = sim1284::status_reply(
      {{0x01, {0x04}},
       {0x02, {0x00}},
       {0x0F, {0x03, 0x00, 0x00, 0x5A, 0x00, 0x01, 0x28, 0x00, 0x02, 0x0A, 0x00, 0x03, 0x46}}});
  zutd_harness::Harness daemon(o);
  std::string why;
  // Without the rights to make namespaces the daemon cannot be launched, which says nothing about
  // the program, so the test is skipped.
  if (!daemon.launch(&why)) GTEST_SKIP() << "no namespaces: " << why;
  ASSERT_TRUE(daemon.start());
  {
    // From here to the end of the block the thread is in the daemon's network, and a program
    // started in it inherits that. The destructor brings the thread back before the daemon is
    // stopped.
    NetworkOf network(daemon);
    ASSERT_TRUE(network.joined());
    // A connection left from the test's own network would lead to the scripted daemon, so the
    // client has to connect afresh.
    sock_close();
    Open();
    gtk_notebook_set_current_page(GTK_NOTEBOOK(W("notebook")), 5);
    bool shown = false;
    // The daemon needs some time to ask the printer. 80 rounds with a pause of 250 ms give it
    // about 20 seconds.
    for (int tick = 0; tick < 80 && !shown; ++tick) {
      window_->InkTimerTick();
      gtk_test::Settle();
      shown = Shown("ink_slot_3") && Shown("ink_frame");
      if (!shown) g_usleep(250000);
    }
    ASSERT_TRUE(shown) << "the printer's status did not come";
    for (int i = 0; i < 4; ++i)
      window_->InkTimerTick();  // every slot once more, in turn
    gtk_test::Settle();
    EXPECT_TRUE(SlotShows(0, 0x1101, 90));
    EXPECT_TRUE(SlotShows(1, 0x3202, 40));
    EXPECT_TRUE(SlotShows(2, 0x4304, 10));
    EXPECT_TRUE(SlotShows(3, 0x5408, 70));
    EXPECT_FALSE(Shown("ink_slot_4"));
    EXPECT_EQ(window_->status_flag(), 0);
    EXPECT_TRUE(TakeDialogs().empty()) << "the printer's ink set is the settings' one";
    gtk_test::Screenshot(window_->widget(), "vexa-settings-daemon-utility");
    gtk_notebook_set_current_page(GTK_NOTEBOOK(W("notebook")), 0);
    gtk_test::Screenshot(window_->widget(), "vexa-settings-daemon");
    // The window and its connection go first, so that the program below is the daemon's only
    // client.
    window_.reset();
    sock_close();

    // The program itself, as a user starts it, beside the daemon.
    gtk_test::Program p;
    ASSERT_TRUE(p.Start(Program({"-P", "vrk5120"})));
    gtk_test::XWindow program_window;
    ASSERT_TRUE(gtk_test::WaitForToplevel("Vexa Studio ( VEXA vrk5120 )", 20000, &program_window))
        << p.Stderr();
    // The pause lets the program's own timer run, so the picture is taken after a reading of the
    // status.
    g_usleep(1500000);  // a tick of its timer
    gtk_test::Screenshot(program_window, "vexa-settings-program-daemon");
    gtk_test::CloseWindow(program_window);
    int status = -1;
    ASSERT_TRUE(p.Wait(20000, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(p.Stderr(), "");
  }
  daemon.stop();
  // The reports are read after the stop, so that those written at the daemon's end are included.
  EXPECT_EQ(daemon.sanitizer_reports(), "");
}

}  // namespace
