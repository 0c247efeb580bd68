// A cancel while the printer withholds its credit or has gone silent, end
// to end: the pump stops waiting, the client is answered, and the printer
// reset follows once the printer speaks again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "tools/testing/zutd-e2e-fixture.h"

namespace e2e {
namespace {

// The printer's commands on channel 2 that begin with `prefix`.
std::size_t commands(sim1284::Printer& p, const std::string& prefix) {
  return p.commands(2, prefix);
}

class CancelTest : public ZutdTest {
 protected:
  // A daemon whose printer asks for a credit request for every packet,
  // a client once the status is known, and a job of `size` bytes printing
  // until the printer has `received` of them. False when the namespaces
  // cannot be had.
  bool print_a_job(std::size_t size, long received) {
    Options o = quick_options();
    o.config.credit_grant = 1;
    std::string why;
    if (!launch(o, &why)) {
      skipped_ = why;
      return false;
    }
    EXPECT_TRUE(h().start());
    client_ = h().connect();
    EXPECT_NE(client_, nullptr);
    if (!client_) return false;
    EXPECT_TRUE(Harness::eventually(
        [&] { return client_->ask(zutd_harness::status_request()).length > 0; }, 10000));
    writer_ = std::async(std::launch::async, [this, size] { return h().write_job(job(size)); });
    const bool printing =
        Harness::eventually([&] { return printer().bytes_received(0x40) >= received; }, 10000);
    EXPECT_TRUE(printing) << "the job did not start";
    return printing;
  }

  std::string skipped_;
  std::unique_ptr<Client> client_;
  std::future<long> writer_;
};

#define PRINT_A_JOB(size, received)                                         \
  do {                                                                      \
    if (!print_a_job((size), (received))) {                                 \
      if (!skipped_.empty()) GTEST_SKIP() << "no namespaces: " << skipped_; \
      return;                                                               \
    }                                                                       \
  } while (0)

TEST_F(CancelTest, ACancelWhileThePrinterWithholdsCreditIsAnsweredAndResetsWhenItSpeaks) {
  PRINT_A_JOB(2 * 1024 * 1024, 20000);

  // The printer keeps its answer to the pump's next credit request.
  sim1284::Fault withhold;
  withhold.code = 0x04;
  withhold.starts = {0x04, 0x40};
  withhold.action = sim1284::Fault::kLate;
  printer().add_fault(withhold);
  ASSERT_TRUE(Harness::eventually([&] { return printer().late_held() == 1; }, 10000));
  const long before = printer().bytes_received(0x40);

  EXPECT_EQ(client_->ask(zutd_harness::bytes("cancel"), 60000).result(), 0);
  EXPECT_EQ(printer().late_held(), 1) << "the printer spoke before the answer";
  printer().release_late();
  EXPECT_TRUE(Harness::eventually([&] { return commands(printer(), "rs") == 1; }, 20000))
      << printer().entries() << " entries";
  EXPECT_LT(writer_.get(), 0) << "the cancelled job's writer must see it";
  EXPECT_EQ(printer().bytes_received(0x40), before) << "print data went after the cancel";
  EXPECT_EQ(commands(printer(), "rs"), 1u);
}

// A cancel while the printer has gone silent mid-job (it sends nothing,
// not even the reply to the credit request under way): once the printer
// speaks again, the link is made anew and the printer reset is the first
// command on it, before any status poll.
TEST_F(CancelTest, AResetAfterASilentLinkGoesFirstOnTheNextLink) {
  // With a credit request for every packet, nothing reaches the silent
  // printer without a transaction that it does not answer.
  PRINT_A_JOB(8 << 20, 1 << 20);
  printer().mute(true);
  usleep(300 * 1000);
  EXPECT_EQ(client_->ask(zutd_harness::bytes("cancel"), 30000).result(), 0);
  EXPECT_LT(writer_.get(), 0) << "the cancelled job's writer must see it";
  usleep(1500 * 1000);  // past the poll interval: a poll is due on the next link
  const int entries = printer().entries();
  printer().mute(false);
  ASSERT_TRUE(Harness::eventually([&] { return commands(printer(), "rs") >= 1; }, 30000));
  ASSERT_GT(printer().entries(), entries) << "the reset went on the silent link";
  // The first command on channel 2 since the last entry command.
  const std::vector<sim1284::Packet> packets = printer().host_packets();
  std::size_t last_entry = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].psid == 0 && packets[i].raw == sim1284::entry_command()) last_entry = i;
  }
  std::string first;
  for (std::size_t i = last_entry; i < packets.size() && first.empty(); ++i) {
    if (packets[i].psid == 2 && packets[i].payload_size() >= 2) {
      first.assign(packets[i].payload(), packets[i].payload() + 2);
    }
  }
  EXPECT_EQ(first, "rs");
  EXPECT_EQ(commands(printer(), "rs"), 1u);
}

}  // namespace
}  // namespace e2e
