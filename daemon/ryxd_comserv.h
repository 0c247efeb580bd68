// The status and command server of zutd: local programs send one
// `DaemonPacket` request at a time on the TCP port and read one reply.
#ifndef VRK_DAEMON_RYXD_COMSERV_H
#define VRK_DAEMON_RYXD_COMSERV_H

#include <cstdint>

#include "daemon/ryxd_info.h"
#include "daemon/ryxd_prtcmd.h"
#include "vexa/daemon_packet.h"

// Connections served at once. A newcomer beyond them closes the connection
// idle longest (nothing of its own waits: no request unread, no command
// out); when every one has a request waiting, the newcomer is served one
// request beyond the table, then closed.
constexpr int kComservMaxClients = 1024;
constexpr int kComservSpareClients = 64;

// Makes the listening socket on the loopback address, with address reuse:
// 0 and the socket, 1 when no socket can be made (the daemon runs on
// without a server), 2 when the port cannot be bound or listened on
// (another daemon has it; this one must end). Each failure is reported.
int comserv_listen(int port, int* fd);

// The thread body, serving on `p_info->listen_fd`: returns when quit is set,
// at once when there is no socket.
void* comserv_main(void* p_info);

// Exact transfers on a non-blocking socket: 0 success, 1 failure.
int sock_recv_all(int sock, int count, void* buffer);
int sock_send_all(int sock, int count, const void* data);
int send_result_reply(int sock, int code);
int send_data_reply(int sock, int length, const void* data);

// A copy of the cached status text: its length, 0 when there is none.
int copy_status(DaemonInfo* p_info, char text[256]);

// What serving one request did with the connection.
enum ServeOutcome { kServeKept = 0, kServeClose = 1, kServeDeferred = 2 };

// Reads one request frame from `sock` and answers it. With `link_up` false
// every request is answered with result 2. With `deferred` given, a request
// that needs the printer is not run here: it is copied there for the
// printer thread and kServeDeferred is returned ("cancel" has set its flag
// then). `whole_frame` (when given) tells whether a whole frame was taken.
ServeOutcome serve_request(DaemonInfo* p_info, int sock, bool link_up,
                           DeferredCommand* deferred = nullptr, bool* whole_frame = nullptr);

#endif  // VRK_DAEMON_RYXD_COMSERV_H
