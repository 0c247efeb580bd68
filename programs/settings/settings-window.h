// The settings program's GTK+ 2 layer: the main window "Vexa Studio" with
// its notebook of six pages, the option widgets and their refresh, the
// utility page with the ink display and its one-second timer, and the
// Save, Print and Quit buttons. The rules come from the GTK-free units
// (option-rules.h, ink-status.h, inkbox.h, print-run.h, utility-rules.h);
// this layer binds
// them to widgets and to the capability library.
#ifndef VEXA_PROGRAMS_SETTINGS_SETTINGS_WINDOW_H
#define VEXA_PROGRAMS_SETTINGS_SETTINGS_WINDOW_H

#include <gtk/gtk.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "programs/settings/cap-library.h"
#include "programs/settings/ink-status.h"
#include "programs/settings/inkbox.h"
#include "programs/settings/option-rules.h"
#include "programs/settings/utility-rules.h"

namespace settings {

// What the window works on: the capability library's functions and an
// opened handle, the printer, its queue alias and the "-a" path.
struct Session {
  CapFunctions caps;
  CapHandle* handle = nullptr;
  std::string printer;
  std::string alias;
  bool has_attribute = false;
  std::string attribute;
};

// Opens the printer's capability database (open mode 1) and settles the
// ink setting, as the program does before its window: 0, or the code that
// ends the run (printed, except for a failed read of option 44). A settings
// file that is missing or in use is said, and the defaults stand. The text
// domain "vexa-common" is the default afterwards. `title` receives option
// 44, the printer's display name.
int OpenSession(Session* session, std::string* title);
// CloseCap; a failure is printed.
void CloseSession(Session* session);

// One option's widgets; the kinds of the record follow the option.
struct OptionWidget;

class SettingsWindow {
 public:
  static constexpr int kOptionTable = 50;

  SettingsWindow(const Session& session, const std::string& title);
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Shows the window and refreshes the options for the ink setting.
  void Show();
  // Starts the one-second ink timer and runs the main loop until Quit or
  // the window closes.
  void Run();
  GtkWidget* widget() const { return window_; }
  bool quit() const { return quit_; }

  // The handlers, also for the tests.
  void RefreshOptions(int changed_id);
  void InkTimerTick();
  void Save();
  void Print();
  void Quit();
  void RunUtility(int row);
  void SetDefaultMargins();
  // The file selection for a path entry of the "I/O" page.
  void SelectFile(GtkWidget* entry);
  // A dialog that shows `text` until its OK; it does not wait.
  void ErrorDialog(const char* title, const char* text);
  // Starts the program (looked for on the search path) and waits for its
  // end while the main loop goes on (repaints, the ink timer), the window
  // greyed out meanwhile: its wait status, or -1 when it did not start
  // (with errno's code in `*error` when given).
  int RunWaited(const std::string& program, const std::vector<std::string>& args,
                int* error = nullptr);

  // The utility rows, in the page's order.
  enum Row {
    kConnection = kConnectionRow,
    kStatusMonitor = kStatusMonitorRow,
    kNozzleCheck = kNozzleCheckRow,
    kHeadCleaning = kHeadCleaningRow,
    kAlignment = kAlignmentRow,
    kAutoCutter = kAutoCutterRow
  };
  static const char* RowText(int row);

  // How often an option's menu was refilled since the window was built.
  int refills(int id) const;
  const std::string& input_path() const { return input_; }
  const std::string& output_path() const { return output_; }
  int status_flag() const { return status_flag_; }

 private:
  friend struct OptionWidget;

  // Pages.
  GtkWidget* BuildIoPage();
  GtkWidget* BuildPaperPage();
  GtkWidget* BuildLayoutPage();
  GtkWidget* BuildMainPage();
  GtkWidget* BuildColourPage();
  GtkWidget* BuildUtilityPage();
  GtkWidget* PathRow(bool input);

  // Option widgets.
  std::string Get(int id) const;
  void Set(int id, const std::string& value);
  bool Range(int id, ElementList* list) const;
  OptionWidget* Record(int id, int kind);
  GtkWidget* MenuRow(int id);
  GtkWidget* CheckButton(int id);
  GtkWidget* SpinRow(int id, double lower, double upper, double step, double page);
  GtkWidget* ScaleRow(int id);
  GtkWidget* RadioFrame(int id);
  void FillMenu(OptionWidget* w, const ElementList& list);
  void RefillMenu(int id, bool only_when_listed);
  void UpdateCheck(int id, bool only_when_listed);
  // Every widget anew from the settings, after they were all reset.
  void ShowSettings();
  void ApplyInkRule();
  void ApplyMarginLimits();
  void ApplyFitToPage();
  void SetSpin(int id, int value);
  // Stores the value a spin or scale shows when the option holds another
  // (one outside the widget's range, or none).
  void StoreShown(int id, double shown);

  // Handlers of the widgets.
  static void on_menu_changed(GtkComboBox* combo, gpointer record);
  static void on_check_toggled(GtkToggleButton* button, gpointer record);
  static void on_radio_toggled(GtkToggleButton* button, gpointer record);
  static void on_spin_changed(GtkSpinButton* spin, gpointer record);
  static void on_scale_moved(GtkAdjustment* adjustment, gpointer record);
  static void on_entry_changed(GtkEditable* entry, gpointer record);
  static gboolean on_entry_left(GtkWidget* entry, GdkEventFocus* event, gpointer record);

  // The utility page and the ink display.
  void ShowInkFrame(bool frame);
  void DrawSlot(int slot, const InkNode& node, InkShading shading);
  void CheckInkSet(const char* name);
  void RefuseRow(int row);
  // Starts a row's program without waiting; false with errno's code.
  bool StartUnwaited(const char* program, int* error);

  Session session_;
  GtkWidget* window_ = nullptr;
  GtkWidget* notebook_ = nullptr;
  bool quit_ = false;
  guint timer_ = 0;

  // The "I/O" page.
  std::string input_;
  std::string output_ = "Output.prn";
  bool to_printer_ = true;
  GtkWidget* input_entry_ = nullptr;
  GtkWidget* output_entry_ = nullptr;
  GtkWidget* output_row_ = nullptr;

  // The option widgets by option id.
  std::array<std::unique_ptr<OptionWidget>, kOptionTable> options_;
  GtkWidget* margin_frame_ = nullptr;

  // The utility page.
  int status_flag_ = kStatusNormal;
  int shade_flag_ = 0;
  bool icons_ = false;
  char** icon_ = nullptr;
  IconSlots slots_;
  std::array<GtkWidget*, kIconSlots> slot_images_{};
  GtkWidget* ink_frame_ = nullptr;
  GtkWidget* message_frame_ = nullptr;
  GtkWidget* grayscale_bar_ = nullptr;
  GtkWidget* color_bar_ = nullptr;
  // The ink-set change last acted on ("printer's/settings'"), so that one
  // mismatch is handled and shown once.
  std::string inkset_mismatch_;
  GtkWidget* inkset_dialog_ = nullptr;
};

}  // namespace settings

#endif  // VEXA_PROGRAMS_SETTINGS_SETTINGS_WINDOW_H
