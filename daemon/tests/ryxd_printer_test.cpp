// The server's printer side against a simulated printer, in process: each
// reply reaches the request it answers, a client that leaves takes its
// command along, and cancels that come together share one reset.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/d4access.h"
#include "daemon/monotonic.h"
#include "daemon/ryxd_comserv.h"
#include "daemon/ryxd_prtcmd.h"
#include "daemon/tests/link-fixture.h"
#include "daemon/tests/server-fixture.h"
#include "vexa/daemon_packet.h"

namespace linktest {
namespace {

using sim1284::Fault;

// A connection to the server. Replies read as their data, or as "result N".
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void request(const Bytes& payload) {
    std::uint8_t header[kDaemonPacketHeaderSize];
    daemon_packet_header(header, static_cast<unsigned>(payload.size()));
    Bytes frame(header, header + sizeof header);
    frame.insert(frame.end(), payload.begin(), payload.end());
    EXPECT_EQ(send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
  }
  // The next reply within `ms`; empty when none came.
  std::string reply(int ms = 20000) {
    std::uint8_t header[kDaemonPacketHeaderSize];
    unsigned length = 0;
    if (!read_exact(header, sizeof header, ms) || daemon_packet_length(header, &length) != 0) {
      return "";
    }
    std::string data(length == 0 ? 1 : length, '\0');
    if (!read_exact(reinterpret_cast<std::uint8_t*>(&data[0]), data.size(), ms)) return "";
    return length == 0 ? "result " + std::to_string(data[0]) : data;
  }
  std::string ask(const std::string& payload, int ms = 20000) {
    request(Bytes(payload.begin(), payload.end()));
    return reply(ms);
  }
  int fd() const { return fd_; }

 private:
  bool read_exact(std::uint8_t* out, std::size_t count, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (std::size_t have = 0; have < count;) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(fd_, out + have, count - have, 0);
      if (n <= 0) return false;
      have += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
};

// The printer answers "a1", "b1", the reset "rs" and the clock "ti" with
// their names and "OK", "st" with its status; "zz" it never answers.
sim1284::Config naming_printer() {
  sim1284::Config c;
  c.replies.push_back({sim1284::status_command(), sim1284::default_status()});
  c.replies.push_back({text("a1"), text("a1:OK;")});
  c.replies.push_back({text("b1"), text("b1:OK;")});
  c.replies.push_back({text("rs"), text("rs:OK;")});
  c.replies.push_back({text("ti"), text("ti:OK;")});
  return c;
}

const std::string kStatusRequest("st\x01\x00\x01", 5);
const std::string kHeldStatus = std::string("ST:04;") + '\0';
const std::string kPrinterStatus =
    std::string("ST:04;ER:00;IQ:64326450;INK:1101320243045408;") + '\0';

// A fault on the printer's replies to the commands on channel 2 that begin
// with `starts`.
Fault reply_fault(const Bytes& starts, Fault::Action action) {
  Fault f;
  f.socket = kD4ControlSocket;
  f.starts = starts;
  f.action = action;
  return f;
}

// The server on a port of its own, its link up to one simulated printer.
class PrinterServer : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    timing_.server_wait_ms = 100;
    timing_.reply_pause_ms = 10;
    timing_.reply_wait_ms = 1000;
    timing_.poll_interval_ms = 3600000;  // no polls unless a test asks for them
    info_.sysflags_critical = init_critical();
    info_.wryx_accsess_critical = init_critical();
    info_.device_fd = -1;
    info_.listen_fd = -1;
  }
  void TearDown() override {
    if (server_ != nullptr) {
      set_sysflags(&info_, kSysQuit);
      join_thread(server_);
    }
    session_close(&info_);
    LinkTest::TearDown();
    delete_critical(info_.sysflags_critical);
    delete_critical(info_.wryx_accsess_critical);
    set_daemon_timing(nullptr);
  }
  // Connects to a printer of `config` and starts the server with a status
  // already held.
  void start(const sim1284::Config& config) {
    set_daemon_timing(&timing_);
    Link& link = add_link(config);
    info_.device_fd = link.host_fd;
    ASSERT_EQ(session_open(&info_), 0);
    std::memcpy(info_.status_text, kHeldStatus.data(), kHeldStatus.size());
    info_.status_length = static_cast<int>(kHeldStatus.size());
    info_.last_poll_time = mono_now_ms();
    set_sysflags(&info_, kSysLinkUp);
    server_ = serve_on_loopback(&info_, &port_);
    ASSERT_NE(server_, nullptr);
  }
  // Commands the printer received on channel 2 that begin with `prefix`.
  std::size_t commands(const std::string& prefix) {
    return printer().commands(kD4ControlSocket, prefix);
  }
  // The crowd's "zz" commands that reached the printer before the first
  // command that begins with `prefix`.
  std::size_t zz_before(const std::string& prefix) {
    std::size_t zz = 0;
    for (const sim1284::DataRecord& r : printer().data_packets(kD4ControlSocket)) {
      if (begins(r, prefix)) break;
      zz += begins(r, "zz") ? 1 : 0;
    }
    return zz;
  }
  static bool begins(const sim1284::DataRecord& r, const std::string& prefix) {
    return r.payload.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), r.payload.begin());
  }

  DaemonTiming timing_;
  DaemonInfo info_{};
  int port_ = 0;
  ThreadHandle* server_ = nullptr;
};

