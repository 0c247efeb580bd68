// The daemon socket client: one process-wide connection, frames written in
// one send, replies read whole.
//
// Every wait is bounded: connect by the socket's send time-out, sends and
// receives by a deadline of kSockTimeoutMs per call. A time-out, a receive
// error, or a reply that loses the frame boundary (end of connection inside
// a frame, a wrong key) closes the connection, so the callers' reconnect on
// the next write gets a fresh one instead of reading a stream out of step.
#include "support/adjust/sock_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/adjust/sock_client-private.h"
#include "vexa/daemon_packet.h"

extern "C" const char Packet_Key[4] = VEXA_PACKET_KEY;

namespace {

int server_sock_fd = -1;
int g_timeout_ms = kSockTimeoutMs;

// The clients always use the daemon's default port, whatever the registry says.
constexpr std::uint16_t kPort = kDaemonDefaultPort;

std::int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void drop_connection() {
  if (server_sock_fd < 0) return;
  shutdown(server_sock_fd, SHUT_RDWR);
  close(server_sock_fd);
  server_sock_fd = -1;
}

// Waits for `events` until the deadline: true when the socket is ready.
bool wait_ready(int fd, short events, std::int64_t deadline) {
  for (;;) {
    std::int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

enum class Io { kOk, kEnd, kFail };

// Receives exactly `count` bytes before the deadline.
Io recv_exact(int fd, void* buffer, std::size_t count, std::int64_t deadline) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t have = 0;
  while (have < count) {
    if (!wait_ready(fd, POLLIN, deadline)) return Io::kFail;
    ssize_t n = recv(fd, out + have, count - have, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == 0) return Io::kEnd;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Io::kFail;
    }
    have += static_cast<std::size_t>(n);
  }
  return Io::kOk;
}

// Reads and drops `count` payload bytes.
Io drain(int fd, std::size_t count, std::int64_t deadline) {
  std::uint8_t junk[256];
  while (count > 0) {
    std::size_t piece = std::min(count, sizeof junk);
    Io r = recv_exact(fd, junk, piece, deadline);
    if (r != Io::kOk) return r;
    count -= piece;
  }
  return Io::kOk;
}

// Sends the whole frame; a frame of this size goes out in the first send,
// so the daemon finds the request whole in its buffer.
bool send_all(int fd, const std::uint8_t* data, std::size_t count, std::int64_t deadline) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = send(fd, data + done, count - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, deadline))
      continue;
    return false;
  }
  return true;
}

// The daemon's port lies in the range the kernel takes source ports from:
// with no daemon listening, a connect can pick that very port and join
// itself, and the client would read its own requests back as replies.
bool connected_to_itself(int fd) {
  sockaddr_in local{}, peer{};
  socklen_t local_len = sizeof local, peer_len = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return true;
  return local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

}  // namespace

extern "C" int sock_open(void) {
  if (server_sock_fd >= 0) return 0;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{g_timeout_ms / 1000, (g_timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The daemon listens on the loopback address.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      connected_to_itself(fd)) {
    close(fd);
    return -1;
  }
  server_sock_fd = fd;
  return 0;
}

extern "C" int sock_close(void) {
  drop_connection();
  return -1;
}

extern "C" int sock_reopen(void) {
  sock_close();
  return sock_open();
}

extern "C" int sock_write(const void* payload, int* len) {
  int n = *len;
  *len = 0;
  if (server_sock_fd < 0) return -1;
  if (n <= 0 || n > kSockPayloadMax || payload == nullptr) return 0;
  std::uint8_t frame[kDaemonPacketHeaderSize + kSockPayloadMax];
  daemon_packet_header(frame, static_cast<unsigned>(n));
  std::memcpy(frame + kDaemonPacketHeaderSize, payload, static_cast<std::size_t>(n));
  std::size_t total = kDaemonPacketHeaderSize + static_cast<std::size_t>(n);
  if (!send_all(server_sock_fd, frame, total, now_ms() + g_timeout_ms)) {
    drop_connection();
    return -1;
  }
  *len = static_cast<int>(total);
  return 0;
}

extern "C" int sock_read(void* dst, int* size) {
  int capacity = *size;
  *size = 0;
  if (server_sock_fd < 0) return -1;
  if (capacity <= 0) return 0;
  const std::int64_t deadline = now_ms() + g_timeout_ms;
  // The end of the connection inside a frame leaves the stream without a
  // boundary: the reply is unusable and the connection goes.
  auto lost = [](Io r) {
    drop_connection();
    return r == Io::kEnd ? 0 : -1;
  };

  std::uint8_t header[kDaemonPacketHeaderSize];
  Io r = recv_exact(server_sock_fd, header, sizeof header, deadline);
  if (r != Io::kOk) return lost(r);
  unsigned length = 0;
  if (daemon_packet_length(header, &length) != 0) {
    drop_connection();
    return 0;
  }
  if (length == 0) {
    std::int8_t result = 0;
    r = recv_exact(server_sock_fd, &result, 1, deadline);
    return r == Io::kOk ? result : lost(r);
  }
  if (length > static_cast<unsigned>(capacity)) {
    r = drain(server_sock_fd, length, deadline);
    return r == Io::kOk ? 0 : lost(r);
  }
  r = recv_exact(server_sock_fd, dst, length, deadline);
  if (r != Io::kOk) return lost(r);
  *size = static_cast<int>(length);
  return 0;
}

extern "C" int sock_write_abandon_reply(const void* payload, int* len) {
  const int count = *len;
  if (sock_write(payload, len) < 0) {
    sock_reopen();
    *len = count;
    sock_write(payload, len);
  }
  if (*len <= 0) return 1;
  std::uint8_t reply[128];
  int capacity = sizeof reply;
  sock_read(reply, &capacity);
  return 0;
}

int sock_client_fd() {
  return server_sock_fd;
}

void sock_client_adopt(int fd) {
  if (fd != server_sock_fd) drop_connection();
  server_sock_fd = fd;
}

void sock_client_set_timeout_ms(int ms) {
  g_timeout_ms = ms > 0 ? ms : kSockTimeoutMs;
}
