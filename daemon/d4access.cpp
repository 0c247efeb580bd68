// Locked access to the IEEE 1284.4 engine, with the daemon's retries.
#include "daemon/d4access.h"

#include "daemon/d4link.h"
#include "daemon/ryxd_thread.h"
#include "daemon/winfunc.h"

namespace {

// Twenty attempts have 19 pauses between them, so a call sleeps at most 190 ms here, on top of the
// engine's own waits.
constexpr int kAttempts = 20;
constexpr int kAttemptPauseMs = 10;

}  // namespace

int session_open(DaemonInfo* p_info) {
  enter_critical(p_info->wryx_accsess_critical);
  D4Session* session = nullptr;
  // The engine nulls its output on failure, so a local takes it and p_info->session changes only
  // after a successful connect.
  int r = d4_connect(&p_info->device_fd, &session);
  if (r == 0) {
    p_info->session = session;
    // If this open fails the result is 1, yet the session stays stored and connected, so
    // session_close can still end it.
    r = d4_open_channel(session, kD4ControlSocket);
  }
  leave_critical(p_info->wryx_accsess_critical);
  return r == 0 ? 0 : 1;
}

int session_close(DaemonInfo* p_info) {
  enter_critical(p_info->wryx_accsess_critical);
  const int r = session_close_locked(p_info);
  leave_critical(p_info->wryx_accsess_critical);
  return r;
}

int session_close_locked(DaemonInfo* p_info) {
  if (p_info->session == nullptr) return 0;
  // Close results are ignored: a channel that is not open is merely refused, and d4_disconnect
  // closes whatever is left.
  d4_close_channel(p_info->session, kD4ControlSocket);
  d4_close_channel(p_info->session, kD4DataSocket);
  return d4_disconnect(p_info->session) == 0 ? 0 : 1;
}

int channel_open(DaemonInfo* p_info, int socket) {
  enter_critical(p_info->wryx_accsess_critical);
  // A null session, or a channel that is already open, is refused by the engine and also gives 1.
  int r = d4_open_channel(p_info->session, socket);
  leave_critical(p_info->wryx_accsess_critical);
  return r == 0 ? 0 : 1;
}

int channel_close(DaemonInfo* p_info, int socket) {
  if (p_info->session == nullptr) return 0;
  enter_critical(p_info->wryx_accsess_critical);
  d4_close_channel(p_info->session, socket);
  leave_critical(p_info->wryx_accsess_critical);
  return 0;
}

int channel_write(DaemonInfo* p_info, int socket, const void* data, int* size,
                  const D4GiveUp* give_up) {
  int written = 0;
  int r = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) DelayMs(kAttemptPauseMs);
    // Data that is no longer wanted must not go on a later attempt.
    if (attempt > 0 && give_up != nullptr && give_up->now(give_up->arg)) break;
    r = d4_write(p_info->session, socket, data, *size, &written, give_up);
    bool busy = r == kD4TransactionBusy || r == kD4WriteFailed || r == kD4NotReady;
    // Another attempt sends the data from its start, so it is made only when no byte went out.
    // With 4096 of 6000 bytes written, a retry would repeat those 4096; the loop ends and the
    // caller gets 4096 in *size and 1.
    if (!busy || written != 0) break;
  }
  *size = written;
  // The engine has already dropped the closed channel, so it can be opened anew. The result is 1
  // even when that works, because the rest of the data is still unsent.
  if (r == kD4ChannelNotOpen) {
    d4_open_channel(p_info->session, socket);
    return 1;
  }
  return r < 0 || written == 0 ? 1 : 0;
}

int channel_read(DaemonInfo* p_info, int socket, void* buffer, int* size) {
  int got = 0;
  int r = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) DelayMs(kAttemptPauseMs);
    r = d4_read(p_info->session, socket, buffer, *size, &got);
    // A zero count is tried again whatever the result, so an empty channel uses up all attempts.
    if (r != kD4NotReady && r != kD4ReadFailed && got != 0) break;
  }
  *size = got;
  if (r == kD4ChannelNotOpen) {
    d4_open_channel(p_info->session, socket);
    return 1;
  }
  return r < 0 || got == 0 ? 1 : 0;
}

int channel_read_message(DaemonInfo* p_info, int socket, void* buffer, int* size, bool* ended) {
  int got = 0;
  int end = 0;
  // One attempt only: this copies bytes that have already arrived and does not wait for more.
  const int r = d4_read_message(p_info->session, socket, buffer, *size, &got, &end);
  *size = got;
  *ended = end != 0;
  if (r == kD4ChannelNotOpen) {
    d4_open_channel(p_info->session, socket);
    return 1;
  }
  return r < 0 || got == 0 ? 1 : 0;
}

int channel_wait(DaemonInfo* p_info, int socket, std::int64_t wait_ms, int* count) {
  enter_critical(p_info->wryx_accsess_critical);
  D4Session* session = p_info->session;
  leave_critical(p_info->wryx_accsess_critical);
  *count = 0;
  if (session == nullptr) return 2;
  const int r = d4_read_wait(session, socket, wait_ms, count);
  // Not ready can also mean that another size query is waiting or that the channel cannot receive;
  // only a lost connection gives 2.
  if (r == kD4NotReady && d4_connected(session) == 0) return 2;
  if (r == kD4NotSession) return 2;
  if (r == kD4ChannelNotOpen) {
    enter_critical(p_info->wryx_accsess_critical);
    d4_open_channel(p_info->session, socket);
    leave_critical(p_info->wryx_accsess_critical);
    return 1;
  }
  // A positive r is the byte count, 0 a wait that ended without data, and a negative one an error.
  return r <= 0 ? 1 : 0;
}

int check_link_unlocked(DaemonInfo* p_info) {
  if (!is_sysflags(p_info, kSysLinkUp)) return 1;
  // A null or freed session counts as not connected, so the flag is cleared for those too.
  if (d4_connected(p_info->session)) return 0;
  reset_sysflags(p_info, kSysLinkUp);
  return 1;
}

int check_link(DaemonInfo* p_info) {
  enter_critical(p_info->wryx_accsess_critical);
  int down = check_link_unlocked(p_info);
  leave_critical(p_info->wryx_accsess_critical);
  return down;
}
