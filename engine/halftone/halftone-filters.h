// Error-diffusion filters: how a channel passes on the error of one pixel.
//
// A filter cuts the error e into units u = e >> k and adds multiples of u to
// the channel's error line around the pixel; the entry at +1 is set rather
// than added, and what it held (the error still pending for the next pixel of
// this row) goes into the carry together with c x u and the remainder
// e & (2^k - 1). Rows are chosen per pixel by whether the channel placed a
// dot and by its amount at the pixel's level; a level without the channel's
// own smallest dot size takes the flag filter.
//
// The rows are data (below); ht_apply_row expands each one into straight-line
// additions at compile time, and ht_diffuse_ref walks the same data in a loop
// so the two can be checked against each other.
#ifndef VRK_ENGINE_HALFTONE_HALFTONE_FILTERS_H
#define VRK_ENGINE_HALFTONE_HALFTONE_FILTERS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/halftone/halftone-private.h"

#if defined(__GNUC__)
#define HT_INLINE inline __attribute__((always_inline))
#else
#define HT_INLINE inline
#endif

struct HtRun {
  int lo, hi, w;  // weight w at every offset lo .. hi
};

constexpr int kHtMaxShares = 56;

struct HtFilter {
  std::uint8_t k;   // unit shift
  std::uint8_t w1;  // weight set at +1
  std::uint8_t c;   // carry weight
  std::uint8_t n;   // shares
  std::int8_t d[kHtMaxShares];
  std::uint8_t w[kHtMaxShares];
};

template <std::size_t N>
constexpr HtFilter ht_filter(int k, const HtRun (&runs)[N], int w1, int c) {
  HtFilter f{};
  f.k = static_cast<std::uint8_t>(k);
  f.w1 = static_cast<std::uint8_t>(w1);
  f.c = static_cast<std::uint8_t>(c);
  for (const HtRun& r : runs)
    for (int d = r.lo; d <= r.hi; ++d) {
      f.d[f.n] = static_cast<std::int8_t>(d);
      f.w[f.n] = static_cast<std::uint8_t>(r.w);
      ++f.n;
    }
  return f;
}

// Sum of all weights and the carry weight: 2^k for every row that passes the
// error on whole.
constexpr int ht_filter_weight(const HtFilter& f) {
  int s = f.w1 + f.c;
  for (int i = 0; i < f.n; ++i)
    s += f.w[i];
  return s;
}

constexpr int kHtMaxRows = 21;

// One filter set: its dot rows, its no-dot rows (each with the upper limit of
// its amount band, the last unbounded) and the flag filter as the last row.
struct HtFilterSet {
  int dotRows;
  int noDotRows;
  std::int32_t limit[kHtMaxRows];
  HtFilter row[kHtMaxRows];
  int rows() const { return dotRows + noDotRows + 1; }
  constexpr int flagRow() const { return dotRows + noDotRows; }
};

constexpr std::int32_t kHtUnbounded = 0x7FFFFFFF;

constexpr HtFilter kHtFlagFilter = ht_filter(5, {{0, 0, 2}}, 0, 30);

enum HtSetId : int { kHt1x1 = 0, kHt1x2 = 1, kHt2x1 = 2, kHt4x1 = 3, kHtBinary = 4, kHtSetCount };

