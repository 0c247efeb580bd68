// The printer model behind the colour tables, and the tagged table form.

#include "tools/generators/gen-resources/colour-tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/generators/gen-resources/det-math.h"

namespace rscgen {

const std::array<std::uint8_t, 17> kTableGrid = {0,   8,   20,  33,  47,  62,  77,  93, 110,
                                                 127, 144, 162, 180, 198, 217, 235, 255};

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

// The model is built so that every ink is monotone along every grid line
// below the ink limit: each band's target density depends on its own input channel only,
// the grey component is the smallest band density, black's share of it
// grows with a slope of at most 1, and every later step is monotone. The
// ink limit then takes back what a colour would put down beyond it.
class Model {
 public:
  Model(const PrinterModel& p, const ColourTableSpec& s)
      : media_(*s.media),
        type_(*s.type),
        colour_(s.colour),
        grey_(s.grey),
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
  }

  // Levels of cyan, magenta, yellow and black for an RGB node.
  std::array<int, 4> Levels(int r, int g, int b) const {
    Vector3 target;
    const int rgb[3] = {r, g, b};
    for (int band = 0; band < 3; ++band)
      target[band] = density_for(srgb_to_linear(rgb[band] / 255.0), media_.darkest);
    const double grey = std::min(target[0], std::min(target[1], target[2]));

    // Colour types may spread the chromatic part about the grey.
    Vector3 chroma;
    for (int i = 0; i < 3; ++i)
      chroma[i] = type_.chroma * (target[i] - grey);

    // Grey component replacement: black carries part of the grey density,
    // the colour inks the rest of it and the chromatic part.
    const double black_density = std::min(black_, BlackShare(grey));
    const double rest = grey - black_density;
    const int black = level_for(colour_, undo_gain(black_density / black_, gain_));

    // Within the limit as they are: done. Else the grey left to the colour
    // inks gives way first, then black, then the colour.
    std::array<int, 4> l = Colour(chroma, rest, 1.0, black);
    if (Dotted(l) <= aim_) return l;
    l = Colour(chroma, 0.0, 1.0, black);
    if (Dotted(l) <= aim_)
      return Largest([&](double s) { return Colour(chroma, s * rest, 1.0, black); });
    l[3] = 0;
    if (Dotted(l) <= aim_) {
      const double room = aim_ - Dotted(l);
      int k = black;
      while (k > 0 && colour_.dotted[static_cast<std::size_t>(k)] > room)
        --k;
      l[3] = k;
      return l;
    }
    return Largest([&](double s) { return Colour(chroma, 0.0, s, 0); });
  }

  // Black alone for a grey input level: the mono curve.
  int BlackOnly(int grey) const {
    const double d = density_for(srgb_to_linear(grey / 255.0), black_);
    return level_for(grey_, undo_gain(d / black_, gain_));
  }

  double Limit() const { return limit_; }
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

  // Colour ink levels for the chromatic part scaled by `scale` and `grey`
  // of the grey left to them; black as given.
  std::array<int, 4> Colour(const Vector3& chroma, double grey, double scale, int black) const {
    std::array<int, 4> l;
    for (int i = 0; i < 3; ++i)
      l[i] = level_for(
          colour_,
          std::min(media_.inkCap,
                   undo_gain(per_chroma_[i] * scale * chroma[i] + per_density_[i] * grey, gain_)));
    l[3] = black;
    return l;
  }

  // The levels of the largest share s in [0, 1] that stays within the
  // limit (the dotted positions grow with s).
  template <class F>
  std::array<int, 4> Largest(F levels) const {
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
      const double mid = 0.5 * (lo + hi);
      (Dotted(levels(mid)) <= aim_ ? lo : hi) = mid;
    }
    return levels(lo);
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
  double gain_;
  double limit_;
  double aim_;
  Vector3 per_density_;  // coverage of each colour ink per unit of its band density
  Vector3 per_chroma_;   // the same for the chromatic part
  double black_;         // band density of black at full coverage
  double start_;
  double softness_;
};

std::size_t node_index(int i, int j, int k) {
  return (static_cast<std::size_t>(i) * kNodes + j) * kNodes + k;
}

// Empty when every channel is monotone (rising or falling) along every
// grid line of every axis, else where it is not. The inks are followed
// over the nodes below the ink limit: at the limit, one ink can only take
// positions another gives up (black giving way to the colour inks).
std::string monotone_fault(const std::vector<std::uint8_t>& lut, const std::vector<bool>& atLimit) {
  const std::size_t stride[3] = {kNodes * kNodes, kNodes, 1};
  for (int axis = 0; axis < 3; ++axis) {
    for (int u = 0; u < kNodes; ++u) {
      for (int v = 0; v < kNodes; ++v) {
        const std::size_t base = axis == 0   ? node_index(0, u, v)
                                 : axis == 1 ? node_index(u, 0, v)
                                             : node_index(u, v, 0);
        for (int c = 0; c < kChannels; ++c) {
          int dir = 0, last = -1;
          std::string values;
          bool bad = false;
          for (int t = 0; t < kNodes; ++t) {
            const std::size_t node = base + t * stride[axis];
            const int b = lut[node * kChannels + c];
            values += " " + std::to_string(b);
            if (atLimit[node]) continue;
            const int a = last;
            last = b;
            if (a < 0) continue;
            const int d = (b > a) - (b < a);
            if (d == 0) continue;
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
    } else if (kind == "media" && l.words.size() == 7) {
      m.media.push_back({l.words[1], num(2), num(3), num(4), num(5), num(6)});
    } else if (kind == "type" && (l.words.size() == 6 || l.words.size() == 7)) {
      m.types.push_back({l.words[1], l.words.size() == 7 ? l.words[6] : std::string(), num(2),
                         num(3), num(4), num(5)});
    } else if (kind == "resolution" && l.words.size() == 5) {
      m.resolutions.push_back({static_cast<int>(to_long(l.words[1], where)),
                               static_cast<int>(to_long(l.words[2], where)), num(3), num(4)});
    } else {
      throw SourceError(where + ": expected ink, media, type or resolution with its values");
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
        me.darkest <= 0 || me.inkCap <= 0 || me.inkCap > 1)
      throw SourceError(path + ": media " + me.name + " out of range");
  return m;
}

Bytes colour_table_block(const PrinterModel& p, const ColourTableSpec& s) {
  const Model model(p, s);

  std::vector<std::uint8_t> lut(static_cast<std::size_t>(kNodes) * kNodes * kNodes * kChannels);
  std::vector<bool> atLimit(static_cast<std::size_t>(kNodes) * kNodes * kNodes);
  double most = 0;
  std::size_t at = 0;
  for (int i = 0; i < kNodes; ++i) {
    for (int j = 0; j < kNodes; ++j) {
      for (int k = 0; k < kNodes; ++k) {
        const auto l = model.Levels(kTableGrid[i], kTableGrid[j], kTableGrid[k]);
        const std::size_t n = node_index(i, j, k);
        for (int c = 0; c < kChannels; ++c)
          lut[n * kChannels + c] = static_cast<std::uint8_t>(l[c]);
        atLimit[n] = model.AtLimit(l);
        if (model.Dotted(l) > most) {
          most = model.Dotted(l);
          at = n;
        }
      }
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
