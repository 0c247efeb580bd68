// Loading the capability library through libltdl.
#include "programs/settings/cap-library.h"

#include "support/utils/vexa-utils.h"

namespace settings {
namespace {

// Binds a shared library's functions at run time and lets go of them again. Load begins with
// Close, opens the library and looks up its symbols one by one into a table; Close empties that
// table together with the handle, so the pointers do not outlast the library they lead into.
template <class Fn>
bool resolve(lt_dlhandle handle, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(lt_dlsym(handle, name));
  return *fn != nullptr;
}

}  // namespace

bool CapLibrary::Load(const std::string& name) {
  Close();
  handle_ = lt_dlopen(name.c_str());
  if (handle_ == nullptr) {
    vexa_error(VEXA_ERR_NO_LIBRARY, lt_dlerror());
    return false;
  }
  CapFunctions& f = functions_;
  // The && chain ends at the first missing name, so later pointers stay null. The block below then
  // drops those already found: the table ends up complete or empty.
  const bool all = resolve(handle_, "OpenCap", &f.OpenCap) &&
                   resolve(handle_, "CloseCap", &f.CloseCap) &&
                   resolve(handle_, "SetCapOption", &f.SetCapOption) &&
                   resolve(handle_, "GetCapOption", &f.GetCapOption) &&
                   resolve(handle_, "ReferCapRange", &f.ReferCapRange) &&
                   resolve(handle_, "FixCapContext", &f.FixCapContext) &&
                   resolve(handle_, "ReferCapContext", &f.ReferCapContext) &&
                   resolve(handle_, "LoadCapContext", &f.LoadCapContext) &&
                   resolve(handle_, "SaveCapContext", &f.SaveCapContext) &&
                   resolve(handle_, "GetPaperRsc", &f.GetPaperRsc);
  if (!all) {
    lt_dlclose(handle_);
    handle_ = nullptr;
    functions_ = CapFunctions();
  }
  return all;
}

void CapLibrary::Close() {
  functions_ = CapFunctions();
  if (handle_ == nullptr) return;
  const int closed = lt_dlclose(handle_);
  handle_ = nullptr;
  if (closed != 0) vexa_error(VEXA_ERR_NO_LIBRARY, lt_dlerror());
}

}  // namespace settings
