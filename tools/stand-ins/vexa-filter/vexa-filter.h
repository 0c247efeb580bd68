// vexa-filter: a stand-in for the outside print filter that the package's
// programs start for every print job. It is what the capability library is
// made for: the job's command line becomes the driver's options (open mode
// 2, SetCapList, FixCapContext, ReferCapContext and the paper geometry), and
// the pages go to the model's driver library, whose printer stream leaves
// through a process named "vexatoprinter" to standard output.
//
// Each input form ("-f raw", ...) is a function of its own over the pieces
// below; main() picks it by the value of "-f".
#ifndef VRK_TOOLS_STAND_INS_VEXA_FILTER_VEXA_FILTER_H
#define VRK_TOOLS_STAND_INS_VEXA_FILTER_VEXA_FILTER_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/hosts/print-road/print-road.h"

namespace vexa_filter {

// The arguments after the program's name.
using Args = std::vector<std::string>;

// Exit statuses: 0 printed, 1 refused or failed, 2 a form that is not known.
constexpr int kPrinted = 0;
constexpr int kFailed = 1;
constexpr int kUnknownForm = 2;

// A line "vexa-filter: <text>" on standard error.
void Complain(const std::string& text);

// The value after the first `flag`, or "".
std::string ValueOf(const Args& args, const std::string& flag);

// The command line settled into the driver's options for `printer`; false
// after a complaint naming the refused argument.
// With `settings_file`, the settings of that file take the defaults' place.
bool SettleOptions(const std::string& printer, const Args& args, printroad::Settings* settings,
                   const std::string& settings_file = "");

// The printer's driver library ("/usr/lib/lib" + printer + ".so"); false
// after a complaint.
bool LoadDriver(const std::string& printer, printroad::DriverLibrary* driver);

// The printer's end of the filter: a child process named "vexatoprinter",
// in the filter's process group, that carries the stream written to
// stream() on to standard output.
class PrinterOutput {
 public:
  PrinterOutput() = default;
  ~PrinterOutput();
  PrinterOutput(const PrinterOutput&) = delete;
  PrinterOutput& operator=(const PrinterOutput&) = delete;

  // False after a complaint.
  bool Start();
  std::FILE* stream() const { return stream_; }
  // Closes the stream and waits for the child: true when every byte went
  // out, else false after a complaint.
  bool Finish();

 private:
  std::FILE* stream_ = nullptr;
  std::vector<char> buffer_;  // the stream's, as large as the pipe
  pid_t child_ = -1;
};

// The forms.
// "-f raw": the pages' lines on standard input, as the CUPS filter writes
// them (see raw-form.cpp).
int RunRaw(const Args& args);
// "-f png": a PNG picture with the settings program's settings file (see
// png-form.cpp).
int RunPng(const Args& args);

}  // namespace vexa_filter

#endif  // VRK_TOOLS_STAND_INS_VEXA_FILTER_VEXA_FILTER_H
