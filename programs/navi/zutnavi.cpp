// zutnavi: the print-head alignment wizard. It walks the user through the
// pages of the printer model's adjustment library, which prints the
// alignment sheets and sends the chosen values through the print queue.
//
// Usage: zutnavi [-P printer]
#include <gtk/gtk.h>
#include <libintl.h>

#include <cstdio>

#include "programs/navi/navi-dialog.h"
#include "programs/navi/navi-options.h"
#include "support/utils/vexa-utils.h"

int main(int argc, char** argv) {
  if (GetActiveSpooler() != VEXA_SPOOLER_LPD) {
    vexa_error(VEXA_ERR_NOT_LPD, nullptr);
    return 1;
  }
  bindtextdomain("vexa-common", "/usr/share/locale");
  bind_textdomain_codeset("vexa-common", "UTF-8");
  textdomain("vexa-common");
  gtk_init(&argc, &argv);

  const navi::Options options = navi::ParseOptions(argc, argv);
  if (!options.valid) {
    vexa_error(options.error, options.error_text.c_str());
    std::fputs(navi::kUsage, stderr);
    return 1;
  }
  navi::NaviDialog dialog;
  if (!dialog.Open(options)) return 1;
  dialog.Run();
  return 0;
}
