// Tone tables to device LUTs.

#include "scanner/interp/tone-table.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace rulak {

void PrevGma18(std::uint16_t* curve) {
  for (int i = 0; i < kCurvePoints - 1; ++i)
    curve[i] = static_cast<std::uint16_t>(std::floor(65535.0 * std::pow(i / 4095.0, 1 / 1.8)));
  curve[kCurvePoints - 1] = 65535;
}

int ExpandToneTable(const std::uint8_t* table, const std::uint16_t* curve, std::uint8_t* out,
                    int device_bits, int output_bits) {
  if (!table || !out || device_bits < 8 || device_bits > 16) return 0;
  const std::uint32_t n = 1u << device_bits;

  // The table scaled by 257 and interpolated to n values: n / 256 values an
  // interval, one more in every (256 / (n / 256))-th, the last value the
  // last entry.
  std::vector<std::uint16_t> wide(n);
  const std::uint32_t per = n / 256;
  const std::uint32_t every = 256 / per;
  std::uint32_t at = 0;
  for (std::uint32_t k = 1; k < 256 && at < n - 1; ++k) {
    const double a = table[k - 1] * 257.0, b = table[k] * 257.0;
    const std::uint32_t m = per + (k % every == 0 ? 1 : 0);
    for (std::uint32_t t = 0; t < m && at < n - 1; ++t)
      wide[at++] = static_cast<std::uint16_t>(std::lround(a + (b - a) * t / m));
  }
  while (at < n)
    wide[at++] = static_cast<std::uint16_t>(table[255] * 257u);

  const bool sixteen = output_bits > 8;
  const int shift = sixteen ? 16 - output_bits : 8;
  auto put = [&](std::uint32_t i, std::uint16_t v) {
    if (sixteen) {
      const auto o = static_cast<std::uint16_t>(v >> shift);
      std::memcpy(out + 2 * i, &o, 2);
    } else {
      out[i] = static_cast<std::uint8_t>(v >> 8);
    }
  };
  if (!curve) {
    for (std::uint32_t i = 0; i < n; ++i)
      put(i, wide[i]);
    return 1;
  }
  // Output i samples the curve at i x 4096 / n intervals, stepping linearly
  // between points. For n >= 4096 these are n / 4096 steps an interval;
  // for smaller n the positions are spread evenly over the whole curve
  // instead of none being made at all.
  const int down = 16 - device_bits;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t pos = std::uint64_t{i} * 4096;
    const std::uint32_t j = static_cast<std::uint32_t>(pos / n);
    const std::uint32_t rem = static_cast<std::uint32_t>(pos % n);
    const std::int64_t c0 = curve[j], c1 = curve[j + 1];
    const auto v = static_cast<std::uint32_t>(c0 + (c1 - c0) * rem / static_cast<std::int64_t>(n));
    put(i, wide[(v >> down) & (n - 1)]);
  }
  return 1;
}

}  // namespace rulak
