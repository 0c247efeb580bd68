// zutd-tool: shows the printers of the daemon registry and changes one
// printer's queue alias, connection and default state through the setup
// program; its Test prints a test page straight to the device. Run as
// root; it takes no options.
#include <gtk/gtk.h>
#include <libintl.h>
#include <unistd.h>

#include "programs/common/program-support.h"
#include "programs/conntool/zutdtool.h"

int main(int argc, char** argv) {
  const bool root = geteuid() == 0;
  // With root's rights, GTK must load no code the caller names.
  if (root) vexa_program::ClearGtkCodeLoadingEnvironment();
  bindtextdomain("vexa-common", "/usr/share/locale");
  bind_textdomain_codeset("vexa-common", "UTF-8");
  textdomain("vexa-common");
  // GTK gets the program's name alone, so that no option of its own (a
  // module to load among them) reaches it.
  char* gtk_args[] = {argc > 0 ? argv[0] : const_cast<char*>("zutd-tool"), nullptr};
  int gtk_argc = 1;
  char** gtk_argv = gtk_args;
  gtk_init(&gtk_argc, &gtk_argv);

  if (!root) {
    conntool::NoAuthorityDialog([](gpointer) { gtk_main_quit(); }, nullptr);
    gtk_main();
    return 1;
  }
  conntool::ConnectionWindow window;
  if (!window.Open()) return 1;
  window.Run();
  return window.exit_status();
}
