// The main window, its "I/O" page and the Save, Print and Quit buttons; the
// session with the capability library.
#include "programs/settings/settings-window.h"

#include "programs/common/program-support.h"
#include "programs/settings/inkbox.h"
#include "programs/settings/print-run.h"
#include "programs/settings/settings-widgets.h"
#include "support/utils/vexa-utils.h"

namespace settings {
namespace {

// Opens a session with the capability library, builds a notebook window on it, and carries out
// saving, printing and quitting. OpenSession has to succeed first, because Save and Print work on
// the session's handle; then the constructor builds the pages, Show settles what is visible and
// Run stays in the main loop until Quit. The signal handlers receive the window as their user data
// and keep input_, output_ and to_printer_ in step with the widgets, and Print reads those
// members. The window's destructor does not close the session, so CloseSession is a separate call.
constexpr char kSettingsFile[] = "/etc/vexarc";
constexpr int kValueBuffer = 256;

GtkWidget* button(const char* label, const char* name, GCallback handler, gpointer data) {
  GtkWidget* b = named(gtk_button_new_with_label(label), name);
  g_signal_connect(b, "clicked", handler, data);
  return b;
}

// The file selection of one path row: the row's entry travels with it.
struct Selection {
  // None of the three is owned: freeing the record leaves the window and both widgets alone.
  SettingsWindow* window;
  GtkWidget* dialog;
  GtkWidget* entry;
};

void on_select(GtkButton* b, gpointer self) {
  // PathRow stored the row's entry on the button under this key, so one handler serves both rows.
  static_cast<SettingsWindow*>(self)->SelectFile(
      static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(b), "vexa-entry")));
}

// A chosen path is taken whole or not at all.
void on_file_chosen(GtkButton*, gpointer s) {
  auto* selection = static_cast<Selection*>(s);
  const std::string chosen = gtk_file_selection_get_filename(GTK_FILE_SELECTION(selection->dialog));
  if (!PathFits(chosen)) {
    selection->window->ErrorDialog("Error", "The file name is too long. Choose a shorter one.");
    // The dialog stays open, so another file can be chosen at once.
    return;
  }
  // Nothing is stored here: the new text fires the entry's "changed" handler from PathRow, which
  // puts the path into input_ or output_.
  gtk_entry_set_text(GTK_ENTRY(selection->entry), chosen.c_str());
  // This has to come last. Destroying the dialog runs on_selection_gone, which deletes selection.
  gtk_widget_destroy(selection->dialog);
}

void on_selection_gone(gpointer s) {
  delete static_cast<Selection*>(s);
}

}  // namespace

// Returns 0 with *title set. On failure it returns the library's code, leaves *title alone and
// leaves the handle null, so a later CloseSession does nothing.
int OpenSession(Session* session, std::string* title) {
  const CapFunctions& caps = session->caps;
  char error[kValueBuffer] = "";
  int result = caps.OpenCap(&session->handle, session->printer.c_str(), 1, error);
  if (result != 0) {
    vexa_error(result, error);
    // A settings file that is missing or in use leaves the defaults.
    if (result != VEXA_WARN_NO_VEXARC && result != VEXA_WARN_VEXARC_IN_USE) {
      session->handle = nullptr;
      return result;
    }
  }
  // OpenCap made the model's domain the default; the program's own texts
  // are in "vexa-common".
  bindtextdomain(kTextDomain, "/usr/share/locale");
  // GTK takes its texts in UTF-8, whatever character set the locale uses.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  textdomain(kTextDomain);

  // The ink setting, set again and checked, settles the options.
  char ink[kValueBuffer] = "";
  result = caps.GetCapOption(session->handle, CAP_INK, ink);
  // Each call runs only if the one before gave 0, so the code reported below is that of the first
  // failure.
  if (result == 0) result = caps.SetCapOption(session->handle, CAP_INK, ink);
  if (result == 0) result = caps.FixCapContext(session->handle, 1);
  if (result != 0) {
    vexa_error(result, nullptr);
    // The library session is open from here on, so each failing return has to close it.
    CloseSession(session);
    return result;
  }
  char name[kValueBuffer] = "";
  result = caps.GetCapOption(session->handle, CAP_PRINTER_NAME, name);
  if (result != 0) {
    CloseSession(session);
    return result;
  }
  *title = name;
  return 0;
}

