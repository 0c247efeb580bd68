// What zutd refuses before it detaches, end to end: any argument, and a
// print FIFO path it cannot use. The starter says why on standard error
// and ends with status 2 or 1; nothing is started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/testing/zutd-e2e-fixture.h"

namespace e2e {
namespace {

// Starts the daemon, which must end before detaching with `status`,
// leaving no daemon and no FIFO behind.
void refused(Harness& h, int status, const std::vector<std::string>& args = {}) {
  ASSERT_TRUE(h.start(false, args));
  int exit_status = -1;
  ASSERT_TRUE(h.wait_started_exit(&exit_status, 5000));
  EXPECT_EQ(exit_status, status);
  EXPECT_FALSE(h.daemon_running()) << "a daemon was started";
  EXPECT_EQ(h.fifo_inode(), 0u) << "a FIFO was made";
}

TEST_F(ZutdTest, AnyArgumentGetsTheUsageLineAndStartsNothing) {
  const std::vector<std::vector<std::string>> cases = {{"--help"}, {"-d"}, {"lp0", "extra"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    ZUTD_LAUNCH(real_options());
    refused(h(), 2, args);
    EXPECT_EQ(h().daemon_stderr(), "usage: zutd\n");
    h().stop();
    EXPECT_EQ(h().sanitizer_reports(), "");
  }
}

// A symbolic link at the FIFO path is refused, and left as it is.
TEST_F(ZutdTest, ASymbolicLinkAtTheFifoPathIsRefusedBeforeDetaching) {
  ZUTD_LAUNCH(quick_options());
  const std::string path = h().inside("/var/zutd/zutlp0");
  ASSERT_EQ(symlink("/var/zutd/elsewhere", path.c_str()), 0);
  refused(h(), 1);
  EXPECT_EQ(h().daemon_stderr(),
            "zutd: cannot use the print FIFO /var/zutd/zutlp0: it is a symbolic link\n");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace e2e
