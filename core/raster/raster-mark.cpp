// Nozzle marking: for every slot of a placed pass, whether the nozzle
// prints, whether the pass mask applies, and whether this pass completes
// the raster so its line can be released; and the choice of the mask.

#include <cstdint>

#include "core/raster/raster-private.h"

namespace {

// Weave-switch mode rows whose bottom and run-out masks keep one dot phase.
bool normalizes_masks(int mode_row) {
  switch (mode_row) {
    case 62:
    case 65:
    case kModeRowRotating:
    case 113:
    case 117:
    case 121:
      return true;
    default:
      return false;
  }
}

// The region whose feeds override_counts follows for later passes: region 0 goes on into 1, and 2
// to 5 stay in their own. Region 1 has its own branch there and does not use its entry.
constexpr int kRegionAfter[6] = {1, 2, 2, 3, 4, 5};

// Unlike %, gives a result from 0 to b - 1 for negative a as well: -1 modulo 4 is 3. b has to be
// positive.
int floor_mod(long a, long b) {
  const long m = a % b;
  return static_cast<int>(m < 0 ? m + b : m);
}

void set_idle(NozzleSlot& s) {
  // Bits other than these four survive, whereas set_print rewrites the whole byte and so also
  // clears the idle and page-end marks.
  s.flags = static_cast<u8>((s.flags & ~(kSlotMasked | kSlotPageEnd | kSlotCompletes)) | kSlotIdle);
}

void set_print(NozzleSlot& s, bool masked, bool completes) {
  s.flags = static_cast<u8>((masked ? kSlotMasked : 0) | (completes ? kSlotCompletes : 0));
}

// False means the lookup gave no feed for pass i; the walks over later passes end there, since the
// next start would be unknown.
bool feed_of(RasterContext* ctx, int region, long i, int* f) {
  const RasterRegion& g = ctx->regions[region][ctx->pass.set];
  return weave_feed_lookup(ctx, static_cast<int>(i), g.feed_rule, region, f) == 1;
}

// The mask a region gives its pass `index`, when the tables fix it; -1 when
// it would come from the lines.
int table_mask(const RasterContext* ctx, int region, long index) {
  // Mask sequences repeat: with 4 values, index 6 takes entry 2. The result -1 cannot equal a
  // 16-bit mask, so comparisons against it fail as intended.
  const RasterRegion& g = ctx->regions[region][ctx->pass.set];
  if (g.nozzles.overlap == 0 && g.nozzles.pass_override == -1) return 0xFFFF;
  if (!g.mask.values || g.mask.count <= 0) return -1;
  return g.mask.values[floor_mod(index, g.mask.count)] & 0xFFFF;
}

// The pass number is the position in the list of starts, counted from 0, not the number of the
// pass on the page.
struct Pair {
  int pass;
  int nozzle;
};

// Pairs (later pass, nozzle) of a list of starts that stand over raster t.
int pairs_over(const long* starts, int n, long t, int extra, int nozzles, int p, Pair* out,
               int max) {
  int found = 0;
  for (int u = 0; u < n && found < max; ++u) {
    // Nozzle j of a pass stands on start + j * p. With a pitch of 4, a pass starting at 10 has
    // nozzle 5 on raster 30, while one starting at 11 misses that raster.
    const long d = t - starts[u];
    if (d < 0 || d % p) continue;
    const long j = d / p;
    if (j >= extra && j < nozzles) out[found++] = {u, static_cast<int>(j)};
  }
  return found;
}

// Override counts: c1 masks the slots that a later pass of the same raster
// phase does not reach, c2 bounds the slots this pass still completes.
struct Counts {
  int c1, c2;
  bool paired;
  // Position of the first later pass standing over the raster, or -1 when paired is false.
  int pair_pass;
};

// Walks the starts of up to k * p later passes and notes which of them stand over the raster one
// pitch below this pass's last nozzle. Their nozzle numbers tell where the passes overlap, which
// gives both slot counts. The walk is cut at kMaxPassStarts and at the first missing feed.
Counts override_counts(RasterContext* ctx, int region, int index, i32 start) {
  const RasterRegion& g = ctx->regions[region][ctx->pass.set];
  const NozzleBlock& b = g.nozzles;
  const int p = ctx->page.pitch;
  const int nozzles = block_slots(b);
  const int k = b.pass_override != -1 ? b.pass_override : b.passes;
  int n = k * p;
  if (n > kMaxPassStarts) n = kMaxPassStarts;
  long list[kMaxPassStarts];
  long s = start;
  int listed = 0;
  for (int u = 0; u < n; ++u) {
    int f = 0;
    const bool ok = region == 1
                        ? feed_of(ctx, 1, index + u + (b.mode_row == kModeRowRotating ? 2 : 0), &f)
                        : feed_of(ctx, kRegionAfter[region], index + 1 + u, &f);
    if (!ok) break;
    s += f;
    list[listed++] = s;
  }
  const long t = start + static_cast<long>(nozzles) * p;
  Pair pairs[kMaxPassStarts];
  const int found = pairs_over(list, listed, t, b.extra, nozzles, p, pairs, kMaxPassStarts);
  Counts c{0, nozzles, found > 0, found > 0 ? pairs[0].pass : -1};
  const bool last_cycle = k == 1 || index >= (k - 1) * p;
  // With 100 nozzles, no extra and nozzle 40 of the later pass on raster t, that pass's nozzle 0
  // stands on this pass's slot 60. Slots 0 to 59 are out of its reach, so c1 is 60.
  if (last_cycle) c.c1 = found ? nozzles - (pairs[0].nozzle - b.extra) : nozzles;
  int v;
  if (region == 1) {
    // One more than the earlier passes of region 1 in this pass's phase.
    v = 1;
    long sq = g.first_raster;
    for (int q = 0; q < index; ++q) {
      if (floor_mod(sq, p) == floor_mod(start, p)) ++v;
      int f = 0;
      if (!feed_of(ctx, 1, q, &f)) break;
      sq += f;
    }
  } else {
    v = index / p + 1;
  }
  // Uses the v-th pair, so each earlier pass of the same phase moves the bound on to a later
  // partner. With fewer than v pairs, c2 stays at the full nozzle count.
  if (v >= 1 && v <= found)
    c.c2 = nozzles - (pairs[v - 1].nozzle - b.extra) + (k == 1 ? b.overlap : 0);
  return c;
}

// Region 0 with several masks: stop at the first later pass that stands
// over the raster below this one with the same mask.
int lower_region0(RasterContext* ctx, i32 start, u16 mask, int c2) {
  const RasterRegion& r0 = ctx->regions[0][ctx->pass.set];
  const RasterRegion& r1 = ctx->regions[1][ctx->pass.set];
  const RasterRegion& r2 = ctx->regions[2][ctx->pass.set];
  const int p = ctx->page.pitch;
  const int nozzles = block_slots(r0.nozzles);
  const long t = start + static_cast<long>(nozzles) * p;
  // Gives the slot of this pass that faces the other pass's first usable nozzle, or -1 if the
  // masks differ or that pass has no usable nozzle on raster t.
  const auto check = [&](long s, int m, const NozzleBlock& b) -> int {
    if (m != mask) return -1;
    const long d = t - s;
    if (d < 0 || d % p) return -1;
    const long j = d / p;
    if (j < b.extra || j >= block_slots(b)) return -1;
    return nozzles - (static_cast<int>(j) - b.extra);
  };
  // The rest of region 0.
  const int left = r0.pass_limit - ctx->pass.pass_index - 1;
  const int body = r2.nozzles.passes * p;
  long s = start;
  for (int u = 0; u < left && u < body; ++u) {
    int f = 0;
    if (!feed_of(ctx, 0, ctx->pass.pass_index + u, &f)) break;
    s += f;
    const int r = check(s, table_mask(ctx, 0, ctx->pass.pass_counter + 1 + u), r0.nozzles);
    if (r >= 0) return r;
  }
  // Region 1, when it starts below this pass's raster.
  if (r1.pass_limit > 0 && r1.first_raster >= t && r1.mask.count > 1) {
    int from = 1;
    if (r1.feed_rule == kRuleSequence) from = 0;
    if (r1.feed_rule == kRuleLowerRegion) from = r0.pass_limit;
    s = r1.first_raster;
    for (int u = 0; u < r1.nozzles.passes * p; ++u) {
      const int r = check(s, table_mask(ctx, 1, u), r1.nozzles);
      if (r >= 0) return r;
      int f = 0;
      if (!feed_of(ctx, 1, from + u, &f)) break;
      s += f;
    }
  }
  // The body.
  s = r2.first_raster;
  // Starts past t cannot reach back to it. A feed of zero or less ends the walk, because s would
  // no longer advance towards t.
  for (int u = 0; s <= t && u < kMaxPassStarts * 16; ++u) {
    const int r = check(s, table_mask(ctx, 2, u), r2.nozzles);
    if (r >= 0) return r;
    int f = 0;
    if (!feed_of(ctx, 2, u + 1, &f) || f <= 0) break;
    s += f;
  }
  return c2;
}

// Region 1 with several masks: when the body would print the paired raster
// with another mask, stop at a later pass with this mask a whole number of
// nozzles down.
int lower_region1(RasterContext* ctx, int index, i32 start, u16 mask, const Counts& oc) {
  const RasterRegion& r1 = ctx->regions[1][ctx->pass.set];
  const RasterRegion& r2 = ctx->regions[2][ctx->pass.set];
  const int p = ctx->page.pitch;
  // Without a partner, or when the body's partner pass has this very mask, the bound from the
  // override counts already holds.
  if (!oc.paired || table_mask(ctx, 2, oc.pair_pass) == mask) return oc.c2;
  const int shift = r1.nozzles.mode_row == kModeRowRotating ? 3 : 0;
  long s = r1.first_raster;
  for (int q = 0; q < r1.nozzles.passes * p; ++q) {
    // The walk begins at the first pass of region 1 to keep s correct, but just passes after index
    // count. With start 10, a pitch of 4, a match at raster 50 and extra 2, the bound is 10 + 2 =
    // 12.
    if (q > index && table_mask(ctx, 1, q) == mask && s > start && (s - start) % p == 0)
      return static_cast<int>((s - start) / p) + r1.nozzles.extra;
    int f = 0;
    if (!feed_of(ctx, 1, q + shift, &f)) break;
    s += f;
  }
  const int e2 = r2.nozzles.extra;
  s = r2.first_raster;
  for (int q = 0; q < r2.nozzles.passes * p; ++q) {
    const long d = static_cast<long>(e2) * p + s - static_cast<long>(e2) * p - start;
    if (table_mask(ctx, 2, q) == mask && d > 0 && d % p == 0)
      return static_cast<int>(d / p) + r1.nozzles.extra;
    int f = 0;
    if (!feed_of(ctx, 2, q + 1, &f)) break;
    s += f;
  }
  return oc.c2;
}

// Marks regions 0 and 1. Slots below c1 and from c1 to c2 differ in whether the mask applies;
// slots from c2 on are idle. Whether the pass completes a raster is read from the dots its line
// already has.
int mark_top_region(RasterContext* ctx, PassRecord* pass, int region, int index, int first) {
  const RasterRegion& g = ctx->regions[region][ctx->pass.set];
  const NozzleBlock& b = g.nozzles;
  const int p = ctx->page.pitch;
  const int nozzles = block_slots(b);
  const u16 mask = pass->mask;
  const bool flag = mask != 0xFFFF;
  int c1, c2;
  if (region == 0) {
    c1 = b.overlap < b.feed ? b.overlap : b.feed;
    if (b.pass_override != -1) c1 = override_counts(ctx, 0, index, pass->start).c1;
    c2 = nozzles;
    if (g.mask.count > 1) c2 = lower_region0(ctx, pass->start, mask, c2);
  } else {
    const Counts oc = override_counts(ctx, 1, index, pass->start);
    c1 = oc.c1;
    c2 = oc.c2;
    if (g.mask.count > 1) c2 = lower_region1(ctx, index, pass->start, mask, oc);
  }
  // Slots may stand above raster 0 by up to the group span times the pitch; higher ones are idle
  // and need no line.
  const long above = -static_cast<long>(raster_group_span(ctx)) * p;
  for (int s = 0; s < pass->slot_count; ++s) {
    NozzleSlot& slot = pass->slots[s];
    if (s >= nozzles || s >= c2 || s < b.extra || s < first || slot.raster < above) {
      set_idle(slot);
      continue;
    }
    const RasterLine* line = line_find(ctx, slot.raster);
    if (!line) {
      // A raster not taken in yet just idles its nozzle. An older raster without a line means it
      // was released or dropped while still needed, so the pass fails.
      if (slot.raster > ctx->pass.last_taken) {
        set_idle(slot);
        continue;
      }
      return raster_fail(ctx, kRasterErrRegion);
    }
    const bool masked = s < c1 ? (b.passes != 1 && flag) : flag;
    // Printed dots 0x5555 and mask 0xAAAA together fill 0xFFFF, so the line can be released after
    // this pass. The printed field is only read here, not updated.
    set_print(slot, masked, (line->printed | mask) == 0xFFFF);
  }
  return 1;
}

// Decides from slot numbers alone, without looking at lines. With feed 80, overlap 20 and no extra
// or override, slots 0 to 19 are masked and complete their rasters, 20 to 79 print unmasked and
// complete them, and 80 to 99 are masked and leave theirs open.
int mark_body_region(RasterContext* ctx, PassRecord* pass, int index, int first) {
  const RasterRegion& g = ctx->regions[2][ctx->pass.set];
  const NozzleBlock& b = g.nozzles;
  const SetInfo& set = ctx->sets[ctx->pass.set];
  const int nozzles = block_slots(b);
  const bool flag = pass->mask != 0xFFFF;
  int c = b.overlap < b.feed ? b.overlap : b.feed;
  if (b.pass_override != -1) c = override_counts(ctx, 2, index, pass->start).c1;
  const bool two_sets = ctx->set_count == 2;
  bool ended = false;
  for (int s = 0; s < pass->slot_count; ++s) {
    NozzleSlot& slot = pass->slots[s];
    if (!ended) {
      const bool in_bound = slot.raster <= ctx->pass.last_taken &&
                            slot.raster < ctx->page.page_rows &&
                            (!set.offset_flag || slot.raster < set.second_start + set.nozzle_span);
      // Once one slot is out of bounds the rest of the pass is idle, without further raster tests.
      if (!in_bound) ended = true;
    }
    // NOLINTNEXTLINE(bugprone-branch-clone): the slots in nozzle order, idle at both ends
    if (ended || s >= nozzles || s < b.extra || (two_sets && s < first)) {
      set_idle(slot);
    } else if (s < c) {
      set_print(slot, flag, true);
    } else if (s < b.feed + b.extra) {
      set_print(slot, false, true);
    } else if (s < b.feed + b.extra + b.overlap) {
      set_print(slot, flag, false);
    } else {
      set_idle(slot);
    }
  }
  return 1;
}

int mark_bottom_region(RasterContext* ctx, PassRecord* pass, int index, int first) {
  const RasterRegion& g = ctx->regions[3][ctx->pass.set];
  const NozzleBlock& b = g.nozzles;
  const int p = ctx->page.pitch;
  const int nozzles = block_slots(b);
  const u16 mask = pass->mask;
  const bool flag = mask != 0xFFFF;
  const bool weave = ctx->page.weave_switch != 0;
  bool ended = false;
  for (int s = 0; s < pass->slot_count; ++s) {
    NozzleSlot& slot = pass->slots[s];
    // With the weave switch on, just the intake limits the slots; otherwise the page's rows do so
    // as well.
    if (!ended)
      ended = slot.raster > ctx->pass.last_taken || (!weave && slot.raster >= ctx->page.page_rows);
    if (ended || s >= nozzles || s < b.extra || s < first) {
      set_idle(slot);
      continue;
    }
    // With a single pass per raster each printing slot completes its raster, and the mask applies
    // just to the first overlap nozzles of the first p passes.
    if (b.passes < 2) {
      const bool masked = flag && index < p && s - b.extra < b.overlap;
      set_print(slot, masked, true);
      continue;
    }
    const RasterLine* line = line_find(ctx, slot.raster);
    if (!line) return raster_fail(ctx, kRasterErrRegion);
    set_print(slot, flag, (line->printed | mask) == 0xFFFF);
  }
  return 1;
}

// Marks regions 4 and 5, which stop at paper_rows. They differ in the trailing overlap: region 4
// leaves those rasters open, while region 5 checks the dots printed so far and idles a nozzle
// whose line is gone.
int mark_end_region(RasterContext* ctx, PassRecord* pass, int region, int first) {
  const RasterRegion& g = ctx->regions[region][ctx->pass.set];
  const NozzleBlock& b = g.nozzles;
  const int nozzles = block_slots(b);
  const u16 mask = pass->mask;
  const bool flag = mask != 0xFFFF;
  // With more than one pass the mask covers the whole feed range, so the unmasked branch below
  // matches no slot.
  const int masked_run = b.passes == 1 ? b.overlap : b.feed;
  bool ended = false;
  for (int s = 0; s < pass->slot_count; ++s) {
    NozzleSlot& slot = pass->slots[s];
    if (!ended) ended = slot.raster >= ctx->page.paper_rows;
    // NOLINTNEXTLINE(bugprone-branch-clone): the slots in nozzle order, idle at both ends
    if (ended || s >= nozzles || s < b.extra || s < first) {
      set_idle(slot);
    } else if (s < b.extra + masked_run) {
      set_print(slot, flag, true);
    } else if (s < b.feed + b.extra) {
      set_print(slot, false, true);
    } else if (s < b.feed + b.extra + b.overlap) {
      if (region == 4) {
        set_print(slot, flag, false);
      } else {
        const RasterLine* line = line_find(ctx, slot.raster);
        if (!line) {
          set_idle(slot);
        } else {
          set_print(slot, flag, (line->printed | mask) == 0xFFFF);
        }
      }
    } else {
      set_idle(slot);
    }
  }
  return 1;
}

}  // namespace

