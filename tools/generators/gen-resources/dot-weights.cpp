// Dot-weight ramps and their SmbResource blocks.

#include "tools/generators/gen-resources/dot-weights.h"

#include <cmath>

#include "tools/generators/gen-resources/det-math.h"

namespace rscgen {
namespace {

constexpr int kLevels = 256;
constexpr double kFullAmount = 65535.0;
const std::uint8_t kSmbMagic[4] = {0xFB, 0x69, 0xF7, 0xDC};

// Dots at a mean size t (0 all small, 1 all large) are a smooth mixture of
// the three sizes: rational quadratic weights that favour medium dots in
// between by `bias`, so no share has a kink where one size takes over from
// another.
void mixture(double t, double w[3], double bias) {
  const double s = (1 - t) * (1 - t), m = 2 * bias * t * (1 - t), l = t * t;
  const double sum = s + m + l;
  w[0] = s / sum;
  w[1] = m / sum;
  w[2] = l / sum;
}

double mean_drop(const Ramp& r, double t) {
  double w[3];
  mixture(t, w, r.mix);
  return w[0] * r.small + w[1] * r.medium + w[2];
}

// The mixture whose mean drop is `mean`, by bisection (the mean rises with
// t, which check_ramp makes sure of).
double mixture_for(const Ramp& r, double mean) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (mean_drop(r, mid) < mean ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Shares at level v: v / 255 of the positions are dotted, their mean drop
// grows with the level and sets the mixture of sizes.
Amounts ramp_at(const Ramp& r, int v) {
  if (v == 0) return {0, 0, 0};
  const double dotted = static_cast<double>(v) / (kLevels - 1);
  const double mean = r.small + (r.full - r.small) * det_pow(dotted, r.growth);
  double w[3];
  mixture(mixture_for(r, mean), w, r.mix);
  const double s = dotted * w[0], m = dotted * w[1], l = dotted * w[2];
  // Quantise the cumulative shares, so L, M + L and S + M + L each rise and
  // the sum never passes a full amount.
  const long cl = round_half_up(l * kFullAmount);
  const long cml = round_half_up((m + l) * kFullAmount);
  const long csml = round_half_up((s + m + l) * kFullAmount);
  return {static_cast<std::uint32_t>(csml - cml), static_cast<std::uint32_t>(cml - cl),
          static_cast<std::uint32_t>(cl)};
}

void check_ramp(const Ramp& r, const std::string& where) {
  if (!(r.small > 0 && r.small < r.medium && r.medium < 1.0))
    throw SourceError(where + ": drop volumes must rise: 0 < small < medium < 1");
  // Level 255 dots every position with the full volume: at most a large
  // drop, at least a small one.
  if (!(r.full >= r.small && r.full <= 1.0))
    throw SourceError(where + ": full volume is [small, 1]");
  if (!(r.growth >= 0.5 && r.growth <= 4.0)) throw SourceError(where + ": growth is 0.5 .. 4");
  if (!(r.mix >= 1 && r.mix <= 50)) throw SourceError(where + ": mix is 1 .. 50");
  for (int i = 1; i <= 1000; ++i) {
    if (mean_drop(r, i / 1000.0) <= mean_drop(r, (i - 1) / 1000.0))
      throw SourceError(where + ": these drop volumes do not grow with the mixture");
  }
}

Bytes header(int version, std::uint32_t size) {
  Bytes out(32, 0);
  set_le32(out, 0, size);
  for (int i = 0; i < 4; ++i)
    out[4 + i] = kSmbMagic[i];
  set_le32(out, 8, static_cast<std::uint32_t>(version));
  return out;
}

}  // namespace

std::array<Amounts, 256> ramp_levels(const Ramp& ramp) {
  std::array<Amounts, 256> out{};
  for (int v = 0; v < kLevels; ++v)
    out[static_cast<std::size_t>(v)] = ramp_at(ramp, v);
  return out;
}

// The version 2 black record: one dot size, one position in 255 dotted per
// level (with the black volume equal to the drop, every position at 255).
double black_share(const DotWeightSpec& spec, int v) {
  return spec.blackFull * v / (kLevels - 1) / spec.blackDrop;
}

InkResponse ink_response(const DotWeightSpec& spec, bool black) {
  InkResponse r;
  if (black && spec.version == 2) {
    for (int v = 0; v < kLevels; ++v) {
      const double share = round_half_up(black_share(spec, v) * kFullAmount) / kFullAmount;
      r.dotted[static_cast<std::size_t>(v)] = share;
      r.volume[static_cast<std::size_t>(v)] = share * spec.blackDrop;
    }
    return r;
  }
  const std::array<Amounts, 256> a = ramp_levels(spec.colour);
  // The set's weights are the drop volumes in hundredths, as the block
  // carries them.
  const double ws = round_half_up(spec.colour.small * 100) / 100.0;
  const double wm = round_half_up(spec.colour.medium * 100) / 100.0;
  for (std::size_t v = 0; v < a.size(); ++v) {
    r.dotted[v] = (a[v].small + a[v].medium + a[v].large) / kFullAmount;
    r.volume[v] = (a[v].small * ws + a[v].medium * wm + a[v].large) / kFullAmount;
  }
  return r;
}

Bytes dot_weight_block(const DotWeightSpec& spec) {
  if (spec.version == 3) {
    const std::uint32_t size = 32 + kLevels * 3 * 2 + 4 + 3 * 2;
    Bytes out = header(3, size);
    set_le16(out, 16, 3);  // sizes
    set_le16(out, 18, kLevels);
    set_le16(out, 20, 16);  // bits per value
    set_le16(out, 22, 8);   // shift
    set_le16(out, 24, 1);   // maximum kind 1: (256 << 8) - 1 = 65535
    for (int v = 0; v < kLevels; ++v) {
      const Amounts a = ramp_at(spec.colour, v);
      put_le16(out, a.small);
      put_le16(out, a.medium);
      put_le16(out, a.large);
    }
    put_le32(out, 0);
    put_le16(out, static_cast<std::uint32_t>(round_half_up(spec.colour.small * 100)));
    put_le16(out, static_cast<std::uint32_t>(round_half_up(spec.colour.medium * 100)));
    put_le16(out, 100);
    return out;
  }

  const std::uint32_t size = 32 + kLevels * 3 * 2 + kLevels * 2;
  Bytes out = header(2, size);
  out[16] = 3;  // sizes of the colour-ink record
  out[17] = 1;  // sizes of the black record
  set_le16(out, 18, kLevels);
  out[20] = 2;  // bytes per value, both records
  out[21] = 2;
  for (int v = 0; v < kLevels; ++v) {
    const Amounts a = ramp_at(spec.colour, v);
    put_le16(out, a.small);
    put_le16(out, a.medium);
    put_le16(out, a.large);
  }
  for (int v = 0; v < kLevels; ++v)
    put_le16(out, static_cast<std::uint32_t>(round_half_up(black_share(spec, v) * kFullAmount)));
  return out;
}

std::vector<DotWeightSpec> read_dot_weight_specs(const std::string& path) {
  std::vector<DotWeightSpec> specs;
  for (const SourceLine& l : read_source(path)) {
    const std::string where = place(path, l.number);
    DotWeightSpec s;
    // An optional "mix <bias>" follows the growth.
    std::vector<std::string> words = l.words;
    if (words.size() >= 8 && words[6] == "mix") {
      s.colour.mix = to_double(words[7], where);
      words.erase(words.begin() + 6, words.begin() + 8);
    }
    if (words.size() != 6 && words.size() != 8)
      throw SourceError(where +
                        ": expected id, version, small, medium, full, growth [mix bias] [black]");
    s.id = static_cast<int>(to_long(words[0], where));
    s.version = static_cast<int>(to_long(words[1], where));
    s.colour.small = to_double(words[2], where);
    s.colour.medium = to_double(words[3], where);
    s.colour.full = to_double(words[4], where);
    s.colour.growth = to_double(words[5], where);
    check_ramp(s.colour, where);
    if (s.version == 2) {
      if (words.size() != 8) throw SourceError(where + ": version 2 needs the black drop");
      s.blackDrop = to_double(words[6], where);
      s.blackFull = to_double(words[7], where);
      if (!(s.blackDrop > 0 && s.blackDrop <= 1 && s.blackFull > 0 && s.blackFull <= s.blackDrop))
        throw SourceError(where + ": black volume must fit the black drop");
    } else if (s.version != 3 || words.size() != 6) {
      throw SourceError(where + ": version 3 takes no black drop; versions are 2 and 3");
    }
    specs.push_back(s);
  }
  return specs;
}

}  // namespace rscgen