void CloseSession(Session* session) {
  if (session->handle == nullptr) return;
  const int result = session->caps.CloseCap(session->handle);
  // Cleared even when CloseCap fails, so the same handle is never closed twice through this
  // session.
  session->handle = nullptr;
  if (result != 0) vexa_error(result, nullptr);
}

SettingsWindow::SettingsWindow(const Session& session, const std::string& title)
    : session_(session) {
  icon_ = inkbox_new();
  window_ = named(gtk_window_new(GTK_WINDOW_TOPLEVEL), "vexa_settings");
  const std::string caption = "Vexa Studio ( " + title + " )";
  gtk_window_set_title(GTK_WINDOW(window_), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  // It may grow, not shrink below what it needs.
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  g_signal_connect(window_, "delete_event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<SettingsWindow*>(self)->Quit();
                     // TRUE keeps GTK from destroying the window on its own. Quit only ends the
                     // loop, and the widgets live until the destructor.
                     return TRUE;
                   }),
                   this);

  GtkWidget* box = gtk_vbox_new(FALSE, 5);
  gtk_container_add(GTK_CONTAINER(window_), box);
  notebook_ = named(gtk_notebook_new(), "notebook");
  gtk_notebook_set_tab_pos(GTK_NOTEBOOK(notebook_), GTK_POS_TOP);
  gtk_box_pack_start(GTK_BOX(box), notebook_, TRUE, TRUE, 0);

  // The order of this table is the order of the tabs. The names are kept untranslated and go
  // through tr when the labels are made.
  struct Page {
    const char* tab;
    GtkWidget* (SettingsWindow::*build)();
  } const pages[] = {
      {"I/O", &SettingsWindow::BuildIoPage},
      {"Paper", &SettingsWindow::BuildPaperPage},
      {"Layout", &SettingsWindow::BuildLayoutPage},
      {"Main", &SettingsWindow::BuildMainPage},
      {"Color Management", &SettingsWindow::BuildColourPage},
      {"Utility", &SettingsWindow::BuildUtilityPage},
  };
  for (const Page& p : pages) {
    GtkWidget* page = (this->*p.build)();
    gtk_container_set_border_width(GTK_CONTAINER(page), 5);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), page, gtk_label_new(tr(p.tab)));
  }

  GtkWidget* buttons = gtk_hbox_new(TRUE, 0);
  gtk_box_pack_start(GTK_BOX(buttons),
                     button(tr("Save"), "save_button", G_CALLBACK(+[](GtkButton*, gpointer self) {
                              static_cast<SettingsWindow*>(self)->Save();
                            }),
                            this),
                     TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(buttons),
                     button(tr("Print"), "print_button", G_CALLBACK(+[](GtkButton*, gpointer self) {
                              static_cast<SettingsWindow*>(self)->Print();
                            }),
                            this),
                     TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(buttons),
                     button(tr("Quit"), "quit_button", G_CALLBACK(+[](GtkButton*, gpointer self) {
                              static_cast<SettingsWindow*>(self)->Quit();
                            }),
                            this),
                     TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
}

SettingsWindow::~SettingsWindow() {
  // The timer's callback holds this window's pointer, so it must not outlive the object.
  if (timer_ != 0) g_source_remove(timer_);
  if (inkset_dialog_ != nullptr) gtk_widget_destroy(inkset_dialog_);
  // An open file selection is destroyed along with its parent window, and that frees its Selection
  // record as well.
  if (window_ != nullptr) gtk_widget_destroy(window_);
  inkbox_free(icon_);
}

void SettingsWindow::Show() {
  // This shows every child, so whatever should start hidden has to be hidden after it.
  gtk_widget_show_all(window_);
  // What the pages show only when their options say so.
  gtk_widget_hide(message_frame_);
  for (GtkWidget* slot : slot_images_)
    if (slot != nullptr) gtk_widget_hide(slot);
  if (to_printer_) gtk_widget_hide(output_row_);
  OptionWidget* gloss = options_[CAP_GLOSS_OPTIMIZER].get();
  // An option menu without keywords offers nothing to choose, so its whole row goes.
  if (gloss != nullptr && gloss->keywords.empty()) gtk_widget_hide(gloss->row);
  // Comes after show_all, which would bring back whatever this refresh hides. For the ink, option
  // 12, PlanRefresh gives the ink rule and every step.
  RefreshOptions(CAP_INK);
}

