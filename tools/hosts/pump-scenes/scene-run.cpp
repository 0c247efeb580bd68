// One scene, run against the daemon in this process.
#include "tools/hosts/pump-scenes/scene-run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "daemon/ryxd.h"
#include "daemon/ryxd_comserv.h"
#include "daemon/ryxd_datatrans.h"
#include "daemon/ryxd_thread.h"
#include "daemon/timing.h"
#include "tools/hosts/zutd-harness/harness.h"
#include "tools/hosts/zutd-harness/quick-timing.h"
#include "tools/simulators/sim1284/pty-printer.h"
#include "tools/simulators/sim1284/sim1284.h"

namespace pump_scenes {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kFifo[] = "/var/zutd/zutlp0";
constexpr char kMarker[] = "/var/zutd/lpr_lock";
constexpr char kAlias[] = "lp1";
constexpr char kSpoolerSocket[] = "pump-scenes-spooler-";
// An lpd queue sends a job whose writer got a broken pipe again, this
// often at most.
constexpr int kLpdTries = 3;

Clock::time_point g_t0;

Micros now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_t0).count();
}

Clock::time_point at_ms(int ms) {
  return g_t0 + std::chrono::milliseconds(ms);
}

void nothing(int) {}

// The quick timings of the end-to-end tests, shorter still where a scene
// waits on them: a job's idle end, the status polls that end a cancel's
// window, the window's limit, the device loop's steps. The link's own
// time-outs stay long enough that only a scene's faults make it fail. As
// with the real timings, a client that finds the link down waits long
// enough for the link to come up (a connect reads the device empty first),
// so that a cancel sent while the printer is idle is acted on.
void use_scene_timing() {
  static DeviceTiming device = zutd_harness::quick_device_timing();
  device.read_wait_ms = 10;
  device.read_pause_ms = 2;
  static D4Timing d4 = zutd_harness::quick_d4_timing();
  d4.transaction_ms = 2000;
  d4.data_wait_ms = 2000;
  d4.read_exact_ms = 1000;
  d4.buffer_lock_ms = 2000;
  d4.receiver_stop_ms = 2000;
  d4.entry_retry_ms = 500;
  static DaemonTiming t = zutd_harness::quick_daemon_timing();
  t.work_step_ms = 100;
  t.open_pause_ms = 20;
  t.open_failed_ms = 100;
  t.connected_step_ms = 50;
  t.after_close_ms = 50;
  t.server_wait_ms = 50;
  t.accept_pause_ms = 200;
  t.poll_interval_ms = 250;
  t.reply_wait_ms = 300;
  t.cancel_settle_ms = 50;
  t.cancel_answer_ms = 50;
  t.cancel_limit_ms = 1500;
  t.fifo_idle_ms = 4;
  t.block_pause_ms = 0;
  set_device_timing(&device);
  set_d4_timing(&d4);
  set_daemon_timing(&t);
}

sim1284::Bytes ink_field() {
  return {0x03, 0x00, 0x00, 0x64, 0x00, 0x01, 0x32, 0x00, 0x02, 0x64, 0x00, 0x03, 0x50};
}

sim1284::Config printer_config(bool busy) {
  sim1284::Config c = zutd_harness::printer_config();
  c.keep_data = false;
  if (busy) {
    c.replies[0].second =
        sim1284::status_reply({{0x01, {0x02}}, {0x02, {0x00}}, {0x0F, ink_field()}});
  }
  return c;
}

bool is_status_command(const sim1284::Packet& p) {
  return p.psid == 2 && p.payload_size() >= 2 && p.payload()[0] == 's' && p.payload()[1] == 't';
}

bool is_reset_command(const sim1284::Packet& p) {
  static const std::uint8_t kReset[] = {'r', 's', 0x01, 0x00, 0x01};
  return p.psid == 2 && p.payload_size() >= sizeof kReset &&
         std::memcmp(p.payload(), kReset, sizeof kReset) == 0;
}

class Run;