// Chooses the mask from the slot's line and the region's tables. Returns 0 if there is no line,
// its dots are all printed, or no mask can be derived; weave_mark_pass then idles the whole pass.
int weave_choose_mask(RasterContext* ctx, const NozzleSlot* slot, int region, int pass_index,
                      u16* mask) {
  const RasterRegion& g = ctx->regions[region][ctx->pass.set];
  int k = g.nozzles.passes, o = g.nozzles.overlap;
  if (g.nozzles.pass_override != -1) {
    k = g.nozzles.pass_override;
    // A non-zero overlap keeps an overridden region out of the full-mask shortcut below.
    o = 1;
  }
  const RasterLine* line = line_find(ctx, slot->raster);
  if (!line || line->printed == 0xFFFF) return 0;
  if (o == 0) {
    *mask = 0xFFFF;
    return 1;
  }
  const bool has_sequence = g.mask.values && g.mask.count > 0;
  if (k == 4 || k == 8) {
    if (region == 3 || region == 5) {
      // Prints the dots that are still open: printed 0x7777 leaves the mask 0x8888.
      u16 m = static_cast<u16>(~line->printed);
      const int row = g.nozzles.mode_row;
      if (normalizes_masks(row)) {
        if (!weave_normalize_mask(&m, k, ctx->page.bits_per_dot)) return 0;
      }
      *mask = m;
      return 1;
    }
    if (!has_sequence) return 0;
    *mask = static_cast<u16>(g.mask.values[floor_mod(pass_index, g.mask.count)]);
    return 1;
  }
  // The table comes first, then the dots still open, and on an untouched line the two default
  // masks alternate with the pass index.
  if (has_sequence) {
    *mask = static_cast<u16>(g.mask.values[floor_mod(pass_index, g.mask.count)]);
  } else if (line->printed) {
    *mask = static_cast<u16>(~line->printed);
  } else {
    *mask = pass_index % 2 ? ctx->default_mask : ctx->default_mask_inverse;
  }
  return 1;
}

