// Pass scheduler: feed rules, region boundaries and the pass state reset.
//
// A page is printed in passes: after each pass the paper advances by a feed
// and the rasters between the nozzles of one pass are filled by later
// passes. Six regions divide the page (lead-in, top, body, bottom, end and
// run-out); each has its own feed rule, nozzle block and masks.

#include <cstdint>
#include <cstdlib>

#include "core/port/port.h"
#include "core/raster/raster-private.h"

namespace {

constexpr int kMaxRuleDepth = 8;  // some rules refer to other regions' rules
// Longest run of passes a feed sum walks one by one; region pass limits
// that need summing stay far below it (pitch x passes <= 96).
constexpr int kMaxSummedPasses = 1 << 20;

int floor_mod(long a, long b) {
  const long m = a % b;
  return static_cast<int>(m < 0 ? m + b : m);
}

bool positive_limit(const RasterRegion& r) {
  return r.pass_limit > 0;
}

// The feed after pass i of region r of set s under `rule`.
bool feed_at(RasterContext* ctx, int set, int region, int rule, long i, int* feed, int depth) {
  if (depth > kMaxRuleDepth || region < 0 || region > 5) return false;
  const RasterRegion& g = ctx->regions[region][set];
  const int p = ctx->page.pitch;
  switch (rule) {
    case kRuleOneRaster:
      *feed = 1;
      return true;
    case kRuleThreeRasters:
      *feed = 3;
      return true;
    case kRuleFiveRasters:
      *feed = 5;
      return true;
    case kRuleLikeBody:
      if (region == 1 || region == 3) {
        const RasterRegion& body = ctx->regions[2][set];
        if (body.feed_rule == kRuleLikeBody) {
          *feed = body.nozzles.feed;
          return true;
        }
        return feed_at(ctx, set, 2, body.feed_rule, i, feed, depth + 1);
      }
      *feed = g.nozzles.feed;
      return true;
    case kRuleSequence: {
      if (!g.feed.values || g.feed.count <= 0) return false;
      const int v = g.feed.values[floor_mod(i, g.feed.count)];
      if (v < 0) return false;
      *feed = v;
      return true;
    }
    case kRuleEveryPasses: {
      const int passes = g.nozzles.passes > 0 ? g.nozzles.passes : 1;
      *feed = (i + 1) % passes == 0 ? 1 : 0;
      return true;
    }
    case kRuleLowerRegion:
      for (int r = region - 1; r >= 0; --r)
        if (positive_limit(ctx->regions[r][set]))
          return feed_at(ctx, set, r, ctx->regions[r][set].feed_rule, i, feed, depth + 1);
      return false;
    case kRuleFeedNozzles:
      *feed = g.nozzles.feed;
      return true;
    case kRuleNoFeed:
      *feed = 0;
      return true;
    case kRuleBodyAhead: {
      const RasterRegion& body = ctx->regions[2][set];
      if (!body.feed.values || body.feed.count <= 0) return false;
      const int v = body.feed.values[floor_mod(i + p - 1, body.feed.count)];
      if (v < 0) return false;
      *feed = v;
      return true;
    }
    case kRuleHigherRegion:
      if (region == 0) return false;
      for (int r = region + 1; r <= 5; ++r)
        if (positive_limit(ctx->regions[r][set]))
          return feed_at(ctx, set, r, ctx->regions[r][set].feed_rule, i, feed, depth + 1);
      return false;
    default:  // kRuleInvalid and anything unknown
      return false;
  }
}

bool varying_rule(int rule) {
  return rule == kRuleSequence || rule == kRuleEveryPasses || rule == kRuleLowerRegion ||
         rule == kRuleBodyAhead || rule == kRuleHigherRegion;
}

// Sum of the feeds of passes first .. first + n - 1 (no error code of its
// own for n <= 0 or kRuleLikeBody in regions 0 and 5).
bool feed_sum(RasterContext* ctx, int set, int region, int rule, long first, long n, long* sum) {
  *sum = 0;
  if (n <= 0 || n > kMaxSummedPasses) return false;
  const RasterRegion& g = ctx->regions[region][set];
  if (rule == kRuleLikeBody) {
    if (region == 0 || region == 5) return false;
    if (region == 2 || region == 4) {
      *sum = static_cast<long>(g.nozzles.feed) * n;
      return true;
    }
    const int body_rule = ctx->regions[2][set].feed_rule;
    if (body_rule == kRuleLikeBody) {
      *sum = static_cast<long>(ctx->regions[2][set].nozzles.feed) * n;
      return true;
    }
    return feed_sum(ctx, set, 2, body_rule, first, n, sum);
  }
  if (varying_rule(rule)) {
    long total = 0;
    for (long i = 0; i < n; ++i) {
      int f = 0;
      if (!feed_at(ctx, set, region, rule, first + i, &f, 0)) {
        ctx->pass.error = kRasterErrRule;
        return false;
      }
      total += f;
    }
    *sum = total;
    return true;
  }
  int f = 0;
  if (!feed_at(ctx, set, region, rule, first, &f, 0)) {
    ctx->pass.error = kRasterErrRule;
    return false;
  }
  *sum = static_cast<long>(f) * n;
  return true;
}

// A sum over k passes that may be empty: zero passes sum to 0.
bool span_sum(RasterContext* ctx, int set, int region, long n, long* sum) {
  if (n <= 0) {
    *sum = 0;
    return true;
  }
  return feed_sum(ctx, set, region, ctx->regions[region][set].feed_rule, 0, n, sum);
}

// S of the region-span formula: the first n feeds of the region, from its
// feed sequence (cycled) when it has one, else its first feed n times.
bool region_span_feeds(RasterContext* ctx, int set, int region, long n, long* s) {
  *s = 0;
  if (n <= 0) return true;
  const RasterRegion& g = ctx->regions[region][set];
  if (g.feed.values && g.feed.count > 0) {
    long total = 0;
    for (long i = 0; i < n; ++i)
      total += g.feed.values[floor_mod(i, g.feed.count)];
    *s = total;
    return true;
  }
  int f = 0;
  if (!feed_at(ctx, set, region, g.feed_rule, 0, &f, 0)) {
    ctx->pass.error = kRasterErrRule;
    return false;
  }
  *s = static_cast<long>(f) * n;
  return true;
}

bool fits_i32(long v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}

// First raster of region 0 or 1 in the normal order (also region 0 of the
// weave-switch modes): the region reaches just far enough above the page
// for its passes to cover the top.
bool place_top_region(RasterContext* ctx, int set, int region) {
  RasterRegion& g = ctx->regions[region][set];
  const int p = ctx->page.pitch;
  if (g.feed_rule == kRuleNoFeed) {
    g.first_raster = 0;
    g.pass_limit = 0;
    return true;
  }
  if (g.pass_limit == kPassLimitUnset) g.pass_limit = g.nozzles.passes * p;
  long s = 0;
  if (!region_span_feeds(ctx, set, region, static_cast<long>(g.nozzles.passes) * p - 1, &s))
    return false;
  const long first = -(s + static_cast<long>(p) * g.nozzles.extra - p + 1) -
                     static_cast<long>(p) * raster_group_span(ctx);
  if (!fits_i32(first)) return false;
  g.first_raster = static_cast<i32>(first);
  return true;
}

// Weave-switch mode rows whose body starts where its table puts it.
bool skips_body_fitting(int mode_row) {
  switch (mode_row) {
    case 62:
    case 64:
    case kModeRowRotating:
    case 67:
    case 68:
      return true;
    default:
      return mode_row >= 116 && mode_row <= 121;
  }
}

// Lowers the body's first pass until the passes of the body stand over the
// rasters just below each pass of the top region often enough: those
// rasters are where the top region hands over to the body.
bool fit_body_start(RasterContext* ctx, int set, long e, long candidate, long* first) {
  const RasterRegion& top = ctx->regions[1][set];
  const RasterRegion& body = ctx->regions[2][set];
  const int p = ctx->page.pitch;
  const int n = top.nozzles.passes * p;
  if (n <= 0 || n > kMaxPassStarts) return false;
  long a[kMaxPassStarts];
  a[0] = top.first_raster + static_cast<long>(block_slots(top.nozzles)) * p;
  for (int i = 0; i + 1 < n; ++i) {
    int f = 0;
    if (!feed_at(ctx, set, 1, top.feed_rule, i, &f, 0)) return false;
    a[i + 1] = a[i] + f;
  }
  long highest = a[0];
  for (int i = 1; i < n; ++i)
    if (a[i] > highest) highest = a[i];

  const int extra = body.nozzles.extra;
  const int nozzles = block_slots(body.nozzles);
  const int passes = body.nozzles.passes;
  for (long c = candidate; e + 1 < c; --c) {
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
      const int need = passes - (n - 1 - i) / p;
      int have = 0;
      long b = c;
      for (int u = 0; b <= a[i] && u < kMaxSummedPasses; ++u) {
        const long d = a[i] - b;
        if (d % p == 0) {
          const long j = d / p;
          if (j >= extra && j < nozzles) ++have;
        }
        int f = 0;
        if (!feed_at(ctx, set, 2, body.feed_rule, u, &f, 0) || f <= 0) break;
        b += f;
      }
      ok = have >= need;
    }
    if (ok) {
      *first = c;
      return true;
    }
  }
  return false;
}

}  // namespace

