// The scripted daemon stand-in.
#include "tools/stand-ins/fake-zutd/fake-zutd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "vexa/daemon_packet.h"

namespace fake_zutd {

namespace {

// Reads exactly `count` bytes, waiting up to `timeout_ms` for each piece.
bool read_exact(int fd, std::uint8_t* out, std::size_t count, int timeout_ms, Bytes* seen) {
  // Bytes already received go into `seen` even when a later piece times out or the peer closes, so
  // a caller that gets false still has the partial data. A count of zero succeeds without touching
  // the socket.
  std::size_t have = 0;
  while (have < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    ssize_t n = recv(fd, out + have, count - have, 0);
    if (n <= 0) return false;
    seen->insert(seen->end(), out + have, out + have + n);
    have += static_cast<std::size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that would
// end the process. The rest of the data is then dropped, and the caller isn't told.
void send_all(int fd, const Bytes& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

Bytes bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes data_frame(const Bytes& payload) {
  Bytes out(kDaemonPacketHeaderSize + payload.size());
  daemon_packet_header(out.data(), static_cast<unsigned>(payload.size()));
  std::copy(payload.begin(), payload.end(), out.begin() + kDaemonPacketHeaderSize);
  return out;
}

// The code byte comes after a header built for an empty payload, so the header's length doesn't
// count it. Only the low eight bits of `code` are kept.
Bytes result_frame(int code) {
  Bytes out = data_frame({});
  out.push_back(static_cast<std::uint8_t>(code));
  return out;
}

Step reply(const Bytes& frame) {
  Step s;
  s.pieces.push_back(frame);
  return s;
}

Step data(const std::string& payload) {
  return reply(data_frame(bytes(payload)));
}

Step result(int code) {
  return reply(result_frame(code));
}

// The request still uses up its script step and the connection stays open, so the client runs into
// its own timeout.
Step silent() {
  Step s;
  s.kind = Step::kSilent;
  return s;
}

Step close_connection() {
  Step s;
  s.kind = Step::kClose;
  return s;
}

// The pause falls between pieces, not before the first: three pieces at 50 ms take about 100 ms.
Step pieces(std::vector<Bytes> parts, int pause_ms) {
  Step s;
  s.pieces = std::move(parts);
  s.pause_ms = pause_ms;
  return s;
}

// Must run before start(), on the same thread: a socket belongs to the network namespace it was
// created in, and the new thread inherits its creator's. A new namespace begins with loopback
// down, hence the second half.
bool enter_private_network(std::string* why) {
  if (unshare(CLONE_NEWNET) != 0) {
    *why = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that setting them back adds to them and clears none.
  bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  // The message is built before close(), which could overwrite errno.
  if (!up) *why = std::string("loopback up: ") + std::strerror(errno);
  if (s >= 0) close(s);
  return up;
}

FakeDaemon::FakeDaemon(int port) : port_(port) {}

FakeDaemon::~FakeDaemon() {
  stop();
}

bool FakeDaemon::start(std::string* why) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 16) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    *why = std::string("port ") + std::to_string(port_) + ": " + std::strerror(errno);
    // Resetting the descriptor to -1 keeps a later stop() from closing it a second time.
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void FakeDaemon::stop() {
  // The byte in the pipe wakes run() out of its endless poll. The join must come before the closes
  // below, since the thread still uses these descriptors; a step in progress is finished first.
  if (thread_.joinable()) {
    (void)!write(wake_[1], "q", 1);
    thread_.join();
  }
  for (int fd : {listen_fd_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
  listen_fd_ = wake_[0] = wake_[1] = -1;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : clients_)
    close(fd);
  clients_.clear();
}

// Replaces whatever steps were left over rather than adding to them.
void FakeDaemon::script(std::vector<Step> steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.assign(steps.begin(), steps.end());
}

void FakeDaemon::otherwise(Step step) {
  std::lock_guard<std::mutex> lock(mutex_);
  otherwise_ = std::move(step);
}

std::vector<Bytes> FakeDaemon::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Counts all requests recorded so far, including incomplete ones, not just those since the call. A
// request is recorded before its step runs, so the reply may not have gone out yet on return.
bool FakeDaemon::wait_requests(std::size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return requests_.size() >= count; });
}

int FakeDaemon::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

int FakeDaemon::open_connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(clients_.size());
}

// Waits for exactly `count`, so a value held only briefly can be missed.
bool FakeDaemon::wait_open_connections(int count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return static_cast<int>(clients_.size()) == count; });
}

Step then_close(const Bytes& bytes) {
  Step s = reply(bytes);
  s.hang_up = true;
  return s;
}

Step FakeDaemon::next_step() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (script_.empty()) return otherwise_;
  Step s = script_.front();
  script_.pop_front();
  return s;
}

bool FakeDaemon::read_frame(int fd, Bytes* frame) {
  std::uint8_t header[kDaemonPacketHeaderSize];
  if (!read_exact(fd, header, sizeof header, 1000, frame)) return false;
  // The length is big-endian: bytes 1 and 2 give 258.
  const unsigned length = static_cast<unsigned>(header[3]) << 8 | header[4];
  Bytes payload(length);
  return read_exact(fd, payload.data(), length, 1000, frame);
}

void FakeDaemon::serve(int fd) {
  Bytes frame;
  const bool whole = read_frame(fd, &frame);
  if (!frame.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(frame);
    changed_.notify_all();
  }
  // A frame that broke off closes the connection without using up a script step.
  Step step = whole ? next_step() : close_connection();
  if (step.kind == Step::kReply) {
    for (std::size_t i = 0; i < step.pieces.size(); ++i) {
      if (i > 0 && step.pause_ms > 0) usleep(static_cast<useconds_t>(step.pause_ms) * 1000);
      send_all(fd, step.pieces[i]);
    }
  }
  if (step.kind == Step::kClose || step.hang_up) {
    // Removal and close share one lock, so stop() can't find and close a descriptor already closed
    // here.
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
    close(fd);
    changed_.notify_all();
  }
}

void FakeDaemon::run() {
  for (;;) {
    // Rebuilt each round, with clients from index 2 on; one accepted below is first polled in the
    // next round.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : clients_)
        fds.push_back({fd, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.push_back(fd);
        ++accepted_;
        changed_.notify_all();
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char probe;
      // Peeking leaves the byte in place for read_frame(), and data sent just before a close is
      // still served.
      if (recv(fds[i].fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
        // The client closed its end.
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), fds[i].fd), clients_.end());
        close(fds[i].fd);
        changed_.notify_all();
        continue;
      }
      // Runs on this same thread, so a slow frame or a paused reply holds up the other clients.
      serve(fds[i].fd);
    }
  }
}

}  // namespace fake_zutd
