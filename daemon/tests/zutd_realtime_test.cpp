// The daemon's own waits with their real lengths, end to end with the
// installed binary: a job ends no sooner than 6 seconds after its writer
// closed the FIFO, and the last client's leaving closes the device;
// "cancel" answers after its second's pause; a silent connection is closed
// after 5 seconds while one that asks is kept; a command the printer never
// answers gets result 2 after its wait, while another client's status
// requests are answered and a job goes on printing; a printer that answers
// again after a silence is found long before the entry reply's 31-s wait
// has run out. These check the order of things with waits that a loaded
// sanitizer build keeps; how long each takes is zutd-bench's figure.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "tools/testing/zutd-e2e-fixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for any of the daemon's waits on a loaded machine.
constexpr int kLongWaitMs = 30000;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

bool readable(const Client& c) {
  pollfd p{c.fd(), POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

class RealTime : public ZutdTest {
 protected:
  // A client, once the daemon has the printer's status.
  void link(std::unique_ptr<Client>* client) {
    *client = h().connect();
    ASSERT_NE(*client, nullptr);
    ASSERT_TRUE(Harness::eventually(
        [&] { return (*client)->ask(zutd_harness::status_request()).length > 0; }, kLongWaitMs));
  }
  // The FIFOs the daemon holds open: the one at the path, and those of the
  // jobs it has taken in whose writers it has not yet seen close.
  int daemon_fifos() {
    const std::string fd_dir = "/proc/" + std::to_string(h().daemon_pid()) + "/fd";
    DIR* dir = opendir(fd_dir.c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* e = readdir(dir)) {
      char target[256];
      const ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::string(target).rfind(h().fifo_path(), 0) == 0) ++count;
    }
    closedir(dir);
    return count;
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
  std::unique_ptr<Client> client;
  ASSERT_NO_FATAL_FAILURE(link(&client));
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
      kLongWaitMs));
  EXPECT_GT(since(closed), 5.9);
  EXPECT_EQ(printer().received(0x40), data);

  client.reset();
  EXPECT_TRUE(Harness::eventually([&] { return printer().count(0, 0x08) == 1; }, kLongWaitMs));
}

TEST_F(RealTime, CancelAnswersAfterAboutASecond) {
  ZUTD_LAUNCH(real_options());
  ASSERT_TRUE(h().start());
  std::unique_ptr<Client> client;
  ASSERT_NO_FATAL_FAILURE(link(&client));
  auto asked = Clock::now();
  EXPECT_EQ(client->ask(zutd_harness::bytes("cancel"), kLongWaitMs).result(), 0);
  EXPECT_GT(since(asked), 0.95);
}

// A connection that has not sent a whole frame for five seconds is closed;
// one that asks every second is kept.
TEST_F(RealTime, AConnectionThatSendsNothingIsClosedAfterFiveSeconds) {
  ZUTD_LAUNCH(real_options());
  ASSERT_TRUE(h().start());
  std::unique_ptr<Client> asking;
  ASSERT_NO_FATAL_FAILURE(link(&asking));
  auto silent = h().connect();
  ASSERT_NE(silent, nullptr);
  const auto connected = Clock::now();
  bool closed = false;
  while (!closed && since(connected) < kLongWaitMs / 1000.0) {
    EXPECT_GT(asking->ask(zutd_harness::status_request()).length, 0);
    closed = silent->closed_by_peer(1000);
  }
  EXPECT_TRUE(closed);
  EXPECT_GT(since(connected), 4.5);
  EXPECT_GT(asking->ask(zutd_harness::status_request()).length, 0);
}

// A printer that answers again after a silence is found well before the
// entry reply's 31-s wait has run out: the daemon sends the entry command
// again every 3 s meanwhile.
TEST_F(RealTime, APrinterThatAnswersAgainIsFoundWithinSeconds) {
  Options o = real_options();
  o.config.silent = true;
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  auto client = h().connect();
  ASSERT_NE(client, nullptr);
  // The daemon's entry command goes unanswered.
  ASSERT_TRUE(Harness::eventually([&] { return printer().entries() >= 1; }, kLongWaitMs));
  usleep(1000 * 1000);
  printer().set_config(zutd_harness::printer_config());
  const auto back = Clock::now();
  EXPECT_TRUE(Harness::eventually(
      [&] {
        if (client->ask(zutd_harness::status_request()).length > 0) return true;
        usleep(200 * 1000);
        return false;
      },
      kLongWaitMs));
  // Waiting out the 31 s would have taken 30 s or more from here.
  EXPECT_LT(since(back), 20.0);
}

