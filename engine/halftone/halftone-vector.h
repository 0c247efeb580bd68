// The four-ink kernels' diffused channels on vector lanes.
//
// The six channels of a pixel (planes 1, 0 and 3, channels A and B of each)
// are decided and diffused together, one channel a 32-bit lane of an 8-lane
// vector: one compare gives the six decisions, and each filter tap is one
// multiply-add of the lanes' units by the lanes' weights. The lanes take
// their filter rows from byte tables by a shuffle, so a channel's choice of
// row costs no branch. The arithmetic is the plain kernels' own 32-bit
// integer arithmetic, so every code and every error-line entry is the same.
//
// The error lines are taken a chunk at a time into one interleaved buffer
// (eight lanes an entry), and the entries a pixel's taps reach, four on
// either side, are held in registers from the first pixel that reaches an
// entry to the last: a pixel reads one entry and writes one.
//
// Lanes: 0 and 1 plane 1 (lines 2, 3), 2 and 3 plane 0 (lines 0, 1), 4 and
// 5 plane 3 (lines 4, 5), 6 and 7 idle.
#ifndef VRK_ENGINE_HALFTONE_HALFTONE_VECTOR_H
#define VRK_ENGINE_HALFTONE_HALFTONE_VECTOR_H

#include <cstdint>

#include "engine/halftone/halftone-filters.h"

