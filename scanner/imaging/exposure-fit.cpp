// The exposure fit: the dispatch by tone mode and the fits of the rising
// modes 1 (film positives) and 2 (reflective originals), which search
// per-channel shadows and highlights, derive the overall gamma from the
// shadow and measure the colour cast at the highlights.

#include <algorithm>
#include <cmath>

#include "scanner/imaging/exposure.h"

// Turns filled histograms into the exposure record. For the rising modes AE_Fit resets the channel
// curves, finds per-channel levels, takes a highlight from the R + G + B histogram, derives the
// gamma from the shadow, and then measures the cast and, where it applies, its strength. That
// order matters: AE_CastStrength reads AE_HighLevels, AE_SumHigh, AE_GreyLog and ChCast, which the
// earlier steps write. The falling modes carry their levels in the channel curves and get
// reference levels and no cast.
void AE_InitChannels(AE_PARA* p) {
  for (int c = 0; c < 3; ++c)
    p->ChGamma[c] = 1, p->ChOffset[c] = 0;
}

void AE_DefaultLevels(short* hl, short* sh) {
  *hl = AE_RefHighlight;
  *sh = AE_RefShadow;
}

void AE_ZeroCast(AE_PARA* p) {
  for (double& cast : p->ChCast)
    cast = 0;
}

// Searches the shadows again with a larger share when a channel has a contrast above 7 and many
// dark pixels. For s = 10, h = 110 the dark part ends below 20; if it holds 40 % of the window, f
// = 0.04, and (11 - 6) * 0.005 = 0.025 is the share used.
void AE_RefineShadows(short s[3], short const h[3]) {
  for (int c = 0; c < 3; ++c) {
    const double ratio = static_cast<double>(h[c]) / std::max<short>(s[c], 1);
    if (!(ratio > 7) || AE_WindowCount[c] == 0) continue;
    const int t = AE_Short(s[c] + 0.1 * (h[c] - s[c]));
    std::int64_t dark = 0;
    for (int b = 1; b < std::min(t, 256); ++b)
      dark += AE_Hist[c][b];
    const double f = 0.1 * static_cast<double>(dark) / AE_WindowCount[c];
    if (f > 0.005) {
      const double r = std::min({f, (ratio - 6) * 0.005, 0.05});
      // Rewrites all three shadows, so the channels still to come are tested against the new
      // values.
      AE_BottomLevelsShort(s, r, AE_HighFloor, AE_ShadowBound);
    }
  }
}

void AE_LevelsPositive(short* hl, short* sh) {
  const short floor[3] = {AE_HighFloor, AE_HighFloor, AE_HighFloor};
  // Must come before the searches, which divide by these counts.
  AE_CountWindow(floor, AE_HighBound);
  short s[3], h[3];
  AE_BottomLevelsShort(s, 0.005, AE_HighFloor, AE_ShadowBound);
  AE_TopLevelsShort(h, 0.005, s, AE_HighBound);
  AE_RefineShadows(s, h);
  for (int c = 0; c < 3; ++c)
    AE_ShadowLevels[c] = s[c], AE_HighLevels[c] = h[c];
  *hl = AE_MaxLevel(h, 3, nullptr);
  *sh = AE_MinLevel(s, 3, nullptr);
}

// Matches the channels by pixel share instead of level: the channel with the highest peak gives a
// count of pixels at or above it, and each channel's highlight is the level with that share above
// it. The result lies below the peak by 1.6 times its distance from the top, at least 160: top 240
// and peak 230 give 214.
short AE_PeakHighlights(const short lo[3], short hi, short h[3]) {
  short start[3], top[3], peak[3];
  for (int c = 0; c < 3; ++c) {
    start[c] = std::max<short>(lo[c], 25);
    const int v = std::clamp<int>(AE_Short(AE_LevelFromTop(c, start[c], hi, 0.001)), 0, 255);
    // Walk down from v to the highest bin of the peak below it.
    int p = v;
    std::int64_t best = AE_Hist[c][v];
    // Dips of up to five bins below the best one do not end the walk; for a peak at 230 it stops
    // at bin 224 unless that bin is as high.
    for (int b = v - 1; b >= 0; --b) {
      if (AE_Hist[c][b] >= best) {
        p = b, best = AE_Hist[c][b];
      } else if (p - b > 5) {
        break;
      }
    }
    top[c] = static_cast<short>(v), peak[c] = static_cast<short>(p);
  }
  int m = 1;
  AE_MaxLevel(peak, 3, &m);
  std::int64_t n = 0;
  for (int b = peak[m]; b <= std::min<int>(hi, 255); ++b)
    n += AE_Hist[m][b];
  for (int c = 0; c < 3; ++c) {
    const double ratio = AE_WindowCount[c] ? static_cast<double>(n) / AE_WindowCount[c] : 0;
    h[c] = AE_Short(AE_LevelFromTop(c, start[c], hi, ratio));
  }
  return std::max<short>(160, AE_Short(peak[m] - 1.6 * (top[m] - peak[m])));
}

