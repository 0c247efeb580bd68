// private-root: gives a test process its own view of the package's fixed
// paths, so that tests write "/etc/zutdrc", "/etc/vexarc", the files under
// "/usr/local/Tarvo/..." or a stand-in "/sbin/pidof" where the code looks for
// them, without touching the machine or other tests running beside them.
//
// The process moves into a private mount namespace (a user namespace too
// when it is not root). There /tmp is an empty tmpfs (but for the X
// display's sockets and a source or build tree that lies in /tmp), and /etc, /usr/bin,
// /usr/sbin, /usr/lib, /usr/local, /usr/share and /var are overlays over the
// real directories (so are /sbin and /bin where they are not links into
// /usr) whose changes stay in that tmpfs; for a user without root the
// package's data folder "/usr/local/Tarvo", where the machine has one, is
// an empty one of the view's own, which it can write; for root, the source
// and build trees are reachable for every user however private the folder
// of the clone is (way-for-others.h). Fresh() throws away
// every change made since the last call. The libraries under test keep their
// fixed paths: nothing in them knows about this.
#ifndef VRK_TOOLS_HOSTS_PRIVATE_ROOT_PRIVATE_ROOT_H
#define VRK_TOOLS_HOSTS_PRIVATE_ROOT_PRIVATE_ROOT_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace private_root {

// Enters the private view on the first call, then gives the overlays fresh,
// empty layers of changes. "" on success, else why it could not be had.
std::string Fresh();

// Gives /dev an overlay as well (for the rest of this view, until the next
// Fresh()), so that a test can make device paths the machine lacks, such as
// a FIFO at "/dev/usb/lp0". The file systems mounted below /dev (terminals,
// shared memory) stay as they are. "" on success, else why not.
std::string PrivateDevices();

// Moves the process into a network namespace of its own whose loopback is
// up, so that what listens there is reached only from there. "" on
// success, else why not.
std::string OwnNetwork();

// Writes a file, creating the directories above it; false on failure.
bool WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644);
// The file's content, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Runs `body` in a child process that is process 1 of a new PID namespace
// with its own /proc, so that it sees only the processes it starts. Returns
// the body's result (0 to 255), or -1 when the namespace could not be had.
int RunWithOwnProcesses(const std::function<int()>& body);

// A test that starts from a fresh private view, or is skipped when the
// machine gives none.
class Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = Fresh();
    if (!why.empty()) GTEST_SKIP() << "no private mount namespace: " << why;
  }
};

}  // namespace private_root

#endif  // VRK_TOOLS_HOSTS_PRIVATE_ROOT_PRIVATE_ROOT_H
