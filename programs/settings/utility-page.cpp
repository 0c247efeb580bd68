// The "Utility" page: the maintenance utilities, the ink display and the
// one-second timer that polls the printer's status.
#include <cstdlib>
#include <cstring>

#include "programs/common/program-support.h"
#include "programs/settings/inkbox.h"
#include "programs/settings/settings-widgets.h"
#include "programs/settings/settings-window.h"
#include "support/adjust/print_command.h"
#include "support/adjust/remote_stream.h"
#include "support/adjust/sock_client.h"
#include "support/adjust/status_query.h"
#include "support/utils/vexa-utils.h"

namespace settings {
namespace {

constexpr char kNoPrinter[] = "Cannot communicate with a printer.";
// Covers each way the print step can fail: no command for the alias, no stream to send, or a print
// command that returned something other than 0.
constexpr char kPrintCommandFailed[] =
    "The printer could not be given the command. Check the printer and its queue, then try "
    "again.";

// Connection and Auto Cutter Adjustment can be refused too, but have no sentence of their own and
// get the default.
const char* refusal_text(int row) {
  switch (row) {
    case SettingsWindow::kNozzleCheck:
      return "Nozzle Check can not be completed because ink is low or out.";
    case SettingsWindow::kHeadCleaning:
      return "Head Cleaning can not be completed because ink is low or out.";
    case SettingsWindow::kAlignment:
      return "Print Head Alignment can not be completed because ink is low or out.";
    default:
      return "A problem has occurred.";
  }
}

}  // namespace

// A program started without waiting is reaped by the main loop.
bool SettingsWindow::StartUnwaited(const char* program, int* error) {
  const int pid = vexa_program::StartFound(program, {}, error);
  if (pid <= 0) return false;
  // The callback can be empty because GLib collects the exit status itself. Without the watch, the
  // ended program would stay a zombie for as long as this one runs.
  g_child_watch_add(
      pid, [](GPid, gint, gpointer) {}, nullptr);
  return true;
}

// The texts stand in row order, so a new row needs its text at the same position. They are
// returned untranslated, and the page passes them through tr. A number outside the table gives an
// empty string.
const char* SettingsWindow::RowText(int row) {
  static const char* const kRows[] = {"Connection",           "Status Monitor",
                                      "Nozzle Check",         "Head Cleaning",
                                      "Print Head Alignment", "Auto Cutter Adjustment"};
  return row >= 0 && row <= kAutoCutter ? kRows[row] : "";
}

// Also settles which ink widgets exist: icons_ is set here, and InkTimerTick goes by it to update
// either the slot images or the two bars. Only the chosen kind is created.
GtkWidget* SettingsWindow::BuildUtilityPage() {
  GtkWidget* page = gtk_vbox_new(FALSE, 5);
  GtkWidget* utilities = named(gtk_frame_new(nullptr), "utility_frame");
  GtkWidget* rows = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(rows), 5);
  // Ending the loop one row early drops the cutter's row for a model without that capability. This
  // works only while that row is the last one.
  const int last = Get(CAP_AUTO_CUT).empty() ? kAlignment : kAutoCutter;
  for (int row = kConnection; row <= last; ++row) {
    GtkWidget* line = gtk_hbox_new(FALSE, 5);
    GtkWidget* label = gtk_label_new(tr(RowText(row)));
    gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5);
    GtkWidget* ok = named(gtk_button_new_with_label("OK"), "utility-" + std::to_string(row));
    // The row number is kept in the pointer value itself, so there is nothing to free, and one
    // handler serves all the buttons.
    g_object_set_data(G_OBJECT(ok), "vexa-row", GINT_TO_POINTER(row));
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. It
    // works only for a lambda without captures, so the window arrives as the user data.
    g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                       static_cast<SettingsWindow*>(self)->RunUtility(
                           GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "vexa-row")));
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(line), label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(line), ok, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(rows), line, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(utilities), rows);
  gtk_box_pack_start(GTK_BOX(page), utilities, FALSE, FALSE, 0);

  ink_frame_ = named(gtk_frame_new(tr("Ink")), "ink_frame");
  icons_ = Get(CAP_INK_DISPLAY) == "1";
  if (icons_) {
    GtkWidget* slots = gtk_hbox_new(FALSE, 2);
    for (int i = 0; i < kIconSlots; ++i) {
      slot_images_[static_cast<std::size_t>(i)] =
          named(gtk_image_new(), "ink_slot_" + std::to_string(i));
      gtk_box_pack_start(GTK_BOX(slots), slot_images_[static_cast<std::size_t>(i)], FALSE, FALSE,
                         0);
    }
    gtk_container_set_border_width(GTK_CONTAINER(slots), 5);
    gtk_container_add(GTK_CONTAINER(ink_frame_), slots);
  } else {
    GtkWidget* bars = gtk_table_new(2, 2, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(bars), 5);
    gtk_table_set_col_spacings(GTK_TABLE(bars), 5);
    grayscale_bar_ = named(gtk_progress_bar_new(), "bar_grayscale");
    color_bar_ = named(gtk_progress_bar_new(), "bar_color");
    GtkWidget* labels[] = {gtk_label_new(tr("Grayscale")), gtk_label_new(tr("Color"))};
    GtkWidget* widgets[] = {grayscale_bar_, color_bar_};
    for (guint i = 0; i < 2; ++i) {
      gtk_misc_set_alignment(GTK_MISC(labels[i]), 0, 0.5);
      gtk_table_attach(GTK_TABLE(bars), labels[i], 0, 1, i, i + 1, GTK_FILL, GTK_FILL, 0, 2);
      gtk_table_attach(GTK_TABLE(bars), widgets[i], 1, 2, i, i + 1,
                       static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 2);
    }
    gtk_container_add(GTK_CONTAINER(ink_frame_), bars);
  }
  gtk_box_pack_start(GTK_BOX(page), ink_frame_, FALSE, FALSE, 0);
  // This frame and the ink frame are both packed, and ShowInkFrame keeps one of them hidden. A
  // gtk_widget_show_all on the page would show both until its next call.
  message_frame_ = named(gtk_frame_new(tr(kNoPrinter)), "ink_message");
  // The frame has no child, so the height has to be requested; -1 leaves the width to the layout.
  gtk_widget_set_size_request(message_frame_, -1, 40);
  gtk_box_pack_start(GTK_BOX(page), message_frame_, FALSE, FALSE, 0);
  return page;
}