// Accepts a bright colour (y above 160) that is nearly neutral, or slightly tinted within one
// range of hue. For 250, 240, 225: y = 241, i = 10, q = -2, s = 104 and the angle is about 101
// degrees, so it passes.
bool AE_ColourTest(short const v[3]) {
  const int r = v[0], g = v[1], b = v[2];
  const int y = (30 * r + 59 * g + 11 * b) / 100;
  const int i = (60 * r - 28 * g - 32 * b) / 100;
  const int q = (21 * r - 52 * g + 31 * b) / 100;
  const int s = i * i + q * q;
  if (s < 25) return y > 160;
  if (s >= 169) return false;
  const double angle = std::atan2(i, q) * 180 / 3.1415926535;
  return angle > 80 && angle < 135 && y > 160;
}

void AE_LevelsReflective(AE_PARA* p, short* hl, short* sh) {
  p->CastPercent = 0;
  const short floor[3] = {AE_HighFloor, AE_HighFloor, AE_HighFloor};
  AE_CountWindow(floor, AE_HighBound);
  short s[3], h[3];
  AE_BottomLevelsShort(s, 0.005, AE_HighFloor, AE_ShadowBound);
  for (int c = 0; c < 3; ++c)
    AE_ShadowLevels[c] = s[c];
  if (p->Margin != 1) {
    AE_TopLevelsShort(h, 0.005, s, AE_PeakBound);
    AE_RefineShadows(s, h);
    for (int c = 0; c < 3; ++c)
      AE_ShadowLevels[c] = s[c], AE_HighLevels[c] = h[c];
    *hl = AE_MaxLevel(h, 3, nullptr);
  } else {
    const short r = AE_PeakHighlights(s, AE_PeakBound, h);
    for (int c = 0; c < 3; ++c)
      AE_HighLevels[c] = h[c];
    // AE_Fit skips AE_CastStrength for this margin, so the all-or-nothing CastPercent set here is
    // final.
    if (AE_ColourTest(h)) {
      *hl = static_cast<short>(r - 5);
      p->CastPercent = 100;
    } else {
      *hl = 255;
    }
  }
  *sh = AE_MinLevel(s, 3, nullptr);
}

// Finds the sum level with 0.5 % of the counted pixels above it, searching down from three times
// top and never ending below base.
void AE_SumHighlight(short top) {
  double sum = 0;
  for (double s : AE_ShadowLevels)
    sum += std::trunc(s);
  const int base =
      sum >= 3 * AE_LowestStart ? static_cast<int>(std::min(sum, 765.0)) : AE_LowestStart;
  const int t = std::clamp(3 * top, 0, 765);
  AE_SumCount = 0;
  for (int b = base; b < t; ++b)
    AE_SumCount += AE_SumHist[b];
  int level = 0;
  std::int64_t acc = 0;
  for (int b = t; b >= 0; --b) {
    acc += AE_SumHist[b];
    // With nothing counted, the first occupied bin ends the search, which avoids a division by
    // zero.
    const bool over = AE_SumCount ? static_cast<double>(acc) / AE_SumCount > 0.005 : acc > 0;
    if (over) {
      level = b;
      break;
    }
  }
  AE_SumHigh = std::max(level, base);
}

// A deeper shadow level raises the gamma: with q = 1 and Shadow = 50, g = 2 and Gamma100 = 200.
// Shadow must be set beforehand; NaN and values from 5 up become 500.
void AE_ShadowGamma(AE_PARA* p) {
  const double q = p->BaseGamma > 0 ? p->TargetGamma / p->BaseGamma : 1;
  const double g = (q * q * p->Shadow * 0.02 + 1) * q;
  p->Gamma100 = g >= 5 || std::isnan(g) ? 500 : AE_Short(100 * g);
}