int weave_feed_lookup(RasterContext* ctx, int pass_index, int rule, int region, int* feed) {
  if (!feed_at(ctx, ctx->pass.set, region, rule, pass_index, feed, 0))
    return raster_fail(ctx, kRasterErrRule);
  return 1;
}

int weave_feed_sum(RasterContext* ctx, int first, int n, int rule, int region, int* sum) {
  long s = 0;
  const bool ok =
      region >= 0 && region <= 5 && feed_sum(ctx, ctx->pass.set, region, rule, first, n, &s);
  if (!ok || !fits_i32(s)) {
    *sum = 0;
    return 0;
  }
  *sum = static_cast<int>(s);
  return 1;
}

int raster_group_span(const RasterContext* ctx) {
  if (ctx->page.nozzle_total <= 0) return 0;
  int span = 0;
  for (int k = 0; k < kMaxPlanes; ++k) {
    const int v = ctx->page.group_first[k] + ctx->page.group_second[k];
    if (v > span) span = v;
  }
  return span;
}

int raster_head_span(const RasterContext* ctx, int set, int region) {
  const int total = ctx->page.nozzle_total;
  const int n = total > 0 ? total : block_slots(ctx->regions[region][set].nozzles);
  return ctx->page.pitch * n;
}

int weave_setup_regions(RasterContext* ctx) {
  RasterPageInfo& pg = ctx->page;
  const int p = pg.pitch;
  const int span = raster_group_span(ctx);
  const bool weave = pg.weave_switch != 0;

  // Regions 0 and 1.
  for (int s = 0; s < ctx->set_count; ++s) {
    RasterRegion& r0 = ctx->regions[0][s];
    RasterRegion& r1 = ctx->regions[1][s];
    if (!weave) {
      r0.pass_limit = 0;
      r0.first_raster = 0;
      if (!place_top_region(ctx, s, 1)) return 0;
    } else {
      if (!place_top_region(ctx, s, 0)) return 0;
      long sum = 0;
      if (!span_sum(ctx, s, 0, r0.pass_limit, &sum)) return 0;
      r1.pass_limit = r1.nozzles.passes * p;
      if (!fits_i32(r0.first_raster + sum)) return 0;
      r1.first_raster = static_cast<i32>(r0.first_raster + sum);
    }
  }

  // Region 3.
  for (int s = 0; s < ctx->set_count; ++s) {
    RasterRegion& r3 = ctx->regions[3][s];
    if (r3.pass_limit == kPassLimitUnset) r3.pass_limit = r3.nozzles.passes * p;
    if (r3.feed_rule == kRuleNoFeed) {
      r3.first_raster = pg.page_rows;
      r3.pass_limit = 0;
    } else {
      long nozzles = block_slots(ctx->regions[2][s].nozzles);
      if (r3.percent != kPercentFull) nozzles -= 1;
      if (weave) nozzles += span;
      r3.first_raster = static_cast<i32>(pg.page_rows - p * nozzles);
    }
  }

  // Region 2, per set.
  for (int s = 0; s < 2; ++s) {
    RasterRegion& r1 = ctx->regions[1][s];
    RasterRegion& r2 = ctx->regions[2][s];
    SetInfo& set = ctx->sets[s];
    if (s >= ctx->set_count) {
      r2.pass_limit = 0;
      continue;
    }
    set.offset_flag = 0;
    if (!weave && set.offset == kSecondSetOffset) {
      long sum = 0;
      if (!region_span_feeds(ctx, s, 2, static_cast<long>(r2.nozzles.passes) * p - 1, &sum))
        return 0;
      set.offset_flag = 1;
      set.offset = static_cast<i32>(sum + static_cast<long>(p) * r2.nozzles.extra - p + 1);
    } else {
      set.offset = 0;
    }
    set.nozzle_span = p * block_slots(r2.nozzles);
    r2.pass_limit = kUnlimitedPasses;
    if (r1.pass_limit <= 0) {
      long first = 0;
      if (s == 0 && pg.nozzle_total > 0) {
        if (pg.mode_offset != kNoModeOffset) {
          first = pg.mode_offset;
        } else {
          first = -static_cast<long>(raster_head_span(ctx, s, 2));
          if (set.offset_flag) first -= set.offset;
        }
      }
      r2.first_raster = static_cast<i32>(first);
    } else {
      long sum = 0;
      if (!span_sum(ctx, s, 1, r1.pass_limit - 1, &sum)) return 0;
      const long e = r1.first_raster + sum;
      int f0 = 0;
      if (!feed_at(ctx, s, 2, r2.feed_rule, 0, &f0, 0)) return raster_fail(ctx, kRasterErrRule);
      const long candidate = e + f0;
      long first = candidate;
      if (!(weave && skips_body_fitting(r2.nozzles.mode_row)) &&
          !fit_body_start(ctx, s, e, candidate, &first))
        return raster_fail(ctx, kRasterErrRegion);
      if (!fits_i32(first)) return 0;
      r2.first_raster = static_cast<i32>(first);
    }
  }

  // Region 4: it prints only where the paper runs on past the page.
  {
    RasterRegion& r4 = ctx->regions[4][0];
    if (ctx->flags.paper_longer) {
      if (r4.feed.id != -1) return 0;
      r4.pass_limit = kUnlimitedPasses;
    } else {
      r4.pass_limit = 0;
    }
    r4.feed_rule = kRuleLikeBody;
    r4.first_raster = -p * block_slots(r4.nozzles);
    ctx->regions[4][1].pass_limit = 0;
  }

  // Region 5: the run-out of the weave-switch modes.
  ctx->regions[5][0].pass_limit = weave ? kUnlimitedPasses : 0;
  ctx->regions[5][1].pass_limit = 0;
  return 1;
}

