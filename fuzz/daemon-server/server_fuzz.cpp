// Random client byte streams into the server's request handling: the frame
// parser, the refusals and drains, the cached status and the cancels. The
// first byte says whether the link is up; the rest is what the client
// sends. Every reply must be one whole, well-formed frame, and a request
// handed back for the server to run must be a whole frame that fits, and
// be a cancel where the link is down.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "daemon/ryxd_comserv.h"
#include "daemon/timing.h"
#include "vexa/daemon_packet.h"

namespace {

DaemonInfo* setup() {
  signal(SIGPIPE, SIG_IGN);
  static DaemonTiming timing;
  timing.reply_pause_ms = 0;
  timing.cancel_step_ms = 0;
  timing.cancel_settle_ms = 0;
  timing.socket_retry_ms = 0;
  set_daemon_timing(&timing);
  static DaemonInfo info{};
  info.sysflags_critical = init_critical();
  info.wryx_accsess_critical = init_critical();
  info.device_fd = -1;
  info.listen_fd = -1;
  return &info;
}

// Checks that `replies` is a sequence of whole frames.
void check_replies(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    unsigned length = 0;
    if (n < kDaemonPacketHeaderSize || daemon_packet_length(p, &length) != 0) std::abort();
    std::size_t body = length == 0 ? 1 : length;
    if (length > kDaemonReplyMax || n < kDaemonPacketHeaderSize + body) std::abort();
    if (length == 0 && p[5] > kDaemonNoPrinter) std::abort();
    p += kDaemonPacketHeaderSize + body;
    n -= kDaemonPacketHeaderSize + body;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DaemonInfo* info = setup();
  if (size < 1 || size > 4096) return 0;
  bool link_up = data[0] & 1;
  const char kText[] = "ST:04;ER:00;";
  info->status_length = (data[0] & 2) ? static_cast<int>(sizeof kText) : 0;
  std::memcpy(info->status_text, kText, sizeof kText);
  info->sysflags.store(0);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (send(fds[0], data + 1, size - 1, MSG_DONTWAIT) != static_cast<ssize_t>(size - 1)) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  // Serve while the client has bytes waiting, as the server's loop would;
  // with bit 2 of the first byte the requests that need the printer are
  // handed back for the server to run, as its loop takes them.
  const bool deferring = (data[0] & 4) != 0;
  for (int round = 0; round < 1000; ++round) {
    int waiting = 0;
    if (ioctl(fds[1], FIONREAD, &waiting) != 0 || waiting == 0) break;
    DeferredCommand command;
    bool whole = false;
    const ServeOutcome outcome =
        serve_request(info, fds[1], link_up, deferring ? &command : nullptr, &whole);
    if (outcome == kServeClose) break;
    // Without the link only a cancel is carried out: its reset waits for
    // the next link.
    const bool runs_now = link_up || command.kind == DeferredCommand::Kind::kReset;
    if (outcome == kServeDeferred && (!deferring || !runs_now || !whole || command.sock != fds[1] ||
                                      command.length < 0 || command.length > kDaemonRequestMax)) {
      std::abort();
    }
  }
  static std::uint8_t replies[1 << 20];
  std::size_t got = 0;
  ssize_t n;
  while (got < sizeof replies &&
         (n = recv(fds[0], replies + got, sizeof replies - got, MSG_DONTWAIT)) > 0) {
    got += static_cast<std::size_t>(n);
  }
  check_replies(replies, got);
  close(fds[0]);
  close(fds[1]);
  return 0;
}
