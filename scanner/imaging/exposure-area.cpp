// The analysed area: an axis-aligned rectangle or a rotated quadrilateral,
// shrunk by a margin, and the test of a pixel against it.

#include <algorithm>
#include <cmath>

#include "scanner/imaging/exposure.h"

namespace {

bool Same(const COORDINATE& a, const COORDINATE& b) {
  return a.x == b.x && a.y == b.y;
}

// The four edges 0-1, 1-2, 3-2 and 0-3 through corners (x[i], y[i]).
bool SetEdges(const double x[4], const double y[4]) {
  // The first two edges bound the area from above and the last two from below; AE_InArea relies on
  // this order.
  static constexpr int kEdges[4][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}};
  for (int e = 0; e < 4; ++e) {
    const int p = kEdges[e][0], q = kEdges[e][1];
    if (!AE_EdgeLine(x[p], y[p], x[q], y[q], AE_EdgeLines[e])) return false;
  }
  return true;
}

}  // namespace

bool AE_ClassifyArea(const AREA* area) {
  const COORDINATE* c = area->corner;
  // Corner 0 must be leftmost, 1 topmost, 2 rightmost and 3 bottommost, ties allowed.
  for (int i = 0; i < 4; ++i)
    if (c[0].x > c[i].x || c[2].x < c[i].x || c[1].y > c[i].y || c[3].y < c[i].y) return false;
  // An upright rectangle is given as two points, each stored twice: top left in corners 0 and 1,
  // bottom right in 2 and 3. Only one coinciding pair fits neither shape and is refused.
  const bool top = Same(c[0], c[1]), bottom = Same(c[2], c[3]);
  if (top != bottom) return false;
  AE_Rotated = !top;
  return true;
}

bool AE_EdgeLine(double px, double py, double qx, double qy, double* line) {
  // A vertical edge cannot be written as y = slope * x + offset.
  if (px == qx) return false;
  line[0] = (qy - py) / (qx - px);
  line[1] = py - line[0] * px;
  return true;
}

void AE_Rotate(double x, double y, double c, double s, double* rx, double* ry) {
  *rx = c * x + s * y;
  *ry = c * y - s * x;
}

// Sets the shared state that AE_InArea reads, so it has to succeed before pixels are tested.
bool AE_SetArea(const AREA* area, int margin) {
  if (!AE_ClassifyArea(area)) return false;
  margin = std::clamp(margin, 0, 90);
  const COORDINATE* c = area->corner;

  if (!AE_Rotated) {
    const std::int64_t w = std::int64_t{c[2].x} - c[0].x, h = std::int64_t{c[3].y} - c[1].y;
    if (margin != 0 && (w < 0 || h < 0)) return false;
    // The margin is a percentage of the full size split over two sides, hence 200. A width of 1000
    // with margin 10 loses 50 on each side, leaving 900.
    const std::int64_t d = w * margin / 200, e = h * margin / 200;
    AE_AreaBounds[0] = static_cast<std::int32_t>(c[0].x + d);
    AE_AreaBounds[1] = static_cast<std::int32_t>(c[2].x - d);
    AE_AreaBounds[2] = static_cast<std::int32_t>(c[1].y + e);
    AE_AreaBounds[3] = static_cast<std::int32_t>(c[3].y - e);
    return true;
  }

  double x[4], y[4];
  for (int i = 0; i < 4; ++i)
    x[i] = c[i].x, y[i] = c[i].y;
  // Without a margin the corners are used exactly, skipping the rounding of the turn and back.
  if (margin == 0) return SetEdges(x, y);

  // Turn the area so that edge 1-2 lies level, move every corner inward,
  // and turn it back.
  double top[2];
  if (!AE_EdgeLine(x[1], y[1], x[2], y[2], top)) return false;
  const double angle = std::atan(top[0]), cs = std::cos(angle), sn = std::sin(angle);
  double rx[4], ry[4];
  for (int i = 0; i < 4; ++i)
    AE_Rotate(x[i], y[i], cs, sn, &rx[i], &ry[i]);
  // In the turned frame corner 1 is top left, 2 top right, 3 bottom right and 0 bottom left.
  const double width = rx[2] - rx[1], height = ry[0] - ry[1];
  if (width < 0 || height < 0) return false;
  const double dx = width * margin / 200, dy = height * margin / 200;
  // Signs that point inward for each corner: corner 0, at the bottom left, moves right and up.
  static constexpr int kRight[4] = {1, 1, -1, -1}, kDown[4] = {-1, 1, 1, -1};
  for (int i = 0; i < 4; ++i) {
    const double mx = rx[i] + kRight[i] * dx, my = ry[i] + kDown[i] * dy;
    // The inverse of AE_Rotate, written out, then set on whole pixels: 12.6 becomes 13.
    x[i] = std::trunc(cs * mx - sn * my + 0.5);
    y[i] = std::trunc(sn * mx + cs * my + 0.5);
  }
  return SetEdges(x, y);
}

bool AE_InArea(int x, int y) {
  if (!AE_Rotated)
    return x >= AE_AreaBounds[0] && x <= AE_AreaBounds[1] && y >= AE_AreaBounds[2] &&
           y <= AE_AreaBounds[3];
  auto at = [x](const double* line) { return line[0] * x + line[1]; };
  // y grows downward, so inside means on or below both upper edges and on or above both lower
  // ones.
  return y >= at(AE_EdgeLines[0]) && y >= at(AE_EdgeLines[1]) && y <= at(AE_EdgeLines[2]) &&
         y <= at(AE_EdgeLines[3]);
}
