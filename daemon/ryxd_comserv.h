// The status and command server of zutd: local programs send one
// `DaemonPacket` request at a time on the TCP port and read one reply.
#ifndef VRK_DAEMON_RYXD_COMSERV_H
#define VRK_DAEMON_RYXD_COMSERV_H

#include <cstdint>

#include "daemon/ryxd.h"
#include "vexa/daemon_packet.h"

// Connections served at once. A newcomer beyond them closes the connection
// idle longest (nothing of its own waits: no request unread, no command
// out); when every one has a request waiting, the newcomer is served one
// request beyond the table, then closed.
constexpr int kComservMaxClients = 1024;
constexpr int kComservSpareClients = 64;
// Printer commands queued or under way, in all; one more is answered with
// result 2 at once. A connection has one at a time: its next request is
// read once the command is answered.
constexpr int kComservCommandsQueued = 8;

// Makes the listening socket on the loopback address, with address reuse:
// 0 and the socket, 1 when no socket can be made (the daemon runs on
// without a server), 2 when the port cannot be bound or listened on
// (another daemon has it; this one must end). Each failure is reported.
int comserv_listen(int port, int* fd);

// The thread body, serving on `p_info->listen_fd`: returns when quit is set,
// at once when there is no socket.
void* comserv_main(void* p_info);

// The first field of `type` in a binary status reply, from offset 10 on;
// null when there is none or it runs past the reply. `length` receives the
// field's data length.
const std::uint8_t* find_status_field(int type, const std::uint8_t* reply, int reply_length,
                                      int* length);

// Builds the status text from a binary status reply ("@BDC ST2\r\n" and
// fields). The status length (text length plus its zero), or 0 when the
// reply names a cartridge colour that is not known.
int build_status_text(const std::uint8_t* reply, int reply_length, char text[256]);

// Exact transfers on a non-blocking socket: 0 success, 1 failure.
int sock_recv_all(int sock, int count, void* buffer);
int sock_send_all(int sock, int count, const void* data);
int send_result_reply(int sock, int code);
int send_data_reply(int sock, int length, const void* data);

// A copy of the cached status text: its length, 0 when there is none.
int copy_status(DaemonInfo* p_info, char text[256]);

// What serving one request did with the connection.
enum ServeOutcome { kServeKept = 0, kServeClose = 1, kServeDeferred = 2 };

// A printer command that the server hands to its printer thread: a
// pass-through, answered with the printer's reply or result 2, or the
// reset of a "cancel", answered with result 0 whatever the printer says.
struct DeferredCommand {
  enum class Kind { kPassThrough, kReset };
  Kind kind = Kind::kPassThrough;
  int sock = -1;
  int length = 0;
  std::uint8_t payload[kDaemonRequestMax];
};

// Reads one request frame from `sock` and answers it. With `link_up` false
// every request is answered with result 2. With `deferred` given, a request
// that needs the printer is not run here: it is copied there for the
// printer thread and kServeDeferred is returned ("cancel" has set its flag
// then). `whole_frame` (when given) tells whether a whole frame was taken.
ServeOutcome serve_request(DaemonInfo* p_info, int sock, bool link_up,
                           DeferredCommand* deferred = nullptr, bool* whole_frame = nullptr);

#endif  // VRK_DAEMON_RYXD_COMSERV_H
