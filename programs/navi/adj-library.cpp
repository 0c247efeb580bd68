// Loading the adjustment library through libltdl.
#include "programs/navi/adj-library.h"

#include "support/utils/vexa-utils.h"

namespace navi {
namespace {

template <class Fn>
bool resolve(lt_dlhandle handle, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(lt_dlsym(handle, name));
  return *fn != nullptr;
}

}  // namespace

std::string AdjLibraryPath(const std::string& printer) {
  return "/usr/lib/libvexa-gap" + printer + ".so";
}

bool AdjLibrary::Load(const std::string& path) {
  Close();
  bool loaded = false;
  if (lt_dlinit() != 0) {
    vexa_error(VEXA_ERR_NO_LIBRARY, lt_dlerror());
  } else {
    initialised_ = true;
    handle_ = lt_dlopen(path.c_str());
    if (handle_ == nullptr) {
      vexa_error(VEXA_ERR_NO_LIBRARY, lt_dlerror());
    } else {
      AdjFunctions& f = functions_;
      loaded = resolve(handle_, "OpenAdj", &f.OpenAdj) &&
               resolve(handle_, "CloseAdj", &f.CloseAdj) &&
               resolve(handle_, "ReferAdjID", &f.ReferAdjID) &&
               resolve(handle_, "ReferAdjPage", &f.ReferAdjPage) &&
               resolve(handle_, "SetAdjValue", &f.SetAdjValue) &&
               resolve(handle_, "FixAdjPage", &f.FixAdjPage) &&
               resolve(handle_, "CancelAdjPage", &f.CancelAdjPage) &&
               resolve(handle_, "StartAdjPage", &f.StartAdjPage) &&
               resolve(handle_, "GetAlignValue", &f.GetAlignValue) &&
               resolve(handle_, "GetPixName", &f.GetPixName) &&
               resolve(handle_, "SetPage", &f.SetPage) &&
               resolve(handle_, "SetInkCartridge", &f.SetInkCartridge) &&
               resolve(handle_, "SetCpix", &f.SetCpix) && resolve(handle_, "GetPage", &f.GetPage);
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
