// Skips that CI does not allow. A test that cannot run on this machine (no
// namespaces, no other user to be, a processor without an instruction set)
// skips where a developer runs the suite; under CI=true, as .ci/run sets it,
// the same skip fails with its reason, so that a green CI run means that
// every test ran. A test says GTEST_SKIP() << why as usual: every test
// binary carries the listener of skips.cpp, which does the rest. A program
// that ctest runs with SKIP_RETURN_CODE 77 ends with skip_status() instead.
#ifndef VRK_TOOLS_TESTING_SKIPS_H
#define VRK_TOOLS_TESTING_SKIPS_H

#include <cstdlib>
#include <cstring>

namespace vrk_testing {

// True where a skip is a failure: under CI=true.
inline bool skips_fail() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// The exit status of a program that cannot run here: ctest's skip (77), or
// a failure under CI=true.
inline int skip_status() {
  return skips_fail() ? 1 : 77;
}

}  // namespace vrk_testing

#endif  // VRK_TOOLS_TESTING_SKIPS_H
