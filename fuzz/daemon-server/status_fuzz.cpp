// Random printer status replies into the status text builder: whatever
// the printer claims, the text stays within its 256 bytes and ends with
// its zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/ryxd_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;
  // The reply exactly as large as it is, so that any overread shows.
  std::vector<std::uint8_t> reply(data, data + size);
  char text[256];
  int n = build_status_text(reply.data(), static_cast<int>(reply.size()), text);
  if (n < 0 || n > 256) std::abort();
  if (n > 0 && (text[n - 1] != '\0' || std::strlen(text) != static_cast<std::size_t>(n - 1))) {
    std::abort();
  }
  return 0;
}