inline constexpr HtFilterSet kHtSets[kHtSetCount] = {
    // 1:1 set.
    {10,
     9,
     {768, 1280, 1536, 3840, 5376, 7424, 8704, 16384, 19712, kHtUnbounded,  //
      768, 1280, 1536, 3840, 5376, 7424, 16384, 19712, kHtUnbounded},
     {ht_filter(5, {{-11, -4, 1}, {-3, 0, 2}, {2, 3, 2}, {4, 11, 1}}, 2, 2),
      ht_filter(5, {{-7, -6, 1}, {-5, -3, 2}, {-2, 0, 3}, {2, 3, 3}, {4, 5, 2}, {6, 7, 1}}, 0, 3),
      ht_filter(6,
                {{-7, -7, 1},
                 {-6, -6, 2},
                 {-5, -5, 3},
                 {-4, -4, 4},
                 {-3, -3, 5},
                 {-2, 0, 6},
                 {2, 2, 6},
                 {3, 3, 5},
                 {4, 4, 4},
                 {5, 5, 3},
                 {6, 6, 2},
                 {7, 7, 1}},
                4, 6),
      ht_filter(4, {{-4, -2, 1}, {-1, -1, 2}, {0, 0, 4}, {2, 4, 1}}, 3, 1),
      ht_filter(6,
                {{-4, -4, 2},
                 {-3, -3, 3},
                 {-2, -2, 6},
                 {-1, -1, 8},
                 {0, 0, 10},
                 {2, 2, 8},
                 {3, 3, 6},
                 {4, 4, 2}},
                9, 10),
      ht_filter(4, {{-2, -2, 2}, {-1, -1, 3}, {0, 0, 4}, {2, 2, 2}}, 2, 3),
      ht_filter(3, {{-2, -1, 1}, {0, 0, 2}, {2, 2, 1}}, 1, 2),
      ht_filter(4, {{-2, -2, 2}, {-1, 0, 3}, {2, 2, 3}}, 2, 3), ht_filter(3, {{-1, 0, 2}}, 2, 2),
      ht_filter(3, {{-2, -1, 1}, {0, 0, 2}, {2, 2, 1}}, 1, 2),
      // no dot
      ht_filter(3, {{-2, -2, 1}, {-1, 0, 2}, {2, 2, 1}}, 0, 2),
      ht_filter(4, {{-2, -2, 1}, {-1, -1, 2}, {0, 0, 8}, {2, 2, 1}}, 2, 2),
      ht_filter(2, {{-1, 0, 1}}, 1, 1), ht_filter(3, {{-2, -1, 1}, {0, 0, 2}, {2, 2, 1}}, 1, 2),
      ht_filter(5, {{-3, -3, 1}, {-2, -2, 3}, {-1, -1, 4}, {0, 0, 8}}, 8, 8),
      ht_filter(4, {{-2, -2, 1}, {-1, -1, 3}, {0, 0, 5}, {2, 2, 2}}, 2, 3),
      ht_filter(3, {{-2, -1, 1}, {0, 0, 2}}, 1, 3), ht_filter(3, {{-1, 0, 2}}, 1, 3),
      ht_filter(2, {{-1, 0, 1}}, 1, 1), kHtFlagFilter}},
    // 1:2 set.
    {5,
     3,
     {512, 1024, 2048, 3328, kHtUnbounded, 1024, 28416, kHtUnbounded},
     {ht_filter(5, {{-9, -5, 1}, {-4, 0, 2}, {2, 4, 2}, {5, 11, 1}}, 2, 2),
      ht_filter(4, {{-4, -2, 1}, {-1, -1, 2}, {0, 0, 4}, {2, 4, 1}}, 3, 1),
      ht_filter(4, {{-3, -3, 1}, {-2, -1, 2}, {0, 0, 5}, {2, 2, 2}, {3, 3, 1}}, 0, 3),
      ht_filter(4, {{-2, -2, 1}, {-1, -1, 4}, {0, 0, 2}, {2, 2, 2}, {3, 4, 1}}, 3, 2),
      ht_filter(3, {{-2, -1, 1}, {0, 0, 3}, {2, 2, 1}}, 1, 1),
      // no dot
      ht_filter(2, {{-1, -1, 1}, {0, 0, 2}}, 0, 1),
      ht_filter(4, {{-2, -2, 1}, {-1, -1, 2}, {0, 0, 8}, {2, 2, 1}}, 2, 2),
      ht_filter(3, {{-2, -1, 1}, {0, 0, 3}, {2, 2, 1}}, 1, 1), kHtFlagFilter}},
    // 2:1 set.
    {6,
     2,
     {64, 128, 384, 1152, 2880, kHtUnbounded, 384, kHtUnbounded},
     {ht_filter(6, {{-27, -4, 1}, {-3, 0, 2}, {2, 5, 2}, {6, 27, 1}}, 0, 2),
      ht_filter(6, {{-21, -10, 1}, {-9, -1, 2}, {0, 0, 1}, {2, 9, 2}, {10, 23, 1}}, 1, 2),
      ht_filter(5, {{-14, -2, 1}, {-1, 0, 2}, {2, 14, 1}}, 0, 2),
      ht_filter(5, {{-11, -5, 1}, {-4, 0, 2}, {2, 4, 2}, {5, 9, 1}}, 2, 2),
      ht_filter(5, {{-7, -6, 1}, {-5, -2, 2}, {-1, 0, 3}, {2, 3, 3}, {4, 7, 1}}, 3, 3),
      ht_filter(4, {{-4, -3, 1}, {-2, -1, 2}, {0, 0, 3}, {2, 3, 2}, {4, 4, 1}}, 0, 2),
      // no dot
      ht_filter(4, {{-4, -3, 1}, {-2, 0, 2}, {2, 2, 2}, {3, 4, 1}}, 1, 3),
      ht_filter(3, {{-2, -1, 1}, {0, 0, 2}, {2, 2, 1}}, 0, 3), kHtFlagFilter}},
    // 4:1 set.
    {6,
     6,
     {256, 512, 1024, 1536, 2048, kHtUnbounded, 256, 512, 1024, 1536, 2048, kHtUnbounded},
     {ht_filter(7, {{-28, -28, 1}, {-27, -8, 2}, {-7, 0, 3}, {2, 8, 3}, {9, 26, 2}, {27, 27, 1}}, 1,
                3),
      ht_filter(6, {{-19, -10, 1}, {-9, -1, 2}, {0, 0, 3}, {2, 10, 2}, {11, 22, 1}}, 0, 3),
      ht_filter(6, {{-12, -10, 1}, {-9, -4, 2}, {-3, 0, 3}, {2, 6, 3}, {7, 13, 2}, {14, 14, 1}}, 3,
                4),
      ht_filter(5, {{-14, 0, 1}, {2, 3, 2}, {4, 14, 1}}, 0, 2),
      ht_filter(6, {{-12, -10, 1}, {-9, -4, 2}, {-3, 0, 3}, {2, 6, 3}, {7, 13, 2}, {14, 14, 1}}, 3,
                4),
      ht_filter(5, {{-10, -6, 1}, {-5, 0, 2}, {2, 5, 2}, {6, 10, 1}}, 0, 2),
      // no dot
      ht_filter(4, {{-4, -3, 1}, {-2, 0, 2}, {2, 3, 2}, {4, 4, 1}}, 0, 3),
      ht_filter(4, {{-4, -2, 1}, {-1, 0, 2}, {2, 3, 2}, {4, 5, 1}}, 0, 3),
      ht_filter(4, {{-4, -4, 1}, {-3, 0, 2}, {2, 3, 2}, {4, 4, 1}}, 1, 1),
      ht_filter(4, {{-4, 0, 1}, {2, 2, 4}, {3, 3, 2}, {4, 4, 1}}, 0, 4),
      ht_filter(3, {{-2, -1, 1}, {0, 0, 2}, {2, 2, 2}}, 0, 2),
      ht_filter(4, {{-4, -1, 1}, {0, 0, 2}, {2, 3, 1}}, 0, 8), kHtFlagFilter}},
    // Binary table of the one-size channels (plane 3 of dot mode 18 and the
    // one-ink one-size kernels). Its band limits belong to the kernel
    // (HtBinaryLimits); the dot rows come first as in the other sets.
    {3,
     2,
     {},
     {ht_filter(6, {{-12, -10, 1}, {-9, -4, 2}, {-3, 0, 3}, {2, 6, 3}, {7, 13, 2}, {14, 14, 1}}, 3,
                4),
      ht_filter(5, {{-7, -4, 1}, {-3, 0, 2}, {2, 2, 3}, {3, 3, 3}, {4, 4, 2}, {5, 5, 3}, {6, 8, 1}},
                3, 3),
      ht_filter(3, {{-2, -1, 1}, {0, 0, 2}, {2, 2, 1}}, 1, 2),
      // no dot
      ht_filter(4,
                {{-4, -4, 1},
                 {-3, -3, 1},
                 {-2, -2, 2},
                 {-1, -1, 2},
                 {0, 0, 2},
                 {2, 2, 2},
                 {3, 3, 1},
                 {4, 4, 1}},
                1, 3),
      ht_filter(3, {{-2, -1, 1}, {0, 0, 2}, {2, 2, 1}}, 0, 3), kHtFlagFilter}},
};

