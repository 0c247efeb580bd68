// A skip passes where a developer runs the suite and fails, with its
// reason, under CI=true; ctest must see that failure as a failure, not as
// a skip.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

namespace {

struct ProbeRun {
  int status = -1;
  std::string output;
};

// The probe with CI set to `ci` (null: unset), its output and exit status.
ProbeRun run_probe(const char* ci) {
  std::string command = ci ? std::string("CI=") + ci + " " : std::string("env -u CI ");
  command += SKIPS_PROBE " 2>&1";
  ProbeRun r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
    r.output.append(buffer, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
