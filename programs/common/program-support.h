// What the package's GUI programs share and GTK does not need to know
// about: the check of a printer name before it goes into a path, the
// clearing of the environment through which GTK+ 2 loads code, and the
// start of an outside program that is waited for.
#ifndef VEXA_PROGRAMS_COMMON_PROGRAM_SUPPORT_H
#define VEXA_PROGRAMS_COMMON_PROGRAM_SUPPORT_H

#include <string>
#include <vector>

namespace vexa_program {

// True when `name` is not empty, is made only of letters, digits, "_", "."
// and "-", and holds no "..", so that it stays one path component.
bool IsSafePrinterName(const std::string& name);

// True when `name` is safe and some printer of "/etc/zutdrc" has it. The
// registry reader's own messages go to standard error.
bool IsRegisteredPrinter(const std::string& name);

// The environment variables through which GTK+ 2 and the libraries below
// it load code or files that name code.
const std::vector<std::string>& GtkCodeLoadingVariables();

// Unsets every variable of GtkCodeLoadingVariables() and makes HOME the
// effective user's home (GTK reads its resource file there); a program run
// with root's rights calls it before GTK starts.
void ClearGtkCodeLoadingEnvironment();

// Starts the program at the absolute `path` with `args` after its name, no
// shell and no search path, with standard input from /dev/null, and waits
// for it. The wait status, or -1 with `*error` set (errno) when it could
// not be started.
int RunAndWait(const std::string& path, const std::vector<std::string>& args, int* error);

// As RunAndWait, but a `name` without "/" is looked for on the search path.
int RunFoundAndWait(const std::string& name, const std::vector<std::string>& args, int* error);

// Starts `name` (looked for on the search path) with `args`, standard input
// from /dev/null and standard error into /dev/null, and does not wait: the
// child's process id, which the caller reaps, or -1 with `*error` set.
int StartFound(const std::string& name, const std::vector<std::string>& args, int* error);

// As StartFound, but standard error stays the caller's: for a program that
// the caller waits for in its main loop and whose messages count.
int StartFoundKeepingErrors(const std::string& name, const std::vector<std::string>& args,
                            int* error);

}  // namespace vexa_program

#endif  // VEXA_PROGRAMS_COMMON_PROGRAM_SUPPORT_H
