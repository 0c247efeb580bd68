// IEEE 1284.4 receiver: the only reader of the device. It reads while a
// transaction awaits its reply or a reader awaits data, checks every packet,
// delivers replies, appends channel data with credit accounting and answers
// the printer's own commands.
#include "daemon/d4receiver.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "daemon/d4link-testing.h"
#include "daemon/d4session.h"
#include "daemon/timing.h"

namespace {

constexpr std::int64_t kWakeWaitMs = 24LL * 60 * 60 * 1000;

std::atomic<void (*)(std::int64_t)> g_empty_read_hook{nullptr};
std::atomic<long> g_reads{0};

// Bytes to read for the awaited reply: the whole reply, else a header.
int read_size_for(int pending) {
  switch (pending) {
    case kD4InitReply:
      return 9;
    case kD4OpenChannelReply:
      return 16;
    case kD4CloseChannelReply:
    case kD4CreditReply:
      return 10;
    case kD4CreditRequestReply:
      return 12;
    case kD4ExitReply:
    case kD4EntryReply:
      return 8;
    case kD4GetSocketIdReply:
    case kD4GetServiceNameReply:
      return 9;
    default:
      return kD4HeaderSize;
  }
}

bool is_reply_code(int code) {
  return (code >= kD4InitReply && code <= kD4CreditRequestReply) || code == kD4ExitReply ||
         code == kD4GetSocketIdReply || code == kD4GetServiceNameReply || code == kD4EntryReply;
}

bool stopping(D4Session* s) {
  return s->receiver_state.load() == kReceiverStop;
}

// The receiver runs with cancellation held off, so that it is never
// cancelled holding a lock; its long waits, which hold none, let a stop
// that it does not answer in time cancel it (`session_free`). The frames
// of the receiver hold nothing that a cancellation would have to undo.
void allow_cancel() {
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
}
void hold_cancel() {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
}

// Waits for the device to have data for as long as a read that finds
// nothing takes, in short steps that look at the stop request. The wait
// holds no lock: the host's packets go out meanwhile. 0 when nothing came,
// 1 when there is something for the read (data, an end or a fault), 2 when
// the device has hung up.
int device_ready(D4Session* s) {
  constexpr std::int64_t kStepMs = 100;
  const DeviceTiming& t = device_timing();
  const std::int64_t deadline = NowMs() + 2LL * t.read_wait_ms + t.read_pause_ms;
  int ready = 0;
  allow_cancel();
  while (!stopping(s)) {
    const std::int64_t left = deadline - NowMs();
    const int r = WaitDeviceReadable(s->device.load(), std::min(left, kStepMs));
    if (r != 0) {
      ready = r == 2 ? 2 : 1;
      break;
    }
    if (left <= kStepMs) break;
  }
  hold_cancel();
  return ready;
}

// One device read: bytes read, 0 for none, or -53 once the device has hung
// up and holds nothing more: a printer that was reset or unplugged sends
// nothing on this link again, and the session fails at once rather than
// at the end of its waits. `failed` tells a read that failed or timed out
// from one that found the end of data. Only the read itself holds the
// device lock.
int read_device(D4Session* s, std::uint8_t* buffer, int count, bool* failed = nullptr) {
  int got = 0;
  g_reads.fetch_add(1, std::memory_order_relaxed);
  if (failed) *failed = true;
  const int ready = device_ready(s);
  if (ready == 0) return 0;
  SectionEnter(&s->device_lock);
  const int ok = ReadDevice(s->device.load(), buffer, count, &got);
  SectionLeave(&s->device_lock);
  if (got == 0 && ready == 2) return kD4NotConnected;
  if (failed) *failed = got == 0 && ok == 0;
  return got;
}

// Ends a reader's data wait.
void release_reader(D4Session* s) {
  if (s->awaited_channel.exchange(0) != 0) EventSet(s->data_event);
}

// Ends the pending transaction's wait without a reply.
void release_transaction(D4Session* s) {
  if (s->pending_reply.exchange(0) != 0) EventSet(s->reply_event);
  d4_release_abandoned(s);
}

int send_answer(D4Session* s, int length) {
  int r = d4_write_packet(s, s->rx_answer, length, 0);
  return r < 0 ? r : 2;
}

// Fills the fixed part of an answer on the transaction channel.
void answer_header(std::uint8_t* out, int length, int code, int result) {
  out[0] = 0;
  out[1] = 0;
  d4_put16(out + 2, static_cast<unsigned>(length));
  out[4] = 1;  // credit
  out[5] = 0;  // control
  out[6] = static_cast<std::uint8_t>(code);
  out[7] = static_cast<std::uint8_t>(result);
}

// The printer's own commands are answered whenever they arrive, from a
// buffer of their own; a pending transaction keeps waiting for its reply.
int answer_command(D4Session* s, const std::uint8_t* p) {
  std::uint8_t* out = s->rx_answer;
  int code = p[6];
  if (code == kD4Exit) {
    answer_header(out, 8, kD4ExitReply, 0);
    int r = send_answer(s, 8);
    s->state.store(kSessionClosed);
    release_transaction(s);
    release_reader(s);
    return r;
  }

  int psid = p[7];
  int ssid = p[8];
  if (psid != ssid) return kD4Malformed;
  if (code == kD4CloseChannel) {
    int result = 8;
    if (psid == 0) {
      result = 3;
    } else {
      SectionEnter(&s->channel_lock);
      D4Channel* ch = d4_find_channel(s, psid);
      if (ch != nullptr) {
        result = 0;
        if (ch->state == kChannelOpen) ch->state = kChannelClosedByPrinter;
      }
      SectionLeave(&s->channel_lock);
      if (result == 0 && s->awaited_channel.load() == psid) release_reader(s);
    }
    answer_header(out, 10, kD4CloseChannelReply, result);
    out[8] = static_cast<std::uint8_t>(psid);
    out[9] = static_cast<std::uint8_t>(ssid);
    return send_answer(s, 10);
  }

  if (psid == 0) return kD4Malformed;
  unsigned amount = d4_get16(p + 9);
  int result = 8;
  unsigned granted = 0;
  SectionEnter(&s->channel_lock);
  D4Channel* ch = d4_find_channel(s, psid);
  if (ch != nullptr && code == kD4Credit) {
    if (static_cast<unsigned>(ch->send_credit) + amount > 0xFFFF) {
      result = 7;
    } else {
      ch->send_credit += static_cast<std::int32_t>(amount);
      result = 0;
    }
  } else if (ch != nullptr) {
    // Granted in full; the credit counter itself never passes 16 bits.
    granted = std::min(amount, 0xFFFFu - static_cast<unsigned>(ch->granted_credit));
    ch->granted_credit += static_cast<std::int32_t>(granted);
    result = 0;
  }
  SectionLeave(&s->channel_lock);

  if (code == kD4Credit) {
    answer_header(out, 10, kD4CreditReply, result);
    out[8] = static_cast<std::uint8_t>(psid);
    out[9] = static_cast<std::uint8_t>(ssid);
    return send_answer(s, 10);
  }
  answer_header(out, 12, kD4CreditRequestReply, result);
  out[8] = static_cast<std::uint8_t>(psid);
  out[9] = static_cast<std::uint8_t>(ssid);
  d4_put16(out + 10, granted);
  return send_answer(s, 12);
}

int receive_transaction(D4Session* s, int have, int length) {
  if (length < 7 || length > kD4MaxTransaction) return kD4Malformed;
  int in_hand = std::min(have, length);
  std::memcpy(s->rx_packet, s->rx_head, static_cast<std::size_t>(in_hand));
  if (have > length) {
    s->rx_have = have - length;
    std::memmove(s->rx_head, s->rx_head + length, static_cast<std::size_t>(s->rx_have));
  }
  if (in_hand < length) {
    int n = d4_read_exact(s, s->rx_packet + in_hand, length - in_hand);
    if (n == kD4NotConnected) return n;
    if (n != length - in_hand) return kD4Malformed;
  }
  return d4_handle_transaction(s, s->rx_packet, length);
}

int receive_data(D4Session* s, int have, int length, int socket) {
  if (length < kD4HeaderSize) return kD4Malformed;
  int payload = length - kD4HeaderSize;
  int in_hand = std::min(have, length) - kD4HeaderSize;
  unsigned credit = s->rx_head[4];
  const bool message_end = (s->rx_head[5] & 1) != 0;
  std::memcpy(s->scratch, s->rx_head + kD4HeaderSize, static_cast<std::size_t>(in_hand));
  if (have > length) {
    s->rx_have = have - length;
    std::memmove(s->rx_head, s->rx_head + length, static_cast<std::size_t>(s->rx_have));
  }

  // Every length is checked against the channel before a byte is copied.
  int result = 0;
  bool drop = false;
  SectionEnter(&s->channel_lock);
  D4Channel* ch = d4_find_channel(s, socket);
  if (ch == nullptr) {
    result = kD4ChannelClosed;
  } else if (ch->state != kChannelOpen) {
    drop = true;
    // NOLINTNEXTLINE(bugprone-branch-clone): one check per reason, in order
  } else if (ch->granted_credit <= 0) {
    result = kD4NoCredit;
  } else if (length > ch->p2h_size) {
    result = kD4TooLarge;
  } else if (static_cast<unsigned>(ch->send_credit) + credit > 0xFFFF) {
    result = kD4CreditOverflow;
  } else if (static_cast<std::size_t>(payload) > ch->recv_size - ch->fill_pos) {
    // Only a printer that sends beyond the room its credit allowed gets here.
    result = kD4NoCredit;
  }
  SectionLeave(&s->channel_lock);
  if (result != 0) return result;

  if (in_hand < payload) {
    int n = d4_read_exact(s, s->scratch + in_hand, payload - in_hand);
    if (n == kD4NotConnected) return n;
    if (n != payload - in_hand) return kD4Malformed;
  }
  if (drop) return 2;

  bool for_reader = false;
  SectionEnter(&s->channel_lock);
  ch = d4_find_channel(s, socket);
  if (ch != nullptr && ch->state == kChannelOpen &&
      static_cast<std::size_t>(payload) <= ch->recv_size - ch->fill_pos) {
    std::memcpy(ch->recv_buffer + ch->fill_pos, s->scratch, static_cast<std::size_t>(payload));
    ch->fill_pos += static_cast<std::size_t>(payload);
    if (message_end) {
      // A full list runs the last two messages together.
      if (ch->message_end_count == kD4MessageEnds) --ch->message_end_count;
      ch->message_ends[ch->message_end_count++] = ch->fill_pos;
    }
    ch->granted_credit -= 1;
    ch->send_credit += static_cast<std::int32_t>(credit);
    for_reader = true;
  }
  SectionLeave(&s->channel_lock);
  if (for_reader && s->awaited_channel.load() == socket) release_reader(s);
  return 2;
}

// Reads and handles one packet. 0 when nothing was read, 2 when a packet was
// handled, or an error. `data_socket` receives the socket of channel data.
int receive_packet(D4Session* s, int* data_socket) {
  *data_socket = 0;
  int want = read_size_for(s->pending_reply.load());
  int have = s->rx_have;
  bool whole = have >= kD4HeaderSize && have >= static_cast<int>(d4_get16(s->rx_head + 2));
  if (have < want && !whole) {
    const int n = read_device(s, s->rx_head + have, want - have);
    if (n < 0) return n;
    have += n;
  }
  if (have == 0) return 0;
  s->rx_have = 0;
  if (have < kD4HeaderSize) {
    // A header split by the device: give its rest the time a packet gets.
    int n = d4_read_exact(s, s->rx_head + have, kD4HeaderSize - have);
    if (n == kD4NotConnected) return n;
    if (n > 0) have += n;
    if (have < kD4HeaderSize) return kD4ShortPacket;
  }

  int psid = s->rx_head[0];
  int ssid = s->rx_head[1];
  int length = static_cast<int>(d4_get16(s->rx_head + 2));
  if (psid != ssid) return kD4Malformed;
  if (psid == 0) return receive_transaction(s, have, length);
  *data_socket = psid;
  return receive_data(s, have, length, psid);
}

std::int64_t backoff_for(int empty_reads) {
  const D4Timing& t = d4_timing();
  int step = std::min((empty_reads - 1) / 10, 3);
  return t.backoff_ms[step];
}

// If the awaited channel already holds data, the reader need not wait.
void release_reader_with_data(D4Session* s) {
  int socket = s->awaited_channel.load();
  if (socket == 0) return;
  SectionEnter(&s->channel_lock);
  D4Channel* ch = d4_find_channel(s, socket);
  bool ready = ch != nullptr && ch->fill_pos > ch->read_pos;
  SectionLeave(&s->channel_lock);
  if (ready) release_reader(s);
}

}  // namespace

