// Runs the print command: an argument vector from the command text, a pipe
// to its standard input, and a wait for its end.
#include "support/adjust/print_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::vector<std::string> split_at_blanks(const char* command) {
  std::vector<std::string> words;
  for (const char* p = command; *p;) {
    while (is_blank(*p))
      ++p;
    const char* start = p;
    while (*p && !is_blank(*p))
      ++p;
    if (p > start) words.emplace_back(start, p);
  }
  return words;
}

// Writes everything to the pipe. SIGPIPE is held blocked meanwhile and a
// SIGPIPE this write raised is taken back, so a reader that went away
// shows as EPIPE only.
void write_to_child(int fd, const unsigned char* bytes, std::size_t count) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  std::size_t done = 0;
  bool broken = false;
  while (done < count) {
    ssize_t n = write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      broken = n < 0 && errno == EPIPE;
      break;
    }
  }
  if (broken && !was_pending) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

extern "C" int print_command_for_alias(const char* alias, char* dst, int size) {
  if (alias == nullptr || dst == nullptr || size <= 0 || alias[0] == '\0' || alias[0] == '-')
    return -1;
  for (const char* p = alias; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c == 0x7F) return -1;
  }
  const int n = std::snprintf(dst, static_cast<std::size_t>(size), "lpr -P %s", alias);
  if (n < 0 || n >= size) {
    dst[0] = '\0';
    return -1;
  }
  return 0;
}

extern "C" int print_command_run(const char* command, const void* bytes, int count,
                                 const char* file) {
  std::vector<std::string> words = split_at_blanks(command ? command : "");
  if (words.empty()) return -1;
  if (file) words.emplace_back(file);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);

  const bool feed = bytes != nullptr && count > 0;
  int pipe_fds[2] = {-1, -1};
  if (feed && pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (feed) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  // The program starts with the default signal handling and an empty mask,
  // whatever the caller set for itself.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (feed) close(pipe_fds[0]);
  if (spawned != 0) {
    if (feed) close(pipe_fds[1]);
    // Making the process failed when the system is short of processes or
    // memory; any other error is the program's, whose child ended with 127
    // (and was reaped by posix_spawnp).
    return spawned == EAGAIN || spawned == ENOMEM ? -1 : W_EXITCODE(127, 0);
  }
  if (feed) {
    write_to_child(pipe_fds[1], static_cast<const unsigned char*>(bytes),
                   static_cast<std::size_t>(count));
    close(pipe_fds[1]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}