// Expresses each level in stops through its channel curve, relative to channel 1, whose own cast
// is therefore 0. With plain curves, 200 against 100 is a cast of one stop.
void AE_CastOffsets(AE_PARA* p, short const v[3]) {
  for (int c = 0; c < 3; ++c)
    AE_GreyLog[c] = AE_Div(AE_Lg(std::max<short>(v[c], 1) / 255.0), p->ChGamma[c]) + p->ChOffset[c];
  for (int c = 0; c < 3; ++c)
    p->ChCast[c] = AE_GreyLog[c] - AE_GreyLog[1];
}

void AE_CastFromLevels(AE_PARA* p) {
  short v[3];
  for (int c = 0; c < 3; ++c)
    v[c] = AE_Short(AE_HighLevels[c]);
  AE_CastOffsets(p, v);
}

void AE_CastStrength(AE_PARA* p, short* hl) {
  struct Limits {
    double a, b, c, d1, d2;
  };
  Limits k;
  if (p->Mode == 1)
    k = {0.12, 350, 600, 10, 3};
  else if (p->Mode == 2 && p->Margin == 0)
    k = {0.08, 480, 650, 10, 3};
  else
    return;
  const double spread =
      *std::max_element(p->ChCast, p->ChCast + 3) - *std::min_element(p->ChCast, p->ChCast + 3);
  // A cast up to the limit is removed whole, a larger one only in part: in mode 1 a spread of 0.24
  // gives 0.12 / 0.24, or 50 %.
  int pct = k.a > spread ? 100 : AE_Short(k.a / spread * 100);
  // Dark highlights say little about the cast, so removal fades in between k.b and k.c; in mode 1
  // a sum of 475 halves it.
  if (AE_SumHigh < k.b)
    pct = 0;
  else if (AE_SumHigh <= k.c)
    pct = AE_Short((AE_SumHigh - k.b) * pct / (k.c - k.b));
  // The gap grows when the channels reach their highlights in different pixels, so no single
  // neutral area backs the cast; removal fades out from k.d2 to k.d1.
  const double s = AE_HighLevels[0] + AE_HighLevels[1] + AE_HighLevels[2] - AE_SumHigh;
  if (s >= k.d1)
    pct = 0;
  else if (s >= k.d2)
    pct = AE_Short((k.d1 - s) * pct / (k.d1 - k.d2));
  p->CastPercent = static_cast<short>(pct);
  double top = 0;
  // The highlight becomes the brightest channel after the partial removal: levels 200, 100, 100 at
  // 50 % give about 141.
  for (int c = 0; c < 3; ++c)
    top = std::max(top, 255 * std::pow(2.0, p->ChCast[c] * pct / -100.0 + AE_GreyLog[c]));
  *hl = AE_Short(top);
}

bool AE_Fit(AE_PARA* p) {
  if (p->Mode < 0 || p->Mode > 3) return false;
  p->CastPercent = 0;
  short hl = 0, sh = 0;
  switch (p->Mode) {
    case 1:
      AE_InitChannels(p);
      AE_LevelsPositive(&hl, &sh);
      AE_SumHighlight(241);
      // Stored before the gamma step, which reads it unclamped; the limits are applied at the end.
      p->Shadow = sh;
      AE_ShadowGamma(p);
      AE_CastFromLevels(p);
      AE_CastStrength(p, &hl);
      break;
    case 2:
      AE_InitChannels(p);
      AE_LevelsReflective(p, &hl, &sh);
      AE_SumHighlight(255);
      p->Shadow = sh;
      AE_ShadowGamma(p);
      AE_CastFromLevels(p);
      if (p->Margin == 0) AE_CastStrength(p, &hl);
      break;
    case 3:
      AE_FitFixed(p);
      AE_DefaultLevels(&hl, &sh);
      p->Gamma100 = AE_Short(100 * p->TargetGamma);
      AE_ZeroCast(p);
      break;
    case 0:
      AE_FitNegative(p);
      AE_DefaultLevels(&hl, &sh);
      // Has to follow AE_FitNegative, whose final shadow levels it reads.
      p->Gamma100 = AE_NegGamma(p);
      AE_ZeroCast(p);
      break;
  }
  // The two ranges, 61 to 490 and 1 to 60, keep the highlight above the shadow whatever the fit
  // found.
  hl = hl <= 60 ? 61 : hl > 490 ? 490 : hl;
  sh = sh < 1 ? 1 : sh > 60 ? 60 : sh;
  p->Highlight = hl;
  p->Shadow = sh;
  // Taken from the clamped highlight so that the two fields agree; the reference level 245 gives
  // 0.
  p->Exposure = AE_LevelToExposure(hl);
  return true;
}
