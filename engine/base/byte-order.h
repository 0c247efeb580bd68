// Numbers as the engine's resource blocks store them, read byte by byte so
// that no alignment is assumed. Tagged colour tables, cLUT, matrix,
// halftone and dot-weight blocks are little-endian; fixed-form colour
// tables and ICC profiles big-endian.
#ifndef VRK_ENGINE_BASE_BYTE_ORDER_H
#define VRK_ENGINE_BASE_BYTE_ORDER_H

#include <cstdint>

namespace bytes {

inline std::uint32_t le16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
inline std::int16_t le16s(const std::uint8_t* p) {
  return static_cast<std::int16_t>(le16(p));
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return le16(p) | le16(p + 2) << 16;
}
inline std::uint32_t be16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]);
}
inline std::int16_t be16s(const std::uint8_t* p) {
  return static_cast<std::int16_t>(be16(p));
}
inline std::uint32_t be32(const std::uint8_t* p) {
  return be16(p) << 16 | be16(p + 2);
}

}  // namespace bytes

#endif  // VRK_ENGINE_BASE_BYTE_ORDER_H
