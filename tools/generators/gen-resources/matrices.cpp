// Void and cluster (Ulichney) on a torus, with integer energies so the
// order of additions cannot change a choice.
//
// The energy of a cell is the Gaussian-filtered density of set cells
// around it. The filter is cut where its integer weight reaches zero, so
// setting or clearing one cell changes the energies of a window only; two
// tournament trees keep the tightest cluster (highest energy among set
// cells) and the largest void (lowest energy among clear cells) current,
// refreshed one window row at a time. Ties go to the lowest cell index.

#include "tools/generators/gen-resources/matrices.h"

#include <cmath>

#include "tools/generators/gen-resources/det-math.h"

namespace rscgen {
namespace {

constexpr double kFilterScale = 16777216.0;  // 2^24 at the filter's centre

class Energies {
 public:
  explicit Energies(const MatrixSpec& s) : w_(s.width), h_(s.height) {
    const int n = w_ * h_;
    energy_.assign(n, 0);
    set_.assign(n, 0);
    leaves_ = 1;
    while (leaves_ < n)
      leaves_ <<= 1;
    cluster_.assign(2 * leaves_, -1);
    void_.assign(2 * leaves_, -1);
    Refresh(0, n - 1);

    // The filter, cut where its weight rounds to zero (or where it would
    // wrap onto itself). Sigma is given in units of the cell's mean pitch.
    const double sigma = s.sigma * std::sqrt(s.xSpacing * s.ySpacing);
    const double two_sigma2 = 2.0 * sigma * sigma;
    const double reach = sigma * std::sqrt(2.0 * 24.0 * kLn2);
    rx_ = std::min(static_cast<int>(reach / s.xSpacing), (w_ - 1) / 2);
    ry_ = std::min(static_cast<int>(reach / s.ySpacing), (h_ - 1) / 2);
    for (int dy = -ry_; dy <= ry_; ++dy) {
      std::vector<std::int64_t> row;
      for (int dx = -rx_; dx <= rx_; ++dx) {
        const double px = dx * s.xSpacing;
        const double py = dy * s.ySpacing;
        row.push_back(round_half_up(kFilterScale * det_exp(-(px * px + py * py) / two_sigma2)));
      }
      filter_.push_back(std::move(row));
    }
  }

  bool IsSet(int i) const { return set_[i] != 0; }

  // Sets or clears a cell and updates the energies in its window, one row
  // at a time, so each row's tree nodes are refreshed once.
  void Set(int i, bool on) {
    if (IsSet(i) == on) return;
    set_[i] = on ? 1 : 0;
    const int x0 = i % w_;
    const int y0 = i / w_;
    const std::int64_t sign = on ? 1 : -1;
    for (int dy = -ry_; dy <= ry_; ++dy) {
      const int y = (y0 + dy + h_) % h_;
      const std::vector<std::int64_t>& row = filter_[dy + ry_];
      // The row's x range, split where it wraps.
      int first = x0 - rx_;
      int k = 0;
      while (k < static_cast<int>(row.size())) {
        const int x = (first + k + w_) % w_;
        const int run = std::min(static_cast<int>(row.size()) - k, w_ - x);
        std::int64_t* e = &energy_[static_cast<std::size_t>(y) * w_ + x];
        for (int t = 0; t < run; ++t)
          e[t] += sign * row[k + t];
        Refresh(y * w_ + x, y * w_ + x + run - 1);
        k += run;
      }
    }
  }

  int TightestCluster() const { return cluster_[1]; }
  int LargestVoid() const { return void_[1]; }

 private:
  // Winner of two children: cluster wants the highest energy among set
  // cells, void the lowest among clear ones; equal energies keep the lower
  // index.
  int PickCluster(int a, int b) const {
    if (a < 0) return b;
    if (b < 0) return a;
    if (energy_[a] != energy_[b]) return energy_[a] > energy_[b] ? a : b;
    return a < b ? a : b;
  }
  int PickVoid(int a, int b) const {
    if (a < 0) return b;
    if (b < 0) return a;
    if (energy_[a] != energy_[b]) return energy_[a] < energy_[b] ? a : b;
    return a < b ? a : b;
  }

  // Leaves lo..hi changed: refresh them and their ancestors, level by level.
  void Refresh(int lo, int hi) {
    for (int i = lo; i <= hi; ++i) {
      cluster_[leaves_ + i] = set_[i] ? i : -1;
      void_[leaves_ + i] = set_[i] ? -1 : i;
    }
    for (int l = (leaves_ + lo) >> 1, r = (leaves_ + hi) >> 1; l >= 1; l >>= 1, r >>= 1) {
      for (int node = l; node <= r; ++node) {
        cluster_[node] = PickCluster(cluster_[2 * node], cluster_[2 * node + 1]);
        void_[node] = PickVoid(void_[2 * node], void_[2 * node + 1]);
      }
    }
  }

  int w_;
  int h_;
  int leaves_ = 1;
  int rx_ = 0;
  int ry_ = 0;
  std::vector<std::int64_t> energy_;
  std::vector<std::uint8_t> set_;
  std::vector<int> cluster_;
  std::vector<int> void_;
  std::vector<std::vector<std::int64_t>> filter_;
};

// xorshift64*: a fixed, documented generator for the initial pattern.
class Random {
 public:
  explicit Random(std::uint64_t seed) : s_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  std::uint64_t Next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return s_ * 2685821657736338717ull;
  }

