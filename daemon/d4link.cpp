// IEEE 1284.4 link engine: session table, transactions, channels, credit.
#include "daemon/d4link.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "daemon/d4link-testing.h"
#include "daemon/d4receiver.h"
#include "daemon/d4session.h"
#include "daemon/fatal.h"
#include "daemon/timing.h"

D4Session g_d4_sessions[kD4Slots];

namespace {

// Slot claims and the table's state.
pthread_mutex_t g_table_mutex = PTHREAD_MUTEX_INITIALIZER;
bool g_table_ready = false;

// 00 00 00 1B 01 "@KVR 1284.4\n@KVR\n@KVR\n": to the printer's job-language
// reader a command, to its packet reader a socket 0 header of length 27.
const std::uint8_t kEntryCommand[27] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'K', 'V',  'R',
                                        ' ',  '1',  '2',  '8',  '4',  '.', '4', '\n', '@',
                                        'K',  'V',  'R',  '\n', '@',  'K', 'V', 'R',  '\n'};

struct SocketSizes {
  unsigned h2p;  // host-to-printer packet size to ask
  unsigned p2h;  // printer-to-host packet size to ask
  std::size_t receive_buffer;
};

SocketSizes sizes_for(int socket) {
  if (socket == kD4ScanSocket) return {512, 0xFFFF, 128 * 1024};
  // Data packets carry 4096 payload bytes; replies on every channel fit 512.
  // The receive buffer holds eight replies less their headers.
  constexpr unsigned kP2h = 512;
  return {socket == kD4DataSocket ? 0x1006u : 512u, kP2h, kP2h * 8 - 48};
}

// A transaction packet: header on socket 0 with credit 1, then the code.
int transaction_packet(std::uint8_t* p, int length, int code) {
  p[0] = 0;
  p[1] = 0;
  d4_put16(p + 2, static_cast<unsigned>(length));
  p[4] = 1;
  p[5] = 0;
  p[6] = static_cast<std::uint8_t>(code);
  return length;
}

int slot_check(D4Session* s) {
  if (s == nullptr) return kD4BadArgument;
  auto p = reinterpret_cast<std::uintptr_t>(s);
  auto base = reinterpret_cast<std::uintptr_t>(&g_d4_sessions[0]);
  if (p < base || p >= base + sizeof(g_d4_sessions) || (p - base) % sizeof(D4Session) != 0) {
    return kD4NotSession;
  }
  return s->device.load() == nullptr ? kD4NotSession : 0;
}

void close_event(WinEvent*& event) {
  if (event != nullptr) ObjectClose(event);
  event = nullptr;
}

// Ends the receiver and releases everything the session holds; the slot is
// free again. Called only when no operation is inside.
void session_free(D4Session* s) {
  if (s->receiver != nullptr) {
    s->receiver_state.store(kReceiverStop);
    EventSet(s->wake);
    // The receiver looks at the stop request between its steps; one that
    // has not ended within the stop time is cancelled. It holds
    // cancellation off whenever it holds a lock, so the close cancels it in
    // one of its waits and the join does not wait for long.
    if (ObjectWait(s->receiver_ended, d4_timing().receiver_stop_ms) != kWaitSignalled) {
      DelayMs(d4_timing().disconnect_step_ms);
    }
    ObjectClose(s->receiver);
    s->receiver = nullptr;
  }
  close_event(s->receiver_ended);
  close_event(s->wake);
  close_event(s->transaction_lock);
  close_event(s->reply_event);
  close_event(s->data_event);
  if (s->channel_lock_made) {
    while (s->channels != nullptr) {
      d4_free_channel(s, s->channels);
    }
    SectionDelete(&s->channel_lock);
    s->channel_lock_made = false;
  }
  ReleaseBlock(s->scratch);
  s->scratch = nullptr;
  s->state.store(kSessionNone);
  s->pending_reply.store(0);
  s->awaited_channel.store(0);
  s->surplus_entries.store(0);
  s->abandoned.store(0);
  s->receiver_state.store(kReceiverNone);
  s->receiver_error.store(0);
  s->rx_have = 0;
  s->reply_len = 0;
  s->device.store(nullptr);
}

// Everything a connected session needs but the receiver thread; -21 when an
// event cannot be made.
int session_setup(D4Session* s, int* device) {
  s->receiver_ended = EventCreate(1, 1);
  s->wake = EventCreate(0, 0);
  s->transaction_lock = EventCreate(0, 0);
  s->reply_event = EventCreate(0, 0);
  s->data_event = EventCreate(0, 0);
  SectionInit(&s->channel_lock);
  s->channel_lock_made = true;
  s->scratch = static_cast<std::uint8_t*>(LocalAlloc(0, kD4ScratchSize));
  s->channels = nullptr;
  s->state.store(kSessionNone);
  s->pending_reply.store(0);
  s->awaited_channel.store(0);
  s->query_busy.store(false);
  s->surplus_entries.store(0);
  s->abandoned.store(0);
  s->receiver_state.store(kReceiverNone);
  s->receiver_error.store(0);
  s->data_socket = kD4DataSocket;
  s->scan_socket = kD4ScanSocket;
  s->rx_have = 0;
  s->reply_len = 0;
  s->device.store(device);
  if (s->receiver_ended == nullptr || s->wake == nullptr || s->transaction_lock == nullptr ||
      s->reply_event == nullptr || s->data_event == nullptr) {
    return kD4NoEvent;
  }
  return 0;
}

