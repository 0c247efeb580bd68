// The status and command server: a TCP listener on the loopback address,
// the request frames and the cached printer status. Everything that needs
// the printer goes to the server's printer thread (ryxd_prtcmd), so that
// no wait for the printer or for the engine holds up a client.
#include "daemon/ryxd_comserv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "daemon/d4access.h"
#include "daemon/monotonic.h"
#include "daemon/ryxd_prtcmd.h"
#include "daemon/ryxd_thread.h"
#include "daemon/timing.h"
#include "daemon/winfunc.h"
#include "vexa/daemon_packet.h"

namespace {

constexpr std::uint8_t kResetCommand[5] = {'r', 's', 0x01, 0x00, 0x01};
constexpr int kTransferAttempts = 20;
// The kernel takes any larger backlog as its own maximum (somaxconn).
constexpr int kListenBacklog = INT_MAX;
// How long the server stops accepting when it has no room at all, or no
// descriptor left: newcomers wait in the listen queue meanwhile.
constexpr std::int64_t kNoRoomPauseMs = 100;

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

struct Client {
  int fd;
  std::uint64_t id;            // the printer thread's name for the connection
  std::int64_t last_frame_ms;  // when it connected or last sent a whole frame
  std::int64_t held_until;     // its first request waits for the link and a status till then
  bool busy;                   // its printer command or its cancel is under way
  bool once;                   // taken beyond the table: closed after one answer
  bool cancelling = false;     // its "cancel" waits for its pause and its reset
  std::uint64_t reset = 0;     // the number of that reset
  CancelPause pause{};
  // Its printer command waits for a place in the printer thread's queue:
  // unread in its socket, or, read already, here.
  bool waiting = false;
  std::uint64_t waiting_since = 0;  // the server's count of waits when it began
  bool parked = false;
  DeferredCommand command{};
};

// The listener, the printer thread's wake-up, then one descriptor per
// client: clients[i] polls at fds[kFirstClient + i].
constexpr std::size_t kFirstClient = 2;

struct Server {
  DaemonInfo* p_info;
  std::vector<pollfd> fds;
  std::vector<Client> clients;
  std::unique_ptr<PrinterThread> printer;
  std::uint64_t next_id = 1;
  std::int64_t accept_after_ms = 0;  // no accepting before then
  std::uint64_t waits = 0;           // commands that have had to wait for a place
};

bool status_held(DaemonInfo* p_info) {
  std::lock_guard<std::mutex> lock(p_info->status_lock);
  return p_info->status_length != 0;
}

// A new client's first request waits a moment for the link (the device
// loop connects meanwhile) and for its first status, so that it is not
// answered "no printer" for being early.
bool held(const Client& c, std::int64_t now, bool ready) {
  return c.held_until > now && !ready;
}

void drop_client(Server* server, std::size_t index) {
  Client& c = server->clients[index];
  shutdown(c.fd, SHUT_RDWR);
  close(c.fd);
  server->printer->forget(c.id);
  server->fds.erase(server->fds.begin() + static_cast<long>(kFirstClient + index));
  server->clients.erase(server->clients.begin() + static_cast<long>(index));
  if (server->clients.empty()) reset_sysflags(server->p_info, kSysClient);
}

long client_index(const Server& server, std::uint64_t id) {
  for (std::size_t i = 0; i < server.clients.size(); ++i)
    if (server.clients[i].id == id) return static_cast<long>(i);
  return -1;
}

// The connection of the table idle longest with nothing of its own
// waiting; -1 when every one has a request unread or a command out.
long oldest_idle(const Server& server) {
  long oldest = -1;
  for (std::size_t i = 0; i < server.clients.size(); ++i) {
    const Client& c = server.clients[i];
    int waiting = 0;
    if (c.busy || c.once || c.waiting || ioctl(c.fd, FIONREAD, &waiting) != 0 || waiting > 0) {
      continue;
    }
    if (oldest < 0 ||
        c.last_frame_ms < server.clients[static_cast<std::size_t>(oldest)].last_frame_ms)
      oldest = static_cast<long>(i);
  }
  return oldest;
}

void accept_clients(Server* server, std::int64_t now) {
  const bool ready = is_sysflags(server->p_info, kSysLinkUp) && status_held(server->p_info);
  for (;;) {
    const auto once = static_cast<std::size_t>(std::count_if(
        server->clients.begin(), server->clients.end(), [](const Client& c) { return c.once; }));
    const bool full = server->clients.size() - once >= static_cast<std::size_t>(kComservMaxClients);
    const long victim = full ? oldest_idle(*server) : -1;
    if (full && victim < 0 && once >= static_cast<std::size_t>(kComservSpareClients)) {
      server->accept_after_ms = now + kNoRoomPauseMs;
      return;
    }
    int fd = accept4(server->fds[0].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) server->accept_after_ms = now + kNoRoomPauseMs;
      return;
    }
    if (victim >= 0) drop_client(server, static_cast<std::size_t>(victim));
    server->fds.push_back({fd, POLLIN, 0});
    Client c{fd,    server->next_id++, now, ready ? 0 : now + daemon_timing().accept_pause_ms,
             false, full && victim < 0};
    server->clients.push_back(c);
    set_sysflags(server->p_info, kSysClient);
  }
}

