// The model's adjustment library as the navigator uses it: loaded by path
// through libltdl, with the fourteen functions the navigator calls.
#ifndef VEXA_PROGRAMS_NAVI_ADJ_LIBRARY_H
#define VEXA_PROGRAMS_NAVI_ADJ_LIBRARY_H

#include <ltdl.h>

#include <string>

#include "support/adjust/adjust-functions.h"

namespace navi {

// "/usr/lib/libvexa-gap" + printer + ".so".
std::string AdjLibraryPath(const std::string& printer);

class AdjLibrary {
 public:
  AdjLibrary() = default;
  ~AdjLibrary() { Close(); }
  AdjLibrary(const AdjLibrary&) = delete;
  AdjLibrary& operator=(const AdjLibrary&) = delete;

  // Loads the library and resolves all fourteen functions. On failure it
  // prints why (error 31 with libltdl's text, or without a text for a
  // missing function), then error 31 with the path, and returns false.
  bool Load(const std::string& path);
  const AdjFunctions& functions() const { return functions_; }

  // Unloads the library once: error 31 with libltdl's text when that fails,
  // and then libltdl stays initialised.
  void Close();

 private:
  bool initialised_ = false;
  lt_dlhandle handle_ = nullptr;
  AdjFunctions functions_;
};

}  // namespace navi

#endif  // VEXA_PROGRAMS_NAVI_ADJ_LIBRARY_H
