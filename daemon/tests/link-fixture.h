// Test fixture for the link engine: a socketpair whose far end is served by
// the simulated printer, and short time-outs so that the suite stays fast.
#ifndef VRK_DAEMON_TESTS_LINK_FIXTURE_H
#define VRK_DAEMON_TESTS_LINK_FIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/d4link.h"
#include "daemon/timing.h"
#include "tools/simulators/sim1284/sim1284.h"

namespace linktest {

using sim1284::Bytes;

inline DeviceTiming fast_device_timing() {
  DeviceTiming t;
  t.read_wait_ms = 20;
  t.read_pause_ms = 5;
  t.write_ready_ms = 300;
  t.write_wait_ms = 100;
  return t;
}

inline D4Timing fast_d4_timing() {
  D4Timing t;
  t.session_lock_ms = 3000;
  t.transaction_ms = 2000;
  t.data_wait_ms = 2000;
  t.read_exact_ms = 300;
  t.buffer_lock_ms = 2000;
  t.receiver_stop_ms = 2000;
  t.zero_grant_pause_ms = 50;
  t.disconnect_step_ms = 20;
  t.failed_idle_ms = 20;
  t.backoff_ms[0] = 0;
  t.backoff_ms[1] = 5;
  t.backoff_ms[2] = 10;
  t.backoff_ms[3] = 15;
  return t;
}

// Bytes from a text of hex pairs: "00 00 00 08".
inline Bytes hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

inline Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// True once `ready` holds, looked at every few milliseconds; false after
// `ms`.
inline bool eventually(const std::function<bool()>& ready, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One host end and one simulated printer.
struct Link {
  int host_fd = -1;
  std::unique_ptr<sim1284::Printer> printer;

  explicit Link(const sim1284::Config& config = {}) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    host_fd = fds[0];
    printer = std::make_unique<sim1284::Printer>(fds[1], config);
  }
  ~Link() {
    printer.reset();
    if (host_fd >= 0) close(host_fd);
  }
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // a hung-up printer must give EPIPE, not a signal
    device_timing_ = fast_device_timing();
    d4_timing_ = fast_d4_timing();
    set_device_timing(&device_timing_);
    set_d4_timing(&d4_timing_);
    d4_table(1);
  }

  void TearDown() override {
    d4_table(0);
    links_.clear();
    set_device_timing(nullptr);
    set_d4_timing(nullptr);
  }

  static sim1284::Config default_config() {
    sim1284::Config c;
    c.replies.push_back({sim1284::status_command(), sim1284::default_status()});
    return c;
  }

  Link& add_link(const sim1284::Config& config = default_config()) {
    links_.push_back(std::make_unique<Link>(config));
    return *links_.back();
  }

  // A connected session on a fresh link.
  D4Session* connect(Link& link) {
    D4Session* s = nullptr;
    EXPECT_EQ(d4_connect(&link.host_fd, &s), 0);
    return s;
  }

  sim1284::Printer& printer(std::size_t i = 0) { return *links_.at(i)->printer; }

  // Applies changed timings; they are read afresh by every call.
  void retime() {
    set_device_timing(&device_timing_);
    set_d4_timing(&d4_timing_);
  }

  DeviceTiming device_timing_;
  D4Timing d4_timing_;
  std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace linktest

#endif  // VRK_DAEMON_TESTS_LINK_FIXTURE_H