// Band limits of the binary table: no-dot limit, dot limit 1, dot limit 2.
struct HtBinaryLimits {
  std::int32_t noDot, dot1, dot2;
};
inline constexpr HtBinaryLimits kHtBinaryWide = {3072, 768, 6144};    // bin2, mono bin 2x1
inline constexpr HtBinaryLimits kHtBinaryNarrow = {1280, 256, 2560};  // bin2 1x2, mono bin

// --- choosing a row -------------------------------------------------------------
//
// Every band limit is a multiple of 64, so the band of an amount a (0..65535)
// is a function of (a + 63) >> 6 and is looked up in a table of 1025 bytes.

constexpr int kHtBandSlots = 1025;

struct HtBandTable {
  std::uint8_t dot[kHtBandSlots];
  std::uint8_t noDot[kHtBandSlots];
};

constexpr int ht_band_row(const std::int32_t* limit, int first, int rows, std::int32_t amount) {
  for (int r = 0; r < rows - 1; ++r)
    if (amount <= limit[first + r]) return first + r;
  return first + rows - 1;
}

constexpr HtBandTable ht_band_table(const HtFilterSet& s) {
  HtBandTable t{};
  for (int i = 0; i < kHtBandSlots; ++i) {
    const std::int32_t a = 64 * i;
    t.dot[i] = static_cast<std::uint8_t>(ht_band_row(s.limit, 0, s.dotRows, a));
    t.noDot[i] = static_cast<std::uint8_t>(ht_band_row(s.limit, s.dotRows, s.noDotRows, a));
  }
  return t;
}

