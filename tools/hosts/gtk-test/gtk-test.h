// gtk-test: scaffolding for the GTK+ 2 programs' tests. A test binary built
// with vrk_add_gui_gtest runs its tests on a private Xvfb display (it starts
// itself again under xvfb-run when it has none), with `gtk_test_init`, so
// that every GTK warning or critical ends the test; "C" messages; and no
// accessibility bridge. The helpers find widgets by name, let events settle,
// watch the windows of other programs on the display and write screenshots
// into the build folder for people to look at.
#ifndef VRK_TOOLS_HOSTS_GTK_TEST_GTK_TEST_H
#define VRK_TOOLS_HOSTS_GTK_TEST_GTK_TEST_H

#include <gtk/gtk.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace gtk_test {

// The widget named `name` at or below `root`, or null.
GtkWidget* Find(GtkWidget* root, const char* name);
// The widget named `name` in any top-level window of this process, or null.
GtkWidget* FindAnywhere(const char* name);
// Runs the main loop until nothing is pending.
void Settle();
// The names of this process's visible top-level windows.
std::vector<std::string> VisibleToplevels();

// Writes a PNG of the widget's window into the screenshot folder of the
// build as `name`.png; the path, or "" when it could not be written.
std::string Screenshot(GtkWidget* widget, const std::string& name);

// A mapped top-level window of any client of the display.
struct XWindow {
  unsigned long id = 0;
  std::string title;
};
std::vector<XWindow> MappedToplevels();
// Waits until a mapped top-level window has this title.
bool WaitForToplevel(const std::string& title, int timeout_ms, XWindow* found);
// Asks the window's client to close it, as a window manager would.
void CloseWindow(const XWindow& window);
// A PNG of another client's window, as Screenshot.
std::string Screenshot(const XWindow& window, const std::string& name);

// An X authority file in /tmp that `uid` may read, for a program started
// under that user; "" when the display needs none or it cannot be made.
std::string AuthorityFor(uid_t uid, gid_t gid);

}  // namespace gtk_test

#endif  // VRK_TOOLS_HOSTS_GTK_TEST_GTK_TEST_H