namespace ht {

// The instruction sets a handle may halftone with, best last.
enum class Isa : std::int32_t { kPlain = 0, kSse41 = 1, kAvx2 = 2 };

// The set a new handle takes: what this processor runs best, unless the
// environment variable VRK_HALFTONE_ISA forces one, so that every set can
// be compared with the others on one machine (isa_asked).
Isa choose_isa();
// What this processor can run, whatever the environment says.
Isa best_isa();
// The set that a value of VRK_HALFTONE_ISA ("plain", "sse41", "avx2"; null
// or "" for none) gives on a processor whose best set is `best`. A set the
// processor lacks falls back to the best one it has below it, and a value
// that names no set gives `best`; *met is false in both cases.
Isa isa_asked(const char* value, Isa best, bool* met);

// --- the filter rows as byte tables ---------------------------------------------

// The taps every lane adds: the offsets -4 .. 4 but +1, which is set, not
// added. A row that reaches further is a wide row: its shares outside take
// a lane-by-lane step after the vector one. But in the 4:1 set, wide rows
// are those of light amounts where a dot is placed, so the step is rare.
constexpr int kVecTaps[] = {-4, -3, -2, -1, 0, 2, 3, 4};
constexpr int kVecTapCount = 8;
constexpr int kVecTapAtZero = 4;
constexpr int kVecRows = 16;  // a byte shuffle looks up 16 entries

// A lane's row is a shuffle control word: the row in its low byte, the other
// bytes 0x80, so every look-up gives one zero-extended byte a lane. Control
// bytes with the top bit set look up 0: the pass over needs nothing else,
// as a lane with no units, no weights and no remainder carries its pending
// entry on and sets the entry at +1 to 0. A set with more than 16 rows keeps
// its flag filter apart, recognised by its control word.
constexpr std::uint32_t kVecControl = 0x80808000u;
constexpr std::uint32_t kVecPass = 0x80808080u;
constexpr std::uint32_t kVecFlag = 0x80808081u;

struct VecRowSet {
  int rows;
  bool flagApart;
  int reach;  // furthest offset of any share, rounded up to 8
  std::uint8_t k[kVecRows], c[kVecRows], w1[kVecRows], mask[kVecRows];
  std::uint8_t wide[kVecRows];  // 0xFF for a wide row
  std::uint8_t tap[kVecTapCount][kVecRows];
  std::uint8_t outer[kVecRows];  // shares of a wide row outside the taps
  std::int8_t outerD[kVecRows][kHtMaxShares];
  std::uint8_t outerW[kVecRows][kHtMaxShares];
  // The control words of each merged step's dot row and no-dot row.
  std::uint32_t dot[kHtMaxMerged], noDot[kHtMaxMerged];
};

constexpr bool vec_same_filter(const HtFilter& a, const HtFilter& b) {
  if (a.k != b.k || a.w1 != b.w1 || a.c != b.c) return false;
  for (int d = -28; d <= 27; ++d)
    if (ht_weight_at(a, d) != ht_weight_at(b, d)) return false;
  return true;
}

constexpr bool vec_in_taps(int d) {
  for (int t : kVecTaps)
    if (t == d) return true;
  return d == 1;
}

constexpr VecRowSet vec_row_set(int choice, bool flagApart) {
  const HtMerged& m = kHtMerged[choice];
  const HtFilterSet& s = kHtSets[m.set];
  VecRowSet v{};
  v.flagApart = flagApart;
  HtFilter seen[2 * kHtMaxMerged] = {};
  int reach = 0;
  for (int j = 0; j < m.count; ++j) {
    for (int dot = 0; dot < 2; ++dot) {
      const int row = dot ? m.pair[j].dot : m.pair[j].noDot;
      const HtFilter& f = s.row[row];
      std::uint32_t control = kVecFlag;
      if (!(flagApart && row == s.flagRow())) {
        int r = 0;
        while (r < v.rows && !vec_same_filter(seen[r], f))
          ++r;
        if (r == v.rows) {
          seen[v.rows++] = f;
          if (r < kVecRows) {
            v.k[r] = f.k;
            v.c[r] = f.c;
            v.w1[r] = f.w1;
            v.mask[r] = static_cast<std::uint8_t>((1 << f.k) - 1);
            for (int t = 0; t < kVecTapCount; ++t)
              v.tap[t][r] = static_cast<std::uint8_t>(ht_weight_at(f, kVecTaps[t]));
            for (int i = 0; i < f.n; ++i) {
              if (vec_in_taps(f.d[i])) continue;
              v.outerD[r][v.outer[r]] = f.d[i];
              v.outerW[r][v.outer[r]++] = f.w[i];
            }
            v.wide[r] = v.outer[r] ? 0xFF : 0;
          }
        }
        control = kVecControl | static_cast<std::uint32_t>(r);
      }
      for (int i = 0; i < f.n; ++i)
        reach = f.d[i] > reach ? f.d[i] : -f.d[i] > reach ? -f.d[i] : reach;
      (dot ? v.dot : v.noDot)[j] = control;
    }
  }
  v.dot[kHtPassStep] = v.noDot[kHtPassStep] = kVecPass;
  v.reach = (reach + 7) & ~7;
  return v;
}

// The sets with more than 16 filters keep the flag filter apart.
constexpr VecRowSet vec_rows_for(int choice) {
  const VecRowSet all = vec_row_set(choice, false);
  return all.rows <= kVecRows ? all : vec_row_set(choice, true);
}

inline constexpr VecRowSet kVecRowSets[4] = {vec_rows_for(kHtChoose1x1), vec_rows_for(kHtChoose1x2),
                                             vec_rows_for(kHtChoose2x1),
                                             vec_rows_for(kHtChoose4x1)};

constexpr bool vec_rows_fit() {
  for (const VecRowSet& v : kVecRowSets)
    if (v.rows > kVecRows || v.reach > kHtErrorMargin) return false;
  return true;
}
static_assert(vec_rows_fit(), "every set's rows fit one shuffle table and the line margins");

// --- one chunk of a line ------------------------------------------------------------

// One level of a diffused plane for the lanes of its channels A and B. A
// channel decides a dot by diffusion when carry > noise + negThr: negThr is
// -thr, and a level without the channel's smallest size has kVecNever. The
// compare is the plain kernels' 64-bit carry + thr > noise for every carry
// when thr lies within 2^30 of 0 (the level tables' lie within 2^24), and
// for every carry below 2^30, far beyond what a line gathers, at a level
// without the smallest size. Both lanes hold the level's large-dot screen
// threshold in the top half of their amount word.
struct alignas(32) VecLevel {
  std::int32_t negThr[2];
  std::uint32_t amountLo[2];  // amount | lo << 16
  std::uint32_t noDot[2];     // row control words
  std::uint32_t dot[2];
};
static_assert(sizeof(VecLevel) == 32, "one vector load a level");

constexpr std::int32_t kVecNever = 1 << 30;

// The diffused planes of a kernel: three three-size planes, plane 3 with
// two sizes on one channel (lane 5 idle, line 5 left alone), or planes 1
// and 0 only (plane 3 is the kernel's own).
enum class VecPlanes : int { kThree, kTwoSizePlane3, kTwo };

// What one chunk's pass reads and writes. Plane order: 1, 0, 3.
struct VecChunk {
  const VecLevel* level[3];
  const std::uint32_t* cell1;         // each pixel's mirrored matrix cell t1
  const std::uint32_t* cell2;         // and its plain cell t2
  std::uint32_t max;                  // the matrix maximum
  const std::uint32_t* amounts;       // byte k: plane k's amount
  const std::int32_t* noise;          // 256 x noise of each pixel (plane 0 negates it)
  std::uint32_t len;                  // pixels, at most kVecChunk
  std::int32_t* line[6];              // error lines 0 .. 5 at the chunk's first pixel
  std::uint8_t* codes[3];             // out: one code a pixel
  alignas(32) std::int32_t carry[8];  // in and out, by lane
};

constexpr std::uint32_t kVecChunk = 256;

using VecChunkFn = void (*)(VecChunk* c);

// The pass of one row choice and kind of planes on an instruction set, or
// null for kPlain.
VecChunkFn vec_chunk_fn(Isa isa, int choice, VecPlanes planes);

// The plane's levels for the lanes: amount 0 passes over, as in the plain
// kernels; a two-size plane 3 gives lane B nothing to do.
template <int C>
void vec_plan_slot(VecLevel* level, const HtLevelEntry* slot, bool oneChannel) {
  const auto channel = [](VecLevel* v, int lane, const HtChannelEntry& e) {
    constexpr const VecRowSet& rows = kVecRowSets[C];
    const bool flag = (e.val & kHtNoSmallest) != 0;
    const std::int64_t neg = -static_cast<std::int64_t>(e.thr);
    v->negThr[lane] = flag ? kVecNever
                           : static_cast<std::int32_t>(neg > kVecNever    ? kVecNever
                                                       : neg < -kVecNever ? -kVecNever
                                                                          : neg);
    v->amountLo[lane] |= e.val & 0xFFFF;
    const int j = ht_merged_index<C>(e.val);
    v->noDot[lane] = rows.noDot[j];
    v->dot[lane] = rows.dot[j];
  };
  const VecLevel pass = {
      {kVecNever, kVecNever}, {0, 0}, {kVecPass, kVecPass}, {kVecPass, kVecPass}};
  level[0] = pass;
  for (int a = 1; a < 256; ++a) {
    VecLevel& v = level[a];
    v = pass;
    v.amountLo[0] = v.amountLo[1] = static_cast<std::uint32_t>(slot[a].t4.lo) << 16;
    channel(&v, 0, slot[a].t1);
    if (!oneChannel) channel(&v, 1, slot[a].t2);
  }
}

}  // namespace ht

#endif  // VRK_ENGINE_HALFTONE_HALFTONE_VECTOR_H