constexpr HtBandTable ht_binary_band_table(const HtBinaryLimits& l) {
  HtBandTable t{};
  for (int i = 0; i < kHtBandSlots; ++i) {
    const std::int32_t a = 64 * i;
    t.dot[i] = static_cast<std::uint8_t>(a <= l.dot1 ? 0 : a <= l.dot2 ? 1 : 2);
    t.noDot[i] = static_cast<std::uint8_t>(a <= l.noDot ? 3 : 4);
  }
  return t;
}

inline constexpr HtBandTable kHtBands[4] = {ht_band_table(kHtSets[0]), ht_band_table(kHtSets[1]),
                                            ht_band_table(kHtSets[2]), ht_band_table(kHtSets[3])};
inline constexpr HtBandTable kHtBinaryBandsWide = ht_binary_band_table(kHtBinaryWide);
inline constexpr HtBandTable kHtBinaryBandsNarrow = ht_binary_band_table(kHtBinaryNarrow);

constexpr bool ht_limits_on_grid() {
  for (const HtFilterSet& s : kHtSets)
    for (int r = 0; r < s.dotRows + s.noDotRows; ++r)
      if (s.limit[r] != kHtUnbounded && s.limit[r] % 64 != 0) return false;
  for (const HtBinaryLimits& l : {kHtBinaryWide, kHtBinaryNarrow})
    if (l.noDot % 64 || l.dot1 % 64 || l.dot2 % 64) return false;
  return true;
}
static_assert(ht_limits_on_grid(), "band limits must be multiples of 64");

