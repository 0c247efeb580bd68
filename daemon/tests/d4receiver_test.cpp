// The receiver against a misbehaving printer: every protocol violation fails
// the session with its code (and, for -80 to -87, an Error packet), and the
// printer's own commands are answered whenever they arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "daemon/d4session.h"
#include "daemon/tests/link-fixture.h"

namespace linktest {
namespace {

using sim1284::Fault;

// What the host is doing when the printer misbehaves.
enum class Trigger {
  // The last part of run_trigger that is reached decides which printer reply a fault can replace
  // or precede: kOpen stops at the second channel's opening, the others need that opening to
  // succeed first.
  kOpen,          // OpenChannel 2 pending
  kWrite,         // 5 bytes on channel 2: CreditRequest pending, then data
  kRead,          // size query on channel 2: Credit pending, then a data wait
  kWriteThenRead  // both
};

// One row of the table below: the printer does action with bytes at the host transaction named by
// code, and the host call that was running must return expected.
struct FatalCase {
  // Also the suffix of the generated test's name, so it must be unique and made of letters and
  // digits.
  const char* name;
  Trigger trigger;
  int code;  // host transaction the fault hangs on
  Fault::Action action;
  Bytes bytes;
  int expected;
  int error_code;  // Error packet the host must send, 0 = none
  // Credits the printer grants per request. The overflow case raises it to 0xFFFF, so that a small
  // piggy-backed credit passes the 16-bit limit.
  unsigned grant = 128;
};

// GoogleTest finds this overload by argument type and prints the case's name in a failure, instead
// of a dump of the struct's bytes.
void PrintTo(const FatalCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins packets into one run of bytes for a single fault. The left side is taken by value, so
// chained sums extend a copy and leave the operands alone.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds a zero-filled packet on socket 0 that is consistent except for its size. The length goes
// into byte 3 alone, so it must be from 7, for the code at byte 6 to fit, up to 255; 70 gives 00
// 00 00 46 01 00 and then the code.
Bytes sized_transaction(int length, int code) {
  Bytes p(static_cast<std::size_t>(length), 0);
  p[3] = static_cast<std::uint8_t>(length);
  p[4] = 1;
  p[6] = static_cast<std::uint8_t>(code);
  return p;
}

// Drives the host up to the transaction a fault hangs on and returns the result of the last call
// made. A failure on the way is returned at once, so the test compares the first error and not a
// later one caused by the dead session.
int run_trigger(D4Session* s, Trigger trigger) {
  if (trigger == Trigger::kOpen) return d4_open_channel(s, kD4ControlSocket);
  int r = d4_open_channel(s, kD4ControlSocket);
  if (r != 0) return r;
  if (trigger == Trigger::kWrite || trigger == Trigger::kWriteThenRead) {
    r = d4_write(s, kD4ControlSocket, "hello", 5, nullptr);
    if (trigger == Trigger::kWrite || r < 0) return r;
  }
  // A null buffer of size 0 makes this a size query, which sends a Credit and then waits for data.
  return d4_read(s, kD4ControlSocket, nullptr, 0, nullptr);
}

class D4Receiver : public LinkTest {};

class D4ReceiverFatal : public LinkTest, public ::testing::WithParamInterface<FatalCase> {};

// The fault is added after connect, so the session is up before the printer misbehaves. The checks
// then follow the failure outwards: the code the caller gets, the state of the session, and what
// the printer received.
TEST_P(D4ReceiverFatal, FailsTheSession) {
  const FatalCase& c = GetParam();
  sim1284::Config config = default_config();
  config.credit_grant = c.grant;
  Link& link = add_link(config);
  D4Session* s = connect(link);
  ASSERT_NE(s, nullptr);
  Fault f;
  f.socket = 0;
  f.code = c.code;
  f.action = c.action;
  f.bytes = c.bytes;
  printer().add_fault(f);

  EXPECT_EQ(run_trigger(s, c.trigger), c.expected);
  // The failed session is freed at once.
  EXPECT_EQ(s->device.load(), nullptr);
  // A caller that still holds the pointer gets an error code for it, not an attempt to send.
  EXPECT_EQ(d4_write(s, kD4ControlSocket, "x", 1, nullptr), kD4NotSession);
  if (c.error_code != 0) {
    // The Error packet is ten bytes long (00 0A) with code 7F, and its last byte tells the
    // violation: data without credit must give 00 00 00 0A 00 00 7F 00 00 81.
    Bytes error = hex("00 00 00 0A 00 00 7F 00 00 00");
    error[9] = static_cast<std::uint8_t>(c.error_code);
    // The host's call can return before the printer has taken in the packet, hence the wait. The
    // loop below would pass without comparing anything if no Error had come, so this must be an
    // ASSERT.
    ASSERT_TRUE(printer().wait_until([&] { return printer().count(0, kD4Error) == 1; }, 2000));
    for (const sim1284::Packet& p : printer().host_packets()) {
      if (p.code() == kD4Error) {
        EXPECT_EQ(p.raw, error);
      }
    }
  } else {
    // Nothing signals that a packet was not sent, so a stray Error is given a moment to arrive
    // before the count.
    DelayMs(30);
    EXPECT_EQ(printer().count(0, kD4Error), 0);
  }
}

// The largest payload used here: 506 bytes and the 6-byte header make a packet of 512.
const Bytes kData506(506, 0x5A);

// kInstead replaces the printer's reply, while kBefore puts the bytes ahead of it. Where a good
// Credit reply comes first in the bytes, it completes the pending transaction, so the fault lies
// in what follows. In PiggyBackOverflow the host is granted 65535 credits, spends one on "hello",
// and the 2 carried by the data packet would make 65536. In DataBeyondPacketSize the 600 bytes
// exceed the 506 a packet may carry.
INSTANTIATE_TEST_SUITE_P(
    Printer, D4ReceiverFatal,
    ::testing::Values(
        FatalCase{"ReplyOfAnotherTransaction", Trigger::kOpen, kD4OpenChannel, Fault::kInstead,
                  sim1284::credit_reply(0, 2), kD4UnexpectedReply, 0x82},
        FatalCase{"DataWithoutCredit", Trigger::kWrite, kD4CreditRequest, Fault::kBefore,
                  sim1284::data_packet(2, {'x', 'y'}), kD4NoCredit, 0x81},
        FatalCase{"TransactionOf70Bytes", Trigger::kWrite, kD4CreditRequest, Fault::kInstead,
                  sized_transaction(70, kD4CreditRequestReply), kD4Malformed, 0x80},
        FatalCase{"DataBeyondPacketSize", Trigger::kRead, kD4Credit, Fault::kInstead,
                  sim1284::credit_reply(0, 2) + sim1284::data_packet(2, Bytes(600, 1)), kD4TooLarge,
                  0x83},
        FatalCase{"PiggyBackOverflow", Trigger::kWriteThenRead, kD4Credit, Fault::kInstead,
                  sim1284::credit_reply(0, 2) + sim1284::data_packet(2, {'a'}, 2),
                  kD4CreditOverflow, 0x86, 0xFFFF},
        FatalCase{"DataForUnknownChannel", Trigger::kWrite, kD4CreditRequest, Fault::kBefore,
                  sim1284::data_packet(0x33, {'x'}), kD4ChannelClosed, 0x84},
        FatalCase{"PsidDiffersFromSsid", Trigger::kWrite, kD4CreditRequest, Fault::kBefore,
                  hex("02 03 00 07 00 00 41"), kD4Malformed, 0x80},
        FatalCase{"ErrorFromPrinter", Trigger::kWrite, kD4CreditRequest, Fault::kInstead,
                  sim1284::error_packet(0x85), kD4PrinterError, 0},
        FatalCase{"UnknownReplyCode", Trigger::kWrite, kD4CreditRequest, Fault::kInstead,
                  sim1284::transaction(0x90, {0, 0}), kD4UnknownCode, 0x87},
        FatalCase{"UnknownResult", Trigger::kWrite, kD4CreditRequest, Fault::kInstead,
                  sim1284::credit_request_reply(5, 2, 128), kD4BadResult, 0x85},
        FatalCase{"FewerThanSixBytes", Trigger::kWrite, kD4CreditRequest, Fault::kInstead,
                  hex("00 00 00"), kD4ShortPacket, 0},
        FatalCase{"ReplyOfWrongLength", Trigger::kWrite, kD4CreditRequest, Fault::kInstead,
                  sim1284::transaction(kD4CreditRequestReply, {0, 2, 2, 0}), kD4Malformed, 0x80},
        FatalCase{"InitFromPrinter", Trigger::kWrite, kD4CreditRequest, Fault::kInstead,
                  hex("00 00 00 08 01 00 00 10"), kD4Malformed, 0x80},
        FatalCase{"EntryCommandFromPrinter", Trigger::kWrite, kD4CreditRequest, Fault::kInstead,
                  sim1284::entry_command(), kD4Malformed, 0x80},
        FatalCase{"UnknownCommand", Trigger::kWrite, kD4CreditRequest, Fault::kInstead,
                  sim1284::transaction(0x20, {}), kD4UnknownCode, 0x87},
        FatalCase{"ReplyWithNothingPending", Trigger::kRead, kD4Credit, Fault::kInstead,
                  sim1284::credit_reply(0, 2) + sim1284::credit_request_reply(0, 2, 1),
                  kD4UnexpectedReply, 0x82},
        FatalCase{"CloseChannelWithDifferentIds", Trigger::kWrite, kD4CreditRequest, Fault::kBefore,
                  sim1284::transaction(kD4CloseChannel, {0x40, 0x41, 0}), kD4Malformed, 0x80},
        FatalCase{"CreditForSocketZero", Trigger::kWrite, kD4CreditRequest, Fault::kBefore,
                  sim1284::credit_command(0, 4), kD4Malformed, 0x80}),
    [](const auto& info) { return std::string(info.param.name); });

// The printer's own commands, each with the answer the host owes.
struct CommandCase {
  const char* name;
  // Sent as one run ahead of the awaited reply; may hold several packets.
  Bytes commands;
  // Whole packets, in the order the host must send them.
  std::vector<Bytes> answers;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

class D4PrinterCommand : public LinkTest, public ::testing::WithParamInterface<CommandCase> {};

// The commands concern socket 0x40 or sockets that are not open, while the write runs on socket 2.
// So even a CloseChannel that succeeds must leave the write untouched.
TEST_P(D4PrinterCommand, IsAnsweredWhileTheHostKeepsWaitingForItsReply) {
  const CommandCase& c = GetParam();
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  Fault f;
  f.code = kD4CreditRequest;
  f.action = Fault::kBefore;
  f.bytes = c.commands;
  printer().add_fault(f);

  // The pending CreditRequest still gets its own reply: the write succeeds.
  EXPECT_EQ(d4_write(s, kD4ControlSocket, "hello", 5, nullptr), 5);
  std::vector<Bytes> answers;
  for (const sim1284::Packet& p : printer().host_packets()) {
    // Keeps the host's replies 0x82 to 0x84 on the transaction socket and drops its own commands
    // and data, so the comparison also catches an answer too many or out of order.
    if (p.psid == 0 && p.code() >= kD4CloseChannelReply && p.code() <= kD4CreditRequestReply) {
      answers.push_back(p.raw);
    }
  }
  EXPECT_EQ(answers, c.answers);
  EXPECT_NE(s->device.load(), nullptr);
  EXPECT_EQ(printer().count(0, kD4Error), 0);
}

// Byte 7 of an answer is the result: 00 for success, 08 for a channel that is not open, 07 for too
// much credit, 03 for closing socket zero. In CreditOverflow the unused channel takes 65535
// credits, and one more is refused with 07. Unlike a piggy-backed overflow, this leaves the
// session alive. A CreditRequest for 9 is granted in full (00 09), and for an unknown channel the
// grant is zero.
INSTANTIATE_TEST_SUITE_P(
    Printer, D4PrinterCommand,
    ::testing::Values(
        CommandCase{"CloseDataChannel",
                    sim1284::close_channel_command(0x40),
                    {hex("00 00 00 0A 01 00 82 00 40 40")}},
        CommandCase{"CloseSocketZero",
                    sim1284::transaction(kD4CloseChannel, {0, 0, 0}),
                    {hex("00 00 00 0A 01 00 82 03 00 00")}},
        CommandCase{"CloseUnknownChannel",
                    sim1284::close_channel_command(0x33),
                    {hex("00 00 00 0A 01 00 82 08 33 33")}},
        CommandCase{
            "Credit", sim1284::credit_command(0x40, 5), {hex("00 00 00 0A 01 00 83 00 40 40")}},
        CommandCase{"CreditForUnknownChannel",
                    sim1284::credit_command(0x33, 5),
                    {hex("00 00 00 0A 01 00 83 08 33 33")}},
        CommandCase{"CreditOverflow",
                    sim1284::credit_command(0x40, 0xFFFF) + sim1284::credit_command(0x40, 1),
                    {hex("00 00 00 0A 01 00 83 00 40 40"), hex("00 00 00 0A 01 00 83 07 40 40")}},
        CommandCase{"CreditRequest",
                    sim1284::credit_request_command(0x40, 9),
                    {hex("00 00 00 0C 01 00 84 00 40 40 00 09")}},
        CommandCase{"CreditRequestForUnknownChannel",
                    sim1284::credit_request_command(0x33, 9),
                    {hex("00 00 00 0C 01 00 84 08 33 33 00 00")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(D4Receiver, CloseChannelFromThePrinterClosesItForTheHost) {
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  Fault f;
  f.code = kD4CreditRequest;
  f.action = Fault::kBefore;
  f.bytes = sim1284::close_channel_command(0x40);
  printer().add_fault(f);
  // This write is on the other channel; its CreditRequest is what makes the printer send the
  // CloseChannel.
  ASSERT_EQ(d4_write(s, kD4ControlSocket, "hello", 5, nullptr), 5);

  // Starts at -1, so that the 0 checked below proves the failing write set it.
  int written = -1;
  EXPECT_EQ(d4_write(s, kD4DataSocket, "abc", 3, &written), kD4ChannelNotOpen);
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(printer().data_packets(kD4DataSocket).empty());
  // It can be opened afresh.
  EXPECT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  EXPECT_EQ(d4_write(s, kD4DataSocket, "abc", 3, &written), 3);
  EXPECT_TRUE(printer().violations().empty());
}

// Here the channel closed is the one being written. The close arrives before the reply to the
// pending CreditRequest, so the write must stop with nothing sent, even though a grant follows.
TEST_F(D4Receiver, CloseChannelFromThePrinterStopsAWriteInProgress) {
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  Fault f;
  f.code = kD4CreditRequest;
  f.action = Fault::kBefore;
  f.bytes = sim1284::close_channel_command(0x40);
  printer().add_fault(f);
  int written = -1;
  EXPECT_EQ(d4_write(s, kD4DataSocket, "abc", 3, &written), kD4ChannelNotOpen);
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(printer().data_packets(kD4DataSocket).empty());
  EXPECT_TRUE(printer().violations().empty());
}

TEST_F(D4Receiver, CreditFromThePrinterDuringADataWaitIsAnswered) {
  sim1284::Config config = default_config();
  config.credit_grant = 0;  // the host can only send on the printer's own Credit
  Link& link = add_link(config);
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  Fault f;
  f.code = kD4Credit;
  // The command follows the Credit reply by 5 ms, when the host has no transaction pending and is
  // waiting for data.
  f.action = Fault::kAfter;
  f.bytes = sim1284::credit_command(2, 4);
  f.delay_ms = 5;
  printer().add_fault(f);

  int count = -1;
  EXPECT_EQ(d4_read(s, kD4ControlSocket, nullptr, 0, &count), 0);
  // The read may return before the printer has seen the answer, so the count is waited for.
  ASSERT_TRUE(printer().wait_until([&] { return printer().count(0, kD4CreditReply) == 1; }, 1000));
  EXPECT_EQ(printer().count(0, kD4Error), 0);
  EXPECT_EQ(d4_write(s, kD4ControlSocket, "hello", 5, nullptr), 5);
  // No CreditRequest went out, so the packet was paid for by one of the 4 credits from the
  // printer's command.
  EXPECT_EQ(printer().count(0, kD4CreditRequest), 0);
  // Compared with an empty list, not tested with empty(), so that a failure prints the violations.
  EXPECT_EQ(printer().violations(), std::vector<std::string>{});
}

TEST_F(D4Receiver, ExitFromThePrinterEndsTheSession) {
  // Waits far longer than a loaded machine takes, which the Exit must cut.
  d4_timing_.transaction_ms = 30000;
  d4_timing_.data_wait_ms = 30000;
  retime();
  sim1284::Config config = default_config();
  config.credit_grant = 1;  // a CreditRequest per packet
  Link& link = add_link(config);
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  Fault f;
  f.code = kD4CreditRequest;
  // 600 bytes need two packets, 506 and 94, and with one credit per grant the second packet needs
  // a second request.
  f.nth = 2;
  f.action = Fault::kInstead;
  f.bytes = sim1284::exit_command();
  printer().add_fault(f);

  // The first packet goes out; the Exit ends the wait for the second grant
  // at once, and the first grant's reply does not pass for it.
  auto start = std::chrono::steady_clock::now();
  int written = -1;
  EXPECT_EQ(d4_write(s, kD4ControlSocket, Bytes(600, 1).data(), 600, &written), kD4NotReady);
  // Half the 30-second limits: a wait that ran to its timeout would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15000));
  // The bytes of the packet already sent are still reported, although the call returns an error.
  EXPECT_EQ(written, 506);
  std::vector<Bytes> answers;
  for (const sim1284::Packet& p : printer().host_packets()) {
    // Collects them all, so the comparison below also demands that the Exit is answered exactly
    // once.
    if (p.code() == kD4ExitReply) answers.push_back(p.raw);
  }
  EXPECT_EQ(answers, std::vector<Bytes>{hex("00 00 00 08 01 00 88 00")});
  EXPECT_EQ(printer().data_packets(kD4ControlSocket).size(), 1u);
  EXPECT_EQ(s->device.load(), nullptr);
  EXPECT_EQ(printer().count(0, kD4Error), 0);
  EXPECT_TRUE(printer().violations().empty());
}

// A printer that is reset or unplugged hangs up its end of the device:
// whatever waits for it ends at once, the session failed, instead of
// reading on until its limit for a packet or a reply.
TEST_F(D4Receiver, AHungUpDeviceEndsTheWaitsAtOnce) {
  // Both rounds must end alike: the blocked call returns kD4NotConnected and the session is no
  // longer connected.
  struct Case {
    const char* name;
    bool mid_packet;  // the printer has sent part of a packet; else it is silent
  };
  const Case cases[] = {{"in the middle of a packet", true}, {"while a reply is awaited", false}};
  // Limits far beyond what the test waits.
  d4_timing_.transaction_ms = 20000;
  d4_timing_.data_wait_ms = 20000;
  d4_timing_.read_exact_ms = 20000;
  retime();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link& link = add_link();
    D4Session* s = connect(link);
    ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
    // Each round adds a link, so the printer is taken from this round's own link.
    sim1284::Printer& p = *link.printer;
    // Counted before the reader starts, so that a higher count later means its Credit has reached
    // the printer.
    const int credits = p.count(0, kD4Credit);
    // Declared after s, which the lambdas capture by reference. If an ASSERT leaves the round
    // early, the future's destructor first waits for the call to end, while s still exists.
    std::future<int> wait;
    if (c.mid_packet) {
      // A reader waits for data; the printer, given its credit, sends a
      // packet's header and a few of its bytes.
      wait = std::async(std::launch::async,
                        [&] { return d4_read(s, kD4ControlSocket, nullptr, 0, nullptr); });
      ASSERT_TRUE(eventually([&] { return p.count(0, kD4Credit) > credits; }, 5000));
      Bytes part = sim1284::data_packet(2, text("R=ab;"));
      // The whole packet is 11 bytes, 6 of header and 5 of data. Cut to 8, it announces 3 bytes
      // that never come, which leaves the host inside a packet.
      part.resize(8);
      p.send(part);
    } else {
      sim1284::Config silent = default_config();
      silent.silent = true;
      // Silenced only after the first channel is open, so that the second OpenChannel is the one
      // left without a reply.
      p.set_config(silent);
      wait = std::async(std::launch::async, [&] { return d4_open_channel(s, kD4DataSocket); });
      // The count of 2 includes the control channel's opening; reaching it shows the host is now
      // waiting for the reply.
      ASSERT_TRUE(eventually([&] { return p.count(0, kD4OpenChannel) == 2; }, 5000));
    }
    p.hang_up();
    EXPECT_EQ(wait.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "still waiting for a printer that has gone";
    EXPECT_EQ(wait.get(), kD4NotConnected);
    EXPECT_EQ(d4_connected(s), 0);
  }
}

// The ninth packet would bring the data to 4554 bytes. It must fail for want of credit, which
// shows that the host grants no more than its buffer can hold, whatever the printer asks for.
TEST_F(D4Receiver, DataBeyondTheReceiveBufferIsRefusedWithoutOverrun) {
  // The printer takes 20 credits and sends full packets while the host waits
  // for its Credit reply: eight fill the 4048-byte receive buffer exactly.
  for (int packets : {8, 9}) {
    SCOPED_TRACE(packets);
    Link& link = add_link();
    D4Session* s = connect(link);
    ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
    Bytes flood = sim1284::credit_request_command(2, 20);
    for (int i = 0; i < packets; ++i)
      flood = flood + sim1284::data_packet(2, kData506);
    Fault f;
    f.code = kD4Credit;
    f.action = Fault::kInstead;
    // The good reply comes last, so the host has to take in the whole flood while its own Credit
    // is still pending.
    f.bytes = flood + sim1284::credit_reply(0, 2);
    link.printer->add_fault(f);

    int count = 0;
    int r = d4_read(s, kD4ControlSocket, nullptr, 0, &count);
    if (packets == 8) {
      EXPECT_EQ(r, 8 * 506);
      // Ten bytes larger than the data, so a read that returned too much would show in the count.
      Bytes all(8 * 506 + 10);
      EXPECT_EQ(d4_read(s, kD4ControlSocket, all.data(), static_cast<int>(all.size()), &count),
                8 * 506);
      all.resize(8 * 506);
      EXPECT_EQ(all, Bytes(8 * 506, 0x5A));
      // A clean disconnect shows that a buffer filled to the last byte did the session no harm.
      EXPECT_EQ(d4_disconnect(s), 0);
    } else {
      EXPECT_EQ(r, kD4NoCredit);
      EXPECT_EQ(s->device.load(), nullptr);
    }
  }
}

}  // namespace
}  // namespace linktest
