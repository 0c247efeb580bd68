// The "Paper", "Layout", "Main" and "Color Management" pages: one widget
// per option, filled from the capability library, and the refresh of the
// options that depend on a changed one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "programs/settings/settings-widgets.h"
#include "programs/settings/settings-window.h"
#include "support/utils/vexa-utils.h"

namespace settings {
namespace {

// Builds the option widgets of four settings pages and keeps them in step with the capability
// session. Each builder registers a record in options_ under the option's id, fills the widget
// from the session and hands the record to the signal handler. A handler writes the user's choice
// to the session; menus, check buttons and radio buttons then run RefreshOptions, which settles
// the context and reads dependent options again. The record's updating flag marks changes made by
// the code itself, so that handlers testing it do not take them for the user's. ShowSettings
// brings all registered widgets back to the session's values.
constexpr int kValueBuffer = 256;

struct Label {
  int id;
  const char* text;
};
// These texts are the untranslated keys; the builders pass them through tr() when they create a
// widget. The rows are not in id order, so the table cannot be indexed by id.
constexpr Label kLabels[] = {
    {14, "Reduce/Enlarge (%)"},
    {12, "Ink"},
    {1, "Paper Size"},
    {5, "Input Resolution"},
    {4, "Media Type"},
    {19, "Mode"},
    {20, "Brightness"},
    {21, "Contrast"},
    {22, "Saturation"},
    {7, "Halftone"},
    {8, "Micro Weave"},
    {9, "High Speed"},
    {6, "Quality"},
    {15, "Margin (mm)"},
    {13, "Fit to Page"},
    {18, "Multi Page"},
    {2, "Paper Source"},
    {11, "Auto Cut"},
    {10, "Gloss Optimizer"},
    {24, "Cyan"},
    {25, "Magenta"},
    {26, "Yellow"},
    {16, "Left"},
    {17, "Top"},
    {3, "Bottom Margin 3mm"},
    {28, "Color Toning"},
};

// Joins id and kind into a widget name: id 4 with "menu" gives "opt-4-menu". Radio buttons add
// their keyword after that, so each choice has a name of its own.
std::string name_of(int id, const char* kind) {
  return "opt-" + std::to_string(id) + "-" + kind;
}

}  // namespace

// Searches the table row by row; an id without a row gives an empty string, never null.
const char* OptionLabel(int id) {
  for (const Label& l : kLabels)
    if (l.id == id) return l.text;
  return "";
}

// Needs a session whose library is loaded and whose handle is open. The buffer starts as an empty
// string, so a call that fails without writing to it gives "" once the error has been reported.
std::string SettingsWindow::Get(int id) const {
  char value[kValueBuffer] = "";
  const int result = session_.caps.GetCapOption(session_.handle, id, value);
  if (result != 0) vexa_error(result, nullptr);
  return value;
}

void SettingsWindow::Set(int id, const std::string& value) {
  const int result = session_.caps.SetCapOption(session_.handle, id, value.c_str());
  if (result != 0) vexa_error(result, nullptr);
}

// The answer depends on the list and not on the result code: an option without choices gives false
// even when the call succeeds. Callers use that to leave a widget out or to keep its old choices.
bool SettingsWindow::Range(int id, ElementList* list) const {
  const int result = session_.caps.ReferCapRange(session_.handle, id, list->out());
  if (result != 0) vexa_error(result, nullptr);
  return list->get() != nullptr;
}

// The id indexes options_ directly and must lie inside the table. Signal handlers hold the raw
// pointer returned here, so the record has to live as long as its widgets; registering the same id
// again destroys the earlier record.
OptionWidget* SettingsWindow::Record(int id, int kind) {
  auto record = std::make_unique<OptionWidget>();
  record->window = this;
  record->id = id;
  record->kind = static_cast<OptionWidget::Kind>(kind);
  options_[static_cast<std::size_t>(id)] = std::move(record);
  return options_[static_cast<std::size_t>(id)].get();
}

// Counts the refills done by RefillMenu; the first fill in MenuRow is not included. An id outside
// the table or without a record gives 0.
int SettingsWindow::refills(int id) const {
  const OptionWidget* w = id > 0 && id < kOptionTable ? options_[id].get() : nullptr;
  return w != nullptr ? w->refills : 0;
}

// --- option menus -----------------------------------------------------------

void SettingsWindow::FillMenu(OptionWidget* w, const ElementList& list) {
  // Clearing the list and setting the active row both emit "changed". Without the flag
  // on_menu_changed would take these steps for a choice by the user and write to the session in
  // the middle of the fill.
  w->updating = true;
  GtkComboBox* combo = GTK_COMBO_BOX(w->widget);
  gtk_list_store_clear(GTK_LIST_STORE(gtk_combo_box_get_model(combo)));
  w->keywords.clear();
  const std::string current = Get(w->id);
  int active = -1;
  for (const ElementNode* e = list.get(); e != nullptr; e = e->next) {
    // The size before the push is the index of the row about to be added, so keywords[i] always
    // belongs to row i. With choices A, B, C and the current value B, active becomes 1. A current
    // value missing from the list leaves -1, which shows no selection.
    if (e->name == current) active = static_cast<int>(w->keywords.size());
    w->keywords.push_back(e->name);
    gtk_combo_box_append_text(combo, e->value != nullptr ? e->value : e->name);
  }
  gtk_combo_box_set_active(combo, active);
  w->updating = false;
}

GtkWidget* SettingsWindow::MenuRow(int id) {
  OptionWidget* w = Record(id, OptionWidget::kMenu);
  w->row = named(gtk_hbox_new(FALSE, 5), name_of(id, "row"));
  w->label = gtk_label_new(tr(OptionLabel(id)));
  gtk_misc_set_alignment(GTK_MISC(w->label), 0, 0.5);
  // A list of choices only: no value can be typed.
  w->widget = named(gtk_combo_box_new_text(), name_of(id, "menu"));
  ElementList list;
  Range(id, &list);
  FillMenu(w, list);
  // Connected after the first fill, so building the row cannot write to the session. Later fills
  // rely on the updating flag instead.
  g_signal_connect(w->widget, "changed", G_CALLBACK(on_menu_changed), w);
  gtk_box_pack_start(GTK_BOX(w->row), w->label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(w->row), w->widget, FALSE, FALSE, 0);
  return w->row;
}

// With only_when_listed an empty range leaves the menu and its keywords as they were; without it
// the menu is emptied. An option with no menu record is skipped, which covers rows that a page
// left out when it was built.
void SettingsWindow::RefillMenu(int id, bool only_when_listed) {
  OptionWidget* w = options_[static_cast<std::size_t>(id)].get();
  if (w == nullptr || w->kind != OptionWidget::kMenu) return;
  ElementList list;
  if (!Range(id, &list) && only_when_listed) return;
  FillMenu(w, list);
  ++w->refills;
}

void SettingsWindow::on_menu_changed(GtkComboBox* combo, gpointer record) {
  auto* w = static_cast<OptionWidget*>(record);
  const int index = gtk_combo_box_get_active(combo);
  if (w->updating || index < 0 || index >= static_cast<int>(w->keywords.size())) return;
  SettingsWindow* window = w->window;
  const std::string chosen = w->keywords[static_cast<std::size_t>(index)];
  const int id = w->id;
  // Picking the value already stored ends here, so it causes neither a refresh nor a reset of the
  // margins.
  if (chosen == window->Get(id)) return;
  window->Set(id, chosen);
  window->RefreshOptions(id);
  // Has to follow the refresh: SetDefaultMargins reads source and size from the session, and at
  // this point they are the values left after FixCapContext.
  if (id == CAP_PAPER_SIZE || id == CAP_PAPER_SOURCE) window->SetDefaultMargins();
}

// --- check buttons ----------------------------------------------------------

GtkWidget* SettingsWindow::CheckButton(int id) {
  OptionWidget* w = Record(id, OptionWidget::kCheck);
  w->widget = named(gtk_check_button_new_with_label(tr(OptionLabel(id))), name_of(id, "check"));
  w->row = w->widget;
  w->updating = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->widget), Get(id) == "ON");
  w->updating = false;
  g_signal_connect(w->widget, "toggled", G_CALLBACK(on_check_toggled), w);
  // Sets the state a second time, now from the option's range as well, and with it whether the
  // button can be pressed.
  UpdateCheck(id, false);
  return w->widget;
}