void SettingsWindow::ShowInkFrame(bool frame) {
  if (frame) {
    gtk_widget_hide(message_frame_);
    gtk_widget_show(ink_frame_);
  } else {
    gtk_widget_hide(ink_frame_);
    gtk_widget_show(message_frame_);
  }
}

// The one drawing in icon_ serves all slots: it is adjusted to the node and turned into a picture
// before the next slot adjusts it again. Without a drawing, or when no picture can be made from
// it, the image is shown with what it held before.
void SettingsWindow::DrawSlot(int slot, const InkNode& node, InkShading shading) {
  GtkWidget* image = slot_images_[static_cast<std::size_t>(slot)];
  if (icon_ != nullptr) {
    inkbox_chenge_volume(icon_, node.code, node.level, shading);
    GdkPixbuf* picture = gdk_pixbuf_new_from_xpm_data(const_cast<const char**>(icon_));
    if (picture != nullptr) {
      gtk_image_set_from_pixbuf(GTK_IMAGE(image), picture);
      // The image widget holds its own reference. Keeping this one would leak a picture at each
      // drawing, and the timer can draw every second.
      g_object_unref(picture);
    }
  }
  gtk_widget_show(image);
}

// --- the timer --------------------------------------------------------------

void SettingsWindow::InkTimerTick() {
  char status[VEXA_STATUS_BUFFER];
  get_status(status);
  // RunUtility goes by this stored flag, so a click is judged by the last tick and not by a new
  // query.
  status_flag_ = StatusFlagOf(status);
  // The name can be null. It belongs to this function and is freed on both ways out, in the bars
  // branch as well as at the end.
  char* name = get_inkset_name();
  // The flag of the tick before goes in and the new one replaces it, so the result may depend on
  // the earlier state.
  shade_flag_ = ShadeFlagOf(status, shade_flag_);

  if (!icons_) {
    const InkBars bars = InkBarsOf(status);
    // Without bar values the fractions stay as they were, and ShowInkFrame puts the message in
    // place of the bars.
    if (bars.present) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(grayscale_bar_), bars.grayscale);
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(color_bar_), bars.color);
    }
    ShowInkFrame(bars.present);
    std::free(name);
    return;
  }

  const std::vector<InkNode> nodes = InkNodesOf(status);
  InkShading shading;
  shading.option = Get(CAP_INK_ICON_SHADE) == "1";
  shading.flag = shade_flag_;
  // A node number is an index into the list just given to Tick, so the actions are good for this
  // tick only. A slot that no action names keeps its picture.
  for (const SlotAction& a : slots_.Tick(nodes)) {
    if (a.kind == SlotAction::kDraw)
      DrawSlot(a.slot, nodes[static_cast<std::size_t>(a.node)], shading);
    else
      gtk_widget_hide(slot_images_[static_cast<std::size_t>(a.slot)]);
  }
  // An ink set the model does not take cannot be shown.
  ElementList sets;
  // The mark is taken away only when the range could be read and a name is known. With either
  // missing, there is nothing to compare and the slots stay as Tick left them.
  if (Range(CAP_INK_SET, &sets) && name != nullptr && !Lists(sets.get(), name)) slots_.Unmark(0);
  // Slot 0 stands for the whole display: unmarked, it brings up the message and skips the ink set
  // check.
  ShowInkFrame(slots_.marked(0));
  if (slots_.marked(0)) CheckInkSet(name);
  std::free(name);
}

