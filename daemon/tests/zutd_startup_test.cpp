// zutd start-up, registry, device loop and shut-down, end to end with the
// real binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "tools/testing/param-names.h"
#include "tools/testing/zutd-e2e-fixture.h"

namespace e2e {
namespace {

std::string read_link(const std::string& path) {
  char buffer[256];
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n < 0 ? "" : std::string(buffer, static_cast<std::size_t>(n));
}

// Local addresses of the listening TCP sockets on `port` in the network
// namespace of `pid`.
std::vector<std::string> listeners(pid_t pid, int port) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::vector<std::string> out;
  std::getline(in, line);
  while (std::getline(in, line)) {
    unsigned address = 0, local_port = 0, state = 0;
    if (std::sscanf(line.c_str(), " %*d: %8X:%4X %*8X:%*4X %2X", &address, &local_port, &state) ==
            3 &&
        state == 0x0A && static_cast<int>(local_port) == port) {
      in_addr a{};
      a.s_addr = address;
      out.push_back(inet_ntoa(a));
    }
  }
  return out;
}

int controlling_tty(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int tty = -1;
  if (std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %*d %*d %*d %d", &tty) != 1) return -1;
  return tty;
}

bool entered(sim1284::Printer& p) {
  return p.entries() >= 1;
}

bool exited_link(sim1284::Printer& p) {
  return p.count(0, 0x08) >= 1;
}

TEST_F(ZutdTest, WithoutRegistryTheDefaultsServe) {
  Options o = real_options();
  o.with_zutdrc = false;
  o.dev_usb = true;
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  EXPECT_NE(h().fifo_inode(), 0u) << "no FIFO at /var/zutd/zutlp0";
  auto client = h().connect(35586);
  ASSERT_NE(client, nullptr);
  // The client is work: the printer behind /dev/usb/lp0 is entered.
  EXPECT_TRUE(Harness::eventually([&] { return entered(printer()); }, 8000));
}

TEST_F(ZutdTest, AnEntryWithoutFifoPathTakesEveryDefault) {
  Options o = quick_options();
  o.zutdrc = zutd_harness::zutdrc("lp1", "", "", "40000");
  o.zutdrc.replace(o.zutdrc.find("<serverport>"), 0,
                   "<devicepath>" + std::string("/tmp/never") + "</devicepath>\n    ");
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  EXPECT_NE(h().connect(35586), nullptr);
  // Listening on the default port, so it is not about to listen on this one.
  EXPECT_EQ(h().connect(40000, 0), nullptr);
}

TEST_F(ZutdTest, DeviceOpensForAClientAndClosesAfterTheLast) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  usleep(600 * 1000);
  EXPECT_EQ(printer().entries(), 0) << "opened without work";
  auto first = h().connect();
  auto second = h().connect();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(Harness::eventually([&] { return entered(printer()); }, 3000));
  // The second is served, so the daemon has it, and it has spoken, so it
  // is not closed as idle meanwhile however long the link took.
  ASSERT_TRUE(Harness::eventually(
      [&] { return second->ask(zutd_harness::status_request()).length > 0; }, 5000));
  first.reset();
  usleep(400 * 1000);
  EXPECT_FALSE(exited_link(printer())) << "closed while a client remained";
  second.reset();
  EXPECT_TRUE(Harness::eventually([&] { return exited_link(printer()); }, 3000));
}

TEST_F(ZutdTest, SigtermEndsAtOnceWithStatusZeroAndLeavesTheFifo) {
  ZUTD_LAUNCH(real_options());
  ASSERT_TRUE(h().start());
  ino_t fifo = h().fifo_inode();
  ASSERT_NE(fifo, 0u);
  h().signal_all(SIGTERM);
  int status = -1;
  bool signalled = true;
  ASSERT_TRUE(h().wait_daemon_exit(&status, &signalled, 3000));
  EXPECT_FALSE(signalled);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(h().fifo_inode(), fifo);
}

// The port is bound again at once after a daemon ended with clients
// connected, whose connections it leaves waiting out their close.
TEST_F(ZutdTest, ARestartRightAfterAnEndGetsThePortAgain) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  auto client = h().linked_client(5000);
  ASSERT_NE(client, nullptr) << "no status over a link";
  h().signal_all(SIGTERM);
  int status = -1;
  bool signalled = false;
  ASSERT_TRUE(h().wait_daemon_exit(&status, &signalled, 3000));
  client.reset();
  h().restart_printer();
  ASSERT_TRUE(h().start());
  std::unique_ptr<Client> again;
  ASSERT_TRUE(Harness::eventually([&] { return (again = h().connect()) != nullptr; }, 5000));
  EXPECT_TRUE(Harness::eventually(
      [&] { return again->ask(zutd_harness::status_request()).length > 0; }, 5000));
}

TEST_F(ZutdTest, NotRootIsRefused) {
  Options o = real_options();
  o.uid = 65534;
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start(false));
  int status = -1;
  ASSERT_TRUE(h().wait_started_exit(&status, 5000));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(h().daemon_stderr(), "must run as root\n");
  EXPECT_EQ(h().fifo_inode(), 0u);
}

