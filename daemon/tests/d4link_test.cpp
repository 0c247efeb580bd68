// The link engine against the simulated printer: connect, transactions,
// channels, credit, data, close and disconnect.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include "daemon/d4link-testing.h"
#include "daemon/d4session.h"
#include "daemon/tests/link-fixture.h"

namespace linktest {
namespace {

using sim1284::Fault;

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

// Host packets on socket 0 with a given code.
std::vector<Bytes> transactions(const sim1284::Printer& p, int code) {
  std::vector<Bytes> out;
  for (const sim1284::Packet& pk : p.host_packets()) {
    if (pk.psid == 0 && pk.code() == code) out.push_back(pk.raw);
  }
  return out;
}

class D4Link : public LinkTest {};

TEST_F(D4Link, ConnectEntersThenInitsAndDisconnectExits) {
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_NE(s, nullptr);
  std::vector<sim1284::Packet> sent = printer().host_packets();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].raw, hex("00 00 00 1B 01 40 4B 56 52 20 31 32 38 34 2E 34 0A 40 4B 56 52 0A "
                             "40 4B 56 52 0A"));
  EXPECT_EQ(sent[1].raw, hex("00 00 00 08 01 00 00 10"));

  ASSERT_EQ(d4_disconnect(s), 0);
  EXPECT_EQ(transactions(printer(), kD4Exit), std::vector<Bytes>{hex("00 00 00 07 01 00 08")});
  EXPECT_EQ(d4_write(s, kD4DataSocket, "x", 1, nullptr), kD4NotSession);
  EXPECT_TRUE(printer().violations().empty());
}

TEST_F(D4Link, ConnectDropsWhatThePrinterSentBefore) {
  Link& link = add_link();
  printer().send(Bytes(3000, 0xEE));  // stale bytes of an earlier life
  DelayMs(20);
  D4Session* s = connect(link);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  EXPECT_EQ(d4_disconnect(s), 0);
}

struct ConnectCase {
  const char* name;
  std::uint8_t entry_result;
  std::uint8_t init_result;
  bool silent;
  int expected;
  const char* step;  // the failure's step as d4_connect_failure names it
  bool init_unanswered = false;
};

void PrintTo(const ConnectCase& c, std::ostream* os) {
  *os << c.name;
}

class D4Connect : public LinkTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(D4Connect, FailsAndLeavesTheSlotFree) {
  const ConnectCase& c = GetParam();
  d4_timing_.transaction_ms = 300;
  retime();
  sim1284::Config config = default_config();
  config.entry_result = c.entry_result;
  config.init_result = c.init_result;
  config.silent = c.silent;
  Link& link = add_link(config);
  if (c.init_unanswered) printer().add_fault({0, kD4Init, 1, Fault::kInstead, {}});
  D4Session* s = reinterpret_cast<D4Session*>(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d4_connect(&link.host_fd, &s), c.expected);
  if (c.expected == kD4NoReply) {
    EXPECT_GE(elapsed_ms(start), 300);
  }
  EXPECT_EQ(s, nullptr);
  const D4ConnectFailure why = d4_connect_failure();
  EXPECT_STREQ(why.step, c.step);
  EXPECT_EQ(why.result, c.expected);
  for (const D4Session& slot : g_d4_sessions)
    EXPECT_EQ(slot.device.load(), nullptr);

