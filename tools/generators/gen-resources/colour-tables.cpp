// The printer model behind the colour tables, and the tagged table form.

#include "tools/generators/gen-resources/colour-tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/generators/gen-resources/det-math.h"

namespace rscgen {

namespace {

constexpr int kNodes = 17;
constexpr int kChannels = 4;  // cyan, magenta, yellow, black
constexpr int kGamma = 180;
constexpr int kDotGain = 100;  // cdbg / mdbg at 0 and at 255: no gain
constexpr std::uint8_t kTableKind = 1;
const std::uint8_t kInkIds[kChannels] = {1, 2, 3, 0};
const char kInkNames[kChannels][5] = {"CYAN", "MGTA", "YLLW", "BLCK"};

using Matrix3 = std::array<std::array<double, 3>, 3>;
using Vector3 = std::array<double, 3>;

Matrix3 inverse(const Matrix3& m) {
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  Matrix3 r;
  r[0][0] = c00 / det;
  r[1][0] = c01 / det;
  r[2][0] = c02 / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

Vector3 apply(const Matrix3& m, const Vector3& v) {
  Vector3 r;
  for (int i = 0; i < 3; ++i)
    r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

double srgb_to_linear(double u) {
  return u <= 0.04045 ? u / 12.92 : det_pow((u + 0.055) / 1.055, 2.4);
}

// Band density that shows `light` (0 black .. 1 paper) on media whose
// darkest aim is `darkest`.
double density_for(double light, double darkest) {
  const double floor = det_exp10(-darkest);
  return -det_log10(floor + (1.0 - floor) * light);
}

// Ink amount whose dot-gained coverage a + g a (1 - a) is e.
double undo_gain(double e, double g) {
  e = clamp01(e);
  if (g <= 0) return e;
  const double b = 1.0 + g;
  return (b - std::sqrt(b * b - 4.0 * g * e)) / (2.0 * g);
}

// The level of a set that lays `amount` of its full volume (the volume at
// level 255): the nearest one, so a rising amount never takes a lower level.
int level_for(const InkResponse& r, double amount) {
  const double want = clamp01(amount) * r.volume[255];
  int v = 0;
  while (v < 255 && r.volume[static_cast<std::size_t>(v)] < want)
    ++v;
  if (v > 0 && want - r.volume[static_cast<std::size_t>(v - 1)] <
                   r.volume[static_cast<std::size_t>(v)] - want)
    --v;
  return v;
}

// Smooth max(0, x) over a width w: slope between 0 and 1 everywhere.
double soft_positive(double x, double w) {
  return 0.5 * (x + std::sqrt(x * x + w * w));
}

// Band densities (R, G, B) of cyan, magenta, yellow and black at full
// coverage on a media.
std::array<std::array<double, 3>, 4> media_bands(const PrinterModel& p, const MediaModel& m) {
  std::array<std::array<double, 3>, 4> bands{};
  for (int ink = 0; ink < 4; ++ink)
    for (int band = 0; band < 3; ++band)
      bands[ink][band] = m.density * p.inks[ink][band];
  return bands;
}

// The model is built so that every ink is monotone along every grid line
// below the ink limit: each band's target density depends on its own input
// channel only, the grey component is the smallest band density, black's
// share of it grows with the grey and with the darkness of the colour, and
// every later step is monotone. Where black's share grows faster than the
// grey, it takes over a colour ink's part of it. The ink limit then takes
// back what a colour would put down beyond it, and a last step lightens
// what would print darker than black.
class Model {
 public:
  Model(const PrinterModel& p, const ColourTableSpec& s)
      : media_(*s.media),
        type_(*s.type),
        colour_(s.colour),
        grey_(s.grey),
        print_(media_bands(p, *s.media), s.media->gain * s.resolution->gain, s.colour,
               s.colour.volume[255]),
        blackFrom_(p.blackFrom),
        blackFull_(p.blackFull),
        keepLight_(p.keepLight),
        gain_(s.media->gain * s.resolution->gain),
        limit_(s.media->limit * s.resolution->limit) {
    Matrix3 bands;
    for (int band = 0; band < 3; ++band) {
      for (int ink = 0; ink < 3; ++ink)
        bands[band][ink] = media_.density * p.inks[ink][band];
    }
    // Grey balance: with all absorptions counted, a neutral density of 1
    // takes `neutral` of the three colour inks. Each ink then answers its
    // own band with a factor that makes equal band densities neutral.
    const Vector3 neutral = apply(inverse(bands), {1.0, 1.0, 1.0});
    for (int i = 0; i < 3; ++i) {
      per_density_[i] = neutral[i];
      // The chromatic part is answered with at least the factor that takes
      // a full primary to the ink's cap, so solid colours print solid.
      per_chroma_[i] = std::max(neutral[i], 1.0 / media_.darkest);
    }
    black_ = media_.density * (p.inks[3][0] + p.inks[3][1] + p.inks[3][2]) / 3.0;
    start_ = type_.gcrStart * media_.darkest;
    softness_ = type_.gcrSoftness * media_.darkest;
    // A few levels below the limit, so that the rounding of the engine's
    // resampled tables cannot carry a colour past it.
    aim_ = limit_ - kLimitMargin / 255.0;
    // What black prints, and the lightness its aim has.
    Aim k = AimFor(0, 0, 0);
    black_print_ = print_.Print(as_levels(WithinLimit(k))).L;
    black_aim_ = k.lightness;
  }

  // Levels of cyan, magenta, yellow and black for an RGB node.
  std::array<int, 4> Levels(int r, int g, int b) const {
    const Aim a = AimFor(r, g, b);
    std::array<int, 4> l = WithinLimit(a);
    // No darker than black: a dark colour keeps a share of the lightness
    // its aim has above black's. Black gives way first, then the colour.
    const double floor = black_print_ + keepLight_ * (a.lightness - black_aim_);
    if (print_.Print(as_levels(l)).L >= floor) return l;
    const auto light_enough = [&](const std::array<int, 4>& c) {
      return print_.Print(as_levels(c)).L >= floor;
    };
    std::array<int, 4> none = l;
    none[3] = 0;
    if (light_enough(none)) {
      int lo = 0, hi = l[3];  // lo is light enough, hi is not
      while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        std::array<int, 4> c = l;
        c[3] = mid;
        (light_enough(c) ? lo : hi) = mid;
      }
      l[3] = lo;
      return l;
    }
    return Largest([&](double s) { return Colour(a.chroma, 0.0, s, 0); }, light_enough);
  }

  // Black alone for a grey input level: the mono curve.
  int BlackOnly(int grey) const {
    const double d = density_for(srgb_to_linear(grey / 255.0), black_);
    return level_for(grey_, undo_gain(d / black_, gain_));
  }

  double Limit() const { return limit_; }
  const PrintModel& Printing() const { return print_; }
  TableRules Rules() const {
    TableRules r;
    r.blackCarriesGreysFrom = media_.greysFrom;
    // Black ink alone reaches the media's black aim: solid black is black.
    r.blackAlone = media_.darkest <= black_ + 1e-9;
    return r;
  }
  // Nodes this close to the limit are where it took ink back.
  bool AtLimit(const std::array<int, 4>& l) const { return Dotted(l) >= aim_ - 3 / 255.0; }
  double Dotted(const std::array<int, 4>& l) const {
    double sum = 0;
    for (int c : l)
      sum += colour_.dotted[static_cast<std::size_t>(c)];
    return sum;
  }

 private:
  static constexpr double kLimitMargin = 5;  // levels

  // What a node aims at: its chromatic part, the grey left to the colour
  // inks, black's level and the lightness of the aim.
  struct Aim {
    Vector3 chroma;
    double rest = 0;
    int black = 0;
    double lightness = 100;
  };

  static std::array<double, 4> as_levels(const std::array<int, 4>& l) {
    return {double(l[0]), double(l[1]), double(l[2]), double(l[3])};
  }

  Aim AimFor(int r, int g, int b) const {
    Vector3 target, light;
    const int rgb[3] = {r, g, b};
    for (int band = 0; band < 3; ++band) {
      target[band] = density_for(srgb_to_linear(rgb[band] / 255.0), media_.darkest);
      light[band] = det_exp10(-target[band]);
    }
    const double grey = std::min(target[0], std::min(target[1], target[2]));
    Aim a;
    a.lightness = lab_of_linear(light[0], light[1], light[2]).L;

    // Colour types may spread the chromatic part about the grey.
    for (int i = 0; i < 3; ++i)
      a.chroma[i] = type_.chroma * (target[i] - grey);

    // Grey component replacement: black carries part of the grey density,
    // the colour inks the rest of it and the chromatic part. Black's dots
    // show most on light paper: it stays out of light colours.
    const double black_density = std::min(black_, BlackShare(grey) * LightGate(a.lightness));
    a.rest = grey - black_density;
    a.black = level_for(colour_, undo_gain(black_density / black_, gain_));
    return a;
  }

  // Within the limit as they are: done. Else the grey left to the colour
  // inks gives way first, then the colour's own inks, so that black, which
  // keeps its part, still darkens a colour at the limit.
  std::array<int, 4> WithinLimit(const Aim& a) const {
    const auto fits = [&](const std::array<int, 4>& l) { return Dotted(l) <= aim_; };
    std::array<int, 4> l = Colour(a.chroma, a.rest, 1.0, a.black);
    if (fits(l)) return l;
    l = Colour(a.chroma, 0.0, 1.0, a.black);
    if (fits(l))
      return Largest([&](double s) { return Colour(a.chroma, s * a.rest, 1.0, a.black); }, fits);
    return Largest([&](double s) { return Colour(a.chroma, 0.0, s, a.black); }, fits);
  }

  // Colour ink levels for the chromatic part scaled by `scale` and `grey`
  // of the grey left to them; black as given. Each ink's chromatic part is
  // at most its cap before it is scaled, so a scaled colour keeps its hue.
  std::array<int, 4> Colour(const Vector3& chroma, double grey, double scale, int black) const {
    std::array<int, 4> l;
    for (int i = 0; i < 3; ++i)
      l[i] = level_for(
          colour_,
          std::min(media_.inkCap, undo_gain(std::min(1.0, per_chroma_[i] * chroma[i]) * scale +
                                                per_density_[i] * grey,
                                            gain_)));
    l[3] = black;
    return l;
  }

  // The levels of the largest share s in [0, 1] that `keeps` accepts (it
  // accepts every share below one it accepts).
  template <class F, class Keeps>
  std::array<int, 4> Largest(F levels, Keeps keeps) const {
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
      const double mid = 0.5 * (lo + hi);
      (keeps(levels(mid)) ? lo : hi) = mid;
    }
    return levels(lo);
  }

  // Share of black's part that a colour of lightness L takes: none above
  // the printer's blackFrom, all from blackFull down, smooth between, so
  // black comes in without a step.
  double LightGate(double L) const {
    const double x = clamp01((blackFrom_ - L) / (blackFrom_ - blackFull_));
    return x * x * (3 - 2 * x);
  }

  // Black's density for a grey density d: nothing below the start, then
  // rising with slope `gcrSlope`, bent smoothly over `softness` (or at once
  // with no softness).
  double BlackShare(double d) const {
    if (softness_ <= 0) return type_.gcrSlope * std::max(0.0, d - start_);
    const double at_zero = soft_positive(-start_, softness_);
    return std::max(0.0, type_.gcrSlope * (soft_positive(d - start_, softness_) - at_zero));
  }

  const MediaModel& media_;
  const TypeModel& type_;
  const InkResponse& colour_;
  const InkResponse& grey_;
  PrintModel print_;
  double blackFrom_;
  double blackFull_;
  double keepLight_;
  double gain_;
  double limit_;
  double aim_;
  Vector3 per_density_;  // coverage of each colour ink per unit of its band density
  Vector3 per_chroma_;   // the same for the chromatic part
  double black_;         // band density of black at full coverage
  double start_;
  double softness_;
  double black_print_ = 0;  // L* that black prints
  double black_aim_ = 0;    // L* of black's aim
};

std::size_t node_index(int i, int j, int k) {
  return (static_cast<std::size_t>(i) * kNodes + j) * kNodes + k;
}

// Empty when every channel is monotone (rising or falling) along every
// grid line of every axis, else where it is not. The inks are followed
// over the nodes below the ink limit: at the limit, one ink can only take
// positions another gives up. Nor do steps where a colour ink and black
// move against each other count for the colour ink: black takes over its
// share of the grey as a colour darkens, or gives it back.
std::string monotone_fault(const std::vector<std::uint8_t>& lut, const std::vector<bool>& atLimit) {
  const std::size_t stride[3] = {kNodes * kNodes, kNodes, 1};
  for (int axis = 0; axis < 3; ++axis) {
    for (int u = 0; u < kNodes; ++u) {
      for (int v = 0; v < kNodes; ++v) {
        const std::size_t base = axis == 0   ? node_index(0, u, v)
                                 : axis == 1 ? node_index(u, 0, v)
                                             : node_index(u, v, 0);
        for (int c = 0; c < kChannels; ++c) {
          int dir = 0, last = -1, lastBlack = -1;
          std::string values;
          bool bad = false;
          for (int t = 0; t < kNodes; ++t) {
            const std::size_t node = base + t * stride[axis];
            const int b = lut[node * kChannels + c];
            const int black = lut[node * kChannels + kChannels - 1];
            values += " " + std::to_string(b);
            if (atLimit[node]) continue;
            const int a = last, aBlack = lastBlack;
            last = b;
            lastBlack = black;
            if (a < 0) continue;
            const int d = (b > a) - (b < a);
            if (d == 0) continue;
            // A colour ink and black moving against each other trade the
            // grey: that step does not count for the colour ink's way.
            const int dBlack = (black > aBlack) - (black < aBlack);
            if (c != kChannels - 1 && dBlack == -d) continue;
            if (dir != 0 && d != dir) bad = true;
            dir = d;
          }
          if (bad)
            return "channel " + std::to_string(c) + " along axis " + std::to_string(axis) +
                   " at nodes " + std::to_string(u) + ", " + std::to_string(v) + ":" + values;
        }
      }
    }
  }
  return {};
}

Bytes tag(const char* name) {
  return Bytes(name, name + 4);
}

}  // namespace

const MediaModel* PrinterModel::Media(const std::string& name) const {
  for (const MediaModel& m : media)
    if (m.name == name) return &m;
  return nullptr;
}

const TypeModel* PrinterModel::Type(const std::string& name, const std::string& media) const {
  const TypeModel* any = nullptr;
  for (const TypeModel& t : types) {
    if (t.name != name) continue;
    if (t.media == media) return &t;
    if (t.media.empty()) any = &t;
  }
  return any;
}

const ResolutionModel* PrinterModel::Resolution(int x, int y) const {
  for (const ResolutionModel& r : resolutions)
    if (r.xDpi == x && r.yDpi == y) return &r;
  return nullptr;
}

PrinterModel read_printer_model(const std::string& path) {
  PrinterModel m;
  bool have_ink[4] = {};
  const char* ink_names[4] = {"cyan", "magenta", "yellow", "black"};
  for (const SourceLine& l : read_source(path)) {
    const std::string where = place(path, l.number);
    const std::string& kind = l.words[0];
    auto num = [&](std::size_t i) { return to_double(l.words.at(i), where); };
    if (kind == "ink" && l.words.size() == 5) {
      int which = -1;
      for (int i = 0; i < 4; ++i)
        if (l.words[1] == ink_names[i]) which = i;
      if (which < 0) throw SourceError(where + ": unknown ink " + l.words[1]);
      m.inks[which] = {num(2), num(3), num(4)};
      have_ink[which] = true;
    } else if (kind == "media" && l.words.size() == 8) {
      m.media.push_back({l.words[1], num(2), num(3), num(4), num(5), num(6),
                         static_cast<int>(to_long(l.words[7], where))});
    } else if (kind == "type" && (l.words.size() == 6 || l.words.size() == 7)) {
      m.types.push_back({l.words[1], l.words.size() == 7 ? l.words[6] : std::string(), num(2),
                         num(3), num(4), num(5)});
    } else if (kind == "black" && l.words.size() == 4) {
      m.blackFrom = num(1);
      m.blackFull = num(2);
      m.keepLight = num(3);
      if (!(m.blackFull > 0 && m.blackFull < m.blackFrom && m.blackFrom <= 100) ||
          m.keepLight < 0 || m.keepLight >= 1)
        throw SourceError(where + ": black needs 0 < full < from <= 100 and a kept share 0 .. 1");
    } else if (kind == "resolution" && l.words.size() == 5) {
      m.resolutions.push_back({static_cast<int>(to_long(l.words[1], where)),
                               static_cast<int>(to_long(l.words[2], where)), num(3), num(4)});
    } else {
      throw SourceError(where + ": expected ink, media, type, black or resolution with its values");
    }
  }
  for (int i = 0; i < 4; ++i)
    if (!have_ink[i]) throw SourceError(path + ": no densities for " + ink_names[i]);
  for (const TypeModel& t : m.types)
    if (t.gcrStart < 0 || t.gcrStart >= 1 || t.gcrSlope < 0 || t.gcrSlope > 1 ||
        t.gcrSoftness < 0 || t.chroma <= 0)
      throw SourceError(path + ": type " + t.name + " out of range");
  for (const MediaModel& me : m.media)
    if (me.density <= 0 || me.gain < 0 || me.gain >= 1 || me.limit < 1 || me.limit > 4 ||
        me.darkest <= 0 || me.inkCap <= 0 || me.inkCap > 1 || me.greysFrom < 0 ||
        me.greysFrom > 255)
      throw SourceError(path + ": media " + me.name + " out of range");
  return m;
}

Bytes colour_table_block(const PrinterModel& p, const ColourTableSpec& s) {
  const Model model(p, s);

  const std::size_t nodes = static_cast<std::size_t>(kNodes) * kNodes * kNodes;
  std::vector<std::array<int, 4>> levels(nodes);
  for (int i = 0; i < kNodes; ++i)
    for (int j = 0; j < kNodes; ++j)
      for (int k = 0; k < kNodes; ++k)
        levels[node_index(i, j, k)] = model.Levels(kTableGrid[i], kTableGrid[j], kTableGrid[k]);
  // Where a dark colour gave up black so as not to print darker than black,
  // the lighter colours beside it give up as much: no colour takes more
  // black than a darker one.
  for (int i = 0; i < kNodes; ++i)
    for (int j = 0; j < kNodes; ++j)
      for (int k = 0; k < kNodes; ++k) {
        int& black = levels[node_index(i, j, k)][3];
        if (i > 0) black = std::min(black, levels[node_index(i - 1, j, k)][3]);
        if (j > 0) black = std::min(black, levels[node_index(i, j - 1, k)][3]);
        if (k > 0) black = std::min(black, levels[node_index(i, j, k - 1)][3]);
      }

  std::vector<std::uint8_t> lut(nodes * kChannels);
  std::vector<bool> atLimit(nodes);
  double most = 0;
  std::size_t at = 0;
  for (std::size_t n = 0; n < nodes; ++n) {
    const std::array<int, 4>& l = levels[n];
    for (int c = 0; c < kChannels; ++c)
      lut[n * kChannels + c] = static_cast<std::uint8_t>(l[c]);
    atLimit[n] = model.AtLimit(l);
    if (model.Dotted(l) > most) {
      most = model.Dotted(l);
      at = n;
    }
  }
  const std::string fault = monotone_fault(lut, atLimit);
  if (!fault.empty())
    throw SourceError("colour table " + std::to_string(s.id) + ": not monotone: " + fault);
  if (most > model.Limit())
    throw SourceError("colour table " + std::to_string(s.id) + ": total ink " +
                      std::to_string(round_half_up(100 * most)) + "/100 at node " +
                      std::to_string(at / (kNodes * kNodes)) + ", " +
                      std::to_string(at / kNodes % kNodes) + ", " + std::to_string(at % kNodes) +
                      " above the media's limit");

  const std::string broken = rule_fault(model.Printing(), lut, model.Rules());
  if (!broken.empty()) throw SourceError("colour table " + std::to_string(s.id) + ": " + broken);

  std::vector<Bytes> tags;
  Bytes clut = tag("clut");
  clut.push_back(3);  // three input axes
  clut.push_back(kChannels);
  clut.push_back(kTableKind);
  for (int a = 0; a < 3; ++a)
    clut.push_back(kNodes);
  clut.insert(clut.end(), kInkIds, kInkIds + kChannels);
  for (int a = 0; a < 3; ++a)
    clut.insert(clut.end(), kTableGrid.begin(), kTableGrid.end());
  clut.insert(clut.end(), lut.begin(), lut.end());
  tags.push_back(clut);

  Bytes gama = tag("gama");
  put_le16(gama, kGamma);
  tags.push_back(gama);
  for (const char* name : {"cdbg", "mdbg"}) {
    Bytes t = tag(name);
    put_le16(t, kDotGain);
    put_le16(t, kDotGain);
    tags.push_back(t);
  }

  if (s.monoCurve) {
    // Grey input prints with black only, along the media's black curve.
    Bytes t = tag("mlut");
    t.insert(t.end(), {0, 0, 0, kNodes});
    t.insert(t.end(), kTableGrid.begin(), kTableGrid.end());
    for (int i = 0; i < kNodes; ++i)
      t.push_back(static_cast<std::uint8_t>(model.BlackOnly(kTableGrid[i])));
    tags.push_back(t);
  }
  if (s.grayAxis) {
    // The neutral axis of colour-matching mode 2 is the table's own
    // diagonal, so the corrected table joins its neighbours without a step.
    Bytes t = tag("cgry");
    t.insert(t.end(), {0, kChannels, 0, kNodes});
    t.insert(t.end(), kInkIds, kInkIds + kChannels);
    t.insert(t.end(), kTableGrid.begin(), kTableGrid.end());
    for (int i = 0; i < kNodes; ++i) {
      const std::size_t at = node_index(i, i, i) * kChannels;
      t.insert(t.end(), lut.begin() + at, lut.begin() + at + kChannels);
    }
    tags.push_back(t);
  }

  Bytes inkd = tag("inkd");
  inkd.push_back(kChannels);
  for (int c = 0; c < kChannels; ++c) {
    inkd.push_back(kInkIds[c]);
    inkd.insert(inkd.end(), kInkNames[c], kInkNames[c] + 4);
  }
  tags.push_back(inkd);

  // The rest up to the block's size is a tag the readers skip.
  const std::size_t count = tags.size() + 1;
  std::size_t used = 24 + 8 * count;
  for (const Bytes& t : tags)
    used += t.size();
  if (s.size < used + 4)
    throw SourceError("colour table " + std::to_string(s.id) + " needs " +
                      std::to_string(used + 4) + " bytes, its block has " + std::to_string(s.size));
  Bytes rstp = tag("rstp");
  rstp.resize(s.size - used, 0);
  tags.push_back(rstp);

  Bytes out(24, 0);
  out[0] = 'Q';
  out[1] = 'X';
  std::memcpy(out.data() + 14, "355000", 6);
  set_le32(out, 20, static_cast<std::uint32_t>(count));
  std::uint32_t offset = static_cast<std::uint32_t>(24 + 8 * count);
  for (const Bytes& t : tags) {
    out.insert(out.end(), t.begin(), t.begin() + 4);
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(t.size());
  }
  for (const Bytes& t : tags)
    out.insert(out.end(), t.begin(), t.end());
  return out;
}

}  // namespace rscgen
