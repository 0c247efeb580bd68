// Which print spooler runs: the BSD line-printer daemon, CUPS, both or none.
//
// Where "/sbin/pidof" exists it is asked about each daemon, as the package has
// always done. Current systems lack it; there the process table is read
// directly, matching a process's own name exactly as pidof does.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/utils/utils-private.h"

extern char** environ;

namespace utils {
namespace {

constexpr char kCupsDaemon[] = "cupsd";
constexpr char kLpdDaemon[] = "lpd";

// pidof's exit status: 0 when a process of that name runs. Started without
// a shell, its output discarded.
bool pidof_finds(const char* pidof, const char* name) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* const argv[] = {const_cast<char*>(pidof), const_cast<char*>(name), nullptr};
  pid_t child;
  int started = posix_spawn(&child, pidof, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The name and state of one process from "<proc>/<pid>/stat": "pid (name)
// state ...", where the name itself may hold blanks and parentheses.
bool read_process(const char* proc, const char* pid, char* name, std::size_t size, char* state) {
  char path[64];
  if (std::snprintf(path, sizeof path, "%s/%s/stat", proc, pid) >= static_cast<int>(sizeof path))
    return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[128];
  ssize_t length = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (length <= 0) return false;
  stat[length] = '\0';
  const char* open_paren = std::strchr(stat, '(');
  const char* close_paren = std::strrchr(stat, ')');
  if (open_paren == nullptr || close_paren == nullptr || close_paren < open_paren ||
      close_paren[1] != ' ' || close_paren[2] == '\0')
    return false;
  std::size_t name_length = static_cast<std::size_t>(close_paren - open_paren - 1);
  if (name_length >= size) return false;
  std::memcpy(name, open_paren + 1, name_length);
  name[name_length] = '\0';
  *state = close_paren[2];
  return true;
}

void scan_processes(const char* proc, bool* cups, bool* lpd) {
  DIR* dir = opendir(proc);
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    char name[32];
    char state;
    if (!read_process(proc, entry->d_name, name, sizeof name, &state)) continue;
    // A zombie or a dying process runs no more.
    if (state == 'Z' || state == 'X' || state == 'x') continue;
    if (std::strcmp(name, kCupsDaemon) == 0) *cups = true;
    if (std::strcmp(name, kLpdDaemon) == 0) *lpd = true;
  }
  closedir(dir);
}

}  // namespace

int spooler_state(const char* pidof, const char* proc) {
  bool cups = false;
  bool lpd = false;
  if (access(pidof, X_OK) == 0) {
    cups = pidof_finds(pidof, kCupsDaemon);
    lpd = pidof_finds(pidof, kLpdDaemon);
  } else {
    scan_processes(proc, &cups, &lpd);
  }
  if (cups && lpd) return VEXA_SPOOLER_BOTH;
  if (lpd) return VEXA_SPOOLER_LPD;
  if (cups) return VEXA_SPOOLER_CUPS;
  return VEXA_SPOOLER_NONE;
}

}  // namespace utils

extern "C" int GetActiveSpooler(void) {
  return utils::spooler_state(utils::kPidofPath, utils::kProcPath);
}
