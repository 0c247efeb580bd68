// A test binary with one test that skips, for the skips' own test.

#include <gtest/gtest.h>

TEST(Probe, Skips) {
  GTEST_SKIP() << "the probe cannot run here";
}
