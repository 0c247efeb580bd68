// The connection tool's window "zutdtool" and, for a user without root's
// rights, its one dialog "msg_no_authority".
#ifndef VEXA_PROGRAMS_CONNTOOL_ZUTDTOOL_H
#define VEXA_PROGRAMS_CONNTOOL_ZUTDTOOL_H

#include <gtk/gtk.h>

#include "programs/conntool/zutdtool-logic.h"

namespace conntool {

class ConnectionWindow {
 public:
  // `probe` tells which parallel ports may be offered.
  explicit ConnectionWindow(Probe probe = DeviceAccessible);
  ~ConnectionWindow();
  ConnectionWindow(const ConnectionWindow&) = delete;
  ConnectionWindow& operator=(const ConnectionWindow&) = delete;

  // Builds and shows the window and loads the registry; false (the
  // program ends with status 1) when there is none to show.
  bool Open();
  // Runs the GTK main loop until the tool ends.
  void Run();
  bool ended() const { return ended_; }
  int exit_status() const { return exit_status_; }
  GtkWidget* widget() const { return window_; }

  // What the form shows now.
  Form CurrentForm() const;

  // The handlers of the window's combos and buttons.
  void model_selection_changed();
  void method_changed();
  void zutdtool_test_setting();
  void zutdtool_write_setting();

 private:
  void End(int status);
  void ShowForm(const Form& form);
  void RebuildPorts(Method method, const std::string& shown);
  Method MethodShown() const;

  Probe probe_;
  Registry registry_;
  GtkWidget* window_ = nullptr;
  GtkWidget* model_ = nullptr;
  GtkWidget* device_ = nullptr;
  GtkWidget* port_ = nullptr;
  GtkWidget* port_label_ = nullptr;
  GtkWidget* alias_ = nullptr;
  GtkWidget* default_ = nullptr;
  GtkWidget* ok_ = nullptr;
  gulong device_changed_ = 0;
  bool ended_ = false;
  int exit_status_ = 0;
};

// The dialog "msg_no_authority"; `on_close` runs when it is answered or
// closed.
GtkWidget* NoAuthorityDialog(void (*on_close)(gpointer), gpointer data);

}  // namespace conntool

#endif  // VEXA_PROGRAMS_CONNTOOL_ZUTDTOOL_H
