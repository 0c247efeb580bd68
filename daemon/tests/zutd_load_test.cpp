// Load: 50 clients ask for the status at once, round after round, while two
// jobs print. Every request is answered with the printer's status, and the
// printer gets both jobs whole and in order. How fast the answers come and
// how much the requests slow a job are zutd-bench's figures, not this
// test's.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

#include "tools/testing/zutd-e2e-fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 50;
// Each client asks five times a second, five times as often as the settings
// program polls.
constexpr int kRoundPauseMs = 200;
constexpr std::size_t kJob = 8 * 1024 * 1024;
// A request not answered within this long counts as unanswered.
constexpr int kAnswerLimitMs = 5000;

class LoadTest : public ZutdTest {
 protected:
  // Writes the job and waits until the printer has received it.
  void print(const Bytes& data, long already) {
    auto writer = std::async(std::launch::async, [&] { return h().write_job(data); });
    EXPECT_TRUE(Harness::eventually(
        [&] { return printer().bytes_received(0x40) >= already + static_cast<long>(data.size()); },
        60000));
    EXPECT_EQ(writer.get(), static_cast<long>(data.size()));
  }
};

TEST_F(LoadTest, FiftyClientsAskingWhileAJobPrints) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  // One quiet client holds the link between the jobs.
  auto keeper = h().linked_client(5000);
  ASSERT_NE(keeper, nullptr) << "no status over a link";

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(h().connect());
    ASSERT_NE(clients.back(), nullptr);
  }
  std::atomic<bool> done{false};
  long requests = 0;
  long unanswered = 0;
  std::map<std::string, long> served;  // reply texts other than the status
  std::thread load([&] {
    const Bytes request = zutd_harness::frame(zutd_harness::status_request());
    while (!done) {
      std::vector<pollfd> fds;
      for (int i = 0; i < kClients; ++i) {
        clients[i]->send(request);
        fds.push_back({clients[i]->fd(), POLLIN, 0});
      }
      requests += kClients;
      int pending = kClients;
      auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
      while (pending > 0 && Clock::now() < deadline) {
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (int i = 0; i < kClients; ++i) {
          if (fds[i].fd < 0 || !(fds[i].revents & POLLIN)) continue;
          Reply r = clients[i]->reply(1000);
          if (!r.ok)
            ++unanswered;
          else if (r.text() != default_status_text())
            ++served[r.text()];
          fds[i].fd = -1;
          --pending;
        }
      }
      unanswered += pending;
      std::this_thread::sleep_for(std::chrono::milliseconds(kRoundPauseMs));
    }
  });
  const Bytes first = job(kJob, 1);
  const Bytes second = job(kJob, 2);
  print(first, 0);
  print(second, static_cast<long>(kJob));
  done = true;
  load.join();

  std::printf("load: %ld status requests by %d clients while 2 x 8 MiB printed\n", requests,
              kClients);
  EXPECT_GE(requests, kClients);
  EXPECT_EQ(unanswered, 0);
  EXPECT_TRUE(served.empty()) << served.size() << " other replies, the first: "
                              << (served.empty() ? "" : served.begin()->first);
  // Nothing lost, doubled or moved.
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_TRUE(printer().received(0x40) == both);
}

}  // namespace
}  // namespace e2e
