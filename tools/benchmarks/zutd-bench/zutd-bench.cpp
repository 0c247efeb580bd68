// zutd-bench: the daemon's figures. Runs the real zutd in its own
// namespaces against a simulated printer and prints:
//   - the print-data pump's throughput to a printer that takes data as fast
//     as it comes (MB/s, and the daemon's CPU seconds per MB);
//   - status requests of many clients at once (each asking 5 times a
//     second, 200 clients for 30 s by default) beside one client alone:
//     the share answered within a second and the latency p50, p99 and max;
//   - an 8 MiB job printed quietly and while 50 clients ask for the status
//     all at once every 200 ms, the best of three of each: the latency p50,
//     p99 and max of those requests, the two jobs' times, and whether the
//     bounds held (p99 under 250 ms, the job under load within 10 % of the
//     quiet one's time);
//   - "cancel" while a job prints and the printer keeps its answer to the
//     pump's credit request: how long the client waits for its answer, and
//     how long the printer reset takes once the printer answers again;
//     beside a "cancel" while the printer is idle;
//   - the daemon's own waits against the clock: how long after its writer
//     closed the FIFO a job ends, after the last client left the device
//     closes, "cancel" and "cancel_nd4" answer, whether a connection idle
//     for 8 s is still served, a printer that answers again after a
//     silence is found, and a command the printer never answers gets
//     result 2, with the slowest status answer meanwhile and a job printed
//     while such commands wait against the same job printed without them,
//     the best of two to four of each;
//   - with --part replies: commands a second of one and of ten clients,
//     replies that are lost, polls beside command clients, newcomers a
//     second beside 8 and 50 clients of unanswered commands, a printer
//     that resets in the middle of a reply, a cancel on a silent link and
//     writers after a printer's drop.
// Each bound is said as held or not; the program ends with status 1 when
// any was not held, naming each, or when a part could not run.
//
//   zutd-bench [--clients N] [--seconds S] [--poll-seconds S]
//              [--part all|load|replies|replies:GROUP] [MEGABYTES] [ZUTD]
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/hosts/zutd-harness/harness.h"
#include "tools/testing/skips.h"

namespace {

using Clock = std::chrono::steady_clock;
using zutd_harness::Client;
using zutd_harness::Harness;

constexpr int kRequestsPerSecond = 5;  // per client, five times the settings program's rate
constexpr int kAnswerLimitMs = 1000;   // a reply later than this counts as unanswered

// User and system CPU seconds of a process, all its threads.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(stat.substr(at + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i)
    fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A job that ends as a print job does, so that the daemon takes it for
// whole and resets nothing after it.
sim1284::Bytes make_job(std::size_t size, unsigned seed) {
  sim1284::Bytes job(size);
  for (std::size_t i = 0; i < job.size(); ++i)
    job[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12) + seed);
  return zutd_harness::ending_whole(std::move(job));
}

// Seconds from the first write until the printer has the whole job; -1
// when it does not get it.
double print_job(Harness& h, const sim1284::Bytes& job) {
  const long before = h.printer().bytes_received(0x40);
  auto start = Clock::now();
  auto writer = std::async(std::launch::async, [&] { return h.write_job(job); });
  bool whole = Harness::eventually(
      [&] { return h.printer().bytes_received(0x40) >= before + static_cast<long>(job.size()); },
      600000);
  double seconds = ms_since(start) / 1000;
  writer.get();
  if (!whole) {
    std::fprintf(stderr, "zutd-bench: the printer did not get the whole job\n");
    return -1;
  }
  return seconds;
}

bool pump(Harness& h, long megabytes) {
  pid_t daemon = h.daemon_pid();
  const sim1284::Bytes job = make_job(static_cast<std::size_t>(megabytes) * 1024 * 1024, 0);
  double cpu_before = cpu_seconds(daemon);
  const double seconds = print_job(h, job);
  double cpu = cpu_seconds(daemon) - cpu_before;
  if (seconds < 0) return false;
  double mb = static_cast<double>(job.size()) / 1e6;
  std::printf(
      "zutd-bench: pump: %.1f MB in %.2f s: %.2f MB/s; daemon CPU %.3f s, %.4f CPU s per MB\n", mb,
      seconds, mb / seconds, cpu, cpu / mb);
  return true;
}

// Quiet jobs and loaded ones (printed with `loading` set) in turn, the best
// time of each kept in `quiet` and `loaded`: `tries` of each, and up to
// `more` more while the best loaded one still takes over `bound` times the
// best quiet one. False when a job did not print whole.
bool best_times(Harness& h, std::size_t size, unsigned seed, std::atomic<bool>* loading, int tries,
                int more, double bound, double* quiet, double* loaded) {
  *quiet = 1e9;
  *loaded = 1e9;
  for (int t = 0; t < tries + more; ++t) {
    if (t >= tries && *loaded <= *quiet * bound) break;
    const double q = print_job(h, make_job(size, seed + 2 * t));
    *loading = true;
    const double l = print_job(h, make_job(size, seed + 1 + 2 * t));
    *loading = false;
    if (q < 0 || l < 0) return false;
    *quiet = std::min(*quiet, q);
    *loaded = std::min(*loaded, l);
  }
  return true;
}

// One client of the load: its connection, when it asks next and when its
// request went out (none out when unset).
struct Asker {
  std::unique_ptr<Client> client;
  Clock::time_point next;
  Clock::time_point sent;
  bool out = false;
};

struct LoadFigures {
  long requests = 0;
  long answered = 0;     // a whole reply within the limit
  long with_status = 0;  // of those, the status text
  std::vector<double> latencies_ms;
};

