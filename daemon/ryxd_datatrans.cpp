// The print-data pump: FIFO per job, blocks of up to 4096 bytes onto data
// channel 0x40, cancels and the spooler queue commands.
#include "daemon/ryxd_datatrans.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "daemon/d4access.h"
#include "daemon/d4link.h"
#include "daemon/ryxd_datatrans-testing.h"
#include "daemon/ryxd_thread.h"
#include "daemon/timing.h"
#include "daemon/winfunc.h"

namespace {

constexpr int kIdleReadsToEnd = 60;
constexpr int kFifoPollMs = 100;  // how often a wait for a writer looks at quit

struct Pump {
  DaemonInfo* p_info;
  int fifo = -1;            // the read end of the current job's FIFO
  bool fresh_fifo = false;  // the path holds a FIFO no job has used yet
  bool restart_pending = false;
};

std::atomic<void (*)(const char*)> g_fifo_made_hook{nullptr};

// The exit handler of the pump thread.
void datatrans_cleanup(Pump* pump) {
  if (pump->fifo >= 0) close(pump->fifo);
  pump->fifo = -1;
  if (!is_sysflags(pump->p_info, kSysQuit)) set_sysflags(pump->p_info, kSysQuit);
  pump->p_info->datatrans_state.store(2);
}

struct CleanupOnExit {
  Pump* pump;
  ~CleanupOnExit() { datatrans_cleanup(pump); }
};

bool quit(DaemonInfo* p_info) {
  return is_sysflags(p_info, kSysQuit) != 0;
}

// A write of the job stops waiting for the printer once the job has ended.
bool job_over(void* arg) {
  auto* p_info = static_cast<DaemonInfo*>(arg);
  return is_sysflags(p_info, kSysJobEnd | kSysQuit) != 0 || !is_sysflags(p_info, kSysLinkUp);
}

// Waits while a cancel is under way, so that the next job stays in the FIFO
// rather than being dropped; a cancel that the printer never ends is ended
// after the limit.
void wait_cancel_end(DaemonInfo* p_info) {
  if (!is_sysflags(p_info, kSysJobEnd)) return;
  if (wait_sysflags_ms(p_info, kSysJobEnd, kSysQuit, daemon_timing().cancel_limit_ms, 1) != 0) {
    reset_sysflags(p_info, kSysJobEnd | kSysCancelNoReset);
  }
}

// The folder of `path`, opened, and the FIFO's name in it; -1 when the
// folder cannot be opened or anyone but the daemon's user may write to it
// (that user could swap what the daemon makes there).
int open_fifo_folder(const char* path, std::string* name) {
  const char* slash = std::strrchr(path, '/');
  const std::string folder = slash == nullptr ? "."
                             : slash == path  ? "/"
                                              : std::string(path, slash);
  *name = slash == nullptr ? path : slash + 1;
  if (name->empty()) {
    errno = EISDIR;
    return -1;
  }
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  struct stat st;
  const bool others_write = fstat(dir, &st) != 0 || st.st_uid != geteuid() ||
                            (st.st_mode & S_IWOTH) != 0 ||
                            ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
  if (others_write) {
    close(dir);
    errno = EPERM;
    return -1;
  }
  return dir;
}

bool is_own_fifo(const struct stat& st) {
  return S_ISFIFO(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == kFifoMode;
}

// True when the path holds a FIFO of the daemon's own; nothing is opened,
// as a writer waiting on it would take an open for its reader.
bool own_fifo_at(const char* path) {
  std::string name;
  const int dir = open_fifo_folder(path, &name);
  if (dir < 0) return false;
  struct stat st;
  const bool own = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && is_own_fifo(st);
  close(dir);
  return own;
}

// Waits for a writer's first bytes: 1 when data waits, 0 when a writer came
// and went without writing, -1 on quit.
int wait_for_job(DaemonInfo* p_info, int fd) {
  for (;;) {
    if (quit(p_info)) return -1;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, kFifoPollMs);
    if (r > 0 && (p.revents & POLLIN)) return 1;
    if (r > 0 && (p.revents & (POLLHUP | POLLERR))) return 0;
  }
}

void report_fifo(const char* what, const char* path) {
  std::fprintf(stderr, "zutd: cannot %s the print FIFO %s: %s\n", what, path, std::strerror(errno));
}

// The queue commands after an interrupted job, when the marker file asks
// for them.
void stop_queue(Pump* pump) {
  if (access(kLprLockPath, F_OK) != 0) return;
  const char* alias = pump->p_info->aliasname;
  if (!queue_alias_ok(alias)) return;
  const char* stop[] = {"lpc", "stop", alias, nullptr};
  run_queue_command(kLpcPath, stop);
  char queue[3 + sizeof pump->p_info->aliasname];
  (void)std::snprintf(queue, sizeof queue, "-P%s", alias);
  const char* remove[] = {"lprm", queue, nullptr};
  run_queue_command(kLprmPath, remove);
  pump->restart_pending = true;
}

void restart_queue(Pump* pump) {
  if (!pump->restart_pending) return;
  const char* start[] = {"lpc", "start", pump->p_info->aliasname, nullptr};
  run_queue_command(kLpcPath, start);
  pump->restart_pending = false;
}

enum class CopyEnd { kNormal, kInterrupted };
// How a copy ends normally: once the FIFO has stayed without data and
// writers for the idle time, or, for a FIFO already taken away, once it is
// found so twice, a pause apart.
enum class CopyUntil { kIdle, kEmpty };

// Copies the job from the FIFO to channel 0x40 while no job end, link loss
// or quit intervenes.
CopyEnd copy_job(DaemonInfo* p_info, int fifo, std::uint8_t* block, CopyUntil until) {
  const DaemonTiming& t = daemon_timing();
  const D4GiveUp give_up{job_over, p_info};
  int idle = 0;
  while (!is_sysflags(p_info, kSysJobEnd) && is_sysflags(p_info, kSysLinkUp) && !quit(p_info)) {
    ssize_t got = read(fifo, block, kPumpBlock);
    if (got > 0) {
      idle = 0;
      int done = 0;
      while (done < got && !is_sysflags(p_info, kSysJobEnd) && is_sysflags(p_info, kSysLinkUp)) {
        int size = static_cast<int>(got) - done;
        enter_critical(p_info->wryx_accsess_critical);
        int failed = channel_write(p_info, kD4DataSocket, block + done, &size, &give_up);
        leave_critical(p_info->wryx_accsess_critical);
        done += size;
        DelayMs(t.block_pause_ms);
        if (failed && size == 0) check_link(p_info);
      }
      if (done < got) return CopyEnd::kInterrupted;
    } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The writer is still there and sends nothing yet.
      pollfd p{fifo, POLLIN, 0};
      poll(&p, 1, static_cast<int>(t.fifo_idle_ms));
    } else {
      // End of data: the job has ended once the FIFO stays empty a while.
      if (until == CopyUntil::kEmpty && idle > 0) return CopyEnd::kNormal;
      DelayMs(t.fifo_idle_ms);
      if (++idle >= kIdleReadsToEnd) return CopyEnd::kNormal;
    }
  }
  return CopyEnd::kInterrupted;
}

