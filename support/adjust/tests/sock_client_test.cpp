// The daemon socket client against a scripted daemon on the fixed port, in
// a private network namespace: the frames it writes, the replies it reads,
// stalls, splits and drops, and the descriptors it leaves.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/adjust/sock_client-private.h"
#include "support/adjust/sock_client.h"
#include "support/adjust/status_query.h"
#include "tools/testing/adjust-test-support.h"
#include "vexa/daemon_packet.h"

namespace {

// The addresses the program's connects to the daemon's port went to.
std::mutex g_connects_lock;
// Guarded by g_connects_lock and kept for the whole run of the test program, so a test that counts
// entries clears it first.
std::vector<sockaddr_in> g_connects;

}  // namespace

// Defined with C linkage in the test program, this takes the place of the library's connect for
// the client. It notes IPv4 connects to the daemon's port and hands the call on unchanged, so the
// caller gets the real result and errno. The lock is released before the real call, which may
// block.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  // RTLD_NEXT finds the definition after this one in the search order; a plain lookup could return
  // this function and recurse without end.
  static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  // Family and length are checked before the cast, so Unix socket addresses and short ones are
  // forwarded without being read as IPv4.
  if (address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    std::lock_guard<std::mutex> hold(g_connects_lock);
    if (ntohs(in->sin_port) == kDaemonDefaultPort) g_connects.push_back(*in);
  }
  return real(fd, address, length);
}

namespace {

using adjust_test::Bytes;
using adjust_test::hex;
using adjust_test::text;
using fake_zutd::FakeDaemon;
using fake_zutd::Step;

// The count includes the descriptor opendir itself holds. It is there on each call, so two counts
// can still be compared for equality.
int open_descriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// The client keeps its connection in process-wide state, not in an object, so each test closes it
// before and after. The 300 ms timeout keeps the stalling cases short, and setting 0 brings back
// the built-in bound.
class SockClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    sock_close();
    sock_client_set_timeout_ms(300);
  }
  void TearDown() override {
    sock_close();
    sock_client_set_timeout_ms(0);
  }
  // A helper that uses ASSERT_TRUE has to return void; the daemon's own reason is added to the
  // failure message.
  void StartDaemon() {
    std::string why;
    ASSERT_TRUE(daemon_.start(&why)) << why;
  }
  // One request and its reply.
  int Exchange(const Bytes& payload, Bytes* reply, int capacity) {
    int len = static_cast<int>(payload.size());
    // -100 lies outside the results the tests expect of sock_read, so a failed write cannot pass
    // for a reply's result.
    if (sock_write(payload.data(), &len) != 0) return -100;
    // The area is filled with 0xEE and later cut to the size sock_read reports. Comparing the
    // vector then checks length and content together, and a byte counted but never written shows
    // up as 0xEE.
    reply->assign(static_cast<std::size_t>(capacity), 0xEE);
    int size = capacity;
    int r = sock_read(reply->data(), &size);
    reply->resize(static_cast<std::size_t>(size));
    return r;
  }
  FakeDaemon daemon_;
};

// A frame is the three bytes 70 63 70, a two-byte length with the high byte first, then the
// payload. 300 bytes is 0x012C, so the length goes out as 01 2C and the call reports 300 + 5 =
// 305. Counts of zero, below zero or above 1024 are not errors: the call returns 0, reports 0 and
// sends nothing.
TEST_F(SockClientTest, RequestsGoOutAsOneFrameEach) {
  StartDaemon();
  ASSERT_EQ(sock_open(), 0);
  struct Case {
    const char* name;
    Bytes payload;
    int count;       // the count given
    int sent;        // the count the call reports
    Bytes expected;  // the frame the daemon receives; empty: none
  };
  Bytes big(300, 'a');
  Bytes largest(1024, 'b');
  const Case cases[] = {
      {"status", text(std::string("st\x01\x00\x01", 5)), 5, 10,
       hex("70 63 70 00 05 73 74 01 00 01")},
      {"cancel", text("cancel"), 6, 11, hex("70 63 70 00 06 63 61 6E 63 65 6C")},
      {"300 bytes", big, 300, 305, adjust_test::cat({hex("70 63 70 01 2C"), big})},
      {"1024 bytes", largest, 1024, 1029, adjust_test::cat({hex("70 63 70 04 00"), largest})},
      {"nothing", text("x"), 0, 0, {}},
      {"negative count", text("x"), -4, 0, {}},
      {"above 1024", Bytes(1025, 'c'), 1025, 0, {}},
  };
  // The daemon's request list grows over the whole loop, so the number to wait for is a running
  // total that only cases with a frame raise.
  std::size_t expected_frames = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_.script({fake_zutd::result(0)});
    int len = c.count;
    EXPECT_EQ(sock_write(c.payload.data(), &len), 0);
    EXPECT_EQ(len, c.sent);
    // Nothing was sent, so there is no reply to read.
    if (c.expected.empty()) continue;
    // sock_write can return before the daemon has taken the frame in, so the list is looked at
    // only after waiting for it.
    ASSERT_TRUE(daemon_.wait_requests(++expected_frames, 2000));
    EXPECT_EQ(daemon_.requests().back(), c.expected);
    int size = 16;
    Bytes area(16);
    // The reply has to be taken off the connection, or the next case would read it as its own.
    EXPECT_EQ(sock_read(area.data(), &size), 0);
  }
  // The total also shows that the refused cases put no bytes on the wire, and the single
  // connection that they did not cost a reconnect.
  EXPECT_EQ(daemon_.requests().size(), expected_frames);
  EXPECT_EQ(daemon_.connections(), 1);
}

