// The status and command server of zutd: local programs send one
// `DaemonPacket` request at a time on the TCP port and read one reply.
#ifndef VRK_DAEMON_RYXD_COMSERV_H
#define VRK_DAEMON_RYXD_COMSERV_H

#include <cstdint>

#include "daemon/ryxd.h"
#include "vexa/daemon_packet.h"

// Clients served at once. A connection beyond them closes the oldest idle
// one (no command of its own out); with every one busy it is closed.
constexpr int kComservMaxClients = 64;

// Makes the listening socket on the loopback address, with address reuse:
// 0 and the socket, 1 when no socket can be made (the daemon runs on
// without a server), 2 when the port cannot be bound or listened on
// (another daemon has it; this one must end). Each failure is reported.
int comserv_listen(int port, int* fd);

// The thread body, serving on `p_info->listen_fd`: returns when quit is set,
// at once when there is no socket.
void* comserv_main(void* p_info);

// Refreshes the cached status text from the printer unless the last good
// poll is recent: 0 when the status is fresh or recent enough, 1 when the
// exchange failed or gave no usable status.
int poll_status(DaemonInfo* p_info);

// The first field of `type` in a binary status reply, from offset 10 on;
// null when there is none or it runs past the reply. `length` receives the
// field's data length.
const std::uint8_t* find_status_field(int type, const std::uint8_t* reply, int reply_length,
                                      int* length);

// Builds the status text from a binary status reply ("@BDC ST2\r\n" and
// fields). The status length (text length plus its zero), or 0 when the
// reply names a cartridge colour that is not known.
int build_status_text(const std::uint8_t* reply, int reply_length, char text[256]);

// One printer command on control channel 2, from its write to its reply:
// the write, a short pause, then one wait of about 2 s at most for the
// reply. The engine lock is held for the write and for taking the reply,
// never across the waits, so the pump goes on meanwhile.
struct PrinterExchange {
  enum class Phase { kPause, kWait, kDone };
  Phase phase = Phase::kDone;
  std::int64_t until = 0;  // monotonic ms: end of the pause, then of the wait
  int length = 0;          // reply bytes kept
  std::uint8_t reply[256];
};
// Drops what an earlier command's late reply left, then writes the command.
void exchange_begin(DaemonInfo* p_info, PrinterExchange* e, const std::uint8_t* command,
                    int command_length);
// Takes the exchange on, waiting at most `step_ms`; true once it is over
// (`length` 0: no reply).
bool exchange_step(DaemonInfo* p_info, PrinterExchange* e, std::int64_t step_ms);

// Sends a printer command on control channel 2 and collects its reply,
// never more than `*reply_length` bytes (the surplus is read and dropped).
// 0 when a reply came, else 1; `*reply_length` receives the bytes kept.
int write_prt_command(DaemonInfo* p_info, const std::uint8_t* command, int command_length,
                      std::uint8_t* reply, int* reply_length);
// Drops unread bytes of control channel 2, as long as the printer goes on
// sending them.
void clear_replay_buffer(DaemonInfo* p_info);

// Exact transfers on a non-blocking socket: 0 success, 1 failure.
int sock_recv_all(int sock, int count, void* buffer);
int sock_send_all(int sock, int count, const void* data);
int send_result_reply(int sock, int code);
int send_data_reply(int sock, int length, const void* data);

// What serving one request did with the connection.
enum ServeOutcome { kServeKept = 0, kServeClose = 1, kServeDeferred = 2 };

// A printer command the server runs between its clients: a pass-through,
// answered with the printer's reply or result 2, or the reset of a
// "cancel", answered with result 0 whatever the printer says.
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
// server and kServeDeferred is returned. `whole_frame` (when given) tells
// whether a whole frame was taken.
ServeOutcome serve_request(DaemonInfo* p_info, int sock, bool link_up,
                           DeferredCommand* deferred = nullptr, bool* whole_frame = nullptr);

#endif  // VRK_DAEMON_RYXD_COMSERV_H
