// The exposure unit's process-wide state, its tuning, the lock that
// serialises the entries, and the arithmetic and level helpers every part
// of the unit shares.

#include <cmath>

#include "scanner/imaging/exposure.h"

std::int64_t AE_Hist[3][256];
std::int64_t AE_SumHist[768];
std::int64_t AE_HistCount;
std::int64_t AE_WindowCount[3];
bool AE_Rotated;
std::int32_t AE_AreaBounds[4];
double AE_EdgeLines[4][2];
double AE_ShadowLevels[3];
double AE_HighLevels[3];
double AE_NegHigh1[3];
double AE_NegHigh2[3];
double AE_SumHigh;
std::int64_t AE_SumCount;
double AE_GreyLog[3];
double AE_HighLog[3];
double AE_ShadowLog[3];

double AE_ShadowStart[3] = {16, 12, 8};
std::int16_t AE_ShadowBound = 200;
std::int16_t AE_HighBound = 241;
std::int16_t AE_PeakBound = 255;
std::int16_t AE_FixedBound = 241;
double AE_FixedLow = 4.0;

std::int16_t AE_HighFloor = 1;
double AE_NegShadowRatio = 0.005;
double AE_NegShadowRatio2 = 0.005;
double AE_NegShadowRatio3 = 0.05;
double AE_FixedShadowRatio = 0.005;
int AE_ShadowLevel = 8;

std::recursive_mutex& AE_Mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

void AE_ResetWork() {
  AE_ShadowStart[0] = 16, AE_ShadowStart[1] = 12, AE_ShadowStart[2] = 8;
  AE_ShadowBound = 200;
  AE_HighBound = 241;
  AE_PeakBound = 255;
  AE_FixedBound = 241;
  AE_FixedLow = 4.0;
}

void AE_SetTuning(short v) {
  std::lock_guard<std::recursive_mutex> lock(AE_Mutex());
  AE_HighFloor = v;
}

double AE_Lg(double v) {
  return std::log10(v) * 3.321928095;
}

std::int16_t AE_Short(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

double AE_Div(double num, double den) {
  constexpr double kTiny = 1e-12;
  if (std::fabs(den) < kTiny) den = std::signbit(den) ? -kTiny : kTiny;
  return num / den;
}

short AE_LevelToExposure(short level) {
  if (level <= 0) return 20;  // no light at all: the brightest step
  const double e = 10 * (AE_Lg(AE_RefHighlight / 255.0) - AE_Lg(level / 255.0));
  const short rounded = AE_Short(e >= 0 ? e + 0.5 : e - 0.5);
  return rounded < -10 ? -10 : rounded > 20 ? 20 : rounded;
}

short AE_ExposureToLevel(short step) {
  const double v = 0.5 + 255 * std::pow(2.0, AE_Lg(AE_RefHighlight / 255.0) - step / 10.0);
  const short level = AE_Short(v);
  return level > 490 ? 490 : level <= 60 ? 61 : level;
}

// The index starts at 1 (the middle channel of three) and moves to the
// 0-based position of each new extreme, so over three channels it always
// names one.
short AE_MaxLevel(short const* v, int n, int* index) {
  short best = 0;
  if (index) *index = 1;
  for (int i = 0; i < n; ++i)
    if (v[i] > best) {
      best = v[i];
      if (index) *index = i;
    }
  return best;
}

short AE_MinLevel(short const* v, int n, int* index) {
  short best = 32700;
  if (index) *index = 1;
  for (int i = 0; i < n; ++i)
    if (v[i] < best) {
      best = v[i];
      if (index) *index = i;
    }
  return best;
}
