// Unsharp-mask reconfiguration of a filter engine: the radius revised by
// resolution, and a gain table that depends on the sample level.

#include <algorithm>
#include <cmath>

#include "scanner/imaging/curve-maker.h"
#include "scanner/imaging/filter-engine.h"

// Adapts a filter engine's unsharp-mask settings before its first band, with SetUsmInfo as the
// entry. The radius is scaled by the ratio of two factors interpolated from this table, and
// whatever exceeds the radius cap is turned into extra strength. Context buffers are then replaced
// if the kernel tier changed. The gain table comes last, because its curve is scaled by the
// revised Strength.
const REVISE_USM_RESO UsmResolutionTable[5] = {
    {36, 100.0, 30}, {72, 100.0, 30}, {150, 100.0, 30}, {600, 100.0, 30}, {1200, 100.0, 30},
};

double CurveCoef(int coef_set, int coef_index) {
  static constexpr double kCoef[2][3] = {{1.0, 1.0, 1.0}, {1.0, 2.0, 3.0}};
  // Indices out of range yield 0, which GainCurvePoints takes as a failure.
  if (coef_set < 0 || coef_set > 1 || coef_index < 0 || coef_index > 2) return 0.0;
  return kCoef[coef_set][coef_index];
}

namespace {

double ClampLevel(double v) {
  return v >= 0 ? std::min(v, 255.0) : 0.0;  // a NaN becomes 0
}

}  // namespace

double FilterEngine::InterpolateFactor(REVISE_USM_RESO* a, REVISE_USM_RESO* b, long res) {
  CurveMaker maker;
  MAKE_FUNC_PRM line{};
  line.x0 = a->Resolution, line.y0 = a->Factor;
  line.x1 = b->Resolution, line.y1 = b->Factor;
  if (maker.MakeLinearF(&line) != 0) return a->Factor;
  return maker.EvalLinear(&line, static_cast<double>(res));
}

int FilterEngine::ReviseForResolution(REVISE_USM_RESO* row) {
  const std::int32_t res = row->Resolution;
  int i = 0;
  if (res > UsmResolutionTable[4].Resolution) {
    i = 3;
  } else {
    // Finds the last row strictly below res, so 300 uses the 150 and 600 rows, while 150 itself
    // uses 72 and 150. At 36 or less i stays 0, and the first pair serves.
    for (int k = 3; k >= 0; --k)
      if (UsmResolutionTable[k].Resolution < res) {
        i = k;
        break;
      }
  }
  // The rows are copied because InterpolateFactor takes non-const pointers and the table is const.
  REVISE_USM_RESO lower = UsmResolutionTable[i], upper = UsmResolutionTable[i + 1];
  row->Factor = InterpolateFactor(&lower, &upper, res);
  row->MaxRadius = upper.MaxRadius;
  return 0;
}

int FilterEngine::ReviseUsmValues(tagUSM_INFO* info, unsigned short* strength,
                                  unsigned short* radius, unsigned short* threshold) {
  REVISE_USM_RESO base{info->BaseResolution, 0, 0}, target{info->TargetResolution, 0, 0};
  ReviseForResolution(&base);
  ReviseForResolution(&target);
  long double r = static_cast<long double>(Radius) * target.Factor;
  r = base.Factor != 0 ? r / base.Factor : r;
  long double s = Strength;
  if (r > target.MaxRadius) {
    // Keeps radius times strength constant when the radius is capped: radius 40 at strength 100
    // with a cap of 30 becomes radius 30 at strength 133 after truncation.
    s = target.MaxRadius > 0 ? r * Strength / target.MaxRadius : 500;
    r = target.MaxRadius;
  }
  // Clamped in floating point, so nothing out of range is converted.
  auto within = [](long double v, long double lo, long double hi) {
    // The comparison is written so that a NaN fails it and yields lo.
    return static_cast<unsigned short>(v >= lo ? std::min(v, hi) : lo);
  };
  *strength = within(std::trunc(s), 0, 500);
  *radius = within(std::trunc(r), 3, tovan::kMaxRadius);
  *threshold = static_cast<unsigned short>(std::min<std::uint32_t>(Threshold, 255));
  return 0;
}

double FilterEngine::MapLevel(unsigned char* map, double x) {
  x = ClampLevel(x);
  const double whole = std::floor(x);
  const int i = static_cast<int>(whole);
  // Returning whole levels here also keeps map[i + 1] in bounds: a fractional x lies below 255, so
  // i is at most 254.
  if (x == whole) return map[i];
  CurveMaker maker;
  MAKE_FUNC_PRM line{};
  line.x0 = i, line.y0 = map[i];
  line.x1 = i + 1, line.y1 = map[i + 1];
  maker.MakeLinearF(&line);
  return maker.EvalLinear(&line, x);
}

