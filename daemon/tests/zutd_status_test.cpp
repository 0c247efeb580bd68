// The status and command server end to end: frames, the cached status,
// cancels, printer commands and connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "daemon/ryxd_comserv.h"
#include "tools/testing/zutd-e2e-fixture.h"

namespace e2e {
namespace {

using sim1284::StatusField;

// The printer's configuration with another status reply.
sim1284::Config with_status(const Bytes& status) {
  sim1284::Config c = zutd_harness::printer_config();
  c.replies[0].second = status;
  return c;
}

Bytes state_status(std::uint8_t state, std::uint8_t error = 0) {
  return sim1284::status_reply(
      {{0x01, {state}}, {0x02, {error}}, {0x0F, {0x03, 0x00, 0x00, 0x64, 0x00, 0x01, 0x32}}});
}

// The commands of channel 2 that begin with `prefix`.
std::vector<Bytes> commands(sim1284::Printer& p, const std::string& prefix) {
  std::vector<Bytes> out;
  for (const sim1284::DataRecord& r : p.data_packets(2)) {
    if (r.payload.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), r.payload.begin())) {
      out.push_back(r.payload);
    }
  }
  return out;
}

class StatusTest : public ZutdTest {
 protected:
  // Starts the daemon with a client whose link is up and polled.
  void SetUpLink(Options o = quick_options()) {
    std::string why;
    if (!launch(std::move(o), &why)) {
      skipped_ = why;
      return;
    }
    ASSERT_TRUE(h().start());
    client_ = h().connect();
    ASSERT_NE(client_, nullptr);
    ASSERT_TRUE(Harness::eventually(
        [&] {
          Reply r = client_->ask(zutd_harness::status_request());
          return r.ok && r.length > 0;
        },
        5000));
  }
  Reply status() { return client_->ask(zutd_harness::status_request()); }
  // Waits for the next poll to show `text`.
  bool status_becomes(const std::string& text, int timeout_ms = 5000) {
    return Harness::eventually([&] { return status().text() == text + '\0'; }, timeout_ms);
  }

  std::string skipped_;
  std::unique_ptr<Client> client_;
};

#define SKIP_WITHOUT_LINK() \
  if (!skipped_.empty()) GTEST_SKIP() << "no namespaces: " << skipped_

