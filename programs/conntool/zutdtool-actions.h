// What the connection tool's buttons do outside the window: the test page
// written straight to the device, the setup program run and waited for,
// and the lines the tool reports on standard error.
#ifndef VEXA_PROGRAMS_CONNTOOL_ZUTDTOOL_ACTIONS_H
#define VEXA_PROGRAMS_CONNTOOL_ZUTDTOOL_ACTIONS_H

#include <string>
#include <vector>

namespace conntool {

extern const char kSetupProgram[];
extern const char kTestPage[];
extern const char kWarning[];
extern const char kError[];

// Writes "<kind>: <message>\n" to standard error.
void Report(const char* kind, const std::string& message);

// Writes "Printer name: <alias>\nDevice Path: <device>\n\n" and then the
// whole test page into the device. The device is never created: it must
// exist as a character device (or a named pipe with a reader). False with
// the reason ("<path>: <system text>") otherwise; nothing is written when
// the test page cannot be read.
bool WriteTestPage(const std::string& device, const std::string& alias,
                   const std::string& page_path, std::string* why);

// Runs the setup program with `args` and waits for it: true when it ended
// with status 0, else false with the reason.
bool RunSetup(const std::vector<std::string>& args, std::string* why);

}  // namespace conntool

#endif  // VEXA_PROGRAMS_CONNTOOL_ZUTDTOOL_ACTIONS_H