TEST(ReplyMayAnswer, ByItsNameAndItsForm) {
  const std::string status = "@BDC ST2\r\n\x01\x01\x04";
  struct Case {
    const char* command;
    bool status_poll;
    std::string reply;
    bool answers;
  };
  const Case cases[] = {
      {"st", true, status, true},
      {"st", true, "ST:04;ER:00;", true},
      {"st", true, "a1:OK;", false},
      {"st", true, "ok", false},
      {"a1", false, "a1:OK;", true},
      {"a1", false, "b1:OK;", false},
      {"a1", false, status, false},
      {"st", false, status, true},
      {"twenty-byte-command!", false, "ok", true},
  };
  for (const Case& c : cases) {
    const std::string command = c.command;
    EXPECT_EQ(reply_may_answer(reinterpret_cast<const std::uint8_t*>(command.data()),
                               static_cast<int>(command.size()), c.status_poll,
                               reinterpret_cast<const std::uint8_t*>(c.reply.data()),
                               static_cast<int>(c.reply.size())),
              c.answers)
        << command << (c.status_poll ? " (poll) " : " ") << c.reply;
  }
}

// What comes after a command whose reply is late.
struct LateCase {
  const char* name;
  bool next_is_a_poll;  // else another client's command
};

void PrintTo(const LateCase& c, std::ostream* os) {
  *os << c.name;
}

class LateReply : public PrinterServer, public ::testing::WithParamInterface<LateCase> {};