void send_error_packet(D4Session* s, int code) {
  std::uint8_t p[10];
  transaction_packet(p, 10, kD4Error);
  p[4] = 0;  // the Error packet carries no credit
  p[7] = 0;
  p[8] = 0;
  p[9] = static_cast<std::uint8_t>(code);
  d4_write_packet(s, p, 10, 0);
}

// Marks the session failed on a fatal result and frees it once it is
// failed or closed and no operation is inside.
void d4_fail(D4Session* s, int result) {
  if (d4_fatal(result) && s->state.load() != kSessionFailed) {
    if (result <= kD4Malformed && result >= kD4UnknownCode) {
      send_error_packet(s, 0x80 + (kD4Malformed - result));
    }
    s->state.store(kSessionFailed);
  }
  int state = s->state.load();
  if ((d4_fatal(result) || state == kSessionClosed || state == kSessionFailed) &&
      s->busy.load() == 0) {
    session_free(s);
  }
}

// Waits for the answer to the entry command. A printer that stays silent
// may have lost it (it was off, or busy): the command goes again every
// little while, so that the printer is found as soon as it answers again,
// and the printer's answers to the extra ones are let pass. 0, -55 after
// the reply's time limit, or -50 when a repeat is not written whole.
int await_entry_reply(D4Session* s) {
  const D4Timing& t = d4_timing();
  const std::int64_t deadline = NowMs() + t.transaction_ms;
  for (;;) {
    const std::int64_t left = deadline - NowMs();
    const std::int64_t step = t.entry_retry_ms > 0 ? std::min(left, t.entry_retry_ms) : left;
    if (ObjectWait(s->reply_event, std::max<std::int64_t>(step, 1)) == kWaitSignalled) return 0;
    if (NowMs() >= deadline) return kD4NoReply;
    s->surplus_entries.fetch_add(1);
    if (d4_write_packet(s, kEntryCommand, sizeof(kEntryCommand), kD4EntryReply) < 0) {
      return kD4EntryNotWritten;
    }
    EventSet(s->wake);
  }
}

constexpr int kWaitGaveUp = -2;
constexpr std::int64_t kGiveUpStepMs = 20;

// ObjectWait on an event for up to `ms` (more than 0), in steps that ask
// `give_up` when there is one: kWaitGaveUp once it says so.
int wait_unless(WinEvent* event, std::int64_t ms, const D4GiveUp* give_up) {
  if (give_up == nullptr) return ObjectWait(event, ms);
  const std::int64_t deadline = NowMs() + ms;
  for (;;) {
    const std::int64_t left = deadline - NowMs();
    const int r = ObjectWait(event, std::max<std::int64_t>(1, std::min(left, kGiveUpStepMs)));
    if (r != kWaitTimeout) return r;
    if (give_up->now(give_up->arg)) return kWaitGaveUp;
    if (left <= kGiveUpStepMs) return kWaitTimeout;
  }
}

// Common frame of the public operations: the session lock is held between
// begin and end.
int op_begin(D4Session* s, const D4GiveUp* give_up = nullptr) {
  s->busy.fetch_add(1);
  const int waited = wait_unless(s->session_lock, d4_timing().session_lock_ms, give_up);
  if (waited != kWaitSignalled) {
    s->busy.fetch_sub(1);
    return waited == kWaitGaveUp ? kD4GaveUp : kD4SessionBusy;
  }
  if (s->device.load() == nullptr) {
    s->busy.fetch_sub(1);
    EventSet(s->session_lock);
    return kD4NotSession;
  }
  return 0;
}

int op_end(D4Session* s, int result) {
  s->busy.fetch_sub(1);
  d4_fail(s, result);
  EventSet(s->session_lock);
  return result;
}

// The caller stops waiting for the reply of a transaction already sent.
// The reply stays pending, so that the receiver takes it when it comes and
// then frees the transaction lock, which this transaction keeps meanwhile,
// for a short while at most: one that does not come by `until` or within
// the time given to an abandoned reply fails the session.
int give_up_reply(D4Session* s, int reply_code, std::int64_t until) {
  s->abandoned_until.store(std::min(until, NowMs() + d4_timing().abandoned_reply_ms));
  s->abandoned.store(reply_code);
  // The reply, or the receiver's failure, may have come just now.
  if (s->pending_reply.load() != reply_code) d4_release_abandoned(s);
  return kD4GaveUp;
}

