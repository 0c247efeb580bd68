// Weight tables of the Hermite kernel 2w^3 - 3w^2 + 1, in float precision.

#include <cmath>

#include "scanner/interp/hermite.h"

namespace rulak {
namespace {

inline float Hermite(float w) {
  if (w == 0.0f) return 1.0f;
  if (w < 1.0f) return 2.0f * w * w * w - 3.0f * w * w + 1.0f;
  return 0.0f;
}

}  // namespace

int BuildDownWeights(ContribTable* table, std::uint32_t a, std::uint32_t b) {
  if (!table) return kResizeNoPointer;
  if (!a || !b) return kResizeBadSize;
  const float s = static_cast<float>(b) / static_cast<float>(a);
  if (s > 1.0f) return kResizeNoScaling;
  // The support spans one source pixel per output pixel, a fifth more for
  // reductions just short of 1:1, where it would otherwise miss pixels.
  float r = 1.0f / s;
  if (s > 0.83f && s < 0.95f) r *= 1.2f;
  const auto cap = static_cast<std::uint32_t>(2.0f * r + 1.0f);
  table->clear();
  table->pixels.resize(b);
  table->entries.reserve(static_cast<std::size_t>(b) * cap);
  std::vector<std::size_t> starts(b);
  // With a = 4 and b = 2, s is 0.5 and r is 2. Pixel 0 then has o = 2 and visits j = 0 to 4; the
  // two ends weigh 0 and are dropped, leaving indices 0, 1, 2 with weights 0.25, 0.5, 0.25.
  for (std::uint32_t m = 0; m < b; ++m) {
    const float o = static_cast<float>(m + 1) / s;  // source coordinates count from 1
    const auto lo = static_cast<std::int64_t>(std::ceil(o - r));
    const auto hi = static_cast<std::int64_t>(std::floor(o + r));
    starts[m] = table->entries.size();
    std::uint32_t count = 0;
    float sum = 0.0f;
    for (std::int64_t j = lo; j <= hi && count < cap; ++j) {
      const float w = std::fabs(o - static_cast<float>(j)) / r;
      const float weight = Hermite(w) / r;
      if (weight == 0.0f) continue;
      table->entries.push_back({static_cast<std::int32_t>(j - 1), weight});
      sum += weight;
      ++count;
    }
    // Dividing by the sum keeps a flat area at its own level.
    if (sum != 0.0f && sum != 1.0f)
      for (std::size_t e = starts[m]; e < table->entries.size(); ++e)
        table->entries[e].weight /= sum;
    table->pixels[m].count = static_cast<std::uint16_t>(count);
  }
  // The pointers are set only after the last push_back, so no growth of entries can leave them
  // dangling. A copied table would still point into the original's entries.
  for (std::uint32_t m = 0; m < b; ++m)
    table->pixels[m].p = table->entries.data() + starts[m];
  return kResizeOk;
}

int BuildUpWeights(std::vector<UpContrib>* table, std::uint32_t a, std::uint32_t b) {
  if (!table) return kResizeNoPointer;
  if (!a || !b) return kResizeBadSize;
  const float s = static_cast<float>(b) / static_cast<float>(a);
  if (s < 1.0f) return kResizeNoScaling;
  table->assign(b, UpContrib{});
  for (std::uint32_t m = 0; m < b; ++m) {
    // With a = 2 and b = 4, pixel 0 gives o = -0.5, so index -1 and weights 64 and 64.
    const float o = static_cast<float>(m + 1) / s - 1.0f;
    const float base = std::floor(o);
    const float f = o - base;
    const auto w = static_cast<int>(std::lround(128.0f * Hermite(f)));
    (*table)[m] = {static_cast<std::int32_t>(base), static_cast<std::uint8_t>(w),
                   static_cast<std::uint8_t>(128 - w)};
  }
  return kResizeOk;
}

std::uint8_t ClampToByte(float v) {
  // The negated test also catches NaN, which must not reach the integer conversion. Fractions are
  // cut off, so 254.9 gives 254.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

std::uint16_t ClampToWord(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(v);
}

}  // namespace rulak