// `clients` clients ask for the status kRequestsPerSecond times a second
// each for `seconds`, their requests spread evenly over the second.
bool load(Harness& h, int clients, int seconds, LoadFigures* f) {
  const auto period = std::chrono::microseconds(1000000 / kRequestsPerSecond);
  std::vector<Asker> askers(static_cast<std::size_t>(clients));
  const auto start = Clock::now();
  for (std::size_t i = 0; i < askers.size(); ++i) {
    askers[i].client = h.connect();
    if (!askers[i].client) {
      std::fprintf(stderr, "zutd-bench: client %zu cannot connect\n", i);
      return false;
    }
    askers[i].next = start + period * static_cast<long>(i) / clients;
  }
  const sim1284::Bytes request = zutd_harness::frame(zutd_harness::status_request());
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<pollfd> fds(askers.size());
  for (;;) {
    auto now = Clock::now();
    const bool asking = now < end;
    bool any_out = false;
    auto wake = now + std::chrono::milliseconds(10);
    for (std::size_t i = 0; i < askers.size(); ++i) {
      Asker& a = askers[i];
      if (a.out && now - a.sent > std::chrono::milliseconds(kAnswerLimitMs)) {
        // Too late: counted unanswered; a new connection keeps the replies
        // in step with the requests.
        a.out = false;
        a.client = h.connect();
        if (!a.client) return false;
      }
      if (!a.out && asking && now >= a.next) {
        a.client->send(request);
        a.sent = now;
        a.out = true;
        a.next += period;
        ++f->requests;
      }
      any_out = any_out || a.out;
      if (!a.out && asking) wake = std::min(wake, a.next);
      fds[i] = {a.client->fd(), static_cast<short>(a.out ? POLLIN : 0), 0};
    }
    if (!asking && !any_out) break;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    if (poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(wait, 0))) <= 0) continue;
    for (std::size_t i = 0; i < askers.size(); ++i) {
      Asker& a = askers[i];
      if (!a.out || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      zutd_harness::Reply r = a.client->reply(kAnswerLimitMs);
      const double latency = ms_since(a.sent);
      a.out = false;
      if (!r.ok || latency > kAnswerLimitMs) {
        a.client = h.connect();  // closed or late
        if (!a.client) return false;
        continue;
      }
      ++f->answered;
      if (r.length > 0) ++f->with_status;
      f->latencies_ms.push_back(latency);
    }
  }
  return true;
}

void print_load(const char* what, int clients, int seconds, LoadFigures& f) {
  std::sort(f.latencies_ms.begin(), f.latencies_ms.end());
  auto at = [&](double q) {
    if (f.latencies_ms.empty()) return 0.0;
    const auto i = static_cast<std::size_t>(q * static_cast<double>(f.latencies_ms.size()));
    return f.latencies_ms[std::min(i, f.latencies_ms.size() - 1)];
  };
  const double share =
      f.requests == 0 ? 0
                      : 100.0 * static_cast<double>(f.answered) / static_cast<double>(f.requests);
  std::printf(
      "zutd-bench: status, %s: %d clients x %d/s for %d s: %ld requests, %.2f %% answered "
      "(%ld with the status), latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
      what, clients, kRequestsPerSecond, seconds, f.requests, share, f.with_status, at(0.50),
      at(0.99), f.latencies_ms.empty() ? 0.0 : f.latencies_ms.back());
}

const char* held(bool yes) {
  return yes ? "held" : "NOT held";
}

// The bounds not held so far, and the parts that could not run.
std::vector<std::string> g_not_held;
std::vector<std::string> g_not_run;

void bound(const std::string& what, bool yes) {
  std::printf("zutd-bench: bound: %s: %s\n", what.c_str(), held(yes));
  if (!yes) g_not_held.push_back(what);
}

// A step a part needs did not come: the part ends, and the run fails.
bool not_run(const std::string& what) {
  std::fprintf(stderr, "zutd-bench: %s\n", what.c_str());
  g_not_run.push_back(what);
  return false;
}

// The job under load: kBurstClients clients ask for the status all at once,
// every kBurstPauseMs, while a job prints, against the same job printed
// without them. Quiet and loaded jobs take turns and the best of each
// counts, so that a moment of a busy machine does not pass for the
// daemon's; a daemon that the requests slow down is slow in every try.
constexpr int kBurstClients = 50;
constexpr int kBurstPauseMs = 200;
constexpr std::size_t kBurstJob = 8 * 1024 * 1024;
constexpr int kBurstTries = 3;
constexpr double kBurstP99BoundMs = 250;
constexpr double kBurstSlowdownBound = 1.10;  // the loaded job's time against the quiet one's

bool job_under_load(Harness& h) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kBurstClients; ++i) {
    clients.push_back(h.connect());
    if (!clients.back()) {
      std::fprintf(stderr, "zutd-bench: client %d cannot connect\n", i);
      return false;
    }
  }
  std::atomic<bool> loading{false};
  std::atomic<bool> done{false};
  std::vector<double> latencies_ms;
  long unanswered = 0;
  std::thread load([&] {
    const sim1284::Bytes request = zutd_harness::frame(zutd_harness::status_request());
    while (!done) {
      if (!loading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::vector<Clock::time_point> sent(clients.size());
      std::vector<pollfd> fds;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        sent[i] = Clock::now();
        clients[i]->send(request);
        fds.push_back({clients[i]->fd(), POLLIN, 0});
      }
      std::size_t pending = clients.size();
      auto deadline = Clock::now() + std::chrono::seconds(5);
      while (pending > 0 && Clock::now() < deadline) {
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < clients.size(); ++i) {
          if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          zutd_harness::Reply r = clients[i]->reply(kAnswerLimitMs);
          latencies_ms.push_back(ms_since(sent[i]));
          if (!r.ok || r.length == 0) ++unanswered;
          // A connection that an older daemon closed for its quiet: anew.
          if (!r.ok) clients[i] = h.connect();
          fds[i].fd = -1;
          --pending;
        }
      }
      unanswered += static_cast<long>(pending);
      std::this_thread::sleep_for(std::chrono::milliseconds(kBurstPauseMs));
    }
  });
  double quiet = 0;
  double loaded = 0;
  const bool ok = best_times(h, kBurstJob, 1, &loading, kBurstTries, 0, 0, &quiet, &loaded);
  done = true;
  load.join();
  if (!ok) return false;

  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto at = [&](double q) {
    if (latencies_ms.empty()) return 0.0;
    const auto i = static_cast<std::size_t>(q * static_cast<double>(latencies_ms.size()));
    return latencies_ms[std::min(i, latencies_ms.size() - 1)];
  };
  const double p99 = at(0.99);
  const double mb = static_cast<double>(kBurstJob) / 1e6;
  std::printf(
      "zutd-bench: job under load: %zu status requests by %d clients, %ld unanswered; latency "
      "p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
      latencies_ms.size(), kBurstClients, unanswered, at(0.50), p99,
      latencies_ms.empty() ? 0.0 : latencies_ms.back());
  std::printf(
      "zutd-bench: job under load: 8 MiB job %.2f s quiet (%.2f MB/s), %.2f s under load "
      "(%.2f MB/s): %+.1f %%\n",
      quiet, mb / quiet, loaded, mb / loaded, (loaded / quiet - 1) * 100);
  bound("p99 under " + std::to_string(static_cast<int>(kBurstP99BoundMs)) + " ms",
        !latencies_ms.empty() && p99 < kBurstP99BoundMs);
  bound("the job under load within " +
            std::to_string(std::lround((kBurstSlowdownBound - 1) * 100)) +
            " % of the quiet one's time",
        loaded <= quiet * kBurstSlowdownBound);
  return true;
}

