// Printer streams built byte by byte for the virtual printer's tests.
#ifndef VRK_TOOLS_SIMULATORS_DTVM2_TESTS_STREAM_BYTES_H
#define VRK_TOOLS_SIMULATORS_DTVM2_TESTS_STREAM_BYTES_H

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace dtvm2_test {

using Bytes = std::vector<std::uint8_t>;

inline void add(Bytes& s, std::initializer_list<int> v) {
  for (int b : v)
    s.push_back(static_cast<std::uint8_t>(b));
}
// Little-endian words, as the commands' parameters are.
inline void le16(Bytes& s, long v) {
  add(s, {static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF)});
}
inline void le32(Bytes& s, long v) {
  le16(s, v & 0xFFFF);
  le16(s, (v >> 16) & 0xFFFF);
}

}  // namespace dtvm2_test

#endif  // VRK_TOOLS_SIMULATORS_DTVM2_TESTS_STREAM_BYTES_H