int FilterEngine::GainCurvePoints(tagUSM_INFO* info, double* centre, double* low, double* high,
                                  int* size) {
  const int bits = LevelBits(BitsPerPixel);
  const double k = CurveCoef(info->CoefSet, info->CoefIndex);
  if (bits == 0 || k == 0.0 || !info->LevelMap) return -1;
  double v[3] = {k * info->LevelCentre, k * (info->LevelCentre - info->LevelSpread),
                 k * (info->LevelCentre + info->LevelSpread)};
  for (double& x : v) {
    // Clamping comes before the power, as a negative base with a fractional exponent would give a
    // NaN.
    x = ClampLevel(x);
    if (info->GammaMode == 4) x = 255 * std::pow(x / 255, 5.0 / 9.0);
    x = MapLevel(info->LevelMap, x);
  }
  // A falling level map reverses the ends, and FillGain expects low first.
  if (v[1] > v[2]) std::swap(v[1], v[2]);
  const double s = static_cast<double>(1 << (bits - 8));
  // Scales 8-bit levels to the sample depth. With 12 bits s is 16: kind 1 maps 255 to 4095, the
  // last level of its step, and other kinds map it to 4080, the first.
  for (double& x : v)
    x = info->CurveKind == 1 ? (x + 1) * s - 1 : x * s;
  *centre = v[0], *low = v[1], *high = v[2];
  *size = 1 << bits;
  return 0;
}

// Full Strength on one side of [low, high), none on the other, and the
// fitted transition between.
void FilterEngine::FillGain(double centre, double low, double high, int mid_percent, int size,
                            bool rising) {
  if (!gainTable) return;
  size = std::clamp(size, 0, 1 << LevelBits(BitsPerPixel));
  const std::uint16_t full = static_cast<std::uint16_t>(Strength);
  const std::uint16_t before = rising ? 0 : full, after = rising ? full : 0;
  // Gives the first whole level not below v, limited to 0..size: 99.5 becomes 100, and a negative
  // value or NaN becomes 0.
  auto index = [size](double v) {
    return v >= 0 ? static_cast<int>(std::min<double>(std::ceil(v), size)) : 0;
  };
  const int lo = index(low), hi = low == high ? lo : index(high);
  std::fill(gainTable, gainTable + lo, before);
  std::fill(gainTable + std::max(lo, hi), gainTable + size, after);
  // Equal ends make a hard step, already complete after the two fills.
  if (low == high) return;

  CurveMaker maker;
  MAKE_FUNC_PRM f{};
  const double start = rising ? 0 : 1, end = rising ? 1 : 0;
  f.x0 = low, f.y0 = start;
  f.x1 = high, f.y1 = end;
  bool quadratic = false;
  // A parabola needs three distinct positions. If centre meets an end, or the fit fails, f still
  // holds the straight line's end points.
  if (low != centre && centre != high) {
    MAKE_FUNC_PRM q{};
    q.x0 = low, q.y0 = start;
    q.x1 = centre, q.y1 = mid_percent / 100.0;
    q.x2 = high, q.y2 = end;
    if (maker.MakeQuadraticF(&q) == 0) f = q, quadratic = true;
  }
  if (!quadratic) maker.MakeLinearF(&f);
  for (int level = lo; level < hi; ++level) {
    // The clamp matters because a parabola can overshoot 0..1 between its points. With full 200, a
    // curve value of 0.25 stores 50.
    const double g = quadratic ? maker.EvalQuadratic(&f, level) : maker.EvalLinear(&f, level);
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): never negative, so it rounds as lround
    gainTable[level] = static_cast<std::uint16_t>(std::clamp(g, 0.0, 1.0) * full + 0.5);
  }
}

int FilterEngine::BuildFallingGain(double centre, double low, double high, int mid_percent,
                                   int size) {
  FillGain(centre, low, high, mid_percent, size, false);
  return 0;
}

int FilterEngine::BuildRisingGain(double centre, double low, double high, int mid_percent,
                                  int size) {
  FillGain(centre, low, high, mid_percent, size, true);
  return 0;
}

int FilterEngine::BuildGainTable(tagUSM_INFO* info) {
  double centre, low, high;
  int size;
  if (GainCurvePoints(info, &centre, &low, &high, &size) != 0) return -1;
  if (info->CurveKind == 1) return BuildFallingGain(centre, low, high, info->MidGain, size);
  if (info->CurveKind == 0 || info->CurveKind == 2)
    return BuildRisingGain(centre, low, high, info->MidGain, size);
  // Any other curve kind leaves the gain table as it was.
  return 0;
}

int FilterEngine::SetUsmInfo(tagUSM_INFO* info) {
  // Once a band has run the kernels and saved context belong to the old
  // radius; changing them now would corrupt the image.
  if (!info || !firstBand || linesReceived != 0) return 0;
  unsigned short strength, radius, threshold;
  ReviseUsmValues(info, &strength, &radius, &threshold);
  // Must precede BuildGainTable, which reads Strength through FillGain.
  Strength = strength, Radius = radius, Threshold = threshold;
  const std::int16_t h = static_cast<std::int16_t>(tovan::KernelHalf(Radius));
  if (h != half) {
    half = h;
    // The luminance kernels index 2 * half context lines, so both buffers follow the tier.
    contextLines = static_cast<std::int16_t>(2 * h);
    tovan::Release(savedContext);
    tovan::Release(kernelContext);
    const std::size_t bytes =
        In_RowBytes > 0 ? static_cast<std::size_t>(contextLines) * In_RowBytes : 0;
    savedContext = static_cast<unsigned char*>(tovan::Allocate(bytes));
    kernelContext = static_cast<unsigned char*>(tovan::Allocate(bytes));
  }
  BuildGainTable(info);
  return 1;
}
