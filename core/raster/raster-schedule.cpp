// Pass scheduler, running half: where the next pass stands, which region
// and which weave set are in force, and the transitions into the bottom,
// end and run-out regions.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/raster/raster-private.h"

namespace {

// C++ rounds division toward zero, so a plain % would give a negative rest for rasters above the
// page. With b above 0 the result stays in 0 .. b - 1: -1 by 5 gives 4.
int floor_mod(long a, long b) {
  const long m = a % b;
  return static_cast<int>(m < 0 ? m + b : m);
}

// The rule comes from the set in force (pass.set), so the same region and index can give another
// feed after a set change. Results other than 1 count as failure.
bool feed(RasterContext* ctx, int region, long i, int* out) {
  const RasterRegion& g = ctx->regions[region][ctx->pass.set];
  return weave_feed_lookup(ctx, static_cast<int>(i), g.feed_rule, region, out) == 1;
}

// The lookup takes its set from the pass state, so the set is swapped in for the call and put back
// on failure too.
bool feed_in_set(RasterContext* ctx, int set, int region, long i, int* out) {
  const int saved = ctx->pass.set;
  ctx->pass.set = set;
  const bool ok = feed(ctx, region, i, out);
  ctx->pass.set = saved;
  return ok;
}

// Sum of a region's feeds over passes 0 .. n - 1 (0 for no passes).
bool feeds_over(RasterContext* ctx, int region, long n, long* sum) {
  *sum = 0;
  for (long i = 0; i < n; ++i) {
    int f = 0;
    // A failed lookup leaves a partial sum behind; callers must drop it and pass the failure on.
    if (!feed(ctx, region, i, &f)) return false;
    *sum += f;
  }
  return true;
}

template <std::size_t N>
bool in_list(int v, const int (&list)[N]) {
  for (int x : list)
    if (x == v) return true;
  return false;
}

// Mode rows of the weave-switch modes by what their transitions do with the
// feed sequences (the transition code kTransitionByModeRow).
// Region 5's sequence runs backwards after the end region.
constexpr int kRowsReverseRunOut[] = {62, 64, 65, 107, 117, 121};
// Region 3's sequence is reversed on even pass counters, or on odd ones.
constexpr int kRowsReverseOnEven[] = {62, 64, 65, 107, 113, 117, 121};
constexpr int kRowsReverseOnOdd[] = {67, 68, 108, 116, 118, 119, 120};
// (kModeRowRotating: region 3's sequence is rotated by 2 on even pass
// counters, a pass fewer; region 5 steps a raster on or rotates its own.)
// The feed into region 3 is 2 after a body feed of 13, else 3.
constexpr int kRowShortFeed = 97;
// Region 5 starts a raster after or before region 3's end, by the pass
// counter; or right at its end.
constexpr int kRowsRunOutBeside[] = {62, 65, 107, 117, 121};
constexpr int kRowsRunOutAtEnd[] = {108, 113};
// Modes whose bottom region's pass limit divides by its first feed.
constexpr int kRowsLimitByFeed[] = {10, 29, 52, 53, 55, 56};

// Works in place, so a second call restores the old order. Sequences of 0 or 1 values stay as they
// are; with more, values must not be null, which the callers check first.
void reverse_sequence(RasterSequence* s) {
  for (int a = 0, b = s->count - 1; a < b; ++a, --b) {
    const i32 t = s->values[a];
    s->values[a] = s->values[b];
    s->values[b] = t;
  }
}

// The reference belongs to the set in force at the call; fetch it again after pass.set changes.
RasterRegion& region_of(RasterContext* ctx, int r) {
  return ctx->regions[r][ctx->pass.set];
}

// The value an end region's code gives on entering region 4 (its rows are
// the EndRegionTable's).
bool end_region_value(RasterContext* ctx, int* v) {
  const RasterRegion& r4 = region_of(ctx, 4);
  const int rem = ctx->page.remaining;
  const int code = r4.percent;
  if (code >= 0) {
    *v = code;
    return true;
  }
  // A negative code other than kTransitionKeep caps the remaining rasters: code -5 gives 3 with 3
  // remaining and 5 with 9 remaining.
  if (code != kTransitionKeep) {
    *v = -code < rem ? -code : rem;
    return true;
  }
  switch (r4.nozzles.mode_row) {
    case 1:
      *v = rem + 1 < 6 ? rem + 1 : 6;
      return true;
    case 18:
      *v = rem;
      return true;
    case 24:
    // Folds the remainder into 6 .. 10 in steps of 5: 8 stays 8, 12 becomes 7, and 0 becomes 10
    // because floor_mod(-1, 5) is 4.
    case 25:
      *v = floor_mod(rem - 1, 5) + 6;
      return true;
    case 26:
    case 27:
      *v = rem > 5 ? floor_mod(rem - 1, 5) + 6 : rem;
      return true;
    case 29:
    case 30:
    case 39:
      *v = rem + 2;
      return true;
    default:
      // A row without a case has no value; switch_regions turns this into kRasterErrRule.
      return false;
  }
}

// Moves through the regions from the current one while the pass index has
// used up its region or the region ends before the start.
bool switch_regions(RasterContext* ctx, long* start) {
  // Loops rather than stepping once, because the region just entered may itself have no passes or
  // end above its own start. The first region that passes the test keeps its start.
  PassState& ps = ctx->pass;
  for (;;) {
    const RasterRegion& g = region_of(ctx, ps.region);
    if (ps.pass_index < g.pass_limit && g.last_raster >= *start) return true;
    const int from = ps.region;
    // Region 5 is the last one. The number is held at 5 so that later indexing stays inside the
    // regions array, and raster_fail's 0 becomes false.
    if (++ps.region > 5) {
      ps.region = 5;
      return raster_fail(ctx, kRasterErrDone) != 0;
    }
    ps.pass_index = 0;
    RasterRegion& next = region_of(ctx, ps.region);
    *start = next.first_raster;
    // The walk goes through region 4 even when that has no passes, so region 5 is entered with
    // from equal to 4 also in a page without an end region.
    if (from == 4 && ps.region == 5 && next.percent == kTransitionByModeRow &&
        in_list(next.nozzles.mode_row, kRowsReverseRunOut) && next.feed.values)
      reverse_sequence(&next.feed);
    // Region 4 starts relative to the last printed pass, not at its first_raster. The pass limit
    // is tested first so that an empty region 4 with no known value is stepped over instead of
    // failing.
    if (ps.region == 4 && next.pass_limit > 0) {
      int v = 0;
      if (!end_region_value(ctx, &v)) return raster_fail(ctx, kRasterErrRule) != 0;
      *start = ps.last_start + next.nozzles.feed + v;
    }
  }
}

// Counts (pass, nozzle) pairs that stand over raster `a`.
int pairs_over(long a, const long* starts, int count, int extra, int nozzles, int p) {
  // Nozzle j of a pass stands at start + j * p. With pitch 4, a pass at 10 reaches raster 22 with
  // nozzle 3 (12 / 4); raster 23 is out of phase and is not counted. Nozzles below extra do not
  // count either.
  int have = 0;
  for (int u = 0; u < count; ++u) {
    const long d = a - starts[u];
    if (d < 0 || d % p) continue;
    const long j = d / p;
    if (j >= extra && j < nozzles) ++have;
  }
  return have;
}

// Fits the start t of the bottom region below the last body passes: the
// rasters the body would still have reached must be covered by region 3.
long fit_bottom_start(RasterContext* ctx, long next_body) {
  RasterPageInfo& pg = ctx->page;
  const int p = pg.pitch;
  RasterRegion& body = region_of(ctx, 2);
  RasterRegion& bottom = region_of(ctx, 3);
  const int n = body.nozzles.passes * p;
  // With no usable round of passes, or one too long for the arrays, a start past next_body is
  // returned, which makes the caller go on with the body.
  if (n <= 0 || n > kMaxPassStarts) return next_body + 1;
  long a[kMaxPassStarts];
  a[0] = next_body;
  // The starts the body would take next, pass after pass.
  for (int i = 0; i + 1 < n; ++i) {
    int f = 0;
    // next_body already includes the feed at pass_index, so the following starts begin with the
    // feed at pass_index + 1.
    if (!feed(ctx, 2, ctx->pass.pass_index + 1 + i, &f)) return next_body + 1;
    a[i + 1] = a[i] + f;
  }
  // Starts past the page end stand for the rasters of their phase the page
  // still has: fold them back onto it.
  for (int i = 0; i < n; ++i)
    while (a[i] >= pg.page_rows && a[i] - p >= 0)
      a[i] -= p;
  const int extra = bottom.nozzles.extra;
  const int nozzles = block_slots(bottom.nozzles);
  const int passes = bottom.nozzles.passes;
  const long limit = next_body + static_cast<long>(p) * body.nozzles.extra;
  long b[kMaxPassStarts];
  for (long t = bottom.first_raster; t <= limit; ++t) {
    b[0] = t;
    int count = 1;
    for (; count < n; ++count) {
      int f = 0;
      // A failed feed just ends the list; the fit is then judged on the starts found so far.
      if (!feed(ctx, 3, count - 1, &f)) break;
      b[count] = b[count - 1] + f;
    }
    bool ok = true;
    // The last p starts need all passes, each group of p before them one fewer. With pitch 4 and 2
    // passes (n = 8), starts 0 to 3 need 1 pass and starts 4 to 7 need 2.
    for (int i = 0; i < n && ok; ++i)
      ok = pairs_over(a[i], b, count, extra, nozzles, p) >= passes - (n - 1 - i) / p;
    if (ok) return t;
    // On longer paper, each start that does not fit lengthens the page by a raster, so the page
    // end moves along with t.
    if (ctx->flags.paper_longer) ++pg.page_rows;
  }
  // Nothing fits, or region 3's first raster already lies beyond the limit.
  return limit + 1;
}

// The start offset and pass limit of region 3 by mode row, for modes whose
// bottom region does not use the full nozzle set.
bool bottom_by_mode_row(RasterContext* ctx, int i0, long* d, long* limit) {
  // d counts from the last pass start. limit comes in holding region 3's own pass limit, and rows
  // that do not set it keep that value.
  RasterPageInfo& pg = ctx->page;
  const int p = pg.pitch;
  // Reads the row of the region in force, so the call must come before pass.region moves on to 3.
  const int row = region_of(ctx, ctx->pass.region).nozzles.mode_row;
  const int passes = region_of(ctx, 2).nozzles.passes;
  int f3 = 0, f2 = 0;
  if (!feed(ctx, 3, i0, &f3) || !feed(ctx, 2, i0, &f2)) return false;
  long rem = pg.remaining;
  const auto at_least = [](long v, long m) { return v < m ? m : v; };
  // These rows divide by region 3's feed, so a feed of 0 or less has to fail before the switch.
  if (f3 <= 0 && in_list(row, kRowsLimitByFeed)) return false;
  switch (row) {
    case 3:
      *d = f2 - 6;
      return true;
    case 4:
    case 28:
      *d = f3;
      *limit = at_least(rem - 7, 0) + 31;
      return true;
    case 8:
      *d = 11;
      *limit = 16;
      return true;
    // With 21 remaining and a feed of 5, the limit is 20 / 5 + 16 = 20 passes. Raising rem to at
    // least 1 keeps the quotient from going negative.
    case 10:
      *d = f3;
      *limit = (at_least(rem, 1) - 1) / f3 + 16;
      return true;
    case 29:
    case 52:
    case 53:
      *d = f3;
      *limit = (at_least(rem, 1) - 1) / f3 + 11;
      return true;
    case 30:
      *d = f3;
      *limit = at_least(rem - 5, 0) + 23;
      return true;
    case 47:
      *d = 13;
      *limit = 16;
      return true;
    case 55:
    case 56:
      rem = at_least(rem, 6);
      // The raised value is stored back because end_region_value reads page.remaining when region
      // 4 is entered later.
      pg.remaining = static_cast<i32>(rem);
      *d = f3;
      *limit = (rem - 1) / f3 + 5;
      return true;
    case 27:
    case 58:
    case 59:
    case 63:
    case 68:
      *d = f2;
      return true;
    case 62:
    case 69:
      *d = 45;
      return true;
    case 91:
      // Less than a pitch remaining costs one pass and starts a raster on. With pitch 4 and 6
      // remaining, the start moves by 3 and all passes x pitch passes are printed.
      if (rem < p) {
        *d = 1;
        *limit = static_cast<long>(passes) * p - 1;
      } else {
        *d = rem - p + 1;
        *limit = static_cast<long>(passes) * p;
      }
      return true;
    default:
      if ((row >= 107 && row <= 109) || (row >= 115 && row <= 117) || row == 119) {
        *d = rem < 2 ? 1 : rem - 1;
        return true;
      }
      return false;
  }
}

// Bottom transition of the weave-switch modes: region 3's transition code
// gives the feed into it, region 5's code where the run-out starts.
bool bottom_with_runout(RasterContext* ctx, int old_index, long* start) {
  PassState& ps = ctx->pass;
  RasterRegion& r2 = region_of(ctx, 2);
  RasterRegion& r3 = region_of(ctx, 3);
  RasterRegion& r5 = region_of(ctx, 5);
  const int p = ctx->page.pitch;
  // At least 1, since it serves as a divisor below.
  const int limit3 = r3.pass_limit > 0 ? r3.pass_limit : 1;
  int f = 0;
  // The body's feed is the default: kTransitionKeep, and a mode row that none of the lists name,
  // leave f at this value.
  if (!feed(ctx, 2, old_index, &f)) return false;
  const bool even = ps.pass_counter % 2 == 0;
  const int code = r3.percent;
  const int row = r3.nozzles.mode_row;
  const auto first_of = [&](int* v) {
    if (!r3.feed.values || r3.feed.count <= 0) return false;
    *v = r3.feed.values[0];
    return true;
  };
  if (code == kTransitionToFirst) {
    f = r3.first_raster - ps.last_start;
  } else if (code == kTransitionByModeRow) {
    if (in_list(row, kRowsReverseOnEven)) {
      if (even && r3.feed.values) reverse_sequence(&r3.feed);
      if (!first_of(&f)) return false;
    } else if (row == kModeRowRotating) {
      if (even) {
        if (!weave_rotate_sequence(&r3.feed, 2)) return false;
        // Has to come before the feeds are summed below, so that region 3's end matches the
        // shortened pass count.
        if (r3.pass_limit > 0) --r3.pass_limit;
      }
      if (!first_of(&f)) return false;
    } else if (in_list(row, kRowsReverseOnOdd)) {
      if (!even && r3.feed.values) reverse_sequence(&r3.feed);
      if (!first_of(&f)) return false;
    } else if (row == kRowShortFeed) {
      f = f == 13 ? 2 : 3;
    }
  } else if (code == kTransitionRotate) {
    // After the rotation, index 0 holds the value that stood at the rotated position, so region 3
    // carries on from the body's place in the sequence.
    if (!weave_rotate_sequence(&r3.feed, old_index % limit3)) return false;
    if (!feed(ctx, 3, 0, &f)) return false;
  } else if (code == kTransitionAtOldIndex) {
    if (!feed(ctx, 3, old_index, &f)) return false;
  } else if (code == kTransitionAtFirst) {
    if (!feed(ctx, 3, 0, &f)) return false;
  } else if (code == kTransitionAtCounter) {
    if (!feed(ctx, 3, ps.pass_counter % limit3, &f)) return false;
  } else if (code == kTransitionLessPitch) {
    f -= p;
  } else if (code > 0) {
    f = code;
  }
  *start = ps.last_start + f;
  // Moved before the start lists are built: the re-phasing compares the phases of the listed
  // starts, so both lists must show the real positions.
  r3.first_raster = static_cast<i32>(*start);
  if (!weave_list_starts(ctx, 2, ps.set, 0, r2.first_raster)) return false;
  if (!weave_list_starts(ctx, 3, ps.set, 0, r3.first_raster)) return false;
  if (!weave_rephase_masks(ctx, 2, 3, 0)) return false;
  long sum = 0;
  if (!feeds_over(ctx, 3, r3.pass_limit, &sum)) return false;
  // The start that would follow region 3's last pass, and the base for most of the run-out starts
  // below.
  const long u = *start + sum;
  r3.last_raster = static_cast<i32>(u);

  // Where the run-out picks up within a round of region 3's passes. With a limit of 9, 2 passes
  // and pitch 4 it is 9 % 8 + 1 = 2.
  int offset = (r3.pass_limit > 0 ? r3.pass_limit : 0) % (r3.nozzles.passes * p) + 1;
  switch (r5.percent) {
    case kTransitionToFirst:
      r5.first_raster = static_cast<i32>(u);
      break;
    case kTransitionRotate:
      if (!weave_rotate_sequence(&r3.feed, old_index % limit3)) return false;
      offset = old_index % limit3 + 1;
      break;
    case kTransitionAtCounter: {
      int f5 = 0;
      if (!feed(ctx, 5, 0, &f5)) return false;
      r5.first_raster = static_cast<i32>(*start + f5);
      break;
    }
    case kTransitionByModeRow:
      if (in_list(r5.nozzles.mode_row, kRowsRunOutBeside)) {
        // Region 3's end moves together with the run-out start: a raster on for an odd pass
        // counter, a raster back for an even one.
        const long v = ps.pass_counter % 2 ? u + 1 : u - 1;
        r3.last_raster = r5.first_raster = static_cast<i32>(v);
      } else if (in_list(r5.nozzles.mode_row, kRowsRunOutAtEnd)) {
        r3.last_raster = r5.first_raster = static_cast<i32>(u);
      } else if (r5.nozzles.mode_row == kModeRowRotating) {
        if (ps.pass_counter % 2) {
          r3.last_raster = r5.first_raster = static_cast<i32>(u + 1);
        } else {
          // On even counters the start stays at u, and the sequence is turned by one instead.
          if (!weave_rotate_sequence(&r5.feed, 1)) return false;
          r5.first_raster = static_cast<i32>(u);
        }
      }
      break;
    default:
      break;
  }
  // The same offset picks the first feed of region 5's start list and the pass of region 3 from
  // which masks are taken over, so the two must stay equal.
  if (!weave_list_starts(ctx, 5, ps.set, offset, r5.first_raster)) return false;
  return weave_rephase_masks(ctx, 3, 5, offset) != 0;
}

// Body to bottom margin.
bool bottom_transition(RasterContext* ctx, int feed_now, long* start) {
  PassState& ps = ctx->pass;
  RasterPageInfo& pg = ctx->page;
  const int p = pg.pitch;
  const int slots = block_slots(region_of(ctx, 2).nozzles);
  // Rasters below the last nozzle of the last pass. With 1000 page rows, a last start of 900,
  // pitch 4 and 21 slots, that nozzle stands at 980 and rasters 981 to 999 remain, 19 in all. Set
  // first because the row rules and region 4's value read it.
  pg.remaining = static_cast<i32>(static_cast<long>(pg.page_rows) - ps.last_start -
                                  static_cast<long>(p) * (slots - 1) - 1);
  RasterRegion& r1 = region_of(ctx, 1);
  RasterRegion& r2 = region_of(ctx, 2);
  RasterRegion& r3 = region_of(ctx, 3);
  if (r3.pass_limit == 0) return raster_fail(ctx, kRasterErrDone) != 0;
  const int old_index = ps.pass_index;
  // A running index through the sequences of regions 1 and 2. With a limit of 5 in region 1 and an
  // old index of 7 it is 4 + 7 = 11; a region without a sequence rule adds nothing.
  const int i0 = (r1.feed_rule == kRuleSequence ? r1.pass_limit - 1 : 0) +
                 (r2.feed_rule == kRuleSequence ? old_index : 0);
  int f3 = 0;
  if (!feed(ctx, 3, i0, &f3)) return false;
  const long next_body = ps.last_start + feed_now;

  if (region_of(ctx, 5).pass_limit <= 0) {
    if (r3.percent == kPercentFull) {
      const long t = fit_bottom_start(ctx, next_body);
      if (next_body < t) {
        // The body reaches further: one more body pass, region 3 moves down.
        *start = next_body;
        // Puts region 3 two rasters past the new pass: with next_body 950 and a first raster of
        // 940, d is 12 and the region starts at 952. On longer paper the page grows by d and the
        // first raster stays. Region and pass index do not change, so the body continues.
        const long d = next_body - r3.first_raster + 2;
        if (ctx->flags.paper_longer) {
          pg.page_rows = static_cast<i32>(pg.page_rows + d);
        } else {
          r3.first_raster = static_cast<i32>(r3.first_raster + d);
        }
        r3.last_raster = static_cast<i32>(r3.last_raster + d);
        return true;
      }
      ps.region = 3;
      ps.pass_index = 0;
      *start = t;
      r3.first_raster = static_cast<i32>(t);
      long sum = 0;
      if (!feeds_over(ctx, 3, r3.pass_limit, &sum)) return false;
      r3.last_raster = static_cast<i32>(t + sum - 1);
      return true;
    }
    // Negative means that the last body pass already reached past the page end, which the row
    // rules are not made for.
    if (pg.remaining < 0) return raster_fail(ctx, kRasterErrRegion) != 0;
    long d = 0, limit = r3.pass_limit;
    if (!bottom_by_mode_row(ctx, i0, &d, &limit)) return raster_fail(ctx, kRasterErrRule) != 0;
    ps.region = 3;
    ps.pass_index = 0;
    *start = ps.last_start + d;
    r3.first_raster = static_cast<i32>(*start);
    r3.pass_limit = static_cast<i32>(limit);
    long sum = 0;
    if (!feeds_over(ctx, 3, limit, &sum)) return false;
    r3.last_raster = static_cast<i32>(*start + sum - 1);
    if (ctx->flags.sparse) {
      // The sparse scan restarts on region 3's rasters; the 12 entries of
      // its table hold every pass limit of the sparse modes.
      if (limit > kMaxPitch) return raster_fail(ctx, kRasterErrRegion) != 0;
      for (long i = 0; i < limit; ++i) {
        int f = 0;
        // Feed i leads into pass i, as in weave_advance, which raises the pass index before it
        // looks up the feed. Pass 0 stands at the start itself, so feed 0 is not used.
        if (i > 0 && !feed(ctx, 3, i, &f)) return false;
        ps.next_data[i] = static_cast<i32>(i == 0 ? *start : ps.next_data[i - 1] + f);
      }
    }
    return true;
  }
  // The pass index is cleared here, so the body's index is handed over separately; the transition
  // codes still need it.
  ps.region = 3;
  ps.pass_index = 0;
  return bottom_with_runout(ctx, old_index, start);
}

// --- weave sets ----------------------------------------------------------------

// Walks the rasters below a planned start for where the other set should
// take over: a stretch of `span` buffered rasters without colour ink (for
// set 0), or the first raster with colour ink (for set 1).
void scan_sets(RasterContext* ctx, int set, long next) {
  PassState& ps = ctx->pass;
  const long span = raster_head_span(ctx, set, 2);
  const long offset = ctx->sets[0].offset_flag ? ctx->sets[0].offset : 0;
  const long end = next + 2 * span;
  // A result equal to end means that nothing was found within two head spans.
  long result = end;
  long run = 0;
  for (long r = next + offset; r < end; ++r) {
    const RasterLine* line = line_find(ctx, static_cast<i32>(r));
    // Rasters not in the line store are passed over: they neither extend the blank run nor break
    // it.
    if (!line) continue;
    bool colour = false;
    // Plane 0 is left out, so a raster with ink in that plane alone counts as free of colour.
    for (int k = 1; k < ctx->page.planes; ++k)
      colour = colour || !line->blank[k];
    if (set == 0) {
      run = colour ? 0 : run + 1;
      if (run >= span) {
        // The raster just before the stretch: with a span of 3 and blank rasters 10, 11 and 12 it
        // is 9. switch_to_set adds the 1 again.
        result = r - span;
        break;
      }
    } else if (colour) {
      result = r;
      break;
    }
  }
  // States 0 and 2 stay in set 0 or 1 with no change in sight; 1 and 3 hold a planned change at
  // bound a or b. State 4 is entered in set_transition alone.
  if (set == 0) {
    if (result < end) {
      ps.set_state = 1;
      ps.set_bound_a = static_cast<i32>(result);
    } else {
      ps.set_state = 0;
    }
  } else {
    if (result < end) {
      ps.set_state = 3;
      ps.set_bound_b = static_cast<i32>(result);
    } else {
      ps.set_state = 2;
    }
  }
}

void follow_state(RasterContext* ctx) {
  // State 4 would map to set 0 here, but the call follows scan_sets, which leaves a state from 0
  // to 3.
  const int s = ctx->pass.set_state;
  ctx->pass.set = (s == 2 || s == 3) ? 1 : 0;
}

void switch_to_set(RasterContext* ctx, int set, long* next) {
  PassState& ps = ctx->pass;
  if (set == 1) {
    ps.set_state = 2;
    *next = ps.set_bound_a + 1;
  } else {
    ps.set_state = 0;
    int f = 0;
    feed_in_set(ctx, 0, 2, ps.pass_index, &f);
    *next = ps.last_start + f;
  }
  // Old bounds must not outlive the change. The scan that follows sets the one it finds.
  ps.set_bound_a = ps.set_bound_b = ctx->page.paper_rows;
  ps.set = set;
  scan_sets(ctx, set, *next);
}

void choose_set(RasterContext* ctx, bool first) {
  PassState& ps = ctx->pass;
  // A planned change (1, 3, 4) is kept until set_transition carries it out; without one, the
  // rasters ahead are scanned again, as new lines may have arrived.
  switch (ps.set_state) {
    case 1:
      ps.set = 0;
      return;
    case 3:
    case 4:
      ps.set = 1;
      return;
    default: {
      long next = ctx->regions[0][0].first_raster;
      if (!first) {
        int f = 0;
        feed(ctx, 2, ps.pass_index, &f);
        next = ps.last_start + f;
      }
      scan_sets(ctx, ps.set, next);
      follow_state(ctx);
    }
  }
}

void set_transition(RasterContext* ctx, long* next) {
  PassState& ps = ctx->pass;
  const int p = ctx->page.pitch;
  switch (ps.set_state) {
    case 1:
      if (ps.set_bound_a < ctx->sets[0].offset + *next) switch_to_set(ctx, 1, next);
      break;
    case 3:
      // The colour ink comes within reach of the head in set 1, so this set has to finish before
      // it.
      if (ps.set_bound_b < raster_head_span(ctx, 1, 2) + *next) {
        ps.set_state = 4;
        const long c = static_cast<long>(p) * block_slots(ctx->regions[ps.region][0].nozzles) -
                       ctx->sets[0].offset;
        // Whole steps of c that fit before the bound: with c = 40 and 95 rasters to go, 2 steps
        // make 80. Set 1 then makes one more move and state 4 changes the set next time; with no
        // whole step the change is made at once.
        const long product = c > 0 ? c * ((ps.set_bound_b - *next) / c) : 0;
        if (product > 0) {
          *next = ps.last_start + product;
        } else {
          switch_to_set(ctx, 0, next);
        }
      }
      break;
    case 4:
      switch_to_set(ctx, 0, next);
      break;
    default:
      break;
  }
}

}  // namespace

