// The settings program's start, without GTK: its command line ("-P"
// printer, "-a" attribute bitmap path) and the choice of the printer and
// its queue alias from the registry.
#ifndef VEXA_PROGRAMS_SETTINGS_SETTINGS_START_H
#define VEXA_PROGRAMS_SETTINGS_SETTINGS_START_H

#include <string>

namespace settings {

extern const char kUsage[];

struct Options {
  bool valid = true;
  bool has_printer = false;
  std::string printer;
  bool has_attribute = false;
  std::string attribute;
  // For an invalid command line: the vexa_error code and the offending
  // argument.
  int error = 0;
  std::string error_text;
};

// Parses the arguments after the program name; nothing is printed.
Options ParseOptions(int argc, char* const* argv);

// The printer to set up: the "-P" one, else the registry's default printer,
// else (message 44) its first printer; it must be listed in the registry
// and be one component of a path. Then its queue alias. Messages go to
// standard error (43 when there is no printer, it is not listed or has no
// alias); false then, and the program ends with status 1.
bool ChoosePrinter(const Options& options, std::string* printer, std::string* alias);

}  // namespace settings

#endif  // VEXA_PROGRAMS_SETTINGS_SETTINGS_START_H
