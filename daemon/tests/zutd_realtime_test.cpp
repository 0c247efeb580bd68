// The daemon's own waits with their real lengths, end to end with the
// installed binary: a job ends about 6 seconds after its writer closed the
// FIFO, the last client's leaving closes the device within about 2
// seconds, and "cancel" answers after about a second.
#include <gtest/gtest.h>

#include <chrono>

#include "daemon/tests/e2e-fixture.h"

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
  ASSERT_TRUE(Harness::eventually([&] { return data_channel_closed(); }, 12000));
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

}  // namespace
}  // namespace e2e
