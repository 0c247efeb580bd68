// The connection tool's test page and setup program.
#include "programs/conntool/zutdtool-actions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "tools/hosts/private-root/private-root.h"

namespace {

// Runs the test page writer and the setup runner against real files, FIFOs and a shell script at
// the fixed paths, and compares the exact bytes, arguments and messages that come out. The fixture
// adds nothing of its own to the private root.
class ActionsTest : public private_root::Test {};

// The open blocks until a writer opens the FIFO too, and the loop ends when the last writer has
// closed it, so the result is all that one writer sent.
std::string drain(const std::string& fifo) {
  const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    got.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return got;
}

TEST_F(ActionsTest, TheTestPageGoesWholeIntoTheDeviceAfterTheHeader) {
  std::string page(200000, '\0');
  for (std::size_t i = 0; i < page.size(); ++i)
    page[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(private_root::WriteFile("/tmp/page.prn", page));
  const std::string device = "/tmp/lp3";
  ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);

  auto reader = std::async(std::launch::async, [&] { return drain(device); });
  // The writer needs its reader: give it time to open.
  std::string why;
  bool written = false;
  // Until the reader has the FIFO open, the writer's open fails before a byte is sent, so trying
  // again cannot double the header. 400 tries of 5 ms give the reader about two seconds.
  for (int tries = 0; tries < 400 && !written; ++tries) {
    written = conntool::WriteTestPage(device, "lp1", "/tmp/page.prn", &why);
    if (!written) usleep(5000);
  }
  ASSERT_TRUE(written) << why;
  EXPECT_EQ(reader.get(), "Printer name: lp1\nDevice Path: /tmp/lp3\n\n" + page);
}

TEST_F(ActionsTest, NoDeviceIsMadeAndOnlyDevicesAreWritten) {
  ASSERT_TRUE(private_root::WriteFile("/tmp/page.prn", "PAGE"));
  ASSERT_TRUE(private_root::WriteFile("/tmp/plain", "untouched"));
  ASSERT_EQ(mkfifo("/tmp/unread", 0600), 0);
  struct Case {
    std::string device, page, why;
  } const cases[] = {
      {"/tmp/missing", "/tmp/page.prn", "/tmp/missing: No such file or directory"},
      {"/tmp/plain", "/tmp/page.prn", "/tmp/plain: Not a device"},
      {"/tmp", "/tmp/page.prn", "/tmp: Is a directory"},
      {"/tmp/unread", "/tmp/page.prn", "/tmp/unread: No such device or address"},
      {"/dev/null", "/tmp/no-page.prn", "/tmp/no-page.prn: No such file or directory"},
  };
  // The last case pairs a good device with a missing page: the message names the page, because it
  // is read before the device is opened.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    std::string why;
    EXPECT_FALSE(conntool::WriteTestPage(c.device, "lp1", c.page, &why));
    EXPECT_EQ(why, c.why);
  }
  EXPECT_NE(access("/tmp/missing", F_OK), 0) << "the missing device was made";
  EXPECT_EQ(private_root::ReadFile("/tmp/plain"), "untouched");
  std::string why;
  EXPECT_TRUE(conntool::WriteTestPage("/dev/null", "lp1", "/tmp/page.prn", &why)) << why;
}

TEST_F(ActionsTest, TheSetupProgramsArgumentsAndItsStatus) {
  std::string why;
  EXPECT_FALSE(conntool::RunSetup({"-p", "lp1"}, &why));
  EXPECT_EQ(why, "/usr/local/Tarvo/core/setup: No such file or directory");

  ASSERT_TRUE(private_root::WriteFile(
      conntool::kSetupProgram,
      "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > /tmp/setup.args\n"
      "exit $(cat /tmp/setup.exit 2>/dev/null || echo 0)\n",
      0755));
  EXPECT_TRUE(conntool::RunSetup({"-p", "lp1", "-c", "new name", "-a"}, &why)) << why;
  EXPECT_EQ(private_root::ReadFile("/tmp/setup.args"), "-p|lp1|-c|new name|-a|");

  ASSERT_TRUE(private_root::WriteFile("/tmp/setup.exit", "3"));
  EXPECT_FALSE(conntool::RunSetup({"-p", "lp1", "-a"}, &why));
  EXPECT_EQ(why, "/usr/local/Tarvo/core/setup: ended with status 3");
}

}  // namespace
