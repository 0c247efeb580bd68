// Print, without GTK: the current settings go into a one-run settings file
// that only the user may read, the outside print filter `vexa-filter` is
// run with it and waited for, and the file is removed again.
#ifndef VEXA_PROGRAMS_SETTINGS_PRINT_RUN_H
#define VEXA_PROGRAMS_SETTINGS_PRINT_RUN_H

#include <functional>
#include <string>
#include <vector>

namespace settings {

// Paths the program keeps: at most 255 characters; a longer one is refused.
constexpr std::size_t kPathMax = 255;
inline bool PathFits(const std::string& path) {
  return path.size() <= kPathMax;
}

constexpr char kSettingsTemplate[] = "/var/tmp/vexarc-temp.XXXXXX";
constexpr char kFilterProgram[] = "vexa-filter";

struct PrintJob {
  std::string printer;
  std::string settings;  // the one-run settings file
  bool has_attribute = false;
  std::string attribute;
  bool to_printer = true;
  std::string output;
  std::string input;
};

// The print filter's arguments after its name: "-f png -p printer -r
// settings", then "-at" and the attribute path, "-o" and the output path
// when printing to a file, and the input path when there is one; every
// value one argument.
std::vector<std::string> FilterArguments(const PrintJob& job);

// What Print does around the filter.
struct PrintSteps {
  // Writes the settings to the file: 0 or a vexa_error code.
  std::function<int(const std::string& path)> save;
  // Runs the filter (its name and arguments) and waits: the wait status, or
  // -1 when it could not be started.
  std::function<int(const std::vector<std::string>& argv)> run;
};

enum class PrintResult { kPrinted, kNoSettingsFile, kFilterFailed };

// Makes the settings file from kSettingsTemplate (mode 0600), saves into it
// (a failure is printed with the file's path and printing goes on), runs the
// filter and removes the file, whatever the filter did. `job.settings` is
// filled in. A file that cannot be made prints error 24 and runs nothing.
PrintResult RunPrint(PrintJob job, const PrintSteps& steps);

}  // namespace settings

#endif  // VEXA_PROGRAMS_SETTINGS_PRINT_RUN_H
