// The simulated printer driven by hand-written host bytes, independent of
// the daemon's engine; and the sim1284 program on a pseudo-terminal.
#include "tools/simulators/sim1284/sim1284.h"

#include "tools/simulators/sim1284/pty-printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace sim1284 {

void PrintTo(const Mark& mark, std::ostream* os) {
  *os << mark.offset << " " << mark_name(mark.kind);
}

namespace {

Bytes hex_bytes(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Host bytes, written by hand from the host's side of the tables.
const char* const kEntry =
    "00 00 00 1B 01 40 4B 56 52 20 31 32 38 34 2E 34 0A 40 4B 56 52 0A 40 4B 56 52 0A";
const char* const kInit = "00 00 00 08 01 00 00 10";
const char* const kOpen2 = "00 00 00 11 01 00 01 02 02 02 00 02 00 00 00 00 00";
const char* const kCreditRequest2 = "00 00 00 0D 01 00 04 02 02 00 80 FF FF";
const char* const kCredit2 = "00 00 00 0B 01 00 03 02 02 00 01";
const char* const kStatus2 = "02 02 00 0B 00 01 73 74 01 00 01";
const char* const kExit = "00 00 00 07 01 00 08";

// Reads exactly `n` bytes within `ms`, or what came.
Bytes read_some(int fd, std::size_t n, int ms = 1000) {
  Bytes out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < n) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    std::uint8_t buf[4096];
    ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// A host on a terminal: writes bytes given in hex, and expects exactly
// this answer.
void send_hex(int fd, const std::string& text) {
  Bytes b = hex_bytes(text);
  ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}
void expect_hex(int fd, const std::string& answer) {
  Bytes want = hex_bytes(answer);
  EXPECT_EQ(hex(read_some(fd, want.size())), hex(want));
}
// Enters packet mode and opens data channel 0x40.
void open_data_channel(int fd) {
  ASSERT_NO_FATAL_FAILURE(send_hex(fd, kEntry));
  expect_hex(fd, "00 00 00 08 01 00 C5 00");
  ASSERT_NO_FATAL_FAILURE(send_hex(fd, kInit));
  expect_hex(fd, "00 00 00 09 01 00 80 00 10");
  ASSERT_NO_FATAL_FAILURE(send_hex(fd, "00 00 00 11 01 00 01 40 40 10 06 02 00 00 00 00 00"));
  expect_hex(fd, "00 00 00 10 01 00 81 00 40 40 10 06 02 00 00 00");
}

class Sim : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    host_ = fds[0];
    Config c;
    c.replies.push_back({status_command(), default_status()});
    printer_ = std::make_unique<Printer>(fds[1], c);
  }
  void TearDown() override {
    printer_.reset();
    close(host_);
  }
  void put(const char* text) {
    Bytes b = hex_bytes(text);
    ASSERT_EQ(write(host_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // Sends host bytes and expects exactly this answer.
  void exchange(const char* host, const char* answer) {
    put(host);
    Bytes want = hex_bytes(answer);
    EXPECT_EQ(hex(read_some(host_, want.size())), hex(want)) << "after " << host;
  }
  void enter() {
    exchange(kEntry, "00 00 00 08 01 00 C5 00");
    exchange(kInit, "00 00 00 09 01 00 80 00 10");
  }

  int host_ = -1;
  std::unique_ptr<Printer> printer_;
};

TEST_F(Sim, AnswersTheTransactionsFromTheTables) {
  enter();
  exchange(kOpen2, "00 00 00 10 01 00 81 00 02 02 02 00 02 00 00 00");
  exchange(kCreditRequest2, "00 00 00 0C 01 00 84 00 02 02 00 80");
  exchange("00 00 00 0A 01 00 02 02 02 00", "00 00 00 0A 01 00 82 00 02 02");
  exchange(kExit, "00 00 00 08 01 00 88 00");
  EXPECT_EQ(printer_->entries(), 1);
  EXPECT_TRUE(printer_->violations().empty());
  // After Exit it is back in its job language: the entry is needed again.
  exchange(kEntry, "00 00 00 08 01 00 C5 00");
  EXPECT_EQ(printer_->entries(), 2);
}

TEST_F(Sim, AnswersStatusOnlyWithCredit) {
  enter();
  exchange(kOpen2, "00 00 00 10 01 00 81 00 02 02 02 00 02 00 00 00");
  exchange(kCreditRequest2, "00 00 00 0C 01 00 84 00 02 02 00 80");
  put(kStatus2);
  EXPECT_TRUE(read_some(host_, 1, 100).empty());  // no credit from the host yet
  put(kCredit2);
  Bytes status = default_status();
  Bytes reply = read_some(host_, 10 + 6 + status.size());
  ASSERT_EQ(reply.size(), 10 + 6 + status.size());
  EXPECT_EQ(hex(Bytes(reply.begin(), reply.begin() + 10)), "00 00 00 0A 01 00 83 00 02 02");
  EXPECT_EQ(reply[10], 2);
  EXPECT_EQ(reply[11], 2);
  EXPECT_EQ(reply[12] << 8 | reply[13], static_cast<int>(6 + status.size()));
  EXPECT_EQ(reply[15], 1);  // end of message
  EXPECT_EQ(Bytes(reply.begin() + 16, reply.end()), status);
  EXPECT_EQ(hex(printer_->received(2)), "73 74 01 00 01");
  EXPECT_TRUE(printer_->violations().empty());
}

TEST_F(Sim, NotesTheHostsViolations) {
  put("41 42");  // job-language noise before the entry
  enter();
  put("02 02 00 08 00 01 61 62");  // data on a channel not open
  exchange(kOpen2, "00 00 00 10 01 00 81 00 02 02 02 00 02 00 00 00");
  put("02 02 00 08 00 01 61 62");     // data without credit
  put("00 00 00 09 01 00 01 02 02");  // OpenChannel of a wrong length
  put("00 00 00 07 01 00 55");        // unknown code
  put("05 06 00 06 00 00");           // PSID differs from SSID
  std::vector<std::string> v = printer_->violations();
  ASSERT_EQ(v.size(), 7u);
  EXPECT_NE(v[0].find("before the entry"), std::string::npos);
  EXPECT_NE(v[2].find("not open"), std::string::npos);
  EXPECT_NE(v[3].find("without credit"), std::string::npos);
  EXPECT_NE(v[4].find("length 9"), std::string::npos);
  EXPECT_NE(v[5].find("unknown transaction code 55"), std::string::npos);
  EXPECT_NE(v[6].find("PSID 05"), std::string::npos);
}

TEST_F(Sim, FaultsReplaceDelayOrFollowTheAnswer) {
  Fault instead;
  instead.code = 0x00;
  instead.action = Fault::kInstead;
  instead.bytes = init_reply(2);
  printer_->add_fault(instead);
  Fault after;
  after.code = 0x01;
  after.action = Fault::kAfter;
  after.bytes = exit_command();
  after.delay_ms = 150;
  printer_->add_fault(after);

  exchange(kEntry, "00 00 00 08 01 00 C5 00");
  exchange(kInit, "00 00 00 09 01 00 80 02 10");
  put(kOpen2);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_some(host_, 16).size(), 16u);
  EXPECT_EQ(hex(read_some(host_, 7)), "00 00 00 07 01 00 08");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

// A late answer goes when it is due or released; the replies behind it on
// its channel wait for it, and every reply is a message of its own.
TEST_F(Sim, LateAnswersGoInTheirTurnAndRepliesStayMessagesOfTheirOwn) {
  Config c;
  c.replies.push_back({status_command(), default_status()});
  c.replies.push_back({{'a', '1'}, {'a', '1', ':', 'O', 'K', ';'}});
  printer_->set_config(c);
  Fault late_credit;
  late_credit.code = 0x04;
  late_credit.action = Fault::kLate;
  late_credit.delay_ms = 150;
  printer_->add_fault(late_credit);
  Fault late_status;
  late_status.socket = 2;
  late_status.starts = status_command();
  late_status.action = Fault::kLate;
  printer_->add_fault(late_status);

  enter();
  exchange(kOpen2, "00 00 00 10 01 00 81 00 02 02 02 00 02 00 00 00");
  const auto start = std::chrono::steady_clock::now();
  put(kCreditRequest2);
  EXPECT_EQ(hex(read_some(host_, 12)), "00 00 00 0C 01 00 84 00 02 02 00 80");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));

  put(kStatus2);
  put("02 02 00 08 00 01 61 31");  // "a1"
  exchange("00 00 00 0B 01 00 03 02 02 00 02", "00 00 00 0A 01 00 83 00 02 02");
  EXPECT_TRUE(read_some(host_, 1, 100).empty()) << "the reply to a1 overtook the status";
  EXPECT_EQ(printer_->late_held(), 2);
  printer_->release_late();
  Bytes status = default_status();
  Bytes reply = read_some(host_, 6 + status.size());
  ASSERT_EQ(reply.size(), 6 + status.size());
  EXPECT_EQ(reply[5], 1);  // end of message
  EXPECT_EQ(Bytes(reply.begin() + 6, reply.end()), status);
  EXPECT_EQ(hex(read_some(host_, 12)), "02 02 00 0C 00 01 61 31 3A 4F 4B 3B");
  EXPECT_EQ(printer_->late_held(), 0);
  EXPECT_TRUE(printer_->violations().empty());
}

// A lost answer never comes, and the next one is not held behind it; a
// muted printer takes what the host sends and answers nothing, not even
// after it speaks again.
TEST_F(Sim, LostAnswersAndAMutedPrinterSendNothing) {
  Config c;
  c.replies.push_back({status_command(), default_status()});
  c.replies.push_back({{'a', '1'}, {'R', '1'}});
  printer_->set_config(c);
  Fault lost_reply;
  lost_reply.socket = 2;
  lost_reply.starts = {'a', '1'};
  lost_reply.action = Fault::kLose;
  printer_->add_fault(lost_reply);
  Fault lost_credit;
  lost_credit.code = 0x04;
  lost_credit.nth = 2;
  lost_credit.action = Fault::kLose;
  printer_->add_fault(lost_credit);

  enter();
  exchange(kOpen2, "00 00 00 10 01 00 81 00 02 02 02 00 02 00 00 00");
  exchange(kCreditRequest2, "00 00 00 0C 01 00 84 00 02 02 00 80");
  put("02 02 00 08 00 01 61 31");  // "a1", whose reply is lost
  put("02 02 00 08 00 01 61 31");  // "a1" again
  exchange("00 00 00 0B 01 00 03 02 02 00 02", "00 00 00 0A 01 00 83 00 02 02");
  EXPECT_EQ(hex(read_some(host_, 8)), "02 02 00 08 00 01 52 31");
  EXPECT_TRUE(read_some(host_, 1, 100).empty()) << "the lost reply came after all";
  put(kCreditRequest2);
  EXPECT_TRUE(read_some(host_, 1, 100).empty()) << "the lost credit reply came";

  printer_->mute(true);
  put(kStatus2);
  put(kCredit2);
  EXPECT_TRUE(read_some(host_, 1, 200).empty()) << "a muted printer answered";
  printer_->mute(false);
  exchange(kCreditRequest2, "00 00 00 0C 01 00 84 00 02 02 00 80");
  EXPECT_EQ(hex(printer_->received(2)), "61 31 61 31 73 74 01 00 01");
}

// A split reply goes as two packets of one message, the second later, and
// the next reply waits behind it; a cut reply stops inside its packet, and
// the printer hangs up; a fault on every match acts from its n-th on.
TEST_F(Sim, SplitAndCutRepliesAndFaultsOnEveryMatch) {
  Config c;
  c.replies.push_back({status_command(), default_status()});
  c.replies.push_back({{'a', '1'}, {'a', '1', ':', 'O', 'K', ';'}});
  c.replies.push_back({{'b', '1'}, {'R', 'b'}});
  printer_->set_config(c);
  Fault split;
  split.socket = 2;
  split.starts = {'a', '1'};
  split.action = Fault::kSplit;
  split.split_at = 3;
  split.delay_ms = 150;
  printer_->add_fault(split);
  Fault lost;
  lost.socket = 2;
  lost.starts = {'b', '1'};
  lost.action = Fault::kLose;
  lost.nth = 2;
  lost.every = true;
  printer_->add_fault(lost);

  enter();
  exchange(kOpen2, "00 00 00 10 01 00 81 00 02 02 02 00 02 00 00 00");
  exchange(kCreditRequest2, "00 00 00 0C 01 00 84 00 02 02 00 80");
  put("02 02 00 08 00 01 61 31");  // "a1"
  put("02 02 00 08 00 01 62 31");  // "b1", answered
  put("02 02 00 08 00 01 62 31");  // "b1" twice more, lost from the second on
  put("02 02 00 08 00 01 62 31");
  const auto start = std::chrono::steady_clock::now();
  exchange("00 00 00 0B 01 00 03 02 02 00 05", "00 00 00 0A 01 00 83 00 02 02");
  // "a1:" without the end mark, then the rest, "OK;", with it, then "Rb".
  EXPECT_EQ(hex(read_some(host_, 9)), "02 02 00 09 00 00 61 31 3A");
  EXPECT_EQ(hex(read_some(host_, 9)), "02 02 00 09 00 01 4F 4B 3B");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  EXPECT_EQ(hex(read_some(host_, 8)), "02 02 00 08 00 01 52 62");
  EXPECT_TRUE(read_some(host_, 1, 100).empty()) << "a lost reply came";

  Fault cut;
  cut.socket = 2;
  cut.starts = {'a', '1'};
  cut.action = Fault::kCut;
  cut.split_at = 2;
  printer_->add_fault(cut);
  put("02 02 00 08 00 01 61 31");
  // The header announces the whole packet; two payload bytes, then nothing.
  EXPECT_EQ(hex(read_some(host_, 20, 500)), "02 02 00 0C 00 01 61 31");
  std::uint8_t b;
  EXPECT_EQ(read(host_, &b, 1), 0) << "the printer did not hang up";
  EXPECT_TRUE(printer_->hung_up());
}

TEST_F(Sim, SilenceAndHangUp) {
  Config silent;
  silent.silent = true;
  printer_->set_config(silent);
  put(kEntry);
  EXPECT_TRUE(read_some(host_, 1, 100).empty());
  EXPECT_EQ(printer_->entries(), 1);
  printer_->hang_up();
  std::uint8_t b;
  EXPECT_EQ(read(host_, &b, 1), 0);  // end of data
  EXPECT_EQ(write(host_, &b, 1), -1);
}

TEST_F(Sim, HangsUpAtTheNthPacketOfAnyKind) {
  Fault unplug;
  unplug.socket = -1;
  unplug.nth = 2;
  unplug.action = Fault::kHangUp;
  printer_->add_fault(unplug);
  exchange(kEntry, "00 00 00 08 01 00 C5 00");
  put(kInit);
  std::uint8_t b;
  EXPECT_EQ(read(host_, &b, 1), 0);  // no Init reply: the link is gone
}

// The hooks see every host packet as it comes, and only the data that a
// channel took: what reaches a channel not open is no printed data.
TEST_F(Sim, HooksSeeEveryPacketAndTheDataChannelsTook) {
  std::mutex mutex;
  std::vector<int> codes;
  Bytes data;
  printer_->set_packet_hook([&](const Packet& p) {
    std::lock_guard<std::mutex> lock(mutex);
    codes.push_back(p.psid == 0 ? p.code() : 0x100 + p.psid);
  });
  printer_->set_data_hook([&](const DataRecord& r) {
    std::lock_guard<std::mutex> lock(mutex);
    data.insert(data.end(), r.payload.begin(), r.payload.end());
  });
  enter();
  put("02 02 00 08 00 01 61 62");  // channel 2 is not open yet
  exchange(kOpen2, "00 00 00 10 01 00 81 00 02 02 02 00 02 00 00 00");
  exchange(kCreditRequest2, "00 00 00 0C 01 00 84 00 02 02 00 80");
  put("02 02 00 08 00 01 63 64");
  printer_->settle();
  std::lock_guard<std::mutex> lock(mutex);
  // The entry reads as a packet of socket 0 whose code byte is the 'K' of
  // its job-language prefix.
  EXPECT_EQ(codes, (std::vector<int>{'K', 0x00, 0x102, 0x01, 0x04, 0x102}));
  EXPECT_EQ(hex(data), "63 64");
}

// Where each reset and each new link came in channel 0x40's stream. The
// host's steps, one a word: "link" (the entry, Init, both channels open with
// credit), "exit", "data:N" (N bytes on 0x40), "reset" and "status" (on
// channel 2), "entry" (the entry command alone).
TEST(SimMarks, EachResetAndNewLinkAtItsOffsetInTheDataStream) {
  const struct {
    const char* name;
    std::vector<std::string> steps;
    std::vector<Mark> marks;
  } cases[] = {
      {"a reset between two jobs' bytes",
       {"link", "data:5", "reset", "data:3"},
       {{0, Mark::kLink}, {5, Mark::kReset}}},
      {"a status command is no reset", {"link", "data:4", "status", "data:2"}, {{0, Mark::kLink}}},
      {"a new link after Exit",
       {"link", "data:6", "exit", "link", "data:1"},
       {{0, Mark::kLink}, {6, Mark::kLink}}},
      {"resets first on the link and two at one offset",
       {"link", "reset", "data:2", "reset", "reset"},
       {{0, Mark::kLink}, {0, Mark::kReset}, {2, Mark::kReset}, {2, Mark::kReset}}},
      {"a new link without Exit, as after a pulled cable",
       {"link", "data:7", "link", "data:1", "reset"},
       {{0, Mark::kLink}, {7, Mark::kLink}, {8, Mark::kReset}}},
      {"a reset on a channel not open reaches no printer", {"entry", "reset"}, {{0, Mark::kLink}}},
  };
  const Bytes reset = hex_bytes("02 02 00 0B 00 01 72 73 01 00 01");
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int host = fds[0];
    Config config;
    config.replies.push_back({status_command(), default_status()});
    Printer printer(fds[1], config);
    const auto exchange = [&](const char* out, const char* answer) {
      ASSERT_NO_FATAL_FAILURE(send_hex(host, out));
      expect_hex(host, answer);
    };
    for (const std::string& step : c.steps) {
      if (step == "link" || step == "entry") {
        exchange(kEntry, "00 00 00 08 01 00 C5 00");
        if (step == "entry") continue;
        exchange(kInit, "00 00 00 09 01 00 80 00 10");
        exchange("00 00 00 11 01 00 01 40 40 10 06 02 00 00 00 00 00",
                 "00 00 00 10 01 00 81 00 40 40 10 06 02 00 00 00");
        exchange("00 00 00 0D 01 00 04 40 40 00 80 FF FF", "00 00 00 0C 01 00 84 00 40 40 00 80");
        exchange(kOpen2, "00 00 00 10 01 00 81 00 02 02 02 00 02 00 00 00");
        exchange(kCreditRequest2, "00 00 00 0C 01 00 84 00 02 02 00 80");
      } else if (step == "exit") {
        exchange(kExit, "00 00 00 08 01 00 88 00");
      } else if (step == "reset") {
        ASSERT_EQ(write(host, reset.data(), reset.size()), static_cast<ssize_t>(reset.size()));
      } else if (step == "status") {
        ASSERT_NO_FATAL_FAILURE(send_hex(host, kStatus2));
      } else {
        const std::size_t n = std::stoul(step.substr(5));
        Bytes packet = data_packet(0x40, Bytes(n, 0x61), 0, 1);
        ASSERT_EQ(write(host, packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
      }
    }
    EXPECT_EQ(printer.marks(), c.marks) << c.name;
    const Record record = printer.record();
    EXPECT_EQ(record.marks, c.marks) << c.name;
    EXPECT_EQ(record.stream, printer.received(0x40)) << c.name;
    close(host);
  }
}

// The marks beside the stream on disk read back as they were written; a
// file with a line that is no mark, or marks out of order, is refused with
// the line named.
TEST(SimMarks, TheMarksFileReadsBackAndRefusesWhatIsNoMark) {
  char dir[] = "/tmp/sim1284-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/record.prn";
  Record record;
  record.stream = {1, 2, 3, 4};
  record.marks = {{0, Mark::kLink}, {3, Mark::kReset}, {3, Mark::kLink}, {4, Mark::kReset}};
  ASSERT_TRUE(write_record(path, record));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            std::string("\x01\x02\x03\x04"));
  std::vector<Mark> marks;
  std::string error;
  EXPECT_TRUE(read_marks(marks_path(path), &marks, &error)) << error;
  EXPECT_EQ(marks, record.marks);

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"0 link\n5 rest\n", ":2: not a mark: 5 rest"},
      {"# remark\n\nlink\n", ":3: not a mark: link"},
      {"-1 reset\n", ":1: not a mark: -1 reset"},
      {"7 link\n6 reset\n", ":2: before the mark above it: 6 reset"},
  };
  for (const auto& b : bad) {
    std::ofstream(marks_path(path)) << b.text;
    error.clear();
    EXPECT_FALSE(read_marks(marks_path(path), &marks, &error)) << b.text;
    EXPECT_NE(error.find(b.error), std::string::npos) << error;
  }
  error.clear();
  EXPECT_FALSE(read_marks(std::string(dir) + "/none.marks", &marks, &error));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(error, "");
  unlink(path.c_str());
  unlink(marks_path(path).c_str());
  rmdir(dir);
}