// To be called once after each printed pass. The counter goes from -1 to 0 for the first pass of a
// page. A null result means failure or the end of the page; pass.error tells which.
PassRecord* weave_advance(RasterContext* ctx, PassRecord* pass) {
  PassState& ps = ctx->pass;
  const int p = ctx->page.pitch;
  ++ps.pass_counter;
  ++ps.pass_index;
  if (pass) ps.last_start = pass->start;
  const bool first = ps.pass_counter == 0;
  // The set may change only at the start of a group of p passes, so that one group is not split
  // between two sets.
  const bool sets = ctx->set_count == 2 && (p == 1 || (first ? 0 : ps.pass_index) % p == 0);
  if (sets) choose_set(ctx, first);

  long start = 0;
  if (first) {
    ps.region = 0;
    ps.pass_index = 0;
    start = region_of(ctx, 0).first_raster;
    if (!switch_regions(ctx, &start)) return nullptr;
  } else {
    switch (ps.region) {
      case 0:
      case 1: {
        const RasterRegion& g = region_of(ctx, ps.region);
        if (ps.pass_index >= g.pass_limit) {
          start = ps.last_start;
          if (!switch_regions(ctx, &start)) return nullptr;
        } else {
          long sum = 0;
          // Summed from the region's first raster rather than added to the last start: with feeds
          // 3 and 5, pass 2 stands at first + 8.
          if (!feeds_over(ctx, ps.region, ps.pass_index, &sum)) return nullptr;
          start = g.first_raster + sum;
          if (!switch_regions(ctx, &start)) return nullptr;
        }
        break;
      }
      case 2: {
        int f = 0;
        if (!feed(ctx, 2, ps.pass_index, &f)) return nullptr;
        // The bottom transition begins as soon as the next body start would reach region 3's first
        // raster.
        if (ps.last_start + f < region_of(ctx, 3).first_raster) {
          start = ps.last_start + f;
          if (!switch_regions(ctx, &start)) return nullptr;
        } else if (!bottom_transition(ctx, f, &start)) {
          return nullptr;
        }
        break;
      }
      case 3:
      case 5: {
        int f = 0;
        // Looked up before the pass limit is tested, so the index just after the region's last
        // pass must have a feed too.
        if (!feed(ctx, ps.region, ps.pass_index, &f)) return nullptr;
        start = ps.last_start + f;
        if (!switch_regions(ctx, &start)) return nullptr;
        break;
      }
      case 4: {
        int f = 0;
        if (!feed(ctx, 4, ps.pass_index, &f)) return nullptr;
        start = ps.last_start + f;
        // Region 4 closes the page: beyond its last raster the job is done, with no move on to
        // region 5.
        if (start > region_of(ctx, 4).last_raster) return raster_fail(ctx, kRasterErrDone), nullptr;
        break;
      }
      default:
        return raster_fail(ctx, kRasterErrRegion), nullptr;
    }
  }

  // Runs after the region logic because it may replace the start just found.
  if (sets) set_transition(ctx, &start);
  // Half the 32-bit range leaves room for the nozzle offsets that are added to the start later.
  if (start < INT32_MIN / 2 || start > INT32_MAX / 2)
    return raster_fail(ctx, kRasterErrRegion), nullptr;
  // Both sets' records get the start, so a later change of set finds its record in step.
  for (PassRecord* rec : ctx->records)
    if (rec) rec->start = static_cast<i32>(start);
  SetInfo& set = ctx->sets[ps.set];
  if (set.offset_flag && ps.pass_index % p == 0) set.second_start = static_cast<i32>(start);
  return ctx->records[ps.set];
}

