// The GTK+ 2 layer of the navigator: it builds the dialog with the widget
// names the package's other programs and tests know, shows the navigator's
// page and passes on the presses.
#include "programs/navi/navi-dialog.h"

#include <libintl.h>

namespace navi {
namespace {

// Builds a GTK+ dialog once with its full set of controls, then shows or hides them to match the
// page the navigator describes. Open prepares the session and shows the first view. After that a
// click goes through on_button to Press, which hands the button and the entry texts to the
// navigator and redraws, beeps or quits according to the outcome. HideControls and Show share
// shown_combos_, which also tells Entries how many texts to read. The ways of ending meet in Quit,
// guarded by quit_.
constexpr char kPictureDir[] = "/usr/local/Tarvo/gui/pixmaps";
constexpr const char* kButtonLabels[kButtonCount] = {"Cancel", "Back", "Black", "Color",
                                                     "Retry",  "Next", "OK"};
constexpr int kInitialChoices = 9;

const char* tr(const char* text) {
  return gettext(text);
}

GtkWidget* named(GtkWidget* widget, const std::string& name) {
  gtk_widget_set_name(widget, name.c_str());
  return widget;
}

// Replaces the list with "1" to count, so choice n sits at index n - 1; Show relies on that when
// it selects a row.
void set_choices(GtkWidget* combo, int count) {
  gtk_list_store_clear(GTK_LIST_STORE(gtk_combo_box_get_model(GTK_COMBO_BOX(combo))));
  for (int i = 1; i <= count; ++i)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), tr(std::to_string(i).c_str()));
}

}  // namespace

std::string PicturePath(const std::string& name) {
  return std::string(kPictureDir) + "/" + name + ".xpm";
}

NaviDialog::NaviDialog() {
  dialog_ = named(gtk_dialog_new(), "zutnavi_dialog");
  gtk_window_set_title(GTK_WINDOW(dialog_), tr("Print Head Alignment"));
  gtk_window_set_default_size(GTK_WINDOW(dialog_), 400, -1);
  GtkWidget* vbox = GTK_DIALOG(dialog_)->vbox;

  picture_ = named(gtk_image_new(), "st_pix");
  gtk_box_pack_start(GTK_BOX(vbox), picture_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), named(gtk_label_new(tr("Print Head Alignment")), "title_label"),
                     FALSE, FALSE, 4);

  GtkWidget* scrolled = named(gtk_scrolled_window_new(nullptr, nullptr), "scrolledwindow1");
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scrolled, -1, 120);
  message_ = named(gtk_text_view_new(), "message");
  gtk_text_view_set_editable(GTK_TEXT_VIEW(message_), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(message_), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(message_), GTK_WRAP_WORD);
  gtk_container_add(GTK_CONTAINER(scrolled), message_);
  gtk_box_pack_start(GTK_BOX(vbox), scrolled, TRUE, TRUE, 0);

  GtkWidget* row = named(gtk_hbox_new(TRUE, 20), "align_combo");
  for (int i = 0; i < kComboCount; ++i) {
    const std::string n = std::to_string(i + 1);
    GtkWidget* set = gtk_vbox_new(FALSE, 2);
    labels_[i] = named(gtk_label_new(("#" + n).c_str()), "align_label_" + n);
    // The entry only shows the choice: a number the list does not offer
    // cannot be typed.
    combos_[i] = named(gtk_combo_box_text_new_with_entry(), "align_combo_" + n);
    // The child of a combo box made with an entry is that entry; it is kept because Show writes to
    // it and Entries reads from it.
    entries_[i] = named(gtk_bin_get_child(GTK_BIN(combos_[i])), "align_entry_" + n);
    gtk_editable_set_editable(GTK_EDITABLE(entries_[i]), FALSE);
    gtk_entry_set_width_chars(GTK_ENTRY(entries_[i]), 2);
    set_choices(combos_[i], kInitialChoices);
    gtk_box_pack_start(GTK_BOX(set), labels_[i], FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(set), combos_[i], FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), set, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 4);

  GtkWidget* actions = GTK_DIALOG(dialog_)->action_area;
  for (int i = 0; i < kButtonCount; ++i) {
    // The index i stands for both the label and the Button value, so kButtonLabels must keep the
    // order of the enum.
    buttons_[i] =
        named(gtk_button_new_with_label(tr(kButtonLabels[i])), ButtonName(static_cast<Button>(i)));
    // The index travels with the widget, so one handler serves the whole row. Cancel has index 0,
    // which is stored as a null pointer and still reads back as 0.
    g_object_set_data(G_OBJECT(buttons_[i]), "navi-button", GINT_TO_POINTER(i));
    g_signal_connect(buttons_[i], "clicked", G_CALLBACK(on_button), this);
    gtk_box_pack_start(GTK_BOX(actions), buttons_[i], FALSE, FALSE, 0);
  }
}

NaviDialog::~NaviDialog() {
  // If on_destroy is connected, destroying the dialog already runs Quit, and the call below does
  // nothing. After an Open that failed in Prepare it is not connected, and the call below does the
  // work. A null dialog_ means GTK has destroyed the window already.
  if (dialog_ != nullptr) gtk_widget_destroy(dialog_);
  Quit();
}