TEST(SimPacket, BuildsFromTheTables) {
  EXPECT_EQ(hex(entry_command()), kEntry);
  EXPECT_EQ(hex(open_channel_reply(0, 0x40, 0x1006, 512)),
            "00 00 00 10 01 00 81 00 40 40 10 06 02 00 00 00");
  EXPECT_EQ(hex(credit_request_reply(0, 0x40, 128)), "00 00 00 0C 01 00 84 00 40 40 00 80");
  EXPECT_EQ(hex(credit_command(2, 3)), "00 00 00 0B 01 00 03 02 02 00 03");
  EXPECT_EQ(hex(credit_request_command(2, 9)), "00 00 00 0D 01 00 04 02 02 00 09 FF FF");
  EXPECT_EQ(hex(close_channel_command(0x40)), "00 00 00 0A 01 00 02 40 40 00");
  EXPECT_EQ(hex(error_packet(0x82)), "00 00 00 0A 00 00 7F 00 00 82");
  EXPECT_EQ(hex(data_packet(0x40, {1, 2}, 3, 1)), "40 40 00 08 03 01 01 02");
  Bytes status = default_status();
  EXPECT_EQ(std::string(status.begin(), status.begin() + 10), "@BDC ST2\r\n");
  EXPECT_EQ(hex(Bytes(status.begin() + 10, status.end())),
            "01 01 04 02 01 00 0F 0D 03 00 00 64 00 01 32 00 02 64 00 03 50");
}