// Advances by itself only for the first pass of a page; between later passes the caller has to run
// weave_advance, or the start stays the same outside sparse mode.
PassRecord* weave_next_pass(RasterContext* ctx, PassRecord* pass) {
  PassState& ps = ctx->pass;
  PassRecord* rec = ctx->records[ps.set];
  if (!rec) return raster_fail(ctx, kRasterErrRegion), nullptr;
  if (ps.pass_counter < 0) {
    rec = weave_advance(ctx, pass ? pass : rec);
    if (!rec) return nullptr;
  }
  if (ctx->flags.sparse) {
    // The next pass starts at the next raster with ink of any phase.
    long best = -1;
    for (int g = 0; g < ctx->page.pitch; ++g) {
      const long v = ps.next_data[g];
      if (v > ps.last_start && v < ctx->page.paper_rows && (best < 0 || v < best)) best = v;
    }
    if (best < 0) {
      // Before the page end, a lack of data asks for more rows (kRasterErrFill); after it, the
      // page is finished.
      return raster_fail(ctx, ctx->flags.end_of_page ? kRasterErrDone : kRasterErrFill), nullptr;
    }
    rec->start = static_cast<i32>(best > ps.last_start ? best : ps.last_start);
  }
  const int p = ctx->page.pitch;
  for (int i = 0; i < rec->slot_count; ++i) {
    rec->slots[i].nozzle = i;
    rec->slots[i].raster = rec->start + i * p;
    // Flags and lines of the previous pass are cleared before marking, as the records are used
    // again.
    rec->slots[i].flags = 0;
    rec->slots[i].line = nullptr;
  }
  if (!weave_mark_pass(ctx, rec, ps.region, ps.pass_index)) return nullptr;
  if (ctx->flags.end_of_page)
    for (int i = 0; i < rec->slot_count; ++i)
      rec->slots[i].flags |= kSlotPageEnd;
  // Stored again because sparse mode may have moved the start since weave_advance.
  ps.last_start = rec->start;
  return rec;
}

