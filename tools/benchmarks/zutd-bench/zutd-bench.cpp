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
//     beside a "cancel" while the printer is idle.
//
//   zutd-bench [--clients N] [--seconds S] [MEGABYTES] [ZUTD]
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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

sim1284::Bytes make_job(std::size_t size, unsigned seed) {
  sim1284::Bytes job(size);
  for (std::size_t i = 0; i < job.size(); ++i)
    job[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12) + seed);
  return job;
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
          // A connection quiet for a while is closed by the daemon: anew.
          if (!r.ok) clients[i] = h.connect();
          fds[i].fd = -1;
          --pending;
        }
      }
      unanswered += static_cast<long>(pending);
      std::this_thread::sleep_for(std::chrono::milliseconds(kBurstPauseMs));
    }
  });
  double quiet = 1e9;
  double loaded = 1e9;
  bool ok = true;
  for (int t = 0; t < kBurstTries && ok; ++t) {
    const double q = print_job(h, make_job(kBurstJob, 1 + 2 * t));
    loading = true;
    const double l = print_job(h, make_job(kBurstJob, 2 + 2 * t));
    loading = false;
    ok = q >= 0 && l >= 0;
    quiet = std::min(quiet, q);
    loaded = std::min(loaded, l);
  }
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
  std::printf("zutd-bench: bound: p99 under %.0f ms: %s\n", kBurstP99BoundMs,
              held(!latencies_ms.empty() && p99 < kBurstP99BoundMs));
  std::printf("zutd-bench: bound: the job under load within %.0f %% of the quiet one's time: %s\n",
              (kBurstSlowdownBound - 1) * 100, held(loaded <= quiet * kBurstSlowdownBound));
  return true;
}

constexpr int kCancelAnswerLimitMs = 60000;
constexpr int kResetLimitMs = 45000;

// The reset commands that reached the printer so far.
std::size_t resets(Harness& h) {
  std::size_t n = 0;
  for (const sim1284::DataRecord& r : h.printer().data_packets(2)) {
    n += r.payload.size() >= 2 && r.payload[0] == 'r' && r.payload[1] == 's';
  }
  return n;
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

}  // namespace

int main(int argc, char** argv) {
  int clients = 200;
  int seconds = 30;
  std::vector<const char*> rest;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--clients") == 0 && i + 1 < argc) {
      clients = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  long megabytes = rest.size() > 0 ? std::atol(rest[0]) : 32;
  if (clients < 1 || seconds < 1 || megabytes < 1) {
    std::fprintf(stderr, "usage: zutd-bench [--clients N] [--seconds S] [MEGABYTES] [ZUTD]\n");
    return 2;
  }
  zutd_harness::Options options;
  options.zutd = rest.size() > 1 ? rest[1] : ZUTD_PROGRAM;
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
  // figures are the daemon's at work, not its connect. The daemon closes a
  // connection that has said nothing for 5 s: the keeper asks anew.
  std::unique_ptr<Client> keeper;
  auto link_ready = [&] {
    if (keeper && keeper->ask(zutd_harness::status_request()).length > 0) return true;
    keeper = h.connect();
    if (keeper &&
        Harness::eventually([&] { return keeper->ask(zutd_harness::status_request()).length > 0; },
                            15000)) {
      return true;
    }
    std::fprintf(stderr, "zutd-bench: no link to the printer\n");
    return false;
  };

  LoadFigures alone;
  const int reference_seconds = std::min(seconds, 5);
  if (!link_ready() || !load(h, 1, reference_seconds, &alone)) return 1;
  print_load("one client alone (reference)", 1, reference_seconds, alone);
  LoadFigures many;
  if (!link_ready() || !load(h, clients, seconds, &many)) return 1;
  print_load("many clients at once", clients, seconds, many);
  if (!link_ready() || !pump(h, megabytes)) return 1;
  if (!link_ready() || !job_under_load(h)) return 1;
  if (!link_ready() || !cancels(h)) return 1;
  return 0;
}