TEST_F(StatusTest, FramesAreCheckedAndTheClientStaysInStep) {
  Options o = quick_options();
  // A printer command of the largest size is answered.
  o.config.replies.push_back({zutd_harness::bytes("twenty-byte-command!"), {'o', 'k'}});
  ASSERT_NO_FATAL_FAILURE(SetUpLink(o));
  SKIP_WITHOUT_LINK();
  struct Case {
    const char* name;
    Bytes frame;
    int result;  // -1: a data reply
  };
  Bytes long21 = zutd_harness::frame(Bytes(21, 'x'));
  Bytes long128 = zutd_harness::frame(Bytes(128, 'y'));
  Bytes capital = zutd_harness::frame(zutd_harness::status_request());
  capital[0] = 'P';
  capital[1] = 'C';
  capital[2] = 'P';
  const Case cases[] = {
      {"21 bytes", long21, 1},
      {"length 00 80", long128, 1},
      {"key in capitals", capital, 1},
      {"20 bytes", zutd_harness::frame(zutd_harness::bytes("twenty-byte-command!")), -1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(client_->send(c.frame)) << c.name;
    Reply r = client_->reply();
    ASSERT_TRUE(r.ok) << c.name;
    if (c.result >= 0) {
      EXPECT_EQ(r.result(), c.result) << c.name;
    } else {
      EXPECT_EQ(r.text(), "ok") << c.name;
    }
    // Whatever came before, the next request gets its own answer.
    EXPECT_EQ(status().text(), default_status_text()) << "after " << c.name;
  }
  EXPECT_EQ(commands(printer(), "twenty-byte-command!").size(), 1u);
}

TEST_F(StatusTest, LongRequestAndTheNextOneInOneWriteGetOneReplyEach) {
  ASSERT_NO_FATAL_FAILURE(SetUpLink());
  SKIP_WITHOUT_LINK();
  Bytes both = zutd_harness::frame(Bytes(300, 'z'));
  Bytes next = zutd_harness::frame(zutd_harness::status_request());
  both.insert(both.end(), next.begin(), next.end());
  ASSERT_TRUE(client_->send(both));
  EXPECT_EQ(client_->reply().result(), 1);
  EXPECT_EQ(client_->reply().text(), default_status_text());
}

TEST_F(StatusTest, CachedStatusDoesNotTouchThePrinterAndTheClockGoesOnce) {
  ASSERT_NO_FATAL_FAILURE(SetUpLink());
  SKIP_WITHOUT_LINK();
  std::size_t polls = commands(printer(), "st").size();
  EXPECT_EQ(status().text(), default_status_text());
  EXPECT_EQ(status().text(), default_status_text());
  EXPECT_EQ(commands(printer(), "st").size(), polls);
  // The clock goes with the first poll of the idle printer, once, just after
  // that poll's status is published.
  ASSERT_TRUE(Harness::eventually([&] { return !commands(printer(), "ti").empty(); }, 3000));
  std::vector<Bytes> clock = commands(printer(), "ti");
  ASSERT_EQ(clock.size(), 1u);
  ASSERT_EQ(clock[0].size(), 12u);
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  EXPECT_EQ(clock[0][2], 0x08);
  EXPECT_EQ(clock[0][5] << 8 | clock[0][6], local.tm_year + 1900);
  EXPECT_EQ(clock[0][7], local.tm_mon + 1);
  // Later polls send none.
  ASSERT_TRUE(Harness::eventually([&] { return commands(printer(), "st").size() > polls; }, 4000));
  EXPECT_EQ(commands(printer(), "ti").size(), 1u);
}

TEST_F(StatusTest, TheClockGoesAgainAfterTheNextLinkUp) {
  ASSERT_NO_FATAL_FAILURE(SetUpLink());
  SKIP_WITHOUT_LINK();
  // The first link's clock follows its first status; a link closed before it
  // went would take it along.
  ASSERT_TRUE(Harness::eventually([&] { return commands(printer(), "ti").size() == 1; }, 3000));
  client_.reset();
  ASSERT_TRUE(Harness::eventually([&] { return printer().count(0, 0x08) >= 1; }, 3000));
  usleep(900 * 1000);  // past the poll interval
  client_ = h().connect();
  ASSERT_NE(client_, nullptr);
  ASSERT_TRUE(Harness::eventually([&] { return commands(printer(), "ti").size() == 2; }, 5000))
      << commands(printer(), "ti").size() << " clock commands, " << printer().entries()
      << " entry commands, " << printer().count(0, 0x08) << " exits";
}

TEST_F(StatusTest, CancelWhileIdleResetsThePrinterAfterItsPause) {
  ASSERT_NO_FATAL_FAILURE(SetUpLink());
  SKIP_WITHOUT_LINK();
  auto start = std::chrono::steady_clock::now();
  Reply r = client_->ask(zutd_harness::bytes("cancel"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.result(), 0);
  EXPECT_GE(took, std::chrono::milliseconds(100));  // the shortened settle time
  std::vector<Bytes> reset = commands(printer(), "rs");
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0], (Bytes{'r', 's', 0x01, 0x00, 0x01}));
}

TEST_F(StatusTest, CancelWithoutResetReadsCNUntilThePrinterIsIdle) {
  ASSERT_NO_FATAL_FAILURE(SetUpLink());
  SKIP_WITHOUT_LINK();
  printer().set_config(with_status(state_status(0x02)));
  ASSERT_TRUE(status_becomes("ST:02;ER:00;IQ:6432;INK:11013202;"));
  EXPECT_EQ(client_->ask(zutd_harness::bytes("cancel_nd4")).result(), 0);
  EXPECT_TRUE(status_becomes("ST:CN;ER:00;IQ:6432;INK:11013202;"));
  // An error of 04 reads CN whatever the state digit.
  printer().set_config(with_status(state_status(0x05, 0x04)));
  EXPECT_TRUE(status_becomes("ST:CN;ER:04;IQ:6432;INK:11013202;"));
  // Idle ends the cancel; the state reads as it is again.
  printer().set_config(with_status(state_status(0x04)));
  EXPECT_TRUE(status_becomes("ST:04;ER:00;IQ:6432;INK:11013202;"));
  printer().set_config(with_status(state_status(0x02)));
  EXPECT_TRUE(status_becomes("ST:02;ER:00;IQ:6432;INK:11013202;"));
  EXPECT_TRUE(commands(printer(), "rs").empty()) << "the printer was reset";
}

