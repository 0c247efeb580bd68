// The exposure fits of the falling modes: 0 (film negatives, with the
// channels' cross-talk taken out of the histograms and balanced against
// each other) and 3 (fixed). Both fit per-channel shadow and highlight
// levels and turn them into falling channel curves.

#include <algorithm>
#include <cmath>
#include <functional>

#include "scanner/imaging/exposure.h"

namespace {

// Fits the negatives in two passes. AE_NegPrepare finds first shadows and highlights and rebuilds
// the histograms through a mixing matrix; AE_FitNegative then recounts, searches the shadows again
// and keeps the first highlights, so it has to run second, and AE_NegGamma third, on the counts
// and levels left behind. AE_FitFixed counts and searches in a single pass. Both fits end in
// AE_ChannelsFromLevels, and the steps share AE_ShadowLevels, AE_HighLevels and AE_WindowCount.
double Mean(const double v[3]) {
  return (v[0] + v[1] + v[2]) / 3;
}

// The mean of the two largest of three values.
double MeanOfTwoLargest(double a, double b, double c) {
  double v[3] = {a, b, c};
  std::sort(v, v + 3, std::greater<double>());
  return (v[0] + v[1]) / 2;
}

double MeanOfTwoLargestRatios(const double num[3], const double den[3]) {
  return MeanOfTwoLargest(AE_Div(num[0], den[0]), AE_Div(num[1], den[1]), AE_Div(num[2], den[2]));
}

// Per-channel mean level over the count window.
void WindowMeans(double mean[3]) {
  for (int c = 0; c < 3; ++c) {
    double weighted = 0;
    // The bounds must stay those of ShadowWindow, because the sum is divided by the count that
    // function left.
    for (int b = std::max<int>(AE_Short(AE_ShadowStart[c]), 0);
         b <= std::min<int>(AE_ShadowBound, 255); ++b)
      weighted += static_cast<double>(b) * AE_Hist[c][b];
    mean[c] = AE_Div(weighted, static_cast<double>(AE_WindowCount[c]));
  }
}

void ShadowWindow() {
  const short lo[3] = {AE_Short(AE_ShadowStart[0]), AE_Short(AE_ShadowStart[1]),
                       AE_Short(AE_ShadowStart[2])};
  AE_CountWindow(lo, AE_ShadowBound);
}

// Levels for a window too thin to search: highlights at half the window
// (at least 120) and fixed shadows.
void ThinLevels() {
  AE_TopLevels(AE_HighLevels, 0.5, AE_ShadowStart, AE_ShadowBound);
  for (double& h : AE_HighLevels)
    h = std::max(h, 120.0);
  AE_ShadowLevels[0] = 55, AE_ShadowLevels[1] = 45, AE_ShadowLevels[2] = 35;
}

}  // namespace

// Highlights come from the brighter candidate unless its contrast m1 exceeds 4.2; then their
// distance from the shadow shrinks by r / m1, where r is m2 but at least 4.2. With s = 40, high =
// 200, m1 = 5 and m2 = 4.5 the level becomes 40 + 160 * 4.5 / 5 = 184.
void AE_NegRange() {
  const double* s = AE_ShadowLevels;
  const double m1 = MeanOfTwoLargestRatios(AE_NegHigh1, s);
  const double m2 = MeanOfTwoLargestRatios(AE_NegHigh2, s);
  if (m1 <= 4.2) {
    std::copy(AE_NegHigh1, AE_NegHigh1 + 3, AE_HighLevels);
    return;
  }
  const double r = m2 < 4.2 ? 4.2 : m2;
  for (int c = 0; c < 3; ++c)
    AE_HighLevels[c] = s[c] + (AE_NegHigh1[c] - s[c]) * r / m1;
}