double seconds_since(Clock::time_point t) {
  return ms_since(t) / 1000;
}

// A client, once the daemon has the printer's status; null when it did not
// come.
std::unique_ptr<Client> linked_client(Harness& h) {
  auto client = h.linked_client(30000);
  if (client == nullptr) std::fprintf(stderr, "zutd-bench: no link to the printer\n");
  return client;
}

bool data_channel_closed(Harness& h) {
  for (const sim1284::Packet& p : h.printer().host_packets()) {
    if (p.code() == 0x02 && p.at(7) == 0x40) return true;
  }
  return false;
}

// The waits of a short job, of the last client's leaving, of the cancels
// and of a silent connection, on a daemon of its own.
bool waits(const std::string& zutd) {
  zutd_harness::Options options;
  options.zutd = zutd;
  Harness h(options);
  std::string why;
  if (!h.launch(&why) || !h.start()) {
    std::fprintf(stderr, "zutd-bench: the daemon did not start\n");
    return false;
  }
  auto client = linked_client(h);
  if (!client) return false;
  if (h.write_job(make_job(10000, 3)) != 10000) return false;
  const auto written = Clock::now();
  // The client asks now and then, as the programs do (an older daemon
  // closed a connection idle for 5 s).
  auto asked = Clock::now();
  const bool ended = Harness::eventually(
      [&] {
        if (seconds_since(asked) > 1.0) {
          client->ask(zutd_harness::status_request());
          asked = Clock::now();
        }
        return data_channel_closed(h);
      },
      60000);
  const double job_end = seconds_since(written);
  client.reset();
  const auto left = Clock::now();
  const bool device_closed =
      Harness::eventually([&] { return h.printer().count(0, 0x08) >= 1; }, 60000);
  const double device_close = seconds_since(left);
  if (!ended || !device_closed) {
    std::fprintf(stderr, "zutd-bench: the job or the link did not end\n");
    return false;
  }

  client = linked_client(h);
  if (!client) return false;
  auto start = Clock::now();
  const bool cancelled = client->ask(zutd_harness::bytes("cancel"), 60000).result() == 0;
  const double cancel = seconds_since(start);

  // Last of the jobs' waits: until the next poll finds the printer idle,
  // the pump holds jobs.
  start = Clock::now();
  const bool cancelled_nd4 = client->ask(zutd_harness::bytes("cancel_nd4"), 60000).result() == 0;
  const double cancel_nd4 = seconds_since(start);
  if (!cancelled || !cancelled_nd4) return not_run("a cancel was not answered");

  // A kept connection, as the support library keeps it, asks again after
  // an idle spell longer than the programs' pauses.
  const bool asked_first = client->ask(zutd_harness::status_request()).length > 0;
  std::this_thread::sleep_for(std::chrono::seconds(8));
  const bool idle_served = asked_first && client->ask(zutd_harness::status_request()).length > 0;
  std::printf("zutd-bench: waits: job end %.2f s after its writer (the daemon waits 6 s)\n",
              job_end);
  std::printf("zutd-bench: waits: device closed %.2f s after the last client left\n", device_close);
  std::printf("zutd-bench: waits: cancel answered after %.2f s, cancel_nd4 after %.1f ms\n", cancel,
              cancel_nd4 * 1000);
  std::printf("zutd-bench: waits: a connection idle for 8 s %s\n",
              idle_served ? "served" : "NOT served (closed by the daemon)");
  bound("the job ends 5.9 to 8 s after its writer", job_end > 5.9 && job_end < 8.0);
  bound("the device closes within 2.6 s of the last client's leaving", device_close < 2.6);
  bound("cancel answers after 0.95 to 2 s", cancel > 0.95 && cancel < 2.0);
  bound("cancel_nd4 answers within 100 ms", cancel_nd4 < 0.1);
  bound("a connection idle for 8 s is still served", idle_served);
  return true;
}

// A printer that answers again after a silence, on a daemon of its own.
bool found_again(const std::string& zutd) {
  zutd_harness::Options options;
  options.zutd = zutd;
  options.config.silent = true;
  Harness h(options);
  std::string why;
  if (!h.launch(&why) || !h.start()) {
    std::fprintf(stderr, "zutd-bench: the daemon did not start\n");
    return false;
  }
  auto client = h.connect();
  if (!client || !Harness::eventually([&] { return h.printer().entries() >= 1; }, 30000)) {
    std::fprintf(stderr, "zutd-bench: no entry command\n");
    return false;
  }
  usleep(1000 * 1000);
  h.printer().set_config(zutd_harness::printer_config());
  const auto back = Clock::now();
  const bool found = Harness::eventually(
      [&] {
        if (client->ask(zutd_harness::status_request()).length > 0) return true;
        usleep(200 * 1000);
        return false;
      },
      60000);
  const double took = seconds_since(back);
  if (!found) {
    std::fprintf(stderr, "zutd-bench: the printer was not found again\n");
    return false;
  }
  std::printf("zutd-bench: waits: status %.2f s after the printer answered again\n", took);
  bound("a printer that answers again is found within 6 s", took < 6.0);
  return true;
}

