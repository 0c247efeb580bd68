// The capability library as the settings program uses it: loaded at run
// time through libltdl under its name "libvexa-caps.so.1", with the ten
// functions the program calls.
#ifndef VEXA_PROGRAMS_SETTINGS_CAP_LIBRARY_H
#define VEXA_PROGRAMS_SETTINGS_CAP_LIBRARY_H

#include <ltdl.h>

#include <string>

#include "support/caps/vexa-caps.h"

namespace settings {

constexpr char kCapLibrary[] = "libvexa-caps.so.1";

struct CapFunctions {
  decltype(&::OpenCap) OpenCap = nullptr;
  decltype(&::CloseCap) CloseCap = nullptr;
  decltype(&::SetCapOption) SetCapOption = nullptr;
  decltype(&::GetCapOption) GetCapOption = nullptr;
  decltype(&::ReferCapRange) ReferCapRange = nullptr;
  decltype(&::FixCapContext) FixCapContext = nullptr;
  decltype(&::ReferCapContext) ReferCapContext = nullptr;
  decltype(&::LoadCapContext) LoadCapContext = nullptr;
  decltype(&::SaveCapContext) SaveCapContext = nullptr;
  decltype(&::GetPaperRsc) GetPaperRsc = nullptr;
};

// libltdl must be initialised (lt_dlinit) while a library is loaded.
class CapLibrary {
 public:
  CapLibrary() = default;
  ~CapLibrary() { Close(); }
  CapLibrary(const CapLibrary&) = delete;
  CapLibrary& operator=(const CapLibrary&) = delete;

  // Loads the library and resolves the ten functions. A library that cannot
  // be loaded prints error 31 with libltdl's text; one without all ten is
  // closed again silently. False in both cases.
  bool Load(const std::string& name = kCapLibrary);
  const CapFunctions& functions() const { return functions_; }
  bool loaded() const { return handle_ != nullptr; }

  // Unloads the library; a failure prints error 31 with libltdl's text.
  void Close();

 private:
  lt_dlhandle handle_ = nullptr;
  CapFunctions functions_;
};

}  // namespace settings

#endif  // VEXA_PROGRAMS_SETTINGS_CAP_LIBRARY_H
