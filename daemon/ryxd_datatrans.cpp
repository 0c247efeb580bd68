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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "daemon/d4access.h"
#include "daemon/d4link.h"
#include "daemon/timing.h"
#include "daemon/winfunc.h"

namespace {

constexpr int kIdleReadsToEnd = 60;
constexpr int kFifoPollMs = 100;  // how often a wait for a writer looks at quit

struct Pump {
  DaemonInfo* p_info;
  int fifo = -1;
  bool restart_pending = false;
};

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

// Waits while a cancel is under way, so that the next job stays in the FIFO
// rather than being dropped; a cancel that the printer never ends is ended
// after the limit.
void wait_cancel_end(DaemonInfo* p_info) {
  if (!is_sysflags(p_info, kSysJobEnd)) return;
  if (wait_sysflags_ms(p_info, kSysJobEnd, kSysQuit, daemon_timing().cancel_limit_ms, 1) != 0) {
    reset_sysflags(p_info, kSysJobEnd | kSysCancelNoReset);
  }
}

// The read end of the FIFO, opened so that no writer is needed and a quit
// is never missed; -1 when the path is not a FIFO or cannot be opened.
int open_fifo(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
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
  std::snprintf(queue, sizeof queue, "-P%s", alias);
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

// Copies the job from the FIFO to channel 0x40 while no job end, link loss
// or quit intervenes.
CopyEnd copy_job(DaemonInfo* p_info, int fifo, std::uint8_t* block) {
  const DaemonTiming& t = daemon_timing();
  int idle = 0;
  while (!is_sysflags(p_info, kSysJobEnd) && is_sysflags(p_info, kSysLinkUp) && !quit(p_info)) {
    ssize_t got = read(fifo, block, kPumpBlock);
    if (got > 0) {
      idle = 0;
      int done = 0;
      while (done < got && !is_sysflags(p_info, kSysJobEnd) && is_sysflags(p_info, kSysLinkUp)) {
        int size = static_cast<int>(got) - done;
        enter_critical(p_info->wryx_accsess_critical);
        int failed = channel_write(p_info, kD4DataSocket, block + done, &size);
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
      DelayMs(t.fifo_idle_ms);
      if (++idle >= kIdleReadsToEnd) return CopyEnd::kNormal;
    }
  }
  return CopyEnd::kInterrupted;
}

// One job, from its first bytes in the FIFO to its end.
void pump_job(Pump* pump) {
  DaemonInfo* p_info = pump->p_info;
  p_info->datatrans_state.store(0);
  set_sysflags(p_info, kSysPrinting);
  // Printing makes the device loop connect.
  wait_sysflags_ms(p_info, 0, kSysQuit | kSysLinkUp | kSysJobEnd, 0, 1);
  if (!is_sysflags(p_info, kSysLinkUp)) return;
  channel_open(p_info, kD4DataSocket);
  auto block = std::make_unique<std::uint8_t[]>(kPumpBlock);
  if (copy_job(p_info, pump->fifo, block.get()) == CopyEnd::kNormal) {
    channel_close(p_info, kD4DataSocket);
    return;
  }
  block.reset();
  set_sysflags(p_info, kSysJobEnd);
  if (is_sysflags(p_info, kSysCancelNoReset)) {
    reset_sysflags(p_info, kSysPrinting);
    wait_cancel_end(p_info);
  }
  stop_queue(pump);
  channel_close(p_info, kD4DataSocket);
}

}  // namespace

int make_print_fifo(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (!S_ISFIFO(st.st_mode)) {
      errno = EEXIST;
      return 1;
    }
    if (unlink(path) != 0) return 1;
  }
  if (mkfifo(path, 0666) != 0) return 1;
  // The mode must not depend on the umask the daemon was started with.
  return chmod(path, 0666) == 0 ? 0 : 1;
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
  while (!quit(p_info)) {
    if (make_print_fifo(p_info->dummypath) != 0) {
      report_fifo("make", p_info->dummypath);
      return nullptr;
    }
    wait_cancel_end(p_info);
    restart_queue(&pump);
    pump.fifo = open_fifo(p_info->dummypath);
    if (pump.fifo < 0) {
      report_fifo("open", p_info->dummypath);
      return nullptr;
    }
    int job = wait_for_job(p_info, pump.fifo);
    if (job < 0) return nullptr;
    // A cancel that came while no job ran is not this job's: the job waits
    // for it to end.
    if (job > 0) wait_cancel_end(p_info);
    if (job > 0 && !quit(p_info)) pump_job(&pump);
    reset_sysflags(p_info, kSysPrinting);
    close(pump.fifo);
    pump.fifo = -1;
  }
  return nullptr;
}
