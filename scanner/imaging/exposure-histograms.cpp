// The histograms of the analysed area: plain, box-averaged, and
// box-averaged with the channels mixed by a matrix.
//
// The box average slides a box of about area / 10000 pixels over every
// position of the area. Its sums come from a summed-area table built one
// box row at a time: column sums over the box's rows, updated by one row
// as the box moves down, and their running sums along the row, so each
// position costs a subtraction, whatever the box size. The averages are the
// integer quotients of the same sums a direct sum over the box gives.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "scanner/imaging/exposure.h"
#include "scanner/imaging/imaging-private.h"

namespace {

// Visited columns [x0, x1) and rows [y0, y1) of the image, with the byte
// of each channel in a pixel.
struct Visit {
  const AE_BmpInfo* image;
  int x0, x1, y0, y1;
  int byteOf[3];

  const unsigned char* Pixel(int x, int y) const {
    return image->pixels + static_cast<std::size_t>(y) * image->rowBytes + 3 * std::size_t(x);
  }
  std::int64_t Positions() const {
    return std::int64_t{std::max(x1 - x0, 0)} * std::max(y1 - y0, 0);
  }
};

// Sets the area and the visited range of a 24-bit image whose rows hold
// their pixels, and clears the channel histograms.
bool Begin(const AE_BmpInfo* image, int margin, Visit* v) {
  if (!image || image->bits != 24 || image->width < 0 || image->height < 0) return false;
  if (image->width > 0 && image->height > 0 &&
      (!image->pixels || image->rowBytes < 3 * std::int64_t{image->width}))
    return false;
  if (!AE_SetArea(&image->area, margin)) return false;
  const COORDINATE* c = image->area.corner;
  v->image = image;
  v->x0 = std::max(c[0].x, 0);
  v->x1 = std::min(image->width, c[2].x);
  v->y0 = std::max(c[1].y, 0);
  v->y1 = std::min(image->height, c[3].y);
  const bool bgr = image->Order == 1;
  for (int ch = 0; ch < 3; ++ch)
    v->byteOf[ch] = bgr ? 2 - ch : ch;
  std::memset(AE_Hist, 0, sizeof AE_Hist);
  AE_HistCount = 0;
  return true;
}

// Calls span(a, b) for each run of columns [a, b) within [x0, x1) of row y
// that the area holds.
template <class Span>
void RowSpans(int y, int x0, int x1, Span span) {
  if (!AE_Rotated) {
    if (y < AE_AreaBounds[2] || y > AE_AreaBounds[3]) return;
    const int a = std::max(x0, AE_AreaBounds[0]);
    const int b = static_cast<int>(std::min<std::int64_t>(x1, std::int64_t{AE_AreaBounds[1]} + 1));
    if (a < b) span(a, b);
    return;
  }
  for (int x = x0; x < x1;) {
    if (!AE_InArea(x, y)) {
      ++x;
      continue;
    }
    const int a = x;
    while (x < x1 && AE_InArea(x, y))
      ++x;
    span(a, x);
  }
}

// Adds one pixel's channel values to the histograms, mixed when `mix` is
// given.
struct Counter {
  const double (*mix)[3];