// Rotates to the left: 3, 5, 7, 9 by 1 gives 5, 7, 9, 3, and a negative amount goes the other way.
// An empty sequence counts as success, one longer than the scratch array fails unchanged.
int weave_rotate_sequence(RasterSequence* s, int amount) {
  if (!s->values || s->count <= 0) return 1;
  if (s->count > kMaxSequence) return 0;
  const int a = floor_mod(amount, s->count);
  if (a == 0) return 1;
  i32 tmp[kMaxSequence];
  for (int i = 0; i < s->count; ++i)
    tmp[i] = s->values[(i + a) % s->count];
  std::memcpy(s->values, tmp, static_cast<std::size_t>(s->count) * sizeof(i32));
  return 1;
}

int weave_list_starts(RasterContext* ctx, int region, int set, int first_index, int start) {
  RasterRegion& g = ctx->regions[region][set];
  // Two full rounds of passes x pitch: 4 passes at pitch 8 give 64 starts, within the 96 entries.
  const int n = 2 * g.nozzles.passes * ctx->page.pitch;
  if (n > kMaxPassStarts) return raster_fail(ctx, kRasterErrRegion);
  long s = start;
  for (int i = 0; i < n; ++i) {
    g.pass_starts[i] = static_cast<i32>(s);
    int f = 0;
    if (!feed_in_set(ctx, set, region, first_index + i, &f)) return 0;
    s += f;
  }
  // Set last, so a failed feed leaves the old count in place although some starts are already
  // overwritten.
  g.pass_start_count = n;
  return 1;
}

