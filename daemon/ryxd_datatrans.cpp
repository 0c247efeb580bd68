// The print-data pump: each job from a FIFO of its own, in blocks of up to
// 4096 bytes onto data channel 0x40; cancels, link losses and the spooler
// queue commands.
//
// Jobs are served one at a time in the order their first bytes came. The
// job in front moves through the states of `JobState`; `next_state` alone
// decides where each event takes it, and `enter` does what a state asks.
// Every other job waits, its FIFO unread. The flag word only carries the
// events between the threads (a cancel, the link, a FIFO handed over).
#include "daemon/ryxd_datatrans.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <memory>

#include "daemon/d4access.h"
#include "daemon/d4link.h"
#include "daemon/monotonic.h"
#include "daemon/ryxd_stream.h"
#include "daemon/ryxd_thread.h"
#include "daemon/timing.h"
#include "daemon/winfunc.h"

namespace {

constexpr int kIdleReadsToEnd = 60;
constexpr std::int64_t kLookMs = 1000;  // longest wait without a look at the window

enum class JobState {
  kQueued,       // its bytes wait behind the job in front
  kHeld,         // in front, while a job end's window is open
  kStarting,     // in front and marked printing: waits for the link
  kPrinting,     // its bytes go to the printer
  kEnding,       // every byte went and its writers have closed: the idle end
  kCancelled,    // cut by a cancel: its writer told, nothing more of it sent
  kInterrupted,  // cut by the link's loss, some of it sent
  kDone,         // printed whole
};

enum class JobEvent {
  kInFront,         // the jobs before it have ended, and no window is open
  kWindowOpen,      // a job end's window is open, and nothing of it has begun
  kWindowOver,      // the window has ended
  kLinkUp,          // the link is there
  kCancel,          // a job end came: a cancel
  kLinkLost,        // the link went, some of the job sent
  kLinkLostUnsent,  // the link went before any of the job did: it waits for the next
  kWritersClosed,   // its FIFO is drained and every writer has closed
  kIdleOver,        // the idle end has passed, or the next job waits
};

bool is_final(JobState s) {
  return s == JobState::kCancelled || s == JobState::kInterrupted || s == JobState::kDone;
}

// Where an event takes a job; an event that means nothing in a state
// leaves it there.
JobState next_state(JobState s, JobEvent e) {
  switch (s) {
    case JobState::kQueued:
      if (e == JobEvent::kInFront) return JobState::kStarting;
      if (e == JobEvent::kWindowOpen) return JobState::kHeld;
      break;
    case JobState::kHeld:
      if (e == JobEvent::kWindowOver) return JobState::kStarting;
      break;
    case JobState::kStarting:
      // The job a cancel stops is the one in front, link or not; one that
      // the cancel cannot have meant waits for its window instead.
      if (e == JobEvent::kCancel) return JobState::kCancelled;
      if (e == JobEvent::kWindowOpen) return JobState::kHeld;
      if (e == JobEvent::kLinkUp) return JobState::kPrinting;
      break;
    case JobState::kPrinting:
      if (e == JobEvent::kCancel) return JobState::kCancelled;
      if (e == JobEvent::kWindowOpen) return JobState::kHeld;
      if (e == JobEvent::kLinkLost) return JobState::kInterrupted;
      if (e == JobEvent::kLinkLostUnsent) return JobState::kStarting;
      if (e == JobEvent::kWritersClosed) return JobState::kEnding;
      break;
    case JobState::kEnding:
      // Every byte has gone: whatever ends the idle end, the job is whole.
      if (e == JobEvent::kIdleOver || e == JobEvent::kCancel || e == JobEvent::kLinkLost) {
        return JobState::kDone;
      }
      break;
    case JobState::kCancelled:
    case JobState::kInterrupted:
    case JobState::kDone:
      break;
  }
  return s;
}

struct Job {
  int fd = -1;  // the read end of its FIFO; closed once its writers have
  JobState state = JobState::kQueued;
  bool sent = false;     // some of it went to the printer
  bool channel = false;  // channel 0x40 was opened for it on this link
  StreamTail tail;       // the last bytes that went
};

struct Pump {
  explicit Pump(DaemonInfo* info) : p_info(info), door(info) {}
  DaemonInfo* p_info;
  FifoDoor door;
  std::deque<Job> jobs;  // in the order their first bytes came
  // A block of the job in front read from its FIFO, and how much of it
  // went. A job none of whose bytes went keeps it for the next link.
  std::uint8_t block[kPumpBlock];
  int block_length = 0;
  int block_done = 0;
  std::int64_t window_since = 0;  // when the pump first saw the job end set; 0 = not set
  bool restart_pending = false;   // lpc has stopped the queue and not yet started it
};

bool quit(DaemonInfo* p_info) {
  return is_sysflags(p_info, kSysQuit) != 0;
}

bool job_end(DaemonInfo* p_info) {
  return is_sysflags(p_info, kSysJobEnd) != 0;
}

bool link_up(DaemonInfo* p_info) {
  return is_sysflags(p_info, kSysLinkUp) != 0;
}

// A write of the job stops waiting for the printer once the job has ended.
bool job_over(void* arg) {
  auto* p_info = static_cast<DaemonInfo*>(arg);
  return is_sysflags(p_info, kSysJobEnd | kSysQuit) != 0 || !link_up(p_info);
}

// The exit handler of the pump thread.
void datatrans_cleanup(Pump* pump) {
  pump->door.stop();
  for (Job& job : pump->jobs) {
    if (job.fd >= 0) close(job.fd);
  }
  pump->jobs.clear();
  if (!quit(pump->p_info)) set_sysflags(pump->p_info, kSysQuit);
  pump->p_info->datatrans_state.store(2);
}

struct CleanupOnExit {
  Pump* pump;
  ~CleanupOnExit() { datatrans_cleanup(pump); }
};

// False once every writer of the FIFO has closed.
bool writer_holds(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void close_fifo(Job* job) {
  if (job->fd >= 0) close(job->fd);
  job->fd = -1;
}

void restart_queue(Pump* pump) {
  if (!pump->restart_pending) return;
  const char* start[] = {"lpc", "start", pump->p_info->aliasname, nullptr};
  run_queue_command(kLpcPath, start);
  pump->restart_pending = false;
}

// The job end's window, which a cancel opens or a cut job leaves until the
// status poll finds the printer idle: ended after the limit for a printer
// that never gets there. The queue starts again once the window is over.
void follow_window(Pump* pump) {
  DaemonInfo* p_info = pump->p_info;
  const std::int64_t now = mono_now_ms();
  if (!job_end(p_info)) {
    pump->window_since = 0;
  } else if (pump->window_since == 0) {
    pump->window_since = now;
  } else if (now - pump->window_since >= daemon_timing().cancel_limit_ms) {
    reset_sysflags(p_info, kSysJobEndBits);
    pump->window_since = 0;
  }
  if (!job_end(p_info)) restart_queue(pump);
}

// How long to wait at most before the window's limit is looked at again.
std::int64_t window_look_ms(const Pump* pump) {
  const std::int64_t limit = daemon_timing().cancel_limit_ms;
  const std::int64_t left =
      pump->window_since == 0 ? limit : pump->window_since + limit - mono_now_ms();
  return std::max<std::int64_t>(1, std::min(left, kLookMs));
}

// Waits until the window is over or quit is set.
void wait_window_over(Pump* pump) {
  DaemonInfo* p_info = pump->p_info;
  follow_window(pump);
  while (job_end(p_info) && !quit(p_info)) {
    wait_sysflags_ms(p_info, kSysJobEnd, kSysQuit, window_look_ms(pump), 1);
    follow_window(pump);
  }
}

void take_fifos(Pump* pump) {
  for (int fd : pump->door.take()) {
    Job job;
    job.fd = fd;
    pump->jobs.push_back(job);
  }
}

// A job end found the job in front: a cancel of it, unless none of its
// bytes has gone and its writers have all closed (told that it went).
// Such a job is whole in its FIFO and the spooler has done with it, so the
// cancel was meant for the one before: it waits for the window and prints.
JobEvent job_end_event(const Job& job) {
  return !job.sent && !writer_holds(job.fd) ? JobEvent::kWindowOpen : JobEvent::kCancel;
}

// The job in front while it prints: copies its blocks until something
// ends that.
JobEvent copy_job(Pump* pump, Job* job) {
  DaemonInfo* p_info = pump->p_info;
  const DaemonTiming& t = daemon_timing();
  const D4GiveUp give_up{job_over, p_info};
  for (;;) {
    if (quit(p_info)) return JobEvent::kCancel;
    if (job_end(p_info)) return job_end_event(*job);
    if (!link_up(p_info)) {
      if (!job->sent) return JobEvent::kLinkLostUnsent;
      // A job whose last block went just before is whole.
      pollfd p{job->fd, POLLIN, 0};
      const bool drained = poll(&p, 1, 0) >= 0 && (p.revents & POLLIN) == 0 &&
                           (p.revents & (POLLHUP | POLLERR)) != 0;
      return pump->block_length == 0 && drained ? JobEvent::kWritersClosed : JobEvent::kLinkLost;
    }
    if (pump->block_length == 0) {
      const ssize_t got = read(job->fd, pump->block, kPumpBlock);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        // The writer is still there and sends nothing yet: the job waits.
        pollfd p{job->fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(t.fifo_idle_ms));
        continue;
      }
      // End of data once every writer has closed; a read that fails ends
      // the job as its end would.
      if (got <= 0) return JobEvent::kWritersClosed;
      pump->block_length = static_cast<int>(got);
      pump->block_done = 0;
    }
    while (pump->block_done < pump->block_length && !job_end(p_info) && link_up(p_info) &&
           !quit(p_info)) {
      int size = pump->block_length - pump->block_done;
      enter_critical(p_info->wryx_accsess_critical);
      const int failed =
          channel_write(p_info, kD4DataSocket, pump->block + pump->block_done, &size, &give_up);
      leave_critical(p_info->wryx_accsess_critical);
      if (size > 0) job->tail.add(pump->block + pump->block_done, static_cast<std::size_t>(size));
      pump->block_done += size;
      job->sent = job->sent || size > 0;
      DelayMs(t.block_pause_ms);
      if (failed && size == 0) check_link(p_info);
    }
    if (pump->block_done == pump->block_length) pump->block_length = 0;
  }
}

// The job in front after its writers closed: the idle time before its end,
// cut short by the next job, a cancel or the link's loss.
JobEvent idle_end(Pump* pump) {
  DaemonInfo* p_info = pump->p_info;
  const std::int64_t end = mono_now_ms() + kIdleReadsToEnd * daemon_timing().fifo_idle_ms;
  for (std::int64_t now = mono_now_ms(); now < end; now = mono_now_ms()) {
    if (job_end(p_info) || quit(p_info)) return JobEvent::kCancel;
    if (!link_up(p_info)) return JobEvent::kLinkLost;
    take_fifos(pump);
    if (pump->jobs.size() > 1) break;
    wait_sysflags_ms(p_info, kSysLinkUp, kSysQuit | kSysJobEnd | kSysFifoJob, end - now, 1);
  }
  return JobEvent::kIdleOver;
}

// The job in front, marked printing, until its link is there. Printing
// makes the device loop connect; a link already lost is not taken for one.
// A printer reset that waits to be written goes first, or it would land
// inside the job. A printer that has not taken it after as long as a
// cancel's window gets a new link, where the reset goes first; a reset
// asked for that no printer thread takes is given up.
JobEvent await_link(Pump* pump, const Job& job) {
  DaemonInfo* p_info = pump->p_info;
  const std::int64_t limit = daemon_timing().cancel_limit_ms;
  std::int64_t up_since = mono_now_ms();
  while (!quit(p_info) && !job_end(p_info)) {
    const std::int64_t now = mono_now_ms();
    const std::uint32_t reset = is_sysflags(p_info, kSysResetOwed | kSysResetPending);
    if (!link_up(p_info)) up_since = now;
    if (reset != 0 && now - up_since >= limit) {
      if ((reset & kSysResetPending) != 0) {
        reset_sysflags(p_info, kSysLinkUp);
      } else {
        reset_sysflags(p_info, kSysResetOwed);
      }
      up_since = now;
      continue;
    }
    if (reset != 0) {
      wait_sysflags_ms(p_info, reset, kSysQuit | kSysJobEnd, kLookMs, 1);
      continue;
    }
    wait_sysflags_ms(p_info, 0, kSysQuit | kSysLinkUp | kSysJobEnd, 0, 1);
    if (link_up(p_info) && check_link(p_info) == 0) return JobEvent::kLinkUp;
  }
  return job_end_event(job);
}

// What happens next to the job in front, waiting for it as long as its
// state asks. Quit ends any wait; the caller looks at it first.
JobEvent next_event(Pump* pump, Job* job) {
  DaemonInfo* p_info = pump->p_info;
  switch (job->state) {
    case JobState::kQueued:
      return job_end(p_info) ? JobEvent::kWindowOpen : JobEvent::kInFront;
    case JobState::kHeld:
      wait_window_over(pump);
      return JobEvent::kWindowOver;
    case JobState::kStarting:
      return await_link(pump, *job);
    case JobState::kPrinting:
      return copy_job(pump, job);
    case JobState::kEnding:
      // A stream that stopped short was cut by its spooler: nothing more
      // comes of it, and the printer waits in the middle of it.
      if (!job->tail.whole()) return JobEvent::kIdleOver;
      return idle_end(pump);
    case JobState::kCancelled:
    case JobState::kInterrupted:
    case JobState::kDone:
      break;
  }
  return JobEvent::kIdleOver;
}

// The queue commands of a cut job, when the marker file asks for them and
// the spooler still holds the job: its writer has not closed. They run
// while the writer still holds the FIFO, for lprm to find the job active
// and remove it; a writer told first would leave it queued, to be sent
// again from its start.
void remove_from_queue(Pump* pump, const Job& job) {
  if (access(kLprLockPath, F_OK) != 0 || job.fd < 0 || !writer_holds(job.fd)) return;
  const char* alias = pump->p_info->aliasname;
  if (!queue_alias_ok(alias)) return;
  const char* stop[] = {"lpc", "stop", alias, nullptr};
  run_queue_command(kLpcPath, stop);
  pump->restart_pending = true;
  // A writer that closed while the queue stopped had finished its job, and
  // the spooler may have begun the next one, which lprm would remove. Once
  // the queue is stopped no new job begins, so a writer still there now
  // is the active job's.
  if (!writer_holds(job.fd)) return;
  char queue[3 + sizeof pump->p_info->aliasname];
  (void)std::snprintf(queue, sizeof queue, "-P%s", alias);
  const char* remove[] = {"lprm", queue, nullptr};
  run_queue_command(kLprmPath, remove);
}

// A job cut by a cancel or the link's loss: nothing more of it goes, the
// spooler's copy is removed where the marker file asks, its writer is told
// by the FIFO's close, and the jobs behind it wait for the printer to
// read idle.
void cut(Pump* pump, Job* job) {
  DaemonInfo* p_info = pump->p_info;
  pump->block_length = 0;
  set_sysflags(p_info, kSysJobEnd);
  const bool marker = access(kLprLockPath, F_OK) == 0;
  if (!marker) close_fifo(job);
  if (is_sysflags(p_info, kSysCancelNoReset)) {
    // Without a reset the printer ends the job itself: the queue commands
    // wait for it.
    reset_sysflags(p_info, kSysPrinting);
    wait_window_over(pump);
  }
  remove_from_queue(pump, *job);
  close_fifo(job);
  if (job->channel) channel_close(p_info, kD4DataSocket);
  job->channel = false;
}

// Does what the job's new state asks.
void enter(Pump* pump, Job* job, JobState to) {
  DaemonInfo* p_info = pump->p_info;
  const JobState from = job->state;
  job->state = to;
  switch (to) {
    case JobState::kQueued:
      break;
    case JobState::kHeld:
      if (job->channel) channel_close(p_info, kD4DataSocket);
      job->channel = false;
      set_sysflags(p_info, kSysJobHeld);
      reset_sysflags(p_info, kSysPrinting);
      break;
    case JobState::kStarting:
      if (from == JobState::kPrinting) job->channel = false;  // that link has gone
      p_info->datatrans_state.store(0);
      // Printing marked before held is cleared: the device loop never finds
      // the job without work between the two.
      set_sysflags(p_info, kSysPrinting);
      if (from == JobState::kHeld) reset_sysflags(p_info, kSysJobHeld);
      break;
    case JobState::kPrinting:
      // A failure is not acted on: the first write opens the channel.
      channel_open(p_info, kD4DataSocket);
      job->channel = true;
      break;
    case JobState::kEnding:
      close_fifo(job);  // nothing can come into it any more
      break;
    case JobState::kDone:
      close_fifo(job);
      if (job->channel) channel_close(p_info, kD4DataSocket);
      job->channel = false;
      pump->block_length = 0;
      // A stream cut by its spooler (lprm, a filter that died, a spooler
      // restarted) leaves the printer inside a band or a command: it is
      // reset, and the jobs behind wait for that as after a cancel.
      if (!job->tail.empty() && !job->tail.whole()) {
        set_sysflags(p_info, kSysJobEnd | kSysResetOwed | kSysPrinterCommand);
      }
      // A next job that goes at once keeps printing marked, so that the
      // link is not closed between the two.
      if (pump->jobs.size() < 2 || job_end(p_info)) reset_sysflags(p_info, kSysPrinting);
      break;
    case JobState::kCancelled:
    case JobState::kInterrupted:
      cut(pump, job);
      reset_sysflags(p_info, kSysPrinting);
      break;
  }
}

// Waits for a job, or for the window to end.
void wait_for_job(Pump* pump) {
  DaemonInfo* p_info = pump->p_info;
  const bool window = job_end(p_info);
  const std::uint32_t until_cleared = window ? kSysJobEnd : 0u;
  wait_sysflags_ms(p_info, until_cleared, kSysQuit | kSysFifoJob,
                   window ? window_look_ms(pump) : kLookMs, 1);
}

}  // namespace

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
  auto pump = std::make_unique<Pump>(static_cast<DaemonInfo*>(arg));
  CleanupOnExit cleanup{pump.get()};
  DaemonInfo* p_info = pump->p_info;
  if (!pump->door.open()) return nullptr;
  pump->door.start();
  while (!quit(p_info)) {
    take_fifos(pump.get());
    if (pump->door.failed()) return nullptr;
    follow_window(pump.get());
    if (pump->jobs.empty()) {
      wait_for_job(pump.get());
      continue;
    }
    Job* job = &pump->jobs.front();
    const JobEvent event = next_event(pump.get(), job);
    // On quit the pump ends where it is: the writers are told as the
    // FIFOs close with it.
    if (quit(p_info)) break;
    const JobState to = next_state(job->state, event);
    if (to != job->state) enter(pump.get(), job, to);
    if (is_final(job->state)) pump->jobs.pop_front();
  }
  return nullptr;
}
