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
#include "daemon/monotonic.h"
#include "daemon/ryxd_datatrans-testing.h"
#include "daemon/ryxd_thread.h"
#include "daemon/timing.h"
#include "daemon/winfunc.h"

namespace {

constexpr int kIdleReadsToEnd = 60;
constexpr int kFifoPollMs = 100;  // how often a wait for a writer looks at quit

struct Pump {
  DaemonInfo* p_info;
  // The read end of the FIFO at the path. It is open whenever the pump
  // runs, so that a writer never waits in its open: a job waits in its
  // writes, or in the pipe, until the pump takes it.
  int at_path = -1;
  // A FIFO taken from the path at a job's end, while a writer that opened
  // it just before may still send the next job into it.
  int taken = -1;
  // A block of the job under way read from its FIFO, and how much of it
  // went. A job none of whose bytes went when the link was lost keeps its
  // block for the next link.
  std::uint8_t block[kPumpBlock];
  int block_length = 0;
  int block_done = 0;
  int block_fd = -1;              // the FIFO it came from
  std::int64_t window_since = 0;  // when the pump first saw the job end set; 0 = not set
  bool stop_pending = false;      // the queue commands of an interrupted job wait for a cancel
  bool restart_pending = false;
};

std::atomic<void (*)(const char*)> g_fifo_made_hook{nullptr};

// The exit handler of the pump thread.
void datatrans_cleanup(Pump* pump) {
  for (int* fd : {&pump->at_path, &pump->taken}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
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

// How a job ended.
enum class JobOutcome {
  kEnded,        // its writers closed and no more came for the idle time
  kNextJob,      // its writers closed, and a new writer's bytes wait
  kLinkLost,     // its writers closed, and the link was lost before the idle time
  kInterrupted,  // a job end (a cancel), a link loss or quit before its writers closed
  kDropped,      // a cancel came before the link: nothing was read
  kNotSent,      // the link was lost before any of it went: it waits for the next one
};

// Copies one job from `fd` to channel 0x40, from its first bytes until its
// writers have closed and the idle time has passed. Bytes that come after
// the writers closed belong to a job of their own: they are left in the
// FIFO. `at_path` tells whether new writers can still open the FIFO.
JobOutcome copy_job(Pump* pump, int fd, bool at_path) {
  DaemonInfo* p_info = pump->p_info;
  const DaemonTiming& t = daemon_timing();
  const D4GiveUp give_up{job_over, p_info};
  bool closed = false;  // the writers have closed
  bool sent = false;    // some of the job went
  int idle = 0;
  while (!is_sysflags(p_info, kSysJobEnd) && is_sysflags(p_info, kSysLinkUp) && !quit(p_info)) {
    if (closed) {
      if (!at_path) return JobOutcome::kEnded;
      pollfd p{fd, POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(t.fifo_idle_ms));
      if (r > 0 && (p.revents & POLLIN) != 0) return JobOutcome::kNextJob;
      // Without a writer the FIFO reads as hung up at once.
      if (r > 0) DelayMs(t.fifo_idle_ms);
      if (++idle >= kIdleReadsToEnd) return JobOutcome::kEnded;
      continue;
    }
    if (pump->block_length == 0) {
      const ssize_t got = read(fd, pump->block, kPumpBlock);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        // The writer is still there and sends nothing yet.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(t.fifo_idle_ms));
        continue;
      }
      if (got <= 0) {
        // End of data: the job has ended once no new writer comes a while.
        closed = true;
        idle = 1;
        DelayMs(t.fifo_idle_ms);
        continue;
      }
      pump->block_length = static_cast<int>(got);
      pump->block_done = 0;
      pump->block_fd = fd;
    }
    while (pump->block_done < pump->block_length && !is_sysflags(p_info, kSysJobEnd) &&
           is_sysflags(p_info, kSysLinkUp)) {
      int size = pump->block_length - pump->block_done;
      enter_critical(p_info->wryx_accsess_critical);
      const int failed =
          channel_write(p_info, kD4DataSocket, pump->block + pump->block_done, &size, &give_up);
      leave_critical(p_info->wryx_accsess_critical);
      pump->block_done += size;
      sent = sent || size > 0;
      DelayMs(t.block_pause_ms);
      if (failed && size == 0) check_link(p_info);
    }
    if (pump->block_done < pump->block_length) break;
    pump->block_length = 0;
  }
  if (quit(p_info) || is_sysflags(p_info, kSysJobEnd)) return JobOutcome::kInterrupted;
  if (closed) return JobOutcome::kLinkLost;
  return sent ? JobOutcome::kInterrupted : JobOutcome::kNotSent;
}

// One job on `fd`, from its first bytes to its end.
JobOutcome pump_job(Pump* pump, int fd) {
  DaemonInfo* p_info = pump->p_info;
  p_info->datatrans_state.store(0);
  set_sysflags(p_info, kSysPrinting);
  // Printing makes the device loop connect; a link already lost is not
  // taken for one.
  do {
    wait_sysflags_ms(p_info, 0, kSysQuit | kSysLinkUp | kSysJobEnd, 0, 1);
  } while (!quit(p_info) && !is_sysflags(p_info, kSysJobEnd) && check_link(p_info) != 0);
  if (quit(p_info)) return JobOutcome::kInterrupted;
  if (!is_sysflags(p_info, kSysLinkUp)) return JobOutcome::kDropped;
  channel_open(p_info, kD4DataSocket);
  // A cancel as the job began ends it as one mid-job, with the queue
  // commands.
  if (is_sysflags(p_info, kSysJobEnd)) return JobOutcome::kInterrupted;
  const JobOutcome outcome = copy_job(pump, fd, fd == pump->at_path);
  if (outcome != JobOutcome::kInterrupted && outcome != JobOutcome::kNotSent) {
    channel_close(p_info, kD4DataSocket);
  }
  return outcome;
}

// The read end of the FIFO for the next jobs: the one at the path when it
// is the daemon's own, else a new one; -1 when neither can be had.
int open_job_fifo(const char* path) {
  int fd = open_own_fifo(path);
  if (fd < 0 && errno != EPERM && make_print_fifo(path, &fd) != 0) fd = -1;
  return fd;
}

// Puts a new FIFO at the path, its reader open before it gets there, so
// that no writer reaches the one at the path before any more; that one is
// kept as the taken FIFO. False when no new one can be made (the pump
// then ends).
bool take_fifo_away(Pump* pump) {
  int fresh = -1;
  if (make_print_fifo(pump->p_info->dummypath, &fresh) != 0) {
    report_fifo("make", pump->p_info->dummypath);
    return false;
  }
  if (pump->taken >= 0) close(pump->taken);
  pump->taken = pump->at_path;
  pump->at_path = fresh;
  return true;
}

// Closes the taken FIFO: a writer still at it gets a broken pipe.
void close_taken(Pump* pump) {
  if (pump->taken >= 0) close(pump->taken);
  pump->taken = -1;
}

// Ends the job that `fd` holds without printing more of it: a writer that
// still writes is told by a broken pipe. False when the pump must end.
bool end_job_fifo(Pump* pump, int fd) {
  if (pump->block_fd == fd) pump->block_length = 0;
  if (fd == pump->at_path && !take_fifo_away(pump)) return false;
  close_taken(pump);
  return true;
}

// After a job: the FIFO it came from is taken from the path, or, when it
// holds the next job already, kept for it. False when the pump must end.
bool after_job(Pump* pump, int fd, JobOutcome outcome) {
  DaemonInfo* p_info = pump->p_info;
  reset_sysflags(p_info, kSysPrinting);
  if (outcome != JobOutcome::kNotSent) pump->block_length = 0;
  switch (outcome) {
    case JobOutcome::kNextJob:
    case JobOutcome::kNotSent:
      return true;
    case JobOutcome::kEnded:
    case JobOutcome::kLinkLost:
      // A job that a writer put into the taken FIFO just before is served
      // from it next.
      if (fd == pump->at_path) return take_fifo_away(pump);
      close_taken(pump);
      return true;
    case JobOutcome::kDropped:
      return end_job_fifo(pump, fd);
    case JobOutcome::kInterrupted:
      break;
  }
  if (quit(p_info)) return true;
  // Its writer is told first: the channel's close may wait long for a
  // printer that does not answer.
  if (!end_job_fifo(pump, fd)) return false;
  set_sysflags(p_info, kSysJobEnd);
  pump->stop_pending = true;
  channel_close(p_info, kD4DataSocket);
  return true;
}

// The job end's window, which a cancel opens or an interrupted job leaves
// until the status poll finds the printer idle: ended after the limit for a
// printer that never gets there, and the queue commands of an interrupted
// job once a cancel without reset has ended.
void follow_window(Pump* pump) {
  DaemonInfo* p_info = pump->p_info;
  const std::int64_t now = mono_now_ms();
  if (!is_sysflags(p_info, kSysJobEnd)) {
    pump->window_since = 0;
  } else if (pump->window_since == 0) {
    pump->window_since = now;
  } else if (now - pump->window_since >= daemon_timing().cancel_limit_ms) {
    reset_sysflags(p_info, kSysJobEndBits);
    pump->window_since = 0;
  }
  if (is_sysflags(p_info, kSysJobEnd) && is_sysflags(p_info, kSysCancelNoReset)) return;
  if (pump->stop_pending) {
    pump->stop_pending = false;
    stop_queue(pump);
  }
  // The queue starts again once the job end is over, before the next job
  // is read.
  if (!is_sysflags(p_info, kSysJobEnd)) restart_queue(pump);
}

// Waits a moment for a job: the FIFO whose bytes wait, -1 when none came,
// -2 when the pump must end. The taken FIFO goes first; once it is empty
// with no writer, or its writer sends nothing for a moment, it is closed.
int next_job(Pump* pump) {
  const DaemonTiming& t = daemon_timing();
  if (pump->block_length > 0) return pump->block_fd;
  if (pump->taken >= 0) {
    for (int look = 0; look < 2; ++look) {
      pollfd p{pump->taken, POLLIN, 0};
      const int r = poll(&p, 1, look == 0 ? 0 : static_cast<int>(t.fifo_idle_ms));
      if (r > 0 && (p.revents & POLLIN) != 0) return pump->taken;
      if (r > 0) break;  // hung up: no writer
    }
    close_taken(pump);
  }
  pollfd p{pump->at_path, POLLIN, 0};
  const int r = poll(&p, 1, kFifoPollMs);
  if (r > 0 && (p.revents & POLLIN) != 0) return pump->at_path;
  if (r > 0) {
    // A writer came and went without a byte. A new read end of the same
    // FIFO ends the hang-up it leaves; bytes another writer put in since
    // stay in the FIFO.
    const int again = open_job_fifo(pump->p_info->dummypath);
    if (again < 0) {
      report_fifo("open", pump->p_info->dummypath);
      return -2;
    }
    close(pump->at_path);
    pump->at_path = again;
  }
  return -1;
}

}  // namespace

void set_fifo_made_hook(void (*hook)(const char*)) {
  g_fifo_made_hook.store(hook);
}

int make_print_fifo(const char* path) {
  return make_print_fifo(path, nullptr);
}

int make_print_fifo(const char* path, int* reader) {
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
  if (ok && reader != nullptr) {
    *reader = fd;
  } else if (fd >= 0) {
    close(fd);
  }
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
  Pump pump{};
  pump.p_info = static_cast<DaemonInfo*>(arg);
  CleanupOnExit cleanup{&pump};
  DaemonInfo* p_info = pump.p_info;
  // A FIFO of the daemon's own is kept: a writer may already wait on it.
  pump.at_path = open_job_fifo(p_info->dummypath);
  if (pump.at_path < 0) {
    report_fifo("make", p_info->dummypath);
    return nullptr;
  }
  while (!quit(p_info)) {
    follow_window(&pump);
    const int fd = next_job(&pump);
    if (fd == -2) return nullptr;
    if (fd < 0) continue;
    if (is_sysflags(p_info, kSysJobEnd)) {
      // A job in a cancel's window goes unread, as the cancel meant; one
      // after an interrupted job waits unread until the printer is idle.
      if (is_sysflags(p_info, kSysCancelled)) {
        if (!end_job_fifo(&pump, fd)) return nullptr;
      } else {
        wait_sysflags_ms(p_info, kSysJobEnd, kSysQuit | kSysCancelled, kFifoPollMs, 1);
      }
      continue;
    }
    const JobOutcome outcome = pump_job(&pump, fd);
    if (!after_job(&pump, fd, outcome)) return nullptr;
  }
  return nullptr;
}
