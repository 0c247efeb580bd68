// The fuzz input read as a series of small choices; 0 once it runs out.
#ifndef VRK_FUZZ_PROGRAMS_FUZZ_INPUT_H
#define VRK_FUZZ_PROGRAMS_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>

struct FuzzInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  int next(int modulo) { return at < size ? data[at++] % modulo : 0; }
  bool more() const { return at < size; }
};

#endif  // VRK_FUZZ_PROGRAMS_FUZZ_INPUT_H
