// The daemon's locked access to the engine, with its retries; and a whole
// exchange with the sim1284 program over a pseudo-terminal.
#include "daemon/d4access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "daemon/d4session.h"
#include "daemon/ryxd_thread.h"
#include "daemon/tests/link-fixture.h"

namespace linktest {
namespace {

using sim1284::Fault;

// Gives each test a DaemonInfo with its two semaphores but no device yet. Tests attach a link with
// open_session, then move data through write_locked and read_locked, which hold the access
// semaphore around the channel call. Opening and closing of channels and sessions is called
// without it.
class D4Access : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    info_.sysflags_critical = init_critical();
    info_.wryx_accsess_critical = init_critical();
    info_.device_fd = -1;
  }
  void TearDown() override {
    LinkTest::TearDown();
    delete_critical(info_.sysflags_critical);
    delete_critical(info_.wryx_accsess_critical);
  }
  // A failed ASSERT leaves only this helper; the calling test runs on.
  void open_session(Link& link) {
    info_.device_fd = link.host_fd;
    ASSERT_EQ(session_open(&info_), 0);
    ASSERT_NE(info_.session, nullptr);
  }
  // `size` is output only for the caller: it is preset to the whole of `data` and comes back as
  // the count accepted.
  int write_locked(int socket, const Bytes& data, int* size) {
    *size = static_cast<int>(data.size());
    enter_critical(info_.wryx_accsess_critical);
    int r = channel_write(&info_, socket, data.data(), size);
    leave_critical(info_.wryx_accsess_critical);
    return r;
  }
  // Here `size` goes in as the room in `buffer` and comes back as the count read. With a null
  // buffer it returns the number of bytes waiting and leaves them in place.
  int read_locked(int socket, void* buffer, int* size) {
    enter_critical(info_.wryx_accsess_critical);
    int r = channel_read(&info_, socket, buffer, size);
    leave_critical(info_.wryx_accsess_critical);
    return r;
  }

  DaemonInfo info_{};
};

TEST_F(D4Access, SessionOpensControlChannelAndClosesEverything) {
  Link& link = add_link();
  open_session(link);
  EXPECT_TRUE(printer().channel_open(kD4ControlSocket));
  EXPECT_EQ(channel_open(&info_, kD4DataSocket), 0);
  EXPECT_EQ(channel_open(&info_, kD4DataSocket), 1);  // already open
  EXPECT_EQ(session_close(&info_), 0);
  // Two closes: the control channel that session_open opened by itself, and the data channel
  // opened above.
  EXPECT_EQ(printer().count(0, kD4CloseChannel), 2);
  EXPECT_EQ(printer().count(0, kD4Exit), 1);
  EXPECT_TRUE(printer().violations().empty());
  // Later calls on the ended session fail harmlessly.
  int size = 3;
  EXPECT_EQ(write_locked(kD4DataSocket, text("abc"), &size), 1);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(channel_close(&info_, kD4DataSocket), 0);
}

TEST_F(D4Access, NothingHappensBeforeTheFirstConnect) {
  Link& link = add_link();
  EXPECT_EQ(session_close(&info_), 0);
  EXPECT_EQ(channel_close(&info_, kD4DataSocket), 0);
  EXPECT_EQ(channel_open(&info_, kD4DataSocket), 1);
  int size = 3;
  EXPECT_EQ(write_locked(kD4DataSocket, text("abc"), &size), 1);
  // Not even an entry command went out: the calls are answered without touching the device.
  EXPECT_TRUE(link.printer->host_packets().empty());
}

TEST_F(D4Access, FailedConnectReportsOne) {
  sim1284::Config config = default_config();
  // The printer refuses Init with result 2. The engine has its own negative code for this, but
  // session_open reports a plain 1.
  config.init_result = 2;
  Link& link = add_link(config);
  info_.device_fd = link.host_fd;
  EXPECT_EQ(session_open(&info_), 1);
  EXPECT_EQ(info_.session, nullptr);
}

TEST_F(D4Access, WriteRetriesWhileNoCreditIsGranted) {
  Link& link = add_link();
  open_session(link);
  ASSERT_EQ(channel_open(&info_, kD4DataSocket), 0);
  Fault zero;
  zero.code = kD4CreditRequest;
  zero.action = Fault::kInstead;
  zero.bytes = sim1284::credit_request_reply(0, 0x40, 0);
  // The first two credit requests are answered with a grant of 0 and the third normally, hence the
  // three requests counted below for one successful write.
  zero.nth = 1;
  printer().add_fault(zero);
  zero.nth = 2;
  printer().add_fault(zero);

  Bytes job(5000, 0x42);
  int size = 0;
  EXPECT_EQ(write_locked(kD4DataSocket, job, &size), 0);
  EXPECT_EQ(size, 5000);
  EXPECT_EQ(printer().count(0, kD4CreditRequest), 3);
  EXPECT_EQ(printer().received(kD4DataSocket), job);
}

TEST_F(D4Access, WriteGivesUpAfterTwentyAttempts) {
  sim1284::Config config = default_config();
  config.credit_grant = 0;
  Link& link = add_link(config);
  open_session(link);
  ASSERT_EQ(channel_open(&info_, kD4DataSocket), 0);
  int size = 0;
  EXPECT_EQ(write_locked(kD4DataSocket, text("abc"), &size), 1);
  EXPECT_EQ(size, 0);
  // Every grant is 0, so each attempt costs exactly one credit request and the count shows the
  // number of attempts.
  EXPECT_EQ(printer().count(0, kD4CreditRequest), 20);
}