// The program: a pty whose slave is reached through the link path.
TEST(SimProgram, ServesAPtyAndRecordsTheDataChannel) {
  char dir[] = "/tmp/sim1284-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string link = std::string(dir) + "/lp0";
  std::string record = std::string(dir) + "/record.bin";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(SIM1284_PROGRAM, SIM1284_PROGRAM, "--link", link.c_str(), "--record", record.c_str(),
          "--grant", "4", static_cast<char*>(nullptr));
    _exit(127);
  }
  struct stat st;
  for (int i = 0; i < 200 && lstat(link.c_str(), &st) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_NO_FATAL_FAILURE(open_data_channel(fd));
  send_hex(fd, "00 00 00 0D 01 00 04 40 40 00 80 FF FF");
  expect_hex(fd, "00 00 00 0C 01 00 84 00 40 40 00 04");
  send_hex(fd, "40 40 00 0B 00 00 68 65 6C 6C 6F");
  send_hex(fd, "40 40 00 07 00 01 21");
  // The reset on the control channel, then a new link that prints on.
  send_hex(fd, kOpen2);
  expect_hex(fd, "00 00 00 10 01 00 81 00 02 02 02 00 02 00 00 00");
  send_hex(fd, kCreditRequest2);
  expect_hex(fd, "00 00 00 0C 01 00 84 00 02 02 00 04");
  send_hex(fd, "02 02 00 0B 00 01 72 73 01 00 01");
  send_hex(fd, kExit);
  expect_hex(fd, "00 00 00 08 01 00 88 00");
  ASSERT_NO_FATAL_FAILURE(open_data_channel(fd));
  send_hex(fd, "00 00 00 0D 01 00 04 40 40 00 80 FF FF");
  expect_hex(fd, "00 00 00 0C 01 00 84 00 40 40 00 04");
  send_hex(fd, "40 40 00 07 00 01 3F");
  send_hex(fd, kExit);
  expect_hex(fd, "00 00 00 08 01 00 88 00");
  close(fd);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // no protocol violation
  std::ifstream in(record, std::ios::binary);
  std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(recorded, "hello!?");
  std::vector<Mark> marks;
  std::string error;
  EXPECT_TRUE(read_marks(marks_path(record), &marks, &error)) << error;
  EXPECT_EQ(marks, (std::vector<Mark>{{0, Mark::kLink}, {6, Mark::kReset}, {6, Mark::kLink}}));
  EXPECT_NE(lstat(link.c_str(), &st), 0);  // the link is gone
  unlink(record.c_str());
  unlink(marks_path(record).c_str());
  rmdir(dir);
}

