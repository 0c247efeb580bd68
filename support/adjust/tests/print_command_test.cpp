// The print command: its argument vector, the bytes on its standard input,
// its wait status, and a reader that goes away early.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/adjust/print_command.h"
#include "tools/testing/adjust-test-support.h"

namespace {

using adjust_test::Bytes;
using adjust_test::RecordDir;
using adjust_test::text;

TEST(PrintCommandTest, AliasesThatWouldNotStayOneArgumentAreRefused) {
  struct Case {
    const char* alias;
    const char* command;  // null: refused
  };
  // Shell characters pass through untouched, because no shell ever reads the command. Blanks, tabs
  // and newlines are refused since the command is later split into arguments at blanks, and a
  // leading dash since lpr would take the alias for an option.
  const Case cases[] = {
      {"lp1", "lpr -P lp1"},
      {"a;rm${IFS}-rf$(id)`x`|&<>*'\"", "lpr -P a;rm${IFS}-rf$(id)`x`|&<>*'\""},
      {"lp 1", nullptr},
      {"lp\t1", nullptr},
      {"lp1\n", nullptr},
      {"-Pother", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias ? c.alias : "(null)");
    // The filler makes a call that returns 0 without writing anything fail the comparison.
    char command[64] = "unchanged";
    const int r = print_command_for_alias(c.alias, command, sizeof command);
    if (c.command) {
      EXPECT_EQ(r, 0);
      EXPECT_STREQ(command, c.command);
    } else {
      EXPECT_EQ(r, -1);
    }
  }
  // The full command needs 16 characters and a terminating null, so 10 bytes cannot hold it. The
  // area must then hold an empty string, not a command cut short.
  char small[10];
  EXPECT_EQ(print_command_for_alias("longalias", small, sizeof small), -1);
  EXPECT_STREQ(small, "");
}

TEST(PrintCommandTest, TheCommandRunsWithoutAShellAndGetsTheBytes) {
  RecordDir dir;
  // A shell would create the file "owned" from this alias. ${IFS} stands in for a blank there
  // without being one, so the alias remains a single argument here.
  const std::string alias = "a;touch${IFS}" + dir.path() + "/owned;$(id)`id`|&";
  // The zeros in the middle show that the bytes go by their count and not as a C string: all 205
  // must arrive.
  const Bytes stream = adjust_test::cat({text("\x1B@"), Bytes(200, 0), text("end")});
  // Extra blanks before, between and after the words must not turn into empty arguments.
  const std::string command = dir.command("  -P   " + alias + " ");
  EXPECT_EQ(
      print_command_run(command.c_str(), stream.data(), static_cast<int>(stream.size()), nullptr),
      0);
  EXPECT_EQ(print_command_run(command.c_str(), nullptr, 0, "/some dir/PATCH.PRN.COLOR"), 0);
  ASSERT_EQ(dir.jobs(), 2);
  EXPECT_EQ(dir.argv(1), (std::vector<std::string>{"-P", alias}));
  EXPECT_EQ(dir.input(1), stream);
  // The file is one argument, blanks and all, and the standard input is empty.
  EXPECT_EQ(dir.argv(2), (std::vector<std::string>{"-P", alias, "/some dir/PATCH.PRN.COLOR"}));
  EXPECT_TRUE(dir.input(2).empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/owned"));
}

TEST(PrintCommandTest, TheWaitStatusTellsHowTheCommandEnded) {
  RecordDir dir;
  const std::string command = dir.command("-P lp1");
  const Bytes stream(58, 0x1B);
  dir.control("exit", "4");
  // The result is a raw wait status, not the exit code, so it has to be taken apart with the wait
  // macros.
  int status = print_command_run(command.c_str(), stream.data(), 58, nullptr);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);

  // A program that cannot be started shows up as exit code 127, as it would from a shell, whether
  // it was given by path or looked up by name.
  status = print_command_run("/no/such/lpr -P lp1", stream.data(), 58, nullptr);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
  status = print_command_run("no-such-print-command-here -P lp1", nullptr, 0, "/x");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);

  // Without a word to run, the result is -1 instead of a wait status; blanks alone count as empty.
  EXPECT_EQ(print_command_run("", stream.data(), 58, nullptr), -1);
  EXPECT_EQ(print_command_run("   ", stream.data(), 58, nullptr), -1);
  EXPECT_EQ(print_command_run(nullptr, stream.data(), 58, nullptr), -1);
}

TEST(PrintCommandTest, AReaderThatGoesAwayDoesNotEndTheCaller) {
  RecordDir dir;
  dir.control("refuse");
  // More than a pipe holds, so the write meets the closed end for certain.
  const Bytes big(1 << 20, 'x');
  const int status = print_command_run(dir.command("-P lp1").c_str(), big.data(),
                                       static_cast<int>(big.size()), nullptr);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // The broken pipe left no signal behind, and the mask is as it was.
  sigset_t pending, mask;
  // A SIGPIPE raised while blocked stays pending and would strike once unblocked, so a clean mask
  // alone would not prove enough.
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST(PrintCommandTest, TheCommandStartsWithDefaultSignalsWhateverTheCallerSet) {
  RecordDir dir;
  // A caller that ignores SIGPIPE and blocks SIGCHLD and SIGPIPE.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  // Ignored signals and the signal mask both survive exec, so the command would inherit these
  // settings unless they are reset for it.
  sigaction(SIGPIPE, &ignore, &old);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  sigaddset(&blocked, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  const Bytes stream(58, 0x1B);
  const int status = print_command_run(dir.command("-P lp1").c_str(), stream.data(), 58, nullptr);
  sigset_t now;
  // The mask and then the action are put back before any check, so a failure cannot leave them to
  // later tests. Each call also saves what the run left behind, for the last three checks.
  pthread_sigmask(SIG_SETMASK, &before, &now);
  struct sigaction current {};
  sigaction(SIGPIPE, &old, &current);

  EXPECT_EQ(status, 0);
  ASSERT_EQ(dir.jobs(), 1);
  // No signal at all may be blocked, but for ignored ones only SIGPIPE is checked. Signal n is bit
  // n - 1 of the mask.
  EXPECT_EQ(dir.signals(1, "SigBlk"), 0u);
  EXPECT_EQ(dir.signals(1, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u);
  // The caller's own settings are as they were.
  EXPECT_TRUE(sigismember(&now, SIGCHLD));
  EXPECT_TRUE(sigismember(&now, SIGPIPE));
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

}  // namespace