void d4_set_empty_read_hook(void (*hook)(std::int64_t)) {
  g_empty_read_hook.store(hook);
}

long d4_receiver_reads() {
  return g_reads.load(std::memory_order_relaxed);
}

int d4_check_length(const std::uint8_t* p, int size) {
  if (size < 7 || p[0] != 0 || p[1] != 0 || p[2] != 0) return kD4Malformed;
  int length = p[3];
  int exact = 0;
  int at_least = 6;
  switch (p[6]) {
    case kD4Error:
      exact = 10;
      break;
    case kD4Init:
      exact = 8;
      break;
    case kD4OpenChannel:
      exact = 17;
      break;
    case kD4CloseChannel:
      exact = 10;
      break;
    case kD4Credit:
      exact = 11;
      break;
    case kD4CreditRequest:
      exact = 13;
      break;
    case kD4Exit:
      exact = 7;
      break;
    case kD4GetSocketId:
      at_least = 7;
      break;
    case kD4GetServiceName:
      exact = 8;
      break;
    case kD4EntryCode:
      exact = 27;
      break;
    case kD4InitReply:
      exact = 9;
      break;
    case kD4OpenChannelReply:
      exact = 16;
      break;
    // NOLINTNEXTLINE(bugprone-branch-clone): one length per reply, as the protocol lists them
    case kD4CloseChannelReply:
      exact = 10;
      break;
    case kD4CreditReply:
      exact = 10;
      break;
    case kD4CreditRequestReply:
      exact = 12;
      break;
    case kD4ExitReply:
      exact = 8;
      break;
    case kD4GetSocketIdReply:
    case kD4GetServiceNameReply:
      at_least = 9;
      break;
    case kD4EntryReply:
      exact = 8;
      break;
    default:
      break;
  }
  if (exact != 0) return length == exact ? 0 : kD4Malformed;
  return length >= at_least ? 0 : kD4Malformed;
}

