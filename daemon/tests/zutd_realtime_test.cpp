// The daemon's own waits with their real lengths, end to end with the
// installed binary: a job ends about 6 seconds after its writer closed the
// FIFO, the last client's leaving closes the device within about 2
// seconds, "cancel" answers after about a second, a silent connection is
// closed after 5 seconds, a command the printer never answers ends within
// 3 seconds without holding up status requests or printing, and a printer
// that answers again after a silence is found within seconds.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "tools/testing/zutd-e2e-fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

class RealTime : public ZutdTest {
 protected:
  std::unique_ptr<Client> linked_client() {
    auto client = h().connect();
    EXPECT_NE(client, nullptr);
    EXPECT_TRUE(Harness::eventually(
        [&] { return client && client->ask(zutd_harness::status_request()).length > 0; }, 20000));
    return client;
  }
  bool data_channel_closed() {
    for (const sim1284::Packet& p : printer().host_packets()) {
      if (p.code() == 0x02 && p.at(7) == 0x40) return true;
    }
    return false;
  }
};

TEST_F(RealTime, AJobEndsSixSecondsAfterItsWriterAndTheLastClientClosesTheDevice) {
  ZUTD_LAUNCH(real_options());
  ASSERT_TRUE(h().start());
  auto client = linked_client();
  Bytes data = job(10000);
  ASSERT_EQ(h().write_job(data), 10000);
  auto closed = Clock::now();
  // The client asks now and then, as the programs do, so that it is not
  // closed as idle meanwhile.
  auto asked = Clock::now();
  ASSERT_TRUE(Harness::eventually(
      [&] {
        if (since(asked) > 1.0) {
          EXPECT_GT(client->ask(zutd_harness::status_request()).length, 0);
          asked = Clock::now();
        }
        return data_channel_closed();
      },
      12000));
  double idle = since(closed);
  EXPECT_GT(idle, 5.9);
  EXPECT_LT(idle, 8.0);
  EXPECT_EQ(printer().received(0x40), data);

  auto left = Clock::now();
  client.reset();
  ASSERT_TRUE(Harness::eventually([&] { return printer().count(0, 0x08) == 1; }, 6000));
  EXPECT_LT(since(left), 2.6);
}

TEST_F(RealTime, CancelAnswersAfterAboutASecond) {
  ZUTD_LAUNCH(real_options());
  ASSERT_TRUE(h().start());
  auto client = linked_client();
  auto asked = Clock::now();
  EXPECT_EQ(client->ask(zutd_harness::bytes("cancel"), 10000).result(), 0);
  double took = since(asked);
  EXPECT_GT(took, 0.95);
  EXPECT_LT(took, 2.0);
}

// A connection that has not sent a whole frame for five seconds is closed;
// one that asks every second is kept.
TEST_F(RealTime, AConnectionThatSendsNothingIsClosedAfterFiveSeconds) {
  ZUTD_LAUNCH(real_options());
  ASSERT_TRUE(h().start());
  auto asking = linked_client();
  auto silent = h().connect();
  ASSERT_NE(silent, nullptr);
  const auto connected = Clock::now();
  bool closed = false;
  while (!closed && since(connected) < 8.0) {
    EXPECT_GT(asking->ask(zutd_harness::status_request()).length, 0);
    closed = silent->closed_by_peer(1000);
  }
  EXPECT_TRUE(closed);
  EXPECT_GT(since(connected), 4.5);
  EXPECT_LT(since(connected), 7.5);
  EXPECT_GT(asking->ask(zutd_harness::status_request()).length, 0);
}

