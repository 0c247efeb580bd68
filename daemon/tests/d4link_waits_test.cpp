// The link engine's waits for the printer that a caller may cut short, and
// the printer's messages read one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "daemon/d4link-testing.h"
#include "daemon/d4session.h"
#include "daemon/tests/link-fixture.h"

namespace linktest {
namespace {

using sim1284::Fault;

bool flag_set(void* arg) {
  return static_cast<std::atomic<bool>*>(arg)->load();
}

class D4Waits : public LinkTest {
 protected:
  // A session whose printer keeps its answer to the next credit request
  // for the data channel, and a write on that channel that gave up waiting
  // for it.
  D4Session* give_up_a_write() {
    Link& link = add_link();
    D4Session* s = connect(link);
    EXPECT_EQ(d4_open_channel(s, kD4DataSocket), 0);
    Fault withhold;
    withhold.code = kD4CreditRequest;
    withhold.action = Fault::kLate;
    printer().add_fault(withhold);
    std::atomic<bool> job_over{false};
    const D4GiveUp give_up{flag_set, &job_over};
    auto write = std::async(std::launch::async, [&] {
      int written = -1;
      const int r = d4_write(s, kD4DataSocket, "abc", 3, &written, &give_up);
      EXPECT_EQ(written, 0);
      return r;
    });
    EXPECT_TRUE(eventually([&] { return printer().late_held() == 1; }, 10000));
    job_over = true;
    EXPECT_EQ(write.get(), kD4GaveUp);
    return s;
  }
};

// A message ends with the packet that says so; a read takes no more than
// the first message, and tells whether it took the whole of it.
TEST_F(D4Waits, MessagesAreReadOneAtATime) {
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  printer().queue_data(kD4ControlSocket, text("a1:OK;"));
  printer().queue_data(kD4ControlSocket, text("b1:OK;"));
  struct Read {
    int size;
    std::string bytes;
    int ended;
  };
  // Each size query with nothing waiting grants the one credit a message
  // takes.
  const Read reads[] = {{100, "a1:OK;", 1}, {4, "b1:O", 0}, {100, "K;", 1}, {100, "", 0}};
  for (const Read& r : reads) {
    int count = 0;
    if (!r.bytes.empty()) {
      ASSERT_TRUE(eventually(
          [&] {
            d4_read(s, kD4ControlSocket, nullptr, 0, &count);
            return count > 0;
          },
          5000));
    }
    char buffer[100] = {};
    int ended = -1;
    EXPECT_EQ(d4_read_message(s, kD4ControlSocket, buffer, r.size, &count, &ended),
              static_cast<int>(r.bytes.size()));
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), r.bytes);
    EXPECT_EQ(ended, r.ended) << r.bytes;
  }
  EXPECT_TRUE(printer().violations().empty());
}

// A write that gives up waiting for the printer's credit leaves its
// request awaited: no other transaction goes out before the printer
// answers it, and its answer, when it comes, is taken without harm.
TEST_F(D4Waits, AGivenUpCreditRequestIsAnsweredBeforeTheNextTransaction) {
  D4Session* s = give_up_a_write();
  auto open = std::async(std::launch::async, [&] { return d4_open_channel(s, kD4ControlSocket); });
  EXPECT_EQ(open.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(printer().count(0, kD4OpenChannel), 1) << "a transaction went out meanwhile";
  printer().release_late();
  EXPECT_EQ(open.get(), 0);
  EXPECT_EQ(d4_connected(s), 1);
  // The credit the answer brought was not counted: the next write asks again.
  int written = 0;
  EXPECT_EQ(d4_write(s, kD4DataSocket, "abc", 3, &written), 3);
  EXPECT_EQ(printer().count(0, kD4CreditRequest), 2);
  EXPECT_EQ(printer().received(kD4DataSocket), text("abc"));
  EXPECT_TRUE(printer().violations().empty());
}

// When the printer never answers the request given up, the session fails
// once the transaction's time is over, as it would had the write waited.
TEST_F(D4Waits, AGivenUpCreditRequestThatIsNeverAnsweredFailsTheSession) {
  D4Session* s = give_up_a_write();
  EXPECT_EQ(d4_connected(s), 1);
  auto open = std::async(std::launch::async, [&] { return d4_open_channel(s, kD4ControlSocket); });
  EXPECT_TRUE(eventually([&] { return d4_connected(s) == 0; }, 4 * d4_timing_.transaction_ms));
  const int opened = open.get();
  EXPECT_TRUE(opened == kD4TransactionBusy || d4_fatal(opened)) << opened;
  EXPECT_EQ(printer().count(0, kD4OpenChannel), 1);
}

// A request given up is given a few seconds more for its reply, not the
// transaction's whole limit: a printer that lost it holds up no exchange
// for long, and the next link finds it as soon as it speaks again.
TEST_F(D4Waits, AGivenUpCreditRequestIsTakenForLostWithinSeconds) {
  d4_timing_.transaction_ms = 30000;
  retime();
  D4Session* s = give_up_a_write();
  EXPECT_EQ(d4_connected(s), 1);
  EXPECT_TRUE(eventually([&] { return d4_connected(s) == 0; }, 15000))
      << "the session still waits for the reply given up";
}

}  // namespace
}  // namespace linktest