// Slot of a channel amount (the value word's low 16 bits).
HT_INLINE int ht_band_slot(std::uint32_t val) {
  return static_cast<int>(((val & 0xFFFF) + 63) >> 6);
}
// Slot of a whole value word taken as a signed number (binary channels).
HT_INLINE int ht_binary_slot(std::uint32_t val) {
  const std::int32_t v = static_cast<std::int32_t>(val);
  return v <= 0 ? 0 : v >= 65535 ? kHtBandSlots - 1 : (v + 63) >> 6;
}

// The row of set S for an error-diffusion channel: the flag filter when the
// level lacks the channel's smallest size, else by case and amount band.
template <int S>
HT_INLINE int ht_row_for(bool dot, std::uint32_t val) {
  if (val & kHtNoSmallest) return kHtSets[S].flagRow();
  const HtBandTable& b = kHtBands[S];
  return (dot ? b.dot : b.noDot)[ht_band_slot(val)];
}

// --- the diffusion step -----------------------------------------------------------

// Line entries only collect shares; margins and the tail beyond the line are
// never read back into a carry, so their sums may wrap without harm.
HT_INLINE void ht_add(std::int32_t* entry, std::int32_t share) {
  *entry = static_cast<std::int32_t>(static_cast<std::uint32_t>(*entry) +
                                     static_cast<std::uint32_t>(share));
}

// The step for error e at the entry `at` (pixel x) with filter f: returns the
// carry that pixel x + 1 decides with.
inline std::int32_t ht_diffuse_ref(const HtFilter& f, std::int32_t* at, std::int32_t e) {
  const std::int32_t u = asr(e, f.k);
  for (int i = 0; i < f.n; ++i)
    ht_add(at + f.d[i], f.w[i] * u);
  const std::int32_t p = at[1];
  at[1] = f.w1 * u;
  return f.c * u + (e & ((1 << f.k) - 1)) + p;
}

template <int S, int R, std::size_t... I>
HT_INLINE std::int32_t ht_apply_shares(std::int32_t* at, std::int32_t e,
                                       std::index_sequence<I...>) {
  constexpr const HtFilter& f = kHtSets[S].row[R];
  const std::int32_t u = asr(e, f.k);
  (ht_add(at + f.d[I], f.w[I] * u), ...);
  const std::int32_t p = at[1];
  at[1] = f.w1 * u;
  return f.c * u + (e & ((1 << f.k) - 1)) + p;
}

template <int S, int R>
HT_INLINE std::int32_t ht_apply_row(std::int32_t* at, std::int32_t e) {
  return ht_apply_shares<S, R>(at, e, std::make_index_sequence<kHtSets[S].row[R].n>{});
}

// Applies row `row` of set S, expanded into straight-line additions.
template <int S>
HT_INLINE std::int32_t ht_diffuse(std::int32_t* at, std::int32_t e, int row) {
  constexpr int n = kHtSets[S].dotRows + kHtSets[S].noDotRows + 1;
  switch (row) {
#define HT_ROW(R)                                            \
  case R:                                                    \
    if constexpr ((R) < n) return ht_apply_row<S, R>(at, e); \
    break
    HT_ROW(0);
    HT_ROW(1);
    HT_ROW(2);
    HT_ROW(3);
    HT_ROW(4);
    HT_ROW(5);
    HT_ROW(6);
    HT_ROW(7);
    HT_ROW(8);
    HT_ROW(9);
    HT_ROW(10);
    HT_ROW(11);
    HT_ROW(12);
    HT_ROW(13);
    HT_ROW(14);
    HT_ROW(15);
    HT_ROW(16);
    HT_ROW(17);
    HT_ROW(18);
    HT_ROW(19);
    HT_ROW(20);
#undef HT_ROW
    default:
      break;
  }
  __builtin_unreachable();
}