int d4_handle_transaction(D4Session* s, const std::uint8_t* p, int length) {
  if (d4_check_length(p, length) != 0) return kD4Malformed;
  int code = p[6];
  if (code == kD4CloseChannel || code == kD4Credit || code == kD4CreditRequest || code == kD4Exit) {
    return answer_command(s, p);
  }
  int pending = s->pending_reply.load();
  // The answer to an entry command sent again may follow the one that
  // counted.
  if (code == kD4EntryReply && pending != kD4EntryReply && s->surplus_entries.load() > 0) {
    s->surplus_entries.fetch_sub(1);
    return 2;
  }
  if (pending == 0) return code == kD4Init ? kD4Malformed : kD4UnexpectedReply;
  if (code == kD4Error) return kD4PrinterError;
  if (is_reply_code(code)) {
    if (code != pending) return kD4UnexpectedReply;
    std::memcpy(s->reply, p, static_cast<std::size_t>(length));
    s->reply_len = length;
    if (s->pending_reply.compare_exchange_strong(pending, 0)) EventSet(s->reply_event);
    d4_release_abandoned(s);
    return 2;
  }
  if (code >= 0x80) return kD4UnknownCode;
  if (code == kD4Init || code == kD4OpenChannel || code == kD4GetSocketId ||
      code == kD4GetServiceName || code == kD4EntryCode) {
    return kD4Malformed;
  }
  return kD4UnknownCode;
}

