// The print of a table's levels, and the rules of the tables.

#include "tools/generators/gen-resources/colour-checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/generators/gen-resources/det-math.h"

namespace rscgen {

const std::array<std::uint8_t, 17> kTableGrid = {0,   8,   20,  33,  47,  62,  77,  93, 110,
                                                 127, 144, 162, 180, 198, 217, 235, 255};

namespace {

constexpr int kNodes = 17;
constexpr int kChannels = 4;
constexpr double kNeutral = 3;  // |a*| and |b*| of a grey at most
// Lightness may rise this little along a ramp, far less than the proof's
// 8-bit colours tell apart (0.3 L* and more): what the levels' rounding to
// whole numbers and their straight lines between the nodes give where one
// ink takes over from another.
constexpr double kLightnessSlack = 0.15;

double lab_f(double t) {
  return t > 216.0 / 24389 ? det_pow(t, 1.0 / 3) : (24389.0 / 27 * t + 16) / 116;
}

std::size_t node_index(int i, int j, int k) {
  return (static_cast<std::size_t>(i) * kNodes + j) * kNodes + k;
}

// A ramp through the nodes: its name and, for each node on it, the node's
// grid indices (red, green, blue).
struct LightRamp {
  std::string name;
  std::vector<std::array<int, 3>> nodes;
};

// White to each primary and secondary colour and on to black, and white
// to black: each runs along grid lines or diagonals of the grid, so the
// tables' interpolation between the ramp's nodes is linear.
std::vector<LightRamp> ramps() {
  struct Colour {
    const char* name;
    int on[3];
  };
  const Colour kColours[] = {{"red", {1, 0, 0}},  {"green", {0, 1, 0}},   {"blue", {0, 0, 1}},
                             {"cyan", {0, 1, 1}}, {"magenta", {1, 0, 1}}, {"yellow", {1, 1, 0}},
                             {"grey", {0, 0, 0}}};
  std::vector<LightRamp> out;
  for (const Colour& c : kColours) {
    LightRamp r;
    r.name = c.name;
    for (int t = kNodes - 1; t >= 0; --t)
      r.nodes.push_back(
          {c.on[0] ? kNodes - 1 : t, c.on[1] ? kNodes - 1 : t, c.on[2] ? kNodes - 1 : t});
    for (int t = kNodes - 2; t >= 0; --t)
      r.nodes.push_back({c.on[0] ? t : 0, c.on[1] ? t : 0, c.on[2] ? t : 0});
    if (std::string(c.name) == "grey") r.nodes.resize(kNodes);  // white to black at once
    out.push_back(r);
  }
  return out;
}

// A value of each level at a level between two, on the straight line.
double at_level(const std::array<double, 256>& values, double level) {
  level = std::clamp(level, 0.0, 255.0);
  const auto lo = static_cast<std::size_t>(level);
  const std::size_t hi = std::min<std::size_t>(lo + 1, 255);
  const double f = level - static_cast<double>(lo);
  return values[lo] + f * (values[hi] - values[lo]);
}

std::string input_text(const std::array<double, 3>& rgb) {
  char text[48];
  (void)std::snprintf(text, sizeof text, "(%.0f, %.0f, %.0f)", rgb[0], rgb[1], rgb[2]);
  return text;
}

std::string number_text(double v) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::string lab_text(const Lab& l) {
  char text[64];
  (void)std::snprintf(text, sizeof text, "L* %.1f a* %.1f b* %.1f", l.L, l.a, l.b);
  return text;
}

}  // namespace

Lab lab_of_linear(double r, double g, double b) {
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  return {116 * lab_f(y) - 16, 500 * (lab_f(x) - lab_f(y)), 200 * (lab_f(y) - lab_f(z))};
}

PrintModel::PrintModel(const std::array<std::array<double, 3>, 4>& bands, double gain,
                       const InkResponse& set, double full)
    : bands_(bands), gain_(gain), set_(set), full_(full) {}

double PrintModel::Volume(double level) const {
  return at_level(set_.volume, level);
}

double PrintModel::Dotted(double level) const {
  return at_level(set_.dotted, level);
}

Lab PrintModel::Print(const std::array<double, 4>& levels) const {
  double d[3] = {0, 0, 0};
  for (int c = 0; c < kChannels; ++c) {
    const double a = clamp01(Volume(levels[c]) / full_);
    const double cover = std::min(1.0, a + gain_ * a * (1 - a));
    for (int band = 0; band < 3; ++band)
      d[band] += cover * bands_[c][band];
  }
  return lab_of_linear(det_exp10(-d[0]), det_exp10(-d[1]), det_exp10(-d[2]));
}

std::string rule_fault(const PrintModel& model, const std::vector<std::uint8_t>& lut,
                       const TableRules& rules) {
  const auto levels_at = [&](int i, int j, int k) {
    const std::size_t n = node_index(i, j, k) * kChannels;
    return std::array<double, 4>{double(lut[n]), double(lut[n + 1]), double(lut[n + 2]),
                                 double(lut[n + 3])};
  };
  const Lab black = model.Print(levels_at(0, 0, 0));

  // The first place each rule is broken, by rule.
  enum Rule { kLight, kDarker, kBlackAlone, kRises, kNotNeutral, kGreys, kRules };
  std::array<std::string, kRules> broken;
  const auto report = [&](Rule rule, const std::string& text) {
    if (broken[rule].empty()) broken[rule] = text;
  };
  // The rules of a single colour, at a node or between nodes.
  const auto check_colour = [&](const std::array<double, 4>& l, const Lab& lab,
                                const std::string& where) {
    if (lab.L > rules.blackFreeAbove && model.Dotted(l[3]) > kLightBlack + 1e-9)
      report(kLight, where + ", " + lab_text(lab) + ": black on " +
                         number_text(100 * model.Dotted(l[3])) +
                         " of 100 positions in a light colour");
    if (lab.L < black.L - 1e-9)
      report(kDarker, where + ", " + lab_text(lab) + ": darker than black (L* " +
                          number_text(black.L) + ")");
  };

  for (int i = 0; i < kNodes; ++i)
    for (int j = 0; j < kNodes; ++j)
      for (int k = 0; k < kNodes; ++k) {
        const std::array<double, 4> l = levels_at(i, j, k);
        check_colour(l, model.Print(l),
                     "node " + input_text({double(kTableGrid[i]), double(kTableGrid[j]),
                                           double(kTableGrid[k])}));
      }
  if (rules.blackAlone) {
    const std::array<double, 4> l = levels_at(0, 0, 0);
    if (l[0] > 0 || l[1] > 0 || l[2] > 0) report(kBlackAlone, "solid black takes colour ink");
  }

  for (const LightRamp& r : ramps()) {
    double last = 101;
    for (std::size_t n = 0; n + 1 < r.nodes.size(); ++n) {
      const std::array<int, 3>& a = r.nodes[n];
      const std::array<int, 3>& b = r.nodes[n + 1];
      const std::array<double, 4> la = levels_at(a[0], a[1], a[2]);
      const std::array<double, 4> lb = levels_at(b[0], b[1], b[2]);
      // One step of input a sample: the inputs that move go from one grid
      // position to the next.
      int steps = 1;
      for (int c = 0; c < 3; ++c)
        steps = std::max(steps, kTableGrid[a[c]] - kTableGrid[b[c]]);
      for (int s = n == 0 ? 0 : 1; s <= steps; ++s) {
        const double t = static_cast<double>(s) / steps;
        std::array<double, 4> l{};
        for (int c = 0; c < kChannels; ++c)
          l[c] = la[c] + t * (lb[c] - la[c]);
        std::array<double, 3> in{};
        for (int c = 0; c < 3; ++c)
          in[c] = kTableGrid[a[c]] + t * (kTableGrid[b[c]] - kTableGrid[a[c]]);
        const Lab lab = model.Print(l);
        const std::string where = r.name + " ramp at " + input_text(in);
        check_colour(l, lab, where);
        if (lab.L > last + kLightnessSlack)
          report(kRises, where + ": lightness rises from " + number_text(last) + " to " +
                             number_text(lab.L));
        last = std::min(last, lab.L);
        if (r.name != "grey") continue;
        if (std::fabs(lab.a) > kNeutral || std::fabs(lab.b) > kNeutral)
          report(kNotNeutral, where + ", " + lab_text(lab) + ": a grey that is not neutral");
        if (in[0] <= rules.blackCarriesGreysFrom + 1e-9)
          for (int c = 0; c < 3; ++c)
            if (model.Dotted(l[c]) > model.Dotted(l[3]) + 1e-9)
              report(kGreys,
                     where + ": colour ink " + std::to_string(c) + " on more positions than black");
      }
    }
  }
  std::string all;
  for (const std::string& b : broken)
    if (!b.empty()) all += (all.empty() ? "" : "; ") + b;
  return all;
}

}  // namespace rscgen
