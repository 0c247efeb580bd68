// Helpers for the utility library's tests: standard error of a call, and
// regular expressions that match one exact text.
#ifndef VEXA_SUPPORT_UTILS_TESTS_UTILS_TEST_SUPPORT_H
#define VEXA_SUPPORT_UTILS_TESTS_UTILS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace utilstest {

// What `call` writes to standard error.
template <typename Call>
std::string StderrOf(Call call) {
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  call();
  std::fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

inline std::string Escaped(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// A death-test pattern that matches exactly `text` and nothing around it.
inline std::string Exactly(const std::string& text) {
  return "^" + Escaped(text) + "$";
}

// The same after the warnings that AddressSanitizer's allocator prints when
// it refuses a request.
inline std::string ExactlyAfterRefusals(const std::string& text) {
  return "^(==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes\n)*" +
         Escaped(text) + "$";
}

}  // namespace utilstest

#endif  // VEXA_SUPPORT_UTILS_TESTS_UTILS_TEST_SUPPORT_H