int d4_read_exact(D4Session* s, std::uint8_t* buffer, int count) {
  std::int64_t deadline = NowMs() + d4_timing().read_exact_ms;
  int got = 0;
  bool last_failed = false;
  while (got < count) {
    if (s->state.load() != kSessionConnected) return kD4NotConnected;
    if (stopping(s)) break;
    bool failed = false;
    const int n = read_device(s, buffer + got, count - got, &failed);
    if (n == kD4NotConnected) return n;
    if (n > 0) {
      got += n;
      last_failed = false;
      continue;
    }
    last_failed = failed;
    if (NowMs() >= deadline) break;
  }
  if (got < count && last_failed) return kD4ReadFailed;
  return got;
}

int d4_receive_round(D4Session* s, int max_empty) {
  int empty_reads = 0;
  int packets = 0;
  while (!stopping(s) && !d4_fatal(s->receiver_error.load())) {
    if (s->abandoned.load() != 0 && NowMs() >= s->abandoned_until.load()) {
      // The reply that a caller stopped waiting for never came: the
      // session fails, as it would had the caller waited.
      s->receiver_error.store(kD4NoReply);
      s->state.store(kSessionFailed);
      release_transaction(s);
      release_reader(s);
      break;
    }
    bool reply_wanted = s->pending_reply.load() != 0;
    int reader = s->awaited_channel.load();
    if (!reply_wanted && reader == 0) break;

    int data_socket = 0;
    int r = receive_packet(s, &data_socket);
    if (d4_fatal(r)) {
      s->receiver_error.store(r);
      // A device that hung up is gone for whoever looks next, also when no
      // operation is inside the session to fail it.
      if (r == kD4NotConnected) s->state.store(kSessionFailed);
      release_transaction(s);
      release_reader(s);
      break;
    }
    s->receiver_error.store(0);

    if (r == 0) {
      ++empty_reads;
      release_reader(s);
      if (max_empty >= 0 && empty_reads >= max_empty) break;
      if (s->pending_reply.load() != 0) {
        allow_cancel();
        const std::int64_t pause = backoff_for(empty_reads);
        void (*hook)(std::int64_t) = g_empty_read_hook.load();
        if (hook != nullptr) hook(pause);
        DelayMs(pause);
        hold_cancel();
      }
      continue;
    }
    ++packets;
    empty_reads = 0;
    if (data_socket != 0 && reader != 0 && data_socket != reader) break;
  }
  return packets;
}

void* d4_receiver(void* arg) {
  D4Session* s = static_cast<D4Session*>(arg);
  hold_cancel();
  while (!stopping(s)) {
    if (d4_fatal(s->receiver_error.load())) {
      ObjectWait(s->wake, d4_timing().failed_idle_ms);
      continue;
    }
    ObjectWait(s->wake, kWakeWaitMs);
    if (stopping(s)) break;
    release_reader_with_data(s);
    d4_receive_round(s, -1);
    if (!stopping(s) && !d4_fatal(s->receiver_error.load()) &&
        (s->pending_reply.load() != 0 || s->awaited_channel.load() != 0)) {
      EventSet(s->wake);
    }
  }
  EventSet(s->receiver_ended);
  return nullptr;
}
