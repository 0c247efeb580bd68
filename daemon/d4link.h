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

struct D4Session;

constexpr int kD4Slots = 16;

// Sockets the daemon uses.
constexpr int kD4ControlSocket = 2;
constexpr int kD4DataSocket = 0x40;
constexpr int kD4ScanSocket = 0x50;

// Results.
enum D4Error : int {
  kD4InitRefused1 = -1,  // Init reply results 1, 2 and 11 give -1, -2, -11
  kD4CloseRefused = -3,
  kD4CreditRefused = -7,
  kD4UnknownToPrinter = -8,  // reply result 8
  kD4NoService = -10,        // GetSocketID and GetServiceName reply result 10
  kD4BadArgument = -20,
  kD4NoEvent = -21,
  kD4NotSession = -22,
  kD4DeviceBusy = -23,
  kD4ChannelNotOpen = -24,
  kD4ChannelOpen = -25,
  kD4DeviceGone = -26,
  kD4NoSlot = -27,
  kD4BadSizes = -28,
  kD4TransactionBusy = -30,
  kD4WriteFailed = -31,
  kD4ReadFailed = -32,
  kD4NotReady = -33,
  kD4SessionBusy = -34,
  kD4EntryNotWritten = -50,
  kD4PrinterError = -51,
  kD4EntryRefused = -52,
  kD4NotConnected = -53,
  kD4NoReply = -55,
  kD4BufferBusy = -56,
  kD4ShortPacket = -62,
  kD4Malformed = -80,
  kD4NoCredit = -81,
  kD4UnexpectedReply = -82,
  kD4TooLarge = -83,
  kD4ChannelClosed = -84,
  kD4BadResult = -85,
  kD4CreditOverflow = -86,
  kD4UnknownCode = -87,
};

constexpr bool d4_fatal(int result) {
  return result <= -50;
}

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
// Sends `size` bytes; `written` receives the count also on failure.
int d4_write(D4Session* session, int socket, const void* data, int size, int* written);
// With a buffer: copies up to `size` waiting bytes. Without (null): waits a
// little for data and returns the number of bytes waiting.
int d4_read(D4Session* session, int socket, void* buffer, int size, int* count);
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
