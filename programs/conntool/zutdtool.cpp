// The GTK+ 2 layer of the connection tool: the window with the widget
// names the package knows, bound to the tool's rules.
#include "programs/conntool/zutdtool.h"

#include <libintl.h>

#include "programs/conntool/zutdtool-actions.h"
#include "support/utils/vexa-utils.h"

namespace conntool {
namespace {

// Builds the connection window and the root warning dialog in GTK+ 2, and carries values between
// the widgets and the rules in the logic part. Open loads the registry and selects the default
// printer; a selection then runs through ChoosePrinter and ShowForm into the widgets, and the
// buttons read them back with CurrentForm. Rows of the printer combo stand in registry order, so a
// row number is also a record index. Texts are shown translated and compared in translated form.
// The window ends through End, whose first call fixes the exit status.
const char* tr(const char* text) {
  return gettext(text);
}

GtkWidget* named(GtkWidget* widget, const char* name) {
  gtk_widget_set_name(widget, name);
  return widget;
}

// A combo box whose entry only shows the chosen item.
GtkWidget* choice_combo(const char* name) {
  GtkWidget* combo = named(gtk_combo_box_text_new_with_entry(), name);
  GtkWidget* entry = gtk_bin_get_child(GTK_BIN(combo));
  // This stops typing by the user only; show_text can still set the entry from code.
  gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
  return combo;
}

std::string entry_text(GtkWidget* combo) {
  return gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo))));
}

void set_items(GtkWidget* combo, const std::vector<std::string>& items) {
  gtk_list_store_clear(GTK_LIST_STORE(gtk_combo_box_get_model(GTK_COMBO_BOX(combo))));
  for (const std::string& item : items)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item.c_str());
}

// Selects the item with this text, or shows the text when there is none.
void show_text(GtkWidget* combo, const std::string& text) {
  // Selecting a row, or changing the entry, can emit "changed" on the combo. Callers that don't
  // want the handler to run must block it first.
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
  const int count = gtk_tree_model_iter_n_children(model, nullptr);
  for (int i = 0; i < count; ++i) {
    GtkTreeIter iter;
    gchar* item = nullptr;
    gtk_tree_model_iter_nth_child(model, &iter, nullptr, i);
    // For a string column GTK hands out a fresh copy, so each one is freed, and only after the
    // comparison.
    gtk_tree_model_get(model, &iter, 0, &item, -1);
    const bool same = item != nullptr && text == item;
    g_free(item);
    if (same) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo), i);
      return;
    }
  }
  gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo))), text.c_str());
}

const char* method_text(Method method) {
  switch (method) {
    case Method::kUsb:
      return tr("USB");
    case Method::kParallel:
      return tr("Parallel Port");
    case Method::kNone:
      break;
  }
  return "";
}

std::vector<std::string> translated(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts)
    out.emplace_back(tr(t.c_str()));
  return out;
}

// A null label leaves the first column empty, as for the check button. Only the second column
// expands, so labels keep their natural width when the window grows.
void attach_row(GtkWidget* table, int row, GtkWidget* label, GtkWidget* widget) {
  if (label != nullptr) {
    gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5);
    gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 4, 2);
  }
  gtk_table_attach(GTK_TABLE(table), widget, 1, 2, row, row + 1,
                   static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL), GTK_FILL, 4, 2);
}

// Adapts a member function to the plain C callback GTK expects. The handler is a template
// argument, so each one gets its own function, and the user data pointer must be the
// ConnectionWindow itself.
template <void (ConnectionWindow::*handler)()>
void call(GtkWidget*, gpointer self) {
  (static_cast<ConnectionWindow*>(self)->*handler)();
}

}  // namespace