  // The same device connects once the printer behaves.
  printer().set_config(default_config());
  D4Session* again = connect(link);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(d4_connect_failure().step, nullptr);
  EXPECT_EQ(d4_disconnect(again), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Printer, D4Connect,
    ::testing::Values(ConnectCase{"EntryRefused", 1, 0, false, kD4EntryRefused, "entry reply"},
                      ConnectCase{"Init1", 0, 1, false, -1, "Init"},
                      ConnectCase{"Init2", 0, 2, false, -2, "Init"},
                      ConnectCase{"Init11", 0, 11, false, -11, "Init"},
                      ConnectCase{"InitUnknown", 0, 7, false, kD4BadResult, "Init"},
                      ConnectCase{"Silent", 0, 0, true, kD4NoReply, "entry reply"},
                      // The same result from another step: the step tells them apart.
                      ConnectCase{"InitUnanswered", 0, 0, false, kD4NoReply, "Init", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A printer that was silent when the entry command came (it lost it) and
// answers again is found at the next entry command, long before the
// reply's time limit.
TEST_F(D4Link, ASilentPrinterThatAnswersAgainIsFoundAtTheNextEntryCommand) {
  d4_timing_.transaction_ms = 30000;
  d4_timing_.entry_retry_ms = 300;
  retime();
  sim1284::Config quiet = default_config();
  quiet.silent = true;
  Link& link = add_link(quiet);
  std::thread back([&] {
    DelayMs(500);
    printer().set_config(default_config());
  });
  const auto start = std::chrono::steady_clock::now();
  D4Session* s = nullptr;
  EXPECT_EQ(d4_connect(&link.host_fd, &s), 0);
  const std::int64_t took = elapsed_ms(start);
  back.join();
  ASSERT_NE(s, nullptr);
  EXPECT_LT(took, 15000);  // not the reply's 30 s
  EXPECT_GE(printer().entries(), 2);
  EXPECT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  EXPECT_EQ(d4_disconnect(s), 0);
}

// A slow printer answers the entry command every time it was sent: the
// answers beyond the first are no fault of the session.
TEST_F(D4Link, LateAnswersToARepeatedEntryCommandKeepTheSession) {
  d4_timing_.transaction_ms = 3000;
  d4_timing_.entry_retry_ms = 300;
  retime();
  sim1284::Config slow = default_config();
  slow.reply_delay_ms = 450;
  Link& link = add_link(slow);
  D4Session* s = connect(link);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  // Each entry command sent while the first reply was late is answered.
  EXPECT_GE(printer().entries(), 2);
  EXPECT_EQ(d4_connected(s), 1);
  EXPECT_EQ(d4_disconnect(s), 0);
  EXPECT_TRUE(printer().violations().empty());
}

TEST_F(D4Link, OneSessionPerDeviceAndSixteenInAll) {
  Link& first = add_link();
  D4Session* s = connect(first);
  ASSERT_NE(s, nullptr);
  D4Session* second = nullptr;
  EXPECT_EQ(d4_connect(&first.host_fd, &second), kD4DeviceBusy);
  int copy = first.host_fd;
  EXPECT_EQ(d4_connect(&copy, &second), kD4DeviceBusy);

  for (int i = 1; i < kD4Slots; ++i)
    ASSERT_NE(connect(add_link()), nullptr) << i;
  Link& extra = add_link();
  EXPECT_EQ(d4_connect(&extra.host_fd, &second), kD4NoSlot);
  EXPECT_STREQ(d4_connect_failure().step, "slot");
  EXPECT_EQ(d4_connect_failure().result, kD4NoSlot);
}

TEST_F(D4Link, RefusesWhatIsNotASession) {
  D4Session* free_slot = &g_d4_sessions[3];
  int not_a_slot = 0;
  EXPECT_EQ(d4_write(nullptr, kD4DataSocket, "x", 1, nullptr), kD4BadArgument);
  EXPECT_EQ(d4_read(reinterpret_cast<D4Session*>(&not_a_slot), 2, nullptr, 0, nullptr),
            kD4NotSession);
  EXPECT_EQ(d4_open_channel(free_slot, 2), kD4NotSession);
  EXPECT_EQ(d4_disconnect(free_slot), kD4NotSession);
  EXPECT_EQ(d4_connect(nullptr, &free_slot), kD4BadArgument);
  EXPECT_STREQ(d4_connect_failure().step, "arguments");
}

TEST_F(D4Link, OpenChannelAsksTheFixedSizes) {
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  std::vector<Bytes> opens = transactions(printer(), kD4OpenChannel);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0], hex("00 00 00 11 01 00 01 02 02 02 00 02 00 00 00 00 00"));
  EXPECT_EQ(opens[1], hex("00 00 00 11 01 00 01 40 40 10 06 02 00 00 00 00 00"));

  EXPECT_EQ(d4_open_channel(s, kD4ControlSocket), kD4ChannelOpen);
  EXPECT_EQ(d4_open_channel(s, 0), kD4BadArgument);
  EXPECT_EQ(d4_open_channel(s, 0xFF), kD4BadArgument);
  EXPECT_EQ(transactions(printer(), kD4OpenChannel).size(), 2u);
}

struct OpenCase {
  const char* name;
  std::uint8_t result;
  int h2p;  // -1: as asked
  int p2h;
  int expected;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.name;
}

class D4OpenChannel : public LinkTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(D4OpenChannel, ReplyDecides) {
  const OpenCase& c = GetParam();
  sim1284::Config config = default_config();
  config.open_result = c.result;
  config.open_h2p = c.h2p;
  config.open_p2h = c.p2h;
  Link& link = add_link(config);
  D4Session* s = connect(link);
  EXPECT_EQ(d4_open_channel(s, kD4ControlSocket), c.expected);
  if (c.expected != 0 && !d4_fatal(c.expected)) {
    // No channel was made.
    EXPECT_EQ(d4_write(s, kD4ControlSocket, "st", 2, nullptr), kD4ChannelNotOpen);
    EXPECT_EQ(d4_read(s, kD4ControlSocket, nullptr, 0, nullptr), kD4ChannelNotOpen);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Printer, D4OpenChannel,
    ::testing::Values(OpenCase{"Granted", 0, -1, -1, 0}, OpenCase{"Result6", 6, -1, -1, 0},
                      OpenCase{"Sizes512And3", 0, 512, 3, kD4BadSizes},
                      OpenCase{"Sizes3And512", 0, 3, 512, kD4BadSizes},
                      OpenCase{"BothZero", 0, 0, 0, kD4BadSizes},
                      OpenCase{"Result4", 4, -1, -1, -4}, OpenCase{"Result5", 5, -1, -1, -5},
                      OpenCase{"Result9", 9, -1, -1, -9}, OpenCase{"Result12", 12, -1, -1, -12},
                      OpenCase{"Result13", 13, -1, -1, -13},
                      OpenCase{"ResultUnknown", 99, -1, -1, kD4BadResult}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(D4Link, SmallerGrantedSizeCutsThePackets) {
  sim1284::Config config = default_config();
  config.open_h2p = 0x0406;  // 1024 payload bytes
  Link& link = add_link(config);
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  int written = 0;
  EXPECT_EQ(d4_write(s, kD4DataSocket, pattern(2500).data(), 2500, &written), 2500);
  std::vector<sim1284::DataRecord> data = printer().data_packets(kD4DataSocket);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].payload.size(), 1024u);
  EXPECT_EQ(data[2].payload.size(), 452u);
  EXPECT_TRUE(printer().violations().empty());
}

struct SplitCase {
  const char* name;
  int socket;
  int size;
  std::vector<std::size_t> payloads;
  std::vector<Bytes> headers;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

class D4Write : public LinkTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(D4Write, SplitsIntoPacketsOfTheGrantedSize) {
  const SplitCase& c = GetParam();
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, c.socket), 0);
  Bytes data = pattern(static_cast<std::size_t>(c.size));
  int written = -1;
  EXPECT_EQ(d4_write(s, c.socket, data.data(), c.size, &written), c.size);
  EXPECT_EQ(written, c.size);

  Bytes request = hex("00 00 00 0D 01 00 04 00 00 00 80 FF FF");
  request[7] = request[8] = static_cast<std::uint8_t>(c.socket);
  EXPECT_EQ(transactions(printer(), kD4CreditRequest), std::vector<Bytes>{request});
  std::vector<sim1284::DataRecord> packets = printer().data_packets(c.socket);
  ASSERT_EQ(packets.size(), c.payloads.size());
  std::vector<sim1284::Packet> raw;
  for (const sim1284::Packet& p : printer().host_packets()) {
    if (p.psid == c.socket) raw.push_back(p);
  }
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].payload.size(), c.payloads[i]) << i;
    EXPECT_EQ(Bytes(raw[i].raw.begin(), raw[i].raw.begin() + 6), c.headers[i]) << i;
  }
  EXPECT_EQ(printer().received(c.socket), data);
  EXPECT_TRUE(printer().violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Channels, D4Write,
    ::testing::Values(
        SplitCase{"Data10000",
                  kD4DataSocket,
                  10000,
                  {4096, 4096, 1808},
                  {hex("40 40 10 06 00 00"), hex("40 40 10 06 00 00"), hex("40 40 07 16 00 01")}},
        SplitCase{"Control600",
                  kD4ControlSocket,
                  600,
                  {506, 94},
                  {hex("02 02 02 00 00 00"), hex("02 02 00 64 00 01")}},
        SplitCase{"ExactlyOnePacket", kD4DataSocket, 4096, {4096}, {hex("40 40 10 06 00 01")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(D4Link, AsksCreditAgainWhenItIsUsedUp) {
  sim1284::Config config = default_config();
  config.credit_grant = 2;
  Link& link = add_link(config);
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  Bytes data = pattern(5 * 4096);
  int written = 0;
  EXPECT_EQ(d4_write(s, kD4DataSocket, data.data(), static_cast<int>(data.size()), &written),
            static_cast<int>(data.size()));
  EXPECT_EQ(printer().count(0, kD4CreditRequest), 3);
  EXPECT_EQ(printer().received(kD4DataSocket), data);
  EXPECT_TRUE(printer().violations().empty());
}

TEST_F(D4Link, ZeroGrantPausesAndReportsNotReady) {
  sim1284::Config config = default_config();
  config.credit_grant = 0;
  Link& link = add_link(config);
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  auto start = std::chrono::steady_clock::now();
  int written = -1;
  EXPECT_EQ(d4_write(s, kD4DataSocket, "abc", 3, &written), kD4NotReady);
  EXPECT_GE(elapsed_ms(start), 50);
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(printer().data_packets(kD4DataSocket).empty());
  // Not fatal: the session goes on.
  EXPECT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
}

TEST_F(D4Link, ReadGrantsOneCreditAndCollectsTheReply) {
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);

  // Nothing waiting: one Credit, a short wait, no bytes.
  int count = -1;
  EXPECT_EQ(d4_read(s, kD4ControlSocket, nullptr, 0, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(transactions(printer(), kD4Credit),
            std::vector<Bytes>{hex("00 00 00 0B 01 00 03 02 02 00 01")});
  // The credit is still unused: no second Credit.
  EXPECT_EQ(d4_read(s, kD4ControlSocket, nullptr, 0, &count), 0);
  EXPECT_EQ(printer().count(0, kD4Credit), 1);

  Bytes command = sim1284::status_command();
  ASSERT_EQ(d4_write(s, kD4ControlSocket, command.data(), 5, nullptr), 5);
  Bytes status = sim1284::default_status();
  ASSERT_EQ(d4_read(s, kD4ControlSocket, nullptr, 0, &count), static_cast<int>(status.size()));
  EXPECT_EQ(count, static_cast<int>(status.size()));

  // A read with a buffer takes what fits and moves the rest to the front.
  Bytes first(10);
  EXPECT_EQ(d4_read(s, kD4ControlSocket, first.data(), 10, &count), 10);
  EXPECT_EQ(d4_read(s, kD4ControlSocket, nullptr, 0, &count), static_cast<int>(status.size()) - 10);
  Bytes rest(300);
  int n = d4_read(s, kD4ControlSocket, rest.data(), 300, &count);
  ASSERT_EQ(n, static_cast<int>(status.size()) - 10);
  first.insert(first.end(), rest.begin(), rest.begin() + n);
  EXPECT_EQ(first, status);
  EXPECT_EQ(d4_read(s, kD4ControlSocket, rest.data(), 300, &count), 0);
  EXPECT_TRUE(printer().violations().empty());
}

TEST_F(D4Link, ScanChannelOffersCreditForItsFreeSpace) {
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ScanSocket), 0);
  ASSERT_EQ(d4_write(s, kD4ScanSocket, "go", 2, nullptr), 2);
  std::vector<sim1284::DataRecord> sent = printer().data_packets(kD4ScanSocket);
  ASSERT_EQ(sent.size(), 1u);
  // 128 KiB of room for packets of 0xFFFF - 6 payload bytes: two.
  EXPECT_EQ(sent[0].credit, 2);
  ASSERT_EQ(d4_write(s, kD4ScanSocket, "go", 2, nullptr), 2);
  EXPECT_EQ(printer().data_packets(kD4ScanSocket)[1].credit, 0);
}

TEST_F(D4Link, CloseChannelByResult) {
  struct Case {
    std::uint8_t result;
    int expected;
  };
  for (const Case& c : {Case{0, 0}, Case{3, kD4CloseRefused}, Case{8, kD4UnknownToPrinter}}) {
    SCOPED_TRACE(c.result);
    sim1284::Config config = default_config();
    config.close_result = c.result;
    Link& link = add_link(config);
    D4Session* s = connect(link);
    ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
    EXPECT_EQ(d4_close_channel(s, kD4ControlSocket), c.expected);
    EXPECT_EQ(transactions(*link.printer, kD4CloseChannel),
              std::vector<Bytes>{hex("00 00 00 0A 01 00 02 02 02 00")});
    // The channel is gone whatever the reply.
    EXPECT_EQ(d4_write(s, kD4ControlSocket, "x", 1, nullptr), kD4ChannelNotOpen);
    EXPECT_EQ(d4_close_channel(s, kD4ControlSocket), kD4ChannelNotOpen);
    EXPECT_EQ(d4_close_channel(s, 0), kD4BadArgument);
    EXPECT_EQ(d4_close_channel(s, 255), kD4BadArgument);
    EXPECT_EQ(d4_disconnect(s), 0);
  }
}

TEST_F(D4Link, DisconnectClosesEveryChannelThenExits) {
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  ASSERT_EQ(d4_disconnect(s), 0);
  std::vector<sim1284::Packet> sent = printer().host_packets();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[sent.size() - 3].code(), kD4CloseChannel);
  EXPECT_EQ(sent[sent.size() - 2].code(), kD4CloseChannel);
  EXPECT_EQ(sent.back().raw, hex("00 00 00 07 01 00 08"));
  EXPECT_FALSE(printer().channel_open(kD4ControlSocket));
  EXPECT_FALSE(printer().channel_open(kD4DataSocket));
  EXPECT_TRUE(printer().violations().empty());
  for (const D4Session& slot : g_d4_sessions)
    EXPECT_EQ(slot.device.load(), nullptr);
}

// A write to a printer that has hung up fails at once, and with it the
// session: nothing more goes to a device that is gone.
TEST_F(D4Link, FailedPacketWriteReturnsAtOnce) {
  d4_timing_.transaction_ms = 30000;
  retime();
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  printer().hang_up();
  auto start = std::chrono::steady_clock::now();
  int written = -1;
  EXPECT_EQ(d4_write(s, kD4DataSocket, "abc", 3, &written), kD4NotConnected);
  EXPECT_LT(elapsed_ms(start), 15000);  // not the 30 s reply wait
  EXPECT_EQ(written, 0);
  EXPECT_EQ(d4_connected(s), 0);
}

TEST_F(D4Link, SessionLockTimesOut) {
  d4_timing_.session_lock_ms = 200;
  // The holder's wait, long beside the other's on a loaded machine too.
  d4_timing_.transaction_ms = 4000;
  retime();
  Link& link = add_link();
  D4Session* s = connect(link);
  sim1284::Config silent = default_config();
  silent.silent = true;
  printer().set_config(silent);

  const std::size_t opens = transactions(printer(), kD4OpenChannel).size();
  std::thread holder([&] { EXPECT_EQ(d4_open_channel(s, kD4ControlSocket), kD4NoReply); });
  // The holder has the session while its OpenChannel waits for the reply.
  const bool holding = printer().wait_until(
      [&] { return transactions(printer(), kD4OpenChannel).size() > opens; }, 5000);
  if (holding) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d4_open_channel(s, kD4DataSocket), kD4SessionBusy);
    EXPECT_GE(elapsed_ms(start), 190);
  }
  holder.join();
  EXPECT_TRUE(holding) << "the holder's OpenChannel did not come";
}

