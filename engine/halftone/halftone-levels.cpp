// Level tables: small, medium and large dot amounts per ink and level from
// the dot-weight set, and the per-level decision tables of the kernels built
// from them (four-ink slot tables once per load, one-ink tables per line).

#include <algorithm>
#include <cstring>

#include "engine/halftone/halftone-private.h"

namespace {

// Turns a dot-weight set into the numbers the halftone kernels compare against: error-diffusion
// thresholds and matrix screen thresholds for the 256 levels of an ink. get_color_sep_16bit_smb
// fills dotLevels, smb_ex_smb_chg scales them down, and for four inks ht_apply_ink_curves bends
// them before ht_build_slot_tables derives the slots. The one-ink path stops after scaling;
// ht_set_mono_thresholds must then run before ht_update_level_tables, which reads the thresholds
// and grey-axis nodes it leaves in the handle. dotSizeSet, set from the weights, later decides
// whether black's medium-and-large threshold is cleared.
constexpr std::int64_t kFullDot = 65535;

// A full dot on a matrix whose maximum is 65535 gives a threshold of 65536, which a plain cast
// would turn into 0, the threshold of no dot.
std::uint16_t saturate16(std::uint32_t v) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF));
}

const std::int32_t* lvl(const HtHandle* h) {
  return h->levelThresholds;
}

}  // namespace

// --- shared table arithmetic ----------------------------------------------------

HtChannelEntry ht_channel_entry(std::int64_t amount, bool noSmallest, std::int32_t zeroLevel,
                                const std::int32_t* lvl) {
  // No dot has the form of the general case with an amount of 0; the caller picks the level whose
  // threshold is subtracted.
  if (amount <= 0) return {-256 * lvl[zeroLevel], 0};
  const std::int64_t a = std::min(amount, kFullDot);
  // Amounts of 1 to 255 use level 1 rather than level 0, and the cap above keeps the index within
  // 255. An amount of 32768 reads lvl[128].
  const std::int64_t index = std::max<std::int64_t>(1, a >> 8);
  HtChannelEntry e;
  e.thr = static_cast<std::int32_t>(a - 256 * lvl[index]);
  e.val = static_cast<std::uint32_t>(a) | (noSmallest ? kHtNoSmallest : 0);
  return e;
}

// Amounts above a full dot are capped first, and the product is taken in 64
// bits, so a set whose sizes add up to more than a full dot cannot wrap.
std::uint32_t ht_screen_threshold(std::int64_t amount, std::uint32_t matrixMax) {
  // With a matrixMax of 255, an amount of 32768 gives 128 and a full dot gives 256, one more than
  // the matrix maximum.
  const std::int64_t a = std::clamp<std::int64_t>(amount, 0, kFullDot);
  return static_cast<std::uint32_t>(a * (static_cast<std::int64_t>(matrixMax) + 1) / kFullDot);
}

// Fixed-point interpolation from a to b, rounded: a 100, b 200, frac 4 and shift 4 give 100 +
// ((400 + 8) >> 4) = 125.
std::int32_t calc_int32_value(std::int32_t a, std::int32_t b, std::int32_t frac, int shift) {
  if (frac == 0) return a;
  // A shift of 0 has no half to add, and shifting by -1 would be undefined.
  const std::int64_t round = shift > 0 ? std::int64_t{1} << (shift - 1) : 0;
  return static_cast<std::int32_t>(
      a + asr64(static_cast<std::int64_t>(frac) * (static_cast<std::int64_t>(b) - a) + round,
                static_cast<unsigned>(shift)));
}

// This model has no per-line level maps.
void GetLineLevelMap(const std::uint32_t** maps, const void*, const void*, int) {
  // Null makes get_grid_data_with_brs use the node's own level with no fraction.
  maps[0] = nullptr;
}

// --- dot amounts from the dot-weight set -------------------------------------------