// Compares the reported set with the stored one and moves the settings to the reported set. With A
// reported and B stored the key is "A/B"; once A is stored, the next tick finds them equal and
// clears the key.
void SettingsWindow::CheckInkSet(const char* name) {
  const std::string settings_set = Get(CAP_INK_SET);
  // atoi gives 0 for an empty or non-numeric value, so a model without this capability leaves
  // here.
  if (std::atoi(Get(CAP_INK_CHANGE_SYSTEM).c_str()) == 0 || name == nullptr ||
      settings_set == name) {
    inkset_mismatch_.clear();
    return;
  }
  // One change of cartridges is acted on once: the settings change first,
  // then a dialog that does not wait says so.
  const std::string mismatch = std::string(name) + "/" + settings_set;
  // If the new set was not accepted, the stored one stays B and "A/B" comes back every second.
  // This line keeps that from resetting the settings and opening a dialog each time.
  if (mismatch == inkset_mismatch_) return;
  inkset_mismatch_ = mismatch;
  Set(CAP_INK_SET, name);
  Get(CAP_MODEL_NAME);
  const int result = session_.caps.SetCapOption(session_.handle, CAP_PRINT_MODE, nullptr);
  if (result != 0) vexa_error(result, nullptr);
  RefreshOptions(CAP_INK_SET);
  // Every setting is the default now, not only those the refresh shows.
  ShowSettings();
  // A second change while the dialog is still open resets the settings again but opens no further
  // dialog.
  if (inkset_dialog_ == nullptr) {
    ErrorDialog("Ink Change System",
                "The ink cartridge configuration was changed.\nSettings will be reset to the "
                "default.\nReconfigure the settings as needed.");
  }
}

// --- the utilities ----------------------------------------------------------