// CheckStateOf gets both the choices and the stored value, and the result goes to the widget
// alone; the session is not written. With only_when_listed an empty range leaves the button
// untouched, otherwise CheckStateOf is given a null list.
void SettingsWindow::UpdateCheck(int id, bool only_when_listed) {
  OptionWidget* w = options_[static_cast<std::size_t>(id)].get();
  if (w == nullptr || w->kind != OptionWidget::kCheck) return;
  ElementList list;
  if (!Range(id, &list) && only_when_listed) return;
  const CheckState state = CheckStateOf(list.get(), Get(id));
  w->updating = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->widget), state.active);
  gtk_widget_set_sensitive(w->widget, state.sensitive);
  w->updating = false;
}

void SettingsWindow::on_check_toggled(GtkToggleButton* button, gpointer record) {
  auto* w = static_cast<OptionWidget*>(record);
  if (w->updating) return;
  const std::string value = gtk_toggle_button_get_active(button) ? "ON" : "OFF";
  // A toggle that ends on the stored value needs no write and no refresh.
  if (value == w->window->Get(w->id)) return;
  w->window->Set(w->id, value);
  w->window->RefreshOptions(w->id);
}

// --- radio buttons ----------------------------------------------------------

GtkWidget* SettingsWindow::RadioFrame(int id) {
  OptionWidget* w = Record(id, OptionWidget::kRadio);
  w->row = named(gtk_frame_new(tr(OptionLabel(id))), name_of(id, "frame"));
  GtkWidget* column = gtk_vbox_new(FALSE, 2);
  gtk_container_set_border_width(GTK_CONTAINER(column), 5);
  ElementList list;
  Range(id, &list);
  const std::string current = Get(id);
  GSList* group = nullptr;
  w->updating = true;
  for (const ElementNode* e = list.get(); e != nullptr; e = e->next) {
    GtkWidget* radio =
        named(gtk_radio_button_new_with_label(group, e->value != nullptr ? e->value : e->name),
              name_of(id, "radio") + "-" + e->name);
    // GTK puts each new button at the head of the group's list, so the group must be read again
    // before the next button is created.
    group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio), current == e->name);
    g_signal_connect(radio, "toggled", G_CALLBACK(on_radio_toggled), w);
    w->keywords.push_back(e->name);
    // Radios and keywords grow together; on_radio_toggled uses a button's position in one as the
    // index into the other.
    w->radios.push_back(radio);
    gtk_box_pack_start(GTK_BOX(column), radio, FALSE, FALSE, 0);
  }
  w->updating = false;
  gtk_container_add(GTK_CONTAINER(w->row), column);
  return w->row;
}