// Commands the printer never answers, one after the other on one client,
// while another asks for the status and a job prints, against the same job
// printed without them. The best of each kind counts; two more tries each
// when the best still differ by more than the bound, as a busy machine now
// and then slows a job of either kind.
bool unanswered_commands(Harness& h) {
  auto keeper = linked_client(h);
  auto commander = h.connect();
  auto asker = h.connect();
  if (!keeper || !commander || !asker) return false;
  constexpr std::size_t kJob = 16 * 1024 * 1024;
  constexpr double kBound = 1.15;
  std::atomic<bool> loading{false}, done{false};
  std::vector<double> commands, statuses;
  long wrong = 0;
  std::thread load([&] {
    auto last_ask = Clock::now();
    while (!done) {
      if (!loading) {
        // These ask now and then, as the programs do (an older daemon
        // closed a connection idle for 5 s).
        if (seconds_since(last_ask) > 1.0) {
          for (Client* c : {keeper.get(), commander.get(), asker.get()})
            c->ask(zutd_harness::status_request());
          last_ask = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      commander->request(zutd_harness::bytes("zz\x01"));
      const auto asked = Clock::now();
      while (!done) {
        pollfd p{commander->fd(), POLLIN, 0};
        if (poll(&p, 1, 0) > 0) break;
        const auto t = Clock::now();
        if (asker->ask(zutd_harness::status_request()).length == 0) ++wrong;
        statuses.push_back(seconds_since(t));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (commander->reply(10000).result() != 2) ++wrong;
      commands.push_back(seconds_since(asked));
      keeper->ask(zutd_harness::status_request());
      last_ask = Clock::now();
    }
  });
  double quiet = 0;
  double loaded = 0;
  const bool ok = best_times(h, kJob, 11, &loading, 2, 2, kBound, &quiet, &loaded);
  done = true;
  load.join();
  if (!ok || commands.empty() || statuses.empty()) return false;
  const double first = *std::min_element(commands.begin(), commands.end());
  const double last = *std::max_element(commands.begin(), commands.end());
  const double slowest = *std::max_element(statuses.begin(), statuses.end());
  const double mb = static_cast<double>(kJob) / 1e6;
  std::printf("zutd-bench: waits: %zu unanswered commands: result 2 after %.2f to %.2f s\n",
              commands.size(), first, last);
  std::printf(
      "zutd-bench: waits: %zu status requests meanwhile, %ld unanswered or wrong, slowest answer "
      "%.1f ms\n",
      statuses.size(), wrong, slowest * 1000);
  std::printf(
      "zutd-bench: waits: 16 MiB job %.2f s quiet (%.2f MB/s), %.2f s with the commands (%.2f "
      "MB/s): %+.1f %%\n",
      quiet, mb / quiet, loaded, mb / loaded, (loaded / quiet - 1) * 100);
  bound("an unanswered command gets result 2 after 1.8 to 3 s", first > 1.8 && last < 3.0);
  bound("status answers within 500 ms while a command waits", slowest < 0.5);
  bound("the job with the commands within 15 % of the quiet one's time", loaded <= quiet * kBound);
  return true;
}

constexpr int kCancelAnswerLimitMs = 60000;
constexpr int kResetLimitMs = 45000;

// The printer's commands on channel 2 that begin with `prefix`.
std::size_t commands(Harness& h, const std::string& prefix) {
  return h.printer().commands(2, prefix);
}

// The reset commands that reached the printer so far.
std::size_t resets(Harness& h) {
  return commands(h, "rs");
}

// Milliseconds until the reset count passes `before`, -1 when it does not.
double reset_after(Harness& h, std::size_t before) {
  const auto start = Clock::now();
  if (!Harness::eventually([&] { return resets(h) > before; }, kResetLimitMs)) return -1;
  return ms_since(start);
}

// A "cancel" on a connection of its own: the reply and its time.
zutd_harness::Reply cancel(Harness& h, double* ms) {
  auto client = h.connect();
  const auto asked = Clock::now();
  zutd_harness::Reply r;
  if (client) r = client->ask(zutd_harness::bytes("cancel"), kCancelAnswerLimitMs);
  *ms = ms_since(asked);
  return r;
}

bool cancels(Harness& h) {
  sim1284::Config config = zutd_harness::printer_config();  // keeps what it receives
  h.printer().set_config(config);
  const sim1284::Bytes job = make_job(64 * 1024 * 1024, 7);
  auto writer = std::async(std::launch::async, [&] { return h.write_job(job); });
  const long start = h.printer().bytes_received(0x40);
  if (!Harness::eventually([&] { return h.printer().bytes_received(0x40) > start + 100000; },
                           30000)) {
    std::fprintf(stderr, "zutd-bench: the job did not start\n");
    return false;
  }
  sim1284::Fault withhold;
  withhold.code = 0x04;
  withhold.starts = {0x04, 0x40};
  withhold.action = sim1284::Fault::kLate;
  h.printer().add_fault(withhold);
  if (!Harness::eventually([&] { return h.printer().late_held() == 1; }, 30000)) {
    std::fprintf(stderr, "zutd-bench: the pump asked for no credit\n");
    return false;
  }
  const std::size_t before = resets(h);
  double silent_ms = 0;
  const zutd_harness::Reply silent = cancel(h, &silent_ms);
  const bool reset_while_silent = resets(h) > before;
  h.printer().release_late();
  const double reset_ms = reset_after(h, before);
  writer.get();

  const std::size_t idle_before = resets(h);
  double idle_ms = 0;
  const zutd_harness::Reply idle = cancel(h, &idle_ms);
  const double idle_reset_ms = reset_after(h, idle_before);
  std::printf(
      "zutd-bench: cancel, the printer withholding credit: answered %s after %.0f ms, %s; the "
      "reset %s\n",
      silent.ok && silent.result() == 0 ? "with 0" : "WRONGLY", silent_ms,
      reset_while_silent ? "the reset already sent" : "the reset not yet sent",
      reset_ms < 0 ? "NEVER sent"
                   : ("sent " + std::to_string(static_cast<long>(reset_ms)) +
                      " ms after the printer answered again")
                         .c_str());
  std::printf("zutd-bench: cancel, the printer idle: answered %s after %.0f ms; the reset %s\n",
              idle.ok && idle.result() == 0 ? "with 0" : "WRONGLY", idle_ms,
              idle_reset_ms < 0 ? "NEVER sent" : "sent");
  return true;
}

// A daemon of its own for a part; false when it did not come up.
bool own_daemon(const std::string& zutd, const sim1284::Config& config,
                std::unique_ptr<Harness>* h) {
  zutd_harness::Options options;
  options.zutd = zutd;
  options.config = config;
  *h = std::make_unique<Harness>(options);
  std::string why;
  if (!(*h)->launch(&why) || !(*h)->start()) {
    std::fprintf(stderr, "zutd-bench: the daemon did not start\n");
    return false;
  }
  return true;
}

// A daemon of its own and a client once it has the printer's status;
// false when either did not come (said as a part not run).
bool linked_daemon(const std::string& zutd, const sim1284::Config& config,
                   std::unique_ptr<Harness>* h, std::unique_ptr<Client>* client) {
  if (!own_daemon(zutd, config, h)) return not_run("the daemon did not start");
  *client = linked_client(**h);
  return *client ? true : not_run("no link to the printer");
}

// The reply of a printer that answers "ab", "cd", "ef" and "gh" without
// naming the command ("R=ab;") or naming it ("ab:OK;").
std::string own_reply(const std::string& command, bool named) {
  return named ? command + ":OK;" : "R=" + command + ";";
}

// Such a printer; "zz" it never answers.
sim1284::Config answering_printer(bool named) {
  sim1284::Config c = zutd_harness::printer_config();
  for (const char* name : {"ab", "cd", "ef", "gh"}) {
    c.replies.push_back({zutd_harness::bytes(name), zutd_harness::bytes(own_reply(name, named))});
  }
  return c;
}

// Clients that send a command again as soon as it is answered, until the
// object goes: the replies that were `own` (the printer's reply to it) and
// the others (a result packet, or another command's reply). A command may
// wait long for its turn among many; the wait for each reply is the
// object's life.
class Repeaters {
 public:
  Repeaters(Harness& h, int count, const std::string& command, const std::string& own = "") {
    for (int i = 0; i < count; ++i) {
      clients_.push_back(h.connect());
      if (!clients_.back()) return;
    }
    ok_ = true;
    for (auto& client : clients_) {
      threads_.emplace_back([this, &client, command, own] {
        while (!done_) {
          const zutd_harness::Reply r = client->ask(zutd_harness::bytes(command), 600000);
          if (!r.ok) break;
          ++answered_;
          if (!own.empty() && r.text() == own) ++own_;
        }
      });
    }
  }
  ~Repeaters() {
    done_ = true;
    // A reply still awaited is not waited for.
    for (auto& client : clients_)
      if (client) shutdown(client->fd(), SHUT_RDWR);
    for (std::thread& t : threads_)
      t.join();
  }
  Repeaters(const Repeaters&) = delete;
  Repeaters& operator=(const Repeaters&) = delete;
  bool ok() const { return ok_; }
  long answered() const { return answered_; }
  long own() const { return own_; }

 private:
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<std::thread> threads_;
  std::atomic<bool> done_{false};
  std::atomic<long> answered_{0};
  std::atomic<long> own_{0};
  bool ok_ = false;
};

// Commands a second of `clients` clients that each send "ab" again as
// soon as it is answered, to a printer that answers at once: the replies
// that were their own, and how many were not.
bool commands_per_second(const std::string& zutd, int clients, int seconds, double* rate) {
  std::unique_ptr<Harness> h;
  std::unique_ptr<Client> keeper;
  if (!linked_daemon(zutd, answering_printer(false), &h, &keeper)) return false;
  long own = 0;
  long answered = 0;
  {
    Repeaters many(*h, clients, "ab", own_reply("ab", false));
    if (!many.ok()) return not_run("the command clients cannot connect");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    own = many.own();
    answered = many.answered();
  }
  *rate = static_cast<double>(own) / seconds;
  std::printf(
      "zutd-bench: commands a second, %d client%s sending without pause to a printer that "
      "answers at once: %.2f/s of their own replies over %d s; %ld answered otherwise\n",
      clients, clients == 1 ? "" : "s", *rate, seconds, answered - own);
  const std::string what = std::to_string(clients) + (clients == 1 ? " client" : " clients") +
                           ": every command its own reply, 8.5 or more a second";
  bound(what, answered == own && *rate >= 8.5);
  return true;
}

// One reply the printer loses, right after a poll: how many of the later
// commands got their own reply, from one client and from three that send
// without pause after another lost one.
bool lost_reply(const std::string& zutd, bool named) {
  std::unique_ptr<Harness> h;
  std::unique_ptr<Client> client;
  if (!linked_daemon(zutd, answering_printer(named), &h, &client)) return false;
  sim1284::Fault lost;
  lost.socket = 2;
  lost.starts = zutd_harness::bytes("ab");
  lost.action = sim1284::Fault::kLose;
  h->printer().add_fault(lost);
  // Right after a poll; the client asks now and then meanwhile, as the
  // programs do.
  const std::size_t polls = commands(*h, "st");
  if (!Harness::eventually(
          [&] {
            client->ask(zutd_harness::status_request());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return commands(*h, "st") > polls;
          },
          30000)) {
    return not_run("no status poll came before the lost reply");
  }
  const auto asked = Clock::now();
  const bool lost_two = client->ask(zutd_harness::bytes("ab"), 10000).result() == 2;
  const double lost_s = seconds_since(asked);
  const std::vector<std::string> names = named ? std::vector<std::string>{"ab", "ab", "cd", "ab"}
                                               : std::vector<std::string>{"ab", "cd", "ef", "gh"};
  int own = 0;
  int asked_n = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& n : names) {
      ++asked_n;
      own += client->ask(zutd_harness::bytes(n), 10000).text() == own_reply(n, named);
    }
  }
  // Three clients without pause, after another lost reply.
  lost.nth = 2;
  h->printer().add_fault(lost);
  std::vector<std::unique_ptr<Client>> three;
  for (int i = 0; i < 3; ++i) {
    three.push_back(h->connect());
    if (!three.back()) return not_run("a client cannot connect");
  }
  std::atomic<int> three_own{0};
  std::atomic<int> three_asked{0};
  std::vector<std::thread> senders;
  for (std::size_t i = 0; i < three.size(); ++i) {
    senders.emplace_back([&, i] {
      for (std::size_t k = 0; k < 15; ++k) {
        const std::string& n = names[(k + i) % names.size()];
        const bool mine =
            three[i]->ask(zutd_harness::bytes(n), 10000).text() == own_reply(n, named);
        ++three_asked;
        three_own += mine ? 1 : 0;
      }
    });
  }
  for (std::thread& t : senders)
    t.join();
  std::printf(
      "zutd-bench: replies %s: one lost: result %s after %.2f s; then %d of %d later commands "
      "got their own reply; three clients without pause after another lost one: %d of %d\n",
      named ? "naming their command" : "not naming their command", lost_two ? "2" : "WRONG", lost_s,
      own, asked_n, three_own.load(), three_asked.load());
  // Of the three clients' commands, the one whose reply is lost has none.
  bound(named ? "after a lost reply naming its command, every later command gets its own"
              : "after a lost reply not naming its command, every later command gets its own",
        lost_two && own == asked_n && three_own == three_asked - 1);
  return true;
}

// Three clients sending commands without pause: the status polls that
// reach the printer meanwhile, their number a minute and the longest gap.
bool polls_beside_commands(const std::string& zutd, int seconds) {
  std::unique_ptr<Harness> h;
  std::unique_ptr<Client> keeper;
  if (!linked_daemon(zutd, answering_printer(false), &h, &keeper)) return false;
  std::vector<double> at;  // seconds from the start to each poll seen
  long sent = 0;
  {
    Repeaters three(*h, 3, "ab");
    if (!three.ok()) return not_run("the command clients cannot connect");
    const auto start = Clock::now();
    std::size_t seen = commands(*h, "st");
    while (seconds_since(start) < seconds) {
      for (const std::size_t now = commands(*h, "st"); seen < now; ++seen)
        at.push_back(seconds_since(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sent = three.answered();
  }
  double longest = at.empty() ? seconds : at.front();
  for (std::size_t i = 1; i < at.size(); ++i)
    longest = std::max(longest, at[i] - at[i - 1]);
  if (!at.empty()) longest = std::max(longest, seconds - at.back());
  std::printf(
      "zutd-bench: polls beside three command clients: %zu polls in %d s (%.1f a minute) beside "
      "%ld commands answered; longest time without a poll %.1f s\n",
      at.size(), seconds, static_cast<double>(at.size()) * 60.0 / seconds, sent, longest);
  bound("a poll at least every 15 s beside three command clients", longest <= 15.0);
  return true;
}

// Newcomers beside `busy` clients that send a command the printer never
// answers again as soon as it is answered: from 5 s after the busy clients
// began, a newcomer a second (20 in all), each on a new connection with a
// command of its own that the printer answers at once, each waiting up to
// 30 s. How many got their own reply, how many within 5 s, the median and
// the slowest; the bound is every newcomer's own reply within 5 s.
bool newcomers_beside_unanswered(const std::string& zutd, int busy) {
  constexpr int kNewcomers = 20;
  constexpr int kFirstAfterS = 5;
  constexpr int kWaitMs = 30000;
  constexpr double kBoundS = 5.0;
  std::vector<std::string> names;
  for (const char* first : {"n", "m"}) {
    for (char digit = '0'; digit <= '9'; ++digit)
      names.push_back(first + std::string(1, digit));
  }
  sim1284::Config config = answering_printer(false);
  for (const std::string& name : names)
    config.replies.push_back(
        {zutd_harness::bytes(name), zutd_harness::bytes(own_reply(name, false))});
  std::unique_ptr<Harness> h;
  std::unique_ptr<Client> keeper;
  if (!linked_daemon(zutd, config, &h, &keeper)) return false;
  std::vector<double> took(kNewcomers, -1);    // -1: no reply of its own
  std::vector<std::string> other(kNewcomers);  // what came instead
  {
    Repeaters others(*h, busy, "zz");
    if (!others.ok()) return not_run("the busy clients cannot connect");
    const auto began = Clock::now();
    // Reserved: the askers read their own while more are added.
    std::vector<std::unique_ptr<Client>> newcomers;
    newcomers.reserve(kNewcomers);
    std::vector<std::thread> asks;
    for (int i = 0; i < kNewcomers; ++i) {
      std::this_thread::sleep_until(began + std::chrono::seconds(kFirstAfterS + i));
      newcomers.push_back(h->connect());
      if (!newcomers.back()) break;
      asks.emplace_back([&, i] {
        const auto asked = Clock::now();
        const std::string& name = names[static_cast<std::size_t>(i)];
        const zutd_harness::Reply r =
            newcomers[static_cast<std::size_t>(i)]->ask(zutd_harness::bytes(name), kWaitMs);
        if (r.ok && r.text() == own_reply(name, false))
          took[static_cast<std::size_t>(i)] = seconds_since(asked);
        else if (r.ok)
          other[static_cast<std::size_t>(i)] =
              r.result() >= 0 ? "result " + std::to_string(r.result()) : r.text();
      });
    }
    for (std::thread& t : asks)
      t.join();
    if (newcomers.size() < static_cast<std::size_t>(kNewcomers) || !newcomers.back())
      return not_run("a newcomer cannot connect");
  }
  std::vector<double> own;
  std::string missing;
  for (int i = 0; i < kNewcomers; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (took[at] >= 0)
      own.push_back(took[at]);
    else
      missing += " " + names[at] + (other[at].empty() ? " (nothing)" : " (" + other[at] + ")");
  }
  std::sort(own.begin(), own.end());
  const auto within = std::count_if(own.begin(), own.end(), [](double t) { return t <= kBoundS; });
  std::printf(
      "zutd-bench: %d newcomers a second beside %d clients of unanswered commands: %zu got "
      "their own reply (%ld within 5 s), median %.2f s, slowest %.2f s%s%s\n",
      kNewcomers, busy, own.size(), static_cast<long>(within),
      own.empty() ? 0.0 : own[own.size() / 2], own.empty() ? 0.0 : own.back(),
      missing.empty() ? "" : "; not their own within 30 s:", missing.c_str());
  bound("each of " + std::to_string(kNewcomers) + " newcomers beside " + std::to_string(busy) +
            " clients of unanswered commands gets its own reply within 5 s",
        own.size() == static_cast<std::size_t>(kNewcomers) && within == kNewcomers);
  return true;
}

// A printer that resets in the middle of its reply to "ab" and is back at
// once on the same device: how long until a command gets its own reply.
bool reset_mid_reply(const std::string& zutd) {
  sim1284::Config config = answering_printer(false);
  std::unique_ptr<Harness> h;
  std::unique_ptr<Client> client;
  if (!linked_daemon(zutd, config, &h, &client)) return false;
  sim1284::Fault cut;
  cut.socket = 2;
  cut.starts = zutd_harness::bytes("ab");
  cut.action = sim1284::Fault::kCut;
  cut.split_at = 2;
  h->printer().add_fault(cut);
  // The printer sends part of its reply once it has the daemon's credit
  // for it, then hangs up: the daemon is reading that reply.
  if (!client->request(zutd_harness::bytes("ab")) ||
      !Harness::eventually([&] { return h->printer().hung_up(); }, 10000)) {
    return not_run("the reply before the reset was not begun");
  }
  h->restart_printer(config);
  const auto back = Clock::now();
  client->reply(60000);  // the cut one's
  bool own = false;
  while (!own && seconds_since(back) < 60) {
    own = client->ask(zutd_harness::bytes("cd"), 60000).text() == "R=cd;";
    if (!own) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double took = seconds_since(back);
  std::printf(
      "zutd-bench: a printer that resets in the middle of a reply, back at once: a command's "
      "own reply %.2f s after%s\n",
      took, own ? "" : " (NONE in 60 s)");
  bound("a command's own reply within 10 s of a reset mid-reply", own && took <= 10.0);
  return true;
}

// Whether the first command on channel 2 of the last link is the reset.
bool reset_first_on_last_link(Harness& h) {
  const std::vector<sim1284::Packet> packets = h.printer().host_packets();
  std::size_t last_entry = packets.size();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].psid == 0 && packets[i].raw == sim1284::entry_command()) last_entry = i;
  }
  for (std::size_t i = last_entry; i < packets.size(); ++i) {
    if (packets[i].psid != 2) continue;
    return packets[i].payload_size() >= 2 && packets[i].payload()[0] == 'r' &&
           packets[i].payload()[1] == 's';
  }
  return false;
}

// Ten cancels while the printer has gone silent mid-job for 10 s (it sends
// nothing, not even the reply to the credit request under way): how long
// they wait for their answers, when the cancelled job's writer is told,
// and whether the reset goes first on the next link.
bool cancel_on_a_silent_link(const std::string& zutd) {
  std::unique_ptr<Harness> h;
  std::unique_ptr<Client> keeper;
  if (!linked_daemon(zutd, zutd_harness::printer_config(), &h, &keeper)) return false;
  const auto start = Clock::now();
  std::atomic<double> told_at{-1};
  auto writer = std::async(std::launch::async, [&] {
    const long r = h->write_job(make_job(32 * 1024 * 1024, 9));
    told_at = seconds_since(start);
    return r;
  });
  if (!Harness::eventually([&] { return h->printer().bytes_received(0x40) >= 1 << 20; }, 30000)) {
    return not_run("the job before the silence did not start");
  }
  h->printer().mute(true);
  const auto silent = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<std::unique_ptr<Client>> cancellers;
  for (int i = 0; i < 10; ++i) {
    cancellers.push_back(h->connect());
    if (!cancellers.back()) return not_run("a client cannot connect");
  }
  std::vector<double> answered(cancellers.size(), -1);
  std::vector<std::thread> asks;
  const auto asked = Clock::now();
  for (std::size_t i = 0; i < cancellers.size(); ++i) {
    asks.emplace_back([&, i] {
      if (cancellers[i]->ask(zutd_harness::bytes("cancel"), 60000).result() == 0)
        answered[i] = seconds_since(asked);
    });
  }
  for (std::thread& t : asks)
    t.join();
  const double answers = *std::max_element(answered.begin(), answered.end());
  const double answers_at = seconds_since(start);
  const bool all = std::none_of(answered.begin(), answered.end(), [](double a) { return a < 0; });
  std::this_thread::sleep_until(silent + std::chrono::seconds(10));
  const std::size_t before = resets(*h);
  h->printer().mute(false);
  const long written = writer.get();
  const double reset_ms = reset_after(*h, before);
  const bool first = reset_ms >= 0 && reset_first_on_last_link(*h);
  const double told_after = told_at - answers_at;
  std::printf(
      "zutd-bench: cancel on a silent link: 10 cancels %s, the last after %.2f s; the writer "
      "told (%s) %.2f s after the answers; the reset %s %.1f s after the printer spoke again, %s\n",
      all ? "answered" : "NOT all answered", answers, written < 0 ? "broken pipe" : "success",
      told_after, reset_ms < 0 ? "NEVER sent" : "sent", reset_ms / 1000,
      first ? "first on the next link" : "NOT first on the next link");
  bound("cancels on a silent link answered within 3 s", all && answers <= 3.0);
  bound("the cancelled job's writer told within 3 s of the answer",
        written < 0 && told_after <= 3.0);
  bound("the reset first on the next link", first);
  bound("the reset within 8 s of the printer speaking again", reset_ms >= 0 && reset_ms <= 8000);
  return true;
}

// A printer switched off and on again 2 s after a job's last byte, and a
// writer that opens the FIFO `after_s` later: how long its open waits,
// and whether its job prints whole.
bool writer_after_a_drop(const std::string& zutd, int after_s) {
  std::unique_ptr<Harness> h;
  if (!own_daemon(zutd, zutd_harness::printer_config(), &h))
    return not_run("the daemon did not start");
  const sim1284::Bytes first = make_job(300 * 1024, 10);
  if (h->write_job(first) != static_cast<long>(first.size()) ||
      !Harness::eventually(
          [&] { return h->printer().bytes_received(0x40) >= static_cast<long>(first.size()); },
          30000)) {
    return not_run("the job before the drop did not print");
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  h->restart_printer();
  std::this_thread::sleep_for(std::chrono::seconds(after_s));
  const sim1284::Bytes next = make_job(64 * 1024, 11);
  const auto opening = Clock::now();
  const int fd = open(h->inside(h->fifo_path()).c_str(), O_WRONLY | O_CLOEXEC);
  const double open_s = seconds_since(opening);
  long done = 0;
  while (fd >= 0 && done < static_cast<long>(next.size())) {
    const ssize_t n = write(fd, next.data() + done, next.size() - static_cast<std::size_t>(done));
    if (n <= 0) {
      done = -1;
      break;
    }
    done += n;
  }
  if (fd >= 0) close(fd);
  const bool whole =
      done == static_cast<long>(next.size()) &&
      Harness::eventually(
          [&] { return h->printer().bytes_received(0x40) >= static_cast<long>(next.size()); },
          60000) &&
      h->printer().received(0x40) == next;
  std::printf(
      "zutd-bench: a writer %d s after the printer came back from a drop just after a job: its "
      "open waited %.2f s; the job %s\n",
      after_s, open_s, whole ? "printed whole" : (done < 0 ? "refused" : "NOT printed whole"));
  const std::string what = "the writer " + std::to_string(after_s) +
                           " s after the drop finds a reader within 1 s and prints whole";
  bound(what.c_str(), open_s <= 1.0 && whole);
  return true;
}

// The figures beside a printer that loses replies, resets or drops off,
// and clients that compete, in groups that can run side by side, each with
// daemons of its own; every scene runs, whatever the one before did.
struct RepliesGroup {
  const char* name;
  bool (*run)(const std::string& zutd, int poll_seconds);
};

constexpr RepliesGroup kRepliesGroups[] = {
    {"commands",
     [](const std::string& zutd, int) {
       double one = 0;
       double ten = 0;
       bool ran = commands_per_second(zutd, 1, 10, &one);
       ran = commands_per_second(zutd, 10, 10, &ten) && ran;
       ran = lost_reply(zutd, false) && ran;
       return lost_reply(zutd, true) && ran;
     }},
    {"polls", [](const std::string& zutd,
                 int poll_seconds) { return polls_beside_commands(zutd, poll_seconds); }},
    {"newcomers",
     [](const std::string& zutd, int) {
       const bool ran = newcomers_beside_unanswered(zutd, 8);
       return newcomers_beside_unanswered(zutd, 50) && ran;
     }},
    {"resets",
     [](const std::string& zutd, int) {
       const bool ran = reset_mid_reply(zutd);
       return cancel_on_a_silent_link(zutd) && ran;
     }},
    {"drops",
     [](const std::string& zutd, int) {
       const bool ran = writer_after_a_drop(zutd, 1);
       return writer_after_a_drop(zutd, 5) && ran;
     }},
};

const RepliesGroup* replies_group(const std::string& name) {
  for (const RepliesGroup& g : kRepliesGroups)
    if (name == g.name) return &g;
  return nullptr;
}

// Every group, one after another, or the one named.
bool replies(const std::string& zutd, int poll_seconds, const RepliesGroup* only = nullptr) {
  if (only != nullptr) return only->run(zutd, poll_seconds);
  bool ran = true;
  for (const RepliesGroup& g : kRepliesGroups)
    ran = g.run(zutd, poll_seconds) && ran;
  return ran;
}

// The bounds not held and the parts that did not run, named; the exit
// status.
int verdict(bool ran) {
  for (const std::string& what : g_not_run)
    std::printf("zutd-bench: NOT run: %s\n", what.c_str());
  for (const std::string& what : g_not_held)
    std::printf("zutd-bench: NOT held: %s\n", what.c_str());
  if (!ran && g_not_run.empty()) std::printf("zutd-bench: NOT run: a part (said above)\n");
  if (ran && g_not_held.empty() && g_not_run.empty()) return 0;
  std::printf("zutd-bench: %zu bound%s not held%s\n", g_not_held.size(),
              g_not_held.size() == 1 ? "" : "s", ran ? "" : ", and a part did not run");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 200;
  int seconds = 30;
  int poll_seconds = 60;
  std::string part = "all";
  std::vector<const char*> rest;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--clients") == 0 && i + 1 < argc) {
      clients = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--poll-seconds") == 0 && i + 1 < argc) {
      poll_seconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--part") == 0 && i + 1 < argc) {
      part = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  long megabytes = rest.size() > 0 ? std::atol(rest[0]) : 32;
  // "replies:<group>" runs one group of the replies part.
  const RepliesGroup* group = nullptr;
  if (part.rfind("replies:", 0) == 0) {
    group = replies_group(part.substr(8));
    if (group != nullptr) part = "replies";
  }
  if (clients < 1 || seconds < 1 || poll_seconds < 1 || megabytes < 1 ||
      (part != "all" && part != "load" && part != "replies")) {
    std::string groups;
    for (const RepliesGroup& g : kRepliesGroups)
      groups += std::string(" ") + g.name;
    std::fprintf(stderr,
                 "usage: zutd-bench [--clients N] [--seconds S] [--poll-seconds S] "
                 "[--part all|load|replies|replies:GROUP] [MEGABYTES] [ZUTD]\n"
                 "GROUP is one of:%s\n",
                 groups.c_str());
    return 2;
  }
  zutd_harness::Options options;
  options.zutd = rest.size() > 1 ? rest[1] : ZUTD_PROGRAM;
  if (part == "replies") {
    // The namespaces are needed as for every part.
    Harness probe(options);
    std::string why;
    if (!probe.launch(&why)) {
      std::fprintf(stderr, "zutd-bench: %s\n", why.c_str());
      return vrk_testing::skip_status();
    }
    probe.stop();
    return verdict(replies(options.zutd, poll_seconds, group));
  }
  options.config.keep_data = false;
  Harness h(options);
  std::string why;
  if (!h.launch(&why)) {
    std::fprintf(stderr, "zutd-bench: %s\n", why.c_str());
    return vrk_testing::skip_status();
  }
  if (!h.start()) {
    std::fprintf(stderr, "zutd-bench: the daemon did not start\n");
    return 1;
  }
  // Each part starts with the link up and the status known, so that the
  // figures are the daemon's at work, not its connect; a daemon that
  // closes a connection that has said nothing for a while gets a new
  // keeper.
  std::unique_ptr<Client> keeper;
  auto link_ready = [&] {
    if (keeper && keeper->ask(zutd_harness::status_request()).length > 0) return true;
    keeper = linked_client(h);
    return keeper != nullptr;
  };

  LoadFigures alone;
  const int reference_seconds = std::min(seconds, 5);
  if (!link_ready() || !load(h, 1, reference_seconds, &alone)) return verdict(false);
  print_load("one client alone (reference)", 1, reference_seconds, alone);
  LoadFigures many;
  if (!link_ready() || !load(h, clients, seconds, &many)) return verdict(false);
  print_load("many clients at once", clients, seconds, many);
  if (!link_ready() || !pump(h, megabytes)) return verdict(false);
  if (!link_ready() || !job_under_load(h)) return verdict(false);
  if (!unanswered_commands(h)) return verdict(false);
  if (!link_ready() || !cancels(h)) return verdict(false);
  h.stop();
  bool ran = waits(options.zutd);
  ran = found_again(options.zutd) && ran;
  if (part == "all") ran = replies(options.zutd, poll_seconds) && ran;
  return verdict(ran);
}