 private:
  std::uint64_t s_;
};

}  // namespace

std::vector<std::uint32_t> void_and_cluster(const MatrixSpec& spec) {
  const int n = spec.width * spec.height;
  std::vector<std::uint32_t> rank(n, 0);

  // Initial pattern: a random set of cells, then swaps of the tightest
  // cluster into the largest void until the two coincide.
  Energies initial(spec);
  const int ones = std::max(1, static_cast<int>(n * spec.initialDensity));
  Random random(spec.seed);
  for (int placed = 0; placed < ones;) {
    const int i = static_cast<int>(random.Next() % static_cast<std::uint64_t>(n));
    if (initial.IsSet(i)) continue;
    initial.Set(i, true);
    ++placed;
  }
  for (int guard = 0; guard < 8 * n; ++guard) {
    const int cluster = initial.TightestCluster();
    initial.Set(cluster, false);
    const int gap = initial.LargestVoid();
    initial.Set(gap, true);
    if (gap == cluster) break;
  }

  // Ranks below `ones`: take the tightest cluster away, highest rank first.
  {
    Energies e = initial;
    for (int r = ones - 1; r >= 0; --r) {
      const int cluster = e.TightestCluster();
      rank[cluster] = static_cast<std::uint32_t>(r);
      e.Set(cluster, false);
    }
  }
  // Ranks from `ones` up: fill the largest void. With a filter that sums
  // to the same total everywhere on the torus, the largest void of the set
  // cells is the tightest cluster of the clear ones, so this one loop serves
  // both halves of the order.
  Energies e = initial;
  for (int r = ones; r < n; ++r) {
    const int gap = e.LargestVoid();
    rank[gap] = static_cast<std::uint32_t>(r);
    e.Set(gap, true);
  }
  return rank;
}

Bytes matrix_block(const MatrixSpec& spec, const std::vector<std::uint32_t>& ranks) {
  const std::uint32_t cells = static_cast<std::uint32_t>(spec.width) * spec.height;
  Bytes out;
  if (!spec.magicForm) {
    // Byte header: width and height, a byte of 255 standing for 256.
    out.push_back(static_cast<std::uint8_t>(spec.width == 256 ? 255 : spec.width));
    out.push_back(static_cast<std::uint8_t>(spec.height == 256 ? 255 : spec.height));
    out.push_back(0);
    out.push_back(0);
    for (std::uint32_t r : ranks)
      put_le16(out, r);
    return out;
  }
  out.assign(32, 0);
  const std::uint8_t magic[4] = {0xCF, 0xF9, 0x2E, 0x47};
  for (int i = 0; i < 4; ++i)
    out[4 + i] = magic[i];
  set_le32(out, 16, spec.maximum);
  set_le32(out, 20, static_cast<std::uint32_t>(spec.width));
  set_le32(out, 24, static_cast<std::uint32_t>(spec.height));
  // Ranks spread evenly over 0 .. maximum: each value stands for about
  // cells / (maximum + 1) cells.
  for (std::uint32_t r : ranks) {
    const std::uint64_t v = std::uint64_t{r} * (spec.maximum + 1ull) / cells;
    put_le16(out, static_cast<std::uint32_t>(v));
  }
  return out;
}

std::vector<MatrixSpec> read_matrix_specs(const std::string& path) {
  std::vector<MatrixSpec> specs;
  for (const SourceLine& l : read_source(path)) {
    const std::string where = place(path, l.number);
    if (l.words.size() != 10) throw SourceError(where + ": expected 10 fields");
    MatrixSpec s;
    s.id = static_cast<int>(to_long(l.words[0], where));
    if (l.words[1] == "magic")
      s.magicForm = true;
    else if (l.words[1] != "byte")
      throw SourceError(where + ": form must be byte or magic");
    s.width = static_cast<int>(to_long(l.words[2], where));
    s.height = static_cast<int>(to_long(l.words[3], where));
    s.xSpacing = to_double(l.words[4], where);
    s.ySpacing = to_double(l.words[5], where);
    s.sigma = to_double(l.words[6], where);
    s.initialDensity = to_double(l.words[7], where);
    s.seed = static_cast<std::uint64_t>(to_long(l.words[8], where));
    s.maximum = static_cast<std::uint32_t>(to_long(l.words[9], where));
    const long cells = static_cast<long>(s.width) * s.height;
    if (s.width < 8 || s.height < 8 || s.width > 65535 || s.height > 65535)
      throw SourceError(where + ": size out of range");
    if (!s.magicForm && (s.width > 256 || s.height > 256 || cells > 65536 || s.maximum != 0))
      throw SourceError(where + ": a byte-header matrix is at most 256 x 256, maximum 0");
    if (s.magicForm && (s.maximum == 0 || s.maximum > 65534))
      throw SourceError(where + ": a magic-form maximum is 1 .. 65534");
    if (s.xSpacing < 1 || s.ySpacing < 1 || s.sigma <= 0 || s.initialDensity <= 0 ||
        s.initialDensity >= 0.5)
      throw SourceError(where + ": bad filter or density");
    specs.push_back(s);
  }
  return specs;
}

}  // namespace rscgen
