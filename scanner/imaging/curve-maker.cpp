// Curve fitting for the unsharp-mask gain and 16-bit curve tables.

#include "scanner/imaging/curve-maker.h"

#include <algorithm>
#include <cmath>

namespace {

// A fitted value as a table entry: rounded, and kept inside 16 bits (a NaN
// becomes 0) before it is converted.
std::uint16_t Entry(double v) {
  // The half makes the truncating cast round to nearest: 2.5 becomes 3, 2.4 becomes 2.
  v += 0.5;
  // Written as a negation because a NaN fails every comparison and so lands here too.
  if (!(v >= 0)) return 0;
  return v >= 65535 ? 65535 : static_cast<std::uint16_t>(v);
}

int Linear(MAKE_FUNC_PRM* prm, double x0, double y0, double x1, double y1) {
  // Two points with the same x give no finite slope; the coefficients are left as they were.
  if (x0 == x1) return -2;
  prm->a = (y0 - y1) / (x0 - x1);
  prm->b = y0 - prm->a * x0;
  return 0;
}

int Quadratic(MAKE_FUNC_PRM* prm, double x0, double y0, double x1, double y1, double x2,
              double y2) {
  // This equals (x0 - x1) * (x0 - x2) * (x1 - x2), so it is zero when two of the points share an
  // x. For (0,0), (1,1), (2,4) it is 2 - 4 = -2, and the lines below give a = 1, b = 0, c = 0.
  const double d = (x0 * x0 - x1 * x1) * (x0 - x2) - (x0 * x0 - x2 * x2) * (x0 - x1);
  if (d == 0) return -2;
  prm->a = ((x0 - x2) * (y0 - y1) - (x0 - x1) * (y0 - y2)) / d;
  prm->b = ((x0 * x0 - x2 * x2) * (y0 - y1) - (x0 * x0 - x1 * x1) * (y0 - y2)) / -d;
  prm->c = y0 - prm->a * x0 * x0 - prm->b * x0;
  return 0;
}

template <class Eval>
int Fill(const MAKE_FUNC_PRM* prm, std::uint16_t* out, Eval eval) {
  // Both ends are included, so 0 to 10 makes 11 entries. A reversed range stores nothing and
  // returns 0.
  const int count = prm->last_x - prm->first_x + 1;
  for (int i = 0; i < count; ++i)
    out[i] = Entry(eval(static_cast<double>(prm->first_x + i)));
  return std::max(count, 0);
}

template <class Make, class FillSegment>
int MakeCurve(CurveMaker* maker, MAKE_FUNC* curve, Make make, FillSegment fill) {
  std::uint16_t* at = curve->table;
  // Held to the three elements of the segment array.
  const int segments = std::clamp(curve->segments, 0, 3);
  for (int i = 0; i < segments; ++i) {
    MAKE_FUNC_PRM* prm = &curve->segment[i];
    // A failed fit ends the curve at once: entries of earlier segments stay in the table,
    // unclamped.
    if (int rc = (maker->*make)(prm)) return rc;
    const int filled = (maker->*fill)(prm, at);
    // Steps back one entry so that the next segment overwrites the shared end point. Segments
    // 0..10 and 10..20 write indices 0..10 and 10..20, 21 entries in all.
    at += std::max(filled - 1, 0);
  }
  return maker->ClampTable(curve);
}

}  // namespace

int CurveMaker::MakeLinear(MAKE_FUNC_PRM* prm) {
  return Linear(prm, prm->px0, prm->py0, prm->px1, prm->py1);
}

int CurveMaker::MakeLinearF(MAKE_FUNC_PRM* prm) {
  return Linear(prm, prm->x0, prm->y0, prm->x1, prm->y1);
}

double CurveMaker::EvalLinear(MAKE_FUNC_PRM* prm, double x) {
  return prm->a * x + prm->b;
}

int CurveMaker::FillLinear(MAKE_FUNC_PRM* prm, std::uint16_t* out) {
  return Fill(prm, out, [&](double x) { return EvalLinear(prm, x); });
}

int CurveMaker::MakeQuadratic(MAKE_FUNC_PRM* prm) {
  return Quadratic(prm, prm->px0, prm->py0, prm->px1, prm->py1, prm->px2, prm->py2);
}

int CurveMaker::MakeQuadraticF(MAKE_FUNC_PRM* prm) {
  return Quadratic(prm, prm->x0, prm->y0, prm->x1, prm->y1, prm->x2, prm->y2);
}

double CurveMaker::EvalQuadratic(MAKE_FUNC_PRM* prm, double x) {
  return prm->a * x * x + prm->b * x + prm->c;
}

int CurveMaker::FillQuadratic(MAKE_FUNC_PRM* prm, std::uint16_t* out) {
  return Fill(prm, out, [&](double x) { return EvalQuadratic(prm, x); });
}

int CurveMaker::ClampTable(MAKE_FUNC* curve) {
  const int segments = std::clamp(curve->segments, 0, 3);
  if (segments == 0 || !curve->table) return 0;
  // Taken from the outer ends only, which matches what was filled when each segment starts at the
  // x where the previous one ends.
  const int count = curve->segment[segments - 1].last_x - curve->segment[0].first_x + 1;
  // The lower bound is applied first, so max_value wins if the two bounds are crossed.
  for (int i = 0; i < count; ++i)
    curve->table[i] = std::min(std::max(curve->table[i], curve->min_value), curve->max_value);
  return 0;
}

int CurveMaker::MakeLinearCurve(MAKE_FUNC* curve) {
  return MakeCurve(this, curve, &CurveMaker::MakeLinear, &CurveMaker::FillLinear);
}

int CurveMaker::MakeQuadraticCurve(MAKE_FUNC* curve) {
  return MakeCurve(this, curve, &CurveMaker::MakeQuadratic, &CurveMaker::FillQuadratic);
}