void SettingsWindow::ErrorDialog(const char* title, const char* text) {
  // The title is also the switch between the two kinds of dialog. It is compared before
  // translation, so it must match the text CheckInkSet passes letter for letter.
  const bool inkset = std::strcmp(title, "Ink Change System") == 0;
  GtkWidget* dialog =
      named(gtk_window_new(GTK_WINDOW_TOPLEVEL), inkset ? "inkset_dialog" : "error_dialog");
  gtk_window_set_title(GTK_WINDOW(dialog), tr(title));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window_));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  GtkWidget* label = named(gtk_label_new(tr(text)), "dialog_text");
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_misc_set_padding(GTK_MISC(label), 20, 20);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  GtkWidget* ok = named(gtk_button_new_with_label(tr("OK")), "dialog_ok");
  // The swapped form hands the handler the dialog; the plain form would destroy the button.
  g_signal_connect_swapped(ok, "clicked", G_CALLBACK(gtk_widget_destroy), dialog);
  GtkWidget* buttons = gtk_hbox_new(FALSE, 0);
  gtk_container_set_border_width(GTK_CONTAINER(buttons), 5);
  gtk_box_pack_end(GTK_BOX(buttons), ok, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(dialog), box);
  if (inkset) {
    inkset_dialog_ = dialog;
    // The OK button and the window manager's close both end in "destroy", so the pointer is
    // cleared either way and CheckInkSet can open the dialog again.
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<SettingsWindow*>(self)->inkset_dialog_ = nullptr;
                     }),
                     this);
  }
  // Only shows the dialog and returns at once. Being modal blocks input to the other windows but
  // not the timer, so ticks go on while it is open.
  gtk_widget_show_all(dialog);
}

void SettingsWindow::RefuseRow(int row) {
  ErrorDialog("Error", refusal_text(row));
}

void SettingsWindow::RunUtility(int row) {
  // The row comes from SettingsWindow's constants while StepOf switches on UtilityRow, so the two
  // sets of numbers must agree.
  const UtilityStep step = StepOf(row, status_flag_);
  int error = 0;
  switch (step.kind) {
    case UtilityStep::kRefuse:
      RefuseRow(row);
      return;
    case UtilityStep::kStart:
      if (!StartUnwaited(step.program, &error))
        ErrorDialog("Error", CannotStartText(row, error).c_str());
      return;
    case UtilityStep::kStartWaited:
      // The connection tool opens the printer's device itself, which the
      // daemon holds while this program is connected to it.
      sock_close();
      // Only a negative result opens the dialog; any other result of the tool is passed over in
      // silence.
      if (RunWaited(step.program, {}, &error) < 0)
        ErrorDialog("Error", CannotStartText(row, error).c_str());
      return;
    case UtilityStep::kPrint:
      break;
    case UtilityStep::kNothing:
      return;
  }
  char command[VEXA_REMOTE_STREAM_MAX];
  const bool have_command =
      print_command_for_alias(session_.alias.c_str(), command, sizeof command) == 0;
  unsigned char stream[VEXA_REMOTE_STREAM_MAX];
  int length = -1;
  // StepOf gives kPrint to two rows only, so every other row that gets here is head cleaning.
  if (row == kNozzleCheck) {
    length = remote_nozzle_check(Get(CAP_NOZZLE_CHECK_DATA).c_str(), stream, sizeof stream);
    // The default pattern is tried only after a negative length. A length of 0 is kept and ends in
    // the error dialog, because nothing is sent unless the length is above 0.
    if (length < 0) length = remote_nozzle_check(VEXA_NOZZLE_CHECK_DEFAULT, stream, sizeof stream);
  } else {
    length = remote_head_cleaning(stream, sizeof stream);
  }
  // The command went to the printer only when the print command took it.
  const int status =
      have_command && length > 0 ? print_command_run(command, stream, length, nullptr) : -1;
  if (status != 0) ErrorDialog("Error", kPrintCommandFailed);
}

}  // namespace settings
