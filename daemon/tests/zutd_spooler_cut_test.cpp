// Jobs cut on the spooler's side, end to end: a stream that stops short of
// its job end (lprm, a filter that died, a spooler restarted) and a cancel
// while the printer is off leave the printer ready for the next job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "tools/testing/zutd-e2e-fixture.h"

namespace e2e {
namespace {

class SpoolerCutTest : public ZutdTest {
 public:
  using ZutdTest::job;

 protected:
  long received() { return printer().bytes_received(0x40); }
  bool receives(long count, int timeout_ms) {
    return Harness::eventually([&] { return received() >= count; }, timeout_ms);
  }
  // What the printer got on its print channel, with a "|" where channel 2
  // had a printer reset: "2000 | 500" for 2000 bytes, a reset, 500 bytes.
  std::string stream_and_resets() {
    std::string out;
    long run = 0;
    for (const sim1284::Packet& p : printer().host_packets()) {
      if (p.psid == 0x40) run += static_cast<long>(p.payload_size());
      if (p.psid == 2 && p.payload_size() >= 2 && p.payload()[0] == 'r' && p.payload()[1] == 's') {
        out += std::to_string(run) + " | ";
        run = 0;
      }
    }
    return out + std::to_string(run);
  }
  std::string fifo() { return h().inside(h().fifo_path()); }
};

struct CutCase {
  const char* name;
  Bytes first;  // the stream of the first job as its writer wrote it
  bool reset;   // a reset comes between it and the next job
};

void PrintTo(const CutCase& c, std::ostream* out) {
  *out << c.name;
}

class AStreamThatStops : public SpoolerCutTest, public ::testing::WithParamInterface<CutCase> {};

Bytes cut(Bytes stream, std::size_t keep) {
  stream.resize(keep);
  return stream;
}

Bytes head_cleaning() {
  Bytes b = {0, 0, 0, 0x1B, 1};
  const std::string kvr = "@KVR 1284.4\n@KVR     \n";
  b.insert(b.end(), kvr.begin(), kvr.end());
  const Bytes rest = {0x1B, '@',  0x1B, '@', 0x1B, '(',  'R', 8,    0,  0, 'R',
                      'E',  'M',  'O',  'T', 'E',  '1',  'C', 'H',  2,  0, 0,
                      0,    0x1B, 0,    0,   0,    0x1B, '@', 0x1B, '@'};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// The first job's writer closes; the next job's writer came while it
// printed. After a stream that stopped short the printer is reset before
// the next job's first byte; after a whole one it is not.
TEST_P(AStreamThatStops, IsFollowedByAResetBeforeTheNextJobOnlyWhenCut) {
  const CutCase& c = GetParam();
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  auto client = h().linked_client(5000);
  ASSERT_NE(client, nullptr) << "no status over a link";
  const ino_t door = h().fifo_inode();
  ASSERT_EQ(h().write_job(c.first), static_cast<long>(c.first.size()));
  // A writer that opened the FIFO before the daemon took the first job from
  // it would add to that job.
  ASSERT_TRUE(h().wait_fifo(door, 5000));
  const Bytes next = job(30000, 2);
  ASSERT_EQ(h().write_job(next), 30000);
  const long all = static_cast<long>(c.first.size() + next.size());
  ASSERT_TRUE(receives(all, 15000)) << stream_and_resets();
  Bytes expected = c.first;
  expected.insert(expected.end(), next.begin(), next.end());
  EXPECT_TRUE(printer().received(0x40) == expected) << "no job is dropped or mixed";
  EXPECT_EQ(stream_and_resets(),
            c.reset ? std::to_string(c.first.size()) + " | 30000" : std::to_string(all));
}

INSTANTIATE_TEST_SUITE_P(
    SpoolerCut, AStreamThatStops,
    ::testing::Values(CutCase{"InsideARasterBand", cut(SpoolerCutTest::job(50000, 1), 20000), true},
                      CutCase{"InsideTheJobEnd", cut(SpoolerCutTest::job(50000, 1), 50000 - 5),
                              true},
                      CutCase{"Whole", SpoolerCutTest::job(50000, 1), false},
                      CutCase{"AHeadCleaning", head_cleaning(), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The printer is off; the CUPS filter's writer holds the FIFO with its job
// in it, and CUPS cancels the job: none of it prints once the printer is
// on, the printer is reset first, and the next job prints whole, whether
// it came while the printer was off or after.
class ACancelWhileThePrinterIsOff : public SpoolerCutTest,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(ACancelWhileThePrinterIsOff, StopsTheJobInFront) {
  const bool next_while_off = GetParam();
  ZUTD_LAUNCH(quick_options());
  h().kill_printer();
  ASSERT_TRUE(h().start());
  const ino_t door = h().fifo_inode();
  const int writer = open(fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  const Bytes first = job(30000, 1);
  ASSERT_EQ(write(writer, first.data(), first.size()), 30000);
  // The daemon has taken it as a job once its FIFO is made anew.
  ASSERT_TRUE(h().wait_fifo(door, 5000));
  {
    auto client = h().connect();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->ask(zutd_harness::bytes("cancel"), 10000).result(), 0);
  }
  // Its writer is told: the FIFO loses its reader.
  pollfd p{writer, POLLOUT, 0};
  EXPECT_TRUE(
      Harness::eventually([&] { return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0; }, 5000))
      << "the cancelled job's writer still has a reader";
  close(writer);

  const Bytes next = job(20000, 2);
  std::future<long> second;
  if (next_while_off) second = std::async(std::launch::async, [&] { return h().write_job(next); });
  h().restart_printer();
  if (!next_while_off) second = std::async(std::launch::async, [&] { return h().write_job(next); });
  EXPECT_EQ(second.get(), 20000);
  ASSERT_TRUE(receives(20000, 15000)) << stream_and_resets();
  EXPECT_TRUE(printer().received(0x40) == next) << "the cancelled job went after all";
  EXPECT_EQ(stream_and_resets(), "0 | 20000");
}

INSTANTIATE_TEST_SUITE_P(SpoolerCut, ACancelWhileThePrinterIsOff, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "NextJobWhileOff" : "NextJobAfterOn");
                         });

}  // namespace
}  // namespace e2e