// An unknown cartridge colour leaves no usable status: the request is
// answered with 2, and the link (with whatever it prints) stays up.
TEST_F(StatusTest, UnknownColourGivesResultTwoAndKeepsTheLink) {
  ASSERT_NO_FATAL_FAILURE(SetUpLink());
  SKIP_WITHOUT_LINK();
  printer().set_config(
      with_status(sim1284::status_reply({{0x01, {0x04}}, {0x0F, {0x03, 0x00, 0x0D, 0x50}}})));
  ASSERT_TRUE(Harness::eventually([&] { return status().result() == 2; }, 5000));
  usleep(300 * 1000);
  EXPECT_EQ(status().result(), 2);
  EXPECT_EQ(printer().count(0, 0x08), 0) << "the link was torn down";
  EXPECT_EQ(printer().entries(), 1);
}

TEST_F(StatusTest, UnansweredCommandGivesResultTwoAndKeepsTheLink) {
  ASSERT_NO_FATAL_FAILURE(SetUpLink());
  SKIP_WITHOUT_LINK();
  EXPECT_EQ(client_->ask(zutd_harness::bytes("zz\x01"), 15000).result(), 2);
  EXPECT_EQ(printer().count(0, 0x08), 0) << "the link was torn down";
  EXPECT_EQ(status().text(), default_status_text());
  EXPECT_EQ(printer().entries(), 1);
}

// While a command waits for a printer that never answers, the server goes
// on: another client's status requests are answered before the command's
// reply comes, and the command gets result 2 after its own wait.
TEST_F(StatusTest, StatusIsAnsweredWhileACommandWaitsForThePrinter) {
  ASSERT_NO_FATAL_FAILURE(SetUpLink());
  SKIP_WITHOUT_LINK();
  auto waiter = h().connect();
  ASSERT_NE(waiter, nullptr);
  using Clock = std::chrono::steady_clock;
  const auto asked = Clock::now();
  ASSERT_TRUE(waiter->request(zutd_harness::bytes("zz\x01")));
  // Asked once the command is under way, not in the same turn of the server.
  ASSERT_TRUE(Harness::eventually([&] { return !commands(printer(), "zz").empty(); }, 5000));
  const auto replied = [&] {
    pollfd p{waiter->fd(), POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  };
  int answered = 0;
  while (!replied() && Clock::now() - asked < std::chrono::seconds(20)) {
    EXPECT_EQ(status().text(), default_status_text());
    if (!replied()) ++answered;
  }
  EXPECT_EQ(waiter->reply(5000).result(), 2);
  // The quick daemon waits 10 + 400 ms for the reply.
  EXPECT_GT(Clock::now() - asked, std::chrono::milliseconds(350));
  EXPECT_GT(answered, 0) << "no status request was answered while the command waited";
  // Two clients' commands go one after the other, each with its own reply.
  auto other = h().connect();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(waiter->request(zutd_harness::bytes("zz\x02")));
  ASSERT_TRUE(other->request(zutd_harness::bytes("zz\x03")));
  EXPECT_EQ(waiter->reply(5000).result(), 2);
  EXPECT_EQ(other->reply(5000).result(), 2);
  EXPECT_EQ(printer().count(0, 0x08), 0) << "the link was torn down";
}

// A cancel is the one request carried out without the printer: the job it
// stops must not print once the printer is back.
TEST_F(StatusTest, EveryRequestButACancelGetsTwoWhileTheLinkIsDown) {
  Options o = quick_options();
  o.config.silent = true;
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  auto client = h().connect();
  ASSERT_NE(client, nullptr);
  for (const Bytes& payload :
       {zutd_harness::status_request(), zutd_harness::bytes(std::string("xi\x01\x00\xff", 5)),
        Bytes(30, 'q')}) {
    EXPECT_EQ(client->ask(payload).result(), 2);
  }
  EXPECT_EQ(client->ask(zutd_harness::bytes("cancel")).result(), 0);
  EXPECT_EQ(client->ask(zutd_harness::bytes("cancel_nd4")).result(), 0);
}

// What the printer does wrong while clients ask for the status.
struct Trouble {
  const char* name;
  enum Kind { kSilent, kCreditReplyLost, kCloseChannelReplyLost } kind;
};

void PrintTo(const Trouble& t, std::ostream* os) {
  *os << t.name;
}

class TroubleTest : public StatusTest, public ::testing::WithParamInterface<Trouble> {};

// Whatever waits the printer causes, a status request is answered from the
// cache (or with "no status") within 3 s, and the status comes back once
// the printer answers again.
TEST_P(TroubleTest, EveryStatusRequestIsAnsweredWithinThreeSeconds) {
  ASSERT_NO_FATAL_FAILURE(SetUpLink());
  SKIP_WITHOUT_LINK();
  using Clock = std::chrono::steady_clock;
  const Trouble& t = GetParam();
  // The printer answers the next such transaction of the host never.
  auto lose_reply = [&](int code) {
    sim1284::Fault f;
    f.socket = 0;
    f.code = code;
    f.action = sim1284::Fault::kInstead;
    printer().add_fault(f);
  };
  std::future<long> writer;
  switch (t.kind) {
    case Trouble::kSilent: {
      sim1284::Config quiet = zutd_harness::printer_config();
      quiet.silent = true;
      printer().set_config(quiet);
      break;
    }
    case Trouble::kCreditReplyLost:
      lose_reply(0x03);
      break;
    case Trouble::kCloseChannelReplyLost:
      // The end of a short job closes channel 0x40.
      lose_reply(0x02);
      writer = std::async(std::launch::async, [&] { return h().write_job(job(10000)); });
      break;
  }
  const auto start = Clock::now();
  double slowest = 0;
  int unanswered = 0;
  while (Clock::now() - start < std::chrono::seconds(10)) {
    const auto asked = Clock::now();
    if (!client_->ask(zutd_harness::status_request(), 40000).ok) ++unanswered;
    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - asked).count());
    usleep(100 * 1000);
  }
  if (t.kind == Trouble::kSilent) printer().set_config(zutd_harness::printer_config());
  if (writer.valid()) {
    EXPECT_EQ(writer.get(), 10000);
  }
  EXPECT_EQ(unanswered, 0);
  EXPECT_LT(slowest, 3.0);
  EXPECT_TRUE(
      status_becomes(default_status_text().substr(0, default_status_text().size() - 1), 20000));
}

