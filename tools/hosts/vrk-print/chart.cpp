// The built-in test chart.

#include "tools/hosts/vrk-print/chart.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/generators/font5x7/font5x7.h"

namespace chart {

namespace {

constexpr Rgb kWhite = {255, 255, 255};
constexpr Rgb kBlack = {0, 0, 0};

struct Named {
  const char* name;
  Rgb colour;
};

const Named kFirstRow[] = {
    {"cyan", {0, 255, 255}}, {"magenta", {255, 0, 255}}, {"yellow", {255, 255, 0}},
    {"red", {255, 0, 0}},    {"green", {0, 255, 0}},     {"blue", {0, 0, 255}},
    {"black", {0, 0, 0}},    {"white", {255, 255, 255}},
};
const Named kSecondRow[] = {
    {"orange", {255, 128, 0}}, {"purple", {128, 0, 128}}, {"sky", {128, 192, 255}},
    {"brown", {128, 64, 32}},  {"skin", {240, 200, 170}}, {"olive", {128, 128, 0}},
    {"grey", {128, 128, 128}}, {"pink", {255, 192, 203}},
};

const char* const kText[] = {"VRK5120 TEST CHART", "THE QUICK BROWN FOX JUMPS",
                             "OVER THE LAZY DOG 0123456789"};

// True where the text line, at `scale` pixels a font dot, inks (x, y)
// counted from its top left corner.
bool text_dot(const char* text, int scale, int x, int y) {
  if (x < 0 || y < 0 || scale <= 0) return false;
  const int gx = x / scale, gy = y / scale;
  if (gy >= 7) return false;
  const std::size_t index = static_cast<std::size_t>(gx / 6);
  if (index >= std::strlen(text)) return false;
  const int col = gx % 6;
  if (col == 5) return false;  // the gap between glyphs
  const std::uint8_t* rows = font5x7::Rows(text[index]);
  return rows != nullptr && (rows[gy] >> (4 - col)) & 1;
}

std::uint8_t clamp8(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// HSV with h in [0, 6), s and v in [0, 1].
Rgb hsv(double h, double s, double v) {
  const int i = static_cast<int>(h) % 6;
  const double f = h - std::floor(h);
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  double r = v, g = t, b = p;
  switch (i) {
    case 1:
      r = q, g = v, b = p;
      break;
    case 2:
      r = p, g = v, b = t;
      break;
    case 3:
      r = p, g = q, b = v;
      break;
    case 4:
      r = t, g = p, b = v;
      break;
    case 5:
      r = v, g = p, b = q;
      break;
    default:
      break;
  }
  return {clamp8(r * 255), clamp8(g * 255), clamp8(b * 255)};
}

}  // namespace

Chart::Chart(int width, int height) : width_(std::max(width, 1)), height_(std::max(height, 1)) {
  frame_ = std::max(2, std::min(width_, height_) / 400);
  innerX0_ = std::min(frame_, width_);
  innerX1_ = std::max(innerX0_, width_ - frame_);
  const int y0 = std::min(frame_, height_);
  const int inner = std::max(0, height_ - frame_ - y0);
  const auto at = [&](double share) { return y0 + static_cast<int>(inner * share); };
  patchY0_ = y0;
  patchY1_ = at(0.24);
  rampY0_ = patchY1_;
  rampMid_ = at(0.30);
  rampY1_ = at(0.36);
  photoY0_ = rampY1_;
  photoY1_ = at(0.74);
  linesY0_ = photoY1_;

  const int w = innerX1_ - innerX0_;
  const int mid = (patchY0_ + patchY1_) / 2;
  for (int i = 0; i < 8; ++i) {
    const int x0 = innerX0_ + w * i / 8, x1 = innerX0_ + w * (i + 1) / 8;
    patches_.push_back({kFirstRow[i].name, kFirstRow[i].colour, x0, patchY0_, x1, mid});
    patches_.push_back({kSecondRow[i].name, kSecondRow[i].colour, x0, mid, x1, patchY1_});
  }
}

Rgb Chart::Photo(int x, int y) const {
  const double w = innerX1_ - innerX0_, h = std::max(1, photoY1_ - photoY0_);
  const double u = (x - innerX0_) / std::max(1.0, w), v = (y - photoY0_) / h;
  if (u < 0.6) {
    // Hue across, from white at the top through full colour to black.
    const double s = std::min(1.0, 2 * v), val = std::min(1.0, 2 * (1 - v));
    return hsv(u / 0.6 * 6, s, val);
  }
  // A shaded sphere of skin tone before a sky-like gradient.
  const Disc s = sphere();
  const double dx = (x - s.cx) / s.radius, dy = (y - s.cy) / s.radius, d2 = dx * dx + dy * dy;
  if (d2 < 1) {
    const double dz = std::sqrt(1 - d2);
    // Light from the upper left, a little ambient.
    const double lit = std::max(0.0, (-0.5 * dx - 0.5 * dy + 0.7 * dz) / std::sqrt(0.99));
    const double shade = 0.25 + 0.75 * lit;
    return {clamp8(235 * shade + 20 * lit * lit), clamp8(185 * shade), clamp8(150 * shade)};
  }
  return {clamp8(90 + 140 * v), clamp8(150 + 90 * v), clamp8(230 + 20 * v)};
}

Chart::Disc Chart::sphere() const {
  const double w = innerX1_ - innerX0_, h = std::max(1, photoY1_ - photoY0_);
  return {innerX0_ + 0.8 * w, photoY0_ + 0.5 * h, 0.42 * std::min(h, 0.4 * w)};
}

Rgb Chart::Lines(int x, int y) const {
  const int w = innerX1_ - innerX0_, h = std::max(1, height_ - frame_ - linesY0_);
  const int lx = x - innerX0_, ly = y - linesY0_;
  const int pad = std::max(2, h / 24);
  if (lx < w * 2 / 5) {
    // Four groups of lines 1 to 4 pixels wide with gaps of the same width:
    // vertical lines above, horizontal ones below.
    const int group = w * 2 / 5 / 4;
    const int g = std::min(3, lx / std::max(1, group)), wide = g + 1;
    const int gx = lx - g * group;
    if (gx < pad || gx >= group - pad || ly < pad || ly >= h - pad) return kWhite;
    const bool upper = ly < h / 2;
    if (!upper && ly < h / 2 + pad) return kWhite;
    const int along = upper ? gx : ly - h / 2;
    return (along / wide) % 2 == 0 ? kBlack : kWhite;
  }
  if (lx < w * 3 / 5) {
    // A fan of one-pixel diagonals from the lower left corner.
    // NOLINTBEGIN(bugprone-integer-division): the fan's box is on whole pixels
    const double ox = innerX0_ + w * 2 / 5 + pad, oy = height_ - frame_ - pad;
    const double dx = x - ox, dy = oy - y;
    if (dx < 0 || dy < 0 || dx > w / 5 - 2 * pad || dy > h - 2 * pad) return kWhite;
    // NOLINTEND(bugprone-integer-division)
    for (int k = 0; k <= 12; ++k) {
      const double a = k * (M_PI / 2) / 12;
      if (std::fabs(-std::sin(a) * dx + std::cos(a) * dy) < 0.55) return kBlack;
    }
    return kWhite;
  }
  // Text-like strokes at four sizes, as large as the space allows: the
  // longest line is 28 glyphs of 6 dots at the largest size, 4 times the
  // base, and the lines take 270 rows at a base of 1.
  const int tx = lx - w * 3 / 5 - pad;
  const int base = std::max(1, std::min((h - 2 * pad) / 270, (w * 2 / 5 - 2 * pad) / 672));
  int top = pad;
  for (int scale = base; scale <= 4 * base; scale += base) {
    const int line = 9 * scale;
    for (const char* text : kText) {
      if (ly >= top && ly < top + line)
        return text_dot(text, scale, tx, ly - top) ? kBlack : kWhite;
      top += line;
    }
  }
  return kWhite;
}

Rgb Chart::Pixel(int x, int y) const {
  if (x < innerX0_ || x >= innerX1_ || y < frame_ || y >= height_ - frame_) return kBlack;
  if (y < patchY1_) {
    const int w = innerX1_ - innerX0_;
    const int i = std::min(7, (x - innerX0_) * 8 / std::max(1, w));
    return y < (patchY0_ + patchY1_) / 2 ? kFirstRow[i].colour : kSecondRow[i].colour;
  }
  if (y < rampY1_) {
    const int w = std::max(1, innerX1_ - innerX0_ - 1);
    const double t = static_cast<double>(x - innerX0_) / w;
    const double level = y < rampMid_ ? t : std::min(10, static_cast<int>(t * 11)) / 10.0;
    const std::uint8_t g = clamp8(255 * (1 - level));
    return {g, g, g};
  }
  if (y < photoY1_) return Photo(x, y);
  return Lines(x, y);
}

void Chart::Row(int y, std::uint8_t* out, int channels) const {
  for (int x = 0; x < width_; ++x) {
    const Rgb c = Pixel(x, y);
    if (channels == 3) {
      out[3 * x] = c.r;
      out[3 * x + 1] = c.g;
      out[3 * x + 2] = c.b;
    } else {
      out[x] = grey(c);
    }
  }
}

}  // namespace chart
