// CIELAB (D65) of an sRGB colour, as the soft proof's colours are judged.
#ifndef VRK_TOOLS_HOSTS_QUALITY_LAB_H
#define VRK_TOOLS_HOSTS_QUALITY_LAB_H

#include <cmath>
#include <cstdint>

namespace quality {

struct Lab {
  double L, a, b;
};

inline Lab lab_of(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
  const auto linear = [](std::uint8_t v) {
    const double u = v / 255.0;
    return u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
  };
  const double r = linear(r8), g = linear(g8), b = linear(b8);
  // sRGB to XYZ, relative to the D65 white.
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  const auto f = [](double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

}  // namespace quality

#endif  // VRK_TOOLS_HOSTS_QUALITY_LAB_H