// One transaction: the packet out, its reply in `reply`. 0 or an error;
// a packet that could not be written ends it at once.
int transaction(D4Session* s, const std::uint8_t* packet, int length, int reply_code,
                const D4GiveUp* give_up = nullptr) {
  const D4Timing& t = d4_timing();
  const int locked = wait_unless(s->transaction_lock, t.transaction_ms, give_up);
  if (locked != kWaitSignalled) return locked == kWaitGaveUp ? kD4GaveUp : kD4TransactionBusy;
  // A session that failed while this one waited takes no more.
  if (d4_fatal(s->receiver_error.load())) {
    EventSet(s->transaction_lock);
    return s->receiver_error.load();
  }
  EventReset(s->reply_event);
  s->reply_len = 0;  // an earlier reply must not pass for this one
  int result = d4_write_packet(s, packet, length, reply_code);
  if (result >= 0) {
    EventSet(s->wake);
    const std::int64_t until = NowMs() + t.transaction_ms;
    const int waited = wait_unless(s->reply_event, t.transaction_ms, give_up);
    if (waited == kWaitGaveUp) return give_up_reply(s, reply_code, until);
    if (waited != kWaitSignalled) {
      result = kD4NoReply;
    } else if (d4_fatal(s->receiver_error.load())) {
      result = s->receiver_error.load();
    } else if (s->reply_len < 8 || s->reply[6] != reply_code) {
      result = kD4NotReady;  // the printer ended the session meanwhile
    } else {
      result = 0;
    }
    int expected = reply_code;
    s->pending_reply.compare_exchange_strong(expected, 0);
  }
  EventSet(s->transaction_lock);
  return result;
}

// The result byte of a reply: 0 is success, 8 a command the printer does
// not know, `refused` the command's own refusal (reported as `refused_code`),
// anything else a result this host does not expect.
int reply_result(std::uint8_t result, int refused, int refused_code) {
  if (result == 0) return 0;
  if (result == refused) return refused_code;
  return result == 8 ? kD4UnknownToPrinter : kD4BadResult;
}

int credit_request(D4Session* s, int socket, const D4GiveUp* give_up) {
  std::uint8_t p[13];
  transaction_packet(p, 13, kD4CreditRequest);
  p[7] = static_cast<std::uint8_t>(socket);
  p[8] = static_cast<std::uint8_t>(socket);
  d4_put16(p + 9, 128);
  d4_put16(p + 11, 0xFFFF);
  int r = transaction(s, p, 13, kD4CreditRequestReply, give_up);
  if (r < 0) return r;
  r = reply_result(s->reply[7], -1, 0);
  return r < 0 ? r : static_cast<int>(d4_get16(s->reply + 10));
}

int credit_grant(D4Session* s, D4Channel* ch, int socket) {
  // The printer may send as soon as the Credit packet is out, before its
  // reply, so the credit counts from before the write.
  SectionEnter(&s->channel_lock);
  ch->granted_credit += 1;
  SectionLeave(&s->channel_lock);
  std::uint8_t p[11];
  transaction_packet(p, 11, kD4Credit);
  p[7] = static_cast<std::uint8_t>(socket);
  p[8] = static_cast<std::uint8_t>(socket);
  d4_put16(p + 9, 1);
  int r = transaction(s, p, 11, kD4CreditReply);
  if (r == 0) r = reply_result(s->reply[7], 7, kD4CreditRefused);
  if (r < 0) {  // not sent, or refused
    SectionEnter(&s->channel_lock);
    if (ch->granted_credit > 0) ch->granted_credit -= 1;
    SectionLeave(&s->channel_lock);
  }
  return r;
}

// Payload bytes sent in one data packet, or an error.
int send_data(D4Session* s, D4Channel* ch, const std::uint8_t* data, long remaining) {
  int length;
  int control;
  if (remaining + kD4HeaderSize <= ch->h2p_size) {
    length = static_cast<int>(remaining) + kD4HeaderSize;
    control = 1;  // end of message
  } else {
    length = ch->h2p_size;
    control = 0;
  }
  int payload = length - kD4HeaderSize;
  int credit = 0;
  if (ch->socket == s->scan_socket && ch->p2h_size > kD4HeaderSize) {
    SectionEnter(&s->channel_lock);
    long whole = static_cast<long>((ch->recv_size - ch->fill_pos) /
                                   static_cast<std::size_t>(ch->p2h_size - kD4HeaderSize));
    if (whole >= 1 && whole <= 255 && whole > ch->granted_credit) {
      credit = static_cast<int>(whole) - ch->granted_credit;
      ch->granted_credit += credit;
    }
    SectionLeave(&s->channel_lock);
  }
  std::uint8_t* p = ch->send_buffer;
  p[0] = static_cast<std::uint8_t>(ch->socket);
  p[1] = static_cast<std::uint8_t>(ch->socket);
  d4_put16(p + 2, static_cast<unsigned>(length));
  p[4] = static_cast<std::uint8_t>(credit);
  p[5] = static_cast<std::uint8_t>(control);
  std::memcpy(p + kD4HeaderSize, data, static_cast<std::size_t>(payload));
  int r = d4_write_packet(s, p, length, 0);
  return r < 0 ? r : payload;
}

