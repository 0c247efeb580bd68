// The navigator's command line: "-P" printer or "--printer" printer, or
// nothing for the default printer.
#ifndef VEXA_PROGRAMS_NAVI_NAVI_OPTIONS_H
#define VEXA_PROGRAMS_NAVI_NAVI_OPTIONS_H

#include <string>

namespace navi {

extern const char kUsage[];

// Printer names this long or longer are ignored.
constexpr std::size_t kMaxPrinterName = 128;

struct Options {
  bool valid = true;
  bool has_printer = false;
  std::string printer;
  // For an invalid command line: the vexa_error code and its text.
  int error = 0;
  std::string error_text;
};

// Parses the arguments after the program name. Nothing is printed.
Options ParseOptions(int argc, char* const* argv);

}  // namespace navi

#endif  // VEXA_PROGRAMS_NAVI_NAVI_OPTIONS_H