// A client whose answer has gone is served again.
void answered(Server* server, std::size_t index, std::int64_t now) {
  Client& c = server->clients[index];
  c.busy = false;
  c.cancelling = false;
  c.last_frame_ms = now;
  if (c.once) drop_client(server, index);
}

// The printer thread's answers to their clients.
void deliver_answers(Server* server, std::int64_t now) {
  for (const CommandAnswer& a : server->printer->take_answers()) {
    const long i = client_index(*server, a.client);
    if (i < 0) continue;  // it has gone
    Client& c = server->clients[static_cast<std::size_t>(i)];
    if (a.length == 0)
      send_result(c.fd, kDaemonNoPrinter, false);
    else
      send_data_reply(c.fd, a.length, a.reply);
    answered(server, static_cast<std::size_t>(i), now);
  }
}

// A cancel is answered once its pause is over and its reset written; when
// the printer cannot take the reset yet, a little later without it.
void answer_cancels(Server* server, std::int64_t now) {
  const bool printing = is_sysflags(server->p_info, kSysPrinting) != 0;
  // The server looks in time, whatever the printer thread waits for.
  server->printer->follow_reset_pause(now, printing);
  const std::uint64_t written = server->printer->resets_written();
  for (std::size_t i = server->clients.size(); i-- > 0;) {
    Client& c = server->clients[i];
    if (!c.cancelling || !c.pause.over(now, printing)) continue;
    if (written < c.reset && now < c.pause.end_ms() + daemon_timing().cancel_answer_ms) continue;
    send_result(c.fd, kDaemonDone, false);
    answered(server, i, now);
  }
}

// When the cancels under way want to be looked at next.
std::int64_t next_cancel_look(const Server& server, std::int64_t now) {
  std::int64_t next = INT64_MAX;
  const std::uint64_t written = server.printer->resets_written();
  for (const Client& c : server.clients) {
    if (!c.cancelling) continue;
    std::int64_t at = c.pause.next_look_ms(now);
    if (c.pause.settling() && now >= c.pause.end_ms() && written < c.reset) {
      at = c.pause.end_ms() + daemon_timing().cancel_answer_ms;
    }
    next = std::min(next, at);
  }
  return next;
}

// A whole printer command frame waiting in the socket, looked at without
// taking it: true with the command and the frame's size.
bool peek_command(int sock, DeferredCommand* command, int* frame_size) {
  std::uint8_t frame[kDaemonPacketHeaderSize + kDaemonRequestMax];
  const ssize_t n = recv(sock, frame, sizeof frame, MSG_PEEK | MSG_DONTWAIT);
  unsigned length = 0;
  if (n < kDaemonPacketHeaderSize || daemon_packet_length(frame, &length) != 0 ||
      length > kDaemonRequestMax || n < kDaemonPacketHeaderSize + static_cast<ssize_t>(length)) {
    return false;
  }
  const std::uint8_t* payload = frame + kDaemonPacketHeaderSize;
  auto begins = [&](const char* word, std::size_t size) {
    return length >= size && std::memcmp(payload, word, size) == 0;
  };
  // NOLINTNEXTLINE(bugprone-string-literal-with-embedded-nul): compared by size, NULs included
  if (length == 0 || begins(VEXA_STATUS_REQUEST, kStatusRequestSize) ||
      begins(VEXA_CANCEL_REQUEST, 6)) {
    return false;
  }
  command->kind = DeferredCommand::Kind::kPassThrough;
  command->sock = sock;
  command->length = static_cast<int>(length);
  std::memcpy(command->payload, payload, length);
  *frame_size = kDaemonPacketHeaderSize + static_cast<int>(length);
  return true;
}