void SettingsWindow::on_radio_toggled(GtkToggleButton* button, gpointer record) {
  auto* w = static_cast<OptionWidget*>(record);
  // Changing the choice emits "toggled" twice, once for the button going off and once for the one
  // coming on. The second alone carries the new value, so the inactive button returns here.
  if (w->updating || !gtk_toggle_button_get_active(button)) return;
  const auto at = std::find(w->radios.begin(), w->radios.end(), GTK_WIDGET(button));
  if (at == w->radios.end()) return;
  // A reference is enough: the refresh rebuilds the keywords of menu records, not those of radio
  // records.
  const std::string& chosen = w->keywords[static_cast<std::size_t>(at - w->radios.begin())];
  if (chosen == w->window->Get(w->id)) return;
  w->window->Set(w->id, chosen);
  w->window->RefreshOptions(w->id);
}

// --- spin buttons -----------------------------------------------------------

GtkWidget* SettingsWindow::SpinRow(int id, double lower, double upper, double step, double page) {
  OptionWidget* w = Record(id, OptionWidget::kSpin);
  w->row = named(gtk_hbox_new(FALSE, 5), name_of(id, "row"));
  w->label = gtk_label_new(tr(OptionLabel(id)));
  gtk_misc_set_alignment(GTK_MISC(w->label), 0, 0.5);
  w->lower = lower;
  w->upper = upper;
  const double value = ShownValue(Get(id), lower, upper, lower);
  // Writes the shown number back when its text differs from the stored one, so merely building the
  // row can change the session.
  StoreShown(id, value);
  // The last argument, the page size, must be 0: GTK stops the value at upper minus page size, so
  // with 10 here an upper bound of 400 could not be passed beyond 390.
  w->adjustment = gtk_adjustment_new(value, lower, upper, step, page, 0);
  w->widget = named(gtk_spin_button_new(GTK_ADJUSTMENT(w->adjustment), 1, 0), name_of(id, "spin"));
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(w->widget), TRUE);
  g_signal_connect(w->widget, "value-changed", G_CALLBACK(on_spin_changed), w);
  gtk_box_pack_start(GTK_BOX(w->row), w->label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(w->row), w->widget, FALSE, FALSE, 0);
  return w->row;
}