int get_color_sep_16bit_smb(SmbLevel (*levels)[256], int* twoSizes, const InkId* inks, int n,
                            int oneSize, const std::uint8_t* resource, std::size_t size,
                            SmbInfo* set) {
  if (!levels || !twoSizes || !inks || !resource || !set) return 1;
  *twoSizes = 0;
  int rc = smb_read_resource(set, resource, size);
  if (rc) return rc;
  // The loop below reads 256 levels, and 65535 is the full dot that the threshold arithmetic
  // divides by.
  if (!smb_set_range(set, 256, 65535)) return kKorvBadArgument;
  for (int k = 0; k < n; ++k) {
    const SmbCIInfo* r = smb_find_ink(set, inks[k]);
    if (!r) return kKorvMalformed;
    for (int v = 0; v < 256; ++v) {
      const std::int32_t* s = r->values[v];
      SmbLevel& out = levels[k][v];
      // NOLINTNEXTLINE(bugprone-branch-clone): a colour ink, then black by its sizes, in order
      if (inks[k] != 0) {
        out = {s[0], s[1], s[2]};
      } else if (oneSize) {
        // The last size alone goes into small, so small + medium + large still gives its amount
        // while medium + large is 0.
        out = {s[r->sizes - 1], 0, 0};
      } else if (r->sizes == 2) {
        *twoSizes = 1;
        // With two sizes the second goes into large, not medium, because the screen threshold for
        // the large dot is taken from that member.
        out = {s[0], 0, s[1]};
      } else if (r->present[0]) {
        out = {s[0], s[1], s[2]};
      } else {
        *twoSizes = 1;
        // The first size is absent here, so the two that remain move to small and large as in the
        // two-size case.
        out = {s[1], 0, s[2]};
      }
    }
  }
  return kKorvOk;
}

void smb_ex_smb_chg(SmbLevel (*levels)[256], int divisor, int n) {
  if (divisor < 2 || n < 1) return;
  for (int k = 0; k < n; ++k)
    for (SmbLevel& l : levels[k]) {
      // Each size is truncated by itself, so the sum can fall below the divided total: 3 and 3
      // halved give 1 + 1, not 3.
      l.small /= divisor;
      l.medium /= divisor;
      l.large /= divisor;
    }
}

// Replaces an ink's levels by its old levels read at the positions the curve gives. Returns 0 when
// there is nothing to apply and 1 on failure.
int ht_apply_ink_curves(SmbLevel (*levels)[256], const ColorMatchInfo* info, int n,
                        const int* inks) {
  if (!info || !info->inkCurveFlag || !info->inkCurves) return 0;
  const InkCurveTable& t = *info->inkCurves;
  const unsigned f = static_cast<unsigned>(t.fractionBits) & 0xFF;
  // 23 is the largest fraction for which 255 << f still fits the 32-bit curve values.
  if (t.count < 0 || t.count > 12 || f > 23) return 1;

  // One block holds two tables: the old levels, then the bent ones.
  OsMemHandle handle = os_mem_alloc(static_cast<int>(2 * 256 * sizeof(SmbLevel)));
  if (!handle) return 1;
  auto* work = static_cast<SmbLevel*>(os_mem_lock(handle));
  if (!work) {
    os_mem_free(handle);
    return 1;
  }
  SmbLevel* old = work;
  SmbLevel* bent = work + 256;
  const std::int64_t top = std::int64_t{255} << f;
  const std::int64_t round = f ? std::int64_t{1} << (f - 1) : 0;
  for (int k = 0; k < n; ++k) {
    int curve = -1;
    for (int c = 0; c < t.count && curve < 0; ++c)
      if (t.inkIds[c] == inks[k]) curve = c;
    // An ink without a curve keeps its levels.
    if (curve < 0) continue;
    std::memcpy(old, levels[k], 256 * sizeof(SmbLevel));
    for (int j = 0; j < 256; ++j) {
      const std::int64_t c = std::max<std::int32_t>(0, t.curves[curve][j]);
      // Positions from 255 up take the last entry, which also keeps lo + 1 within the table below.
      if (c >= top) {
        bent[j] = old[255];
        continue;
      }
      // With f = 4 a curve value of 1608 splits into level 100 and remainder 8, halfway to level
      // 101; sizes of 1000 and 1010 there mix to 1005.
      const int lo = static_cast<int>(c >> f);
      const std::int64_t r = c & ((std::int64_t{1} << f) - 1);
      auto mix = [&](std::int32_t a, std::int32_t b) {
        return r == 0 ? a : static_cast<std::int32_t>(a + asr64(r * (b - a) + round, f));
      };
      bent[j] = {mix(old[lo].small, old[lo + 1].small), mix(old[lo].medium, old[lo + 1].medium),
                 mix(old[lo].large, old[lo + 1].large)};
    }
    std::memcpy(levels[k], bent, 256 * sizeof(SmbLevel));
  }
  return mem_unlock_free(handle) ? 1 : 0;
}

// --- four inks ---------------------------------------------------------------------

