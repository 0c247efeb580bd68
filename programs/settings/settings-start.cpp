// The settings program's command line and printer.
#include "programs/settings/settings-start.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "programs/common/program-support.h"
#include "support/utils/vexa-utils.h"

namespace settings {
namespace {

// A text the registry reader returned, or "" for null; frees it.
std::string take(char* text) {
  std::string out = text != nullptr ? text : "";
  std::free(text);
  return out;
}

std::string first_printer() {
  char** names = GetModelListName(1);
  if (names == nullptr) return "";
  std::string first = names[0] != nullptr ? names[0] : "";
  for (char** n = names; *n != nullptr; ++n)
    std::free(*n);
  std::free(names);
  return first;
}

}  // namespace

const char kUsage[] =
    "Usage: -P [printer] (Not use argument for default printer) -a [attribute bitmap path].\n";

Options ParseOptions(int argc, char* const* argv) {
  Options out;
  // getopt permutes its vector, so it works on a copy, from the start.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  opterr = 0;
  optind = 0;
  int c;
  for (;;) {
    // Every option takes a value, so each call starts on a new argument:
    // the first one from optind on that is an option (getopt moves only
    // the arguments before optind). A refused one is named as it was given.
    std::size_t next = static_cast<std::size_t>(std::max(optind, 1));
    while (next < static_cast<std::size_t>(argc) && (args[next][0] != '-' || args[next][1] == '\0'))
      ++next;
    const char* argument = next < static_cast<std::size_t>(argc) ? args[next] : "";
    if ((c = getopt(argc, args.data(), "a:P:")) == -1) break;
    if (c == 'P') {
      out.has_printer = true;
      out.printer = optarg;
    } else if (c == 'a') {
      out.has_attribute = true;
      out.attribute = optarg;
    } else {
      // An unknown option or a missing value.
      out.valid = false;
      out.error = optopt == 'P' ? VEXA_ERR_BAD_OPTION_VALUE : VEXA_ERR_INVALID_OPTION;
      out.error_text = argument;
      return out;
    }
  }
  if (optind < argc) {
    out.valid = false;
    out.error = VEXA_ERR_INVALID_OPTION;
    out.error_text = args[static_cast<std::size_t>(optind)];
  }
  return out;
}

bool ChoosePrinter(const Options& options, std::string* printer, std::string* alias) {
  if (options.has_printer) {
    *printer = options.printer;
  } else {
    *printer = take(GetDefaultPrinter(1));
    if (printer->empty()) {
      vexa_error(VEXA_ERR_NO_DEFAULT_PRINTER, nullptr);
      *printer = first_printer();
      if (printer->empty()) {
        vexa_error(VEXA_ERR_PRINTER_NOT_FOUND, nullptr);
        return false;
      }
    }
  }
  // The name goes into the capability files' paths and the text domain.
  if (!vexa_program::IsRegisteredPrinter(*printer)) {
    vexa_error(VEXA_ERR_PRINTER_NOT_FOUND, printer->c_str());
    return false;
  }
  *alias = take(GetAliasName(printer->c_str()));
  if (alias->empty()) {
    vexa_error(VEXA_ERR_PRINTER_NOT_FOUND, printer->c_str());
    return false;
  }
  return true;
}

}  // namespace settings
