// How a pixel lies in memory. The host's pixel formats, the band
// processors and the imaging engine's input layouts share these codes.
#ifndef VRK_CORE_PORT_PIXEL_LAYOUT_H
#define VRK_CORE_PORT_PIXEL_LAYOUT_H

#include <cstdint>

enum PixelLayout : std::int32_t {
  kPixelGrey = 0,  // one grey byte
  kPixelRgb = 1,   // R, G, B
  kPixelBgr = 2,   // B, G, R
  kPixelXrgb = 3,  // x, R, G, B: x an attribute byte
  kPixelRgb0 = 4,  // R, G, B, 0; from the host, four bytes of which the last is grey
  kPixelRgbx = 7,  // R, G, B, x: x an attribute byte
};

// Bytes of one pixel of a layout; 0 for a code that names none.
constexpr int bytes_per_pixel(std::int32_t layout) {
  switch (layout) {
    case kPixelGrey:
      return 1;
    case kPixelRgb:
    case kPixelBgr:
      return 3;
    case kPixelXrgb:
    case kPixelRgb0:
    case kPixelRgbx:
      return 4;
    default:
      return 0;
  }
}

#endif  // VRK_CORE_PORT_PIXEL_LAYOUT_H
