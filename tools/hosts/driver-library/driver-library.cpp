// Loading the driver library from its file.

#include "tools/hosts/driver-library/driver-library.h"

#include <dlfcn.h>

#include <type_traits>

namespace driverlib {

// Opens a shared library at run time and fills the public function pointers from its symbols. The
// handle is closed with the object, so the pointers must not be called after that.
DriverLibrary::~DriverLibrary() {
  if (library_ != nullptr) dlclose(library_);
}

bool DriverLibrary::Load(const std::string& path, std::string* why) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    *why = dlerror();
    return false;
  }
  // The && chain stops at the first missing symbol: the reason names that one, and later pointers
  // are not assigned.
  auto resolve = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library_, name));
    if (fn == nullptr) *why = path + " has no " + name;
    return fn != nullptr;
  };
  return resolve(open, "OpenDriver") && resolve(start_job, "StartJob") &&
         resolve(start_page, "StartPage") && resolve(band_output, "BandOutput") &&
         resolve(end_page, "EndPage") && resolve(end_job, "EndJob") &&
         resolve(close, "CloseDriver");
}

}  // namespace driverlib