// Stores the number without a refresh, as no other option is worked out again after a spin
// changes. Values set by SetSpin and ApplyMarginLimits are stored through here too, since those
// methods leave the updating flag off.
void SettingsWindow::on_spin_changed(GtkSpinButton* spin, gpointer record) {
  auto* w = static_cast<OptionWidget*>(record);
  if (w->updating) return;
  char text[16];
  (void)std::snprintf(text, sizeof text, "%d", gtk_spin_button_get_value_as_int(spin));
  w->window->Set(w->id, text);
}

// The cast cuts toward zero, so 12.7 is kept as "12". The comparison is by text and not by number:
// a stored "012" is rewritten as "12", while a stored "12" causes no call to Set.
void SettingsWindow::StoreShown(int id, double shown) {
  // What a widget shows is what is saved and printed.
  char text[16];
  (void)std::snprintf(text, sizeof text, "%d", static_cast<int>(shown));
  if (Get(id) != text) Set(id, text);
}

// Leaves the updating flag off so that on_spin_changed stores the number. GTK first holds it
// within the spin's range, and a value equal to the present one emits no signal, so nothing is
// stored then.
void SettingsWindow::SetSpin(int id, int value) {
  OptionWidget* w = options_[static_cast<std::size_t>(id)].get();
  if (w != nullptr && w->kind == OptionWidget::kSpin)
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(w->widget), value);
}

// --- scale rows -------------------------------------------------------------

GtkWidget* SettingsWindow::ScaleRow(int id) {
  OptionWidget* w = Record(id, OptionWidget::kScale);
  ElementList list;
  Range(id, &list);
  // The bounds are settled first because ShownValue and the adjustment both take them.
  // ShownValue's fallback here is 0, where SpinRow passes its lower bound.
  w->lower = NumberOr(GetOptValue(list.get(), "min"), -50);
  w->upper = NumberOr(GetOptValue(list.get(), "max"), 50);
  const double value = ShownValue(Get(id), w->lower, w->upper, 0);
  StoreShown(id, value);

  w->row = named(gtk_hbox_new(FALSE, 5), name_of(id, "row"));
  w->label = gtk_label_new(tr(OptionLabel(id)));
  gtk_misc_set_alignment(GTK_MISC(w->label), 0, 0.5);
  w->entry = named(gtk_entry_new(), name_of(id, "entry"));
  // Three characters leave room for a sign and two digits, as in "-50".
  gtk_entry_set_max_length(GTK_ENTRY(w->entry), 3);
  gtk_entry_set_width_chars(GTK_ENTRY(w->entry), 6);
  (void)std::snprintf(w->last_valid, sizeof w->last_valid, "%d", static_cast<int>(value));
  gtk_entry_set_text(GTK_ENTRY(w->entry), w->last_valid);
  w->adjustment = gtk_adjustment_new(value, w->lower, w->upper, 1, 10, 0);
  w->widget = named(gtk_hscale_new(GTK_ADJUSTMENT(w->adjustment)), name_of(id, "scale"));
  gtk_scale_set_draw_value(GTK_SCALE(w->widget), FALSE);
  gtk_widget_set_size_request(w->widget, 180, -1);
  // The signals are connected once entry, last_valid and adjustment agree, so none of the handlers
  // runs while the row is built. From then on the adjustment and the entry drive each other.
  g_signal_connect(w->adjustment, "value-changed", G_CALLBACK(on_scale_moved), w);
  g_signal_connect(w->entry, "changed", G_CALLBACK(on_entry_changed), w);
  g_signal_connect(w->entry, "focus-out-event", G_CALLBACK(on_entry_left), w);
  gtk_box_pack_start(GTK_BOX(w->row), w->label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(w->row), w->entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(w->row), w->widget, FALSE, FALSE, 0);
  return w->row;
}

