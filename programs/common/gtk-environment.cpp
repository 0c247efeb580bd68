// The environment through which GTK+ 2 loads code: modules named outright,
// the folders modules, engines, input methods and image loaders are looked
// up in, and the files (resource files, module caches) that name them. The
// home folder counts too: its ".gtkrc-2.0" may name an input method file.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "programs/common/program-support.h"

namespace vexa_program {

const std::vector<std::string>& GtkCodeLoadingVariables() {
  static const std::vector<std::string> names = {
      "GTK_MODULES",          "GTK_PATH",          "GTK_EXE_PREFIX",     "GTK_DATA_PREFIX",
      "GTK2_RC_FILES",        "GTK_RC_FILES",      "GTK_IM_MODULE_FILE", "GDK_PIXBUF_MODULE_FILE",
      "GDK_PIXBUF_MODULEDIR", "GIO_EXTRA_MODULES", "GIO_MODULE_DIR",     "GSETTINGS_BACKEND",
      "PANGO_RC_FILE",        "PANGO_SYSCONFDIR",  "PANGO_LIBDIR",       "GCONV_PATH",
  };
  return names;
}

void ClearGtkCodeLoadingEnvironment() {
  for (const std::string& name : GtkCodeLoadingVariables())
    unsetenv(name.c_str());
  const passwd* user = getpwuid(geteuid());
  if (user != nullptr && user->pw_dir != nullptr)
    setenv("HOME", user->pw_dir, 1);
  else
    unsetenv("HOME");
}

}  // namespace vexa_program