// Detached, the daemon has no terminal and no standard streams that a
// device, FIFO or socket could take; it listens on the loopback address
// only, and nothing it opens reaches the spooler commands.
TEST_F(ZutdTest, DetachedDaemonHoldsNoTerminalAndListensOnLoopbackOnly) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_TRUE(h().start());
  auto client = h().connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(Harness::eventually([&] { return entered(printer()); }, 3000));
  pid_t pid = h().daemon_pid();
  ASSERT_NE(pid, 0);
  for (int fd = 0; fd <= 2; ++fd) {
    EXPECT_EQ(read_link("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)), "/dev/null")
        << "descriptor " << fd;
  }
  EXPECT_EQ(controlling_tty(pid), 0) << "the printer's terminal became the controlling one";
  EXPECT_EQ(listeners(pid, 35586), std::vector<std::string>{"127.0.0.1"});
}

// A starter that closed standard descriptors leaves the lowest free one to
// the first the daemon opens, its listening socket, which the null device
// must not replace when the daemon detaches.
struct ClosedCase {
  const char* name;
  const char* redirections;  // of the shell that starts the daemon
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
  *os << c.name;
}

class ZutdStartedWithClosedDescriptors : public ZutdTest,
                                         public ::testing::WithParamInterface<ClosedCase> {
 protected:
  // A starter script beside this test program: the program's folder can
  // run programs, which a temporary folder need not.
  std::string Starter() {
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::string pattern = (dir / "zutd-closed.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return "";
    folder_ = pattern;
    const std::string starter = folder_ + "/zutd";
    std::ofstream(starter) << "#!/bin/sh\nexec " << GetParam().redirections << " '"
                           << ZUTD_QUICK_PROGRAM << "' \"$@\"\n";
    return chmod(starter.c_str(), 0755) == 0 ? starter : "";
  }
  void TearDown() override {
    ZutdTest::TearDown();
    if (!folder_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder_, ec);
    }
  }

 private:
  std::string folder_;
};

TEST_P(ZutdStartedWithClosedDescriptors, AnswersAStatusRequest) {
  Options o = quick_options();
  o.zutd = Starter();
  ASSERT_NE(o.zutd, "");
  ZUTD_LAUNCH(o);
  ASSERT_TRUE(h().start());
  auto client = h().connect();
  ASSERT_NE(client, nullptr) << "nothing listens";
  EXPECT_TRUE(Harness::eventually(
      [&] { return client->ask(zutd_harness::status_request()).length > 0; }, 5000));
  const pid_t pid = h().daemon_pid();
  ASSERT_NE(pid, 0);
  for (int fd = 0; fd <= 2; ++fd) {
    EXPECT_EQ(read_link("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)), "/dev/null")
        << "descriptor " << fd;
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, ZutdStartedWithClosedDescriptors,
                         ::testing::Values(ClosedCase{"standard input closed", "0<&-"},
                                           ClosedCase{"standard error closed", "2>&-"},
                                           ClosedCase{"all three closed", "0<&- 1>&- 2>&-"}),
                         vrk_testing::PrintedName());

TEST_F(ZutdTest, SomethingThatIsNotACharacterDeviceIsNeverOpened) {
  Options o = quick_options();
  o.printer = false;
  ZUTD_LAUNCH(o);
  std::string regular = h().scratch() + "/lp0";
  ASSERT_TRUE(zutd_harness::write_file(regular, "keep"));
  ASSERT_TRUE(h().start());
  auto client = h().connect();
  ASSERT_NE(client, nullptr);
  usleep(800 * 1000);
  EXPECT_EQ(client->ask(zutd_harness::status_request()).result(), 2);
  EXPECT_EQ(zutd_harness::read_file(regular), "keep");
  EXPECT_TRUE(h().daemon_running());
}

// A second daemon while one runs is refused before it detaches, so that
// the one who started it hears why.
TEST_F(ZutdTest, ASecondDaemonEndsWhenThePortIsTaken) {
  ZUTD_LAUNCH(quick_options());
  int holder = h().socket_in_namespace();
  ASSERT_GE(holder, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(35586);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_TRUE(h().start(false));
  int status = -1;
  ASSERT_TRUE(h().wait_started_exit(&status, 5000));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(h().daemon_stderr(), "zutd: cannot listen on port 35586: Address already in use\n");
  EXPECT_FALSE(h().daemon_running());
  EXPECT_EQ(h().fifo_inode(), 0u) << "the FIFO was touched";
  close(holder);
}

// Starts the daemon, which must refuse its FIFO path before detaching:
// the reason on standard error, status 1, no daemon left running.
void refuses_the_fifo(Harness& h, const std::string& reason) {
  ASSERT_TRUE(h.start(false));
  int status = -1;
  ASSERT_TRUE(h.wait_started_exit(&status, 5000));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(h.daemon_stderr(),
            "zutd: cannot use the print FIFO /var/zutd/zutlp0: " + reason + "\n");
  EXPECT_FALSE(h.daemon_running());
}

TEST_F(ZutdTest, FifoInAMissingDirectoryEndsTheDaemon) {
  Options o = quick_options();
  o.fifo_dir = false;
  ZUTD_LAUNCH(o);
  refuses_the_fifo(h(), "No such file or directory");
}

// In a folder that others can write to, they could swap the FIFO for
// something else: the daemon makes none there and ends.
TEST_F(ZutdTest, AFifoFolderOthersCanWriteEndsTheDaemon) {
  ZUTD_LAUNCH(quick_options());
  ASSERT_EQ(chmod(h().inside("/var/zutd").c_str(), 01777), 0);
  ASSERT_NO_FATAL_FAILURE(refuses_the_fifo(h(), "others may write to its folder"));
  EXPECT_EQ(h().fifo_inode(), 0u) << "a FIFO was made there";
}

TEST_F(ZutdTest, AFileAtTheFifoPathIsKeptAndEndsTheDaemon) {
  ZUTD_LAUNCH(quick_options());
  std::string path = h().inside("/var/zutd/zutlp0");
  ASSERT_TRUE(zutd_harness::write_file(path, "not a FIFO"));
  ASSERT_NO_FATAL_FAILURE(refuses_the_fifo(h(), "it is not a FIFO"));
  EXPECT_EQ(zutd_harness::read_file(path), "not a FIFO");
}

}  // namespace
}  // namespace e2e