// Serves two sources. A dragged scale differs from the entry, so the entry is rewritten and the
// value stored. After typing 25 the entry already reads "25" when the scale follows, so nothing is
// stored here; on_entry_left does that.
void SettingsWindow::on_scale_moved(GtkAdjustment* adjustment, gpointer record) {
  auto* w = static_cast<OptionWidget*>(record);
  char text[16];
  (void)std::snprintf(text, sizeof text, "%d",
                      static_cast<int>(gtk_adjustment_get_value(adjustment)));
  const std::string shown = gtk_entry_get_text(GTK_ENTRY(w->entry));
  if (!shown.empty() && shown != text && shown != "-") {
    // Keeps on_entry_changed from answering the new text by setting the adjustment again while its
    // own signal is still running.
    w->updating = true;
    gtk_entry_set_text(GTK_ENTRY(w->entry), text);
    w->updating = false;
    w->window->Set(w->id, text);
  }
  // The muted entry handler could not record the new text, so last_valid is brought up to date
  // here, from what the entry really holds.
  const std::string now = gtk_entry_get_text(GTK_ENTRY(w->entry));
  if (ClassifyEntry(now, w->lower, w->upper) == EntryText::kValid)
    (void)std::snprintf(w->last_valid, sizeof w->last_valid, "%s", now.c_str());
}

// Runs on each edit of the text. Valid text becomes the one to fall back on and moves the scale;
// the session is not written directly from here.
void SettingsWindow::on_entry_changed(GtkEditable* entry, gpointer record) {
  auto* w = static_cast<OptionWidget*>(record);
  if (w->updating) return;
  const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  switch (ClassifyEntry(text, w->lower, w->upper)) {
    case EntryText::kValid: {
      (void)std::snprintf(w->last_valid, sizeof w->last_valid, "%s", text.c_str());
      const double value = std::strtod(text.c_str(), nullptr);
      if (value != gtk_adjustment_get_value(GTK_ADJUSTMENT(w->adjustment)))
        gtk_adjustment_set_value(GTK_ADJUSTMENT(w->adjustment), value);
      break;
    }
    // The user may still be typing, so the text stays, and neither last_valid nor the scale
    // follows it yet.
    case EntryText::kUnfinished:
      break;
    case EntryText::kInvalid:
      w->updating = true;
      // Undoes the edit: if last_valid is "12" and the next character makes the text invalid, the
      // entry shows "12" again. The flag keeps this handler from running on its own change.
      gtk_entry_set_text(GTK_ENTRY(entry), w->last_valid);
      w->updating = false;
      break;
  }
}

// Leaving the entry ends the typing: EntryOnLeave decides what remains of the text, and that goes
// to the session without a comparison. Returning FALSE lets GTK carry on with its own focus
// handling, which the entry needs.
gboolean SettingsWindow::on_entry_left(GtkWidget* entry, GdkEventFocus*, gpointer record) {
  auto* w = static_cast<OptionWidget*>(record);
  const std::string typed = gtk_entry_get_text(GTK_ENTRY(entry));
  const std::string text = EntryOnLeave(typed);
  if (text != typed) {
    w->updating = true;
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
    w->updating = false;
  }
  w->window->Set(w->id, text);
  return FALSE;
}

// --- the pages --------------------------------------------------------------