// Looks the channel up for a read or write: a channel the printer closed is
// freed here. Null with `*error` set when it is not usable.
D4Channel* usable_channel(D4Session* s, int socket, int* error) {
  SectionEnter(&s->channel_lock);
  D4Channel* ch = d4_find_channel(s, socket);
  if (ch != nullptr && ch->state == kChannelClosedByPrinter) {
    d4_free_channel(s, ch);
    ch = nullptr;
  }
  if (ch != nullptr && ch->state == kChannelClosing) ch = nullptr;
  SectionLeave(&s->channel_lock);
  *error = ch == nullptr ? kD4ChannelNotOpen : 0;
  return ch;
}

// A size query waiting on this channel need not wait for the receiver.
void release_query(D4Session* s, int socket) {
  int waiting = socket;
  if (s->awaited_channel.compare_exchange_strong(waiting, 0)) EventSet(s->data_event);
}

int open_channel(D4Session* s, int socket) {
  if (socket <= 0 || socket >= 0xFF) return kD4BadArgument;
  SectionEnter(&s->channel_lock);
  D4Channel* existing = d4_find_channel(s, socket);
  if (existing != nullptr && existing->state == kChannelClosedByPrinter) {
    d4_free_channel(s, existing);
    existing = nullptr;
  }
  SectionLeave(&s->channel_lock);
  if (existing != nullptr) return kD4ChannelOpen;

  SocketSizes ask = sizes_for(socket);
  std::uint8_t p[17];
  transaction_packet(p, 17, kD4OpenChannel);
  p[7] = static_cast<std::uint8_t>(socket);
  p[8] = static_cast<std::uint8_t>(socket);
  d4_put16(p + 9, ask.h2p);
  d4_put16(p + 11, ask.p2h);
  d4_put16(p + 13, 0);
  d4_put16(p + 15, 0);
  int r = transaction(s, p, 17, kD4OpenChannelReply);
  if (r < 0) return r;
  int result = s->reply[7];
  if (result != 0 && result != 6) {
    switch (result) {
      case 4:
      case 5:
      case 9:
      case 12:
      case 13:
        return -result;
      default:
        return kD4BadResult;
    }
  }
  unsigned h2p = std::min(ask.h2p, d4_get16(s->reply + 10));
  unsigned p2h = std::min(ask.p2h, d4_get16(s->reply + 12));
  bool h2p_unusable = h2p >= 1 && h2p <= 5;
  bool p2h_unusable = p2h >= 1 && p2h <= 5;
  if ((h2p == 0 && p2h == 0) || h2p_unusable || p2h_unusable) return kD4BadSizes;

  D4Channel* ch = static_cast<D4Channel*>(LocalAlloc(0, sizeof(D4Channel)));
  ch->socket = socket;
  ch->state = kChannelOpen;
  ch->h2p_size = static_cast<std::uint16_t>(h2p);
  ch->p2h_size = static_cast<std::uint16_t>(p2h);
  if (h2p != 0) ch->send_buffer = static_cast<std::uint8_t*>(LocalAlloc(0, h2p));
  if (p2h != 0) {
    ch->recv_size = ask.receive_buffer;
    ch->recv_buffer = static_cast<std::uint8_t*>(LocalAlloc(0, ch->recv_size));
  }
  SectionEnter(&s->channel_lock);
  ch->next = s->channels;
  if (s->channels != nullptr) s->channels->prev = ch;
  s->channels = ch;
  SectionLeave(&s->channel_lock);
  return 0;
}

int close_channel(D4Session* s, int socket) {
  SectionEnter(&s->channel_lock);
  D4Channel* ch = d4_find_channel(s, socket);
  int error = 0;
  if (ch == nullptr || ch->state == kChannelClosing) {
    error = kD4ChannelNotOpen;
  } else if (ch->state == kChannelClosedByPrinter) {
    d4_free_channel(s, ch);
    error = kD4ChannelNotOpen;
  } else {
    ch->state = kChannelClosing;
  }
  SectionLeave(&s->channel_lock);
  if (error != 0) return error;
  release_query(s, socket);

  std::uint8_t p[10];
  transaction_packet(p, 10, kD4CloseChannel);
  p[7] = static_cast<std::uint8_t>(socket);
  p[8] = static_cast<std::uint8_t>(socket);
  p[9] = 0;
  int r = transaction(s, p, 10, kD4CloseChannelReply);
  if (r == 0) r = reply_result(s->reply[7], 3, kD4CloseRefused);
  SectionEnter(&s->channel_lock);
  d4_free_channel(s, ch);
  SectionLeave(&s->channel_lock);
  return r;
}

