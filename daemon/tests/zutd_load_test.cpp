// Load: 50 clients ask for the status at once, round after round, while a
// job prints. Every request is answered, the answers come quickly, and the
// job is not slowed by more than 10 % against the same job printed without
// them. Prints the figures.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "daemon/tests/e2e-fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 50;
// Each client asks five times a second, five times as often as the settings
// program polls.
constexpr int kRoundPauseMs = 200;
constexpr std::size_t kJob = 8 * 1024 * 1024;
constexpr int kRounds = 3;
constexpr int kMaxRounds = 6;
constexpr double kBound = 1.10;  // the loaded job's time against the quiet one's

class LoadTest : public ZutdTest {
 protected:
  // Seconds from the first write until the printer has the whole job.
  double print(const Bytes& data, long already) {
    auto start = Clock::now();
    auto writer = std::async(std::launch::async, [&] { return h().write_job(data); });
    bool whole = Harness::eventually(
        [&] { return printer().bytes_received(0x40) >= already + static_cast<long>(data.size()); },
        60000);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(writer.get(), static_cast<long>(data.size()));
    EXPECT_TRUE(whole);
    return seconds;
  }
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(LoadTest, FiftyClientsAskingWhileAJobPrints) {
  if (kSanitized) GTEST_SKIP() << "timing figures mean nothing under a sanitizer";
  Options o = quick_options();
  o.config.keep_data = false;
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  // One quiet client holds the link between the jobs.
  auto keeper = h().connect();
  ASSERT_TRUE(Harness::eventually(
      [&] { return keeper->ask(zutd_harness::status_request()).length > 0; }, 5000));

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(h().connect());
    ASSERT_NE(clients.back(), nullptr);
  }
  std::atomic<bool> loading{false};
  std::atomic<bool> done{false};
  std::vector<double> latencies;
  long unanswered = 0;
  std::thread load([&] {
    const Bytes request = zutd_harness::frame(zutd_harness::status_request());
    while (!done) {
      if (!loading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      std::vector<Clock::time_point> sent(kClients);
      std::vector<pollfd> fds;
      for (int i = 0; i < kClients; ++i) {
        sent[i] = Clock::now();
        clients[i]->send(request);
        fds.push_back({clients[i]->fd(), POLLIN, 0});
      }
      int pending = kClients;
      auto deadline = Clock::now() + std::chrono::seconds(5);
      while (pending > 0 && Clock::now() < deadline) {
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (int i = 0; i < kClients; ++i) {
          if (fds[i].fd < 0 || !(fds[i].revents & POLLIN)) continue;
          Reply r = clients[i]->reply(1000);
          latencies.push_back(std::chrono::duration<double>(Clock::now() - sent[i]).count());
          if (!r.ok || r.length == 0) ++unanswered;
          fds[i].fd = -1;
          --pending;
        }
      }
      unanswered += pending;
      std::this_thread::sleep_for(std::chrono::milliseconds(kRoundPauseMs));
    }
  });
  // Quiet and loaded jobs in turn; the best of each counts, so that a
  // moment of a busy machine does not pass for the daemon's. On a shared
  // machine a job now and then runs a tenth to a third slower than the
  // others, of either kind: each kind gets three tries, and three more
  // when the best still differ by more than the bound. A daemon that the
  // requests slow down is slow in every try.
  double quiet = 1e9;
  double loaded = 1e9;
  long sent = 0;
  for (int round = 0; round < kMaxRounds; ++round) {
    if (round >= kRounds && loaded <= quiet * kBound) break;
    quiet = std::min(quiet, print(job(kJob, 1 + 2 * round), sent));
    sent += static_cast<long>(kJob);
    loading = true;
    loaded = std::min(loaded, print(job(kJob, 2 + 2 * round), sent));
    sent += static_cast<long>(kJob);
    loading = false;
  }
  done = true;
  load.join();

  ASSERT_FALSE(latencies.empty());
  std::sort(latencies.begin(), latencies.end());
  double p50 = latencies[latencies.size() / 2];
  double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  std::printf(
      "load: %zu status requests by %d clients; latency p50 %.2f ms, p99 %.2f ms, "
      "max %.2f ms\n",
      latencies.size(), kClients, p50 * 1000, p99 * 1000, latencies.back() * 1000);
  std::printf("load: 8 MiB job %.2f s quiet (%.2f MB/s), %.2f s under load (%.2f MB/s): %+.1f %%\n",
              quiet, kJob / quiet / 1e6, loaded, kJob / loaded / 1e6, (loaded / quiet - 1) * 100);
  EXPECT_EQ(unanswered, 0);
  EXPECT_LT(p99, 0.25);
  EXPECT_LE(loaded, quiet * kBound);
}

}  // namespace
}  // namespace e2e
