// The status and command server: a TCP listener on the loopback address,
// the request frames, the cached printer status and the printer commands on
// control channel 2.
#include "daemon/ryxd_comserv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "daemon/d4access.h"
#include "daemon/d4link.h"
#include "daemon/monotonic.h"
#include "daemon/timing.h"
#include "daemon/winfunc.h"
#include "vexa/daemon_packet.h"

namespace {

constexpr std::uint8_t kStatusCommand[5] = {'s', 't', 0x01, 0x00, 0x01};
constexpr std::uint8_t kResetCommand[5] = {'r', 's', 0x01, 0x00, 0x01};
constexpr char kStatusReplyTag[] = "@BDC ST2\r\n";
constexpr int kStatusReplyTagSize = 10;
constexpr int kTransferAttempts = 20;
constexpr int kStatusAttempts = 3;  // polls of one round when "ST:" is missing
constexpr int kDrainRounds = 16;    // pieces clear_replay_buffer drops at most
constexpr int kListenBacklog = 5;

// Sent once after each link-up, at the first poll of an idle printer.
std::atomic<bool> g_clock_pending{true};
// A failed poll is not repeated before the poll interval has passed, so
// that a printer without a usable status does not hold the link.
std::atomic<std::int64_t> g_next_poll_ms{0};

// Cartridge code by colour byte; colour 0 depends on the kind and position.
const char* cartridge_code(std::uint8_t kind, std::uint8_t colour, int index) {
  static const char* const kCodes[] = {"1101", "3202", "4304", "5408", "6210", "7320", "1101",
                                       "9440", "C140", "9020", "A040", "B080", "C040"};
  if (colour == 0) {
    if (kind == 11) return "B140";
    if (kind == 1 && (index == 2 || index == 5)) return "A140";
    return "1101";
  }
  if (colour >= sizeof kCodes / sizeof kCodes[0]) return nullptr;
  return kCodes[colour];
}

bool is_hex_state_digit(char c, const char* set) {
  return c != '\0' && std::strchr(set, c) != nullptr;
}

// One attempt of a transfer: bytes moved, 0 for none, -1 failure.
long transfer_once(int sock, void* buffer, std::size_t count, bool receive) {
  for (;;) {
    ssize_t n = receive ? recv(sock, buffer, count, MSG_DONTWAIT | MSG_NOSIGNAL)
                        : send(sock, buffer, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

int transfer_all(int sock, int count, void* buffer, bool receive) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  int done = 0;
  for (int attempt = 0; attempt < kTransferAttempts && done < count; ++attempt) {
    long n = transfer_once(sock, bytes + done, static_cast<std::size_t>(count - done), receive);
    if (n <= 0) return 1;
    done += static_cast<int>(n);
    if (done < count) DelayMs(daemon_timing().socket_retry_ms);
  }
  return done == count ? 0 : 1;
}

// The result packet, after dropping up to 100 bytes of a request whose end
// is not known when `drain` is set.
int send_result(int sock, int code, bool drain) {
  if (drain) {
    std::uint8_t junk[100];
    transfer_once(sock, junk, sizeof junk, true);
  }
  std::uint8_t packet[kDaemonResultPacketSize];
  daemon_packet_header(packet, 0);
  packet[5] = static_cast<std::uint8_t>(code);
  return sock_send_all(sock, sizeof packet, packet);
}

// Reads and drops `count` bytes of a refused request: 0, or 1 when they do
// not arrive.
int drain_exactly(int sock, long count) {
  std::uint8_t junk[256];
  while (count > 0) {
    int piece = static_cast<int>(std::min<long>(count, sizeof junk));
    if (sock_recv_all(sock, piece, junk) != 0) return 1;
    count -= piece;
  }
  return 0;
}

void send_clock(DaemonInfo* p_info) {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return;
  int year = local.tm_year + 1900;
  std::uint8_t command[12] = {'t',
                              'i',
                              0x08,
                              0x00,
                              0x00,
                              static_cast<std::uint8_t>(year >> 8),
                              static_cast<std::uint8_t>(year),
                              static_cast<std::uint8_t>(local.tm_mon + 1),
                              static_cast<std::uint8_t>(local.tm_mday),
                              static_cast<std::uint8_t>(local.tm_hour),
                              static_cast<std::uint8_t>(local.tm_min),
                              static_cast<std::uint8_t>(local.tm_sec)};
  std::uint8_t reply[kDaemonReplyMax];
  int length = sizeof reply;
  write_prt_command(p_info, command, sizeof command, reply, &length);
}

// Stores one status reply: the binary form becomes a status text, any
// other reply is kept as the printer sent it.
void store_status(DaemonInfo* p_info, const std::uint8_t* reply, int length) {
  if (length >= 8 && reply[7] == '2') {
    if (length >= kStatusReplyTagSize &&
        std::memcmp(reply, kStatusReplyTag, kStatusReplyTagSize) == 0) {
      p_info->status_length = build_status_text(reply, length, p_info->status_text);
    } else {
      p_info->status_length = 0;
    }
    return;
  }
  int n = std::min<int>(length, sizeof p_info->status_text);
  std::memcpy(p_info->status_text, reply, static_cast<std::size_t>(n));
  if (n < static_cast<int>(sizeof p_info->status_text)) p_info->status_text[n] = '\0';
  p_info->status_length = n;
}

struct Client {
  int fd;
  std::int64_t last_frame_ms;  // when it connected or last sent a whole frame
  bool busy;                   // its printer command is queued or out
};

struct Server {
  DaemonInfo* p_info;
  std::vector<pollfd> fds;            // the listener first, then the clients ...
  std::vector<Client> clients;        // ... in this order
  std::deque<DeferredCommand> queue;  // printer commands waiting for the channel
  bool exchanging = false;
  DeferredCommand current;  // the command out; its sock is -1 once its client left
  PrinterExchange exchange;
};

void drop_client(Server* server, std::size_t index) {
  int fd = server->fds[index].fd;
  shutdown(fd, SHUT_RDWR);
  close(fd);
  server->fds.erase(server->fds.begin() + static_cast<long>(index));
  server->clients.erase(server->clients.begin() + static_cast<long>(index - 1));
  if (server->exchanging && server->current.sock == fd) server->current.sock = -1;
  auto& q = server->queue;
  q.erase(
      std::remove_if(q.begin(), q.end(), [fd](const DeferredCommand& c) { return c.sock == fd; }),
      q.end());
  if (server->clients.empty()) reset_sysflags(server->p_info, kSysClient);
}

std::size_t client_index(const Server& server, int fd) {
  for (std::size_t i = 1; i < server.fds.size(); ++i)
    if (server.fds[i].fd == fd) return i;
  return 0;
}

// The connection that has been idle longest, not counting those whose
// command is out; 0 when there is none.
std::size_t oldest_idle(const Server& server) {
  std::size_t oldest = 0;
  for (std::size_t i = 1; i < server.fds.size(); ++i) {
    const Client& c = server.clients[i - 1];
    if (c.busy) continue;
    if (oldest == 0 || c.last_frame_ms < server.clients[oldest - 1].last_frame_ms) oldest = i;
  }
  return oldest;
}

void accept_clients(Server* server) {
  bool accepted = false;
  for (;;) {
    int fd = accept4(server->fds[0].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Idle connections never lock a new client out: the one idle longest
    // makes room.
    if (server->clients.size() >= static_cast<std::size_t>(kComservMaxClients)) {
      const std::size_t victim = oldest_idle(*server);
      if (victim == 0) {
        close(fd);
        continue;
      }
      drop_client(server, victim);
    }
    server->fds.push_back({fd, POLLIN, 0});
    server->clients.push_back({fd, mono_now_ms(), false});
    set_sysflags(server->p_info, kSysClient);
    accepted = true;
  }
  // The device loop connects meanwhile.
  if (accepted && !is_sysflags(server->p_info, kSysLinkUp)) {
    DelayMs(daemon_timing().accept_pause_ms);
  }
}

// A connection that has not sent a whole frame for a while is closed, so
// that clients that never speak cannot fill the server.
void close_idle_clients(Server* server) {
  const std::int64_t now = mono_now_ms();
  const std::int64_t limit = daemon_timing().idle_client_ms;
  for (std::size_t i = server->fds.size(); i-- > 1;) {
    const Client& c = server->clients[i - 1];
    if (!c.busy && now - c.last_frame_ms >= limit) drop_client(server, i);
  }
}

// The reply of a finished command, and its client served again.
void finish_command(Server* server) {
  DeferredCommand& c = server->current;
  const PrinterExchange& e = server->exchange;
  server->exchanging = false;
  if (c.kind == DeferredCommand::Kind::kPassThrough && e.length == 0) check_link(server->p_info);
  if (c.sock < 0) return;
  if (c.kind == DeferredCommand::Kind::kReset)
    send_result(c.sock, kDaemonDone, false);
  else if (e.length == 0)
    send_result(c.sock, kDaemonNoPrinter, false);
  else
    send_data_reply(c.sock, e.length, e.reply);
  const std::size_t i = client_index(*server, c.sock);
  if (i != 0) {
    server->fds[i].events = POLLIN;
    server->clients[i - 1].busy = false;
    server->clients[i - 1].last_frame_ms = mono_now_ms();
  }
}

// Starts the next queued printer command, or takes the one out a step on.
// The steps are short, so that the other clients are served meanwhile.
void advance_commands(Server* server) {
  if (!server->exchanging) {
    if (server->queue.empty()) return;
    server->current = server->queue.front();
    server->queue.pop_front();
    server->exchanging = true;
    if (!is_sysflags(server->p_info, kSysLinkUp)) {
      server->exchange.length = 0;
      finish_command(server);
      return;
    }
    exchange_begin(server->p_info, &server->exchange, server->current.payload,
                   server->current.length);
  }
  if (exchange_step(server->p_info, &server->exchange, daemon_timing().command_step_ms))
    finish_command(server);
}

// The exit handler of the server thread.
void comserv_cleanup(Server* server) {
  for (const pollfd& p : server->fds) {
    shutdown(p.fd, SHUT_RDWR);
    close(p.fd);
  }
  server->fds.clear();
  if (!server->clients.empty()) reset_sysflags(server->p_info, kSysClient);
  server->clients.clear();
  server->queue.clear();
  if (!is_sysflags(server->p_info, kSysQuit)) set_sysflags(server->p_info, kSysQuit);
  server->p_info->comserv_state.store(2);
}

struct CleanupOnExit {
  Server* server;
  ~CleanupOnExit() { comserv_cleanup(server); }
};

// "cancel": the job end flag, a wait for the pump, then the printer reset,
// here or (with `deferred`) by the server between its clients.
void serve_cancel(DaemonInfo* p_info, DeferredCommand* deferred) {
  const DaemonTiming& t = daemon_timing();
  set_sysflags(p_info, kSysJobEnd);
  for (int pass = 0; pass < 100 && is_sysflags(p_info, kSysPrinting); ++pass) {
    DelayMs(t.cancel_step_ms);
  }
  DelayMs(t.cancel_settle_ms);
  if (deferred != nullptr) {
    deferred->kind = DeferredCommand::Kind::kReset;
    deferred->length = sizeof kResetCommand;
    std::memcpy(deferred->payload, kResetCommand, sizeof kResetCommand);
    return;
  }
  std::uint8_t reply[kDaemonReplyMax];
  int length = sizeof reply;
  write_prt_command(p_info, kResetCommand, sizeof kResetCommand, reply, &length);
}

// Drops the bytes that wait on control channel 2 already; reads of the
// receive buffer only, which never wait for the printer. The caller holds
// the engine lock.
void drop_unread(DaemonInfo* p_info) {
  std::uint8_t junk[kDaemonReplyMax];
  int n = 0;
  for (int round = 0; round < kDrainRounds; ++round) {
    if (d4_read(p_info->session, kD4ControlSocket, junk, sizeof junk, &n) <= 0) break;
  }
}

// Reads the `waiting` reply bytes, keeping what fits.
void take_reply(DaemonInfo* p_info, PrinterExchange* e, int waiting) {
  enter_critical(p_info->wryx_accsess_critical);
  std::uint8_t work[kDaemonReplyMax];
  for (int taken = 0; taken < waiting;) {
    int piece = std::min<int>(waiting - taken, sizeof work);
    if (channel_read(p_info, kD4ControlSocket, work, &piece) != 0) break;
    const int keep = std::min<int>(piece, static_cast<int>(sizeof e->reply) - e->length);
    if (keep > 0) std::memcpy(e->reply + e->length, work, static_cast<std::size_t>(keep));
    e->length += std::max(keep, 0);
    taken += piece;
  }
  leave_critical(p_info->wryx_accsess_critical);
}

}  // namespace

const std::uint8_t* find_status_field(int type, const std::uint8_t* reply, int reply_length,
                                      int* length) {
  int at = kStatusReplyTagSize;
  while (at + 2 <= reply_length) {
    int field_length = reply[at + 1];
    if (at + 2 + field_length > reply_length) return nullptr;
    if (reply[at] == type) {
      *length = field_length;
      return reply + at + 2;
    }
    at += 2 + field_length;
  }
  return nullptr;
}

int build_status_text(const std::uint8_t* reply, int reply_length, char text[256]) {
  int n = 0;
  text[0] = '\0';
  auto room = [&n](int more) { return n + more <= kStatusTextMax; };
  auto add = [&n, text](const char* piece) {
    int len = static_cast<int>(std::strlen(piece));
    std::memcpy(text + n, piece, static_cast<std::size_t>(len));
    n += len;
    text[n] = '\0';
  };
  char piece[16];
  int length = 0;
  auto one_byte_piece = [&](int type, const char* tag) {
    const std::uint8_t* f = find_status_field(type, reply, reply_length, &length);
    if (f == nullptr || length < 1 || !room(6)) return;
    std::snprintf(piece, sizeof piece, "%s%02X;", tag, f[0]);
    add(piece);
  };

  one_byte_piece(0x01, "ST:");
  one_byte_piece(0x02, "ER:");

  // The ink field: entry size, then entries of kind, colour and level.
  int ink_length = 0;
  const std::uint8_t* ink = find_status_field(0x0F, reply, reply_length, &ink_length);
  int entry_size = ink != nullptr && ink_length >= 1 ? ink[0] : 0;
  // An entry needs its level byte; the count never reaches past the field.
  int entries = entry_size >= 3 ? (ink_length - 1) / entry_size : 0;
  if (entries > 0 && room(2 * entries + 4)) {
    add("IQ:");
    for (int i = 0; i < entries; ++i) {
      std::snprintf(piece, sizeof piece, "%02X", ink[1 + i * entry_size + 2]);
      add(piece);
    }
    add(";");
  }

  const std::uint8_t* warning = find_status_field(0x04, reply, reply_length, &length);
  for (int i = 0; warning != nullptr && i < length; ++i) {
    if (warning[i] >= 0x10 && warning[i] <= 0x19) {
      if (room(6)) {
        std::snprintf(piece, sizeof piece, "WR:%02X;", warning[i]);
        add(piece);
      }
      break;
    }
  }

  if (entries > 0) {
    // An unknown colour leaves no usable status, whatever room is left.
    const char* codes[256];
    for (int i = 0; i < entries; ++i) {
      const std::uint8_t* entry = ink + 1 + i * entry_size;
      codes[i] = cartridge_code(entry[0], entry[1], i + 1);
      if (codes[i] == nullptr) {
        text[0] = '\0';
        return 0;
      }
    }
    if (room(4 * entries + 5)) {
      add("INK:");
      for (int i = 0; i < entries; ++i)
        add(codes[i]);
      add(";");
    }
  }

  one_byte_piece(0x27, "BI:");
  return n + 1;
}

int sock_recv_all(int sock, int count, void* buffer) {
  return transfer_all(sock, count, buffer, true);
}

int sock_send_all(int sock, int count, const void* data) {
  return transfer_all(sock, count, const_cast<void*>(data), false);
}

int send_result_reply(int sock, int code) {
  return send_result(sock, code, true);
}

int send_data_reply(int sock, int length, const void* data) {
  if (length < 1 || length > kDaemonReplyMax) return 1;
  std::uint8_t packet[kDaemonPacketHeaderSize + kDaemonReplyMax];
  daemon_packet_header(packet, static_cast<unsigned>(length));
  std::memcpy(packet + kDaemonPacketHeaderSize, data, static_cast<std::size_t>(length));
  return sock_send_all(sock, kDaemonPacketHeaderSize + length, packet);
}

void exchange_begin(DaemonInfo* p_info, PrinterExchange* e, const std::uint8_t* command,
                    int command_length) {
  e->length = 0;
  enter_critical(p_info->wryx_accsess_critical);
  // A reply that came after its command gave up is not this command's.
  if (p_info->session != nullptr) drop_unread(p_info);
  int written = command_length;
  channel_write(p_info, kD4ControlSocket, command, &written);
  leave_critical(p_info->wryx_accsess_critical);
  if (written <= 0) {
    e->phase = PrinterExchange::Phase::kDone;
    return;
  }
  e->phase = PrinterExchange::Phase::kPause;
  e->until = mono_now_ms() + daemon_timing().reply_pause_ms;
}

bool exchange_step(DaemonInfo* p_info, PrinterExchange* e, std::int64_t step_ms) {
  const DaemonTiming& t = daemon_timing();
  std::int64_t now = mono_now_ms();
  if (e->phase == PrinterExchange::Phase::kPause) {
    if (now < e->until) DelayMs(std::min(step_ms, e->until - now));
    now = mono_now_ms();
    if (now < e->until) return false;
    e->phase = PrinterExchange::Phase::kWait;
    e->until = now + t.reply_wait_ms;
  }
  if (e->phase == PrinterExchange::Phase::kWait) {
    int waiting = 0;
    const std::int64_t wait = std::max<std::int64_t>(1, std::min(step_ms, e->until - now));
    if (channel_wait(p_info, kD4ControlSocket, wait, &waiting) == 0 && waiting > 0) {
      take_reply(p_info, e, waiting);
      e->phase = PrinterExchange::Phase::kDone;
    } else if (mono_now_ms() >= e->until) {
      e->phase = PrinterExchange::Phase::kDone;
    }
  }
  return e->phase == PrinterExchange::Phase::kDone;
}

int write_prt_command(DaemonInfo* p_info, const std::uint8_t* command, int command_length,
                      std::uint8_t* reply, int* reply_length) {
  const int capacity = *reply_length;
  *reply_length = 0;
  PrinterExchange e;
  exchange_begin(p_info, &e, command, command_length);
  // One step for the pause and one wait for the reply.
  while (!exchange_step(p_info, &e, daemon_timing().reply_wait_ms)) {
  }
  *reply_length = std::min(e.length, std::max(capacity, 0));
  std::memcpy(reply, e.reply, static_cast<std::size_t>(*reply_length));
  return *reply_length == 0 ? 1 : 0;
}

void clear_replay_buffer(DaemonInfo* p_info) {
  // What the printer still sends of a reply; a short wait tells that it
  // has stopped.
  for (int round = 0; round < kDrainRounds; ++round) {
    enter_critical(p_info->wryx_accsess_critical);
    if (p_info->session != nullptr) drop_unread(p_info);
    leave_critical(p_info->wryx_accsess_critical);
    int waiting = 0;
    if (channel_wait(p_info, kD4ControlSocket, daemon_timing().reply_pause_ms, &waiting) != 0 ||
        waiting == 0)
      break;
  }
}

int poll_status(DaemonInfo* p_info) {
  const DaemonTiming& t = daemon_timing();
  std::int64_t now = mono_now_ms();
  if (p_info->last_poll_time != 0 && now - p_info->last_poll_time < t.poll_interval_ms) return 0;
  if (now < g_next_poll_ms.load()) return 1;
  g_next_poll_ms.store(now + t.poll_interval_ms);

  for (int attempt = 0; attempt < kStatusAttempts; ++attempt) {
    if (attempt > 0) {
      DelayMs(t.status_retry_ms);
      clear_replay_buffer(p_info);
    }
    std::uint8_t reply[kDaemonReplyMax];
    int length = sizeof reply;
    if (write_prt_command(p_info, kStatusCommand, sizeof kStatusCommand, reply, &length) != 0) {
      p_info->status_text[0] = '\0';
      p_info->status_length = 0;
      return 1;
    }
    store_status(p_info, reply, length);

    char* text = p_info->status_text;
    int text_length = std::min<int>(p_info->status_length, sizeof p_info->status_text);
    auto* st = static_cast<char*>(memmem(text, static_cast<std::size_t>(text_length), "ST:", 3));
    if (st == nullptr || st + 4 >= text + text_length) continue;
    char digit = st[4];
    if (is_sysflags(p_info, kSysJobEnd) && !is_sysflags(p_info, kSysPrinting) && digit == '4') {
      reset_sysflags(p_info, kSysJobEnd | kSysCancelNoReset);
    }
    bool error_cancels =
        memmem(text, static_cast<std::size_t>(text_length), "ER:04", 5) != nullptr ||
        memmem(text, static_cast<std::size_t>(text_length), "ER:06", 5) != nullptr;
    if (is_sysflags(p_info, kSysCancelNoReset) &&
        (is_hex_state_digit(digit, "1237") || error_cancels)) {
      st[3] = 'C';
      st[4] = 'N';
    }
    p_info->last_poll_time = std::max<std::int64_t>(now, 1);
    g_next_poll_ms.store(0);
    if (g_clock_pending.load() && (digit == '4' || digit == '0')) {
      send_clock(p_info);
      g_clock_pending.store(false);
    }
    return 0;
  }
  return 1;
}

ServeOutcome serve_request(DaemonInfo* p_info, int sock, bool link_up, DeferredCommand* deferred,
                           bool* whole_frame) {
  if (whole_frame != nullptr) *whole_frame = false;
  const int refused = link_up ? kDaemonBadFrame : kDaemonNoPrinter;
  std::uint8_t header[kDaemonPacketHeaderSize];
  unsigned length = 0;
  if (sock_recv_all(sock, sizeof header, header) != 0 ||
      daemon_packet_length(header, &length) != 0) {
    send_result(sock, refused, true);
    return kServeKept;
  }
  if (length > kDaemonRequestMax) {
    // Dropping exactly the announced bytes keeps the client in step; when
    // they do not come, the connection cannot be trusted to be.
    if (drain_exactly(sock, length) != 0) return kServeClose;
    send_result(sock, refused, false);
    return kServeKept;
  }
  std::uint8_t payload[kDaemonRequestMax];
  if (length > 0 && sock_recv_all(sock, static_cast<int>(length), payload) != 0) {
    send_result(sock, refused, true);
    return kServeKept;
  }
  if (whole_frame != nullptr) *whole_frame = true;
  if (!link_up) {
    send_result(sock, kDaemonNoPrinter, false);
    return kServeKept;
  }

  auto begins = [&](const char* word, std::size_t size) {
    return length >= size && std::memcmp(payload, word, size) == 0;
  };
  if (begins(VEXA_STATUS_REQUEST, kStatusRequestSize)) {
    if (p_info->status_length != 0) {
      send_data_reply(sock, p_info->status_length, p_info->status_text);
    } else {
      send_result(sock, kDaemonNoPrinter, false);
    }
  } else if (begins(VEXA_CANCEL_NO_RESET_REQUEST, 10)) {
    set_sysflags(p_info, kSysCancelNoReset | kSysJobEnd);
    send_result(sock, kDaemonDone, false);
  } else if (begins(VEXA_CANCEL_REQUEST, 6)) {
    serve_cancel(p_info, deferred);
    if (deferred != nullptr) {
      deferred->sock = sock;
      return kServeDeferred;
    }
    send_result(sock, kDaemonDone, false);
  } else if (deferred != nullptr) {
    deferred->kind = DeferredCommand::Kind::kPassThrough;
    deferred->sock = sock;
    deferred->length = static_cast<int>(length);
    std::memcpy(deferred->payload, payload, length);
    return kServeDeferred;
  } else {
    std::uint8_t reply[kDaemonReplyMax];
    int reply_length = sizeof reply;
    if (write_prt_command(p_info, payload, static_cast<int>(length), reply, &reply_length) != 0) {
      check_link(p_info);
      send_result(sock, kDaemonNoPrinter, false);
    } else {
      send_data_reply(sock, reply_length, reply);
    }
  }
  return kServeKept;
}

int comserv_listen(int port, int* fd) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (*fd < 0) {
    std::fprintf(stderr, "zutd: cannot make the socket for port %d\n", port);
    return 1;
  }
  int one = 1;
  setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(*fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(*fd, kListenBacklog) != 0) {
    std::fprintf(stderr, "zutd: cannot listen on port %d: %s\n", port, std::strerror(errno));
    close(*fd);
    *fd = -1;
    return 2;
  }
  return 0;
}

void* comserv_main(void* arg) {
  auto* p_info = static_cast<DaemonInfo*>(arg);
  g_clock_pending.store(true);
  g_next_poll_ms.store(0);
  if (p_info->listen_fd < 0) {
    p_info->comserv_state.store(2);
    return nullptr;
  }
  Server server;
  server.p_info = p_info;
  server.fds.push_back({p_info->listen_fd, POLLIN, 0});
  p_info->listen_fd = -1;  // the server's own from here on
  CleanupOnExit cleanup{&server};

  const DaemonTiming& t = daemon_timing();
  for (;;) {
    for (pollfd& p : server.fds)
      p.revents = 0;
    // While a printer command is out the clients are looked at between its
    // steps.
    const bool commands = server.exchanging || !server.queue.empty();
    int ready = poll(server.fds.data(), server.fds.size(),
                     commands ? 0 : static_cast<int>(t.server_wait_ms));
    if (ready < 0) ready = 0;
    if (is_sysflags(p_info, kSysQuit)) break;
    if (is_sysflags(p_info, kSysLinkUp)) {
      // The poll's own exchange waits until control channel 2 is free.
      if (!commands && poll_status(p_info) != 0) check_link(p_info);
    } else {
      g_clock_pending.store(true);
      g_next_poll_ms.store(0);
    }

    // The clients that were ready, from the oldest; accepting comes last
    // so that the list does not move under the scan.
    std::vector<int> ready_clients;
    for (std::size_t i = 1; i < server.fds.size() && ready > 0; ++i) {
      if (server.fds[i].revents != 0) ready_clients.push_back(server.fds[i].fd);
    }
    const bool listener_ready = ready > 0 && (server.fds[0].revents & POLLIN) != 0;
    for (int fd : ready_clients) {
      const std::size_t index = client_index(server, fd);
      if (index == 0) continue;
      int waiting = 0;
      const short revents = server.fds[index].revents;
      bool closed = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ||
                    ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0;
      if (closed) {
        drop_client(&server, index);
        continue;
      }
      if (server.clients[index - 1].busy) continue;
      DeferredCommand command;
      bool whole = false;
      const ServeOutcome outcome =
          serve_request(p_info, fd, is_sysflags(p_info, kSysLinkUp) != 0, &command, &whole);
      if (whole) server.clients[index - 1].last_frame_ms = mono_now_ms();
      if (outcome == kServeClose) {
        drop_client(&server, index);
      } else if (outcome == kServeDeferred) {
        // No more requests from this client until its command is answered.
        server.clients[index - 1].busy = true;
        server.fds[index].events = 0;
        server.queue.push_back(command);
      }
    }
    if (listener_ready) accept_clients(&server);
    advance_commands(&server);
    close_idle_clients(&server);
  }
  return nullptr;
}