// One writer of a job: the spooler's process that opens the FIFO and
// writes the job into it.
class Writer {
 public:
  Writer(Run* run, const JobSpec& spec, int attempt, const Bytes* data)
      : run_(run), spec_(spec), data_(data) {
    rec_.job = spec.id;
    rec_.attempt = attempt;
  }
  ~Writer() {
    if (thread_.joinable()) thread_.join();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void start(Clock::time_point when) {
    thread_ = std::thread([this, when] {
      tid_.store(pthread_self());
      started_.store(true);
      std::this_thread::sleep_until(when);
      body();
      done_.store(true);
    });
  }
  bool done() const { return done_.load(); }
  // It holds the FIFO: opened, and not yet told.
  bool holding() const { return holding_.load(); }
  long written() const { return written_.load(); }
  // Ends a write or an open that waits: the daemon's lprm removed the job,
  // its spooler ended it (a CUPS cancel, a user's lprm), or the scene gave
  // up on it.
  void remove() { interrupt(&removed_); }
  void end() { interrupt(&ended_); }
  void abandon() { interrupt(&abandoned_); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const WriterRecord& record() const { return rec_; }

 private:
  void interrupt(std::atomic<bool>* why) {
    why->store(true);
    {
      std::lock_guard<std::mutex> lock(m_);
      cv_.notify_all();
    }
    // A signal that lands before the call it should end is lost: it is sent
    // until the writer has finished.
    while (started_.load() && !done_.load()) {
      pthread_kill(tid_.load(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  bool stopped() const { return removed_.load() || ended_.load() || abandoned_.load(); }
  // What a writer that was stopped is told.
  Told told_when_stopped(Told otherwise) const {
    if (removed_.load()) return Told::kRemoved;
    if (ended_.load()) return Told::kStopped;
    return otherwise;
  }
  // Sleeps, less when the writer is stopped meanwhile.
  void nap(int ms) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopped(); });
  }
  void tell(Told told, int error = 0);
  // The spooler's process is gone once `written` bytes are in: its
  // descriptor closes, and the print filter's writes on.
  void spooler_goes(long written);
  void close_all();
  bool open_fifo();
  void body();

  Run* run_;
  JobSpec spec_;
  const Bytes* data_;
  WriterRecord rec_;
  std::thread thread_;
  std::atomic<pthread_t> tid_{};
  std::atomic<bool> started_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> holding_{false};
  std::atomic<bool> removed_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<long> written_{0};
  int fd_ = -1;
  int spooler_fd_ = -1;  // two processes: the spooler's own descriptor, closed when it goes
  std::mutex m_;
  std::condition_variable cv_;
};

class Run {
 public:
  Run(const Scene& scene, const RunOptions& options)
      : scene_(scene), options_(options), printer_path_(options.scratch + "/printer") {
    data_ = scene_job_bytes(scene, closing_id(), kClosingJobSize);
  }
  // Never destroyed: the daemon's threads, the printer's and the stand-ins'
  // server go on using it until the process ends, right after the checks.
  ~Run() = delete;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Observations go();

  // Called by writers.
  std::string fifo() const { return kFifo; }
  void cancel_later(int delay_ms, int job) {
    std::lock_guard<std::mutex> lock(cancels_mutex_);
    cancels_.emplace_back([this, delay_ms, job] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      send_cancel(false, job);
    });
  }
  int slowness() const { return options_.slowness; }
  // The data the printer has taken once it has handled everything written
  // to it so far.
  long settled_stream() {
    {
      std::lock_guard<std::mutex> lock(link_mutex_);
      if (link_.printer()) link_.printer()->settle();
    }
    return arrived_bytes();
  }

 private:
  int closing_id() const { return static_cast<int>(scene_.jobs.size()) + 1; }

  bool start_daemon(std::string* why);
  void printer_on();
  void hooks(sim1284::Printer* p);
  void send_cancel(bool nd4, int job);
  void timeline();
  void fault(EventSpec::Kind kind, Micros from, Micros to) {
    std::lock_guard<std::mutex> lock(seen_mutex_);
    seen_.faults.push_back({kind, from, to});
  }
  void start_writers();
  void stop_later(const JobSpec& spec, Writer* w);
  void user_lprm();
  Writer* new_writer(const JobSpec& spec, int attempt);
  void lpd_loop();
  void lpd_stop();
  std::string spooler_command(const std::string& line);
  bool serve_spooler(std::string* why);
  void wait_for_writers();
  bool wait_idle(std::uint32_t* left);
  void send_closing_job();
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(seen_mutex_);
    seen_.notes.push_back(what);
  }
  long arrived_bytes() {
    std::lock_guard<std::mutex> lock(seen_mutex_);
    return arrived_;
  }

  const Scene& scene_;
  RunOptions options_;
  std::vector<Bytes> data_;
  DaemonInfo* info_ = nullptr;
  int port_ = 0;
  const std::string printer_path_;
  sim1284::PtyPrinter link_;  // the printer behind the device path
  bool busy_ = false;         // the printer reports itself printing
  std::mutex link_mutex_;

  std::mutex seen_mutex_;
  Observations seen_;
  long arrived_ = 0;
  std::map<int, int> status_commands_;  // per printer

  std::mutex writers_mutex_;
  std::vector<std::unique_ptr<Writer>> writers_;

  std::mutex cancels_mutex_;
  std::vector<std::thread> cancels_;

  // The lpd queue of a scene with the marker file.
  std::mutex lpd_mutex_;
  std::condition_variable lpd_cv_;
  std::deque<const JobSpec*> lpd_queue_;
  bool lpd_running_ = true;
  bool lpd_quit_ = false;
  Writer* lpd_active_ = nullptr;
  std::thread lpd_thread_;
  JobSpec closing_spec_;

  int spooler_fd_ = -1;
  std::thread spooler_thread_;
};

bool Writer::open_fifo() {
  const std::string path = run_->fifo();
  rec_.open_start = now_us();
  // A writer whose open finds no reader gives up after a while; that is
  // far beyond what the checks allow.
  const Micros give_up = rec_.open_start + 5000000L * run_->slowness();
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      rec_.open_end = now_us();
      struct stat st;
      if (fstat(fd, &st) == 0) rec_.inode = static_cast<unsigned long>(st.st_ino);
      const int size = fcntl(fd, F_GETPIPE_SZ);
      if (size > 0) rec_.pipe_size = size;
      fd_ = fd;
      if (spec_.orphan_at >= 0) {
        // The spooler's process opens the same FIFO, a writer of its own.
        const std::string same = "/proc/self/fd/" + std::to_string(fd);
        spooler_fd_ = open(same.c_str(), O_WRONLY | O_CLOEXEC);
        if (spooler_fd_ < 0) spooler_fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      }
      holding_.store(true);
      return true;
    }
    const int error = errno;
    if (stopped() || now_us() >= give_up) {
      tell(told_when_stopped(Told::kOpenFailed), error);
      return false;
    }
    // No FIFO at the path for a moment (ENOENT) counts as no reader.
    if (error != EINTR) nap(5);
  }
}