// Puts a new FIFO at the path, so that no writer reaches the current one
// any more; false when it cannot be made (the pump then ends).
bool take_fifo_away(Pump* pump) {
  if (pump->fresh_fifo) return true;
  if (make_print_fifo(pump->p_info->dummypath) != 0) return false;
  pump->fresh_fifo = true;
  return true;
}

// One job, from its first bytes in the FIFO to its end. At the end the
// FIFO is taken away first, then what its writers still send is copied, so
// that nothing they wrote with success is lost; an interrupted job's
// writers find their FIFO closed instead.
void pump_job(Pump* pump) {
  DaemonInfo* p_info = pump->p_info;
  p_info->datatrans_state.store(0);
  set_sysflags(p_info, kSysPrinting);
  // Printing makes the device loop connect.
  wait_sysflags_ms(p_info, 0, kSysQuit | kSysLinkUp | kSysJobEnd, 0, 1);
  if (!is_sysflags(p_info, kSysLinkUp)) {
    if (!quit(p_info)) take_fifo_away(pump);
    return;
  }
  channel_open(p_info, kD4DataSocket);
  auto block = std::make_unique<std::uint8_t[]>(kPumpBlock);
  if (copy_job(p_info, pump->fifo, block.get(), CopyUntil::kIdle) == CopyEnd::kNormal &&
      take_fifo_away(pump) &&
      copy_job(p_info, pump->fifo, block.get(), CopyUntil::kEmpty) == CopyEnd::kNormal) {
    channel_close(p_info, kD4DataSocket);
    return;
  }
  block.reset();
  if (quit(p_info)) return;
  if (!take_fifo_away(pump)) return;
  set_sysflags(p_info, kSysJobEnd);
  // No more of the job's data go: a cancel's pause need not wait for the
  // queue commands, nor for a printer that does not take the channel's
  // close.
  reset_sysflags(p_info, kSysPrinting);
  if (is_sysflags(p_info, kSysCancelNoReset)) wait_cancel_end(p_info);
  stop_queue(pump);
  channel_close(p_info, kD4DataSocket);
}

// The read end of the FIFO for the next job: the one at the path when it
// is the daemon's own, else a new one; -1 when neither can be had.
int open_job_fifo(const char* path) {
  int fd = open_own_fifo(path);
  if (fd < 0 && errno != EPERM && make_print_fifo(path) == 0) fd = open_own_fifo(path);
  return fd;
}

}  // namespace

void set_fifo_made_hook(void (*hook)(const char*)) {
  g_fifo_made_hook.store(hook);
}