  void operator()(int v0, int v1, int v2) const {
    if (!mix) {
      ++AE_Hist[0][v0], ++AE_Hist[1][v1], ++AE_Hist[2][v2];
      return;
    }
    for (int c = 0; c < 3; ++c) {
      const double v = mix[c][0] * v0 + mix[c][1] * v1 + mix[c][2] * v2 + 0.5;
      ++AE_Hist[c][v > 0 ? static_cast<int>(std::min(std::trunc(v), 255.0)) : 0];
    }
  }
};

bool BoxHistogram(const AE_BmpInfo* image, int margin, const double (*mix)[3]) {
  Visit v;
  if (!Begin(image, margin, &v)) return false;
  const Counter count{mix};
  AE_HistCount = v.Positions();

  // A small area is histogrammed pixel by pixel; its count stays the number
  // of positions, inside the area or not.
  if (AE_HistCount <= 2 * AE_WindowUnit) {
    for (int y = v.y0; y < v.y1; ++y)
      RowSpans(y, v.x0, v.x1, [&](int a, int b) {
        for (int x = a; x < b; ++x) {
          const unsigned char* p = v.Pixel(x, y);
          count(p[v.byteOf[0]], p[v.byteOf[1]], p[v.byteOf[2]]);
        }
      });
    return AE_HistCount > 0;
  }

  const double r = static_cast<double>(AE_HistCount) / AE_WindowUnit;
  int k = static_cast<int>(std::sqrt(r)), boxWidth;
  if (k == 0) {
    k = 1;
    boxWidth = static_cast<int>(r);
  } else {
    boxWidth = std::max(static_cast<int>(r / k), 1);
  }
  AE_HistCount = 0;
  // Box tops: rows y0 .. y1 - k - 1 and columns x0 .. x1 - boxWidth - 1.
  const int yEnd = v.y1 - k, xEnd = v.x1 - boxWidth;
  if (yEnd <= v.y0 || xEnd <= v.x0) return false;

  // Column sums and their running sums along the row; without the memory
  // the analysis fails, it does not throw.
  const std::size_t n = static_cast<std::size_t>(v.x1 - v.x0);
  std::unique_ptr<std::int64_t[]> column(new (std::nothrow) std::int64_t[3 * n]());
  std::unique_ptr<std::int64_t[]> running(new (std::nothrow) std::int64_t[3 * (n + 1)]());
  if (!column || !running) {
    AE_HistCount = 0;
    return false;
  }
  auto addRow = [&](int y, int sign) {
    const unsigned char* p = v.Pixel(v.x0, y);
    for (std::size_t i = 0; i < 3 * n; ++i)
      column[i] += sign * std::int64_t{p[i]};
  };
  for (int y = v.y0; y < v.y0 + k; ++y)
    addRow(y, 1);

  const std::int64_t box = std::int64_t{k} * boxWidth;
  const bool exact = box * 255 < (std::int64_t{1} << 31);
  const tovan::ExactDivider divide(exact ? static_cast<std::uint32_t>(box) : 1);
  auto average = [&](std::int64_t sum) {
    return static_cast<int>(exact ? divide(static_cast<std::uint32_t>(sum)) : sum / box);
  };
  for (int y = v.y0; y < yEnd; ++y) {
    bool prefixed = false;
    RowSpans(y, v.x0, xEnd, [&](int a, int b) {
      if (!prefixed) {
        for (std::size_t i = 0; i < n; ++i)
          for (int c = 0; c < 3; ++c)
            running[3 * (i + 1) + c] = running[3 * i + c] + column[3 * i + c];
        prefixed = true;
      }
      for (int x = a; x < b; ++x) {
        const std::int64_t* lo = &running[3 * std::size_t(x - v.x0)];
        const std::int64_t* hi = lo + 3 * std::size_t(boxWidth);
        int avg[3];
        for (int c = 0; c < 3; ++c)
          avg[c] = average(hi[c] - lo[c]);
        count(avg[v.byteOf[0]], avg[v.byteOf[1]], avg[v.byteOf[2]]);
      }
      AE_HistCount += b - a;
    });
    addRow(y, -1);
    addRow(y + k, 1);
  }
  return AE_HistCount > 0;
}

}  // namespace

bool AE_HistogramArea(const AE_BmpInfo* image, int margin) {
  Visit v;
  if (!Begin(image, margin, &v)) return false;
  std::memset(AE_SumHist, 0, sizeof AE_SumHist);
  if (image->Order != 0 && image->Order != 1) return false;
  for (int y = v.y0; y < v.y1; ++y)
    RowSpans(y, v.x0, v.x1, [&](int a, int b) {
      for (int x = a; x < b; ++x) {
        const unsigned char* p = v.Pixel(x, y);
        const int r = p[v.byteOf[0]], g = p[v.byteOf[1]], bl = p[v.byteOf[2]];
        ++AE_Hist[0][r], ++AE_Hist[1][g], ++AE_Hist[2][bl];
        ++AE_SumHist[r + g + bl];
      }
      AE_HistCount += b - a;
    });
  return AE_HistCount > 0;
}

bool AE_HistogramAveraged(const AE_BmpInfo* image, int margin) {
  return BoxHistogram(image, margin, nullptr);
}

bool AE_HistogramMixed(const AE_BmpInfo* image, const double mix[3][3]) {
  return BoxHistogram(image, 0, mix);
}
