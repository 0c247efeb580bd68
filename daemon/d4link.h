// IEEE 1284.4 link engine: the host side of the packet protocol on an open
// printer device. A session enters 1284.4 with the job-language entry
// command, runs the transaction channel (socket 0) and moves data on the
// control channel 2 and the data channel 0x40 with credit both ways; one
// receiver thread per session reads packets on demand.
//
// Every operation returns 0 or a count for success and a negative code for
// failure; codes of -50 and below fail the session, which is then freed as
// soon as no operation is inside it.
#ifndef VRK_DAEMON_D4LINK_H
#define VRK_DAEMON_D4LINK_H

#include <cstdint>

#include "daemon/d4codes.h"

struct D4Session;

// 1 initialises the session table, 0 frees it (ending every session).
// Always 1.
int d4_table(int initialise);

// Enters 1284.4 on the device and runs Init. `device` must stay valid while
// the session lives; `session` receives the session on success.
int d4_connect(int* device, D4Session** session);
// Why the calling thread's last d4_connect failed, for a caller that logs
// it: the step that failed ("slot", "events", "entry command", "entry
// reply" or "Init"; "arguments" for a null pointer) and its result. After a
// connect that succeeded, {nullptr, 0}.
struct D4ConnectFailure {
  const char* step;
  int result;
};
D4ConnectFailure d4_connect_failure();
int d4_open_channel(D4Session* session, int socket);
int d4_close_channel(D4Session* session, int socket);
// Lets the caller of a write stop waiting for the printer: asked while the
// write waits for the session, for the transaction channel or for the
// printer's credit. When it says so the write ends with -35. A credit
// request already sent stays awaited: its reply is taken when it comes,
// and the session runs no other transaction until then. One that does not
// come within a few seconds more (D4Timing::abandoned_reply_ms), or within
// the transaction's own limit, fails the session, so that the link is
// made anew.
struct D4GiveUp {
  bool (*now)(void* arg);
  void* arg;
};

// Sends `size` bytes; `written` receives the count also on failure.
int d4_write(D4Session* session, int socket, const void* data, int size, int* written,
             const D4GiveUp* give_up = nullptr);
// With a buffer: copies up to `size` waiting bytes. Without (null): waits a
// little for data and returns the number of bytes waiting.
int d4_read(D4Session* session, int socket, void* buffer, int size, int* count);
// Copies up to `size` waiting bytes, never past the end of the printer's
// first message (a packet marked end of message); `ended` receives 1 when
// the copy ends that message, 0 when the bytes waiting end before it does.
int d4_read_message(D4Session* session, int socket, void* buffer, int size, int* count, int* ended);
// The size query with a wait of its own: when no bytes wait, the receiver
// reads for the channel for up to `wait_ms` (at least 1). Like the size
// query of d4_read it holds no lock while it waits, so the session's other
// operations go on meanwhile; one size query waits at a time (-33 for a
// second).
int d4_read_wait(D4Session* session, int socket, std::int64_t wait_ms, int* count);
int d4_disconnect(D4Session* session);

// The transactions that name sockets by service: GetSocketID gives the
// socket of a service name (1 to 40 characters), GetServiceName the name of
// a socket, cut to `capacity` - 1 characters and ended by a zero; the name's
// length is the result. The daemon uses fixed sockets and calls neither.
int d4_get_socket_id(D4Session* session, const char* service);
int d4_get_service_name(D4Session* session, int socket, char* name, int capacity);

// 1 while the session is connected; 0 once it failed, was closed by either
// side or freed.
int d4_connected(D4Session* session);

#endif  // VRK_DAEMON_D4LINK_H