// A command the printer never answers gets result 2 after its wait of about
// 2 s; meanwhile another client's status requests are answered, and a job
// that is printing goes on.
TEST_F(RealTime, AnUnansweredCommandHoldsUpNeitherStatusNorPrinting) {
  Options o = real_options();
  o.config.keep_data = false;
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  std::unique_ptr<Client> keeper;
  ASSERT_NO_FATAL_FAILURE(link(&keeper));
  auto commander = h().connect();
  auto asker = h().connect();
  ASSERT_TRUE(commander && asker);

  constexpr long kJob = 16 * 1024 * 1024;
  const Bytes data = job(kJob, 1);
  auto writer = std::async(std::launch::async, [&] { return h().write_job(data); });
  ASSERT_TRUE(Harness::eventually([&] { return printer().bytes_received(0x40) > 0; }, kLongWaitMs));
  const long before = printer().bytes_received(0x40);
  ASSERT_TRUE(commander->request(zutd_harness::bytes("zz\x01")));
  const auto asked = Clock::now();
  int answered = 0;
  while (!readable(*commander) && since(asked) < kLongWaitMs / 1000.0) {
    const Reply r = asker->ask(zutd_harness::status_request(), kLongWaitMs);
    EXPECT_GT(r.length, 0);
    // Answered while the command still waits for the printer.
    if (!readable(*commander)) ++answered;
    usleep(100 * 1000);
  }
  const long moved = printer().bytes_received(0x40) - before;
  EXPECT_EQ(commander->reply(kLongWaitMs).result(), 2);
  EXPECT_GT(since(asked), 1.8);
  EXPECT_GT(answered, 0) << "no status request was answered while the command waited";
  EXPECT_GT(moved, 0) << "the job stood still while the command waited";
  EXPECT_EQ(writer.get(), kJob);
  EXPECT_TRUE(
      Harness::eventually([&] { return printer().bytes_received(0x40) >= kJob; }, kLongWaitMs));
  EXPECT_EQ(printer().bytes_received(0x40), kJob);
}

// A job written after the previous one's writer closed, while the daemon
// waits out that job's idle end, is a job of its own: when the printer is
// lost in that wait, the job prints whole on the next link.
TEST_F(RealTime, AJobWrittenAsTheLinkDropsInThePreviousJobsIdleEndPrintsOnTheNextLink) {
  ZUTD_LAUNCH(real_options());
  ASSERT_TRUE(h().start());
  std::unique_ptr<Client> client;
  ASSERT_NO_FATAL_FAILURE(link(&client));
  ASSERT_EQ(h().write_job(job(300 * 1024, 2)), 300 * 1024);
  ASSERT_TRUE(Harness::eventually([&] { return printer().bytes_received(0x40) >= 300 * 1024; },
                                  kLongWaitMs));
  // The daemon has seen the writer close once it lets go of that job's
  // FIFO, and waits out the 6 s.
  ASSERT_TRUE(Harness::eventually([&] { return daemon_fifos() == 1; }, kLongWaitMs))
      << "the daemon still holds the first job's FIFO";
  h().kill_printer();
  // The daemon's reader is still there: the writer's open does not wait,
  // and its bytes fit in the pipe.
  const int fd = open(h().inside(h().fifo_path()).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "no reader on the FIFO";
  const Bytes next = job(60000, 3);
  EXPECT_EQ(write(fd, next.data(), next.size()), static_cast<ssize_t>(next.size()));
  close(fd);
  h().restart_printer();
  EXPECT_TRUE(Harness::eventually(
      [&] { return printer().bytes_received(0x40) >= static_cast<long>(next.size()); },
      kLongWaitMs))
      << "the job was lost";
  EXPECT_TRUE(printer().received(0x40) == next);
}

// A cancel while the printer has gone silent (it sends nothing, not even
// the reply to the credit request under way): the cancelled job's writer
// is told once the cancel is answered, long before the link gives up on
// that reply after 31 s.
TEST_F(RealTime, ACancelledJobsWriterIsToldWhileThePrinterIsSilent) {
  ZUTD_LAUNCH(real_options());
  ASSERT_TRUE(h().start());
  std::unique_ptr<Client> client;
  ASSERT_NO_FATAL_FAILURE(link(&client));
  auto writer = std::async(std::launch::async, [&] { return h().write_job(job(8 << 20, 4)); });
  ASSERT_TRUE(
      Harness::eventually([&] { return printer().bytes_received(0x40) >= 1 << 20; }, kLongWaitMs));
  printer().mute(true);
  usleep(500 * 1000);
  EXPECT_EQ(client->ask(zutd_harness::bytes("cancel"), kLongWaitMs).result(), 0);
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the writer still waits";
  EXPECT_LT(writer.get(), 0);
  printer().mute(false);
}

}  // namespace
}  // namespace e2e