// Needs the start lists of both regions from weave_list_starts. Gives each pass of the new region
// the mask that the old one used at the same phase and repeat, so the dots of a raster go on in
// the same order across the border.
int weave_rephase_masks(RasterContext* ctx, int from, int to, int offset) {
  const int set = ctx->pass.set;
  const RasterRegion& a = ctx->regions[from][set];
  RasterRegion& b = ctx->regions[to][set];
  const int p = ctx->page.pitch;
  const int n = b.nozzles.passes * p;
  // A region with no mask sequence, or one shorter than a round, keeps what it has; that is not a
  // failure.
  if (!b.mask.values || b.mask.count < n) return 1;
  if (!a.mask.values || a.mask.count <= 0 || a.pass_start_count <= 0) return 1;
  for (int i = 0; i < n && i < b.pass_start_count; ++i) {
    const int phase = floor_mod(b.pass_starts[i], p);
    int seen = 0;
    for (int j = 0; j < i; ++j)
      if (floor_mod(b.pass_starts[j], p) == phase) ++seen;
    // The pass of A, counted from the offset, that printed this phase the
    // same number of times before.
    for (int u = 0, hits = 0; u < a.pass_start_count; ++u) {
      const int idx = (offset + u) % a.pass_start_count;
      if (floor_mod(a.pass_starts[idx], p) != phase) continue;
      // With seen = 1, the first matching pass is skipped and the second gives the mask. Without
      // enough matches, the mask already there stays.
      if (hits++ == seen) {
        b.mask.values[i] = a.mask.values[idx % a.mask.count];
        break;
      }
    }
  }
  return 1;
}