int weave_set_region_ends(RasterContext* ctx) {
  RasterPageInfo& pg = ctx->page;
  const int p = pg.pitch;
  RasterRegion& r3 = ctx->regions[3][0];
  long last;
  if (r3.feed_rule == kRuleLikeBody || r3.feed_rule == kRuleNoFeed) {
    const int n = pg.nozzle_total > 0 ? pg.nozzle_total : block_slots(ctx->regions[2][0].nozzles);
    last = static_cast<long>(pg.page_rows) + static_cast<long>(p) * n;
    r3.first_raster = static_cast<i32>(last);
  } else {
    long sum = 0;
    if (!span_sum(ctx, 0, 3, r3.pass_limit, &sum)) return 0;
    last = r3.first_raster + sum - 1;
  }
  if (!fits_i32(last)) return 0;
  for (int s = 0; s < ctx->set_count; ++s) {
    for (int r = 0; r <= 3; ++r)
      ctx->regions[r][s].last_raster = static_cast<i32>(last);
    for (int r = 4; r <= 5; ++r) {
      const long base = last > pg.paper_rows ? last : pg.paper_rows;
      ctx->regions[r][s].last_raster =
          static_cast<i32>(base - static_cast<long>(p) * ctx->regions[r][s].nozzles.extra);
    }
  }
  return 1;
}

