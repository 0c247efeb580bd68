// The helpers of the GTK+ 2 test scaffolding.
#include "tools/hosts/gtk-test/gtk-test.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace gtk_test {
namespace {

// Finds widgets by name, drains the main loop, watches and closes windows of other clients through
// Xlib, and saves screenshots. This callback gets the wanted name and the result slot as one pair
// through its data pointer and does nothing once the slot is filled, so the first match in
// depth-first order wins. MappedToplevels yields the window ids that CloseWindow and the second
// Screenshot take, and both Screenshot overloads end in save_png. The X calls use GDK's default
// display, so GTK must be initialised first.
void find_in(GtkWidget* widget, gpointer data) {
  auto* search = static_cast<std::pair<const char*, GtkWidget*>*>(data);
  if (search->second != nullptr) return;
  const char* name = gtk_widget_get_name(widget);
  if (name != nullptr && std::string(name) == search->first) {
    search->second = widget;
    return;
  }
  // Internal children too: the entry of a combo box, a dialog's areas.
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), find_in, data);
}

Display* x_display() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// Returns an empty path for a drawable without area, a failed read from the server or a failed
// save; the text of the error is dropped.
std::string save_png(GdkDrawable* drawable, const std::string& name) {
  gint width = 0, height = 0;
  gdk_drawable_get_size(drawable, &width, &height);
  if (width <= 0 || height <= 0) return "";
  GdkPixbuf* picture = gdk_pixbuf_get_from_drawable(nullptr, drawable, gdk_colormap_get_system(), 0,
                                                    0, 0, 0, width, height);
  if (picture == nullptr) return "";
  const std::string dir = VRK_SCREENSHOT_DIR;
  g_mkdir_with_parents(dir.c_str(), 0755);
  const std::string path = dir + "/" + name + ".png";
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(picture, path.c_str(), "png", &error, nullptr);
  if (error != nullptr) g_error_free(error);
  g_object_unref(picture);
  return saved ? path : "";
}

std::string window_title(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  // The length of 1024 counts 32-bit units, so at most 4096 bytes of title are read. A window
  // without this property leaves data null and falls through to the older name property.
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

}  // namespace

GtkWidget* Find(GtkWidget* root, const char* name) {
  std::pair<const char*, GtkWidget*> search{name, nullptr};
  find_in(root, &search);
  return search.second;
}

GtkWidget* FindAnywhere(const char* name) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next)
    found = Find(GTK_WIDGET(w->data), name);
  // Only the list belongs to the caller; the windows in it carry no extra reference to give back.
  g_list_free(windows);
  return found;
}

void Settle() {
  // A round trip to the server brings in the events the last requests
  // caused (map, expose), which may cause more.
  for (int round = 0; round < 3; ++round) {
    // Pending redraws go out first, the flush waits for the server to handle them, and only then
    // are the resulting events drained.
    gdk_window_process_all_updates();
    gdk_flush();
    // Nothing may stay pending for good, such as an idle handler that keeps itself installed, or
    // this loop does not end.
    while (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
  }
}

std::vector<std::string> VisibleToplevels() {
  std::vector<std::string> names;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next)
    if (gtk_widget_get_visible(GTK_WIDGET(w->data)))
      names.push_back(gtk_widget_get_name(GTK_WIDGET(w->data)));
  g_list_free(windows);
  return names;
}

// Captures the whole top-level window that holds the widget, not just the widget. A window that
// has not been realized has no GdkWindow and gives an empty path.
std::string Screenshot(GtkWidget* widget, const std::string& name) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  Settle();
  GdkWindow* window = gtk_widget_get_window(top);
  return window != nullptr ? save_png(window, name) : "";
}

std::vector<XWindow> MappedToplevels() {
  Display* d = x_display();
  XSync(d, False);
  std::vector<XWindow> out;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only direct children of the root are looked at, so a window that a window manager has put
  // inside a frame would not be listed itself.
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // Override-redirect windows are left out because they are menus, tooltips and the like, which
    // no window manager handles.
    if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable ||
        attributes.override_redirect)
      continue;
    out.push_back({children[i], window_title(d, children[i])});
  }
  if (children != nullptr) XFree(children);
  return out;
}

// Looks at least once, even with a timeout of 0. Titles must match exactly, the first match wins,
// and found may be null.
bool WaitForToplevel(const std::string& title, int timeout_ms, XWindow* found) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    for (const XWindow& w : MappedToplevels()) {
      if (w.title != title) continue;
      if (found != nullptr) *found = w;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

void CloseWindow(const XWindow& window) {
  Display* d = x_display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.id;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask, the server delivers the event to the client that created the window. This
  // is a request: the client decides whether to close, so callers still have to wait for the
  // effect.
  XSendEvent(d, window.id, False, NoEventMask, &event);
  // Nothing here waits for a reply, so without the flush the event could sit in Xlib's output
  // buffer.
  XFlush(d);
}

std::string Screenshot(const XWindow& window, const std::string& name) {
  // The other client may still be sizing and painting what it just mapped;
  // the foreign window takes its size when it is made.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XSync(x_display(), False);
  GdkWindow* foreign = gdk_window_foreign_new_for_display(gdk_display_get_default(), window.id);
  if (foreign == nullptr) return "";
  std::string path = save_png(foreign, name);
  g_object_unref(foreign);
  return path;
}

std::string AuthorityFor(uid_t uid, gid_t gid) {
  const char* auth = std::getenv("XAUTHORITY");
  if (auth == nullptr || access(auth, R_OK) != 0) return "";
  // The source is read whole before the target is opened, since opening truncates the target.
  std::ifstream in(auth, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string path = "/tmp/vrk-xauthority-" + std::to_string(uid);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "";
  const std::string bytes = content.str();
  // A short write and a failed change of owner both end in an empty path. Giving the file to
  // another user needs privilege, so an ordinary user can only do this for itself.
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  fchown(fd, uid, gid) == 0;
  close(fd);
  return ok ? path : "";
}

}  // namespace gtk_test