// A length of zero marks a result frame, whose one further byte becomes the return value: FE is
// read as -2. Any other length announces data, returned with 0. An oversize reply also returns 0
// but with size 0, so callers must look at the size as well as the result.
TEST_F(SockClientTest, RepliesAreReadWholeOrReportedUnusable) {
  StartDaemon();
  // The daemon's text carries its terminating zero inside the payload, so the expected reply is 13
  // bytes for 12 characters.
  const std::string status = std::string("ST:04;ER:00;") + '\0';
  struct Case {
    const char* name;
    Step step;
    int capacity;
    int result;
    Bytes payload;
    bool keeps_connection;
  };
  const Case cases[] = {
      {"status text", fake_zutd::data(status), 256, 0, text(status), true},
      {"result 0", fake_zutd::result(0), 256, 0, {}, true},
      {"result 1", fake_zutd::result(1), 256, 1, {}, true},
      {"result 2", fake_zutd::result(2), 256, 2, {}, true},
      {"result byte read signed", fake_zutd::result(0xFE), 256, -2, {}, true},
      {"exactly the capacity", fake_zutd::data("abcd"), 4, 0, text("abcd"), true},
      {"larger than the capacity",
       fake_zutd::reply(fake_zutd::data_frame(Bytes(200, 'z'))),
       128,
       0,
       {},
       true},
      {"longest length field",
       fake_zutd::reply(fake_zutd::data_frame(Bytes(65535, 'q'))),
       256,
       0,
       {},
       true},
      {"split into pieces",
       fake_zutd::pieces({hex("70 63"), hex("70 00"), hex("03 41"), hex("42 43")}, 40), 256, 0,
       text("ABC"), true},
      // A reply that loses the frame boundary costs the connection: 0
      // when the daemon ended it, -1 when the wait ran out.
      {"wrong key", fake_zutd::reply(hex("50 43 50 00 00 02")), 256, 0, {}, false},
      {"closed instead of a reply", fake_zutd::close_connection(), 256, 0, {}, false},
      {"header cut by the close", fake_zutd::then_close(hex("70 63 70 00")), 256, 0, {}, false},
      {"payload cut by the close",
       fake_zutd::then_close(hex("70 63 70 00 0A 31 32 33 34")),
       256,
       0,
       {},
       false},
      {"result byte cut by the close",
       fake_zutd::then_close(hex("70 63 70 00 00")),
       256,
       0,
       {},
       false},
      {"header left hanging", fake_zutd::reply(hex("70 63 70 00")), 256, -1, {}, false},
      {"payload left hanging",
       fake_zutd::reply(hex("70 63 70 00 0A 31 32 33 34")),
       256,
       -1,
       {},
       false},
      {"no reply at all", fake_zutd::silent(), 256, -1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh connection for each case keeps one that was dropped or left in mid-frame from
    // affecting the next.
    sock_close();
    ASSERT_EQ(sock_open(), 0);
    daemon_.script({c.step});
    Bytes reply;
    EXPECT_EQ(Exchange(text(std::string("st\x01\x00\x01", 5)), &reply, c.capacity), c.result);
    EXPECT_EQ(reply, c.payload);
    // The descriptor is negative once the client has given the connection up.
    EXPECT_EQ(sock_client_fd() >= 0, c.keeps_connection);
  }
}

// The 200 bytes do not fit in 128, yet they must still be drained. Left on the connection, they
// would be read as the header of the second reply. The single connection at the end shows that the
// client drained them and did not reconnect.
TEST_F(SockClientTest, AnOversizeReplyIsConsumedSoTheNextRequestGetsItsOwn) {
  StartDaemon();
  ASSERT_EQ(sock_open(), 0);
  daemon_.script(
      {fake_zutd::reply(fake_zutd::data_frame(Bytes(200, 'x'))), fake_zutd::data("second")});
  Bytes reply;
  EXPECT_EQ(Exchange(text("one"), &reply, 128), 0);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(Exchange(text("two"), &reply, 128), 0);
  EXPECT_EQ(reply, text("second"));
  EXPECT_EQ(daemon_.connections(), 1);
}

TEST_F(SockClientTest, AStalledDaemonFailsTheCallWithinTheBoundAndLosesTheConnection) {
  StartDaemon();
  sock_client_set_timeout_ms(0);  // the real bound
  ASSERT_EQ(sock_open(), 0);
  daemon_.script({fake_zutd::silent()});
  // The clock starts after the connect, so only the request and the wait for its reply are
  // measured.
  const auto start = std::chrono::steady_clock::now();
  Bytes reply;
  EXPECT_EQ(Exchange(text("st"), &reply, 256), -1);
  const long ms = elapsed_ms(start);
  // The bounds leave 100 ms below for timer rounding and a second above for a busy machine.
  EXPECT_GE(ms, kSockTimeoutMs - 100);
  EXPECT_LE(ms, kSockTimeoutMs + 1000);
  EXPECT_EQ(sock_client_fd(), -1);
  // The next status query reconnects and is answered.
  daemon_.script({fake_zutd::data(std::string("ST:04;") + '\0')});
  char status[VEXA_STATUS_BUFFER];
  EXPECT_EQ(get_status(status), 0);
  EXPECT_STREQ(status, "ST:04;");
  EXPECT_EQ(daemon_.connections(), 2);
}

TEST_F(SockClientTest, WithoutADaemonEveryCallFailsAndNoDescriptorStays) {
  // Taken before the first attempt, so a descriptor leaked by any of the failing calls below makes
  // the last comparison fail.
  const int before = open_descriptors();
  EXPECT_EQ(sock_open(), -1);
  EXPECT_EQ(sock_client_fd(), -1);
  int len = 5;
  EXPECT_EQ(sock_write("st\x01\x00\x01", &len), -1);
  EXPECT_EQ(len, 0);
  char area[16];
  int size = sizeof area;
  EXPECT_EQ(sock_read(area, &size), -1);
  EXPECT_EQ(size, 0);
  // sock_close returns -1 with or without an open connection, so the value does not tell of a
  // failure.
  EXPECT_EQ(sock_close(), -1);
  EXPECT_EQ(sock_reopen(), -1);
  len = 6;
  // 1 means that the first write failed and the reconnect did too.
  EXPECT_EQ(sock_write_abandon_reply("cancel", &len), 1);
  // An hour of once-a-second status polls.
  char status[VEXA_STATUS_BUFFER];
  for (int i = 0; i < 3600; ++i) {
    // The planted character proves that each failing call writes the empty string itself, not that
    // one was left from the round before.
    status[0] = 'x';
    ASSERT_EQ(get_status(status), 1);
    ASSERT_STREQ(status, "");
  }
  EXPECT_EQ(open_descriptors(), before);
}

// The daemon listens on the loopback address, and that is where the client
// goes: not to the wildcard address, which only some systems take for the
// local host.
TEST_F(SockClientTest, TheClientConnectsToTheLoopbackAddress) {
  StartDaemon();
  {
    // The inner block frees the lock before sock_open, whose connect goes through the wrapper
    // above and takes the same mutex. Holding it across the call would deadlock.
    std::lock_guard<std::mutex> hold(g_connects_lock);
    g_connects.clear();
  }
  ASSERT_EQ(sock_open(), 0);
  std::lock_guard<std::mutex> hold(g_connects_lock);
  ASSERT_EQ(g_connects.size(), 1u);
  EXPECT_EQ(ntohl(g_connects[0].sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST_F(SockClientTest, AConnectionToItselfIsNotADaemon) {
  // The source-port range belongs to this private network namespace: with
  // only the daemon's port left in it, a connect with nobody listening
  // joins its own socket.
  const char* range = "/proc/sys/net/ipv4/ip_local_port_range";
  std::string saved;
  // Saved so that the last line can put the range back. The checks in between are EXPECTs, which
  // do not leave the test early and so do not skip that step.
  std::getline(std::ifstream(range), saved);
  ASSERT_TRUE(static_cast<bool>(std::ofstream(range) << "35586 35586\n"));
  const int before = open_descriptors();
  // The kernel can only pick 35586 as the source port, equal to the destination, and TCP then
  // completes the connection with itself. The client has to notice this, or it would read its own
  // requests back as replies.
  EXPECT_EQ(sock_open(), -1);
  EXPECT_EQ(sock_client_fd(), -1);
  char status[VEXA_STATUS_BUFFER];
  EXPECT_EQ(get_status(status), 1);
  EXPECT_STREQ(status, "");
  EXPECT_EQ(open_descriptors(), before);
  std::ofstream(range) << saved << "\n";
}

TEST_F(SockClientTest, AWriteToAPeerThatIsGoneFailsWithoutASignal) {
  // The default action of SIGPIPE would end the test program here.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  close(fds[1]);
  // The client now owns fds[0], so the test closes only the other end.
  sock_client_adopt(fds[0]);
  int len = 6;
  EXPECT_EQ(sock_write("cancel", &len), -1);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(sock_client_fd(), -1) << "the broken connection is given up";
}

TEST_F(SockClientTest, TheConnectionIsNotInheritedByPrograms) {
  StartDaemon();
  ASSERT_EQ(sock_open(), 0);
  const int fd = sock_client_fd();
  ASSERT_GE(fd, 0);
  // The flag makes exec close the descriptor, so a program started later does not hold the
  // daemon's connection open.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(sock_open(), 0) << "an open connection is kept";
  EXPECT_EQ(sock_client_fd(), fd);
  EXPECT_EQ(sock_close(), -1);
  EXPECT_EQ(sock_client_fd(), -1);
}

// One reply is a data frame and the other a result frame, so both kinds have to be read and thrown
// away. The count is both input and output: 5 goes in, 10 comes out with the header, and it must
// be set again before the second call.
TEST_F(SockClientTest, AbandonedRepliesReconnectOnceAndAreDropped) {
  StartDaemon();
  daemon_.script({fake_zutd::data("moved"), fake_zutd::result(2)});
  // No connection yet: the first write fails, the reconnect sends it.
  int len = 5;
  EXPECT_EQ(sock_write_abandon_reply("xi\x01\x00\xFF", &len), 0);
  EXPECT_EQ(len, 10);
  len = 5;
  EXPECT_EQ(sock_write_abandon_reply("ei\x01\x00\x00", &len), 0);
  ASSERT_TRUE(daemon_.wait_requests(2, 2000));
  EXPECT_EQ(daemon_.requests()[0], hex("70 63 70 00 05 78 69 01 00 FF"));
  EXPECT_EQ(daemon_.requests()[1], hex("70 63 70 00 05 65 69 01 00 00"));
  EXPECT_EQ(daemon_.connections(), 1);
  // Both replies were read: the next exchange is in step.
  daemon_.script({fake_zutd::data("third")});
  Bytes reply;
  // A reply left unread would surface here, as "moved" in place of "third".
  EXPECT_EQ(Exchange(text("st"), &reply, 128), 0);
  EXPECT_EQ(reply, text("third"));
}

TEST_F(SockClientTest, ADroppedConnectionIsReplacedByTheNextStatusQuery) {
  StartDaemon();
  const std::string status = std::string("ST:04;") + '\0';
  // The first query opens the connection and loses it when the daemon closes in place of an
  // answer. It reports 1 without asking again, so the second step is still there for the next
  // query's new connection.
  daemon_.script({fake_zutd::close_connection(), fake_zutd::data(status)});
  char text_area[VEXA_STATUS_BUFFER];
  EXPECT_EQ(get_status(text_area), 1) << "the daemon hung up";
  EXPECT_EQ(get_status(text_area), 0);
  EXPECT_STREQ(text_area, "ST:04;");
  EXPECT_EQ(daemon_.connections(), 2);
}

}  // namespace
