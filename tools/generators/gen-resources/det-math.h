// Elementary functions from IEEE basic operations only (+, -, *, /, sqrt),
// in a fixed order, so the generated data is the same on every machine and
// with every maths library.
#ifndef VRK_TOOLS_GENERATORS_GEN_RESOURCES_DET_MATH_H
#define VRK_TOOLS_GENERATORS_GEN_RESOURCES_DET_MATH_H

#include <cmath>

namespace rscgen {

constexpr double kLn2 = 0.69314718055994530942;
constexpr double kLn10 = 2.30258509299404568402;

// Natural logarithm of x > 0: x = m * 2^e with m near 1, then the atanh
// series of (m - 1) / (m + 1).
inline double det_log(double x) {
  int e = 0;
  double m = std::frexp(x, &e);  // exact: m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    e -= 1;
  }
  const double t = (m - 1.0) / (m + 1.0);
  const double t2 = t * t;
  double term = t;
  double sum = 0.0;
  for (int k = 1; k <= 41; k += 2) {
    sum += term / k;
    term *= t2;
  }
  return e * kLn2 + 2.0 * sum;
}

// e^x: x = n ln2 + r with |r| <= ln2 / 2, then the Taylor series of e^r.
inline double det_exp(double x) {
  const double n = std::floor(x / kLn2 + 0.5);
  const double r = x - n * kLn2;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 24; ++k) {
    term *= r / k;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(n));  // exact scaling
}

inline double det_pow(double a, double b) {
  if (a <= 0.0) return 0.0;
  return det_exp(b * det_log(a));
}

inline double det_log10(double x) {
  return det_log(x) / kLn10;
}

inline double det_exp10(double x) {
  return det_exp(x * kLn10);
}

inline double clamp01(double v) {
  return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// Nearest integer, halves up.
inline long round_half_up(double v) {
  return static_cast<long>(std::floor(v + 0.5));
}

}  // namespace rscgen

#endif  // VRK_TOOLS_GENERATORS_GEN_RESOURCES_DET_MATH_H
