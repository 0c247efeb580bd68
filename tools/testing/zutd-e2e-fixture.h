// Fixture of the end-to-end tests: the real daemon binary (with shortened
// timings unless a test asks for the real ones) in its own namespaces, a
// simulated printer on a pseudo-terminal and clients on its port.
#ifndef VRK_TOOLS_TESTING_ZUTD_E2E_FIXTURE_H
#define VRK_TOOLS_TESTING_ZUTD_E2E_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "tools/hosts/zutd-harness/harness.h"

namespace e2e {

using sim1284::Bytes;
using zutd_harness::Client;
using zutd_harness::Harness;
using zutd_harness::Options;
using zutd_harness::Reply;

inline Options quick_options() {
  Options o;
  o.zutd = ZUTD_QUICK_PROGRAM;
  return o;
}

inline Options real_options() {
  Options o;
  o.zutd = ZUTD_PROGRAM;
  return o;
}

// The default status as the daemon serves it, with its terminating zero.
inline std::string default_status_text() {
  return std::string("ST:04;ER:00;IQ:64326450;INK:1101320243045408;") + '\0';
}

class ZutdTest : public ::testing::Test {
 protected:
  // A sanitizer build of the daemon must have reported nothing.
  void TearDown() override {
    if (h_ == nullptr || h_->scratch().empty()) return;
    h_->stop();
    EXPECT_EQ(h_->sanitizer_reports(), "");
  }
  bool launch(Options options, std::string* why) {
    h_ = std::make_unique<Harness>(std::move(options));
    return h_->launch(why);
  }
  // A job of `size` bytes that no shift or loss can leave unchanged, which
  // ends as a print job does (when it is long enough to): so that the
  // daemon takes it for whole.
  static Bytes job(std::size_t size, unsigned seed = 1) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    return zutd_harness::ending_whole(std::move(out));
  }
  Harness& h() { return *h_; }
  sim1284::Printer& printer() { return h_->printer(); }

  std::unique_ptr<Harness> h_;
};

}  // namespace e2e

// Starts the harness or skips the test with the reason.
#define ZUTD_LAUNCH(options)                                                  \
  do {                                                                        \
    std::string why_;                                                         \
    if (!launch((options), &why_)) GTEST_SKIP() << "no namespaces: " << why_; \
  } while (0)

#endif  // VRK_TOOLS_TESTING_ZUTD_E2E_FIXTURE_H
