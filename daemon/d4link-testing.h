// Test seams of the link engine. Never called by the daemon itself.
#ifndef VRK_DAEMON_D4LINK_TESTING_H
#define VRK_DAEMON_D4LINK_TESTING_H

#include <cstdint>

#include "daemon/d4session.h"

// The session table, for tests that look at its slots.
extern D4Session g_d4_sessions[kD4Slots];

// Called by the receiver after each empty read while a reply is pending,
// with the pause it takes next; null removes the hook.
void d4_set_empty_read_hook(void (*hook)(std::int64_t pause_ms));

// Device reads made by receivers since the process started.
long d4_receiver_reads();

// What the receiver is to wait for in a probe run.
struct D4ReceiveProbe {
  int pending_reply;    // reply code awaited, re-armed once delivered; 0 = none
  int awaited_channel;  // channel a reader waits on, re-armed likewise; 0 = none
  int granted_credit;   // packets channels 2 and 0x40 may receive at the start
  int send_credit;      // packets the host may send on them at the start
  int rounds;           // at most this many receive rounds
};

// Runs the receiver on the calling thread over a session bound to `fd`,
// connected without the entry exchange, with channels 2 (512/512) and 0x40
// (0x1006/512) open. It stops after a round in which nothing was read, after
// a fatal error, or after `rounds`. Returns the receiver error (0 or a fatal
// code); the session is freed before it returns.
int d4_probe_receiver(int* fd, const D4ReceiveProbe& probe);

#endif  // VRK_DAEMON_D4LINK_TESTING_H