INSTANTIATE_TEST_SUITE_P(Printer, TroubleTest,
                         ::testing::Values(Trouble{"SilentForTenSeconds", Trouble::kSilent},
                                           Trouble{"CreditReplyLost", Trouble::kCreditReplyLost},
                                           Trouble{"CloseChannelReplyLost",
                                                   Trouble::kCloseChannelReplyLost}),
                         [](const auto& info) { return std::string(info.param.name); });

// Connections whose printer commands wait lock no one out: the commands
// beyond the queue wait for a place and each gets its answer in turn, and
// newcomers' status requests are answered meanwhile.
TEST_F(StatusTest, ClientsWithCommandsQueuedLockNoOneOut) {
  ASSERT_NO_FATAL_FAILURE(SetUpLink());
  SKIP_WITHOUT_LINK();
  constexpr int kBusy = 2 * kComservCommandsQueued;
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < kBusy; ++i) {
    busy.push_back(h().connect());
    ASSERT_NE(busy.back(), nullptr);
    // A command the printer never answers: its turn takes 0.4 s.
    ASSERT_TRUE(busy.back()->request(zutd_harness::bytes("zz\x01")));
  }
  for (int i = 0; i < 50; ++i) {
    auto newcomer = h().connect();
    ASSERT_NE(newcomer, nullptr);
    EXPECT_EQ(newcomer->ask(zutd_harness::status_request()).text(), default_status_text()) << i;
  }
  std::vector<pollfd> fds;
  fds.reserve(busy.size());
  for (const auto& c : busy)
    fds.push_back({c->fd(), POLLIN, 0});
  int answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (answered < kBusy && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & POLLIN)) continue;
      EXPECT_EQ(busy[i]->reply(1000).result(), 2) << i;
      fds[i].fd = -1;
      ++answered;
    }
  }
  EXPECT_EQ(answered, kBusy);
  // Each had its turn at the printer; none was turned away unsent.
  EXPECT_EQ(commands(printer(), "zz").size(), static_cast<std::size_t>(kBusy));
}