TEST_F(D4Link, EmptyReadsBackOffWhileAReplyIsPending) {
  struct EmptyRead {
    std::int64_t at, pause;
  };
  // The receiver may still be in the hook as the wait ends.
  static std::mutex mutex;
  static std::vector<EmptyRead> log;
  log.clear();
  device_timing_.read_pause_ms = 0;
  d4_timing_.backoff_ms[0] = 0;
  d4_timing_.backoff_ms[1] = 20;
  d4_timing_.backoff_ms[2] = 40;
  d4_timing_.backoff_ms[3] = 60;
  d4_timing_.transaction_ms = 1500;
  retime();
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  printer().end_output();  // from now on every read finds end of data at once

  d4_set_empty_read_hook([](std::int64_t pause) {
    std::lock_guard<std::mutex> hold(mutex);
    log.push_back({NowMs(), pause});
  });
  const std::int64_t start = NowMs();
  EXPECT_EQ(d4_write(s, kD4DataSocket, "abc", 3, nullptr), kD4NoReply);
  const std::int64_t waited = NowMs() - start;
  d4_set_empty_read_hook(nullptr);
  std::vector<EmptyRead> reads;
  {
    std::lock_guard<std::mutex> hold(mutex);
    reads = log;
  }

  // The pause after empty read k (from 1): 0 ms up to the 10th, 20 ms up to
  // the 20th, 40 ms up to the 30th, 60 ms from then on; each taken whole.
  ASSERT_GT(reads.size(), 30u);
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const std::size_t k = i + 1;
    EXPECT_EQ(reads[i].pause, k <= 10 ? 0 : k <= 20 ? 20 : k <= 30 ? 40 : 60) << "after read " << k;
    if (i > 0) {
      EXPECT_GE(reads[i].at - reads[i - 1].at, reads[i - 1].pause) << "after read " << k;
    }
  }
  // The reads go on for the whole wait of the reply (1.5 s, longer on a
  // loaded machine): 0 + 10 x 20 + 10 x 40 ms, then 60 ms steps. The wait's
  // own length counts, not when this thread saw it end.
  EXPECT_GE(waited, 1500);
  EXPECT_LE(static_cast<std::int64_t>(reads.size()), 30 + (waited - 600) / 60 + 1);
  EXPECT_GE(reads.back().at - start, 1500 - 300);
}

