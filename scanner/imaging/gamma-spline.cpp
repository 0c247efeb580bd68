// The natural cubic spline through a user curve's control points.

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "scanner/imaging/exposure.h"

// m receives the second derivatives divided by 6 (for two points, the
// slope).
bool GammaSplineSolve(double const* x, double const* y, double* m, long n) {
  if (n <= 0) return false;
  if (n == 1) {
    m[0] = 0;
    return true;
  }
  if (n == 2) {
    m[0] = AE_Div(y[1] - y[0], x[1] - x[0]);
    return true;
  }
  std::unique_ptr<double[]> pivot(new (std::nothrow) double[n]);
  std::unique_ptr<double[]> rhs(new (std::nothrow) double[n]);
  if (!pivot || !rhs) return false;
  auto h = [x](long i) { return x[i + 1] - x[i]; };
  auto slope = [&](long i) { return AE_Div(y[i] - y[i - 1], h(i - 1)); };
  m[0] = m[n - 1] = 0;
  pivot[1] = 2 * (x[2] - x[0]);
  rhs[1] = slope(2) - slope(1);
  for (long i = 2; i <= n - 2; ++i) {
    const double f = AE_Div(h(i - 1), pivot[i - 1]);
    pivot[i] = 2 * (x[i + 1] - x[i - 1]) - h(i - 1) * f;
    rhs[i] = (slope(i + 1) - slope(i)) - f * rhs[i - 1];
  }
  for (long i = n - 2; i >= 1; --i)
    m[i] = AE_Div(rhs[i] - h(i) * m[i + 1], pivot[i]);
  return true;
}

double GammaSplineEval(double const* x, double const* y, double const* m, long n, double at) {
  double v;
  if (n <= 0) {
    return -1;
  } else if (n == 1) {
    v = y[0];
  } else if (n == 2) {
    v = y[0] + (at - x[0]) * m[0];
  } else {
    // The first x not below `at`; its segment, the end segments extended.
    long lo = 0, hi = n - 1;
    while (lo < hi) {
      const long mid = (lo + hi) / 2;
      if (at <= x[mid])
        hi = mid;
      else
        lo = mid + 1;
    }
    const long k = lo == 0 ? 0 : lo - 1;
    const double t = at - x[k], h = x[k + 1] - x[k];
    v = y[k] + t * (AE_Div(y[k + 1] - y[k], h) - h * (m[k + 1] + 2 * m[k]) +
                    t * (3 * m[k] + t * AE_Div(m[k + 1] - m[k], h)));
  }
  if (std::isnan(v)) return 0;
  return v > 255 ? 255 : v < 0 ? 0 : v;
}

// The used points are taken in order of x; of points with the same x the
// first counts, so the spline always sees strictly rising x.
void GammaPointsToLut(GAMMAPOINT* points, unsigned char* lut) {
  GAMMAPOINT used[5];
  long n = 0;
  for (int i = 0; i < 5; ++i)
    if (points[i].used) used[n++] = points[i];
  std::stable_sort(used, used + n,
                   [](const GAMMAPOINT& a, const GAMMAPOINT& b) { return a.x < b.x; });
  n = std::unique(used, used + n,
                  [](const GAMMAPOINT& a, const GAMMAPOINT& b) { return a.x == b.x; }) -
      used;
  double x[5], y[5], m[5];
  for (long i = 0; i < n; ++i)
    x[i] = used[i].x, y[i] = used[i].y;
  if (!GammaSplineSolve(x, y, m, n)) return;
  for (int i = 0; i < 256; ++i) {
    const double v = GammaSplineEval(x, y, m, n, i);
    lut[i] = v < 0 ? 0 : v > 255 ? 255 : static_cast<unsigned char>(std::trunc(v + 0.5));
  }
}