void AE_NegPrepare(AE_BmpInfo* image) {
  ShadowWindow();
  if (AE_WindowIsThin()) {
    ThinLevels();
    return;
  }
  AE_BottomLevels(AE_ShadowLevels, AE_NegShadowRatio, AE_ShadowStart, AE_ShadowBound);
  AE_TopLevels(AE_NegHigh1, 0.001, AE_ShadowLevels, AE_ShadowBound);
  AE_TopLevels(AE_NegHigh2, 0.025, AE_ShadowLevels, AE_ShadowBound);
  AE_NegRange();
  // Each channel loses 7.5 % to each of the others, scaled by their shadows.
  double mix[3][3];
  // Scaling by the shadow ratio leaves a pixel at the shadow levels unchanged: for shadows 40, 30,
  // 20 channel 0 gives 34 + 3 + 3 = 40.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      mix[i][j] = i == j ? 1 - 2 * 0.075 : 0.075 * AE_Div(AE_ShadowLevels[i], AE_ShadowLevels[j]);
  // This replaces the histograms but not AE_WindowCount, so the window must be recounted before
  // the next search.
  AE_HistogramMixed(image, mix);
}

// Raises a contrast m below lim to lim. A bright green highlight (100 and up) darkens the shadows,
// a dim one (60 and below) lifts the highlights, and between them both move; the blend weights
// still multiply each channel's H / S by exactly lim / m.
void AE_LimitRange(double S[3], double H[3], double lim) {
  const double m = MeanOfTwoLargestRatios(H, S);
  if (m >= lim) return;
  // Copied first, since the loop may change H[1] before channel 2 is handled.
  const double g = H[1];
  for (int c = 0; c < 3; ++c) {
    if (g >= 100) {
      S[c] = S[c] * m / lim;
    } else if (g <= 60) {
      H[c] = AE_Div(H[c] * lim, m);
    } else {
      S[c] = (100 - g) * S[c] / 40 + (S[c] * m / lim) * (g - 60) / 40;
      H[c] = (g - 60) * H[c] / 40 + AE_Div(H[c] * lim, m) * (100 - g) / 40;
    }
  }
}

// Lifts the shadows when the contrast is at least 4.2 and the window mean lies at or above the
// fraction pos of the range. With m = 6, t = 0.5 and pos = 0.33, r is about 4.48 and the shadows
// grow by about 1.34.
void AE_BalanceRange(double S[3], double H[3], double pos) {
  double mean[3];
  WindowMeans(mean);
  const double a = Mean(S);
  const double t = AE_Div(Mean(mean) - a, Mean(H) - a);
  const double m = MeanOfTwoLargestRatios(H, S);
  if (m < 4.2 || t < pos) return;
  const double r = std::max(4.2, AE_Div((1 - t) * m, 1 - pos));
  for (int c = 0; c < 3; ++c)
    S[c] = S[c] * AE_Div(m, r);
}

short AE_NegGamma(AE_PARA* p) {
  double mean[3];
  WindowMeans(mean);
  const double s = Mean(AE_ShadowLevels);
  double x = (AE_Div(Mean(mean) - s, Mean(AE_HighLevels) - s) - 0.33) * 1.0 + 1;
  // Without the NaN test the clamp would pass NaN on and AE_Short would make the gamma 0. A mean
  // at 0.6 of the range gives 1.27, cut to 1.2.
  x = std::isnan(x) ? 1 : std::clamp(x, 0.9, 1.2);
  return AE_Short(p->TargetGamma * x * 100);
}

// Lays a line through two points in stops: the highlight goes to -4.824 and the shadow to 0.1, so
// k is negative when H is above S.
void AE_ChannelsFromLevels(AE_PARA* p, const double S[3], const double H[3]) {
  for (int c = 0; c < 3; ++c) {
    const double hlog = H[c] > 0 ? AE_Lg(H[c] / 255) : -8;
    const double slog = S[c] > 0 ? AE_Lg(S[c] / 255) : -9;
    AE_HighLog[c] = hlog, AE_ShadowLog[c] = slog;
    const double k = AE_Div(-4.824 - 0.1, hlog - slog);
    p->ChGamma[c] = AE_Div(1, k);
    p->ChOffset[c] = -4.824 - hlog * k;
  }
}

