// The coefficient tables of the bicubic resampler: four taps for the
// source offsets -1, 0, +1, +2 in 10-bit fixed point, each row summing to
// 1024. Both are computed at compile time from their definitions.
#ifndef VRK_SCANNER_IMAGING_CUBIC_COEF_H
#define VRK_SCANNER_IMAGING_CUBIC_COEF_H

#include <array>
#include <cstdint>

namespace tovan {

using CoefRow = std::array<std::int16_t, 4>;

// Row groups of CubicCoefTable.
constexpr int kCubicPhases = 64;   // rows 0..64: cubic convolution, phase row/64
constexpr int kLinearBase = 65;    // rows 65..81: reduction by less than 2
constexpr int kThirdsBase = 82;    // rows 82..98: reduction by 2 up to 3
constexpr int kQuartersBase = 99;  // rows 99..115: reduction by 3 up to 4
constexpr int kFlatRow = 116;      // reduction by 4 or more
constexpr int kCubicRows = 117;

// Row groups of BoxCoefTable after the cubic phases.
constexpr int kBoxHalves = 65, kBoxThirds = 66, kBoxQuarters = 67, kBoxRows = 68;

namespace coef_detail {

// floor(x + 0.5): the nearest integer, halves up.
constexpr std::int16_t RoundHalfUp(double x) {
  const double y = x + 0.5;
  auto i = static_cast<long long>(y);
  if (static_cast<double>(i) > y) --i;
  return static_cast<std::int16_t>(i);
}

// Cubic convolution kernel with a = -1.
constexpr double Cubic(double x) {
  if (x < 0) x = -x;
  if (x <= 1) return x * x * x - 2 * x * x + 1;
  if (x < 2) return -x * x * x + 5 * x * x - 8 * x + 4;
  return 0;
}

constexpr CoefRow CubicRow(int row) {
  const double t = row / 64.0;
  return {RoundHalfUp(Cubic(1 + t) * 1024), RoundHalfUp(Cubic(t) * 1024),
          RoundHalfUp(Cubic(1 - t) * 1024), RoundHalfUp(Cubic(2 - t) * 1024)};
}

// 682 shared between the middle taps by p/16: the larger share is rounded,
// halves up, and the smaller takes the rest.
constexpr CoefRow ThirdsRow(int p) {
  const int larger = (682 * (p < 8 ? 16 - p : p) + 8) / 16;
  const int smaller = 682 - larger;
  return {342, static_cast<std::int16_t>(p < 8 ? larger : smaller),
          static_cast<std::int16_t>(p < 8 ? smaller : larger), 0};
}

constexpr std::array<CoefRow, kCubicRows> MakeCubicTable() {
  std::array<CoefRow, kCubicRows> t{};
  for (int r = 0; r <= kCubicPhases; ++r)
    t[r] = CubicRow(r);
  for (int p = 0; p <= 16; ++p) {
    t[kLinearBase + p] = {0, static_cast<std::int16_t>(1024 - 64 * p),
                          static_cast<std::int16_t>(64 * p), 0};
    t[kThirdsBase + p] = ThirdsRow(p);
    t[kQuartersBase + p] = {256, static_cast<std::int16_t>(512 - 32 * p),
                            static_cast<std::int16_t>(32 * p), 256};
  }
  t[kFlatRow] = {256, 256, 256, 256};
  return t;
}

constexpr std::array<CoefRow, kBoxRows> MakeBoxTable() {
  std::array<CoefRow, kBoxRows> t{};
  for (int r = 0; r <= kCubicPhases; ++r)
    t[r] = CubicRow(r);
  t[kBoxHalves] = {0, 512, 512, 0};
  t[kBoxThirds] = {341, 342, 341, 0};
  t[kBoxQuarters] = {256, 256, 256, 256};
  return t;
}

}  // namespace coef_detail

inline constexpr std::array<CoefRow, kCubicRows> CubicCoefTable = coef_detail::MakeCubicTable();
inline constexpr std::array<CoefRow, kBoxRows> BoxCoefTable = coef_detail::MakeBoxTable();

}  // namespace tovan

#endif  // VRK_SCANNER_IMAGING_CUBIC_COEF_H