void Writer::spooler_goes(long written) {
  if (spooler_fd_ < 0 || written < spec_.orphan_at) return;
  close(spooler_fd_);
  spooler_fd_ = -1;
  rec_.spooler_gone_at = now_us();
}

void Writer::close_all() {
  if (spooler_fd_ >= 0) close(spooler_fd_);
  spooler_fd_ = -1;
  close(fd_);
}

void Writer::tell(Told told, int error) {
  rec_.told = told;
  rec_.told_at = now_us();
  rec_.error = error;
  holding_.store(false);
  // What the daemon wrote before it closed the FIFO, which the writer's
  // failure shows, has reached the printer once it has taken everything
  // written so far.
  if (told == Told::kFailed || told == Told::kRemoved) rec_.told_stream = run_->settled_stream();
}

void Writer::body() {
  if (!open_fifo()) return;
  const Bytes& d = *data_;
  const long size = static_cast<long>(d.size());
  if (spec_.late_ms > 0) nap(spec_.late_ms);
  long off = 0;
  bool paused = false;
  while (off < size) {
    spooler_goes(off);
    if (spec_.die_at >= 0 && off >= spec_.die_at) {
      close_all();
      tell(Told::kDied);
      return;
    }
    if (!paused && spec_.pause_at >= 0 && off >= spec_.pause_at) {
      paused = true;
      nap(spec_.pause_ms);
    }
    if (stopped()) break;
    long n = std::min<long>(spec_.chunk, size - off);
    if (spec_.die_at > off) n = std::min(n, spec_.die_at - off);
    if (!paused && spec_.pause_at > off) n = std::min(n, spec_.pause_at - off);
    WriteRecord w;
    w.offset = off;
    w.size = static_cast<int>(n);
    w.start = now_us();
    const ssize_t got = write(fd_, d.data() + off, static_cast<std::size_t>(n));
    w.end = now_us();
    if (got < 0) {
      w.error = errno;
      if (w.error == EINTR) {
        if (stopped()) break;
        continue;
      }
      rec_.writes.push_back(w);
      close_all();
      tell(Told::kFailed, w.error);
      if (spec_.filter_cancel_ms >= 0) run_->cancel_later(spec_.filter_cancel_ms, spec_.id);
      return;
    }
    w.size = static_cast<int>(got);
    rec_.writes.push_back(w);
    off += got;
    rec_.written = off;
    written_.store(off);
  }
  close_all();
  tell(off >= size ? Told::kSuccess : told_when_stopped(Told::kNothing));
}

