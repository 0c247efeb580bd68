// Session and channel records shared by the link engine and its receiver,
// and the packet and channel helpers both use.
#ifndef VRK_DAEMON_D4SESSION_H
#define VRK_DAEMON_D4SESSION_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "daemon/d4codes.h"
#include "daemon/winfunc.h"

constexpr int kD4HeaderSize = 6;
constexpr int kD4MaxTransaction = 64;
constexpr std::size_t kD4ScratchSize = 0x10000;  // the largest payload a length can announce
constexpr std::size_t kD4ReceiverStack = 16 * 1024;
// Message ends a channel keeps; a receive buffer holds at most eight packets.
constexpr int kD4MessageEnds = 16;

// Transaction codes.
enum D4Code : std::uint8_t {
  kD4Init = 0x00,
  kD4OpenChannel = 0x01,
  kD4CloseChannel = 0x02,
  kD4Credit = 0x03,
  kD4CreditRequest = 0x04,
  kD4Exit = 0x08,
  kD4GetSocketId = 0x09,
  kD4GetServiceName = 0x0A,
  kD4Error = 0x7F,
  kD4InitReply = 0x80,
  kD4OpenChannelReply = 0x81,
  kD4CloseChannelReply = 0x82,
  kD4CreditReply = 0x83,
  kD4CreditRequestReply = 0x84,
  kD4ExitReply = 0x88,
  kD4GetSocketIdReply = 0x89,
  kD4GetServiceNameReply = 0x8A,
  kD4EntryReply = 0xC5,
  kD4EntryCode = 0x4B,  // byte 6 of the entry command: 'K' of "@KVR"
};

enum D4ChannelState : int { kChannelOpen = 0, kChannelClosedByPrinter = 1, kChannelClosing = 2 };
enum D4SessionState : int {
  kSessionNone = 0,
  kSessionConnected = 1,
  kSessionClosed = 2,
  kSessionFailed = 3
};
enum D4ReceiverState : int { kReceiverNone = 0, kReceiverRunning = 1, kReceiverStop = 2 };

struct D4Channel {
  D4Channel* next;
  D4Channel* prev;
  int socket;
  int state;
  std::uint16_t h2p_size;  // granted packet sizes, header included
  std::uint16_t p2h_size;
  std::int32_t send_credit;     // packets the host may still send
  std::int32_t granted_credit;  // packets the printer may still send
  std::uint8_t* send_buffer;    // one host-to-printer packet
  std::uint8_t* recv_buffer;    // linear: data at [read_pos, fill_pos)
  std::size_t recv_size;
  std::size_t read_pos;
  std::size_t fill_pos;
  // Where the printer's messages end in the receive buffer (offsets from
  // its start, oldest first), so that a reader can take one at a time.
  std::size_t message_ends[kD4MessageEnds];
  int message_end_count;
};

// One slot of the session table. The host's caller and the receiver share
// it: flags and marks are atomics, the channel list and every channel's
// credit, state and receive buffer are guarded by `channel_lock`, and the
// reply buffer is handed over by the reply event.
struct D4Session {
  std::atomic<int*> device;  // null = slot free
  WinEvent* session_lock;    // auto-reset, made signalled: one operation at a time
  WinSection device_lock;    // one packet write or one packet read at a time
  WinThread* receiver;
  std::atomic<int> receiver_state;
  std::atomic<int> receiver_error;
  WinEvent* receiver_ended;  // manual-reset
  WinEvent* wake;
  WinEvent* transaction_lock;
  WinEvent* reply_event;
  WinEvent* data_event;
  D4Channel* channels;
  WinSection channel_lock;
  bool channel_lock_made;
  std::atomic<int> busy;
  std::atomic<int> state;
  std::atomic<int> pending_reply;    // reply code now awaited, 0 = none
  std::atomic<int> awaited_channel;  // socket a reader waits on, 0 = none
  std::atomic<bool> query_busy;      // a size query waits (one at a time)
  std::atomic<int> surplus_entries;  // entry commands sent again, whose answers may still come
  // A transaction whose caller stopped waiting: its reply code (still
  // pending) and when it is taken for lost. It keeps the transaction lock
  // until the reply comes, so that no other transaction runs meanwhile.
  std::atomic<int> abandoned;
  std::atomic<std::int64_t> abandoned_until;
  int data_socket;
  int scan_socket;
  std::uint8_t reply[kD4MaxTransaction];  // the awaited reply, for the host
  int reply_len;

  // The receiver's own: bytes read beyond the previous packet, the packet
  // being collected, its answers to the printer's commands, and payloads.
  std::uint8_t rx_head[kD4MaxTransaction];
  int rx_have;
  std::uint8_t rx_packet[kD4MaxTransaction];
  std::uint8_t rx_answer[16];
  std::uint8_t* scratch;
};

inline unsigned d4_get16(const std::uint8_t* p) {
  return static_cast<unsigned>(p[0] << 8 | p[1]);
}
inline void d4_put16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Frees the transaction channel that a transaction given up holds, once its
// reply has come or the session has failed.
inline void d4_release_abandoned(D4Session* session) {
  if (session->abandoned.exchange(0) != 0) EventSet(session->transaction_lock);
}

// Writes one whole packet under the device lock; then marks `expect` as the
// pending reply when it is not 0. The packet length, -31, or -53 when the
// session is not connected or the device has hung up.
int d4_write_packet(D4Session* session, const std::uint8_t* packet, int length, int expect);

// The channel with that socket; `channel_lock` must be held.
D4Channel* d4_find_channel(D4Session* session, int socket);
// Unlinks and frees a channel; `channel_lock` must be held.
void d4_free_channel(D4Session* session, D4Channel* channel);

#endif  // VRK_DAEMON_D4SESSION_H