// --- the step as the kernels take it --------------------------------------------
//
// A channel's dot decision is close to a coin toss in the middle tones, so a
// branch on it between the dot row and the no-dot row would be mispredicted
// half the time. For every amount band the two rows are therefore merged into
// one step over the union of their offsets, with the weights and the shift
// selected without a branch. Bands of light amounts, where dots are rare and
// the branch is predicted well, and bands whose rows differ greatly in width,
// keep the branch.

// The ways a kernel chooses a channel's row: the four filter sets, and the
// binary table with its wide or narrow band limits.
enum HtChoice : int {
  kHtChoose1x1,
  kHtChoose1x2,
  kHtChoose2x1,
  kHtChoose4x1,
  kHtChooseBinaryWide,
  kHtChooseBinaryNarrow,
  kHtChoiceCount
};

struct HtPair {
  std::uint8_t dot, noDot;
};

constexpr int kHtMaxMerged = 24;

struct HtMerged {
  int set;    // the rows come from kHtSets[set]
  int count;  // merged steps; for the four sets the last is the flag filter
  HtPair pair[kHtMaxMerged];
  std::int32_t top[kHtMaxMerged];  // largest amount that takes the pair
  std::uint8_t index[kHtBandSlots];
};

constexpr HtMerged ht_merge(int set, const HtBandTable& b, bool flag) {
  HtMerged m{};
  m.set = set;
  for (int i = 0; i < kHtBandSlots; ++i) {
    int j = 0;
    while (j < m.count && (m.pair[j].dot != b.dot[i] || m.pair[j].noDot != b.noDot[i]))
      ++j;
    if (j == m.count) m.pair[m.count++] = {b.dot[i], b.noDot[i]};
    m.index[i] = static_cast<std::uint8_t>(j);
    m.top[j] = 64 * i;
  }
  if (flag) {
    const std::uint8_t f = static_cast<std::uint8_t>(kHtSets[set].flagRow());
    m.pair[m.count] = {f, f};
    m.top[m.count++] = 65535;
  }
  return m;
}

inline constexpr HtMerged kHtMerged[kHtChoiceCount] = {
    ht_merge(kHt1x1, kHtBands[0], true),
    ht_merge(kHt1x2, kHtBands[1], true),
    ht_merge(kHt2x1, kHtBands[2], true),
    ht_merge(kHt4x1, kHtBands[3], true),
    ht_merge(kHtBinary, kHtBinaryBandsWide, false),
    ht_merge(kHtBinary, kHtBinaryBandsNarrow, false),
};

constexpr bool ht_merged_fit() {
  for (const HtMerged& m : kHtMerged)
    if (m.count >= kHtMaxMerged) return false;
  return true;
}
static_assert(ht_merged_fit(), "the last step index is the pass over");

constexpr int ht_weight_at(const HtFilter& f, int d) {
  for (int i = 0; i < f.n; ++i)
    if (f.d[i] == d) return f.w[i];
  return 0;
}

constexpr int ht_union_width(const HtFilter& a, const HtFilter& b) {
  int n = 0;
  for (int d = -28; d <= 27; ++d)
    n += d != 1 && (ht_weight_at(a, d) || ht_weight_at(b, d));
  return n;
}

constexpr bool ht_merged_branches(const HtMerged& m, int j) {
  const HtFilter& d = kHtSets[m.set].row[m.pair[j].dot];
  const HtFilter& n = kHtSets[m.set].row[m.pair[j].noDot];
  return m.top[j] <= 4096 || ht_union_width(d, n) > 20;
}

template <int C, int M, int I>
HT_INLINE void ht_merged_share(std::int32_t* at, std::int32_t u, std::int32_t zd, std::int32_t zn) {
  constexpr const HtMerged& m = kHtMerged[C];
  constexpr int d = I - 28;
  constexpr int wd = ht_weight_at(kHtSets[m.set].row[m.pair[M].dot], d);
  constexpr int wn = ht_weight_at(kHtSets[m.set].row[m.pair[M].noDot], d);
  if constexpr (d == 1 || d == 2 || (wd == 0 && wn == 0)) {
    (void)at, (void)u, (void)zd, (void)zn;
  } else if constexpr (wd == wn) {
    ht_add(at + d, wd * u);
  } else {
    ht_add(at + d, wd * zd + wn * zn);
  }
}