GtkWidget* SettingsWindow::BuildPaperPage() {
  GtkWidget* page = gtk_vbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(page), MenuRow(CAP_PAPER_SIZE), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), MenuRow(CAP_PAPER_SOURCE), FALSE, FALSE, 0);
  ElementList list;
  // These two rows exist only if the option has choices when the page is built. Otherwise no
  // record is made, and later refreshes of the option find null and return.
  if (Range(CAP_AUTO_CUT, &list))
    gtk_box_pack_start(GTK_BOX(page), MenuRow(CAP_AUTO_CUT), FALSE, FALSE, 0);
  if (Range(CAP_BOTTOM_MARGIN_3MM, &list))
    gtk_box_pack_start(GTK_BOX(page), CheckButton(CAP_BOTTOM_MARGIN_3MM), FALSE, FALSE, 0);
  return page;
}

GtkWidget* SettingsWindow::BuildLayoutPage() {
  GtkWidget* page = gtk_vbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(page), CheckButton(CAP_FIT_TO_PAGE), FALSE, FALSE, 0);

  ElementList list;
  Range(CAP_REDUCE_ENLARGE, &list);
  // The bounds passed to fall back on are 10 and 400; the arrows move by 10 and the page keys by
  // 100.
  gtk_box_pack_start(GTK_BOX(page),
                     SpinRow(CAP_REDUCE_ENLARGE, NumberOr(GetOptValue(list.get(), "min"), 10),
                             NumberOr(GetOptValue(list.get(), "max"), 400), 10, 100),
                     FALSE, FALSE, 0);

  margin_frame_ = named(gtk_frame_new(tr(OptionLabel(CAP_MARGIN))), "margin_frame");
  GtkWidget* margins = gtk_hbox_new(FALSE, 10);
  gtk_container_set_border_width(GTK_CONTAINER(margins), 5);
  // The range 0 to 1000 is a starting point that ApplyMarginLimits narrows at the end of this
  // method.
  gtk_box_pack_start(GTK_BOX(margins), SpinRow(CAP_LEFT_MARGIN, 0, 1000, 1, 100), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(margins), SpinRow(CAP_TOP_MARGIN, 0, 1000, 1, 100), FALSE, FALSE, 0);
  GtkWidget* defaults = named(gtk_button_new_with_label(tr("Default")), "margin_default");
  // The button has no option record, so it passes the window itself. The plus sign turns the
  // lambda into a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect(defaults, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<SettingsWindow*>(self)->SetDefaultMargins();
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(margins), defaults, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(margin_frame_), margins);
  gtk_box_pack_start(GTK_BOX(page), margin_frame_, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(page), RadioFrame(CAP_MULTI_PAGE), FALSE, FALSE, 0);
  // Both rules work on widgets made above: the frame, the enlarge row and the two margin spins.
  // Called earlier they would pass over what is not there yet and leave the page without its
  // limits.
  ApplyFitToPage();
  ApplyMarginLimits();
  return page;
}

GtkWidget* SettingsWindow::BuildMainPage() {
  GtkWidget* page = gtk_vbox_new(FALSE, 5);
  for (int id : {CAP_MEDIA_TYPE, CAP_HALFTONE, CAP_INPUT_RESOLUTION, CAP_QUALITY})
    gtk_box_pack_start(GTK_BOX(page), MenuRow(id), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), MenuRow(CAP_GLOSS_OPTIMIZER), FALSE, FALSE, 0);

  // TRUE makes the box homogeneous, so the check buttons and the ink menu get columns of equal
  // width.
  GtkWidget* columns = gtk_hbox_new(TRUE, 10);
  GtkWidget* left = gtk_vbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(left), CheckButton(CAP_MICRO_WEAVE), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(left), CheckButton(CAP_HIGH_SPEED), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(columns), left, TRUE, TRUE, 0);
  GtkWidget* right = gtk_vbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(right), MenuRow(CAP_INK), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(columns), right, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(page), columns, FALSE, FALSE, 0);
  return page;
}

