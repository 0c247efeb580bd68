// A scripted stand-in for zutd's TCP port, for the tests of the socket
// client and its users: it listens on the loopback address, reads request
// frames as the daemon does (five header bytes, then the announced
// payload), records each, and answers each with the next step of its
// script: reply bytes (in pieces, with pauses between them), silence, or
// closing the connection.
//
// The port is the daemon's fixed one, so the tests that use it run in a
// private network namespace (enter_private_network).
#ifndef VRK_TOOLS_STAND_INS_FAKE_ZUTD_FAKE_ZUTD_H
#define VRK_TOOLS_STAND_INS_FAKE_ZUTD_FAKE_ZUTD_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_zutd {

using Bytes = std::vector<std::uint8_t>;

// What the daemon does with one request.
struct Step {
  enum Kind { kReply, kSilent, kClose };
  Kind kind = kReply;
  std::vector<Bytes> pieces;  // the reply, sent piece by piece
  int pause_ms = 0;           // between pieces
  bool hang_up = false;       // closes the connection after the reply
};

Bytes bytes(const std::string& text);
// A data reply frame with this payload.
Bytes data_frame(const Bytes& payload);
// A result packet.
Bytes result_frame(int code);

Step reply(const Bytes& frame);
Step data(const std::string& payload);
Step result(int code);
Step silent();
Step close_connection();
// A reply sent in the given pieces.
Step pieces(std::vector<Bytes> parts, int pause_ms);
// The bytes, then the connection is closed.
Step then_close(const Bytes& bytes);

// Makes the calling thread's network namespace a private one with the
// loopback interface up; false with the reason when that is not allowed.
bool enter_private_network(std::string* why);

class FakeDaemon {
 public:
  explicit FakeDaemon(int port = 35586);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  // Listens and serves; false with the reason when the port cannot be had.
  bool start(std::string* why);
  void stop();

  // Steps for the next requests, in order; after them every request gets
  // `otherwise` (a result packet 2 unless set).
  void script(std::vector<Step> steps);
  void otherwise(Step step);

  // The request frames received, whole as they came.
  std::vector<Bytes> requests() const;
  // Waits until `count` requests have come.
  bool wait_requests(std::size_t count, int timeout_ms) const;
  int connections() const;  // accepted so far
  int open_connections() const;
  // Waits until `count` connections are open.
  bool wait_open_connections(int count, int timeout_ms) const;

 private:
  void run();
  void serve(int fd);
  bool read_frame(int fd, Bytes* frame);
  Step next_step();

  int port_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Step> script_;
  Step otherwise_ = result(2);
  std::vector<Bytes> requests_;
  std::vector<int> clients_;
  int accepted_ = 0;
};

}  // namespace fake_zutd

#endif  // VRK_TOOLS_STAND_INS_FAKE_ZUTD_FAKE_ZUTD_H
