// A skip passes where a developer runs the suite and fails, with its
// reason, under CI=true; ctest must see that failure as a failure, not as
// a skip.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

struct ProbeRun {
  int status = -1;
  std::string output;
};

// The probe with CI set to `ci` (null: unset), its output and exit status.
ProbeRun run_probe(const char* ci) {
  ProbeRun r;
  int out[2];
  if (pipe(out) != 0) return r;
  const pid_t child = fork();
  if (child == 0) {
    if (ci)
      setenv("CI", ci, 1);
    else
      unsetenv("CI");
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    execl(SKIPS_PROBE, SKIPS_PROBE, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buffer[512];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    r.output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  return r;
}

TEST(Skips, PassOutsideCiAndFailWithTheirReasonUnderIt) {
  struct Case {
    const char* ci;
    bool fails;
  };
  for (const Case& c :
       {Case{nullptr, false}, Case{"false", false}, Case{"1", false}, Case{"true", true}}) {
    SCOPED_TRACE(c.ci ? c.ci : "(unset)");
    const ProbeRun r = run_probe(c.ci);
    EXPECT_EQ(r.status, c.fails ? 1 : 0) << r.output;
    EXPECT_NE(r.output.find("the probe cannot run here"), std::string::npos) << r.output;
    // ctest takes a test whose output shows this as skipped, whatever its status.
    EXPECT_EQ(r.output.find("[  SKIPPED ]") != std::string::npos, !c.fails) << r.output;
    EXPECT_EQ(r.output.find("CI=true does not allow") != std::string::npos, c.fails) << r.output;
  }
}

}  // namespace
