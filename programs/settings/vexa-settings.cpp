// vexa-settings: the print-settings program. It shows the printer's print
// options from its capability database, saves them as the defaults of
// "/etc/vexarc", prints a file through the print filter with them, shows
// the ink levels and runs the maintenance utilities.
//
// Usage: vexa-settings [-P printer] [-a attribute bitmap path]
#include <gtk/gtk.h>
#include <ltdl.h>

#include <cstdio>

#include "programs/settings/cap-library.h"
#include "programs/settings/settings-start.h"
#include "programs/settings/settings-window.h"
#include "support/utils/vexa-utils.h"

namespace {

// The window's run: 0, or 1 when a step reported a failure.
int run_gui(char* program, const settings::Options& options, const std::string& printer,
            const std::string& alias) {
  // GTK gets the program's name alone: the command line held only the
  // program's own options.
  char* gtk_args[] = {program, nullptr};
  int gtk_argc = 1;
  char** gtk_argv = gtk_args;
  gtk_init(&gtk_argc, &gtk_argv);

  settings::CapLibrary library;
  if (!library.Load()) return 1;
  settings::Session session;
  session.caps = library.functions();
  session.printer = printer;
  session.alias = alias;
  session.has_attribute = options.has_attribute;
  session.attribute = options.attribute;
  std::string title;
  if (settings::OpenSession(&session, &title) != 0) return 1;
  {
    settings::SettingsWindow window(session, title);
    window.Show();
    window.Run();
  }
  settings::CloseSession(&session);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (GetActiveSpooler() != VEXA_SPOOLER_LPD) {
    vexa_error(VEXA_ERR_NOT_LPD, nullptr);
    return 1;
  }
  if (lt_dlinit() != 0) {
    vexa_error(VEXA_ERR_NO_LIBRARY, lt_dlerror());
    return 1;
  }
  const settings::Options options = settings::ParseOptions(argc, argv);
  int status = 1;
  std::string printer, alias;
  if (!options.valid) {
    vexa_error(options.error, options.error_text.c_str());
    std::fputs(settings::kUsage, stderr);
  } else if (settings::ChoosePrinter(options, &printer, &alias)) {
    status =
        run_gui(argc > 0 ? argv[0] : const_cast<char*>("vexa-settings"), options, printer, alias);
  }
  lt_dlexit();
  return status;
}