// A client's command is handed to the printer thread, or waits for a
// place there: in its socket when it is still there, else in the record.
void hand_over(Server* server, Client& c, const DeferredCommand& command, bool read) {
  if (server->printer->submit(c.id, command)) {
    c.waiting = false;
    c.parked = false;
    c.busy = true;
    return;
  }
  if (!c.waiting) c.waiting_since = ++server->waits;
  c.waiting = true;
  c.parked = read;
  if (read) c.command = command;
}

// Serves one request of a client with bytes waiting.
void serve_client(Server* server, std::size_t index, std::int64_t now) {
  DaemonInfo* p_info = server->p_info;
  Client& c = server->clients[index];
  DeferredCommand command;
  int frame_size = 0;
  // A command that finds no place waits unread, so that the client is not
  // refused for coming when the queue is full.
  if (is_sysflags(p_info, kSysLinkUp) && peek_command(c.fd, &command, &frame_size)) {
    hand_over(server, c, command, false);
    if (c.busy) {
      drain_exactly(c.fd, frame_size);
      c.last_frame_ms = now;
    }
    return;
  }
  c.waiting = false;
  bool whole = false;
  const ServeOutcome outcome =
      serve_request(p_info, c.fd, is_sysflags(p_info, kSysLinkUp) != 0, &command, &whole);
  if (whole) c.last_frame_ms = now;
  if (outcome == kServeDeferred && command.kind == DeferredCommand::Kind::kReset) {
    c.busy = true;
    c.cancelling = true;
    c.reset = server->printer->join_reset();
    c.pause.start(now, is_sysflags(server->p_info, kSysPrinting) != 0);
    return;
  }
  if (outcome == kServeDeferred) {
    // A frame that came in pieces is read already.
    hand_over(server, c, command, true);
    return;
  }
  if (outcome == kServeClose || c.once) drop_client(server, index);
}

// The clients whose commands wait get the places that are free, the one
// served longest ago first, then the one waiting longest.
void offer_places(Server* server, std::int64_t now) {
  struct Turn {
    std::uint64_t served;
    std::uint64_t since;
    std::uint64_t id;
    bool operator<(const Turn& o) const {
      return served != o.served ? served < o.served : since < o.since;
    }
  };
  std::vector<Turn> turns;
  for (const Client& c : server->clients) {
    if (c.waiting) turns.push_back({server->printer->last_served(c.id), c.waiting_since, c.id});
  }
  std::sort(turns.begin(), turns.end());
  for (const Turn& t : turns) {
    const long i = client_index(*server, t.id);
    if (i < 0) continue;
    Client& c = server->clients[static_cast<std::size_t>(i)];
    if (c.parked && !is_sysflags(server->p_info, kSysLinkUp)) {
      c.waiting = c.parked = false;
      send_result(c.fd, kDaemonNoPrinter, false);
    } else if (c.parked) {
      hand_over(server, c, c.command, true);
    } else {
      serve_client(server, static_cast<std::size_t>(i), now);
    }
    const long still = client_index(*server, t.id);
    if (still >= 0 && server->clients[static_cast<std::size_t>(still)].waiting) break;
  }
}

// The exit handler of the server thread.
void comserv_cleanup(Server* server) {
  for (std::size_t i = 0; i < server->fds.size(); ++i) {
    if (i == 1) continue;  // the printer thread's own
    shutdown(server->fds[i].fd, SHUT_RDWR);
    close(server->fds[i].fd);
  }
  server->fds.clear();
  if (!server->clients.empty()) reset_sysflags(server->p_info, kSysClient);
  server->clients.clear();
  if (!is_sysflags(server->p_info, kSysQuit)) set_sysflags(server->p_info, kSysQuit);
  server->printer.reset();
  server->p_info->comserv_state.store(2);
}

struct CleanupOnExit {
  Server* server;
  ~CleanupOnExit() { comserv_cleanup(server); }
};

}  // namespace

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

