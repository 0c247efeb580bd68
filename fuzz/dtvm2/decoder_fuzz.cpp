// Random bytes through the stream decoder: reports, never crashes.

#include <cstddef>
#include <cstdint>

#include "tools/simulators/dtvm2/dtvm2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dtvm2::Decoder d(data, size);
  dtvm2::Command c;
  while (d.Next(&c))
    (void)dtvm2::Format(c);
  return 0;
}
