// Random bytes from the daemon's side into the socket client's reader: the
// first two bytes choose the reader's capacity, the rest is what the
// "daemon" sends before it closes. Every frame is read within its bounds
// and the reader ends with the connection dropped, never out of step.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/adjust/sock_client-private.h"
#include "support/adjust/sock_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // What the socket buffer holds, so the write never waits for the reader.
  if (size < 2 || size > 32768) return 0;
  const int capacity = (data[0] << 8 | data[1]) % 1100;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::size_t off = 2;
  while (off < size) {
    const ssize_t n = write(fds[1], data + off, size - off);
    if (n <= 0) std::abort();
    off += static_cast<std::size_t>(n);
  }
  close(fds[1]);

  sock_client_set_timeout_ms(50);
  sock_client_adopt(fds[0]);
  // A canary past the capacity shows a write beyond it.
  std::vector<std::uint8_t> area(static_cast<std::size_t>(capacity) + 1, 0xA5);
  for (int frames = 0; sock_client_fd() >= 0; ++frames) {
    if (frames > static_cast<int>(size)) std::abort();  // no progress
    int got = capacity;
    const int r = sock_read(area.data(), &got);
    if (got < 0 || got > capacity || area[static_cast<std::size_t>(capacity)] != 0xA5) std::abort();
    if (r < -128 || r > 127) std::abort();
    if (capacity == 0) break;
  }
  sock_close();
  return 0;
}