void raster_reset_passes(RasterContext* ctx) {
  RasterPageInfo& pg = ctx->page;
  PassState& ps = ctx->pass;
  const int l0 = pg.nozzle_total <= 0 ? -1 : -(raster_group_span(ctx) * pg.pitch) - 1;
  ps.pass_counter = -1;
  ps.region = 0;
  ps.pass_index = -1;
  ps.set = 0;
  ps.set_state = 0;
  ps.set_bound_a = pg.paper_rows;
  ps.set_bound_b = pg.paper_rows;
  ps.position = 0;
  ps.error = 0;
  ps.page_started = 0;
  ps.ink_group = 0;
  ps.last_taken = l0;
  ps.last_start = l0;
  for (auto* rec : ctx->records)
    if (rec) rec->start = l0;
  pg.first_printed = l0;
  for (int g = 0; g < kMaxPitch; ++g) {
    ctx->phase_ink[g] = 0;
    ctx->phase_cursor[g] = 0;
    ps.next_data[g] = ctx->flags.sparse ? l0 : 0;
  }
  ctx->flags.end_of_page = 0;
  ctx->flags.compression = 0;
  ps.pending_advance = 1;
  ctx->freed_below = l0 + 1;
  ctx->stall_passes = 0;
}

PassRecord* pass_alloc(int slots) {
  if (slots <= 0) return nullptr;
  auto* rec = static_cast<PassRecord*>(os_alloc(sizeof(PassRecord)));
  if (!rec) return nullptr;
  rec->slots = static_cast<NozzleSlot*>(os_alloc(static_cast<long>(slots) * sizeof(NozzleSlot)));
  if (!rec->slots) {
    os_free(rec);
    return nullptr;
  }
  rec->slot_count = slots;
  return rec;
}

int pass_free(PassRecord* record) {
  if (record) {
    os_free(record->slots);
    os_free(record);
  }
  return 1;
}