TEST_F(D4Link, IdleSessionMakesNoDeviceReads) {
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  long before = d4_receiver_reads();
  DelayMs(300);
  EXPECT_EQ(d4_receiver_reads(), before);
  // A size query reads once when nothing came, and stops.
  EXPECT_EQ(d4_read(s, kD4ControlSocket, nullptr, 0, nullptr), 0);
  long after_query = d4_receiver_reads();
  EXPECT_GT(after_query, before);
  DelayMs(100);
  EXPECT_EQ(d4_receiver_reads(), after_query);
}

TEST_F(D4Link, ReceiverStillReadingAtStopTimeStopsAndTheSlotServesAgain) {
  device_timing_.read_wait_ms = 200;
  d4_timing_.transaction_ms = 300;
  d4_timing_.receiver_stop_ms = 1;
  retime();
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_NE(s, nullptr);
  sim1284::Config silent = default_config();
  silent.silent = true;
  printer().set_config(silent);
  // The reply never comes; the receiver is in the middle of a 405 ms device
  // read when the failed session is freed.
  EXPECT_EQ(d4_open_channel(s, kD4ControlSocket), kD4NoReply);
  EXPECT_EQ(s->device.load(), nullptr);
  EXPECT_EQ(s->receiver, nullptr);

  printer().set_config(default_config());
  D4Session* again = connect(link);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(d4_disconnect(again), 0);
}