template <int C, int M, std::size_t... I>
HT_INLINE void ht_merged_shares(std::int32_t* at, std::int32_t u, std::int32_t zd, std::int32_t zn,
                                std::index_sequence<I...>) {
  (ht_merged_share<C, M, static_cast<int>(I)>(at, u, zd, zn), ...);
}

// The kernels take each step with the share at +2 held back in a register:
// the next pixel reads that entry as its pending error and then sets it, so
// the share need not pass through memory, and the next pixel's carry does
// not wait on a store. held brings the previous pixel's share and takes
// this pixel's; whoever stops stepping adds it at +2 (ht_step does).
//
// The step is given e0, the error as if no dot were placed, so that both
// outcomes' units, carries and held shares are worked out while the dot is
// still being decided, and the decision only selects among them.

// e0 - 65535, the error when a dot is placed, in wrapping arithmetic: it is
// worked out for every pixel, also where no dot is placed.
HT_INLINE std::int32_t ht_dot_error(std::int32_t e0) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(e0) - 65535u);
}

// The pending entry at +1 with the held share added, as ht_add would leave it.
HT_INLINE std::int32_t ht_pending(const std::int32_t* at, std::int32_t held) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[1]) +
                                   static_cast<std::uint32_t>(held));
}

template <int S, int R, std::size_t... I>
HT_INLINE std::int32_t ht_apply_held_shares(std::int32_t* at, std::int32_t e, std::int32_t& held,
                                            std::index_sequence<I...>) {
  constexpr const HtFilter& f = kHtSets[S].row[R];
  constexpr int w2 = ht_weight_at(f, 2);
  const std::int32_t u = asr(e, f.k);
  ((f.d[I] != 2 ? ht_add(at + f.d[I], f.w[I] * u) : void()), ...);
  const std::int32_t p = ht_pending(at, held);
  at[1] = f.w1 * u;
  held = w2 * u;
  return f.c * u + (e & ((1 << f.k) - 1)) + p;
}

// Row R of set S with the share at +2 held back.
template <int S, int R>
HT_INLINE std::int32_t ht_apply_row_held(std::int32_t* at, std::int32_t e, std::int32_t& held) {
  return ht_apply_held_shares<S, R>(at, e, held, std::make_index_sequence<kHtSets[S].row[R].n>{});
}

template <int C, int M>
HT_INLINE std::int32_t ht_merged_step(std::int32_t* at, std::int32_t e0, bool dot,
                                      std::int32_t& held) {
  constexpr const HtMerged& m = kHtMerged[C];
  constexpr int S = m.set, rd = m.pair[M].dot, rn = m.pair[M].noDot;
  const std::int32_t e1 = ht_dot_error(e0);
  if constexpr (rd != rn && ht_merged_branches(m, M)) {
    return dot ? ht_apply_row_held<S, rd>(at, e1, held) : ht_apply_row_held<S, rn>(at, e0, held);
  } else {
    constexpr const HtFilter& fd = kHtSets[S].row[rd];
    constexpr const HtFilter& fn = kHtSets[S].row[rn];
    // Selected by masks, not branches: the decision is what is unpredictable.
    const std::int32_t mask = -static_cast<std::int32_t>(dot);
    const std::int32_t ud = asr(e1, fd.k), un = asr(e0, fn.k);
    const std::int32_t u = un ^ ((ud ^ un) & mask);
    const std::int32_t zd = u & mask;
    const std::int32_t zn = u - zd;
    ht_merged_shares<C, M>(at, u, zd, zn, std::make_index_sequence<56>{});
    const std::int32_t p = ht_pending(at, held);
    at[1] = fd.w1 == fn.w1 ? fd.w1 * u : fd.w1 * zd + fn.w1 * zn;
    constexpr std::int32_t md = (1 << fd.k) - 1, mn = (1 << fn.k) - 1;
    const std::int32_t hd = ht_weight_at(fd, 2) * ud, hn = ht_weight_at(fn, 2) * un;
    held = hn ^ ((hd ^ hn) & mask);
    const std::int32_t cd = fd.c * ud + (e1 & md), cn = fn.c * un + (e0 & mn);
    return (cn ^ ((cd ^ cn) & mask)) + p;
  }
}

