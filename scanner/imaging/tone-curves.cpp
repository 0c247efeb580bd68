// The tone tables: per-channel curves from the exposure parameters, a
// stretch that carries the shadow to 8 and the highlight to 245, the toe
// and shoulder roll-offs, and the level functions built on them.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "scanner/imaging/exposure.h"

namespace {

// A curve value limited to 0..255; a NaN becomes 0.
double Limit(double v) {
  return v >= 0 ? std::min(v, 255.0) : 0.0;
}

// An index computed in doubles, kept where an int can hold it.
int Index(double v) {
  return std::isnan(v) ? 0 : static_cast<int>(std::clamp(std::trunc(v), -1e6, 1e6));
}

double* Channel(double* curves, int c) {
  return curves + 256 * c;
}

// Replaces entries j+1 .. i-1 of w by `base + sign * r * ((t - j) / n)^power`
// and entries 0 .. j by `base`: the roll-off starts flat at j and meets the
// curve at i. j is kept below i, so no entry outside the channel is touched.
void RollOff(double* w, int i, int j, double base, double r, double power, double sign) {
  j = std::min(j, i - 1);
  const double n = i - j;
  for (int t = i - 1; t > j && t >= 0; --t)
    w[t] = base + sign * r * std::pow((t - j) / n, power);
  for (int t = 0; t <= j; ++t)
    w[t] = base;
}

}  // namespace

void AE_ShadowToe(double* curves) {
  for (int c = 0; c < 3; ++c)
    if (Channel(curves, c)[1] != 0) return;
  for (int c = 0; c < 3; ++c) {
    double* w = Channel(curves, c);
    if (w[0] != 0) continue;
    int i = 0;
    while (i < 256 && !(w[i] >= AE_ShadowLevel))
      ++i;
    if (i >= 255) continue;  // no level reaches the toe, or no slope after it
    const int r = Index(w[i]) - AE_ShadowFloor;
    double d = w[i + 1] - w[i];
    if (d == 0) d = 1;
    const int j = Index(i - AE_ShadowPower * r / d);
    RollOff(w, i, j, AE_ShadowFloor, r, AE_ShadowPower, 1);
  }
}

void AE_NegShoulder(double* curves) {
  for (int c = 0; c < 3; ++c) {
    double* w = Channel(curves, c);
    int i = 0;
    while (i < 256 && !(w[i] <= AE_ShoulderStart))
      ++i;
    if (i == 0 || i >= 255) continue;  // a centred slope needs entries on both sides
    // From the value itself, not its whole part: the shoulder then stays
    // above w[i] and the table keeps falling where the two meet.
    const double r = AE_ShoulderTop - w[i];
    double d = (w[i + 1] - w[i - 1]) * 0.5;
    if (d == 0) d = -1;
    const int j = Index(i + r * AE_ShoulderPower / d);
    RollOff(w, i, j, AE_ShoulderTop, r, AE_ShoulderPower, -1);
  }
}

void AE_LutToBytes(double const* curves, unsigned char* lut) {
  for (int i = 0; i < 768; ++i) {
    const double v = curves[i] + 0.5;
    lut[i] = v >= 0 ? static_cast<unsigned char>(std::min(std::trunc(v), 255.0)) : 0;
  }
}

double AE_PairMean(double const v[3]) {
  int drop = 0;
  for (int c = 1; c < 3; ++c)
    if (std::fabs(v[c]) < std::fabs(v[drop])) drop = c;
  double sum = 0;
  for (int c = 0; c < 3; ++c)
    if (c != drop) sum += v[c];
  return sum / 2;
}