ConnectionWindow::ConnectionWindow(Probe probe) : probe_(std::move(probe)) {
  window_ = named(gtk_window_new(GTK_WINDOW_TOPLEVEL), "zutdtool");
  gtk_window_set_title(GTK_WINDOW(window_), tr("Connection"));
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(window_), 5);
  gtk_window_set_default_size(GTK_WINDOW(window_), 330, 180);

  GtkWidget* box = gtk_vbox_new(FALSE, 4);
  gtk_container_add(GTK_CONTAINER(window_), box);
  GtkWidget* table = gtk_table_new(5, 2, FALSE);
  gtk_box_pack_start(GTK_BOX(box), table, TRUE, TRUE, 0);

  model_ = choice_combo("optionModel");
  device_ = choice_combo("optionDevice");
  port_ = choice_combo("optionPort");
  port_label_ = named(gtk_label_new(tr("Device Path")), "labelPort");
  alias_ = named(gtk_entry_new(), "entryAliasName");
  default_ = named(gtk_check_button_new_with_label(tr("Default Printer")), "checkbutton1");
  attach_row(table, 0, gtk_label_new(tr("Printer Name")), model_);
  attach_row(table, 1, gtk_label_new(tr("Connection Method")), device_);
  attach_row(table, 2, port_label_, port_);
  attach_row(table, 3, gtk_label_new(tr("Alias Name")), alias_);
  attach_row(table, 4, nullptr, default_);

  GtkWidget* buttons = named(gtk_hbox_new(TRUE, 4), "hbox1");
  GtkWidget* test = named(gtk_button_new_with_label(tr("Test")), "button1");
  ok_ = named(gtk_button_new_with_label(tr("OK")), "buttonOk");
  GtkWidget* cancel = named(gtk_button_new_with_label(tr("Cancel")), "button3");
  for (GtkWidget* b : {test, ok_, cancel})
    gtk_box_pack_start(GTK_BOX(buttons), b, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);

  g_signal_connect(model_, "changed", G_CALLBACK(call<&ConnectionWindow::model_selection_changed>),
                   this);
  // The id is kept so that Open and ShowForm can block method_changed while they fill this combo
  // themselves.
  device_changed_ = g_signal_connect(device_, "changed",
                                     G_CALLBACK(call<&ConnectionWindow::method_changed>), this);
  g_signal_connect(test, "clicked", G_CALLBACK(call<&ConnectionWindow::zutdtool_test_setting>),
                   this);
  g_signal_connect(ok_, "clicked", G_CALLBACK(call<&ConnectionWindow::zutdtool_write_setting>),
                   this);
  // Swapped, so the callback receives the window instead of the button. Cancel thereby takes the
  // same "destroy" path as closing the window, with exit status 0 unless End has already set
  // another.
  g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(gtk_widget_destroy), window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<ConnectionWindow*>(self);
                     // Cleared so that the destructor and zutdtool_write_setting don't destroy a
                     // widget that is already gone.
                     w->window_ = nullptr;
                     w->End(w->exit_status_);
                   }),
                   this);

  // While CUPS runs, the queue alias is its business.
  const int spooler = GetActiveSpooler();
  // The entry is only locked against the user; ShowForm still fills in the registered alias.
  gtk_widget_set_sensitive(alias_, spooler != VEXA_SPOOLER_CUPS && spooler != VEXA_SPOOLER_BOTH);
}

ConnectionWindow::~ConnectionWindow() {
  // Destroying the window calls the "destroy" handler on this object, which is still valid here
  // because its members outlive the destructor's body.
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

// The window is shown before the registry is read, so it is already up when false is returned.
// Failure does not call End; the caller has to act on the result.
bool ConnectionWindow::Open() {
  gtk_widget_show_all(window_);
  switch (LoadRegistry(&registry_)) {
    case LoadResult::kNotReadable:
      Report(kWarning, tr("Printer not install."));
      return false;
    case LoadResult::kNoPrinter:
      Report(kError, tr("Printer not install."));
      return false;
    case LoadResult::kLoaded:
      break;
  }
  // A loaded registry can still have no records, since LoadRegistry pairs names with device paths
  // and the names may be empty.
  const PrinterRecord* first = registry_.printers.empty() ? nullptr : &registry_.printers[0];
  if (first != nullptr && !first->device.empty()) {
    // Without the block, filling the list could run method_changed and rebuild the ports before a
    // printer is chosen.
    g_signal_handler_block(device_, device_changed_);
    set_items(device_, {method_text(Method::kUsb), method_text(Method::kParallel)});
    g_signal_handler_unblock(device_, device_changed_);
  }
  if (first != nullptr && !first->name.empty()) {
    std::vector<std::string> names;
    for (const PrinterRecord& p : registry_.printers)
      names.push_back(p.name);
    set_items(model_, translated(names));
  }
  // With no default printer the form stays blank until the user picks one.
  if (!registry_.has_default) return true;
  const int index = registry_.Find(registry_.default_printer);
  if (index < 0) {
    Report(kWarning, tr("Default printer not found."));
    return true;
  }
  // As if the user had chosen it.
  gtk_combo_box_set_active(GTK_COMBO_BOX(model_), index);
  return true;
}

void ConnectionWindow::Run() {
  // If the window was closed before this call, End had no loop to quit, and entering one now would
  // wait forever.
  if (!ended_) gtk_main();
}

// The first call wins and later ones are ignored. The level test is needed because gtk_main_quit
// may only be called while a main loop runs.
void ConnectionWindow::End(int status) {
  if (ended_) return;
  ended_ = true;
  exit_status_ = status;
  if (gtk_main_level() > 0) gtk_main_quit();
}

Method ConnectionWindow::MethodShown() const {
  const std::string text = entry_text(device_);
  if (!text.empty() && text == method_text(Method::kUsb)) return Method::kUsb;
  if (!text.empty() && text == method_text(Method::kParallel)) return Method::kParallel;
  return Method::kNone;
}

Form ConnectionWindow::CurrentForm() const {
  Form form;
  // The index alone is not enough: the row must exist in the registry and the entry must show that
  // row's name. Otherwise the printer stays "", which PlanSetup reports as incomplete.
  const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(model_));
  // The entry shows a translated name; the registry's own is what counts.
  if (index >= 0 && index < static_cast<int>(registry_.printers.size()) &&
      entry_text(model_) == tr(registry_.printers[static_cast<std::size_t>(index)].name.c_str()))
    form.printer = registry_.printers[static_cast<std::size_t>(index)].name;
  form.alias = gtk_entry_get_text(GTK_ENTRY(alias_));
  form.connection.method = MethodShown();
  form.connection.port = entry_text(port_);
  form.make_default = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(default_));
  return form;
}

