// Lines and parabolas through control points, and 16-bit tables filled
// from them, one to three segments a curve.
#ifndef VRK_SCANNER_IMAGING_CURVE_MAKER_H
#define VRK_SCANNER_IMAGING_CURVE_MAKER_H

#include <cstddef>
#include <cstdint>

#include "scanner/imaging/tovan-records.h"

// One segment: its x range, three control points as integers and as
// doubles, and the fitted coefficients (a x + b, or a x^2 + b x + c).
struct MAKE_FUNC_PRM {
  std::int16_t first_x, last_x;
  std::int16_t px0, py0, px1, py1, px2, py2;
  double x0, y0, x1, y1, x2, y2;
  double a, b, c;
};
static_assert(offsetof(MAKE_FUNC_PRM, px0) == 4);
static_assert(offsetof(MAKE_FUNC_PRM, x0) == 16);
static_assert(offsetof(MAKE_FUNC_PRM, a) == 64);
static_assert(sizeof(MAKE_FUNC_PRM) == 88);

// A curve of up to three segments into a table of `last_x - first_x + 1`
// entries of the segments taken together.
struct MAKE_FUNC {
  MAKE_FUNC_PRM segment[3];
  std::int32_t segments;
  std::uint16_t max_value, min_value;
  std::uint16_t* table;
};
static_assert(offsetof(MAKE_FUNC, segments) == 264);
static_assert(offsetof(MAKE_FUNC, max_value) == 268);
static_assert(offsetof(MAKE_FUNC, table) == 272);

class TOVAN_EXPORT CurveMaker {
 public:
  CurveMaker() = default;
  ~CurveMaker() = default;

  // The fits return 0, or -2 when the points determine no line or parabola.
  int MakeLinear(MAKE_FUNC_PRM* prm);
  int MakeLinearF(MAKE_FUNC_PRM* prm);
  double EvalLinear(MAKE_FUNC_PRM* prm, double x);
  // Stores the rounded curve for x = first_x .. last_x at out[0 ..]; returns
  // the entry count.
  int FillLinear(MAKE_FUNC_PRM* prm, std::uint16_t* out);
  int MakeQuadratic(MAKE_FUNC_PRM* prm);
  int MakeQuadraticF(MAKE_FUNC_PRM* prm);
  double EvalQuadratic(MAKE_FUNC_PRM* prm, double x);
  int FillQuadratic(MAKE_FUNC_PRM* prm, std::uint16_t* out);
  int ClampTable(MAKE_FUNC* curve);
  // Fits and fills every segment, each starting on the previous one's last
  // entry, then clamps the table.
  int MakeLinearCurve(MAKE_FUNC* curve);
  int MakeQuadraticCurve(MAKE_FUNC* curve);
};

#endif  // VRK_SCANNER_IMAGING_CURVE_MAKER_H
