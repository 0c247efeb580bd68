// IEEE 1284.4 receiver: the only reader of the device, a thread per session
// that the link engine starts, and its steps.
#ifndef VRK_DAEMON_D4RECEIVER_H
#define VRK_DAEMON_D4RECEIVER_H

#include <cstdint>

#include "daemon/d4session.h"

// The thread body; `session` is the D4Session it reads for.
void* d4_receiver(void* session);
int d4_check_length(const std::uint8_t* packet, int size);
int d4_handle_transaction(D4Session* session, const std::uint8_t* packet, int length);
int d4_read_exact(D4Session* session, std::uint8_t* buffer, int count);
// One round of reads while a reply is pending or a reader waits; returns
// when neither is left, when data for another channel calls for a new look
// at the wait, or after `max_empty` empty reads (negative: no limit).
// Returns the number of packets handled.
int d4_receive_round(D4Session* session, int max_empty);

#endif  // VRK_DAEMON_D4RECEIVER_H
