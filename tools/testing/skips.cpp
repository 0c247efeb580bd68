// The listener that turns a skip into a failure under CI=true. It is linked
// into every test binary as an object, so that it installs itself before
// main runs, whichever main the binary has.

#include <gtest/gtest.h>

#include <string>

#include "tools/testing/skips.h"

namespace {

class SkipsFailUnderCi : public testing::EmptyTestEventListener {
  // Called before the result printer's own OnTestEnd (end events go to the
  // listeners last to first), so the test is reported as failed, and a
  // failure added here still belongs to the test.
  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& result = *info.result();
    if (!result.Skipped() || !vrk_testing::skips_fail()) return;
    std::string why;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const testing::TestPartResult& part = result.GetTestPartResult(i);
      if (part.skipped() && part.message()[0] != '\0') why += std::string("\n") + part.message();
    }
    ADD_FAILURE() << "skipped, which CI=true does not allow:"
                  << (why.empty() ? " (no reason)" : why);
  }
};

[[maybe_unused]] const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new SkipsFailUnderCi);
  return true;
}();

}  // namespace