int copy_status(DaemonInfo* p_info, char text[256]) {
  std::lock_guard<std::mutex> lock(p_info->status_lock);
  const int length = std::min<int>(p_info->status_length, 256);
  if (length > 0) std::memcpy(text, p_info->status_text, static_cast<std::size_t>(length));
  return std::max(length, 0);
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
  // NOLINTNEXTLINE(bugprone-string-literal-with-embedded-nul): compared by size, NULs included
  if (begins(VEXA_STATUS_REQUEST, kStatusRequestSize)) {
    char text[256];
    const int status_length = copy_status(p_info, text);
    if (status_length != 0) {
      send_data_reply(sock, status_length, text);
    } else {
      send_result(sock, kDaemonNoPrinter, false);
    }
  } else if (begins(VEXA_CANCEL_NO_RESET_REQUEST, 10)) {
    set_sysflags(p_info, kSysCancelNoReset | kSysJobEnd);
    send_result(sock, kDaemonDone, false);
  } else if (begins(VEXA_CANCEL_REQUEST, 6)) {
    // The pump stops at once; the rest of the cancel waits for the pump
    // and the printer.
    set_sysflags(p_info, kSysJobEnd);
    if (deferred != nullptr) {
      deferred->kind = DeferredCommand::Kind::kReset;
      deferred->sock = sock;
      deferred->length = sizeof kResetCommand;
      std::memcpy(deferred->payload, kResetCommand, sizeof kResetCommand);
      return kServeDeferred;
    }
    finish_cancel(p_info);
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
  if (p_info->listen_fd < 0) {
    p_info->comserv_state.store(2);
    return nullptr;
  }
  Server server;
  server.p_info = p_info;
  server.printer = std::make_unique<PrinterThread>(p_info);
  server.fds.push_back({p_info->listen_fd, POLLIN, 0});
  server.fds.push_back({server.printer->wake_fd(), POLLIN, 0});
  p_info->listen_fd = -1;  // the server's own from here on
  CleanupOnExit cleanup{&server};

  for (;;) {
    const DaemonTiming& t = daemon_timing();
    std::int64_t now = mono_now_ms();
    const bool ready = is_sysflags(p_info, kSysLinkUp) && status_held(p_info);
    std::int64_t timeout = t.server_wait_ms;
    server.fds[0].events = now >= server.accept_after_ms ? POLLIN : 0;
    if (server.fds[0].events == 0) timeout = std::min(timeout, server.accept_after_ms - now);
    for (std::size_t i = 0; i < server.clients.size(); ++i) {
      const Client& c = server.clients[i];
      const bool waits = held(c, now, ready);
      if (waits) timeout = std::min(timeout, c.held_until - now);
      // A client that waits is still watched for its hang-up.
      server.fds[kFirstClient + i].events = c.busy || c.waiting || waits ? POLLRDHUP : POLLIN;
    }
    timeout = std::min(timeout, std::max<std::int64_t>(next_cancel_look(server, now) - now, 0));
    for (pollfd& p : server.fds)
      p.revents = 0;
    int count = poll(server.fds.data(), server.fds.size(),
                     static_cast<int>(std::max<std::int64_t>(timeout, 0)));
    if (count < 0) count = 0;
    if (is_sysflags(p_info, kSysQuit)) break;
    now = mono_now_ms();
    if (server.fds[1].revents != 0) deliver_answers(&server, now);
    // The places that answers freed go to the commands that waited for one
    // before newer requests are looked at.
    offer_places(&server, now);

    // The clients that were ready, from the oldest; accepting comes last
    // so that the list does not move under the scan.
    std::vector<std::uint64_t> ready_clients;
    for (std::size_t i = 0; i < server.clients.size() && count > 0; ++i) {
      if (server.fds[kFirstClient + i].revents != 0) ready_clients.push_back(server.clients[i].id);
    }
    const bool listener_ready = count > 0 && (server.fds[0].revents & POLLIN) != 0;
    for (std::uint64_t id : ready_clients) {
      const long i = client_index(server, id);
      if (i < 0) continue;
      const auto index = static_cast<std::size_t>(i);
      const Client& c = server.clients[index];
      int waiting = 0;
      const short revents = server.fds[kFirstClient + index].revents;
      const bool closed = (revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0 ||
                          ioctl(c.fd, FIONREAD, &waiting) != 0 || waiting == 0;
      if (closed) {
        drop_client(&server, index);
      } else if (!c.busy && !c.waiting) {
        serve_client(&server, index, now);
      }
    }
    if (listener_ready) accept_clients(&server, now);
    answer_cancels(&server, now);
    offer_places(&server, now);
  }
  return nullptr;
}