// A receiver that does not answer the stop request within the stop time
// (here held in the empty-read hook, where it holds no lock) is cancelled:
// the session is freed at once and its slot, device lock included, serves
// the next session.
TEST_F(D4Link, AReceiverThatDoesNotStopInTimeIsCancelled) {
  static std::atomic<int> held{0};
  held = 0;
  d4_timing_.transaction_ms = 300;
  d4_timing_.receiver_stop_ms = 100;
  retime();
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_NE(s, nullptr);
  sim1284::Config silent = default_config();
  silent.silent = true;
  printer().set_config(silent);
  d4_set_empty_read_hook([](std::int64_t) {
    if (held.fetch_add(1) == 0) DelayMs(30000);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d4_open_channel(s, kD4ControlSocket), kD4NoReply);
  EXPECT_LT(elapsed_ms(start), 15000);  // not the 30 s the receiver is held
  d4_set_empty_read_hook(nullptr);
  EXPECT_GE(held.load(), 1);
  EXPECT_EQ(s->device.load(), nullptr);
  EXPECT_EQ(s->receiver, nullptr);

  printer().set_config(default_config());
  D4Session* again = connect(link);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(d4_open_channel(again, kD4DataSocket), 0);
  EXPECT_EQ(d4_write(again, kD4DataSocket, "abc", 3, nullptr), 3);
  EXPECT_EQ(d4_disconnect(again), 0);
}

// A size query that waits for the printer holds no lock: a write on the
// data channel goes out meanwhile, and the query returns after its own
// wait, not the engine's 31 s.
TEST_F(D4Link, ASizeQueryWaitsItsOwnTimeAndHoldsUpNoWrite) {
  device_timing_.read_wait_ms = 500;  // an empty device read takes about 1 s
  retime();
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  std::int64_t query_ms = 0;
  int result = -1;
  std::atomic<bool> queried{false};
  std::thread query([&] {
    auto t = std::chrono::steady_clock::now();
    int count = -1;
    result = d4_read_wait(s, kD4ControlSocket, 800, &count);
    query_ms = elapsed_ms(t);
    queried = true;
  });
  DelayMs(100);
  const Bytes data = pattern(10000);
  EXPECT_EQ(d4_write(s, kD4DataSocket, data.data(), 10000, nullptr), 10000);
  EXPECT_FALSE(queried) << "the write waited for the query";
  query.join();
  EXPECT_EQ(result, 0);
  EXPECT_GE(query_ms, 750);
  EXPECT_LT(query_ms, 20000);  // not the engine's 31 s
  EXPECT_EQ(printer().received(kD4DataSocket), data);

  // One size query waits at a time; a second is told it is not ready. Either
  // may come first, so each asks again until the other has waited.
  std::thread first([&] {
    while (d4_read_wait(s, kD4ControlSocket, 3000, nullptr) == kD4NotReady) {
    }
  });
  EXPECT_TRUE(printer().wait_until(
      [&] { return d4_read_wait(s, kD4ControlSocket, 1, nullptr) == kD4NotReady; }, 5000));
  first.join();

  // Bytes already waiting are counted at once.
  ASSERT_EQ(d4_write(s, kD4ControlSocket, sim1284::status_command().data(), 5, nullptr), 5);
  int count = 0;
  ASSERT_TRUE(printer().wait_until(
      [&] { return d4_read_wait(s, kD4ControlSocket, 50, &count) > 0; }, 3000));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d4_read_wait(s, kD4ControlSocket, 30000, &count),
            static_cast<int>(sim1284::default_status().size()));
  EXPECT_LT(elapsed_ms(start), 15000);  // not the query's 30 s
  EXPECT_TRUE(printer().violations().empty());
}

