// Byte-order helpers for the fields that cross the callbacks: SCSI fields
// are big-endian, the escape protocol's replies little-endian.
#ifndef VRK_SCANNER_INTERP_WIRE_H
#define VRK_SCANNER_INTERP_WIRE_H

#include <cstdint>

namespace rulak {

// The casts keep only the low 16 bits, so 0x12345 is stored as 23 45.
inline void PutBe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBe24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 16);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v);
}
// PutBe24 drops bits 24 to 31, so the top byte is stored here first: 0x01020304 becomes 01, then
// 02 03 04.
inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  PutBe24(p + 1, v);
}
inline std::uint32_t GetBe16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}
// Each byte is widened to unsigned before its shift; as a promoted int, a first byte of 0x80 or
// more would be shifted into the sign bit.
inline std::uint32_t GetBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint32_t GetLe16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}
// The low half goes first, so 0x01020304 is stored as 04 03 02 01.
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, v & 0xFFFF);
  PutLe16(p + 2, v >> 16);
}
inline std::uint32_t GetLe32(const std::uint8_t* p) {
  return GetLe16(p + 2) << 16 | GetLe16(p);
}

}  // namespace rulak

#endif  // VRK_SCANNER_INTERP_WIRE_H