void AE_FitNegative(AE_PARA* p) {
  // Tests the counts AE_NegPrepare left; after its thin case the fixed levels pass straight to the
  // curves.
  if (!AE_WindowIsThin()) {
    ShadowWindow();
    const double avg = Mean(AE_ShadowLevels);
    double A[3], B[3];
    AE_BottomLevels(A, AE_NegShadowRatio2, AE_ShadowStart, AE_ShadowBound);
    AE_BottomLevels(B, AE_NegShadowRatio3, AE_ShadowStart, AE_ShadowBound);
    double ratio[3];
    for (int c = 0; c < 3; ++c)
      ratio[c] = AE_Div(A[c], AE_ShadowLevels[c]);
    // If mixing raised all three shadows, the common part of the rise is removed: ratios 1.2, 1.5,
    // 1.3 put channel 0 back at its earlier shadow.
    if (ratio[0] > 1 && ratio[1] > 1 && ratio[2] > 1) {
      const double least = *std::min_element(ratio, ratio + 3);
      for (double& a : A)
        a /= least;
    }
    const double mB = Mean(B);
    double* S = AE_ShadowLevels;
    if (mB <= 1.1 * avg) {
      std::copy(B, B + 3, S);
    } else if (mB <= 1.2 * avg) {
      // The weight runs from 1 at 1.1 * avg to 0 at 1.2 * avg, so the choice between B and A has
      // no jump; 1.15 * avg mixes them equally.
      const double w = (1.2 - AE_Div(mB, avg)) / (1.2 - 1.1);
      for (int c = 0; c < 3; ++c)
        S[c] = (1 - w) * A[c] + w * B[c];
    } else {
      std::copy(A, A + 3, S);
    }

    // Keep the channels' contrasts within a factor of two of each other.
    double* H = AE_HighLevels;
    // Reads S by reference, so each test below sees the shadows the previous one changed.
    auto contrast = [&](int c) { return AE_Div(H[c], S[c]); };
    if (contrast(1) / contrast(0) < 1 && S[1] > 24)
      S[1] = std::max(S[0] * AE_Div(H[1], H[0]), 24.0);
    if (contrast(2) / contrast(1) < 1 && S[2] > 24)
      S[2] = std::max(S[1] * AE_Div(H[2], H[1]), 24.0);
    if (contrast(2) / contrast(1) > 2) S[1] = 2 * S[2] * AE_Div(H[1], H[2]);
    if (contrast(1) / contrast(0) > 2) S[0] = 2 * S[1] * AE_Div(H[0], H[1]);

    // At most one of these two calls changes the levels: the first acts below 1.67, the second
    // from 4.2 up.
    AE_LimitRange(S, H, 1.67);
    AE_BalanceRange(S, H, 0.33);
  }
  AE_ChannelsFromLevels(p, AE_ShadowLevels, AE_HighLevels);
}

void AE_FitFixed(AE_PARA* p) {
  const short low = AE_Short(AE_FixedLow), lo[3] = {low, low, low};
  AE_CountWindow(lo, AE_FixedBound);
  if (AE_WindowIsThin()) {
    ThinLevels();
  } else {
    const double start[3] = {AE_FixedLow, AE_FixedLow, AE_FixedLow};
    AE_BottomLevels(AE_ShadowLevels, AE_FixedShadowRatio, start, AE_FixedBound);
    AE_TopLevels(AE_HighLevels, 0.005, AE_ShadowLevels, AE_FixedBound);
    AE_LimitRange(AE_ShadowLevels, AE_HighLevels, 1.67);
    // Giving every channel the largest contrast gives them equal gammas, so only the offsets
    // differ. Shadows 40, 30, 20 with highlights 160, 150, 120 have f = 6 and end at 240, 180,
    // 120.
    double f = 0;
    for (int c = 0; c < 3; ++c)
      f = std::max(f, AE_Div(AE_HighLevels[c], AE_ShadowLevels[c]));
    for (int c = 0; c < 3; ++c)
      AE_HighLevels[c] = AE_ShadowLevels[c] * f;
  }
  AE_ChannelsFromLevels(p, AE_ShadowLevels, AE_HighLevels);
}