TEST_F(D4Link, DisconnectEndsAWaitingSizeQuery) {
  device_timing_.read_wait_ms = 1000;
  retime();
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  std::thread query([&] { d4_read_wait(s, kD4ControlSocket, 30000, nullptr); });
  DelayMs(100);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d4_disconnect(s), 0);
  query.join();
  EXPECT_LT(elapsed_ms(start), 10000);  // not the query's 30 s
}

TEST_F(D4Link, ServicesAndSocketsAreLookedUpByTransaction) {
  Link& link = add_link();
  D4Session* s = connect(link);
  EXPECT_EQ(d4_get_socket_id(s, "ZUT-PRINT"), 0x40);
  EXPECT_EQ(d4_get_socket_id(s, "ZUT-CONTROL"), 2);
  EXPECT_EQ(d4_get_socket_id(s, "NONE-SUCH"), kD4NoService);
  EXPECT_EQ(d4_get_socket_id(s, ""), kD4BadArgument);
  EXPECT_EQ(d4_get_socket_id(s, std::string(41, 'a').c_str()), kD4BadArgument);
  EXPECT_EQ(transactions(printer(), kD4GetSocketId).front(),
            Bytes({0, 0, 0, 16, 1, 0, 9, 'Z', 'U', 'T', '-', 'P', 'R', 'I', 'N', 'T'}));

  char name[32];
  EXPECT_EQ(d4_get_service_name(s, 0x50, name, sizeof name), 8);
  EXPECT_STREQ(name, "ZUT-SCAN");
  EXPECT_EQ(d4_get_service_name(s, 2, name, 4), 3);  // cut to the room
  EXPECT_STREQ(name, "ZUT");
  EXPECT_EQ(d4_get_service_name(s, 0x33, name, sizeof name), kD4NoService);
  EXPECT_EQ(d4_get_service_name(s, 0, name, sizeof name), kD4BadArgument);
  EXPECT_EQ(transactions(printer(), kD4GetServiceName).front(), hex("00 00 00 08 01 00 0A 50"));
  EXPECT_TRUE(printer().violations().empty());
  // Neither failed the session.
  EXPECT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  EXPECT_EQ(d4_disconnect(s), 0);
}