bool Run::start_daemon(std::string* why) {
  use_scene_timing();
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = nothing;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, nullptr);  // without SA_RESTART: it ends a waiting call

  info_ = new DaemonInfo();
  (void)std::snprintf(info_->aliasname, sizeof info_->aliasname, "%s", kAlias);
  (void)std::snprintf(info_->devicepath, sizeof info_->devicepath, "%s", printer_path_.c_str());
  (void)std::snprintf(info_->dummypath, sizeof info_->dummypath, "%s", kFifo);
  info_->device_fd = -1;
  info_->sysflags.store(0);
  info_->sysflags_critical = init_critical();
  info_->wryx_accsess_critical = init_critical();
  info_->listen_fd = -1;
  if (comserv_listen(0, &info_->listen_fd) != 0) {
    *why = "no port for the daemon";
    return false;
  }
  sockaddr_in a{};
  socklen_t size = sizeof a;
  getsockname(info_->listen_fd, reinterpret_cast<sockaddr*>(&a), &size);
  port_ = ntohs(a.sin_port);
  info_->serverport = port_;
  info_->datatrans_state.store(0);
  info_->comserv_state.store(0);
  info_->datatrans_thread = init_thread(datatrans_main, info_);
  info_->comserv_thread = init_thread(comserv_main, info_);
  init_thread(
      [](void* p) -> void* {
        device_loop(static_cast<DaemonInfo*>(p));
        return nullptr;
      },
      info_);
  // The scene begins once the pump has its FIFO.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  struct stat st;
  while (stat(kFifo, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    if (Clock::now() > deadline) {
      *why = "the pump made no FIFO";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Run::hooks(sim1284::Printer* p) {
  const int instance = link_.instances() + 1;
  p->set_packet_hook([this, instance](const sim1284::Packet& packet) {
    LinkRecord r;
    r.at = now_us();
    if (packet.psid == 0 && packet.raw == sim1284::entry_command()) {
      r.kind = LinkRecord::kEntry;
    } else if (packet.code() == 0x08) {
      r.kind = LinkRecord::kExit;
    } else if (packet.code() == 0x02) {
      r.kind = LinkRecord::kClose;
    } else if (packet.psid == 0x40) {
      r.kind = LinkRecord::kData;
    } else if (is_reset_command(packet)) {
      r.kind = LinkRecord::kReset;
    }
    std::lock_guard<std::mutex> lock(seen_mutex_);
    r.data_before = arrived_;
    seen_.link.push_back(r);
    if (is_status_command(packet)) ++status_commands_[instance];
  });
  p->set_data_hook([this](const sim1284::DataRecord& d) {
    if (d.socket != 0x40) return;
    Arrival a;
    a.at = now_us();
    a.payload = d.payload;
    std::lock_guard<std::mutex> lock(seen_mutex_);
    arrived_ += static_cast<long>(a.payload.size());
    seen_.arrivals.push_back(std::move(a));
  });
}

void Run::printer_on() {
  std::lock_guard<std::mutex> lock(link_mutex_);
  if (!link_.on(printer_path_, printer_config(busy_), [this](sim1284::Printer* p) { hooks(p); })) {
    note("no pseudo-terminal for the printer");
  }
}

void Run::send_cancel(bool nd4, int job) {
  CancelRecord c;
  c.nd4 = nd4;
  c.from_filter = job;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    note("a cancel found no server");
    return;
  }
  zutd_harness::Client client(fd);
  c.sent = now_us();
  const zutd_harness::Reply r =
      client.ask(zutd_harness::bytes(nd4 ? "cancel_nd4" : "cancel"), 10000 * options_.slowness);
  c.answered = now_us();
  c.result = r.result();
  std::lock_guard<std::mutex> lock(seen_mutex_);
  seen_.cancels.push_back(c);
}

// The scene's events, each at its time; an event that lasts is undone at
// its end.
void Run::timeline() {
  struct Action {
    int at;
    int order;
    std::function<void()> act;
  };
  std::vector<Action> actions;
  int order = 0;
  for (const EventSpec& e : scene_.events) {
    switch (e.kind) {
      case EventSpec::kCancel:
      case EventSpec::kCancelNd4: {
        const bool nd4 = e.kind == EventSpec::kCancelNd4;
        actions.push_back({e.at_ms, order++, [this, nd4] {
                             std::lock_guard<std::mutex> lock(cancels_mutex_);
                             cancels_.emplace_back([this, nd4] { send_cancel(nd4, 0); });
                           }});
        break;
      }
      case EventSpec::kOff: {
        auto since = std::make_shared<Micros>(0);
        actions.push_back({e.at_ms, order++, [this, since] {
                             *since = now_us();
                             std::lock_guard<std::mutex> lock(link_mutex_);
                             link_.off();
                           }});
        actions.push_back({e.at_ms + e.for_ms, order++, [this, since] {
                             printer_on();
                             fault(EventSpec::kOff, *since, now_us());
                           }});
        break;
      }
      case EventSpec::kDrop:
        actions.push_back({e.at_ms, order++, [this] {
                             const Micros from = now_us();
                             {
                               std::lock_guard<std::mutex> lock(link_mutex_);
                               link_.off();
                             }
                             printer_on();
                             fault(EventSpec::kDrop, from, now_us());
                           }});
        break;
      case EventSpec::kSilent: {
        auto since = std::make_shared<Micros>(0);
        actions.push_back({e.at_ms, order++, [this, since] {
                             *since = now_us();
                             std::lock_guard<std::mutex> lock(link_mutex_);
                             if (link_.printer()) link_.printer()->mute(true);
                           }});
        actions.push_back({e.at_ms + e.for_ms, order++, [this, since] {
                             {
                               std::lock_guard<std::mutex> lock(link_mutex_);
                               if (link_.printer()) link_.printer()->mute(false);
                             }
                             fault(EventSpec::kSilent, *since, now_us());
                           }});
        break;
      }
      case EventSpec::kLprm:
        actions.push_back({e.at_ms, order++, [this] { user_lprm(); }});
        break;
      case EventSpec::kSlow: {
        const EventSpec ev = e;
        actions.push_back({e.at_ms, order++, [this, ev] {
                             // Its late replies come at the next polls, each
                             // as late as it says.
                             const Micros from = now_us();
                             const Micros polls = static_cast<Micros>(ev.polls) *
                                                  (ev.for_ms + daemon_timing().poll_interval_ms) *
                                                  1000;
                             fault(EventSpec::kSlow, from, from + polls);
                             std::lock_guard<std::mutex> lock(link_mutex_);
                             sim1284::Printer* p = link_.printer();
                             if (p == nullptr) return;
                             int done = 0;
                             {
                               std::lock_guard<std::mutex> seen(seen_mutex_);
                               done = status_commands_[link_.instances()];
                             }
                             for (int k = 1; k <= ev.polls; ++k) {
                               sim1284::Fault late;
                               late.socket = 2;
                               late.starts = sim1284::status_command();
                               late.nth = done + k;
                               late.action = sim1284::Fault::kLate;
                               late.delay_ms = ev.for_ms;
                               p->add_fault(late);
                             }
                           }});
        break;
      }
      case EventSpec::kBusy:
        for (bool busy : {true, false}) {
          actions.push_back({busy ? e.at_ms : e.at_ms + e.for_ms, order++, [this, busy] {
                               if (busy) {
                                 const Micros from = now_us();
                                 fault(EventSpec::kBusy, from, from);
                               }
                               std::lock_guard<std::mutex> lock(link_mutex_);
                               busy_ = busy;
                               if (link_.printer())
                                 link_.printer()->set_config(printer_config(busy));
                             }});
        }
        break;
    }
  }
  std::stable_sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) {
    return a.at != b.at ? a.at < b.at : a.order < b.order;
  });
  for (const Action& a : actions) {
    std::this_thread::sleep_until(at_ms(a.at));
    a.act();
  }
  // The printer is as it was for what follows.
  std::lock_guard<std::mutex> lock(link_mutex_);
  busy_ = false;
  if (link_.printer()) {
    link_.printer()->mute(false);
    link_.printer()->set_config(printer_config(false));
  }
}

