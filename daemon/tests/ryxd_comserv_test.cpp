// The status text builder, the request frames and the server's client
// table, in process.
#include "daemon/ryxd_comserv.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "daemon/monotonic.h"
#include "daemon/ryxd_status.h"
#include "daemon/tests/server-fixture.h"
#include "daemon/timing.h"
#include "tools/simulators/sim1284/sim-packet.h"
#include "vexa/daemon_packet.h"

namespace {

using sim1284::Bytes;
using sim1284::status_reply;

// Returns the text without its closing NUL, which the builder counts in its result, so "ST:04;"
// comes back as 7. The buffer is filled with 0x55 first, so a NUL the builder forgot to write
// can't be there by chance.
std::string built(const Bytes& reply, int* length = nullptr) {
  char text[256];
  std::memset(text, 0x55, sizeof text);
  int n = build_status_text(reply.data(), static_cast<int>(reply.size()), text);
  if (length != nullptr) *length = n;
  if (n == 0) return "";
  EXPECT_LE(n, 256);
  EXPECT_EQ(text[n - 1], '\0');
  return std::string(text, static_cast<std::size_t>(n - 1));
}

// Builds the data of a 0x0F field: one byte giving the size of an entry, then the entries end to
// end. The size isn't checked against the bytes, so a case can make the two disagree.
Bytes ink(std::uint8_t size, std::initializer_list<std::uint8_t> entries) {
  Bytes out{size};
  for (std::uint8_t b : entries)
    out.push_back(b);
  return out;
}

struct StatusCase {
  const char* name;
  Bytes reply;
  std::string text;  // empty: no usable status
};

// With three-byte entries, the second byte is the colour and the third the level. A level gives
// two hex digits in IQ and a cartridge four characters in INK: {0, 1, 0x32} gives "32" and "3202".
// For colour 0 the first byte and the entry's place decide: {1, 0, x} gives A140 as the second or
// fifth entry but 1101 as the third. One unknown colour voids the whole text, even a good ST
// piece. With entry size 4 and seven bytes of entries, 7 / 4 leaves one whole entry, so the second
// is dropped although its level byte is there.
std::vector<StatusCase> status_cases() {
  return {
      {"pieces in their order",
       status_reply({{0x27, {0x31}},
                     {0x0F, ink(3, {0, 0, 0x64, 0, 1, 0x32, 0, 2, 0x64, 0, 3, 0x50})},
                     {0x04, {0x05, 0x12, 0x15}},
                     {0x02, {0x00}},
                     {0x01, {0x04}}}),
       "ST:04;ER:00;IQ:64326450;WR:12;INK:1101320243045408;BI:31;"},
      {"colour 0 by kind and position",
       status_reply({{0x0F, ink(3, {11, 0, 1, 1, 0, 2, 1, 0, 3, 0, 4, 4, 1, 0, 5})}}),
       "IQ:0102030405;INK:B140A14011016210A140;"},
      {"every known colour",
       status_reply({{0x0F, ink(3, {0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4,  0, 0, 5,  0, 0, 6,  0,
                                    0, 7, 0, 0, 8, 0, 0, 9, 0, 0, 10, 0, 0, 11, 0, 0, 12, 0})}}),
       "IQ:000000000000000000000000;INK:320243045408621073201101944"
       "0C1409020A040B080C040;"},
      {"unknown colour", status_reply({{0x01, {0x04}}, {0x0F, ink(3, {0, 13, 0x50})}}), ""},
      {"no warning in range", status_reply({{0x01, {0x07}}, {0x04, {0x05, 0x1A}}}), "ST:07;"},
      {"entry size 0 adds no ink", status_reply({{0x01, {0x04}}, {0x0F, {0x00, 1, 2, 3}}}),
       "ST:04;"},
      {"entries without a level byte add no ink",
       status_reply({{0x01, {0x04}}, {0x0F, ink(2, {0, 1, 0, 2})}}), "ST:04;"},
      {"entries are counted within the field",
       status_reply({{0x0F, ink(4, {0, 1, 0x11, 0, 0, 2, 0x22})}}), "IQ:11;INK:3202;"},
      {"a field past the end of the reply is not read",
       [] {
         Bytes r = status_reply({{0x01, {0x04}}, {0x02, {0x03, 0x04}}});
         r.back() = 0;
         // The reply ends with type, length and two data bytes, so the third byte from the end is
         // the length. Claiming 9 where 2 remain must drop the ER piece and keep the ST piece
         // before it.
         r[r.size() - 3] = 9;  // the error field claims 9 bytes
         return r;
       }(),
       "ST:04;"},
      {"empty field gives no piece", status_reply({{0x01, {}}, {0x02, {0x06}}}), "ER:06;"},
  };
}

TEST(StatusText, PiecesFollowTheirTableAndOnlyKnownCartridges) {
  for (const StatusCase& c : status_cases()) {
    int length = -1;
    EXPECT_EQ(built(c.reply, &length), c.text) << c.name;
    // No usable status is length 0, not 1: an empty text has no NUL to count.
    EXPECT_EQ(length, c.text.empty() ? 0 : static_cast<int>(c.text.size()) + 1) << c.name;
  }
}

TEST(StatusText, APieceThatWouldPassTheLimitIsLeftOut) {
  // 84 cartridges: the levels fit, their codes would not.
  Bytes entries;
  // The field takes 1 + 84 * 3 = 253 bytes, so its length still fits in one byte; 85 cartridges
  // would need 256. In the text, IQ takes 3 + 168 + 1 = 172 characters, while INK would need 4 +
  // 336 + 1 = 341, more than the whole buffer.
  for (int i = 0; i < 84; ++i) {
    entries.push_back(0);
    entries.push_back(1);
    entries.push_back(0x10);
  }
  Bytes field{3};
  for (std::uint8_t b : entries)
    field.push_back(b);
  std::string text = built(status_reply({{0x01, {0x04}}, {0x0F, field}, {0x27, {0x02}}}));
  // A search from the end that may start only at position 0 tests whether the text begins with
  // these words.
  EXPECT_EQ(text.rfind("ST:04;IQ:", 0), 0u);
  EXPECT_EQ(text.find("INK:"), std::string::npos);
  // BI comes after INK in the text, so its presence shows that a piece left out doesn't end the
  // building: 6 + 172 + 6 = 184 characters remain.
  EXPECT_NE(text.find(";BI:02;"), std::string::npos);
  EXPECT_LE(text.size(), 255u);
}

// When a type occurs twice the earlier field wins, here 0x04 over 0x07. The pointer is to the
// field's data, past type and length, and the length counts data bytes only; a type that is absent
// gives null.
TEST(StatusText, FindsTheFirstFieldOfItsType) {
  Bytes r = status_reply({{0x01, {0x04}}, {0x02, {0x00}}, {0x01, {0x07}}});
  int length = 0;
  const std::uint8_t* f = find_status_field(0x01, r.data(), static_cast<int>(r.size()), &length);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(f[0], 0x04);
  EXPECT_EQ(find_status_field(0x27, r.data(), static_cast<int>(r.size()), &length), nullptr);
}

// One end of a socketpair is the client; the server serves the other.
class FrameTest : public ::testing::Test {
 protected:
  // Puts a status in place by hand, since there is no printer to poll. Its length of 7 includes
  // the NUL, and that is the length byte the expected replies carry. The pauses are 0 because the
  // tests call the server on their own thread and would sit through them.
  void SetUp() override {
    timing_.reply_pause_ms = 0;
    timing_.cancel_settle_ms = 0;
    timing_.cancel_step_ms = 0;
    set_daemon_timing(&timing_);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    info_.sysflags_critical = init_critical();
    info_.wryx_accsess_critical = init_critical();
    info_.device_fd = -1;
    info_.listen_fd = -1;
    std::string text = "ST:04;";
    std::memcpy(info_.status_text, text.c_str(), text.size() + 1);
    info_.status_length = static_cast<int>(text.size()) + 1;
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
    delete_critical(info_.sysflags_critical);
    delete_critical(info_.wryx_accsess_critical);
    // The timing lives in the fixture, so the daemon's pointer to it is taken back before the
    // fixture is destroyed.
    set_daemon_timing(nullptr);
  }
  void send(const Bytes& b) {
    ASSERT_EQ(::send(fds_[0], b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
  }
  // A length of -1 means the payload's true size. Any other value goes into the header as given,
  // so that a frame can promise more than it brings: frame(Bytes(10, 'x'), 30) is 20 bytes short.
  static Bytes frame(const Bytes& payload, int length = -1) {
    std::uint8_t header[kDaemonPacketHeaderSize];
    daemon_packet_header(header, static_cast<unsigned>(length < 0 ? payload.size() : length));
    Bytes out(header, header + sizeof header);
    for (std::uint8_t b : payload)
      out.push_back(b);
    return out;
  }
  static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
  // Everything the server has answered so far.
  Bytes replies() {
    Bytes out;
    std::uint8_t buffer[512];
    ssize_t n;
    // Nothing more can be on its way, as serve() has returned before this is called, so the read
    // needn't wait: it ends when the socket is empty or closed.
    while ((n = recv(fds_[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
      out.insert(out.end(), buffer, buffer + n);
    return out;
  }
  // A reply without data has length 0 in its header and one more byte, the code; so it is six
  // bytes long, not five.
  static Bytes result(int code) { return {'p', 'c', 'p', 0, 0, static_cast<std::uint8_t>(code)}; }
  // Runs on the calling thread, so the request must already be in the socket when this is called.
  ServeOutcome serve(bool link_up = true) { return serve_request(&info_, fds_[1], link_up); }

  DaemonTiming timing_;
  DaemonInfo info_{};
  int fds_[2];
};

TEST_F(FrameTest, EachRequestGetsExactlyOneReply) {
  struct Case {
    const char* name;
    Bytes request;
    bool link_up;
    Bytes reply;
  };
  const Bytes status = {'s', 't', 1, 0, 1};
  // The texts with NULs inside are given their length, as they would otherwise end at the first
  // NUL: five header bytes, six of "ST:04;" and its NUL make 12. The 40-byte request shows that a
  // link that is down is answered (2) before an excessive length is (1).
  const Case cases[] = {
      {"status", frame(status), true, text(std::string("pcp\0\x07ST:04;\0", 12))},
      {"status without link", frame(status), false, result(2)},
      {"21 bytes", frame(Bytes(21, 'a')), true, result(1)},
      {"128 bytes", frame(Bytes(128, 'b')), true, result(1)},
      {"long without link", frame(Bytes(40, 'c')), false, result(2)},
      {"key in capitals",
       [&] {
         Bytes f = frame(status);
         // Only the key is wrong; the length and payload are good. The payload must still be taken
         // off the stream, or the status request that follows would be read from the middle.
         f[0] = 'P';
         return f;
       }(),
       true, result(1)},
      {"printer command without a printer", frame(text(std::string("xi\x01\x00\xff", 5))), true,
       result(2)},
      {"empty payload", frame({}), true, result(2)},
      {"cancel", frame(text("cancel")), true, result(0)},
  };
  for (const Case& c : cases) {
    send(c.request);
    EXPECT_EQ(serve(c.link_up), kServeKept) << c.name;
    EXPECT_EQ(replies(), c.reply) << c.name;
    // The stream is in step: the next request gets its own reply.
    send(frame(status));
    // Served with the link up, whatever the case before had, so the held status is the expected
    // answer each time.
    serve();
    EXPECT_EQ(replies(), text(std::string("pcp\0\x07ST:04;\0", 12))) << "after " << c.name;
  }
}

TEST_F(FrameTest, ShortFramesAreRefused) {
  send(text("pc"));
  serve();
  EXPECT_EQ(replies(), result(1));
  // The header is whole but promises 5 bytes where 2 come. Like the 2 bytes before it, which don't
  // even fill a header, this is answered with 1.
  send(frame(text("st"), 5));
  serve();
  EXPECT_EQ(replies(), result(1));
}

// Unlike a short frame this gets no reply at all. 20 of the 30 promised bytes are missing, and if
// they came later on an open connection they would be taken for the next header.
TEST_F(FrameTest, ALongRequestWhoseBytesNeverComeClosesTheConnection) {
  send(frame(Bytes(10, 'x'), 30));
  EXPECT_EQ(serve(), kServeClose);
  EXPECT_TRUE(replies().empty());
}

TEST_F(FrameTest, NoStatusGivesTwoWithoutTouchingTheLink) {
  // Length 0 stands for no status held; the old text is still in the buffer and must not be sent.
  info_.status_length = 0;
  set_sysflags(&info_, kSysLinkUp);
  send(frame({'s', 't', 1, 0, 1}));
  serve();
  EXPECT_EQ(replies(), result(2));
  EXPECT_TRUE(is_sysflags(&info_, kSysLinkUp));
}

// "cancel_nd4" also begins with "cancel", so it must be told apart before the general match, or
// its no-reset flag would be lost. Other text after "cancel" is ignored.
TEST_F(FrameTest, CancelsSetTheirFlags) {
  send(frame(text("cancel_nd4")));
  serve();
  EXPECT_EQ(replies(), result(0));
  EXPECT_EQ(is_sysflags(&info_, 0xFF), kSysJobEnd | kSysCancelNoReset);
  // The flags stay set until they are cleared; without this the first cancel's no-reset flag would
  // show up in the second check.
  reset_sysflags(&info_, 0xFF);
  send(frame(text("cancel and more")));
  serve();
  EXPECT_EQ(replies(), result(0));
  EXPECT_EQ(is_sysflags(&info_, 0xFF), kSysJobEnd);
}

// The server alone on a port of its own, with the link up and a status
// held, but no printer: every printer exchange fails at once.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Both ends of a connection are in this process, so a client costs two descriptors; 300 are
    // left for everything else. The hard limit is only compared, and the soft one is raised
    // towards it.
    if (files.rlim_max < 2 * kComservMaxClients + 300) GTEST_SKIP() << "too few descriptors";
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, 2 * kComservMaxClients + 300);
    setrlimit(RLIMIT_NOFILE, &files);
    timing_.server_wait_ms = 100;
    timing_.cancel_step_ms = 0;
    timing_.cancel_settle_ms = 2000;     // a cancel keeps its client waiting for 2 s
    timing_.poll_interval_ms = 3600000;  // the status stays as it is
    set_daemon_timing(&timing_);
    info_.sysflags_critical = init_critical();
    info_.wryx_accsess_critical = init_critical();
    info_.device_fd = -1;
    std::string text = "ST:04;";
    std::memcpy(info_.status_text, text.c_str(), text.size() + 1);
    info_.status_length = static_cast<int>(text.size()) + 1;
    // The hour until the next poll counts from now, so none falls due during the test.
    info_.last_poll_time = mono_now_ms();
    set_sysflags(&info_, kSysLinkUp);
    server_ = serve_on_loopback(&info_, &port_);
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    if (server_ == nullptr) return;
    set_sysflags(&info_, kSysQuit);
    // The thread uses info_ and its locks, so it must have ended before they are deleted.
    join_thread(server_);
    for (int fd : clients_)
      close(fd);
    delete_critical(info_.sysflags_critical);
    delete_critical(info_.wryx_accsess_critical);
    set_daemon_timing(nullptr);
  }
  // A connection to the server that sends `payload` as one request.
  int ask(const Bytes& payload) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The length is written as a single byte, which limits a payload to 255 bytes.
    Bytes frame = {'p', 'c', 'p', 0, static_cast<std::uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    EXPECT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    clients_.push_back(fd);
    return fd;
  }
  // The reply on `fd` within `ms`, empty when none came.
  static Bytes reply(int fd, int ms) {
    Bytes out;
    std::uint8_t buffer[300];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Six bytes is the shortest reply: a header of five and a result code. The poll waits at most
    // 50 ms at a time, so the deadline is looked at again even when nothing comes.
    while (out.size() < 6 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }

  DaemonTiming timing_;
  DaemonInfo info_{};
  int port_ = 0;
  ThreadHandle* server_ = nullptr;
  std::vector<int> clients_;
};

// A table full of clients whose requests are still under way loses none of
// them to a newcomer; the newcomer is served one request beyond the table,
// then closed.
TEST_F(ServerTest, ANewcomerToAFullTableIsServedOnceAndNoWaitingClientIsClosed) {
  const Bytes cancel = {'c', 'a', 'n', 'c', 'e', 'l'};
  std::vector<int> waiting;
  waiting.reserve(kComservMaxClients);
  for (int i = 0; i < kComservMaxClients; ++i)
    waiting.push_back(ask(cancel));
  usleep(300 * 1000);  // every cancel taken
  const int newcomer = ask({'s', 't', 1, 0, 1});
  // The reply must come within 1 s, while the cancels are still held for their 2 s; so it can't be
  // owed to a place in the table that a finished cancel gave up.
  EXPECT_EQ(reply(newcomer, 1000), (Bytes{'p', 'c', 'p', 0, 7, 'S', 'T', ':', '0', '4', ';', 0}));
  std::uint8_t b;
  // This read blocks, and returns 0 only once the server has closed its end. It comes after the
  // reply has been read, or it would return a byte of that.
  EXPECT_EQ(recv(newcomer, &b, 1, 0), 0) << "the newcomer's connection stayed open";
  int answered = 0;
  // A client closed to make room would give an empty reply here and be missing from the count.
  for (int fd : waiting)
    answered += reply(fd, 6000) == Bytes{'p', 'c', 'p', 0, 0, 0};
  EXPECT_EQ(answered, kComservMaxClients);
}

}  // namespace