// Kept on purpose: one lock of the session guards the receive buffers and
// the credit of every channel, in place of a buffer lock per channel. The
// receiver's appends, the host's reads of one channel, the writes of
// another and the closes take it only for a copy or a count, so none of
// them ever waits for a channel's buffer lock (nor fails with -56 or -34
// for one).
TEST_F(D4Link, OneSessionLockGuardsTheBuffersOfEveryChannel) {
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  ASSERT_EQ(d4_open_channel(s, kD4DataSocket), 0);
  const Bytes out = pattern(200000);
  int written = -1;
  std::thread writer([&] {
    written = d4_write(s, kD4DataSocket, out.data(), static_cast<int>(out.size()), nullptr);
  });
  const Bytes in = pattern(3000);
  printer().queue_data(kD4ControlSocket, in);
  Bytes got;
  auto start = std::chrono::steady_clock::now();
  while (got.size() < in.size() && elapsed_ms(start) < 5000) {
    int waiting = 0;
    ASSERT_GE(d4_read_wait(s, kD4ControlSocket, 300, &waiting), 0);
    while (waiting > 0) {
      std::uint8_t piece[7];
      int n = d4_read(s, kD4ControlSocket, piece, sizeof piece, nullptr);
      ASSERT_GT(n, 0);
      got.insert(got.end(), piece, piece + n);
      waiting -= n;
    }
  }
  writer.join();
  EXPECT_EQ(got, in);
  EXPECT_EQ(written, static_cast<int>(out.size()));
  EXPECT_EQ(d4_close_channel(s, kD4ControlSocket), 0);
  EXPECT_EQ(d4_close_channel(s, kD4DataSocket), 0);
  EXPECT_EQ(printer().received(kD4DataSocket), out);
  EXPECT_TRUE(printer().violations().empty());
  EXPECT_EQ(d4_disconnect(s), 0);
}

TEST_F(D4Link, TableFreeEndsLiveSessions) {
  Link& link = add_link();
  D4Session* s = connect(link);
  ASSERT_EQ(d4_open_channel(s, kD4ControlSocket), 0);
  EXPECT_EQ(d4_table(0), 1);
  EXPECT_EQ(s->device.load(), nullptr);
  EXPECT_EQ(d4_table(1), 1);
  EXPECT_NE(connect(link), nullptr);
}

}  // namespace
}  // namespace linktest