Writer* Run::new_writer(const JobSpec& spec, int attempt) {
  std::lock_guard<std::mutex> lock(writers_mutex_);
  writers_.push_back(
      std::make_unique<Writer>(this, spec, attempt, &data_[static_cast<std::size_t>(spec.id)]));
  return writers_.back().get();
}

void Run::start_writers() {
  if (scene_.marker) {
    std::vector<const JobSpec*> jobs;
    for (const JobSpec& j : scene_.jobs)
      jobs.push_back(&j);
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const JobSpec* a, const JobSpec* b) { return a->at_ms < b->at_ms; });
    {
      std::lock_guard<std::mutex> lock(lpd_mutex_);
      lpd_queue_.assign(jobs.begin(), jobs.end());
    }
    lpd_thread_ = std::thread([this] { lpd_loop(); });
    return;
  }
  for (const JobSpec& j : scene_.jobs) {
    Writer* w = new_writer(j, 1);
    w->start(at_ms(j.at_ms));
    if (j.stop_ms >= 0) stop_later(j, w);
  }
}

// CUPS cancels a job: its filter ends the writer wherever it is, and sends
// a "cancel" of its own, after or before.
void Run::stop_later(const JobSpec& spec, Writer* w) {
  std::lock_guard<std::mutex> lock(cancels_mutex_);
  cancels_.emplace_back([this, spec, w] {
    std::this_thread::sleep_until(at_ms(spec.at_ms + spec.stop_ms));
    if (spec.stop_first_ms >= 0) {
      std::thread cancel([this, &spec] { send_cancel(false, spec.id); });
      std::this_thread::sleep_for(std::chrono::milliseconds(spec.stop_first_ms));
      w->end();
      cancel.join();
      return;
    }
    w->end();
    if (spec.stop_then_ms < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(spec.stop_then_ms));
    send_cancel(false, spec.id);
  });
}

