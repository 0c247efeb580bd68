// Spooler detection: through the process table, with renamed children in a
// PID namespace of their own, and through a stand-in "/sbin/pidof".

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/utils/vexa-utils.h"
#include "tools/hosts/private-root/private-root.h"

namespace {

// Starts one child per name, each renamed to it; a name ending in "!" is
// started as a zombie (it ends and is not reaped). Then asks for the state.
int StateWith(const std::vector<std::string>& names) {
  std::vector<pid_t> children;
  for (std::string name : names) {
    bool zombie = !name.empty() && name.back() == '!';
    if (zombie) name.pop_back();
    int ready[2];
    if (pipe(ready) != 0) return 200;
    pid_t child = fork();
    if (child < 0) return 201;
    if (child == 0) {
      prctl(PR_SET_NAME, name.c_str());
      (void)!write(ready[1], "x", 1);
      if (zombie) _exit(0);
      for (;;)
        pause();
    }
    char byte;
    (void)!read(ready[0], &byte, 1);
    close(ready[0]);
    close(ready[1]);
    if (zombie) {
      siginfo_t info;
      waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    }
    children.push_back(child);
  }
  int state = GetActiveSpooler();
  for (pid_t child : children) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return state;
}

class SpoolerTest : public private_root::Test {};

TEST_F(SpoolerTest, FromTheProcessTable) {
  // This machine's own pidof, if any, stays out of the way.
  (void)std::remove("/sbin/pidof");
  struct Case {
    std::vector<std::string> processes;
    int state;
  } const cases[] = {
      {{}, VEXA_SPOOLER_NONE},
      {{"lpd"}, VEXA_SPOOLER_LPD},
      {{"cupsd"}, VEXA_SPOOLER_CUPS},
      {{"cupsd", "lpd"}, VEXA_SPOOLER_BOTH},
      {{"lpdx", "cups", "xlpd", "cupsd-browsed"}, VEXA_SPOOLER_NONE},
      {{"lpd!"}, VEXA_SPOOLER_NONE},
      {{"lpd!", "lpd"}, VEXA_SPOOLER_LPD},
  };
  for (const Case& c : cases) {
    std::string names;
    for (const std::string& n : c.processes)
      names += n + " ";
    SCOPED_TRACE(names);
    int state = private_root::RunWithOwnProcesses([&] { return StateWith(c.processes); });
    if (state < 0) GTEST_SKIP() << "no PID namespace";
    EXPECT_EQ(state, c.state);
  }
}

std::string Pidof(int cupsd_status, int lpd_status) {
  return "#!/bin/sh\n"
         "echo \"$#:$1\" >> /var/pidof.log\n"
         "echo 4242\n"
         "case \"$1\" in\n"
         "  cupsd) exit " +
         std::to_string(cupsd_status) +
         ";;\n"
         "  lpd) exit " +
         std::to_string(lpd_status) +
         ";;\n"
         "esac\n"
         "exit 1\n";
}

TEST_F(SpoolerTest, FromPidofWhereItExists) {
  struct Case {
    int cupsd_status;
    int lpd_status;
    int state;
  } const cases[] = {
      {1, 1, VEXA_SPOOLER_NONE}, {1, 0, VEXA_SPOOLER_LPD}, {0, 1, VEXA_SPOOLER_CUPS},
      {0, 0, VEXA_SPOOLER_BOTH}, {2, 0, VEXA_SPOOLER_LPD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cupsd_status) + " " + std::to_string(c.lpd_status));
    ASSERT_TRUE(private_root::WriteFile("/sbin/pidof", Pidof(c.cupsd_status, c.lpd_status), 0755));
    (void)std::remove("/var/pidof.log");
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetActiveSpooler(), c.state);
    // Its output goes nowhere; it is asked once per daemon, without a shell
    // between (one argument each).
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(private_root::ReadFile("/var/pidof.log"), "1:cupsd\n1:lpd\n");
  }
}

TEST_F(SpoolerTest, APidofThatCannotStartFindsNothing) {
  ASSERT_TRUE(private_root::WriteFile("/sbin/pidof", "not a program\n", 0755));
  int state = private_root::RunWithOwnProcesses([] { return StateWith({"lpd"}); });
  if (state < 0) GTEST_SKIP() << "no PID namespace";
  EXPECT_EQ(state, VEXA_SPOOLER_NONE);
}

}  // namespace
