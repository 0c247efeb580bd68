// Time-outs of the device calls and of the IEEE 1284.4 engine. The defaults
// are the daemon's real values; the test suite swaps in shorter ones so that
// time-outs of tens of seconds can be tested in milliseconds.
#ifndef VRK_DAEMON_TIMING_H
#define VRK_DAEMON_TIMING_H

#include <cstdint>

struct DeviceTiming {
  int read_wait_ms = 1000;    // one read attempt
  int read_pause_ms = 50;     // between the two attempts
  int write_ready_ms = 5000;  // one pass waiting for the device to take data
  int write_wait_ms = 1000;   // the write itself
};

struct D4Timing {
  std::int64_t session_lock_ms = 60000;
  std::int64_t transaction_ms = 31000;  // transaction lock and reply wait
  std::int64_t data_wait_ms = 31000;
  std::int64_t read_exact_ms = 31000;  // missing bytes of a packet
  std::int64_t buffer_lock_ms = 31000;
  std::int64_t receiver_stop_ms = 15000;
  std::int64_t zero_grant_pause_ms = 50;
  std::int64_t disconnect_step_ms = 20;
  std::int64_t failed_idle_ms = 100;  // receiver after a fatal error
  // Pauses between empty reads while a reply is pending: for the first ten,
  // the next ten, the next ten, and from then on.
  std::int64_t backoff_ms[4] = {0, 100, 200, 300};
};

// The timings in force. Setting null restores the defaults; set only while
// no session is open.
const DeviceTiming& device_timing();
void set_device_timing(const DeviceTiming* timing);
const D4Timing& d4_timing();
void set_d4_timing(const D4Timing* timing);

#endif  // VRK_DAEMON_TIMING_H