void ht_build_slot_tables(HtHandle* h) {
  const std::uint32_t max = h->matrixMax;
  for (int s = 0; s < 4; ++s) {
    for (int v = 0; v < 256; ++v) {
      const SmbLevel& d = h->dotLevels[s][v];
      // The channels are nested: t1 works on the sum of all sizes, t2 on medium and large, and the
      // screen on large alone. Changing one sum without the others breaks that nesting.
      const std::int64_t all = static_cast<std::int64_t>(d.small) + d.medium + d.large;
      const std::int64_t ml = static_cast<std::int64_t>(d.medium) + d.large;
      HtLevelEntry& e = h->colorSlots[s].level[v];
      e.t1 = ht_channel_entry(all, d.small == 0, 0, lvl(h));
      e.t2 = ht_channel_entry(ml, d.medium == 0, 0, lvl(h));
      e.t3 = ht_screen_threshold(all, max);
      e.t4 = {saturate16(ht_screen_threshold(d.large, max)),
              saturate16(ht_screen_threshold(ml, max))};
      e.t5 = e.t3;
      e.pad = 0;
    }
  }
  // Two-size black has no medium dot, so the medium-and-large threshold is cleared, as
  // ht_set_mono_thresholds does for one ink. This must come before the copy into workSlots.
  if (h->dotSizeSet == kHtTwoSizeBlack)
    for (HtLevelEntry& e : h->colorSlots[0].level)
      e.t4.hi = 0;
  std::memcpy(h->workSlots, h->colorSlots, sizeof(h->workSlots));
}

int ht_set_color_dot_tables(HtHandle* h, const std::uint8_t* resource, std::size_t size) {
  if (!h || !resource) return kKorvMalformed;
  static const InkId kInks[4] = {0, 1, 2, 3};
  // Stays 0 if reading the weights fails, so a size set from an earlier load does not survive.
  h->dotSizeSet = 0;
  const int oneSize = h->render.dotMode == 18;
  int twoSizes = 0;
  const int rc = get_color_sep_16bit_smb(h->dotLevels, &twoSizes, kInks, 4, oneSize, resource, size,
                                         &h->dotWeights);
  if (rc) return rc;
  // Scaling comes before the curves, since the curves interpolate between the levels as they
  // stand, and the slot tables must see the result of both.
  smb_ex_smb_chg(h->dotLevels, h->smbEx, 4);
  h->dotSizeSet = oneSize ? kHtOneSize : twoSizes ? kHtTwoSizeBlack : kHtThreeSizes;
  static const int kCurveInks[4] = {0, 1, 2, 3};
  if (ht_apply_ink_curves(h->dotLevels, h->info1, 4, kCurveInks)) return kKorvLevelCurve;
  ht_build_slot_tables(h);
  return kKorvOk;
}

// --- one ink ---------------------------------------------------------------------------

int ht_set_mono_dot_tables(HtHandle* h, const std::uint8_t* resource, std::size_t size) {
  if (!h || !resource) return kKorvMalformed;
  static const InkId kBlack[1] = {0};
  h->dotSizeSet = 0;
  // Mode 1 also means one size here, unlike in the four-ink setup.
  const int oneSize = h->render.dotMode == 1 || h->render.dotMode == 18;
  int twoSizes = 0;
  const int rc = get_color_sep_16bit_smb(h->dotLevels, &twoSizes, kBlack, 1, oneSize, resource,
                                         size, &h->dotWeights);
  if (rc) return rc;
  smb_ex_smb_chg(h->dotLevels, h->smbEx, 4);
  h->dotSizeSet = oneSize ? kHtOneSize : twoSizes ? kHtTwoSizeBlack : kHtThreeSizes;
  return kKorvOk;
}

int ht_set_mono_thresholds(HtHandle* h) {
  const std::uint32_t max = h->matrixMax;
  for (int v = 0; v < 256; ++v) {
    const SmbLevel& d = h->dotLevels[0][v];
    h->monoLarge[v] = ht_screen_threshold(d.large, max);
    h->monoMediumLarge[v] =
        h->dotSizeSet == kHtTwoSizeBlack
            ? 0
            : ht_screen_threshold(static_cast<std::int64_t>(d.medium) + d.large, max);
  }
  const int rc = ht_alloc_block(&h->blocks[kHtBlockLut], kHtMonoTableBytes);
  if (rc) return rc;

  // The grey axis of the colour table: the black amount at every diagonal node.
  h->gridCount = 0;
  const ColorMatchInfo* info = h->info1;
  const std::int32_t c = info->nodeCounts[0];
  // A table that does not fit is no error: gridCount stays 0 and ht_update_level_tables then
  // writes nothing.
  if (c < 1 || c > 64 || !info->lut || info->channels < 4 || info->nodeCounts[1] != c ||
      info->nodeCounts[2] != c || info->nodeCounts[3] > 1)
    return kKorvOk;
  // Positions must rise strictly, or ht_update_level_tables would divide by a span of 0.
  const std::uint8_t* p = info->nodePositions[0];
  for (int i = 1; i < c; ++i)
    if (p[i] <= p[i - 1]) return kKorvOk;
  for (int i = 0; i < c; ++i) {
    // Node (i, i, i) of the cube: with c = 17 and i = 2 it is (2 * 17 + 2) * 17 + 2 = 614.
    const std::size_t node = (static_cast<std::size_t>(i) * c + i) * c + i;
    h->gridLevels[i] = info->lut[node * info->channels + 3];
  }
  // The last node is repeated because ht_update_level_tables evaluates nodes 0 to c inclusive.
  h->gridLevels[c] = h->gridLevels[c - 1];
  h->gridCount = c;
  return kKorvOk;
}