// Reduces a mask to one dot phase of the period, so 0x3333 becomes 0x1111 for period 4 at 1 bit
// per dot. Returns 0 without changing the caller's mask when no phase can be picked or the
// combination is not handled.
int weave_normalize_mask(u16* mask, int period, int bits_per_dot) {
  u16 m = *mask;
  if (period == 4 && bits_per_dot == 1) {
    if (m == 0x1111 || m == 0x2222 || m == 0x4444 || m == 0x8888) return 1;
    if (m & 0x1)
      m = 0x1111;
    else if (m & 0x2)
      m = 0x2222;
    else if (m & 0x4)
      m = 0x4444;
    else
      return 0;
  } else if (period == 4 && bits_per_dot == 2) {
    if (m == 0x0303 || m == 0x0C0C || m == 0x3030 || m == 0xC0C0) return 1;
    if (m & 0x0003)
      m = 0x0303;
    else if (m & 0x000C)
      m = 0x0C0C;
    else if (m & 0x0030)
      m = 0x3030;
    else
      return 0;
  } else if (period == 8 && bits_per_dot == 2) {
    for (int f = 0; f < 8; ++f)
      if (m == (0x3 << (2 * f))) return 1;
    // Keeps the highest non-empty nibble: a full one shrinks to its upper dot, a partial one stays
    // as it is. 0x0F30 becomes 0x0C00 and 0x033F becomes 0x0300.
    if (m < 0x1000) {
      const u16 nibbles[] = {0x0F00, 0x00F0, 0x000F};
      const u16 upper[] = {0x0C00, 0x00C0, 0x000C};
      bool kept = false;
      for (int i = 0; i < 3 && !kept; ++i) {
        if (!(m & nibbles[i])) continue;
        m = (m & nibbles[i]) == nibbles[i] ? upper[i] : static_cast<u16>(m & nibbles[i]);
        kept = true;
      }
      if (!kept) return 0;
    } else {
      // The same rule for the top nibble: 0xF000 and above become 0xC000, and 0x3FFF becomes
      // 0x3000.
      m = m >= 0xF000 ? 0xC000 : static_cast<u16>(m & 0xF000);
    }
  } else {
    return 0;
  }
  *mask = m;
  return 1;
}