TEST_F(D4Access, ChannelClosedByThePrinterIsReopenedForTheNextWrite) {
  Link& link = add_link();
  open_session(link);
  ASSERT_EQ(channel_open(&info_, kD4DataSocket), 0);
  // The printer closes channel 0x40 while a status read waits for its Credit
  // reply; the host answers with result 0.
  Fault f;
  f.code = kD4Credit;
  // The close command is sent ahead of the Credit reply, so the host must serve it in the middle
  // of its own transaction.
  f.action = Fault::kBefore;
  f.bytes = sim1284::close_channel_command(0x40);
  printer().add_fault(f);
  int waiting = 0;
  // The result is not checked: the read is here only to make the host send a Credit.
  read_locked(kD4ControlSocket, nullptr, &waiting);
  std::vector<Bytes> answers;
  for (const sim1284::Packet& p : printer().host_packets()) {
    if (p.code() == kD4CloseChannelReply) answers.push_back(p.raw);
  }
  // Ten bytes, as the length field 00 0A says: code 82 is the reply to a close, followed by result
  // 00 and the socket pair 40 40.
  EXPECT_EQ(answers, std::vector<Bytes>{hex("00 00 00 0A 01 00 82 00 40 40")});

  // The engine itself does not reopen the channel; that is left to channel_write, tested next.
  EXPECT_EQ(d4_write(info_.session, kD4DataSocket, "a", 1, nullptr), kD4ChannelNotOpen);
  int size = 0;
  EXPECT_EQ(write_locked(kD4DataSocket, text("abc"), &size), 1);  // reopens
  // Control channel, data channel, and the data channel again after the failed write.
  EXPECT_EQ(printer().count(0, kD4OpenChannel), 3);
  EXPECT_EQ(write_locked(kD4DataSocket, text("abc"), &size), 0);
  EXPECT_EQ(size, 3);
  // A single "abc" shows that the write which reopened the channel sent none of its data.
  EXPECT_EQ(printer().received(kD4DataSocket), text("abc"));
  EXPECT_TRUE(printer().violations().empty());
}

TEST_F(D4Access, StatusCommandAndItsReply) {
  Link& link = add_link();
  open_session(link);
  int size = 0;
  ASSERT_EQ(write_locked(kD4ControlSocket, sim1284::status_command(), &size), 0);
  int waiting = 0;
  ASSERT_EQ(read_locked(kD4ControlSocket, nullptr, &waiting), 0);
  Bytes status = sim1284::default_status();
  EXPECT_EQ(waiting, static_cast<int>(status.size()));
  Bytes got(256);
  // Must be set again before each read, since the call overwrites it with the count.
  size = 256;
  ASSERT_EQ(read_locked(kD4ControlSocket, got.data(), &size), 0);
  got.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(got, status);
  // Nothing more: the reader reports failure with a count of 0.
  size = 256;
  EXPECT_EQ(read_locked(kD4ControlSocket, got.data(), &size), 1);
  EXPECT_EQ(size, 0);
}

// The whole road over a pseudo-terminal served by the sim1284 program: the
// device the daemon opens is a tty, which refuses fsync and buffers writes.
TEST_F(D4Access, PrintJobReachesTheSimulatedPrinterOverAPty) {
  char dir[] = "/tmp/zutd-pty-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string link = std::string(dir) + "/lp0";
  std::string record = std::string(dir) + "/record.bin";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(SIM1284_PROGRAM, SIM1284_PROGRAM, "--link", link.c_str(), "--record", record.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit keeps the child from running the test program's exit
    // handlers or its remaining tests.
    _exit(127);
  }
  struct stat st;
  // Waits up to 300 x 10 ms = 3 s for the program to create its link; lstat looks at the link
  // itself, not at its target.
  for (int i = 0; i < 300 && lstat(link.c_str(), &st) != 0; ++i)
    DelayMs(10);
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
  info_.device_fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(info_.device_fd, 0);

  ASSERT_EQ(session_open(&info_), 0);
  ASSERT_EQ(channel_open(&info_, kD4DataSocket), 0);
  Bytes job(200000);
  // The period 251 does not divide the block size: the second block starts with 4096 % 251 = 80,
  // not 0, so a lost, repeated or swapped block shows up in the comparison.
  for (std::size_t i = 0; i < job.size(); ++i)
    job[i] = static_cast<std::uint8_t>(i % 251);
  for (std::size_t at = 0; at < job.size();) {
    Bytes block(job.begin() + static_cast<long>(at),
                job.begin() + static_cast<long>(std::min(job.size(), at + 4096)));
    int size = 0;
    ASSERT_EQ(write_locked(kD4DataSocket, block, &size), 0);
    // Advances by what was accepted, so a short write resumes at the first unsent byte. When all
    // is taken, 48 full blocks and one of 3392 bytes go out.
    at += static_cast<std::size_t>(size);
  }
  int size = 0;
  ASSERT_EQ(write_locked(kD4ControlSocket, sim1284::status_command(), &size), 0);
  int waiting = 0;
  EXPECT_EQ(read_locked(kD4ControlSocket, nullptr, &waiting), 0);
  EXPECT_EQ(waiting, static_cast<int>(sim1284::default_status().size()));
  EXPECT_EQ(session_close(&info_), 0);
  close(info_.device_fd);
  info_.device_fd = -1;

  kill(pid, SIGTERM);
  int status = 0;
  // Waiting for the exit also ensures that the record is complete before it is read.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // the printer saw no protocol violation
  std::ifstream in(record, std::ios::binary);
  Bytes recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(recorded, job);
  unlink(record.c_str());
  // The program's second output file has to go too, as rmdir removes only an empty directory.
  unlink((record + ".marks").c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace linktest