// All rows are created here whatever the ink and mode; ApplyInkRule decides which are seen and
// which can be used.
GtkWidget* SettingsWindow::BuildColourPage() {
  GtkWidget* page = gtk_vbox_new(FALSE, 5);
  gtk_box_pack_start(GTK_BOX(page), MenuRow(CAP_IMAGE_MODE), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), MenuRow(CAP_COLOR_TONING), FALSE, FALSE, 0);
  for (int id : kScaleOptions)
    gtk_box_pack_start(GTK_BOX(page), ScaleRow(id), FALSE, FALSE, 0);
  return page;
}

// --- the refresh ------------------------------------------------------------

void SettingsWindow::RefreshOptions(int changed_id) {
  const int result = session_.caps.FixCapContext(session_.handle, 1);
  if (result != 0) vexa_error(result, nullptr);
  const RefreshPlan plan = PlanRefresh(changed_id);
  // ApplyInkRule reads the ink and mode from the session and not from their menus, so it need not
  // wait for the refills below.
  if (plan.ink_rule) ApplyInkRule();
  for (Step step : plan.steps) {
    const int id = StepOption(step);
    switch (step) {
      case Step::kR2:
      case Step::kR4:
      case Step::kR5:
      case Step::kR6:
      case Step::kR7:
        RefillMenu(id, false);
        break;
      // If these options have no choices at the moment, their menus keep the old ones; the menus
      // above are emptied in that case.
      case Step::kR10:
      case Step::kR11:
        RefillMenu(id, true);
        break;
      case Step::kR1:
        RefillMenu(id, false);
        ApplyMarginLimits();
        break;
      case Step::kR3:
        UpdateCheck(id, true);
        break;
      case Step::kR8:
      case Step::kR9:
        UpdateCheck(id, false);
        break;
      case Step::kR13:
        ApplyFitToPage();
        break;
    }
  }
}

// Reads the whole session into the widgets, skipping ids without a record. The three rules come
// last because each joins several options, and the margin limits may still alter the numbers just
// shown.
void SettingsWindow::ShowSettings() {
  for (const auto& record : options_) {
    OptionWidget* w = record.get();
    if (w == nullptr) continue;
    const std::string value = Get(w->id);
    switch (w->kind) {
      case OptionWidget::kMenu:
        RefillMenu(w->id, w->id == CAP_GLOSS_OPTIMIZER || w->id == CAP_AUTO_CUT);
        break;
      case OptionWidget::kCheck:
        UpdateCheck(w->id, false);
        break;
      case OptionWidget::kRadio:
        w->updating = true;
        // Turning one button on makes GTK turn off the others of its group, so none has to be
        // cleared. A value that matches no keyword leaves the selection as it was.
        for (std::size_t i = 0; i < w->radios.size(); ++i)
          if (w->keywords[i] == value)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w->radios[i]), TRUE);
        w->updating = false;
        break;
      case OptionWidget::kSpin: {
        const double shown = ShownValue(value, w->lower, w->upper, w->lower);
        w->updating = true;
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(w->widget), shown);
        w->updating = false;
        // The muted handler has stored nothing, so a number that differs from the session's text
        // is written here.
        StoreShown(w->id, shown);
        break;
      }
      case OptionWidget::kScale: {
        const double shown = ShownValue(value, w->lower, w->upper, 0);
        (void)std::snprintf(w->last_valid, sizeof w->last_valid, "%d", static_cast<int>(shown));
        w->updating = true;
        // The entry must be set before the adjustment. on_scale_moved does not test the updating
        // flag; it finds its own text already in the entry and stores nothing. In the other order
        // it would see the old text, write to the session and clear the flag early.
        gtk_entry_set_text(GTK_ENTRY(w->entry), w->last_valid);
        gtk_adjustment_set_value(GTK_ADJUSTMENT(w->adjustment), shown);
        w->updating = false;
        StoreShown(w->id, shown);
        break;
      }
    }
  }
  ApplyInkRule();
  ApplyFitToPage();
  ApplyMarginLimits();
}