// Finds the deciding slot, chooses the mask and hands the slots to the marker of the region. A
// pass without a usable slot or mask is not an error: its slots go idle, its mask becomes 0 and
// the result is 1.
int weave_mark_pass(RasterContext* ctx, PassRecord* pass, int region, int pass_index) {
  if (region < 0 || region > 5) return raster_fail(ctx, kRasterErrRegion);
  const RasterRegion& g = ctx->regions[region][ctx->pass.set];
  const SetInfo& set = ctx->sets[ctx->pass.set];
  int nozzles = block_slots(g.nozzles);
  // The markers walk slot_count slots and the search below walks the region's nozzles, so the
  // record must be at least that long.
  if (nozzles > pass->slot_count) return raster_fail(ctx, kRasterErrRegion);

  // The first slot whose raster has a line decides the mask (in an offset
  // set only from the second-set start on).
  int first = -1;
  for (int s = 0; s < nozzles && first < 0; ++s) {
    const i32 r = pass->slots[s].raster;
    if (set.offset_flag && region == 2 && r < set.second_start + set.offset) continue;
    if (line_find(ctx, r)) first = s;
  }
  u16 mask = 0;
  if (first < 0 || !weave_choose_mask(ctx, &pass->slots[first], region, pass_index, &mask)) {
    for (int s = 0; s < pass->slot_count; ++s)
      set_idle(pass->slots[s]);
    pass->mask = 0;
    return 1;
  }
  // Must be stored before the markers run, since they take the mask from the pass record.
  pass->mask = mask;
  int ok;
  switch (region) {
    case 0:
    case 1:
      ok = mark_top_region(ctx, pass, region, pass_index, first);
      break;
    case 2:
      ok = mark_body_region(ctx, pass, pass_index, first);
      break;
    case 3:
      ok = mark_bottom_region(ctx, pass, pass_index, first);
      break;
    default:
      ok = mark_end_region(ctx, pass, region, first);
      break;
  }
  // Clears the line pointers even when marking failed, so no slot keeps one from an earlier use of
  // the record.
  for (int s = 0; s < pass->slot_count; ++s)
    pass->slots[s].line = nullptr;
  return ok;
}
