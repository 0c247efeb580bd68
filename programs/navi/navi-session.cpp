// Choosing the printer and opening the model's adjustment library.
#include "programs/navi/navi-session.h"

#include <cstdlib>

#include "programs/common/program-support.h"
#include "support/adjust/print_command.h"
#include "support/utils/vexa-utils.h"

namespace navi {
namespace {

// A registry text, or "" for none; the caller's copy.
std::string take(char* text) {
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

}  // namespace

bool ChoosePrinter(const Options& options, std::string* printer) {
  bool found = false;
  if (options.has_printer) {
    *printer = options.printer;
    found = true;
  } else if (char* name = GetDefaultPrinter(1)) {
    *printer = take(name);
    found = true;
  } else {
    vexa_error(VEXA_ERR_NO_DEFAULT_PRINTER, nullptr);
    if (char** names = GetModelListName(1)) {
      if (names[0] != nullptr) {
        *printer = names[0];
        found = true;
      }
      for (char** n = names; *n != nullptr; ++n)
        std::free(*n);
      std::free(names);
    }
  }
  if (!found) {
    vexa_error(VEXA_ERR_PRINTER_NOT_FOUND, nullptr);
    return false;
  }
  // The name becomes part of the library's path and of file paths.
  if (!vexa_program::IsRegisteredPrinter(*printer)) {
    vexa_error(VEXA_ERR_PRINTER_NOT_FOUND, printer->c_str());
    return false;
  }
  return true;
}

bool Session::Prepare(const Options& options) {
  if (!ChoosePrinter(options, &printer_)) return false;
  const std::string alias = take(GetAliasName(printer_.c_str()));
  // The print command is one text split at blanks: the alias must stay one
  // argument of it.
  char command[256];
  if (alias.empty() || print_command_for_alias(alias.c_str(), command, sizeof command) != 0) {
    vexa_error(VEXA_ERR_PRINTER_NOT_FOUND, alias.empty() ? printer_.c_str() : alias.c_str());
    return false;
  }
  if (!library_.Load(AdjLibraryPath(printer_))) return false;
  const AdjFunctions& lib = library_.functions();
  AdjHandle* handle = lib.OpenAdj(command, printer_.c_str());
  if (handle == nullptr) {
    vexa_error(VEXA_ERR_NO_MEMORY, nullptr);
    library_.Close();
    return false;
  }
  navigator_ = std::make_unique<Navigator>(lib, handle, printer_);
  return true;
}

void Session::Quit() {
  if (quit_) return;
  quit_ = true;
  if (navigator_) navigator_->Close();
  library_.Close();
}

}  // namespace navi