// A cable pulled while the host writes as fast as it can: every write that
// succeeded reached the printer, and the host's next write failed, as over
// USB. A write that a terminal took but the printer never read would be
// data the host believes sent and the printer never had.
TEST(SimPty, EveryWriteThatSucceededBeforeTheCableWentReachedThePrinter) {
  char dir[] = "/tmp/sim1284-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/lp0";
  constexpr long kPackets = 60000;  // the credit granted: more than the host gets to write
  const Bytes packet = hex_bytes("40 40 00 07 00 01 41");
  for (int round = 0; round < 10; ++round) {
    Config config;
    config.credit_grant = kPackets;
    std::atomic<long> taken{0};
    PtyPrinter pty;
    ASSERT_TRUE(pty.on(path, config, [&](Printer* p) {
      p->set_data_hook([&](const DataRecord& r) {
        if (r.socket == 0x40) taken += static_cast<long>(r.payload.size());
      });
    }));
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(open_data_channel(fd));
    send_hex(fd, "00 00 00 0D 01 00 04 40 40 EA 60 FF FF");
    expect_hex(fd, "00 00 00 0C 01 00 84 00 40 40 EA 60");
    long written = 0;
    std::thread host([&] {
      while (written < kPackets &&
             write(fd, packet.data(), packet.size()) == static_cast<ssize_t>(packet.size())) {
        ++written;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + round));
    pty.off();
    host.join();
    ASSERT_LT(written, kPackets) << "the host had written everything before the cable went";
    EXPECT_EQ(taken.load(), written) << "round " << round;
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);  // the path went with it
    close(fd);
  }
  rmdir(dir);
}

// A printer switched off and on is a new printer on a new terminal; the
// record runs on across them, each beginning with its own link.
TEST(SimPty, TheRecordRunsOnAcrossThePrintersSwitchedOn) {
  char dir[] = "/tmp/sim1284-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/lp0";
  PtyPrinter pty;
  const char* const payloads[] = {"40 40 00 0A 00 01 61 62 63 64", "40 40 00 08 00 01 65 66"};
  for (const char* payload : payloads) {
    ASSERT_TRUE(pty.on(path, Config{}));
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(open_data_channel(fd));
    send_hex(fd, "00 00 00 0D 01 00 04 40 40 00 80 FF FF");
    expect_hex(fd, "00 00 00 0C 01 00 84 00 40 40 00 80");
    send_hex(fd, payload);
    pty.printer()->settle();
    pty.off();
    close(fd);
  }
  ASSERT_TRUE(pty.on(path, Config{}));
  const Record record = pty.record();
  EXPECT_EQ(std::string(record.stream.begin(), record.stream.end()), "abcdef");
  EXPECT_EQ(record.marks, (std::vector<Mark>{{0, Mark::kLink}, {4, Mark::kLink}}));
  pty.off();
  rmdir(dir);
}

}  // namespace
}  // namespace sim1284