// A user's lprm of the job lpd is sending: lpd ends its writer and drops
// the job, and nobody tells the daemon.
void Run::user_lprm() {
  std::string what = "no active job";
  {
    std::lock_guard<std::mutex> lock(lpd_mutex_);
    if (lpd_active_ != nullptr && lpd_active_->holding()) {
      Writer* w = lpd_active_;
      const int job = w->record().job;
      w->end();
      for (auto it = lpd_queue_.begin(); it != lpd_queue_.end(); ++it) {
        if ((*it)->id == job) {
          lpd_queue_.erase(it);
          break;
        }
      }
      what = "removed job " + std::to_string(job);
    }
    lpd_cv_.notify_all();
  }
  std::lock_guard<std::mutex> seen(seen_mutex_);
  seen_.spooler.push_back({now_us(), "a user's lprm: " + what});
}

// lpd sends one job at a time, each when it is due and the queue runs; a
// job whose writer got a broken pipe is sent again from its first byte,
// unless lprm removed it meanwhile.
void Run::lpd_loop() {
  std::map<int, int> tries;
  std::unique_lock<std::mutex> lock(lpd_mutex_);
  for (;;) {
    lpd_cv_.wait_for(lock, std::chrono::milliseconds(5), [&] {
      return lpd_quit_ || (lpd_running_ && !lpd_queue_.empty() &&
                           Clock::now() >= at_ms(lpd_queue_.front()->at_ms));
    });
    if (lpd_quit_) return;
    if (!lpd_running_ || lpd_queue_.empty() || Clock::now() < at_ms(lpd_queue_.front()->at_ms)) {
      continue;
    }
    const JobSpec* job = lpd_queue_.front();
    Writer* w = new_writer(*job, ++tries[job->id]);
    lpd_active_ = w;
    w->start(Clock::now());
    lock.unlock();
    while (!w->done())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    w->join();
    lock.lock();
    lpd_active_ = nullptr;
    const Told told = w->record().told;
    if (told == Told::kFailed && tries[job->id] < kLpdTries) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      lock.lock();
    } else if (!lpd_queue_.empty() && lpd_queue_.front() == job) {
      lpd_queue_.pop_front();
    }
  }
}

void Run::lpd_stop() {
  std::lock_guard<std::mutex> lock(lpd_mutex_);
  lpd_quit_ = true;
  lpd_cv_.notify_all();
}

std::string Run::spooler_command(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;)
    w.push_back(s);
  std::string what = "not understood";
  std::lock_guard<std::mutex> lock(lpd_mutex_);
  if (w.size() == 3 && w[0] == "lpc" && w[2] == kAlias && (w[1] == "stop" || w[1] == "start")) {
    lpd_running_ = w[1] == "start";
    what = lpd_running_ ? "queue started" : "queue stopped";
  } else if (w.size() == 2 && w[0] == "lprm" && w[1] == std::string("-P") + kAlias) {
    // lprm removes the job whose writer is at work: one that still holds the
    // FIFO. A writer already told of a broken pipe is past its help.
    if (lpd_active_ != nullptr && lpd_active_->holding()) {
      Writer* w = lpd_active_;
      what = "removed job " + std::to_string(w->record().job);
      w->remove();
      // The writer ends now; lpd does not send it again.
      for (auto it = lpd_queue_.begin(); it != lpd_queue_.end(); ++it) {
        if ((*it)->id == w->record().job) {
          lpd_queue_.erase(it);
          break;
        }
      }
    } else {
      what = "no active job";
    }
  }
  lpd_cv_.notify_all();
  std::lock_guard<std::mutex> seen(seen_mutex_);
  seen_.spooler.push_back({now_us(), line + ": " + what});
  return what;
}

