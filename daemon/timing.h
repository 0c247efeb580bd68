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
  // A transaction whose caller stopped waiting keeps the transaction
  // channel this much longer at most for its reply, then it is taken for
  // lost and the session fails: the caller no longer needs the answer, and
  // a new link finds a printer that speaks again within seconds, where the
  // transaction's own limit would hold every exchange up meanwhile.
  std::int64_t abandoned_reply_ms = 3000;
  // While the printer stays silent after the entry command, the command is
  // sent again this often within the reply's wait: a printer that lost it
  // and answers again is found at once.
  std::int64_t entry_retry_ms = 3000;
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

// Waits and pauses of the daemon's own threads: the device loop, the status
// and command server and the print-data pump.
struct DaemonTiming {
  std::int64_t work_step_ms = 5000;       // device loop: one wait for work
  int open_tries = 5;                     // device opens before a pause
  std::int64_t open_pause_ms = 500;       // between two opens
  std::int64_t open_failed_ms = 3000;     // after the last failed open
  std::int64_t connected_step_ms = 2000;  // each wait while connected
  std::int64_t after_close_ms = 2000;     // after the device was closed
  std::int64_t shutdown_step_ms = 1000;   // while the workers end
  std::int64_t server_wait_ms = 2000;     // server: one wait for requests
  std::int64_t accept_pause_ms = 1000;    // after an accept while the link is down
  std::int64_t poll_interval_ms = 11000;  // status polls at least this far apart
  std::int64_t reply_pause_ms = 100;      // printer command to its reply
  std::int64_t reply_wait_ms = 1900;      // then the wait for it: about 2 s in all
  std::int64_t early_reply_ms = 20;       // before a command, where a message can still be waiting
  std::int64_t command_step_ms = 50;      // server: one look at a command's reply between clients
  std::int64_t status_retry_ms = 100;     // before a poll is repeated
  std::int64_t cancel_step_ms = 10;       // "cancel": 100 of these while printing
  std::int64_t cancel_settle_ms = 1000;   // "cancel": before the printer reset
  std::int64_t cancel_answer_ms = 200;    // "cancel": answered this long after its pause at the
                                          // latest, when the reset cannot go yet
  std::int64_t cancel_limit_ms = 60000;   // a cancel that the printer never ends
  std::int64_t fifo_idle_ms = 100;        // pump: an empty FIFO read; 60 end the job
  std::int64_t block_pause_ms = 1;        // pump: after each block written
  std::int64_t socket_retry_ms = 1;       // after a partial socket transfer
};

// The timings in force. Setting null restores the defaults; set only while
// no session is open.
const DeviceTiming& device_timing();
void set_device_timing(const DeviceTiming* timing);
const D4Timing& d4_timing();
void set_d4_timing(const D4Timing* timing);
const DaemonTiming& daemon_timing();
void set_daemon_timing(const DaemonTiming* timing);

#endif  // VRK_DAEMON_TIMING_H
