// A program under test, started by a GUI test on the test's display while
// the test watches its windows: optionally in a PID namespace of its own
// (with its own /proc and stand-in processes such as a daemon named "lpd"),
// optionally as another user. Its standard error is kept.
#ifndef VRK_TOOLS_HOSTS_GTK_TEST_PROGRAM_H
#define VRK_TOOLS_HOSTS_GTK_TEST_PROGRAM_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace gtk_test {

struct ProgramSetup {
  std::vector<std::string> argv;       // argv[0] is the program's path
  std::vector<std::string> env;        // "NAME=value" added to the test's own
  bool own_processes = false;          // a PID namespace of its own (125 when none)
  std::vector<std::string> processes;  // idle processes beside it there, named before it starts
  long uid = -1;                       // run as this user and group ...
  long gid = -1;
};

class Program {
 public:
  Program() = default;
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Start(const ProgramSetup& setup);
  // Waits for the end: true with the exit status (128 + signal when it was
  // killed by one); false on time-out.
  bool Wait(int timeout_ms, int* status);
  bool running();
  void Kill();
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::string stderr_path_;
};

// Starts, waits up to `timeout_ms` and gives the exit status (-1 on
// time-out, after killing it) and the standard error.
int RunToEnd(const ProgramSetup& setup, int timeout_ms, std::string* err);

// A program whose window was shown and closed: "" in `failure` when the
// window `title` came and the program ended after closing it, with its
// exit status and standard error; else what did not happen.
struct ShownAndClosed {
  std::string failure;
  int status = -1;
  std::string err;
};
// Starts the program, waits up to `timeout_ms` for its window, saves the
// window's screenshot as `shot`, closes it and waits up to `timeout_ms`
// for the end.
ShownAndClosed ShowAndClose(const ProgramSetup& setup, const std::string& title,
                            const std::string& shot, int timeout_ms);

}  // namespace gtk_test

#endif  // VRK_TOOLS_HOSTS_GTK_TEST_PROGRAM_H