int write_channel(D4Session* s, int socket, const std::uint8_t* data, int size, int* written,
                  const D4GiveUp* give_up) {
  int error = 0;
  D4Channel* ch = usable_channel(s, socket, &error);
  if (ch == nullptr) return error;
  if (ch->send_buffer == nullptr) return kD4NotReady;
  if (data == nullptr && size > 0) return kD4BadArgument;

  const D4Timing& t = d4_timing();
  int done = 0;
  int result = 0;
  while (done < size) {
    if (s->device.load() == nullptr) {
      result = kD4DeviceGone;
      break;
    }
    SectionEnter(&s->channel_lock);
    int state = ch->state;
    int credit = ch->send_credit;
    SectionLeave(&s->channel_lock);
    if (state != kChannelOpen) {  // closed by the printer meanwhile
      result = kD4ChannelNotOpen;
      break;
    }
    if (credit <= 0) {
      int grant = credit_request(s, socket, give_up);
      if (grant < 0) {
        result = grant;
        break;
      }
      if (grant == 0) {
        DelayMs(t.zero_grant_pause_ms);
        result = kD4NotReady;
        break;
      }
      SectionEnter(&s->channel_lock);
      ch->send_credit += grant;
      state = ch->state;
      SectionLeave(&s->channel_lock);
      if (state != kChannelOpen) {
        result = kD4ChannelNotOpen;
        break;
      }
    }
    int n = send_data(s, ch, data + done, size - done);
    if (n < 0) {
      result = n;
      break;
    }
    SectionEnter(&s->channel_lock);
    ch->send_credit -= 1;
    SectionLeave(&s->channel_lock);
    done += n;
  }
  *written = done;
  return result < 0 ? result : done;
}

// The channel of a read: open, with room to receive.
D4Channel* readable_channel(D4Session* s, int socket, int* error) {
  D4Channel* ch = usable_channel(s, socket, error);
  if (ch != nullptr && (ch->p2h_size == 0 || ch->recv_buffer == nullptr)) {
    *error = kD4NotReady;
    return nullptr;
  }
  return ch;
}

int unread_bytes(D4Session* s, D4Channel* ch) {
  SectionEnter(&s->channel_lock);
  const int n = static_cast<int>(ch->fill_pos - ch->read_pos);
  SectionLeave(&s->channel_lock);
  return n;
}

// Copies waiting bytes (with `ended`: no further than the first message's
// end, `*ended` telling whether the copy ends it).
int read_channel(D4Session* s, int socket, std::uint8_t* buffer, int size, int* count,
                 int* ended = nullptr) {
  int error = 0;
  D4Channel* ch = readable_channel(s, socket, &error);
  if (ch == nullptr) return error;
  SectionEnter(&s->channel_lock);
  std::size_t unread = ch->fill_pos - ch->read_pos;
  std::size_t n = std::min<std::size_t>(size > 0 ? static_cast<std::size_t>(size) : 0, unread);
  if (ended != nullptr) {
    const bool known = ch->message_end_count > 0;
    const std::size_t to_end = known ? ch->message_ends[0] - ch->read_pos : unread;
    n = std::min(n, to_end);
    *ended = known && n == to_end ? 1 : 0;
  }
  std::memcpy(buffer, ch->recv_buffer + ch->read_pos, n);
  std::memmove(ch->recv_buffer, ch->recv_buffer + ch->read_pos + n, unread - n);
  // The message ends move with the bytes.
  const std::size_t taken = ch->read_pos + n;
  int kept = 0;
  for (int i = 0; i < ch->message_end_count; ++i) {
    if (ch->message_ends[i] > taken) ch->message_ends[kept++] = ch->message_ends[i] - taken;
  }
  ch->message_end_count = kept;
  ch->read_pos = 0;
  ch->fill_pos = unread - n;
  SectionLeave(&s->channel_lock);
  *count = static_cast<int>(n);
  return static_cast<int>(n);
}

// The size query: the bytes waiting, after a wait of up to `wait_ms` for
// data when none wait. The session lock, held on entry and on return, is
// let go for the wait, so that a printer that does not answer holds up no
// other operation; the busy count keeps the session from being freed
// meanwhile, and the channel is looked up again after the wait.
int query_channel(D4Session* s, int socket, std::int64_t wait_ms, int* count) {
  int error = 0;
  D4Channel* ch = readable_channel(s, socket, &error);
  if (ch == nullptr) return error;
  int waiting = unread_bytes(s, ch);
  if (waiting == 0) {
    SectionEnter(&s->channel_lock);
    const bool grant =
        ch->granted_credit == 0 &&
        ch->recv_size - ch->fill_pos >= static_cast<std::size_t>(ch->p2h_size) - kD4HeaderSize;
    SectionLeave(&s->channel_lock);
    if (grant) {
      const int r = credit_grant(s, ch, socket);
      if (r < 0) return r;
    }
    bool idle = false;
    if (!s->query_busy.compare_exchange_strong(idle, true)) return kD4NotReady;
    EventReset(s->data_event);
    s->awaited_channel.store(socket);
    EventSet(s->wake);
    EventSet(s->session_lock);
    ObjectWait(s->data_event, wait_ms > 0 ? wait_ms : 1);
    // Every holder of the session lock lets it go within its own limits.
    ObjectWait(s->session_lock, 0);
    int mine = socket;
    s->awaited_channel.compare_exchange_strong(mine, 0);
    s->query_busy.store(false);
    const int rx_error = s->receiver_error.load();
    if (d4_fatal(rx_error)) return rx_error;
    ch = readable_channel(s, socket, &error);
    if (ch == nullptr) return error;
    waiting = unread_bytes(s, ch);
  }
  *count = waiting;
  return waiting;
}

