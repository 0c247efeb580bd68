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

struct Server {
  DaemonInfo* p_info;
  std::vector<pollfd> fds;  // the listener first, then the clients
  int clients = 0;
};

void drop_client(Server* server, std::size_t index) {
  int fd = server->fds[index].fd;
  shutdown(fd, SHUT_RDWR);
  close(fd);
  server->fds.erase(server->fds.begin() + static_cast<long>(index));
  if (--server->clients == 0) reset_sysflags(server->p_info, kSysClient);
}

void accept_clients(Server* server) {
  bool accepted = false;
  for (;;) {
    int fd = accept4(server->fds[0].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (server->clients >= kComservMaxClients) {
      close(fd);
      continue;
    }
    server->fds.push_back({fd, POLLIN, 0});
    ++server->clients;
    set_sysflags(server->p_info, kSysClient);
    accepted = true;
  }
  // The device loop connects meanwhile.
  if (accepted && !is_sysflags(server->p_info, kSysLinkUp)) {
    DelayMs(daemon_timing().accept_pause_ms);
  }
}

// The exit handler of the server thread.
void comserv_cleanup(Server* server) {
  for (const pollfd& p : server->fds) {
    shutdown(p.fd, SHUT_RDWR);
    close(p.fd);
  }
  server->fds.clear();
  if (server->clients > 0) reset_sysflags(server->p_info, kSysClient);
  server->clients = 0;
  if (!is_sysflags(server->p_info, kSysQuit)) set_sysflags(server->p_info, kSysQuit);
  server->p_info->comserv_state.store(2);
}

struct CleanupOnExit {
  Server* server;
  ~CleanupOnExit() { comserv_cleanup(server); }
};

void serve_cancel(DaemonInfo* p_info) {
  const DaemonTiming& t = daemon_timing();
  set_sysflags(p_info, kSysJobEnd);
  for (int pass = 0; pass < 100 && is_sysflags(p_info, kSysPrinting); ++pass) {
    DelayMs(t.cancel_step_ms);
  }
  DelayMs(t.cancel_settle_ms);
  std::uint8_t reply[kDaemonReplyMax];
  int length = sizeof reply;
  write_prt_command(p_info, kResetCommand, sizeof kResetCommand, reply, &length);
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

int write_prt_command(DaemonInfo* p_info, const std::uint8_t* command, int command_length,
                      std::uint8_t* reply, int* reply_length) {
  int capacity = *reply_length;
  *reply_length = 0;
  int result = 1;
  enter_critical(p_info->wryx_accsess_critical);
  int written = command_length;
  channel_write(p_info, kD4ControlSocket, command, &written);
  DelayMs(daemon_timing().reply_pause_ms);
  int waiting = 0;
  if (written > 0 && channel_read(p_info, kD4ControlSocket, nullptr, &waiting) == 0) {
    std::uint8_t work[kDaemonReplyMax];
    int taken = 0;
    result = 0;
    while (taken < waiting) {
      int piece = std::min<int>(waiting - taken, sizeof work);
      result = channel_read(p_info, kD4ControlSocket, work, &piece);
      if (result != 0) break;
      int keep = std::min(piece, capacity - *reply_length);
      if (keep > 0) std::memcpy(reply + *reply_length, work, static_cast<std::size_t>(keep));
      *reply_length += std::max(keep, 0);
      taken += piece;
    }
  }
  leave_critical(p_info->wryx_accsess_critical);
  return *reply_length == 0 ? 1 : result;
}

void clear_replay_buffer(DaemonInfo* p_info) {
  enter_critical(p_info->wryx_accsess_critical);
  // One look at what waits: an empty channel is not asked again and again.
  for (int round = 0; round < kDrainRounds; ++round) {
    int waiting = 0;
    if (d4_read(p_info->session, kD4ControlSocket, nullptr, 0, &waiting) <= 0 || waiting <= 0) {
      break;
    }
    std::uint8_t junk[kDaemonReplyMax];
    int piece = std::min<int>(waiting, sizeof junk);
    if (channel_read(p_info, kD4ControlSocket, junk, &piece) != 0) break;
  }
  leave_critical(p_info->wryx_accsess_critical);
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

ServeOutcome serve_request(DaemonInfo* p_info, int sock, bool link_up) {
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
    serve_cancel(p_info);
    send_result(sock, kDaemonDone, false);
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
  Server server{p_info, {{p_info->listen_fd, POLLIN, 0}}, 0};
  p_info->listen_fd = -1;  // the server's own from here on
  CleanupOnExit cleanup{&server};

  const DaemonTiming& t = daemon_timing();
  for (;;) {
    for (pollfd& p : server.fds)
      p.revents = 0;
    int ready = poll(server.fds.data(), server.fds.size(), static_cast<int>(t.server_wait_ms));
    if (ready < 0) continue;
    if (is_sysflags(p_info, kSysQuit)) break;
    if (is_sysflags(p_info, kSysLinkUp)) {
      if (poll_status(p_info) != 0) check_link(p_info);
    } else {
      g_clock_pending.store(true);
      g_next_poll_ms.store(0);
    }
    if (ready == 0) continue;

    // The clients that were ready, from the oldest; accepting comes last
    // so that the list does not move under the scan.
    std::vector<int> ready_clients;
    for (std::size_t i = 1; i < server.fds.size(); ++i) {
      if (server.fds[i].revents != 0) ready_clients.push_back(server.fds[i].fd);
    }
    bool listener_ready = (server.fds[0].revents & POLLIN) != 0;
    for (int fd : ready_clients) {
      auto it = std::find_if(server.fds.begin() + 1, server.fds.end(),
                             [fd](const pollfd& p) { return p.fd == fd; });
      if (it == server.fds.end()) continue;
      std::size_t index = static_cast<std::size_t>(it - server.fds.begin());
      int waiting = 0;
      bool closed = (it->revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ||
                    ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0;
      if (closed) {
        drop_client(&server, index);
        continue;
      }
      if (serve_request(p_info, fd, is_sysflags(p_info, kSysLinkUp) != 0) == kServeClose) {
        drop_client(&server, index);
      }
    }
    if (listener_ready) accept_clients(&server);
  }
  return nullptr;
}
