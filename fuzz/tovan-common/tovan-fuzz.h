// The fuzz input of the image-processing targets, read a value at a time;
// 0 once it runs out. Each value is read in a statement of its own: the
// order of a call's arguments or of an operator's operands is the
// compiler's, and the replays are built by another than the fuzzers.
#ifndef VRK_FUZZ_TOVAN_COMMON_TOVAN_FUZZ_H
#define VRK_FUZZ_TOVAN_COMMON_TOVAN_FUZZ_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tovanfuzz {

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t u8() { return n ? (--n, *p++) : 0; }
  std::int16_t s16() { return static_cast<std::int16_t>(u16()); }
  std::uint16_t u16() {
    const unsigned low = u8();
    return static_cast<std::uint16_t>(low | u8() << 8);
  }
  // A double that is sometimes NaN, infinite, zero or negative.
  double real() {
    const std::uint8_t k = u8();
    switch (k % 8) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return k & 8 ? INFINITY : -INFINITY;
      case 2:
        return 0;
      default:
        return (static_cast<double>(s16()) / 1000) * (k & 16 ? -1 : 1);
    }
  }
};

}  // namespace tovanfuzz

#endif  // VRK_FUZZ_TOVAN_COMMON_TOVAN_FUZZ_H