// GetSocketID and GetServiceName: the reply's result, then its socket id
// and name.
int service_transaction(D4Session* s, const std::uint8_t* packet, int length, int reply_code) {
  int r = transaction(s, packet, length, reply_code);
  if (r == 0 && s->reply_len < 9) r = kD4Malformed;
  if (r == 0) r = reply_result(s->reply[7], 10, kD4NoService);
  return r;
}

int get_socket_id(D4Session* s, const char* service) {
  const std::size_t n = service ? std::strlen(service) : 0;
  if (n < 1 || n > 40) return kD4BadArgument;
  std::uint8_t p[7 + 40];
  const int length = transaction_packet(p, static_cast<int>(7 + n), kD4GetSocketId);
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the packet holds the name, no NUL
  std::memcpy(p + 7, service, n);
  const int r = service_transaction(s, p, length, kD4GetSocketIdReply);
  return r < 0 ? r : s->reply[8];
}

int get_service_name(D4Session* s, int socket, char* name, int capacity) {
  if (socket < 1 || socket > 254 || name == nullptr || capacity < 1) return kD4BadArgument;
  std::uint8_t p[8];
  transaction_packet(p, 8, kD4GetServiceName);
  p[7] = static_cast<std::uint8_t>(socket);
  const int r = service_transaction(s, p, 8, kD4GetServiceNameReply);
  if (r < 0) return r;
  const int n = std::min(s->reply_len - 9, capacity - 1);
  std::memcpy(name, s->reply + 9, static_cast<std::size_t>(n));
  name[n] = '\0';
  return n;
}

}  // namespace

int d4_table(int initialise) {
  ZUTD_CHECK(pthread_mutex_lock(&g_table_mutex) == 0);
  for (D4Session& s : g_d4_sessions) {
    if (g_table_ready && s.device.load() != nullptr) {
      s.state.store(kSessionClosed);
      session_free(&s);
    }
  }
  if (initialise) {
    if (!g_table_ready) {
      for (D4Session& s : g_d4_sessions) {
        s.session_lock = EventCreate(0, 1);
        SectionInit(&s.device_lock);
        s.busy.store(0);
      }
      g_table_ready = true;
    }
  } else if (g_table_ready) {
    for (D4Session& s : g_d4_sessions) {
      close_event(s.session_lock);
      SectionDelete(&s.device_lock);
    }
    g_table_ready = false;
  }
  ZUTD_CHECK(pthread_mutex_unlock(&g_table_mutex) == 0);
  return 1;
}