// Hides or shows whole rows, label included; view.sensitive[i] belongs to kScaleOptions[i].
// gtk_widget_show_all on a parent brings hidden rows back, so this rule has to run again after
// such a call.
void SettingsWindow::ApplyInkRule() {
  const InkView view = InkRule(Get(CAP_INK), Get(CAP_IMAGE_MODE));
  auto show = [](OptionWidget* w, bool shown) {
    if (w == nullptr) return;
    if (shown)
      gtk_widget_show_all(w->row);
    else
      gtk_widget_hide(w->row);
  };
  show(options_[CAP_IMAGE_MODE].get(), view.mode_row);
  show(options_[CAP_COLOR_TONING].get(), view.toning_row);
  for (int i = 0; i < 6; ++i) {
    OptionWidget* w = options_[static_cast<std::size_t>(kScaleOptions[i])].get();
    if (w == nullptr) continue;
    gtk_widget_set_sensitive(w->row, view.sensitive[i]);
    show(w, view.sliders_shown);
  }
}

// With "ON" the enlarge row and the margin frame are greyed out but keep their values. Greying the
// frame covers everything in it, the "Default" button included.
void SettingsWindow::ApplyFitToPage() {
  const bool fit = Get(CAP_FIT_TO_PAGE) == "ON";
  if (OptionWidget* w = options_[CAP_REDUCE_ENLARGE].get()) gtk_widget_set_sensitive(w->row, !fit);
  if (margin_frame_ != nullptr) gtk_widget_set_sensitive(margin_frame_, !fit);
}

// Does nothing until both margin spins exist. If the paper data cannot be had, the error is
// reported and MarginLimitsOf gets a null paper, so it still decides the limits.
void SettingsWindow::ApplyMarginLimits() {
  OptionWidget* left = options_[CAP_LEFT_MARGIN].get();
  OptionWidget* top = options_[CAP_TOP_MARGIN].get();
  if (left == nullptr || top == nullptr) return;
  const std::string source = Get(CAP_PAPER_SOURCE);
  const std::string size = Get(CAP_PAPER_SIZE);
  PaperRsc paper = {};
  const int result =
      session_.caps.GetPaperRsc(session_.handle, source.c_str(), size.c_str(), &paper);
  if (result != 0) vexa_error(result, nullptr);
  const MarginLimits limits =
      MarginLimitsOf(source, Get(CAP_BOTTOM_MARGIN_3MM), result == 0 ? &paper : nullptr,
                     Get(CAP_LEFT_MARGIN), Get(CAP_TOP_MARGIN));
  struct {
    OptionWidget* w;
    const SpinLimit& limit;
  } const spins[] = {{left, limits.left}, {top, limits.top}};
  for (const auto& s : spins) {
    gtk_widget_set_sensitive(s.w->widget, s.limit.sensitive);
    // An unbounded limit changes no more than the sensitivity; the spin keeps the range it had.
    if (!s.limit.bounded) continue;
    if (s.limit.reset) gtk_spin_button_set_value(GTK_SPIN_BUTTON(s.w->widget), s.limit.reset_to);
    // A value above the new bound is taken down to it.
    s.w->upper = std::max(s.limit.upper, 0);
    // The upper bound is never below 0: a limit of -3 becomes 0, and as the margins' lower bound
    // is 0, that is the one value left. Keeping it in the record lets ShowSettings use the same
    // bound. A value lowered by GTK here is stored by on_spin_changed.
    gtk_spin_button_set_range(GTK_SPIN_BUTTON(s.w->widget), s.w->lower, s.w->upper);
  }
}

void SettingsWindow::SetDefaultMargins() {
  const std::string source = Get(CAP_PAPER_SOURCE);
  const std::string size = Get(CAP_PAPER_SIZE);
  PaperRsc paper = {};
  const int result =
      session_.caps.GetPaperRsc(session_.handle, source.c_str(), size.c_str(), &paper);
  // Without paper data there is nothing to work the defaults out from, so both margins stay as
  // they are.
  if (result != 0) {
    vexa_error(result, nullptr);
    return;
  }
  const Margins margins = DefaultMargins(paper);
  SetSpin(CAP_LEFT_MARGIN, margins.left);
  SetSpin(CAP_TOP_MARGIN, margins.top);
}

}  // namespace settings
