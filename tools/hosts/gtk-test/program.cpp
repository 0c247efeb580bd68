// Starting a program under test.
#include "tools/hosts/gtk-test/program.h"

#include "tools/hosts/gtk-test/gtk-test.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

// Runs a program in a child process under a chosen user and environment, with its stderr going to
// a file. Start forks, and the child reaches exec_program either directly or through
// run_in_own_processes, which first sets up a PID namespace with named idle processes. Wait reaps
// the child once and stores its status, on which running, Kill and the destructor rely. RunToEnd
// and ShowAndClose wrap this sequence. A death by signal is reported as 128 plus the signal
// number, so SIGKILL gives 137.
extern char** environ;

namespace gtk_test {
namespace {

// Keeps the stderr files of several programs started by one test process apart.
int g_counter = 0;

constexpr int kNoProcessesOfItsOwn = 125;

[[noreturn]] void exec_program(const ProgramSetup& setup, const std::string& err_path) {
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The copy made by dup2 does not inherit close-on-exec, so stderr survives the exec while the
  // original descriptor closes.
  if (err >= 0) dup2(err, STDERR_FILENO);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, STDIN_FILENO);
  // putenv keeps the pointer instead of copying; the strings in setup stay alive until the exec
  // replaces the process.
  for (const std::string& e : setup.env)
    putenv(const_cast<char*>(e.c_str()));
  // Groups must change before the user: once the uid is dropped, the process may no longer set
  // them. A negative id leaves that identity as it is.
  if (setup.gid >= 0 && (setgroups(0, nullptr) != 0 ||
                         setresgid(static_cast<gid_t>(setup.gid), static_cast<gid_t>(setup.gid),
                                   static_cast<gid_t>(setup.gid)) != 0))
    _exit(126);
  if (setup.uid >= 0 && setresuid(static_cast<uid_t>(setup.uid), static_cast<uid_t>(setup.uid),
                                  static_cast<uid_t>(setup.uid)) != 0)
    _exit(126);
  std::vector<char*> argv;
  for (const std::string& a : setup.argv)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // execv does not search PATH, so the first argument has to be a path to the program.
  execv(argv[0], argv.data());
  _exit(127);
}

// As process 1 of a new PID namespace: its own /proc, the idle processes,
// then the program in their midst. The program looks at the process list
// as it starts, so it is started only once every idle process has its
// name: a loaded machine may leave a new process waiting long before it
// runs. 125 when the namespace or its processes cannot be had.
[[noreturn]] void run_in_own_processes(const ProgramSetup& setup, const std::string& err_path) {
  // The new PID namespace applies to children only, so the fork below is what creates its process
  // 1.
  if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(kNoProcessesOfItsOwn);
  const pid_t init = fork();
  if (init < 0) _exit(kNoProcessesOfItsOwn);
  if (init == 0) {
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
      _exit(kNoProcessesOfItsOwn);
    // Each idle process writes a byte here once it has its name.
    int named[2];
    if (pipe2(named, O_CLOEXEC) != 0) _exit(kNoProcessesOfItsOwn);
    for (const std::string& name : setup.processes) {
      const pid_t idle = fork();
      if (idle < 0) _exit(kNoProcessesOfItsOwn);
      if (idle == 0) {
        close(named[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The kernel cuts names to 15 bytes.
        if (prctl(PR_SET_NAME, name.c_str()) != 0) _exit(1);
        (void)!write(named[1], "n", 1);
        close(named[1]);
        for (;;)
          pause();
      }
    }
    // While this process held a write end, the read below would never report end of file. It comes
    // once every idle process has written or died.
    close(named[1]);
    std::size_t count = 0;
    for (;;) {
      char byte;
      const ssize_t got = read(named[0], &byte, 1);
      if (got == 1) ++count;
      if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    close(named[0]);
    // A lower count means an idle process ended before it had its name.
    if (count != setup.processes.size()) _exit(kNoProcessesOfItsOwn);
    const pid_t program = fork();
    if (program < 0) _exit(kNoProcessesOfItsOwn);
    if (program == 0) exec_program(setup, err_path);
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    // When process 1 exits, the kernel kills what is left in the namespace, the idle processes
    // included.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  int status = 0;
  while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

Program::~Program() {
  Kill();
}

bool Program::Start(const ProgramSetup& setup) {
  stderr_path_ =
      "/tmp/vrk-program-" + std::to_string(getpid()) + "-" + std::to_string(++g_counter) + ".err";
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // A group of its own, so that Kill reaches everything it started.
    setpgid(0, 0);
    if (setup.own_processes) run_in_own_processes(setup, stderr_path_);
    exec_program(setup, stderr_path_);
  }
  // Parent and child both set the group, so it exists whichever runs first, and Kill can signal it
  // right after Start.
  setpgid(pid_, pid_);
  ended_ = false;
  return true;
}

// A timeout of 0 polls once. After the end the stored status is returned, since a child can be
// reaped only once; on false, status is not written.
bool Program::Wait(int timeout_ms, int* status) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!ended_) {
    int raw;
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      ended_ = true;
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *status = status_;
  return true;
}

bool Program::running() {
  int status;
  return pid_ > 0 && !Wait(0, &status);
}

void Program::Kill() {
  if (pid_ <= 0 || ended_) return;
  // The negative id signals the whole process group, not just the child.
  kill(-pid_, SIGKILL);
  int status;
  Wait(5000, &status);
}

std::string Program::Stderr() const {
  std::ifstream in(stderr_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int RunToEnd(const ProgramSetup& setup, int timeout_ms, std::string* err) {
  Program p;
  if (!p.Start(setup)) return -1;
  int status = -1;
  if (!p.Wait(timeout_ms, &status)) {
    p.Kill();
    // -1 stands for a failed start or a timeout and cannot clash with a real status, which is 0 or
    // more.
    status = -1;
  }
  if (err != nullptr) *err = p.Stderr();
  return status;
}

ShownAndClosed ShowAndClose(const ProgramSetup& setup, const std::string& title,
                            const std::string& shot, int timeout_ms) {
  ShownAndClosed run;
  Program p;
  if (!p.Start(setup)) {
    run.failure = "the program did not start";
    return run;
  }
  XWindow window;
  if (!WaitForToplevel(title, timeout_ms, &window)) {
    run.failure = "no window \"" + title + "\": " + p.Stderr();
    // On the early returns the destructor of p kills a program that is still running.
    return run;
  }
  Screenshot(window, shot);
  CloseWindow(window);
  if (!p.Wait(timeout_ms, &run.status)) {
    run.failure = "the program did not end when its window closed";
    return run;
  }
  run.err = p.Stderr();
  return run;
}

}  // namespace gtk_test
