// Shortened timings of the daemon for tests: the same behaviour, in a
// fraction of the time.
#ifndef VRK_TOOLS_HOSTS_ZUTD_HARNESS_QUICK_TIMING_H
#define VRK_TOOLS_HOSTS_ZUTD_HARNESS_QUICK_TIMING_H

#include "daemon/timing.h"

namespace zutd_harness {

inline DeviceTiming quick_device_timing() {
  DeviceTiming t;
  t.read_wait_ms = 50;
  t.read_pause_ms = 5;
  t.write_ready_ms = 1000;
  t.write_wait_ms = 500;
  return t;
}

inline D4Timing quick_d4_timing() {
  D4Timing t;
  t.session_lock_ms = 10000;
  t.transaction_ms = 4000;
  t.abandoned_reply_ms = 1000;
  t.entry_retry_ms = 1000;
  t.data_wait_ms = 4000;
  t.read_exact_ms = 2000;
  t.buffer_lock_ms = 4000;
  t.receiver_stop_ms = 3000;
  t.failed_idle_ms = 20;
  t.backoff_ms[0] = 0;
  t.backoff_ms[1] = 5;
  t.backoff_ms[2] = 10;
  t.backoff_ms[3] = 20;
  return t;
}

// Every value is a tenth or less of the real one, except the poll interval
// (long enough that a test sees a cached status) and the block pause.
inline DaemonTiming quick_daemon_timing() {
  DaemonTiming t;
  t.work_step_ms = 200;
  t.open_pause_ms = 50;
  t.open_failed_ms = 300;
  t.connected_step_ms = 100;
  t.after_close_ms = 200;
  t.shutdown_step_ms = 50;
  t.server_wait_ms = 100;
  t.accept_pause_ms = 100;
  t.poll_interval_ms = 800;
  t.reply_pause_ms = 10;
  t.reply_wait_ms = 400;
  t.early_reply_ms = 5;
  t.command_step_ms = 20;
  t.status_retry_ms = 10;
  t.cancel_step_ms = 2;
  t.cancel_settle_ms = 100;
  t.cancel_limit_ms = 3000;
  t.fifo_idle_ms = 10;
  return t;
}

inline void use_quick_timing() {
  static const DeviceTiming device = quick_device_timing();
  static const D4Timing d4 = quick_d4_timing();
  static const DaemonTiming daemon = quick_daemon_timing();
  set_device_timing(&device);
  set_d4_timing(&d4);
  set_daemon_timing(&daemon);
}

}  // namespace zutd_harness

#endif  // VRK_TOOLS_HOSTS_ZUTD_HARNESS_QUICK_TIMING_H
