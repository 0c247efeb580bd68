/* A GTK module that leaves a mark when GTK loads it: it creates the file
 * that $VRK_GTK_MODULE_MARK names. */
#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  const char* mark = getenv("VRK_GTK_MODULE_MARK");
  if (mark == NULL) return;
  int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}