// A printer that answers again after a silence is found within a few
// seconds, not only once the entry reply's 31-s wait has run out.
TEST_F(RealTime, APrinterThatAnswersAgainIsFoundWithinSeconds) {
  Options o = real_options();
  o.config.silent = true;
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  auto client = h().connect();
  ASSERT_NE(client, nullptr);
  // The daemon's entry command goes unanswered.
  ASSERT_TRUE(Harness::eventually([&] { return printer().entries() >= 1; }, 10000));
  usleep(1000 * 1000);
  printer().set_config(zutd_harness::printer_config());
  const auto back = Clock::now();
  const bool found = Harness::eventually(
      [&] {
        if (client->ask(zutd_harness::status_request()).length > 0) return true;
        usleep(200 * 1000);
        return false;
      },
      15000);
  const double took = since(back);
  std::printf("realtime: status %.2f s after the printer answered again\n", took);
  EXPECT_TRUE(found);
  EXPECT_LT(took, 6.0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A command the printer never answers gets result 2 within 3 s; meanwhile
// another client's status requests are answered at once and a job prints
// at the rate it prints without the command. Prints the figures.
TEST_F(RealTime, AnUnansweredCommandHoldsUpNeitherStatusNorPrinting) {
  Options o = real_options();
  o.config.keep_data = false;
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  auto keeper = linked_client();
  auto commander = h().connect();
  auto asker = h().connect();
  ASSERT_TRUE(commander && asker);

  constexpr std::size_t kJob = 16 * 1024 * 1024;
  long sent = 0;
  auto print = [&](unsigned seed) {
    const Bytes data = job(kJob, seed);
    const auto start = Clock::now();
    auto writer = std::async(std::launch::async, [&] { return h().write_job(data); });
    const bool whole = Harness::eventually(
        [&] { return printer().bytes_received(0x40) >= sent + static_cast<long>(kJob); }, 60000);
    const double seconds = since(start);
    EXPECT_EQ(writer.get(), static_cast<long>(kJob));
    EXPECT_TRUE(whole);
    sent += static_cast<long>(kJob);
    return seconds;
  };

  std::atomic<bool> loading{false}, done{false};
  std::vector<double> commands, statuses;
  int wrong = 0;
  std::thread load([&] {
    auto last_ask = Clock::now();
    while (!done) {
      if (!loading) {
        // Idle clients are closed after 5 s: these ask now and then.
        if (since(last_ask) > 1.0) {
          for (Client* c : {keeper.get(), commander.get(), asker.get()})
            c->ask(zutd_harness::status_request());
          last_ask = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      ASSERT_TRUE(commander->request(zutd_harness::bytes("zz\x01")));
      const auto asked = Clock::now();
      // Status requests of another client while the command waits.
      while (!done) {
        pollfd p{commander->fd(), POLLIN, 0};
        if (poll(&p, 1, 0) > 0) break;
        const auto t = Clock::now();
        if (asker->ask(zutd_harness::status_request()).length == 0) ++wrong;
        statuses.push_back(since(t));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (commander->reply(10000).result() != 2) ++wrong;
      commands.push_back(since(asked));
      keeper->ask(zutd_harness::status_request());
      last_ask = Clock::now();
    }
  });

  // The best of each kind counts; two more tries each when the best still
  // differ by more than the bound, as a busy machine now and then slows a
  // job of either kind. A daemon that the commands slow is slow every time.
  constexpr double kBound = 1.15;
  double quiet = 1e9, loaded = 1e9;
  for (int round = 0; round < 4; ++round) {
    if (round >= 2 && (kSanitized || loaded <= quiet * kBound)) break;
    quiet = std::min(quiet, print(1 + 2 * round));
    loading = true;
    loaded = std::min(loaded, print(2 + 2 * round));
    loading = false;
  }
  done = true;
  load.join();

  ASSERT_FALSE(commands.empty());
  ASSERT_FALSE(statuses.empty());
  std::printf("realtime: %zu unanswered commands: result 2 after %.2f to %.2f s\n", commands.size(),
              *std::min_element(commands.begin(), commands.end()),
              *std::max_element(commands.begin(), commands.end()));
  std::printf("realtime: %zu status requests meanwhile, slowest answer %.1f ms\n", statuses.size(),
              1000 * *std::max_element(statuses.begin(), statuses.end()));
  std::printf(
      "realtime: 16 MiB job %.2f s quiet (%.2f MB/s), %.2f s with the commands (%.2f MB/s)\n",
      quiet, kJob / quiet / 1e6, loaded, kJob / loaded / 1e6);
  EXPECT_EQ(wrong, 0);
  for (double c : commands) {
    EXPECT_GT(c, 1.8);
    EXPECT_LT(c, 3.0);
  }
  EXPECT_LT(*std::max_element(statuses.begin(), statuses.end()), 0.5);
  if (!kSanitized) {
    EXPECT_LE(loaded, quiet * kBound);
  }
}

}  // namespace
}  // namespace e2e
