// Starting an outside program and waiting for it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "programs/common/program-support.h"

// Turns a program name and its arguments into a spawned child and gives back its process id or its
// wait status. The public functions differ only in the search and quiet flags they pass to start,
// and in whether wait_for then reaps the child. A process id returned unwaited stays a zombie
// after exit until the caller waits for it.
extern char** environ;

namespace vexa_program {

namespace {

// Starts the program with standard input from /dev/null (and standard
// error into it when `quiet`): its process id, or -1 with `*error` set.
pid_t start(const std::string& program, const std::vector<std::string>& args, bool search,
            bool quiet, int* error) {
  // The vector points into the caller's strings without copying them, so they must outlive the
  // spawn call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child;
  // Both spawn calls return the error number instead of setting errno, so the result itself goes
  // into *error.
  const int started =
      search ? posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ)
             : posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    *error = started;
    return -1;
  }
  return child;
}

int wait_for(pid_t child, int* error) {
  // Start has already set *error here. Passing -1 on would make waitpid wait for any child of the
  // process.
  if (child < 0) return -1;
  int status;
  // A signal handler can interrupt the wait while the child still runs, so EINTR only repeats it.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
  // This is the raw status: on Linux an exit code of 3 arrives as 768, so callers need WIFEXITED
  // and WEXITSTATUS.
  return status;
}

}  // namespace

int RunAndWait(const std::string& path, const std::vector<std::string>& args, int* error) {
  return wait_for(start(path, args, false, false, error), error);
}

int RunFoundAndWait(const std::string& name, const std::vector<std::string>& args, int* error) {
  return wait_for(start(name, args, true, false, error), error);
}

int StartFound(const std::string& name, const std::vector<std::string>& args, int* error) {
  return start(name, args, true, true, error);
}

int StartFoundKeepingErrors(const std::string& name, const std::vector<std::string>& args,
                            int* error) {
  return start(name, args, true, false, error);
}

}  // namespace vexa_program
