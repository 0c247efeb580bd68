// Parsing the navigator's command line with getopt_long, as the package's
// programs always have: option string "P:", no messages of getopt's own.
#include "programs/navi/navi-options.h"

#include <getopt.h>

#include <cstring>
#include <vector>

#include "vexa/vexa_errors.h"

namespace navi {

const char kUsage[] = "Usage: -P [printer] or Not use argument for default printer.\n";

Options ParseOptions(int argc, char* const* argv) {
  Options out;
  // getopt permutes its vector, so it works on a copy; it is set back to
  // the start for every parse.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  static const option kLong[] = {{"printer", required_argument, nullptr, 'P'},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 0;
  int c;
  while ((c = getopt_long(argc, args.data(), "P:", kLong, nullptr)) != -1) {
    if (c == 'P') {
      if (std::strlen(optarg) < kMaxPrinterName) {
        out.printer = optarg;
        out.has_printer = true;
      }
      continue;
    }
    out.valid = false;
    if (optind >= 1 && std::strcmp(args[optind - 1], "-P") == 0) {
      out.error = VEXA_ERR_BAD_OPTION_VALUE;
      out.error_text = "-P";
    } else {
      out.error = VEXA_ERR_INVALID_OPTION;
      out.error_text = argc > 1 ? argv[1] : "";
    }
    return out;
  }
  if (optind < argc) {
    out.valid = false;
    out.error = VEXA_ERR_INVALID_OPTION;
    out.error_text = args[optind];
  }
  return out;
}

}  // namespace navi
