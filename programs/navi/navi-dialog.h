// The navigator's one window, the dialog "zutnavi_dialog", bound to the
// navigator: it shows the page the navigator gives and hands it the
// presses.
#ifndef VEXA_PROGRAMS_NAVI_NAVI_DIALOG_H
#define VEXA_PROGRAMS_NAVI_NAVI_DIALOG_H

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "programs/navi/navi-session.h"

namespace navi {

// Where the pictures of the pages are.
std::string PicturePath(const std::string& name);

class NaviDialog {
 public:
  NaviDialog();
  ~NaviDialog();
  NaviDialog(const NaviDialog&) = delete;
  NaviDialog& operator=(const NaviDialog&) = delete;

  // Builds and shows the dialog, prepares the navigator for the printer
  // and shows the first page. False (the messages are out) when the
  // navigator cannot be prepared.
  bool Open(const Options& options);
  // Runs the GTK main loop until the navigator quits.
  void Run();
  // Closes the library's handle, leaves the main loop and unloads the
  // library; Cancel, the last OK and the dialog's destruction all come
  // here, and only the first call does anything.
  void Quit();

  GtkWidget* widget() const { return dialog_; }
  Session& session() { return session_; }

 private:
  static void on_button(GtkButton* button, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  void Press(Button button);
  void HideControls();
  void Show(const PageView& view);
  std::vector<std::string> Entries() const;

  Session session_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* picture_ = nullptr;
  GtkWidget* message_ = nullptr;
  GtkWidget* labels_[kComboCount] = {};
  GtkWidget* combos_[kComboCount] = {};
  GtkWidget* entries_[kComboCount] = {};
  GtkWidget* buttons_[kButtonCount] = {};
  int shown_combos_ = 0;
  bool quit_ = false;
};

}  // namespace navi

#endif  // VEXA_PROGRAMS_NAVI_NAVI_DIALOG_H