void ConnectionWindow::ShowForm(const Form& form) {
  gtk_entry_set_text(GTK_ENTRY(alias_), form.alias.c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(default_), form.make_default);
  // method_changed would pick a port from the one shown for the previous printer. It is held back,
  // and the ports are rebuilt once below with the port of the new form.
  g_signal_handler_block(device_, device_changed_);
  show_text(device_, method_text(form.connection.method));
  g_signal_handler_unblock(device_, device_changed_);
  RebuildPorts(form.connection.method, form.connection.port);
}

void ConnectionWindow::RebuildPorts(Method method, const std::string& shown) {
  const std::vector<std::string> ports = PortChoices(method, probe_);
  const bool any = !ports.empty();
  // No port to offer, as for no method or a parallel port whose lp0 fails the probe, locks OK
  // together with the port row. The Test button is not affected.
  for (GtkWidget* w : {port_, port_label_, ok_})
    gtk_widget_set_sensitive(w, any);
  set_items(port_, translated(ports));
  // A port outside the list is still shown as text: a registered parallel "lp9" appears although
  // at most lp0 to lp4 are offered.
  show_text(port_, shown);
}

void ConnectionWindow::model_selection_changed() {
  const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(model_));
  // "changed" also arrives when no row is active, for instance after the list is cleared; the form
  // must not be touched then.
  if (index < 0) return;
  Form current = CurrentForm();
  // The present form is passed in because ChoosePrinter keeps its connection when the printer's
  // device path is of an unknown kind.
  ShowForm(ChoosePrinter(registry_, index, current));
}

void ConnectionWindow::method_changed() {
  const std::vector<std::string> ports = PortChoices(MethodShown(), probe_);
  // The shown port is read before RebuildPorts clears the list. Going from USB to parallel with
  // lp0 to lp2 offered, "lp1" stays and "lp7" becomes "lp0".
  RebuildPorts(MethodShown(), PortForChoices(translated(ports), entry_text(port_)));
}

void ConnectionWindow::zutdtool_test_setting() {
  // The test uses what the form shows, saved or not. It needs only a method and a port, and the
  // window stays open whatever the result.
  const Form form = CurrentForm();
  const std::string device = DevicePath(form.connection);
  if (device.empty()) {
    Report(kWarning, tr("Connection method or port not selected."));
    return;
  }
  std::string why;
  if (!WriteTestPage(device, form.alias, kTestPage, &why)) Report(kError, why);
}

void ConnectionWindow::zutdtool_write_setting() {
  const SetupPlan plan = PlanSetup(registry_, CurrentForm());
  int status = 0;
  std::string why;
  switch (plan.kind) {
    // The user can still complete or mend the form.
    case SetupPlan::kIncomplete:
      Report(kWarning, tr("Printer name, alias, connection method or port not given."));
      return;
    case SetupPlan::kBadAlias:
      Report(kWarning, tr("Alias name must not begin with \"-\" nor hold blanks."));
      return;
    case SetupPlan::kNothing:
      std::fprintf(stderr, "%s\n", tr("Nothing to be changed."));
      break;
    case SetupPlan::kRun:
      // RunSetup waits for the program, so the window does not respond meanwhile. A failure also
      // closes the tool, with status 1.
      if (!RunSetup(plan.args, &why)) {
        Report(kError, why);
        status = 1;
      }
      break;
  }
  // End must come before the destroy: the "destroy" handler calls End too, and if it came first it
  // would record status 0 and a failed setup's 1 would be lost.
  End(status);
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

GtkWidget* NoAuthorityDialog(void (*on_close)(gpointer), gpointer data) {
  GtkWidget* dialog = named(gtk_dialog_new(), "msg_no_authority");
  gtk_window_set_title(GTK_WINDOW(dialog), tr("VEXA Warning"));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  GtkWidget* label = gtk_label_new(tr("Please must run by root authority."));
  gtk_misc_set_padding(GTK_MISC(label), 20, 20);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), label, TRUE, TRUE, 0);
  gtk_dialog_add_button(GTK_DIALOG(dialog), tr("OK"), GTK_RESPONSE_OK);
  // The callbacks are captureless lambdas, so the function and its argument travel together in
  // this heap object.
  struct Close {
    void (*fn)(gpointer);
    gpointer data;
  };
  // Ownership passes to the "destroy" connection, whose notifier deletes the object when the
  // handler is released. `on_close` is called without a null test, so a function must be given.
  auto* close = new Close{on_close, data};
  // Any response only destroys the dialog; `on_close` runs from "destroy" alone, so the button and
  // the window's close control share one path.
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) {
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        nullptr, nullptr, static_cast<GConnectFlags>(0));
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer c) {
        auto* close = static_cast<Close*>(c);
        close->fn(close->data);
      }),
      close, +[](gpointer c, GClosure*) { delete static_cast<Close*>(c); },
      static_cast<GConnectFlags>(0));
  gtk_widget_show_all(dialog);
  return dialog;
}

}  // namespace conntool