// Many more connections than the package's programs ever hold are served
// side by side; none is closed to make room for another.
TEST_F(StatusTest, TwoHundredClientsAreServedSideBySide) {
  ASSERT_NO_FATAL_FAILURE(SetUpLink());
  SKIP_WITHOUT_LINK();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(h().connect());
    ASSERT_NE(clients.back(), nullptr);
  }
  int wrong = 0;
  for (int round = 0; round < 5; ++round) {
    for (const auto& c : clients) {
      if (c->ask(zutd_harness::status_request()).text() != default_status_text()) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A burst of connections while the server cannot accept waits in the
// listen queue instead of being turned away.
TEST_F(ZutdTest, ABurstOfConnectionsWaitsInTheListenQueue) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  const pid_t daemon = h().daemon_pid();
  ASSERT_NE(daemon, 0);
  ASSERT_EQ(kill(daemon, SIGSTOP), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(35586);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> fds;
  for (int i = 0; i < 200; ++i) {
    const int fd = h().socket_in_namespace();
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS);
    fds.push_back({fd, POLLOUT, 0});
  }
  // The handshakes complete while the daemon is stopped.
  int connected = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  while (connected < 200 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (pollfd& p : fds) {
      if (p.fd < 0 || !(p.revents & POLLOUT)) continue;
      int error = -1;
      socklen_t size = sizeof error;
      getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error == 0) ++connected;
      p.events = 0;
    }
  }
  kill(daemon, SIGCONT);
  EXPECT_EQ(connected, 200);
  for (pollfd& p : fds) {
    Client c(p.fd);
    fcntl(p.fd, F_SETFL, 0);
    EXPECT_TRUE(c.ask(zutd_harness::status_request(), 10000).ok);
  }
}

// More connections that never speak than the server's table holds cannot
// lock the package's programs out: a status request on a new connection is
// still answered.
TEST_F(ZutdTest, IdleConnectionsBeyondTheTableLeaveRoomForAStatusRequest) {
  constexpr int kIdle = kComservMaxClients + 76;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < kIdle + 200 && files.rlim_max >= kIdle + 200) {
    files.rlim_cur = kIdle + 200;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(h().connect());
    ASSERT_NE(idle.back(), nullptr) << i;
  }
  auto client = h().connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(Harness::eventually(
      [&] { return client->ask(zutd_harness::status_request()).text() == default_status_text(); },
      10000));
  // The oldest of them were closed to make room.
  EXPECT_TRUE(idle.front()->closed_by_peer(10000));
}

// Idle connections never lock a new client out: one beyond the cap closes
// the connection that has been idle longest, and is served.
TEST_F(ZutdTest, AClientBeyondTheCapPushesOutTheOldestIdleOne) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  // The link comes up first, so that client 0 has spoken before the others
  // come.
  std::vector<std::unique_ptr<Client>> clients;
  clients.push_back(h().connect());
  ASSERT_NE(clients.back(), nullptr);
  ASSERT_TRUE(Harness::eventually(
      [&] { return clients[0]->ask(zutd_harness::status_request()).length > 0; }, 10000));
  for (int i = 1; i < kComservMaxClients; ++i) {
    clients.push_back(h().connect());
    ASSERT_NE(clients.back(), nullptr);
  }
  EXPECT_GT(clients.back()->ask(zutd_harness::status_request()).length, 0);
  // Client 0 spoke before the others came and client 1 spoke last of the
  // first ones, so client 0 is the oldest idle one.
  EXPECT_EQ(clients[1]->ask(zutd_harness::status_request()).text(), default_status_text());
  auto extra = h().connect();
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->ask(zutd_harness::status_request()).text(), default_status_text());
  EXPECT_TRUE(clients[0]->closed_by_peer(10000));
  EXPECT_EQ(clients[1]->ask(zutd_harness::status_request()).text(), default_status_text());
}

}  // namespace
}  // namespace e2e
