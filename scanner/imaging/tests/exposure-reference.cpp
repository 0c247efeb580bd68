// The direct box average.

#include "scanner/imaging/tests/exposure-reference.h"

#include <algorithm>
#include <cmath>

namespace tovantest {

// The area is set through the library because AE_InArea answers from that state. A refused area
// returns an empty histogram with ok false.
RefHistogram RefBoxHistogram(const AE_BmpInfo& image, int margin, const double (*mix)[3]) {
  RefHistogram r;
  if (!AE_SetArea(&image.area, margin)) return r;
  const COORDINATE* c = image.area.corner;
  // The limits come from the outer corners clipped to the image. The margin is not in them; it
  // acts only through AE_InArea.
  const int x0 = std::max(c[0].x, 0), x1 = std::min(image.width, c[2].x);
  const int y0 = std::max(c[1].y, 0), y1 = std::min(image.height, c[3].y);
  const int byteOf[3] = {image.Order == 1 ? 2 : 0, 1, image.Order == 1 ? 0 : 2};
  auto pixel = [&](int x, int y) { return image.pixels + std::size_t(y) * image.rowBytes + 3 * x; };
  auto add = [&](const int v[3]) {
    for (int ch = 0; ch < 3; ++ch) {
      int level = v[ch];
      if (mix) {
        // Rounds to nearest and clamps to 0..255, so -29.5 counts as level 0.
        const double m = mix[ch][0] * v[0] + mix[ch][1] * v[1] + mix[ch][2] * v[2] + 0.5;
        level = m > 0 ? static_cast<int>(std::min(std::trunc(m), 255.0)) : 0;
      }
      ++r.hist[ch][level];
    }
  };
  const std::int64_t positions = std::int64_t{std::max(x1 - x0, 0)} * std::max(y1 - y0, 0);
  if (positions <= 2 * AE_WindowUnit) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (AE_InArea(x, y)) {
          const unsigned char* p = pixel(x, y);
          const int v[3] = {p[byteOf[0]], p[byteOf[1]], p[byteOf[2]]};
          add(v);
        }
    // Counts every position of the clipped rectangle, including those AE_InArea turned away.
    r.count = positions;
    r.ok = positions > 0;
    return r;
  }
  const double ratio = static_cast<double>(positions) / AE_WindowUnit;
  // A ratio of 12.6 gives k = 3 rows and w = 4 columns, both truncated.
  int k = static_cast<int>(std::sqrt(ratio)), w;
  if (k == 0)
    k = 1, w = static_cast<int>(ratio);
  else
    w = std::max(static_cast<int>(ratio / k), 1);
  // Only the box's first pixel is tested against the area. With y1 = 300 and k = 3 the last box
  // starts at row 296 and covers rows 296 to 298.
  for (int y = y0; y <= y1 - k - 1; ++y)
    for (int x = x0; x <= x1 - w - 1; ++x) {
      if (!AE_InArea(x, y)) continue;
      std::int64_t sum[3] = {};
      for (int dy = 0; dy < k; ++dy)
        for (int dx = 0; dx < w; ++dx)
          for (int b = 0; b < 3; ++b)
            sum[b] += pixel(x + dx, y + dy)[b];
      int v[3];
      // The sums are kept by byte position and put in channel order here. The average is truncated
      // before any mixing, and the order of these two roundings affects the level.
      for (int ch = 0; ch < 3; ++ch)
        v[ch] = static_cast<int>(sum[byteOf[ch]] / (std::int64_t{k} * w));
      add(v);
      ++r.count;
    }
  r.ok = r.count > 0;
  return r;
}

}  // namespace tovantest
