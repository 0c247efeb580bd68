// What the daemon's end-to-end tests rely on the harness for: a view of
// the daemon's files that the machine's state does not leak into, files
// that never block the test, and a connect that waits for the daemon.
#include "tools/hosts/zutd-harness/harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tools/hosts/private-root/private-root.h"

namespace {

using zutd_harness::Harness;
using zutd_harness::Options;

Options quick_options(bool fifo_dir = true) {
  Options o;
  o.zutd = ZUTD_QUICK_PROGRAM;
  o.printer = false;
  o.fifo_dir = fifo_dir;
  return o;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {"(no folder)"};
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

class HarnessTest : public private_root::Test {};

// A machine on which a daemon ran has its FIFO and maybe a marker file in
// /var/zutd: the daemon under test sees an empty folder of its own, or
// none, and the machine's stay as they were.
TEST_F(HarnessTest, TheMachinesVarZutdNeverShowsInTheDaemonsView) {
  // Changes of this view stay in it.
  ASSERT_TRUE(mkdir("/var/zutd", 0755) == 0 || errno == EEXIST);
  unlink("/var/zutd/zutlp0");
  ASSERT_EQ(mkfifo("/var/zutd/zutlp0", 0622), 0);
  ASSERT_TRUE(private_root::WriteFile("/var/zutd/lpr_lock", ""));
  for (const bool fifo_dir : {true, false}) {
    Harness h(quick_options(fifo_dir));
    std::string why;
    if (!h.launch(&why)) GTEST_SKIP() << "no namespaces: " << why;
    struct stat st;
    if (fifo_dir) {
      EXPECT_EQ(entries(h.inside("/var/zutd")), std::vector<std::string>{});
      ASSERT_EQ(stat(h.inside("/var/zutd").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0755u);
      EXPECT_EQ(st.st_uid, 0u);
    } else {
      EXPECT_NE(lstat(h.inside("/var/zutd").c_str(), &st), 0) << "/var/zutd is in view";
    }
    h.stop();
  }
  struct stat st;
  ASSERT_EQ(lstat("/var/zutd/zutlp0", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(access("/var/zutd/lpr_lock", F_OK), 0);
}

// A FIFO in the daemon's view makes neither helper wait for a peer that
// never comes; a regular file is written whole (a longer one cut) and read.
TEST_F(HarnessTest, FileHelpersNeverBlockOnAFifo) {
  ASSERT_EQ(mkfifo("/tmp/fifo", 0622), 0);
  EXPECT_EQ(zutd_harness::read_file("/tmp/fifo"), "");
  EXPECT_FALSE(zutd_harness::write_file("/tmp/fifo", "job"));
  EXPECT_TRUE(zutd_harness::write_file("/tmp/file", "a longer text"));
  EXPECT_TRUE(zutd_harness::write_file("/tmp/file", "short"));
  EXPECT_EQ(zutd_harness::read_file("/tmp/file"), "short");
  EXPECT_EQ(zutd_harness::read_file("/tmp/missing"), "");
}

// The daemon makes its FIFO before its server listens: a client that comes
// in between waits for the listener instead of failing.
TEST_F(HarnessTest, ConnectWaitsForAListenerThatComesLate) {
  Harness h(quick_options());
  std::string why;
  if (!h.launch(&why)) GTEST_SKIP() << "no namespaces: " << why;
  const int server = h.socket_in_namespace();
  ASSERT_GE(server, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(35586);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::thread late([&] {
    usleep(300 * 1000);
    listen(server, 4);
  });
  auto client = h.connect();
  late.join();
  EXPECT_NE(client, nullptr);
  close(server);
}

}  // namespace
