// Soft proof of the virtual printer's planes.

#include "tools/simulators/dtvm2/softproof.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace dtvm2 {

namespace {

// Slots in an amounts array, matching the 8 in std::array<double, 8>. proof_inks() fills the first
// six; the others stay 0. An ink listed past the eighth would be left out by the loops that test
// this limit.
constexpr std::size_t kMaxInks = 8;

// Linear light to sRGB, both 0 to 1. The clamp comes first so that pow never sees a negative base.
// Light of 0.5 encodes to about 0.735, which to8 turns into 188.
double encode_srgb(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

std::uint8_t to8(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

}  // namespace

// On a one-bit plane every code above 0 is the single drop, so `bits` has to be tested before the
// code picks a size. On other planes code 3 and anything higher count as large.
double InkModel::volume(int code, int bits) const {
  if (code <= 0) return 0;
  if (bits == 1) return single;
  switch (code) {
    case 1:
      return small;
    case 2:
      return medium;
    default:
      return large;
  }
}

// Builds on the default InkModel, whose drop volumes stay as they are; only gain, density and full
// are set. A resolution that matches no table row exactly keeps factor 1.0. Plain paper at 1440 x
// 720 gets a gain of 0.26 * 1.05 = 0.273.
InkModel ink_model_for(int x_dpi, int y_dpi, Media media, bool blackOnly) {
  // Gain factors of the print resolutions: finer dots spread relatively more.
  struct Res {
    int x, y;
    double gain;
  };
  static const Res kRes[] = {{360, 120, 0.90}, {360, 360, 0.95},  {360, 720, 0.98},
                             {720, 720, 1.00}, {1440, 720, 1.05}, {2880, 1440, 1.10}};
  InkModel m;
  double gain = media == Media::kPlain ? 0.26 : media == Media::kMatte ? 0.18 : 0.12;
  m.density = media == Media::kPlain ? 0.72 : media == Media::kMatte ? 0.88 : 1.00;
  double factor = 1.0;
  for (const Res& r : kRes)
    if (r.x == x_dpi && r.y == y_dpi) factor = r.gain;
  m.gain = gain * factor;

  // The fill of the dot-weight sets: every three-size set fills the paper
  // with nearly one large drop a position at full ink; black alone on plain
  // paper at 720 dpi across and more prints one-bit dots, one a position.
  m.full = kThreeSizeFill;
  // With full equal to the single drop, one dot in every cell makes an amount of exactly 1. Left
  // at 0.96, the same solid black would reach only 0.55 / 0.96, about 0.57, and proof as grey.
  if (blackOnly && media == Media::kPlain && x_dpi >= 720 && y_dpi == 720) m.full = m.single;
  return m;
}

// Plane gives inclusive limits and Bounds is half open, hence the + 1 on both maxima.
Bounds ink_bounds(const Page& page) {
  Bounds b;
  bool any = false;
  for (const auto& [colour, plane] : page.planes) {
    if (!plane.dots()) continue;
    const long r0 = plane.min_row(), r1 = plane.max_row() + 1;
    const long c0 = plane.min_column(), c1 = plane.max_column() + 1;
    if (!any) {
      // The first inked plane sets the box outright. Widening the zero-initialised one instead
      // would pull cell (0, 0) into the box of a page whose ink starts at row 100.
      b = {r0, r1, c0, c1};
      any = true;
    } else {
      b.row0 = std::min(b.row0, r0);
      b.row1 = std::max(b.row1, r1);
      b.col0 = std::min(b.col0, c0);
      b.col1 = std::max(b.col1, c1);
    }
  }
  return b;
}

// The position in this list is the slot k of every amounts array: Row fills by it and light reads
// by it, so both have to take the order from here.
const std::vector<ProofInk>& proof_inks() {
  // The printer model's band densities; the light inks a third of the
  // full ones.
  static const std::vector<ProofInk> kInks = {
      {kCyan, {1.35, 0.50, 0.22}},      {kMagenta, {0.12, 1.30, 0.60}},
      {kYellow, {0.03, 0.10, 1.05}},    {kBlack, {1.70, 1.70, 1.70}},
      {kLightCyan, {0.45, 0.17, 0.07}}, {kLightMagenta, {0.04, 0.43, 0.20}},
  };
  return kInks;
}

// The page is held by reference and must outlive the proof; the grid and the model are copied.
SoftProof::SoftProof(const Page& page, const ProofGrid& grid, const InkModel& model)
    : page_(page), grid_(grid), model_(model) {}

// Sums drop volumes over the pixel's cells and divides by the volume that fills them. A 360 dpi
// pixel on a 720 dpi grid has 2 x 2 cells: one large and one small drop give 1.3 / (4 * 0.96),
// about 0.34, and four large ones give 1.04.
double SoftProof::amount(int colour, long x, long y) const {
  const auto it = page_.planes.find(colour);
  if (it == page_.planes.end()) return 0;
  const Plane& plane = it->second;
  const long r0 = grid_.row0(y), r1 = grid_.row1(y), c0 = grid_.col0(x), c1 = grid_.col1(x);
  double sum = 0;
  for (long r = r0; r < r1; ++r)
    for (long c = c0; c < c1; ++c)
      sum += model_.volume(plane.at(r, c), plane.bits);
  return sum / (static_cast<double>((r1 - r0) * (c1 - c0)) * model_.full);
}

double SoftProof::coverage(int colour, long x, long y) const {
  // Amounts above 1 are cut before the gain, because a * (1 - a) turns negative there and heavier
  // ink would come out lighter. With a gain of 0.26 an amount of 0.5 covers 0.565, while 0 and 1
  // stay put.
  const double a = std::min(1.0, amount(colour, x, y));
  return std::min(1.0, a + model_.gain * a * (1 - a));
}

// Weighs every pixel alike and does not clip the rectangle to the grid, as mean_colour does; an
// empty rectangle gives 0.
double SoftProof::mean_amount(int colour, long x0, long y0, long x1, long y1) const {
  double sum = 0;
  long n = 0;
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x, ++n)
      sum += amount(colour, x, y);
  return n ? sum / n : 0;
}

// Yields what amount() would for each pixel and ink, but walks each stored dot row once instead of
// looking up every cell. Inks without a plane or without dots in the span keep the 0 set here.
void SoftProof::Row(long y, std::vector<std::array<double, 8>>* out) const {
  const std::size_t width = static_cast<std::size_t>(std::max(0L, grid_.width));
  out->assign(width, {});
  if (!width) return;
  // Volumes per dot cell along the row's span, then each pixel's mean.
  const long first = grid_.col0(0), cells = grid_.col1(grid_.width - 1) - first;
  const long r0 = grid_.row0(y), r1 = grid_.row1(y);
  std::vector<double> volume(static_cast<std::size_t>(cells));
  const auto& inks = proof_inks();
  for (std::size_t k = 0; k < inks.size() && k < kMaxInks; ++k) {
    const auto it = page_.planes.find(inks[k].colour);
    if (it == page_.planes.end()) continue;
    const Plane& plane = it->second;
    // The buffer is shared by all inks, so the previous ink's volumes must go first.
    std::fill(volume.begin(), volume.end(), 0.0);
    bool any = false;
    for (long r = r0; r < r1; ++r) {
      const Plane::Row* row = plane.row(r);
      if (!row) continue;
      for (std::size_t i = 0; i < row->codes.size(); ++i) {
        const long cell = row->first + static_cast<long>(i) - first;
        if (!row->codes[i] || cell < 0) continue;
        // Cells rise with i, so nothing further along this row can fall inside the span.
        if (cell >= cells) break;
        volume[static_cast<std::size_t>(cell)] += model_.volume(row->codes[i], plane.bits);
        any = true;
      }
    }
    if (!any) continue;
    for (long x = 0; x < grid_.width; ++x) {
      // Pixels may share a cell, which is why volumes are gathered per cell first: with a 1440 dpi
      // input on 720 dpi dots, pixels 0 and 1 both read cell 0.
      const long c0 = grid_.col0(x) - first, c1 = grid_.col1(x) - first;
      double sum = 0;
      for (long c = c0; c < c1; ++c)
        sum += volume[static_cast<std::size_t>(c)];
      (*out)[static_cast<std::size_t>(x)][k] =
          sum / (static_cast<double>((r1 - r0) * (c1 - c0)) * model_.full);
    }
  }
}

namespace {

// Linear light of the three bands for ink amounts in proof_inks() order.
std::array<double, 3> light(const std::array<double, 8>& amounts, const InkModel& m) {
  double d[3] = {0, 0, 0};
  const auto& inks = proof_inks();
  for (std::size_t k = 0; k < inks.size() && k < kMaxInks; ++k) {
    const double a = std::min(1.0, amounts[k]);
    if (a <= 0) continue;
    const double cover = std::min(1.0, a + m.gain * a * (1 - a));
    // Densities of overlapping inks add up, which multiplies their light. Full cyan on plain paper
    // has a red density of 1.35 * 0.72 = 0.972 and lets about 11% of the red light through.
    for (int b = 0; b < 3; ++b)
      d[b] += cover * m.density * inks[k].bands[b];
  }
  return {std::pow(10.0, -d[0]), std::pow(10.0, -d[1]), std::pow(10.0, -d[2])};
}

}  // namespace

// Amounts that are all 0 give density 0 and so pure white, 255 in each band.
Rgb SoftProof::Mix(const std::array<double, 8>& amounts) const {
  const auto l = light(amounts, model_);
  return {to8(encode_srgb(l[0])), to8(encode_srgb(l[1])), to8(encode_srgb(l[2]))};
}

Rgb SoftProof::colour(long x, long y) const {
  // Ink spreads past its cell: the pixel takes the mean of its neighbours.
  return mean_colour(x - 1, y - 1, x + 2, y + 2);
}

// Averages the ink amounts and mixes once at the end, rather than averaging finished colours; the
// two differ because mixing is not linear. When nothing is left after clipping, the amounts stay 0
// and the result is white.
Rgb SoftProof::mean_colour(long x0, long y0, long x1, long y1) const {
  std::array<double, 8> sum{};
  long n = 0;
  std::vector<std::array<double, 8>> row;
  for (long y = std::max(0L, y0); y < y1 && y < grid_.height; ++y) {
    Row(y, &row);
    for (long x = std::max(0L, x0); x < x1 && x < grid_.width; ++x, ++n)
      for (std::size_t k = 0; k < kMaxInks; ++k)
        sum[k] += row[static_cast<std::size_t>(x)][k];
  }
  if (n)
    for (double& a : sum)
      a /= n;
  return Mix(sum);
}

void SoftProof::PictureRow(long oy, int shrink, std::vector<Rgb>* out) const {
  shrink = std::max(1, shrink);
  // Rounds up so that a partial block still gets a pixel: width 10 with shrink 4 makes 3, the last
  // from two columns. `count` holds the input pixels each block really received, so edge blocks
  // are not diluted.
  const long w = (grid_.width + shrink - 1) / shrink;
  std::vector<std::array<double, 8>> row, acc(static_cast<std::size_t>(std::max(0L, w)));
  std::vector<long> count(acc.size(), 0);
  for (long y = oy * shrink; y < (oy + 1) * shrink && y < grid_.height; ++y) {
    Row(y, &row);
    for (long x = 0; x < grid_.width; ++x) {
      const auto o = static_cast<std::size_t>(x / shrink);
      for (std::size_t k = 0; k < kMaxInks; ++k)
        acc[o][k] += row[static_cast<std::size_t>(x)][k];
      ++count[o];
    }
  }
  out->resize(acc.size());
  for (std::size_t o = 0; o < acc.size(); ++o) {
    if (count[o])
      for (double& a : acc[o])
        a /= count[o];
    (*out)[o] = Mix(acc[o]);
  }
}

bool SoftProof::WritePng(const std::string& path, int shrink) const {
  shrink = std::max(1, shrink);
  // The width is rounded just as PictureRow does it, so each row it returns fills the PNG row
  // exactly.
  const long w = (grid_.width + shrink - 1) / shrink, h = (grid_.height + shrink - 1) / shrink;
  std::vector<Rgb> row;
  return write_rgb_png(path, w, h, [&](long oy, std::uint8_t* out) {
    PictureRow(oy, shrink, &row);
    for (std::size_t o = 0; o < row.size(); ++o) {
      out[o * 3] = row[o].r;
      out[o * 3 + 1] = row[o].g;
      out[o * 3 + 2] = row[o].b;
    }
  });
}

double proof_grain(const SoftProof& proof, long x0, long y0, long x1, long y1,
                   bool (*counts)(double x, double y, const void* data), const void* data,
                   int shrink) {
  shrink = std::max(1, shrink);
  // The picture pixels wholly inside the rectangle.
  const long px0 = (std::max(0L, x0) + shrink - 1) / shrink, px1 = x1 / shrink;
  const long py0 = (std::max(0L, y0) + shrink - 1) / shrink, py1 = y1 / shrink;
  std::vector<std::vector<double>> grey;
  std::vector<Rgb> row;
  for (long oy = py0; oy < py1; ++oy) {
    proof.PictureRow(oy, shrink, &row);
    std::vector<double> g;
    for (long ox = px0; ox < px1 && ox < static_cast<long>(row.size()); ++ox) {
      const Rgb c = row[static_cast<std::size_t>(ox)];
      g.push_back(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
    }
    grey.push_back(std::move(g));
  }
  double sum = 0, squares = 0;
  long n = 0;
  // The outermost pixels serve only as neighbours. Writing y + 1 < size, not y < size - 1, keeps
  // the unsigned size from wrapping when there are no rows.
  for (std::size_t y = 1; y + 1 < grey.size(); ++y)
    for (std::size_t x = 1; x + 1 < grey[y].size(); ++x) {
      // The middle of the picture pixel in input pixels: px0 = 2, x = 1 and shrink 4 give 3.5 * 4
      // = 14.
      const double mx = (static_cast<double>(px0 + static_cast<long>(x)) + 0.5) * shrink;
      const double my = (static_cast<double>(py0 + static_cast<long>(y)) + 0.5) * shrink;
      if (counts && !counts(mx, my, data)) continue;
      double mean = 0;
      for (std::size_t v = y - 1; v <= y + 1; ++v)
        for (std::size_t u = x - 1; u <= x + 1; ++u)
          mean += grey[v][u];
      // The mean includes the pixel itself. On an even slope the neighbours balance out and d is
      // close to 0, so only local departures count.
      const double d = grey[y][x] - mean / 9;
      sum += d;
      squares += d * d;
      ++n;
    }
  if (n < 2) return 0;
  const double m = sum / static_cast<double>(n);
  // Rounding can leave a variance just below 0 when all deviations are nearly equal; the max keeps
  // sqrt from returning NaN.
  return std::sqrt(std::max(0.0, squares / static_cast<double>(n) - m * m));
}

namespace {

// The light left in each dot cell of row `row`, columns [col0, col0 +
// width): each dot takes its share of the light its ink absorbs, by its
// size. Three values a cell, multiplied into `light`.
void preview_row(const Page& page, long row, long col0, long width, double* light) {
  struct Ink {
    int colour;
    double r, g, b;  // share of each light band absorbed by a large dot
  };
  static const Ink kInks[] = {{kBlack, 1, 1, 1},       {kCyan, 1, 0, 0},
                              {kMagenta, 0, 1, 0},     {kYellow, 0, 0, 1},
                              {kLightCyan, 0.5, 0, 0}, {kLightMagenta, 0, 0.5, 0}};
  // Only the default drop volumes are used here; gain, density and fill play no part in the
  // preview.
  const InkModel sizes;
  for (const Ink& ink : kInks) {
    const auto it = page.planes.find(ink.colour);
    if (it == page.planes.end()) continue;
    const Plane::Row* r = it->second.row(row);
    if (!r) continue;
    for (std::size_t i = 0; i < r->codes.size(); ++i) {
      if (!r->codes[i]) continue;
      const long x = r->first + static_cast<long>(i) - col0;
      if (x < 0 || x >= width) continue;
      const double v = sizes.volume(r->codes[i], it->second.bits);
      double* px = light + x * 3;
      // Works on what earlier inks left, so the caller must set every cell to 1.0 beforehand. A
      // small cyan dot leaves 0.7 of the red; a large light cyan dot on top halves that to 0.35.
      px[0] *= 1 - v * ink.r;
      px[1] *= 1 - v * ink.g;
      px[2] *= 1 - v * ink.b;
    }
  }
}

}  // namespace

// The mean light goes to bytes directly, without the sRGB encoding that Mix applies, so these
// colours compare with the preview and not with the proof. An empty rectangle gives 0 in all
// bands.
Rgb mean_preview_colour(const Page& page, long row0, long col0, long row1, long col1) {
  const long width = std::max(0L, col1 - col0);
  std::vector<double> light(static_cast<std::size_t>(width) * 3);
  double sum[3] = {0, 0, 0};
  for (long y = row0; y < row1; ++y) {
    std::fill(light.begin(), light.end(), 1.0);
    preview_row(page, y, col0, width, light.data());
    for (long x = 0; x < width; ++x)
      for (int b = 0; b < 3; ++b)
        sum[b] += light[static_cast<std::size_t>(x) * 3 + b];
  }
  const double n = static_cast<double>(std::max(1L, width * std::max(0L, row1 - row0)));
  return {to8(sum[0] / n), to8(sum[1] / n), to8(sum[2] / n)};
}

bool write_scaled_preview_png(const Page& page, long origin_row, long origin_col, long width,
                              long height, int shrink, const std::string& path) {
  shrink = std::max(1, shrink);
  const long w = (width + shrink - 1) / shrink, h = (height + shrink - 1) / shrink;
  // The colour of each dot cell, averaged over the block.
  std::vector<double> acc;
  return write_rgb_png(path, w, h, [&](long oy, std::uint8_t* out) {
    acc.assign(static_cast<std::size_t>(width) * 3, 1.0);
    std::vector<double> sum(static_cast<std::size_t>(w) * 3, 0.0);
    long rows = 0;
    for (long y = oy * shrink; y < (oy + 1) * shrink && y < height; ++y, ++rows) {
      // preview_row multiplies into the buffer, so each dot row has to start from bare paper
      // again.
      std::fill(acc.begin(), acc.end(), 1.0);
      preview_row(page, origin_row + y, origin_col, width, acc.data());
      for (long x = 0; x < width; ++x)
        for (int b = 0; b < 3; ++b)
          sum[static_cast<std::size_t>(x / shrink) * 3 + b] +=
              acc[static_cast<std::size_t>(x) * 3 + b];
    }
    for (long o = 0; o < w; ++o) {
      // The last block may be narrower: width 10 with shrink 4 leaves 2 columns for o = 2. `rows`
      // does the same for the bottom edge, so the mean covers only cells that were summed.
      const long cols = std::min<long>(shrink, width - o * shrink);
      const double n = static_cast<double>(std::max(1L, rows * cols));
      for (int b = 0; b < 3; ++b)
        out[o * 3 + b] = to8(sum[static_cast<std::size_t>(o) * 3 + b] / n);
    }
  });
}

}  // namespace dtvm2