bool NaviDialog::Open(const Options& options) {
  // Showing everything first makes the inner widgets, such as the entries, visible too.
  // HideControls then hides only the outer ones, so Show needs to bring back just labels, combo
  // boxes and buttons.
  gtk_widget_show_all(dialog_);
  HideControls();
  if (!session_.Prepare(options)) return false;
  g_signal_connect(dialog_, "destroy", G_CALLBACK(on_destroy), this);
  session_.navigator()->Start();
  Show(session_.navigator()->view());
  return true;
}

void NaviDialog::Run() {
  // If Quit has already run, nothing would be left to end a main loop started now.
  if (!quit_) gtk_main();
}

void NaviDialog::Quit() {
  if (quit_) return;
  // Set before the work below, so a nested or later call returns at once.
  quit_ = true;
  session_.Quit();
  // gtk_main_quit is valid only while a main loop runs, and Quit can also come before Run or from
  // the destructor.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void NaviDialog::on_button(GtkButton* button, gpointer self) {
  const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "navi-button"));
  static_cast<NaviDialog*>(self)->Press(static_cast<Button>(index));
}

void NaviDialog::on_destroy(GtkWidget*, gpointer self) {
  auto* dialog = static_cast<NaviDialog*>(self);
  // GTK is already destroying the widget, so the pointer is dropped to keep the destructor from
  // destroying it a second time.
  dialog->dialog_ = nullptr;
  dialog->Quit();
}

void NaviDialog::Press(Button button) {
  Navigator* navigator = session_.navigator();
  if (quit_ || navigator == nullptr) return;
  // Cancel is handled here because Navigator::Press refuses it.
  if (button == Button::kCancel) {
    Quit();
    return;
  }
  switch (navigator->Press(button, Entries())) {
    case Outcome::kRefused:
      // A refused press leaves the view unchanged, so the page and the chosen values stay as they
      // are.
      gdk_beep();
      return;
    case Outcome::kFinished:
      HideControls();
      Quit();
      return;
    case Outcome::kShown:
    case Outcome::kFailed:
      // Show only makes controls visible, so those of the previous page must be hidden first.
      HideControls();
      Show(navigator->view());
      return;
  }
}

void NaviDialog::HideControls() {
  for (int i = 0; i < kComboCount; ++i) {
    gtk_widget_hide(labels_[i]);
    gtk_widget_hide(combos_[i]);
  }
  for (GtkWidget* b : buttons_)
    gtk_widget_hide(b);
  shown_combos_ = 0;
}

void NaviDialog::Show(const PageView& view) {
  if (!view.shown) return;
  std::string text = view.message;
  if (view.failed)
    text = std::string(tr("The printer could not be given the command or the pattern sheet. "
                          "Check the printer and its queue, then press the button again.")) +
           "\n\n" + text;
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(message_)), text.c_str(), -1);

  for (int i = 0; i < kButtonCount; ++i)
    if (view.buttons[i]) gtk_widget_show(buttons_[i]);

  // The navigator caps the sets at kComboCount, which keeps the index inside the widget arrays.
  shown_combos_ = static_cast<int>(view.combos.size());
  for (int i = 0; i < shown_combos_; ++i) {
    const Combo& combo = view.combos[i];
    set_choices(combos_[i], combo.choices);
    // Text that is exactly an offered number selects its row: "4" with 7 choices selects index 3.
    // Other text goes into the entry as it is: "-1" is out of range, and "04" differs from "4"
    // although atoi gives 4 for both.
    const int choice = std::atoi(combo.entry.c_str());
    if (choice >= 1 && choice <= combo.choices && combo.entry == std::to_string(choice))
      gtk_combo_box_set_active(GTK_COMBO_BOX(combos_[i]), choice - 1);
    else
      gtk_entry_set_text(GTK_ENTRY(entries_[i]), combo.entry.c_str());
    gtk_widget_show(labels_[i]);
    gtk_widget_show(combos_[i]);
  }

  // A picture that cannot be read leaves the image empty.
  GdkPixbuf* pixbuf = view.picture.empty()
                          ? nullptr
                          : gdk_pixbuf_new_from_file(PicturePath(view.picture).c_str(), nullptr);
  if (pixbuf != nullptr) {
    gtk_image_set_from_pixbuf(GTK_IMAGE(picture_), pixbuf);
    // The image holds its own reference, so the one from loading is released here.
    g_object_unref(pixbuf);
  } else {
    gtk_image_clear(GTK_IMAGE(picture_));
  }
}

std::vector<std::string> NaviDialog::Entries() const {
  std::vector<std::string> texts;
  texts.reserve(shown_combos_);
  // Only the shown sets are read, in the order of view.combos, so text i belongs to set i.
  for (int i = 0; i < shown_combos_; ++i)
    texts.push_back(gtk_entry_get_text(GTK_ENTRY(entries_[i])));
  return texts;
}

}  // namespace navi