void SettingsWindow::Run() {
  // A nonzero timer_ means the source exists already, so a second Run does not add another tick.
  if (timer_ == 0)
    timer_ = g_timeout_add(
        1000,
        [](gpointer self) -> gboolean {
          static_cast<SettingsWindow*>(self)->InkTimerTick();
          // TRUE keeps the timer repeating; FALSE would end it after one tick.
          return TRUE;
        },
        this);
  // A Quit that came before this point found no loop to end. Without the test, gtk_main would
  // start and nothing would be left to stop it.
  if (!quit_) gtk_main();
}

void SettingsWindow::Quit() {
  if (quit_) return;
  quit_ = true;
  // gtk_main_quit needs a running gtk_main. If this is called while RunWaited is waiting, the
  // outer loop is marked to end but returns only after the inner one has finished.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// --- the "I/O" page ---------------------------------------------------------

GtkWidget* SettingsWindow::PathRow(bool input) {
  GtkWidget* row = gtk_hbox_new(FALSE, 5);
  GtkWidget* entry = named(gtk_entry_new(), input ? "input_entry" : "output_entry");
  // The user cannot type here, so a path arrives through the file selection or from code.
  gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
  // Set before "changed" is connected, so filling in the starting path does not run the handler.
  gtk_entry_set_text(GTK_ENTRY(entry), input ? input_.c_str() : output_.c_str());
  // The output row stores a null pointer, which reads back the same as no data, so the handler
  // only has to compare with nullptr.
  g_object_set_data(G_OBJECT(entry), "vexa-input", GINT_TO_POINTER(input ? 1 : 0));
  // The entry's text is the path; one that does not fit is not taken.
  g_signal_connect(
      entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer self) {
        auto* w = static_cast<SettingsWindow*>(self);
        const bool in = g_object_get_data(G_OBJECT(e), "vexa-input") != nullptr;
        std::string& path = in ? w->input_ : w->output_;
        const std::string text = gtk_entry_get_text(GTK_ENTRY(e));
        if (PathFits(text)) {
          path = text;
        } else {
          // Handlers on this entry are matched by their user data, the window. Blocking them keeps
          // the set_text below from running this handler inside itself.
          g_signal_handlers_block_matched(e, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, self);
          gtk_entry_set_text(GTK_ENTRY(e), path.c_str());
          g_signal_handlers_unblock_matched(e, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, self);
        }
      }),
      this);
  gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);

  GtkWidget* select =
      button(tr("Select"), input ? "input_select" : "output_select", G_CALLBACK(on_select), this);
  g_object_set_data(G_OBJECT(select), "vexa-entry", entry);
  gtk_box_pack_start(GTK_BOX(row), select, FALSE, FALSE, 0);
  (input ? input_entry_ : output_entry_) = entry;
  return row;
}

void SettingsWindow::SelectFile(GtkWidget* entry) {
  GtkWidget* dialog = named(gtk_file_selection_new(tr("select file")), "file_selection");
  gtk_file_selection_hide_fileop_buttons(GTK_FILE_SELECTION(dialog));
  gtk_file_selection_set_filename(GTK_FILE_SELECTION(dialog), gtk_entry_get_text(GTK_ENTRY(entry)));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window_));
  // It goes with the window, whose entry it fills.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // The record lives as long as the dialog: OK, Cancel and the closing of the parent window all
  // lead to "destroy", which frees it.
  Selection* selection = new Selection();
  selection->window = this;
  selection->dialog = dialog;
  selection->entry = entry;
  g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(on_selection_gone), selection);
  g_signal_connect(GTK_FILE_SELECTION(dialog)->ok_button, "clicked", G_CALLBACK(on_file_chosen),
                   selection);
  // Swapped, so that gtk_widget_destroy receives the dialog and not the Cancel button.
  g_signal_connect_swapped(GTK_FILE_SELECTION(dialog)->cancel_button, "clicked",
                           G_CALLBACK(gtk_widget_destroy), dialog);
  // This does not wait for an answer; the choice arrives later in on_file_chosen.
  gtk_widget_show(dialog);
}

