// The printer name check: a name from the command line or the registry
// becomes part of library and file paths, so it must stay one component of
// a path and be one the registry lists.
#include <cstdlib>

#include "programs/common/program-support.h"
#include "support/utils/vexa-utils.h"

namespace vexa_program {

bool IsSafePrinterName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool IsRegisteredPrinter(const std::string& name) {
  if (!IsSafePrinterName(name)) return false;
  char** names = GetModelListName(1);
  if (names == nullptr) return false;
  bool found = false;
  for (char** n = names; *n != nullptr; ++n) {
    found = found || name == *n;
    std::free(*n);
  }
  std::free(names);
  return found;
}

}  // namespace vexa_program