void AE_BuildLut(AE_PARA* p, unsigned char* lut) {
  std::lock_guard<std::recursive_mutex> lock(AE_Mutex());
  if (p->AltTuning) AE_ShadowLevel = 16;
  const bool falling = p->Mode == 0 || p->Mode == 3;

  // Inputs that would leave the curve undefined are brought into range.
  const double gamma = std::max<int>(p->Gamma100, 1) / 100.0;
  const int highlight = std::max<int>(p->Highlight, 1);
  const int shadow = std::clamp<int>(p->Shadow, 0, highlight - 1);

  double a[3];
  for (int c = 0; c < 3; ++c) {
    if (p->Mode == 0) {
      const double m = AE_PairMean(p->ChGamma);
      a[c] = gamma * ((AE_Div(m, p->ChGamma[c]) - 1) * AE_NegGammaSpread + 1) * AE_NegGammaScale;
    } else if (p->Mode == 3) {
      a[c] = gamma * AE_FixedGammaScale;
    } else {
      a[c] = gamma;
    }
    if (falling && a[c] > 1) a[c] += (a[c] - 1) * (a[c] - 1);
  }

  double w[3][256];
  for (int c = 0; c < 3; ++c) {
    // The stretch k u + e carries the shadow's output s0 to 8 and 245 to 245.
    const double b = AE_Lg(245 / 255.0) - AE_Div(AE_Lg(highlight / 255.0), a[c]);
    const double s0 =
        shadow == 0 ? 0 : 255 * std::pow(2.0, b + AE_Div(AE_Lg(shadow / 255.0), a[c]));
    const double k = AE_Div(237, 245 - s0), e = 8 - s0 * k;
    const double q = p->ChOffset[c] - p->CastPercent * p->ChCast[c] / 100;
    const double x1 = AE_Div(AE_ToeHeight - e, k);
    const double x0 = x1 - AE_Div(AE_ToeHeight * AE_ToePower, k);
    w[c][0] = p->ChGamma[c] < 0 ? 255 : 0;
    for (int i = 1; i < 256; ++i) {
      const double u =
          255 * std::pow(2.0, AE_Div(AE_Div(AE_Lg(i / 255.0), p->ChGamma[c]) + q, a[c]) + b);
      double v = k * u + e;
      if (falling && u < x1)
        v = u > x0 ? AE_ToeHeight * std::pow(AE_Div(u - x0, x1 - x0), AE_ToePower) : 0;
      w[c][i] = Limit(v);
    }
  }
  if (falling)
    AE_NegShoulder(&w[0][0]);
  else
    AE_ShadowToe(&w[0][0]);
  AE_LutToBytes(&w[0][0], lut);

  if (p->CommonLut)
    for (int i = 0; i < 768; ++i)
      lut[i] = p->CommonLut[lut[i]];
  if (p->ChannelLut)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i)
        lut[256 * c + i] = p->ChannelLut[256 * c + lut[256 * c + i]];
  p->Gamma100 = AE_Short(100 * a[0]);
}

void AE_MakeLut(AE_PARA* p, unsigned char* lut) {
  AE_BuildLut(p, lut);
}

void AE_SyncExposure(AE_PARA* p, int direction) {
  if (direction == 0)
    p->Highlight = AE_ExposureToLevel(p->Exposure);
  else if (direction == 2)
    p->Exposure = AE_LevelToExposure(p->Highlight);
}

void AE_SetLevelFromPicks(AE_PARA* p, short const levels[3], int which) {
  if (which != 2 && which != 3) return;
  short v[3] = {levels[0], levels[1], levels[2]};
  if (p->Mode == 0) {
    AE_PARA neutral = *p;
    neutral.Gamma100 = 100, neutral.Highlight = 245, neutral.Shadow = 8;
    neutral.CastPercent = 0, neutral.Margin = 0;
    neutral.CommonLut = neutral.ChannelLut = nullptr;
    unsigned char lut[768];
    AE_BuildLut(&neutral, lut);
    for (int c = 0; c < 3; ++c)
      v[c] = lut[256 * c + std::clamp<int>(v[c], 0, 255)];
  }
  if (which == 2) {
    short r = AE_MaxLevel(v, 3, nullptr);
    r = r > 490 ? 490 : r <= 60 ? 61 : r;
    p->Highlight = r;
    p->Exposure = AE_LevelToExposure(r);
  } else {
    const short r = AE_MinLevel(v, 3, nullptr);
    p->Shadow = r > 60 ? 60 : r;
  }
}

void AE_MapLevels(double const g[3], double const offset[3], double const cast[3],
                  short cast_percent, short const in[3], short out[3]) {
  if (g[0] > 0) {
    for (int c = 0; c < 3; ++c) {
      const double v = 255 * std::pow(2.0, AE_Div(AE_Lg(in[c] / 255.0), g[c]) + offset[c] -
                                               cast_percent * cast[c] / 100) +
                       0.5;
      out[c] = static_cast<short>(Limit(std::trunc(v)));
    }
    return;
  }
  AE_PARA p{};
  for (int c = 0; c < 3; ++c)
    p.ChGamma[c] = g[c], p.ChOffset[c] = offset[c], p.ChCast[c] = cast[c];
  p.CastPercent = cast_percent;
  p.Mode = 0;
  p.Gamma100 = 100, p.Highlight = 245, p.Shadow = 8;
  unsigned char lut[768];
  AE_BuildLut(&p, lut);
  for (int c = 0; c < 3; ++c)
    out[c] = lut[256 * c + std::clamp<int>(in[c], 0, 255)];
}

short AE_ApplyGamma(double v, double g) {
  if (v == 0) return 0;
  return AE_Short(0.5 + 255 * std::pow(10.0, AE_Div(std::log10(v / 255), g)));
}