int make_print_fifo(const char* path) {
  std::string name;
  const int dir = open_fifo_folder(path, &name);
  if (dir < 0) return 1;
  // The new FIFO gets its mode under a name of its own, which no writer
  // knows, and then takes the path's place in one step.
  const std::string temp = name + ".new";
  int fd = -1;
  bool made = false;
  struct stat st;
  // NOLINTNEXTLINE(bugprone-branch-clone): the path, then the name beside it
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISFIFO(st.st_mode)) {
    errno = EEXIST;
  } else if (fstatat(dir, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISFIFO(st.st_mode)) {
    errno = EEXIST;
  } else {
    unlinkat(dir, temp.c_str(), 0);
    made = mkfifoat(dir, temp.c_str(), 0600) == 0;
  }
  if (made) {
    if (void (*hook)(const char*) = g_fifo_made_hook.load()) {
      hook(std::string(path, path + (std::strlen(path) - name.size())).append(temp).c_str());
    }
    // Never through a link, and only the FIFO just made.
    fd = openat(dir, temp.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  }
  bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid() &&
            fchmod(fd, kFifoMode) == 0 && renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
  const int saved = errno;
  if (fd >= 0) close(fd);
  if (made && !ok) unlinkat(dir, temp.c_str(), 0);
  close(dir);
  errno = saved;
  return ok ? 0 : 1;
}

int check_fifo_path(const char* path, std::string* reason) {
  std::string name;
  const int dir = open_fifo_folder(path, &name);
  if (dir < 0) {
    *reason = errno == EPERM ? "others may write to its folder" : std::strerror(errno);
    return 1;
  }
  struct stat st;
  int refused = 0;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISFIFO(st.st_mode)) {
    *reason = S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a FIFO";
    refused = 1;
  }
  close(dir);
  return refused;
}

int open_own_fifo(const char* path) {
  std::string name;
  const int dir = open_fifo_folder(path, &name);
  if (dir < 0) return -1;
  struct stat st;
  int fd = -1;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && is_own_fifo(st)) {
    fd = openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } else {
    errno = ENOENT;
  }
  if (fd >= 0 && (fstat(fd, &st) != 0 || !is_own_fifo(st))) {
    close(fd);
    fd = -1;
    errno = ENOENT;
  }
  const int saved = errno;
  close(dir);
  errno = saved;
  return fd;
}

bool queue_alias_ok(const char* alias) {
  if (alias[0] == '-') return false;
  for (const char* c = alias; *c != '\0'; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u <= ' ' || u == 0x7F) return false;
  }
  return true;
}

int run_queue_command(const char* path, const char* const* argv) {
  static const char* const kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
  // The command starts with the signals as a program expects them, not
  // with the daemon's.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attr, &signals);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM})
    sigaddset(&signals, sig);
  posix_spawnattr_setsigdefault(&attr, &signals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  int spawned = posix_spawn(&child, path, nullptr, &attr, const_cast<char* const*>(argv),
                            const_cast<char* const*>(kEnvironment));
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void* datatrans_main(void* arg) {
  Pump pump{static_cast<DaemonInfo*>(arg)};
  CleanupOnExit cleanup{&pump};
  DaemonInfo* p_info = pump.p_info;
  // A FIFO of the daemon's own is kept: a writer may already wait on it.
  pump.fresh_fifo = own_fifo_at(p_info->dummypath);
  while (!quit(p_info)) {
    if (!pump.fresh_fifo && make_print_fifo(p_info->dummypath) != 0) {
      report_fifo("make", p_info->dummypath);
      return nullptr;
    }
    pump.fresh_fifo = false;
    wait_cancel_end(p_info);
    restart_queue(&pump);
    pump.fifo = open_job_fifo(p_info->dummypath);
    if (pump.fifo < 0) {
      report_fifo("open", p_info->dummypath);
      return nullptr;
    }
    int job;
    while ((job = wait_for_job(p_info, pump.fifo)) == 0) {
      // A writer came and went without a byte. A new read end of the same
      // FIFO ends the hang-up it leaves; bytes another writer put in since
      // stay in the FIFO.
      int again = open_job_fifo(p_info->dummypath);
      if (again < 0) {
        report_fifo("open", p_info->dummypath);
        return nullptr;
      }
      close(pump.fifo);
      pump.fifo = again;
    }
    if (job < 0) return nullptr;
    // A cancel that came while no job ran is not this job's: the job waits
    // for it to end.
    wait_cancel_end(p_info);
    if (!quit(p_info)) pump_job(&pump);
    reset_sysflags(p_info, kSysPrinting);
    close(pump.fifo);
    pump.fifo = -1;
    if (!pump.fresh_fifo && !quit(p_info)) {
      report_fifo("make", p_info->dummypath);
      return nullptr;
    }
  }
  return nullptr;
}
