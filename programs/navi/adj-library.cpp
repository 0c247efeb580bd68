// Loading the adjustment library through libltdl.
#include "programs/navi/adj-library.h"

#include "support/utils/vexa-utils.h"

namespace navi {

// Derives a library path from the printer name, loads that library and fills a table of its
// functions. Load and Close share the handle and the initialised flag, and a failed Load is rolled
// back through Close.
std::string AdjLibraryPath(const std::string& printer) {
  return "/usr/lib/libvexa-gap" + printer + ".so";
}

bool AdjLibrary::Load(const std::string& path) {
  Close();
  bool loaded = false;
  if (lt_dlinit() != 0) {
    vexa_error(VEXA_ERR_NO_LIBRARY, lt_dlerror());
  } else {
    // Set only once lt_dlinit has succeeded, so Close calls lt_dlexit just for a matching start.
    initialised_ = true;
    handle_ = lt_dlopen(path.c_str());
    if (handle_ == nullptr) {
      vexa_error(VEXA_ERR_NO_LIBRARY, lt_dlerror());
    } else {
      const auto lookup = [this](const char* name) { return lt_dlsym(handle_, name); };
      loaded = ResolveAdjFunctions(&functions_, lookup).empty();
      if (!loaded) vexa_error(VEXA_ERR_NO_LIBRARY, nullptr);
    }
  }
  if (!loaded) {
    vexa_error(VEXA_ERR_NO_LIBRARY, path.c_str());
    Close();
  }
  return loaded;
}

void AdjLibrary::Close() {
  // The table is reset before the unload, so no stale function pointers stay in it.
  functions_ = AdjFunctions();
  if (handle_ != nullptr) {
    const int closed = lt_dlclose(handle_);
    handle_ = nullptr;
    if (closed != 0) {
      vexa_error(VEXA_ERR_NO_LIBRARY, lt_dlerror());
      initialised_ = false;
      return;
    }
  }
  if (initialised_) {
    lt_dlexit();
    initialised_ = false;
  }
}

}  // namespace navi
