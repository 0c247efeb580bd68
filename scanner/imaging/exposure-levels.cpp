// Percentile searches over the channel histograms.

#include <algorithm>
#include <cmath>

#include "scanner/imaging/exposure.h"

void AE_CountWindow(const short lo[3], short hi) {
  for (int c = 0; c < 3; ++c) {
    AE_WindowCount[c] = 0;
    for (int b = std::max<int>(lo[c], 0); b <= std::min<int>(hi, 255); ++b)
      AE_WindowCount[c] += AE_Hist[c][b];
  }
}

// From `start` down: the level where the share of the window above it
// first exceeds `ratio`, interpolated within its bin; never below lo.
double AE_LevelFromTop(int c, double lo, int start, double ratio) {
  const double n = static_cast<double>(AE_WindowCount[c]);
  if (n == 0) return start;
  const double fallback = lo > 0 ? lo : 0;
  if (start < 0) return fallback;
  std::int64_t acc = 0;
  for (int b = std::min(start, 255); b >= 0; --b) {
    const double p = acc / n;
    acc += AE_Hist[c][b];
    const double f = acc / n;
    if (f > ratio) {
      const double level = f > p ? b + (ratio - p) / (f - p) : b;
      return std::max(level, lo);
    }
  }
  return fallback;
}

// From `start` up to hi - 1: the level where the share below it first
// exceeds `ratio`; never below start, hi when no bin qualifies.
double AE_LevelFromBottom(int c, int start, int hi, double ratio) {
  const double n = static_cast<double>(AE_WindowCount[c]);
  if (n == 0) return start;
  if (start >= hi) return hi;
  std::int64_t acc = 0;
  for (int b = start; b < hi; ++b) {
    const double p = acc / n;
    acc += b >= 0 && b <= 255 ? AE_Hist[c][b] : 0;
    const double f = acc / n;
    if (f > ratio) {
      const double level = f > p ? (b - 1) + (ratio - p) / (f - p) : b - 1;
      return std::max(level, static_cast<double>(start));
    }
  }
  return hi;
}

void AE_TopLevels(double out[3], double ratio, const double lo[3], short hi) {
  for (int c = 0; c < 3; ++c)
    out[c] = AE_LevelFromTop(c, std::max<double>(std::trunc(lo[c]), AE_LowestStart), hi, ratio);
}

void AE_TopLevelsShort(short out[3], double ratio, const short lo[3], short hi) {
  for (int c = 0; c < 3; ++c)
    out[c] = AE_Short(AE_LevelFromTop(c, std::max<int>(lo[c], AE_LowestStart), hi, ratio));
}

void AE_BottomLevels(double out[3], double ratio, const double start[3], short hi) {
  for (int c = 0; c < 3; ++c)
    out[c] = AE_LevelFromBottom(c, AE_Short(start[c]), hi, ratio);
}

void AE_BottomLevelsShort(short out[3], double ratio, short start, short hi) {
  for (int c = 0; c < 3; ++c)
    out[c] = AE_Short(AE_LevelFromBottom(c, start, hi, ratio));
}

bool AE_WindowIsThin() {
  if (AE_HistCount == 0) return false;
  return static_cast<double>(AE_WindowCount[1]) / AE_HistCount < 0.7;
}

double AE_SortMin(double* v, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (v[j] < v[i]) std::swap(v[i], v[j]);
  return n > 0 ? v[0] : 0;
}