namespace {

thread_local D4ConnectFailure g_connect_failure = {nullptr, 0};

// Keeps why the connect failed; `result` passes through.
int connect_failed(const char* step, int result) {
  g_connect_failure = {step, result};
  return result;
}

// Takes a free slot for `device` with its session lock held: -23 when the
// device has a session (or gets one meanwhile), -27 when no slot is free,
// -21 without a session lock, -34 when the lock stays taken.
int claim_slot(int* device, D4Session** slot) {
  // Never two sessions on one device.
  auto holds = [device](D4Session& s) {
    int* d = s.device.load();
    return d != nullptr && (d == device || *d == *device);
  };
  ZUTD_CHECK(pthread_mutex_lock(&g_table_mutex) == 0);
  D4Session* s = nullptr;
  int result = 0;
  if (std::any_of(std::begin(g_d4_sessions), std::end(g_d4_sessions), holds)) {
    result = kD4DeviceBusy;
  } else {
    for (D4Session& free_slot : g_d4_sessions) {
      if (free_slot.device.load() == nullptr) {
        s = &free_slot;
        break;
      }
    }
    if (s == nullptr) result = kD4NoSlot;
  }
  bool ready = g_table_ready;
  ZUTD_CHECK(pthread_mutex_unlock(&g_table_mutex) == 0);
  if (result != 0) return result;
  if (!ready || s->session_lock == nullptr) return kD4NoEvent;
  if (ObjectWait(s->session_lock, d4_timing().session_lock_ms) != kWaitSignalled) {
    return kD4SessionBusy;
  }
  ZUTD_CHECK(pthread_mutex_lock(&g_table_mutex) == 0);
  if (s->device.load() != nullptr ||
      std::any_of(std::begin(g_d4_sessions), std::end(g_d4_sessions), holds)) {
    result = kD4DeviceBusy;
  } else {
    s->device.store(device);
  }
  ZUTD_CHECK(pthread_mutex_unlock(&g_table_mutex) == 0);
  if (result != 0) {
    EventSet(s->session_lock);
    return result;
  }
  *slot = s;
  return 0;
}

// Drops what the printer sent before this session, then writes the entry
// command: -50 when it is not written whole.
int send_entry_command(D4Session* s) {
  int* device = s->device.load();
  SectionEnter(&s->device_lock);
  int n = 0;
  while (ReadDevice(device, s->scratch, 1024, &n) && n == 1024) {
  }
  SectionLeave(&s->device_lock);
  s->state.store(kSessionConnected);
  if (d4_write_packet(s, kEntryCommand, sizeof(kEntryCommand), kD4EntryReply) < 0) {
    return kD4EntryNotWritten;
  }
  return 0;
}

// Starts the receiver and waits for its delivery of the entry reply, which
// must carry result 0 (-52); the transaction lock is free from then on.
int await_entry(D4Session* s) {
  s->receiver_state.store(kReceiverRunning);
  EventReset(s->receiver_ended);
  EventSet(s->wake);
  s->receiver = ThreadCreate(kD4ReceiverStack, d4_receiver, s);
  ZUTD_CHECK(s->receiver != nullptr);
  int result = await_entry_reply(s);
  if (result == 0 && d4_fatal(s->receiver_error.load())) {
    result = s->receiver_error.load();
  } else if (result == 0 && (s->reply_len < 8 || s->reply[6] != kD4EntryReply)) {
    result = kD4NotReady;
  } else if (result == 0 && s->reply[7] != 0) {
    result = kD4EntryRefused;
  }
  int expected = kD4EntryReply;
  s->pending_reply.compare_exchange_strong(expected, 0);
  EventSet(s->transaction_lock);
  return result;
}

// Init with revision 0x10: reply results 1, 2 and 11 give -1, -2 and -11,
// any other but 0 -85.
int run_init(D4Session* s) {
  std::uint8_t p[8];
  transaction_packet(p, 8, kD4Init);
  p[7] = 0x10;  // revision
  const int result = transaction(s, p, 8, kD4InitReply);
  if (result != 0) return result;
  switch (s->reply[7]) {
    case 0:
      return 0;
    case 1:
    case 2:
    case 11:
      return -s->reply[7];
    default:
      return kD4BadResult;
  }
}

// The steps of a connect once the slot is held, in order.
struct ConnectStep {
  const char* name;
  int (*run)(D4Session* s);
};
const ConnectStep kConnectSteps[] = {
    {"events", [](D4Session* s) { return session_setup(s, s->device.load()); }},
    {"entry command", send_entry_command},
    {"entry reply", await_entry},
    {"Init", run_init},
};

// Which operations a session must allow.
enum class Entry { kConnected, kAny };

// The entry check of every public operation on a session: a slot with a
// device, connected when `need` asks it, and its session lock taken (then
// to be ended with op_end). 0 or the refusal.
int op_enter(D4Session* s, Entry need, const D4GiveUp* give_up = nullptr) {
  const int r = slot_check(s);
  if (r != 0) return r;
  if (need == Entry::kConnected && s->state.load() != kSessionConnected) return kD4NotReady;
  return op_begin(s, give_up);
}

}  // namespace

D4ConnectFailure d4_connect_failure() {
  return g_connect_failure;
}

int d4_connect(int* device, D4Session** session) {
  g_connect_failure = {nullptr, 0};
  if (session != nullptr) *session = nullptr;
  if (device == nullptr || session == nullptr) return connect_failed("arguments", kD4BadArgument);
  D4Session* s = nullptr;
  int result = claim_slot(device, &s);
  if (result != 0) return connect_failed("slot", result);

  s->busy.fetch_add(1);
  for (const ConnectStep& step : kConnectSteps) {
    result = step.run(s);
    if (result != 0) {
      connect_failed(step.name, result);
      break;
    }
  }
  if (result == 0) {
    s->state.store(kSessionConnected);
    *session = s;
  } else {
    s->state.store(kSessionClosed);
  }
  return op_end(s, result);
}

int d4_open_channel(D4Session* s, int socket) {
  const int r = op_enter(s, Entry::kConnected);
  if (r != 0) return r;
  return op_end(s, open_channel(s, socket));
}

int d4_close_channel(D4Session* s, int socket) {
  // A failed session has nothing left to close.
  if (slot_check(s) == 0 && s->state.load() == kSessionFailed) return 0;
  const int r = op_enter(s, Entry::kAny);
  if (r != 0) return r;
  if (socket < 1 || socket > 254) return op_end(s, kD4BadArgument);
  return op_end(s, close_channel(s, socket));
}

int d4_write(D4Session* s, int socket, const void* data, int size, int* written,
             const D4GiveUp* give_up) {
  int scratch = 0;
  if (written == nullptr) written = &scratch;
  *written = 0;
  const int r = op_enter(s, Entry::kConnected, give_up);
  if (r != 0) return r;
  return op_end(
      s, write_channel(s, socket, static_cast<const std::uint8_t*>(data), size, written, give_up));
}