// A reply that comes after its command's wait has ended is dropped when it
// comes: the next client gets its own reply, and the status that the polls
// keep is never a command's reply.
TEST_P(LateReply, ReachesNeitherTheNextClientNorTheStatus) {
  const bool poll = GetParam().next_is_a_poll;
  timing_.reply_wait_ms = 3000;
  if (poll) {
    timing_.poll_interval_ms = 200;
    timing_.status_retry_ms = 500;  // a status found wrong would stay a while
  }
  start(naming_printer());
  Fault late = reply_fault(text("a1"), Fault::kLate);
  printer().add_fault(late);

  Client a(port_), b(port_), watcher(port_);
  EXPECT_EQ(a.ask("a1\x01"), "result 2");
  if (!poll) {
    // The printer answers nothing while it holds the reply to "a1", not
    // even the status that would show it has caught up: "b1" does not go.
    EXPECT_EQ(b.ask("b1\x01"), "result 2");
    EXPECT_EQ(commands("b1"), 0u);
    printer().release_late();
    EXPECT_EQ(b.ask("b1\x02"), "b1:OK;");
    EXPECT_EQ(a.ask("a1\x02"), "a1:OK;");
  } else {
    printer().release_late();
    const std::size_t polls = commands("st");
    std::vector<std::string> wrong;
    EXPECT_TRUE(eventually(
        [&] {
          const std::string s = watcher.ask(kStatusRequest);
          if (s != kHeldStatus && s != kPrinterStatus) wrong.push_back(s);
          return commands("st") >= polls + 3;
        },
        20000));
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << wrong.front();
    EXPECT_EQ(watcher.ask(kStatusRequest), kPrinterStatus);
  }
  EXPECT_TRUE(printer().violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Next, LateReply,
                         ::testing::Values(LateCase{"Client", false}, LateCase{"Poll", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The printer answers without naming the command, or names it and loses
// one reply of that name: a reply that never comes costs only its own
// command, and each later command gets its own reply.
struct LostCase {
  const char* name;
  bool named;
};

void PrintTo(const LostCase& c, std::ostream* os) {
  *os << c.name;
}

class OneLostReply : public PrinterServer, public ::testing::WithParamInterface<LostCase> {};

TEST_P(OneLostReply, CostsOnlyItsOwnCommand) {
  const bool named = GetParam().named;
  sim1284::Config c = naming_printer();
  const std::vector<std::string> names = {"ab", "cd", "ef", "gh"};
  for (const std::string& n : names)
    c.replies.push_back({text(n), text(named ? n + ":OK;" : "R=" + n + ";")});
  start(c);
  Fault lost = reply_fault(text("ab"), Fault::kLose);
  printer().add_fault(lost);

  Client client(port_);
  EXPECT_EQ(client.ask("ab\x01"), "result 2");
  // Unnamed, the next four are of other commands; named, they are the lost
  // one's name again and the others'.
  const std::vector<std::string> next =
      named ? std::vector<std::string>{"ab", "ab", "cd", "ab"} : names;
  for (const std::string& n : next)
    EXPECT_EQ(client.ask(n + "\x01"), named ? n + ":OK;" : "R=" + n + ";");
  EXPECT_TRUE(printer().violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Replies, OneLostReply,
                         ::testing::Values(LostCase{"Unnamed", false}, LostCase{"Named", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The wait for what the printer still had to send before a command comes
// only where a message can be waiting: after a message that answered
// nothing (or a reply whose wait ended), never after a reply in its turn,
// as it would cost every command its length.
TEST_F(PrinterServer, TheWaitForWaitingMessagesComesOnlyWhereOneCanBeWaiting) {
  // A wait for nothing lasts as long as an empty read: both unmistakable
  // beside a command's own time.
  timing_.early_reply_ms = 3000;
  device_timing_.read_wait_ms = 1500;
  retime();
  sim1284::Config c = naming_printer();
  c.replies.push_back({text("gh"), text("gh:OK;")});
  start(c);
  Client client(port_);
  const auto asked = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(client.ask("a1\x01"), "a1:OK;");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 10.0)
      << "the commands waited for messages that could not be there";
  // A message that answers nothing comes before b1's reply: the printer
  // may have more, and what it had still to send when gh went is not gh's.
  printer().queue_data(kD4ControlSocket, text("ev:1;"));
  EXPECT_EQ(client.ask("b1\x01"), "b1:OK;");
  printer().queue_data(kD4ControlSocket, text("gh:old;"));
  EXPECT_EQ(client.ask("gh\x01"), "gh:OK;");
  EXPECT_EQ(client.ask("b1\x01"), "b1:OK;");
}

// A reply that comes in packets is read to its last one, within its wait,
// however far apart they come: the command gets all of it, and the next
// command its own.
TEST_F(PrinterServer, AReplyInTwoPacketsIsReadToItsEnd) {
  struct Case {
    const char* name;
    bool named;
    int apart_ms;
  };
  const Case cases[] = {{"named, 50 ms apart", true, 50},
                        {"named, 300 ms apart", true, 300},
                        {"named, 1 s apart", true, 1000},
                        {"not named, 300 ms apart", false, 300}};
  timing_.reply_wait_ms = 1800;
  sim1284::Config c = naming_printer();
  for (const char* n : {"ab", "cd"})
    c.replies.push_back({text(n), text(std::string(n) + ":OK;")});
  c.replies.push_back({text("xy"), text("R=xy;")});
  start(c);
  Client client(port_);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fault split = reply_fault(text(k.named ? "ab" : "xy"), Fault::kSplit);
    split.split_at = 3;
    split.delay_ms = k.apart_ms;
    printer().add_fault(split);
    EXPECT_EQ(client.ask(k.named ? "ab\x01" : "xy\x01"), k.named ? "ab:OK;" : "R=xy;");
    EXPECT_EQ(client.ask("cd\x01"), "cd:OK;");
  }
  EXPECT_TRUE(printer().violations().empty());
}

// Status replies that all come after their polls' wait neither silence the
// commands, which the printer answers at once, nor leave the daemon
// without a status: the status reply that comes late is the status.
TEST_F(PrinterServer, LateStatusRepliesKeepTheCommandsAndTheStatus) {
  timing_.reply_wait_ms = 300;
  timing_.poll_interval_ms = 1000;
  start(naming_printer());
  Fault late = reply_fault(sim1284::status_command(), Fault::kLate);
  late.delay_ms = 400;  // past the poll's wait of 10 + 300 ms
  late.every = true;
  printer().add_fault(late);
  Client client(port_), watcher(port_);
  // A poll has gone, and its reply has come late; the commands go on over
  // the polls after it.
  ASSERT_TRUE(eventually([&] { return commands("st") >= 1; }, 10000));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(client.ask(i % 2 == 0 ? "a1\x01" : "b1\x01"), i % 2 == 0 ? "a1:OK;" : "b1:OK;")
        << "command " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(eventually([&] { return watcher.ask(kStatusRequest) == kPrinterStatus; }, 10000))
      << "the late status replies were not kept";
  EXPECT_TRUE(printer().violations().empty());
}

// A status reply that is lost costs only its own poll: the polls after it
// get theirs, and the status stays.
TEST_F(PrinterServer, ALostStatusReplyCostsOnlyItsPoll) {
  timing_.reply_wait_ms = 300;
  timing_.poll_interval_ms = 100;
  start(naming_printer());
  Fault lost = reply_fault(sim1284::status_command(), Fault::kLose);
  printer().add_fault(lost);
  Client watcher(port_);
  ASSERT_TRUE(eventually([&] { return commands("st") >= 2; }, 10000));
  ASSERT_TRUE(eventually([&] { return watcher.ask(kStatusRequest) == kPrinterStatus; }, 10000));
  // Over the next polls the status is there at every look.
  const std::size_t polls = commands("st");
  int missing = 0;
  while (commands("st") < polls + 5) {
    if (watcher.ask(kStatusRequest) != kPrinterStatus) ++missing;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(missing, 0);
}

// A burst of commands beyond the queue from a printer that answers them
// at once: the commands beyond it wait for a place, and each client gets
// its own reply, at once or in bursts over kept connections.
TEST_F(PrinterServer, EveryCommandOfABurstGetsItsReply) {
  struct Case {
    const char* name;
    int clients;
    int bursts;
  };
  const Case cases[] = {{"nine at once", kComservCommandsQueued + 1, 1},
                        {"twelve kept connections, five bursts", 12, 5}};
  sim1284::Config c = naming_printer();
  for (int i = 0; i < 12; ++i) {
    const std::string name = "c" + std::string(1, static_cast<char>('a' + i));
    c.replies.push_back({text(name), text(name + ":OK;")});
  }
  start(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::unique_ptr<Client>> clients;
    clients.reserve(static_cast<std::size_t>(k.clients));
    for (int i = 0; i < k.clients; ++i)
      clients.push_back(std::make_unique<Client>(port_));
    for (int burst = 0; burst < k.bursts; ++burst) {
      for (int i = 0; i < k.clients; ++i)
        clients[static_cast<std::size_t>(i)]->request(
            text("c" + std::string(1, static_cast<char>('a' + i)) + "\x01"));
      for (int i = 0; i < k.clients; ++i) {
        const std::string name = "c" + std::string(1, static_cast<char>('a' + i));
        EXPECT_EQ(clients[static_cast<std::size_t>(i)]->reply(), name + ":OK;")
            << "burst " << burst << ", client " << i;
      }
    }
  }
}

// A newcomer beside clients served whose commands hold every place: it
// goes right after the command under way, and none of theirs is turned
// away unsent for it (a command the printer never saw answered as if the
// printer had not replied).
TEST_F(PrinterServer, ANewcomerTurnsNoQueuedCommandAway) {
  timing_.reply_wait_ms = 300;
  start(naming_printer());
  std::vector<std::unique_ptr<Client>> busy;
  busy.reserve(kComservCommandsQueued);
  for (int i = 0; i < kComservCommandsQueued; ++i)
    busy.push_back(std::make_unique<Client>(port_));
  // Each has had its turn once, so that a newcomer goes before them.
  for (auto& client : busy)
    client->request(text("zz\x01"));
  for (auto& client : busy)
    ASSERT_EQ(client->reply(), "result 2");
  for (auto& client : busy)
    client->request(text("zz\x02"));
  const std::size_t at = commands("zz");
  ASSERT_TRUE(eventually([&] { return commands("zz") > at; }, 10000));
  const std::size_t before = commands("zz");
  Client newcomer(port_);
  newcomer.request(text("a1\x01"));
  EXPECT_EQ(newcomer.reply(), "a1:OK;");
  // The one under way went first, and one more at most where it ended
  // before the server read the newcomer's request.
  EXPECT_LE(zz_before("a1"), before + 1) << "more than the command under way went first";
  for (auto& client : busy)
    EXPECT_EQ(client->reply(), "result 2");
  EXPECT_EQ(commands("zz"), 2u * kComservCommandsQueued)
      << "a command was turned away without reaching the printer";
}

// A connection idle for longer than a few seconds is kept while the table
// has room: the support library keeps its connection between requests.
TEST_F(PrinterServer, AKeptConnectionIsServedAfterAnIdleSpell) {
  start(naming_printer());
  Client client(port_);
  ASSERT_EQ(client.ask(kStatusRequest), kHeldStatus);
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  EXPECT_EQ(client.ask(kStatusRequest), kHeldStatus) << "the idle connection was closed";
}

// A printer that resets in the middle of a reply ends the command's wait
// and the link at once, so that the device loop links again, instead of
// reading on for the rest of the packet until the read's limit.
TEST_F(PrinterServer, APrinterThatResetsMidReplyEndsTheLinkAtOnce) {
  d4_timing_.read_exact_ms = 30000;
  d4_timing_.transaction_ms = 30000;
  d4_timing_.data_wait_ms = 30000;
  retime();
  sim1284::Config c = naming_printer();
  c.replies.push_back({text("ab"), text("R=a long reply to ab;")});
  start(c);
  Fault cut = reply_fault(text("ab"), Fault::kCut);
  cut.split_at = 4;
  printer().add_fault(cut);
  Client client(port_);
  EXPECT_EQ(client.ask("ab\x01", 10000), "result 2");
  EXPECT_TRUE(eventually([&] { return is_sysflags(&info_, kSysLinkUp) == 0; }, 10000))
      << "the link is still taken for up";
}

// Clients that keep commands queued never keep the status polls from the
// printer: a poll that is due goes before the next command.
TEST_F(PrinterServer, APollThatIsDueGoesBeforeTheQueuedCommands) {
  timing_.poll_interval_ms = 100;
  start(naming_printer());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    clients.back()->request(text("a1\x01"));
  }
  const std::size_t polls = commands("st");
  // Each command takes at least the pause before its reply: 60 of them
  // last long enough for a dozen polls, however fast the machine.
  constexpr std::size_t kCommands = 60;
  std::size_t answered = 0;
  while (answered < kCommands) {
    for (auto& client : clients) {
      ASSERT_EQ(client->reply(), "a1:OK;");
      client->request(text("a1\x01"));
      ++answered;
    }
  }
  const std::size_t sent = commands("a1");
  EXPECT_GE(commands("st") - polls, sent / 10) << sent << " commands";
  for (auto& client : clients)
    EXPECT_EQ(client->reply(), "a1:OK;");
}

// Kept connections that each send "zz", which the printer never answers,
// again as soon as it is answered, until the crowd goes.
class BusyCrowd {
 public:
  BusyCrowd(int port, int size) {
    clients_.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
      clients_.push_back(std::make_unique<Client>(port));
    repeat_ = std::thread([this] { Run(); });
  }
  ~BusyCrowd() { stop(); }
  void stop() {
    stop_ = true;
    if (repeat_.joinable()) repeat_.join();
  }
  // Replies with text the crowd has had.
  std::size_t answered() const { return answered_; }

 private:
  void Run() {
    std::vector<pollfd> fds;
    for (auto& client : clients_) {
      client->request(text("zz\x01"));
      fds.push_back({client->fd(), POLLIN, 0});
    }
    while (!stop_) {
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        if (!clients_[i]->reply(1000).empty()) ++answered_;
        clients_[i]->request(text("zz\x01"));
      }
    }
  }

  std::vector<std::unique_ptr<Client>> clients_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> answered_{0};
  std::thread repeat_;
};

// Clients whose commands the printer never answers delay a newcomer's
// command only by the one under way, however many they are.
class BusyClients : public PrinterServer, public ::testing::WithParamInterface<int> {};

TEST_P(BusyClients, DelayANewcomerOnlyByTheCommandUnderWay) {
  const int busy = GetParam();
  timing_.reply_wait_ms = 150;  // fifty turns in a few seconds
  start(naming_printer());
  BusyCrowd crowd(port_, busy);
  // Right after they came, while none of them has had its turn yet: the
  // newcomer waits among them, and is not turned away.
  ASSERT_TRUE(eventually([&] { return commands("zz") >= 1; }, 10000));
  {
    Client newcomer(port_);
    EXPECT_EQ(newcomer.ask("a1\x01"), "a1:OK;");
  }
  // Some have had their turn; the others, however many still wait for
  // theirs, have waited through unanswered commands, which counts as one.
  const std::size_t first = static_cast<std::size_t>(std::min(busy, kComservCommandsQueued)) + 1;
  ASSERT_TRUE(eventually([&] { return commands("zz") >= first; }, 60000));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Client newcomer(port_);
    // Right after a command went out, so that it is the one under way.
    const std::size_t at = commands("zz");
    ASSERT_TRUE(eventually([&] { return commands("zz") > at; }, 20000));
    const std::size_t before = commands("zz");
    newcomer.request(text("a1\x01"));
    EXPECT_EQ(newcomer.reply(), "a1:OK;");
    EXPECT_LE(commands("zz"), before + 1) << "more than the command under way went first";
  }
  crowd.stop();
}

INSTANTIATE_TEST_SUITE_P(Clients, BusyClients, ::testing::Values(3, 8, 50),
                         [](const auto& info) { return std::to_string(info.param) + "Busy"; });

// A crowd of kept connections that each send a command the printer never
// answers again as soon as it is answered, and newcomers, each on a new
// connection, half a crowd's command apart, from the crowd's first turns
// on. Each newcomer's command goes right after the command under way (and
// the newcomers before it), whether the crowd's commands wait queued or
// unread, and the crowd still has its turns between the newcomers.
class NewcomersBesideACrowd : public PrinterServer, public ::testing::WithParamInterface<int> {};

TEST_P(NewcomersBesideACrowd, EachGoesRightAfterTheCommandUnderWay) {
  const int busy = GetParam();
  constexpr int kNewcomers = 20;
  // A crowd's command costs its wait and a status poll: about 0.45 s.
  timing_.reply_wait_ms = 400;
  constexpr int kApartMs = 200;
  std::vector<std::string> names;
  for (const char* first : {"n", "m"}) {
    for (char digit = '0'; digit <= '9'; ++digit)
      names.push_back(first + std::string(1, digit));
  }
  sim1284::Config c = naming_printer();
  for (const std::string& n : names)
    c.replies.push_back({text(n), text(n + ":OK;")});
  start(c);

  BusyCrowd crowd(port_, busy);
  // As in a crowd a few seconds old: most of its first commands still wait
  // for their first turn.
  ASSERT_TRUE(eventually([&] { return commands("zz") >= 3; }, 20000));

  std::vector<std::unique_ptr<Client>> newcomers;
  std::vector<std::size_t> before;  // the crowd's commands sent when each came
  newcomers.reserve(kNewcomers);
  before.reserve(kNewcomers);
  for (int i = 0; i < kNewcomers; ++i) {
    newcomers.push_back(std::make_unique<Client>(port_));
    before.push_back(commands("zz"));
    newcomers.back()->request(text(names[static_cast<std::size_t>(i)] + "\x01"));
    std::this_thread::sleep_for(std::chrono::milliseconds(kApartMs));
  }
  // Each is waited for side by side, so that one passed over costs no one
  // else's wait.
  std::vector<std::string> got(kNewcomers);
  {
    std::vector<std::thread> readers;
    readers.reserve(kNewcomers);
    for (int i = 0; i < kNewcomers; ++i) {
      readers.emplace_back(
          [&, i] { got[static_cast<std::size_t>(i)] = newcomers[i]->reply(30000); });
    }
    for (std::thread& t : readers)
      t.join();
  }
  crowd.stop();

  // Where each newcomer's command came among the crowd's at the printer.
  const std::vector<sim1284::DataRecord> sent = printer().data_packets(kD4ControlSocket);
  std::size_t first_at = sent.size();
  std::size_t last_at = 0;
  std::string waits;
  for (int i = 0; i < kNewcomers; ++i) {
    const std::string& name = names[static_cast<std::size_t>(i)];
    SCOPED_TRACE(name);
    EXPECT_EQ(got[static_cast<std::size_t>(i)], name + ":OK;");
    std::size_t zz = 0;
    std::size_t at = 0;
    for (; at < sent.size() && !begins(sent[at], name); ++at)
      zz += begins(sent[at], "zz") ? 1 : 0;
    if (at == sent.size()) {
      ADD_FAILURE() << "its command never reached the printer";
      waits += " -";
      continue;
    }
    first_at = std::min(first_at, at);
    last_at = std::max(last_at, at);
    const std::size_t went_first = zz - before[static_cast<std::size_t>(i)];
    waits += " " + std::to_string(went_first);
    // The one under way was counted already; the next may start when that
    // one ends before the server has read the request.
    EXPECT_LE(went_first, 1u) << "crowd commands went to the printer before it";
  }
  std::printf("newcomers beside %d: the crowd's commands that went before each:%s\n", busy,
              waits.c_str());
  std::size_t between = 0;
  for (std::size_t at = first_at; at < last_at; ++at)
    between += begins(sent[at], "zz") ? 1 : 0;
  EXPECT_GE(between, 1u) << "the crowd had no turn between the newcomers";
  EXPECT_LE(crowd.answered(), commands("zz"))
      << "crowd commands were answered without reaching the printer";
}

INSTANTIATE_TEST_SUITE_P(Crowd, NewcomersBesideACrowd, ::testing::Values(8, 50),
                         [](const auto& info) { return std::to_string(info.param) + "Busy"; });

// Eight clients leave while their commands, which the printer never
// answers, are under way or queued: the queued ones never reach the
// printer, and a newcomer's command is answered.
TEST_F(PrinterServer, AClientThatLeavesTakesItsQueuedCommandAlong) {
  timing_.reply_wait_ms = 2000;
  start(naming_printer());
  {
    std::vector<std::unique_ptr<Client>> leaving;
    for (int i = 0; i < kComservCommandsQueued; ++i) {
      leaving.push_back(std::make_unique<Client>(port_));
      leaving.back()->request(text("zz\x01"));
    }
    ASSERT_TRUE(eventually([&] { return commands("zz") >= 1; }, 10000));
  }
  Client newcomer(port_);
  EXPECT_EQ(newcomer.ask("a1\x01"), "a1:OK;");
  EXPECT_EQ(commands("zz"), 1u);
}

// Cancels that arrive before their reset is written share it, whether
// they come at once or one after the other; before the link is up they are
// answered too, and their reset waits for the link.
TEST_F(PrinterServer, CancelsThatComeTogetherShareOneReset) {
  struct Case {
    const char* name;
    int cancels;
    int first_apart_ms;  // after the first
    int apart_ms;        // after each of the others
    bool link_up;
  };
  const Case cases[] = {
      {"thirty at once", 30, 0, 0, true},
      {"one, then twenty-nine at once", 30, 100, 0, true},
      {"thirty over three seconds", 30, 100, 100, true},
      {"before the link is up", 3, 0, 0, false},
  };
  start(naming_printer());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.link_up) reset_sysflags(&info_, kSysLinkUp);
    const std::size_t resets = commands("rs");
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < c.cancels; ++i) {
      clients.push_back(std::make_unique<Client>(port_));
      clients.back()->request(text("cancel"));
      std::this_thread::sleep_for(
          std::chrono::milliseconds(i == 0 ? c.first_apart_ms : c.apart_ms));
    }
    for (auto& client : clients)
      EXPECT_EQ(client->reply(), "result 0");
    if (!c.link_up) {
      EXPECT_EQ(commands("rs"), resets) << "a reset went while the link was down";
      set_sysflags(&info_, kSysLinkUp);
    }
    EXPECT_TRUE(eventually([&] { return commands("rs") > resets; }, 5000));
    EXPECT_EQ(commands("rs"), resets + 1);
  }
  EXPECT_TRUE(printer().violations().empty());
}

// A cancel's window (the job end) lasts until its printer reset has gone:
// a poll that finds the printer idle before then would let the next job
// start, to be reset in the middle of its print.
TEST_F(PrinterServer, ACancelsWindowOutlastsItsReset) {
  timing_.poll_interval_ms = 50;    // a poll at every turn
  timing_.cancel_settle_ms = 1500;  // and the reset long in coming
  start(naming_printer());
  Client client(port_);
  client.request(text("cancel"));
  const std::size_t polls = commands("st");
  ASSERT_TRUE(eventually([&] { return commands("st") >= polls + 3; }, 10000));
  EXPECT_EQ(commands("rs"), 0u) << "the reset came before its pause was over";
  EXPECT_NE(is_sysflags(&info_, kSysJobEnd), 0u)
      << "the window ended before the cancel's reset went";
  EXPECT_EQ(client.reply(), "result 0");
  ASSERT_TRUE(eventually([&] { return commands("rs") == 1; }, 10000));
  EXPECT_TRUE(eventually([&] { return is_sysflags(&info_, kSysJobEnd) == 0; }, 10000))
      << "the window did not end once the printer read idle after the reset";
}

}  // namespace
}  // namespace linktest
