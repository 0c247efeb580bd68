// A tree in a folder that only its owner may search, as a clone in a
// private home is: another user reaches the paths opened for it, with their
// own modes, and nothing beside them.
#include "tools/hosts/private-root/way-for-others.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tools/hosts/private-root/private-root.h"

namespace {

constexpr uid_t kOther = 65534;
constexpr char kUnreadable[] = "(unreadable)";

// What user `uid` reads at `path`.
std::string ReadAs(uid_t uid, const std::string& path) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "(no pipe)";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(2);
    const bool readable = access(path.c_str(), R_OK) == 0;
    const std::string said = readable ? private_root::ReadFile(path) : kUnreadable;
    _exit(write(pipe_fds[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0
                                                                                            : 3);
  }
  close(pipe_fds[1]);
  std::string said;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    said.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "(could not be that user)";
}

class WayForOthers : public private_root::Test {};

TEST_F(WayForOthers, AnotherUserReachesThePathsAndNothingBesideThem) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can be another user";
  const std::string home = "/tmp/home/owner";
  ASSERT_TRUE(private_root::WriteFile(home + "/tree/build/tool", "built\n", 0755));
  ASSERT_TRUE(private_root::WriteFile(home + "/tree/README", "read me\n"));
  ASSERT_TRUE(private_root::WriteFile(home + "/tree/private", "the tree's own\n", 0600));
  ASSERT_TRUE(private_root::WriteFile(home + "/secret", "the owner's\n"));
  ASSERT_EQ(chmod(home.c_str(), 0700), 0);
  ASSERT_EQ(chmod((home + "/tree").c_str(), 0750), 0);  // a folder on the way for the group only
  ASSERT_EQ(ReadAs(kOther, home + "/tree/build/tool"), kUnreadable);

  ASSERT_EQ(private_root::OpenWayForOthers({home + "/tree/build/tool", home + "/tree/README",
                                            home + "/tree/private", "/tmp/nowhere/at/all"}),
            "");
  EXPECT_EQ(ReadAs(kOther, home + "/tree/build/tool"), "built\n");
  EXPECT_EQ(ReadAs(kOther, home + "/tree/README"), "read me\n");
  // What the path leads to keeps its own modes.
  EXPECT_EQ(ReadAs(kOther, home + "/tree/private"), kUnreadable);
  struct stat st;
  ASSERT_EQ(stat((home + "/tree/build/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Nothing beside the way comes into view, for anyone.
  EXPECT_NE(access((home + "/secret").c_str(), F_OK), 0);
  EXPECT_EQ(private_root::ReadFile(home + "/tree/build/tool"), "built\n");
}

}  // namespace
