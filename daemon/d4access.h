// The daemon's locked access to the link engine. Every call into the engine
// holds `wryx_accsess_critical`: session_open, session_close, channel_open
// and channel_close take it themselves; callers of channel_write and
// channel_read hold it already.
#ifndef VRK_DAEMON_D4ACCESS_H
#define VRK_DAEMON_D4ACCESS_H

#include <cstdint>

#include "daemon/d4link.h"
#include "daemon/ryxd_info.h"

// Connects on the device descriptor and opens control channel 2: 0 when
// both succeed, else 1.
int session_open(DaemonInfo* p_info);
// Closes channels 2 and 0x40 and disconnects, once a session was ever
// connected: 1 when the disconnect failed, else 0.
int session_close(DaemonInfo* p_info);
// The same for a caller that holds `wryx_accsess_critical` already.
int session_close_locked(DaemonInfo* p_info);

int channel_open(DaemonInfo* p_info, int socket);   // 1 on failure
int channel_close(DaemonInfo* p_info, int socket);  // always 0

// Writes `*size` bytes, retrying while the engine is only not ready; the
// bytes written come back in `*size`. A channel found closed is reopened for
// the caller's next attempt. With `give_up`, the waits for the printer end
// when it says so (d4_write). 0, or 1 when nothing or not all went out.
int channel_write(DaemonInfo* p_info, int socket, const void* data, int* size,
                  const D4GiveUp* give_up = nullptr);
// With a buffer: reads up to `*size` bytes. Without: the number of bytes
// waiting. The count comes back in `*size`; 1 when it is 0 or the read
// failed.
int channel_read(DaemonInfo* p_info, int socket, void* buffer, int* size);

// Reads up to `*size` waiting bytes of the printer's first message; the
// count comes back in `*size` and `*ended` tells whether the message ended
// with them. 1 when nothing was read.
int channel_read_message(DaemonInfo* p_info, int socket, void* buffer, int* size, bool* ended);

// The bytes waiting on the channel, after a wait of up to `wait_ms` for the
// printer to send when none wait yet. The one call into the engine made
// without holding `wryx_accsess_critical` (it takes it only to read the
// session): the lock is never held across a wait for the printer, so the
// pump's writes go on meanwhile, and the engine orders its own steps. 0
// and the count, 1 when nothing waits or the query failed, 2 at once when
// there is no connected session to wait on.
int channel_wait(DaemonInfo* p_info, int socket, std::int64_t wait_ms, int* count);

// Clears link up (bit 4) when the session is no longer connected, so that
// the device loop ends it and connects anew. 1 when the link is down.
// Takes `wryx_accsess_critical`; the caller must not hold it.
int check_link(DaemonInfo* p_info);
// The same without the lock, for the device loop, which alone changes the
// session.
int check_link_unlocked(DaemonInfo* p_info);

#endif  // VRK_DAEMON_D4ACCESS_H