int d4_read(D4Session* s, int socket, void* buffer, int size, int* count) {
  int scratch = 0;
  if (count == nullptr) count = &scratch;
  *count = 0;
  const int r = op_enter(s, Entry::kConnected);
  if (r != 0) return r;
  if (buffer == nullptr)
    return op_end(s, query_channel(s, socket, d4_timing().data_wait_ms, count));
  return op_end(s, read_channel(s, socket, static_cast<std::uint8_t*>(buffer), size, count));
}

int d4_read_message(D4Session* s, int socket, void* buffer, int size, int* count, int* ended) {
  int scratch = 0;
  int end_scratch = 0;
  if (count == nullptr) count = &scratch;
  if (ended == nullptr) ended = &end_scratch;
  *count = 0;
  *ended = 0;
  if (buffer == nullptr) return kD4BadArgument;
  const int r = op_enter(s, Entry::kConnected);
  if (r != 0) return r;
  return op_end(s, read_channel(s, socket, static_cast<std::uint8_t*>(buffer), size, count, ended));
}

int d4_read_wait(D4Session* s, int socket, std::int64_t wait_ms, int* count) {
  int scratch = 0;
  if (count == nullptr) count = &scratch;
  *count = 0;
  const int r = op_enter(s, Entry::kConnected);
  if (r != 0) return r;
  return op_end(s, query_channel(s, socket, wait_ms, count));
}

int d4_get_socket_id(D4Session* s, const char* service) {
  const int r = op_enter(s, Entry::kConnected);
  if (r != 0) return r;
  return op_end(s, get_socket_id(s, service));
}

int d4_get_service_name(D4Session* s, int socket, char* name, int capacity) {
  const int r = op_enter(s, Entry::kConnected);
  if (r != 0) return r;
  return op_end(s, get_service_name(s, socket, name, capacity));
}

int d4_disconnect(D4Session* s) {
  const int r = op_enter(s, Entry::kAny);
  if (r != 0) return r;
  bool fatal = false;
  while (s->channels != nullptr && !fatal) {
    SectionEnter(&s->channel_lock);
    int socket = s->channels != nullptr ? s->channels->socket : 0;
    SectionLeave(&s->channel_lock);
    if (socket == 0) break;
    fatal = d4_fatal(close_channel(s, socket));
  }
  if (!fatal && s->state.load() == kSessionConnected) {
    std::uint8_t p[7];
    transaction(s, p, transaction_packet(p, 7, kD4Exit), kD4ExitReply);
  }
  // A size query still waiting ends now rather than at its time limit.
  if (s->awaited_channel.exchange(0) != 0) EventSet(s->data_event);
  // Operations still waiting for the session lock get their turn first.
  while (s->busy.load() > 1) {
    EventSet(s->session_lock);
    DelayMs(d4_timing().disconnect_step_ms);
    ObjectWait(s->session_lock, 0);
  }
  s->state.store(kSessionClosed);
  return op_end(s, 0);
}

int d4_connected(D4Session* s) {
  return slot_check(s) == 0 && s->state.load() == kSessionConnected ? 1 : 0;
}

int d4_probe_receiver(int* fd, const D4ReceiveProbe& probe) {
  static D4Session session;  // one probe at a time
  D4Session* s = &session;
  SectionInit(&s->device_lock);
  s->busy.store(0);
  int error = session_setup(s, fd);
  ZUTD_CHECK(error == 0);
  s->state.store(kSessionConnected);
  for (int socket : {kD4ControlSocket, kD4DataSocket}) {
    SocketSizes sizes = sizes_for(socket);
    D4Channel* ch = static_cast<D4Channel*>(LocalAlloc(0, sizeof(D4Channel)));
    ch->socket = socket;
    ch->h2p_size = static_cast<std::uint16_t>(sizes.h2p);
    ch->p2h_size = static_cast<std::uint16_t>(sizes.p2h);
    ch->send_credit = probe.send_credit;
    ch->granted_credit = probe.granted_credit;
    ch->send_buffer = static_cast<std::uint8_t*>(LocalAlloc(0, sizes.h2p));
    ch->recv_size = sizes.receive_buffer;
    ch->recv_buffer = static_cast<std::uint8_t*>(LocalAlloc(0, ch->recv_size));
    ch->next = s->channels;
    if (s->channels != nullptr) s->channels->prev = ch;
    s->channels = ch;
  }
  for (int round = 0; round < probe.rounds; ++round) {
    if (s->pending_reply.load() == 0) s->pending_reply.store(probe.pending_reply);
    if (s->awaited_channel.load() == 0) s->awaited_channel.store(probe.awaited_channel);
    if (d4_receive_round(s, 1) == 0) break;
    if (d4_fatal(s->receiver_error.load())) break;
    // A reader drains what arrived, as d4_read would.
    SectionEnter(&s->channel_lock);
    for (D4Channel* ch = s->channels; ch != nullptr; ch = ch->next) {
      ch->read_pos = ch->fill_pos = 0;
      ch->message_end_count = 0;
    }
    SectionLeave(&s->channel_lock);
  }
  error = s->receiver_error.load();
  session_free(s);
  SectionDelete(&s->device_lock);
  return error;
}
