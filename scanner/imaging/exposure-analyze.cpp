// The entries of the exposure analysis: histograms of the area by tone
// mode, then the fit, written to the caller's record only when it
// succeeded.

#include <algorithm>
#include <cstring>

#include "scanner/imaging/exposure.h"

namespace {

// The alternative tuning, kept for the rest of the process.
void UseAltTuning() {
  AE_HighFloor = 10;
  AE_NegShadowRatio = AE_NegShadowRatio2 = AE_FixedShadowRatio = 0.01;
  AE_NegShadowRatio3 = 0.1;
}

// Histograms, the negative's preparation and the fit, on the record `q`.
bool Analyse(AE_BmpInfo* image, AE_PARA* q, int margin, bool averaged) {
  if (q->Mode < 0 || q->Mode > 3) return false;
  const bool built =
      averaged ? AE_HistogramAveraged(image, margin) : AE_HistogramArea(image, margin);
  if (!built) return false;
  if (q->Mode == 0) AE_NegPrepare(image);
  return AE_Fit(q);
}

}  // namespace

bool AE_Analyze(AE_BmpInfo* image, AE_PARA* p) {
  std::lock_guard<std::recursive_mutex> lock(AE_Mutex());
  if (p->AltTuning) UseAltTuning();
  AE_ResetWork();
  AE_PARA q = *p;
  const int margin = q.Margin == 1 ? AE_MarginPercent : 0;
  if (!Analyse(image, &q, margin, q.Mode == 0 || q.Mode == 3)) return false;
  *p = q;
  return true;
}

void AE_AnalyzeFlat(float gamma[3], float offset[3], short* highlight, short* shadow,
                    float* overall_gamma, float cast[3], FIT_Bitmap const* image, short mode,
                    float base_gamma, float target_gamma) {
  std::lock_guard<std::recursive_mutex> lock(AE_Mutex());
  if (!image) return;
  AE_PARA q{};
  q.Mode = mode;
  q.Margin = 0;
  q.BaseGamma = base_gamma;
  q.TargetGamma = target_gamma;
  AE_BmpInfo bmp{};
  bmp.pixels = image->pixels;
  bmp.width = image->width, bmp.height = image->height, bmp.rowBytes = image->rowBytes;
  bmp.bits = 24;
  bmp.Order = 0;
  bmp.area.corner[0] = bmp.area.corner[1] = {image->left, image->top};
  bmp.area.corner[2] = bmp.area.corner[3] = {image->right, image->bottom};
  AE_ResetWork();
  if (!Analyse(&bmp, &q, 0, false)) return;
  for (int c = 0; c < 3; ++c) {
    gamma[c] = static_cast<float>(q.ChGamma[c]);
    offset[c] = static_cast<float>(q.ChOffset[c]);
    cast[c] = static_cast<float>(q.ChCast[c]);
  }
  *highlight = q.Highlight;
  *shadow = q.Shadow;
  *overall_gamma = q.Gamma100 / 100.0f;
}

unsigned char AE_Run(AE_BmpInfo* image, AE_PARA* p) {
  return static_cast<unsigned char>(AE_Analyze(image, p));
}

void AE_HistogramRect(FIT_Bitmap* image) {
  std::lock_guard<std::recursive_mutex> lock(AE_Mutex());
  std::memset(AE_Hist, 0, sizeof AE_Hist);
  AE_HistCount = 0;
  if (!image || !image->pixels || image->rowBytes < 3 * image->width) return;
  const int x0 = std::max<int>(image->left, 0), x1 = std::min<int>(image->right, image->width - 1);
  const int y0 = std::max<int>(image->top, 0), y1 = std::min<int>(image->bottom, image->height - 1);
  for (int y = y0; y <= y1; ++y) {
    const unsigned char* row = image->pixels + static_cast<std::size_t>(y) * image->rowBytes;
    for (int x = x0; x <= x1; ++x) {
      const unsigned char* p = row + 3 * x;
      ++AE_Hist[0][p[0]], ++AE_Hist[1][p[1]], ++AE_Hist[2][p[2]];
      ++AE_HistCount;
    }
  }
}

// Tokens run to '=', a blank or a tab (consumed) or to the end of the line
// (not consumed, so every later token is empty). A token keeps at most 39
// characters; the rest of a longer one is dropped. out[k] must hold 40
// bytes.
short SplitTokens(unsigned char const* text, short n, unsigned char** out) {
  constexpr int kTokenChars = 39;
  auto ends = [](unsigned char c) { return c == 0 || c == '\r' || c == '\n'; };
  for (short k = 0; k < n; ++k) {
    unsigned char token[kTokenChars + 1];
    int len = 0;
    while (text && !ends(*text) && *text <= ' ')
      ++text;
    while (text && !ends(*text)) {
      const unsigned char c = *text++;
      if (c == '=' || c == ' ' || c == '\t') break;
      if (len < kTokenChars) token[len++] = c;
    }
    token[len] = 0;
    if (out && out[k]) std::memcpy(out[k], token, len + 1);
  }
  return n;
}