GtkWidget* SettingsWindow::BuildIoPage() {
  GtkWidget* page = gtk_vbox_new(FALSE, 5);
  GtkWidget* input = named(gtk_frame_new(tr("Input")), "input_frame");
  GtkWidget* input_row = PathRow(true);
  gtk_container_set_border_width(GTK_CONTAINER(input_row), 5);
  gtk_container_add(GTK_CONTAINER(input), input_row);
  gtk_box_pack_start(GTK_BOX(page), input, FALSE, FALSE, 0);

  GtkWidget* output = named(gtk_frame_new(tr("Output")), "output_frame");
  GtkWidget* column = gtk_vbox_new(FALSE, 5);
  gtk_container_set_border_width(GTK_CONTAINER(column), 5);
  GtkWidget* to_printer =
      named(gtk_radio_button_new_with_label(nullptr, tr("to printer")), "to_printer");
  GtkWidget* to_file = named(
      gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(to_printer), tr("to file")),
      "to_file");
  // One handler is enough: the two radio buttons share a group, so choosing "to file" switches
  // this one off and toggles it. output_row_ is read only when the handler runs, so the row can be
  // made further down.
  g_signal_connect(to_printer, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer self) {
                     auto* w = static_cast<SettingsWindow*>(self);
                     w->to_printer_ = gtk_toggle_button_get_active(b);
                     if (w->to_printer_)
                       gtk_widget_hide(w->output_row_);
                     else
                       gtk_widget_show_all(w->output_row_);
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(column), to_printer, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), to_file, FALSE, FALSE, 0);
  output_row_ = named(PathRow(false), "output_row");
  gtk_box_pack_start(GTK_BOX(column), output_row_, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(output), column);
  gtk_box_pack_start(GTK_BOX(page), output, FALSE, FALSE, 0);
  return page;
}

// --- Save and Print ---------------------------------------------------------

void SettingsWindow::Save() {
  const int result = session_.caps.SaveCapContext(session_.handle, kSettingsFile, 1);
  if (result == 0) return;
  vexa_error(result, kSettingsFile);
  ErrorDialog("Error", "The settings could not be saved in /etc/vexarc.");
}

// Gives the child's wait status, to be read with WIFEXITED and the like, or -1 when it could not
// be started. The reason then goes to *error, unless error is null.
int SettingsWindow::RunWaited(const std::string& program, const std::vector<std::string>& args,
                              int* error) {
  int why = 0;
  const int pid = vexa_program::StartFoundKeepingErrors(program, args, &why);
  if (pid < 0) {
    if (error != nullptr) *error = why;
    return -1;
  }
  // The record can stay on the stack, because the loop below ends only in the callback that fills
  // it in.
  struct Wait {
    GMainLoop* loop;
    int status;
  } wait{g_main_loop_new(nullptr, FALSE), -1};
  g_child_watch_add(
      pid,
      [](GPid, gint status, gpointer w) {
        static_cast<Wait*>(w)->status = status;
        g_main_loop_quit(static_cast<Wait*>(w)->loop);
      },
      &wait);
  // The inner loop goes on handling events, so the window is greyed out to keep Print and the
  // options from being used meanwhile. Redrawing and the ink timer continue.
  gtk_widget_set_sensitive(window_, FALSE);
  g_main_loop_run(wait.loop);
  gtk_widget_set_sensitive(window_, TRUE);
  g_main_loop_unref(wait.loop);
  return wait.status;
}

void SettingsWindow::Print() {
  // The job holds copies, so the run and the message at the end use the paths as they were when
  // Print was pressed.
  PrintJob job;
  job.printer = session_.printer;
  job.has_attribute = session_.has_attribute;
  job.attribute = session_.attribute;
  job.to_printer = to_printer_;
  job.output = output_;
  job.input = input_;
  PrintSteps steps;
  // A nonzero code is printed by RunPrint, which still starts the filter.
  steps.save = [this](const std::string& path) {
    return session_.caps.SaveCapContext(session_.handle, path.c_str(), 2);
  };
  steps.run = [this](const std::vector<std::string>& argv) {
    // RunPrint always puts the filter's name first, so argv[0] exists and begin() + 1 is valid
    // even without arguments.
    return RunWaited(argv[0], {argv.begin() + 1, argv.end()});
  };
  // When the settings file could not be made, RunPrint has already printed the error, and no
  // dialog follows.
  if (RunPrint(job, steps) != PrintResult::kFilterFailed) return;
  // An empty input is not refused beforehand: FilterArguments leaves it out and the filter runs.
  // Only when that run fails does the dialog name the missing file as the cause.
  ErrorDialog("Error", job.input.empty() ? "No file is chosen to print. Choose one on the I/O page."
                                         : "A problem has occurred.");
}

}  // namespace settings