void get_grid_data_with_brs(GridValue* out, const HtHandle* h, int node, const std::uint32_t* map,
                            int shift) {
  const std::uint32_t g = h->gridLevels[node];
  std::uint32_t level = g, frac = 0;
  if (map) {
    // A map value is a level with shift fraction bits: 1608 with shift 4 is level 100 and fraction
    // 8.
    level = map[g] >> shift;
    frac = map[g] & ((1u << shift) - 1);
  }
  auto at = [h](std::uint32_t lv) {
    const SmbLevel& d = h->dotLevels[0][lv];
    return GridValue{static_cast<std::int32_t>(h->monoLarge[lv]),
                     static_cast<std::int32_t>(h->monoMediumLarge[lv]), d.small, d.medium, d.large};
  };
  // Level 255 has no successor to interpolate with.
  if (level >= 255) {
    *out = at(255);
    return;
  }
  const GridValue a = at(level), b = at(level + 1);
  const std::int32_t f = static_cast<std::int32_t>(frac);
  *out = {calc_int32_value(a.large, b.large, f, shift),
          calc_int32_value(a.mediumLarge, b.mediumLarge, f, shift),
          calc_int32_value(a.small, b.small, f, shift),
          calc_int32_value(a.medium, b.medium, f, shift), calc_int32_value(a.big, b.big, f, shift)};
}

void ht_update_level_tables(HtHandle* h, int y) {
  const std::uint32_t* maps[4] = {};
  GetLineLevelMap(maps, h->externalTable1, h->externalTable2, y);
  const std::uint32_t* map = maps[0];
  HtChannelEntry* t1 = ht_mono_t1(h);
  HtChannelEntry* t2 = ht_mono_t2(h);
  const int c = h->gridCount;
  if (!t1 || c < 1) return;

  // gridCount is at most 64, plus the repeated last node.
  GridValue node[65];
  for (int i = 0; i <= c; ++i)
    get_grid_data_with_brs(&node[i], h, i, map, 4);
  const std::uint8_t* p = h->info1->nodePositions[0];

  auto store = [&](int v, const GridValue& g) {
    const std::int64_t all = static_cast<std::int64_t>(g.small) + g.medium + g.big;
    const std::int64_t ml = static_cast<std::int64_t>(g.medium) + g.big;
    h->monoT4[v] = {saturate16(static_cast<std::uint32_t>(std::max(g.large, 0))),
                    saturate16(static_cast<std::uint32_t>(std::max(g.mediumLarge, 0)))};
    // An empty level subtracts lvl[1] here, where the four-ink tables subtract lvl[0]; t2 uses
    // lvl[0] in both.
    t1[v] = ht_channel_entry(all, g.small == 0, 1, lvl(h));
    t2[v] = ht_channel_entry(ml, g.medium == 0, 0, lvl(h));
  };
  // Levels below the first node take the first node's values.
  for (int v = 0; v < p[0]; ++v)
    store(v, node[0]);
  // Each span leaves out its upper node, which the next span or the final loop stores.
  for (int i = 0; i + 1 < c; ++i) {
    const std::int64_t span = p[i + 1] - p[i];
    for (int v = p[i]; v < p[i + 1]; ++v) {
      const std::int64_t t = v - p[i];
      auto mix = [&](std::int32_t a, std::int32_t b) {
        // Exact at t = 0; 100 and 200 over a span of 16 give (100 * 12 + 200 * 4) / 16 = 125 at t
        // = 4.
        return static_cast<std::int32_t>((a * (span - t) + b * t) / span);
      };
      const GridValue& a = node[i];
      const GridValue& b = node[i + 1];
      store(v, {mix(a.large, b.large), mix(a.mediumLarge, b.mediumLarge), mix(a.small, b.small),
                mix(a.medium, b.medium), mix(a.big, b.big)});
    }
  }
  for (int v = p[c - 1]; v < 256; ++v)
    store(v, node[c - 1]);
}
