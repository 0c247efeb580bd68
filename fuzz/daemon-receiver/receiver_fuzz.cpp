// Random printer-to-host byte streams into the IEEE 1284.4 receiver. The
// first three bytes choose what the host awaits (a reply, a reader's
// channel) and the credit both ways; the rest is what the printer sends.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "daemon/d4link-testing.h"
#include "daemon/timing.h"

namespace {

const int kReplies[] = {0, 0x80, 0x81, 0x82, 0x83, 0x84, 0x88, 0x89, 0x8A, 0xC5};
const int kReaders[] = {0, 2, 0x40};

bool setup() {
  signal(SIGPIPE, SIG_IGN);
  static DeviceTiming device;
  device.read_wait_ms = 1;
  device.read_pause_ms = 0;
  device.write_ready_ms = 1;
  device.write_wait_ms = 1;
  set_device_timing(&device);
  static D4Timing d4;
  d4.read_exact_ms = 0;
  for (auto& b : d4.backoff_ms)
    b = 0;
  set_d4_timing(&d4);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = setup();
  (void)ready;
  if (size < 3 || size > 60000) return 0;
  D4ReceiveProbe probe;
  probe.pending_reply = kReplies[data[0] % (sizeof kReplies / sizeof kReplies[0])];
  probe.awaited_channel = kReaders[data[1] % 3];
  if (probe.pending_reply == 0 && probe.awaited_channel == 0) probe.pending_reply = 0x84;
  probe.granted_credit = data[2] & 0x0F;
  probe.send_credit = (data[2] >> 4) * 0x1000;
  probe.rounds = 256;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int buffer = 1 << 18;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  std::size_t at = 3;
  while (at < size) {
    ssize_t n = write(fds[1], data + at, size - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);  // the stream ends: reads find end of data at once
  d4_probe_receiver(&fds[0], probe);
  close(fds[0]);
  close(fds[1]);
  return 0;
}