// The merged step of a level's value word (amount and flag) under choice C.
template <int C>
HT_INLINE int ht_merged_index(std::uint32_t val) {
  constexpr const HtMerged& m = kHtMerged[C];
  if constexpr (C < kHtChooseBinaryWide)
    return (val & kHtNoSmallest) ? m.count - 1 : m.index[ht_band_slot(val)];
  else
    return m.index[ht_binary_slot(val)];
}

// A step index that makes the channel pass over the pixel (a plane whose
// amount is 0): the carry is the pending entry, which is cleared.
constexpr int kHtPassStep = kHtMaxMerged - 1;

// Merged step j of choice C, or the pass over, from the no-dot error e0 and
// with the share at +2 held back.
template <int C>
HT_INLINE std::int32_t ht_step_held(std::int32_t* at, std::int32_t e0, bool dot, int j,
                                    std::int32_t& held) {
  constexpr const HtMerged& m = kHtMerged[C];
  // Every value of j & 31 has a case, so the jump needs no range check.
  switch (j & 31) {
#define HT_MERGED(M)                                                             \
  case M:                                                                        \
    if constexpr ((M) < m.count) return ht_merged_step<C, M>(at, e0, dot, held); \
    break
    HT_MERGED(0);
    HT_MERGED(1);
    HT_MERGED(2);
    HT_MERGED(3);
    HT_MERGED(4);
    HT_MERGED(5);
    HT_MERGED(6);
    HT_MERGED(7);
    HT_MERGED(8);
    HT_MERGED(9);
    HT_MERGED(10);
    HT_MERGED(11);
    HT_MERGED(12);
    HT_MERGED(13);
    HT_MERGED(14);
    HT_MERGED(15);
    HT_MERGED(16);
    HT_MERGED(17);
    HT_MERGED(18);
    HT_MERGED(19);
    HT_MERGED(20);
    HT_MERGED(21);
    HT_MERGED(22);
    HT_MERGED(24);
    HT_MERGED(25);
    HT_MERGED(26);
    HT_MERGED(27);
    HT_MERGED(28);
    HT_MERGED(29);
    HT_MERGED(30);
    HT_MERGED(31);
    case kHtPassStep: {
      const std::int32_t p = ht_pending(at, held);
      at[1] = 0;
      held = 0;
      return p;
    }
#undef HT_MERGED
  }
  __builtin_unreachable();
}

// Merged step j of choice C, or the pass over, for the error e of the
// pixel's decision, every share in memory.
template <int C>
HT_INLINE std::int32_t ht_step(std::int32_t* at, std::int32_t e, bool dot, int j) {
  std::int32_t held = 0;
  const std::int32_t e0 =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(e) + (65535u & (0u - dot)));
  const std::int32_t carry = ht_step_held<C>(at, e0, dot, j, held);
  ht_add(at + 2, held);
  return carry;
}

// The diffusion step of one channel: its row chosen by the dot decision
// and the level's value word (amount and flag).
template <int C>
HT_INLINE std::int32_t ht_channel(std::int32_t* at, std::int32_t e, bool dot, std::uint32_t val) {
  return ht_step<C>(at, e, dot, ht_merged_index<C>(val));
}

// A channel that skips the pixel: its carry is the pending entry, which is
// then cleared; the pixel's own error is dropped.
HT_INLINE std::int32_t ht_pass_over(std::int32_t* at) {
  const std::int32_t p = at[1];
  at[1] = 0;
  return p;
}

#endif  // VRK_ENGINE_HALFTONE_HALFTONE_FILTERS_H