bool Run::serve_spooler(std::string* why) {
  spooler_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = kSpoolerSocket + std::to_string(getpid());
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (spooler_fd_ < 0 || bind(spooler_fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
      listen(spooler_fd_, 8) != 0) {
    *why = "no socket for the spooler stand-ins";
    return false;
  }
  spooler_thread_ = std::thread([this] {
    for (;;) {
      const int c = accept4(spooler_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::string line;
      char b;
      while (read(c, &b, 1) == 1 && b != '\n')
        line += b;
      const std::string what = spooler_command(line) + "\n";
      (void)!write(c, what.data(), what.size());
      close(c);
    }
  });
  return true;
}

// Waits until every writer is through, as long as the scene makes progress.
void Run::wait_for_writers() {
  const Micros quiet = 6000000L * options_.slowness;
  long last_progress = -1;
  Micros since = now_us();
  for (;;) {
    long progress = arrived_bytes();
    bool all_done = true;
    {
      std::lock_guard<std::mutex> lock(writers_mutex_);
      for (const auto& w : writers_) {
        progress += w->written() + (w->done() ? 1 : 0);
        all_done = all_done && w->done();
      }
    }
    if (scene_.marker) {
      std::lock_guard<std::mutex> lock(lpd_mutex_);
      all_done = all_done && lpd_queue_.empty() && lpd_active_ == nullptr;
      progress += static_cast<long>(lpd_queue_.size()) * 7 + (lpd_running_ ? 1 : 0);
    }
    if (all_done) return;
    if (progress != last_progress) {
      last_progress = progress;
      since = now_us();
    } else if (now_us() - since > quiet) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The flags that may stay set on an idle daemon: quit, the device cycle,
// link up, a client, a printer command under way. Any other (printing, a
// job end, a cancel of either kind, or a bit the pump adds for them) must
// have cleared.
bool Run::wait_idle(std::uint32_t* left) {
  const std::uint32_t idle_ok =
      kSysQuit | kSysDeviceCycle | kSysLinkUp | kSysClient | kSysPrinterCommand;
  // A window ends at the first poll that finds the printer idle, or at its
  // limit; a few polls more are allowed for.
  const DaemonTiming& t = daemon_timing();
  const std::int64_t limit = t.cancel_limit_ms + 4 * t.poll_interval_ms + 500;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit * options_.slowness);
  // Idle for a while on end: a FIFO the door has just handed over shows no
  // flag for a moment before the pump starts its job.
  const auto settle = std::chrono::milliseconds(100L * options_.slowness);
  auto idle_since = Clock::time_point::max();
  for (;;) {
    const std::uint32_t flags = info_->sysflags.load();
    const auto now = Clock::now();
    if ((flags & ~idle_ok) != 0) {
      idle_since = Clock::time_point::max();
    } else if (idle_since == Clock::time_point::max()) {
      idle_since = now;
    } else if (now - idle_since >= settle) {
      return true;
    }
    if (now > deadline) {
      *left = flags;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Run::send_closing_job() {
  closing_spec_.id = closing_id();
  closing_spec_.size = kClosingJobSize;
  closing_spec_.chunk = kMaxWrite;
  closing_spec_.at_ms = static_cast<int>(now_us() / 1000);
  seen_.closing_job = closing_spec_.id;
  if (scene_.marker) {
    std::lock_guard<std::mutex> lock(lpd_mutex_);
    lpd_queue_.push_back(&closing_spec_);
    lpd_cv_.notify_all();
  } else {
    new_writer(closing_spec_, 1)->start(Clock::now());
  }
  const long want = arrived_bytes() + kClosingJobSize;
  const auto deadline = Clock::now() + std::chrono::seconds(6L * options_.slowness);
  // Its bytes come, or the time is up.
  while (arrived_bytes() < want && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  wait_for_writers();
}

Observations Run::go() {
  std::string why;
  printer_on();
  if (!serve_spooler(&why) || !start_daemon(&why)) {
    seen_.notes.push_back("the scene could not run: " + why);
    return seen_;
  }
  if (scene_.marker) {
    const int fd = open(kMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  // The scene's clock starts now; nothing it records comes before.
  {
    std::lock_guard<std::mutex> lock(seen_mutex_);
    g_t0 = Clock::now();
    seen_.link.clear();
    seen_.arrivals.clear();
    arrived_ = 0;
  }
  seen_.open_bound_us = 1000000L * options_.slowness;
  seen_.settle_us = 30000L * options_.slowness;
  {
    // A fault's end to the link found lost: a transaction's time-out, a
    // poll's wait and the polls between, and some more.
    const D4Timing& d4 = d4_timing();
    const DaemonTiming& t = daemon_timing();
    seen_.fault_slack_us = (d4.transaction_ms + t.reply_wait_ms + 2 * t.poll_interval_ms + 1000) *
                           1000L * options_.slowness;
  }
  start_writers();
  std::thread events([this] { timeline(); });
  events.join();
  wait_for_writers();
  {
    std::lock_guard<std::mutex> lock(cancels_mutex_);
    for (std::thread& t : cancels_)
      t.join();
    cancels_.clear();
  }
  seen_.scene_end = now_us();
  std::uint32_t left = 0;
  seen_.idle = wait_idle(&left);
  seen_.flags_left = left;
  send_closing_job();
  // What is still waiting is given up, and told nothing.
  {
    std::lock_guard<std::mutex> lock(writers_mutex_);
    for (auto& w : writers_)
      w->abandon();
  }
  lpd_stop();
  if (lpd_thread_.joinable()) lpd_thread_.join();
  {
    std::lock_guard<std::mutex> lock(cancels_mutex_);
    for (std::thread& t : cancels_)
      t.join();
    cancels_.clear();
  }
  // The printer's hooks take the record's lock under the printer's own:
  // the printer is asked first, without it.
  std::vector<std::string> violations;
  {
    std::lock_guard<std::mutex> printer(link_mutex_);
    violations = link_.violations();
  }
  std::lock_guard<std::mutex> lock(writers_mutex_);
  std::lock_guard<std::mutex> lpd(lpd_mutex_);
  std::lock_guard<std::mutex> seen(seen_mutex_);
  for (const std::string& v : violations)
    seen_.notes.push_back("the printer saw: " + v);
  for (auto& w : writers_) {
    w->join();
    seen_.writers.push_back(w->record());
  }
  if (scene_.marker) {
    for (const JobSpec* j : lpd_queue_) {
      bool sent = false;
      for (const WriterRecord& r : seen_.writers)
        sent = sent || r.job == j->id;
      if (!sent) seen_.never_sent.push_back(j->id);
    }
    seen_.queue_left_stopped = !lpd_running_;
  }
  return seen_;
}

// A tmpfs of its own on `dir`; false on failure.
bool mount_tmpfs(const std::string& dir, const char* mode) {
  return mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, mode) == 0;
}

bool write_small(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Puts `target` (a file this program stands in for) in view as this
// program: over the machine's file where it has one, else in an overlay of
// its folder whose changes stay in the scratch file system.
std::string cover_with_self(const std::string& target, const RunOptions& o) {
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (mount(o.self.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return "cannot cover " + target + ": " + std::strerror(errno);
    }
    return "";
  }
  const std::string folder = target.substr(0, target.rfind('/'));
  const std::string base = o.scratch + "/layers" + folder;
  const std::string upper = base + "/upper", work = base + "/work";
  for (const std::string& d : {o.scratch + "/layers", o.scratch + "/layers/usr", base, upper, work})
    mkdir(d.c_str(), 0755);
  const std::string options = "lowerdir=" + folder + ",upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) != 0 ||
      symlink(o.self.c_str(), target.c_str()) != 0) {
    return "cannot put " + target + " in view: " + std::strerror(errno);
  }
  return "";
}

}  // namespace

std::string enter_private_view(const RunOptions& o) {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("unshare: ") + std::strerror(errno);
    }
    if (!write_small("/proc/self/setgroups", "deny") ||
        !write_small("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_small("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "no id maps";
    }
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("private mounts: ") + std::strerror(errno);
  }
  if (!mount_tmpfs(o.scratch, "mode=0755")) return "no tmpfs on " + o.scratch;
  // The daemon's folder: one of the scene's own, however the machine has it.
  struct stat st;
  if (stat("/var/zutd", &st) != 0) {
    const std::string upper = o.scratch + "/var-upper", work = o.scratch + "/var-work";
    mkdir(upper.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    const std::string options = "lowerdir=/var,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", "/var", "overlay", 0, options.c_str()) != 0 ||
        mkdir("/var/zutd", 0755) != 0) {
      return std::string("no /var/zutd of its own: ") + std::strerror(errno);
    }
  } else if (!S_ISDIR(st.st_mode)) {
    return "/var/zutd is not a folder on this machine";
  }
  if (!mount_tmpfs("/var/zutd", "mode=0755")) return "no tmpfs on /var/zutd";
  // Terminals of the scene's own, so that no other scene's daemon can ever
  // reach its printer through a terminal number it had.
  if (mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666") !=
          0 ||
      mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) {
    return std::string("no terminals of its own: ") + std::strerror(errno);
  }
  for (const char* target : {kLpcPath, kLprmPath}) {
    std::string why = cover_with_self(target, o);
    if (!why.empty()) return why;
  }
  return "";
}

Observations run_scene(const Scene& scene, const RunOptions& options) {
  return (new Run(scene, options))->go();
}

int spooler_stand_in(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const char* word = argv[i];
    if (i == 0 && std::strrchr(word, '/') != nullptr) word = std::strrchr(word, '/') + 1;
    line += (i > 0 ? " " : "") + std::string(word);
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string name = kSpoolerSocket + std::to_string(getppid());
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), size) != 0) {
    std::fprintf(stderr, "%s: no scene to tell\n", line.c_str());
    return 1;
  }
  line += "\n";
  (void)!write(fd, line.data(), line.size());
  char b;
  while (read(fd, &b, 1) == 1) {
  }
  close(fd);
  return 0;
}

}  // namespace pump_scenes
