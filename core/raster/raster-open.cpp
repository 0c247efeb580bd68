// Raster context set-up: raster_open, the model tables it reads and
// raster_close.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/port/port.h"
#include "core/raster/raster-private.h"
#include "core/raster/raster-tables.h"

using namespace raster_tables;

namespace {

// The context and its work blocks come from the second pool when there is
// one; here os_pool_alloc always answers null.
void* alloc_block(long size) {
  // Sizes of zero or less give null without reaching an allocator, so a caller sees the same
  // answer as for exhausted memory and needs one test for both.
  if (size <= 0) return nullptr;
  void* p = os_pool_alloc(size);
  return p ? p : os_alloc(size);
}

void free_block(void* p) {
  // Null is accepted so that raster_destroy_context can release a context whose set-up stopped
  // halfway.
  if (p) os_free(p);
}

// Rows of 1/360 inch at the page's vertical resolution.
int rows_from_360(int value, int y_dpi) {
  // -1 in a table means no value and becomes 0 rows. Otherwise 10 rows of 1/360 inch become 20 at
  // 720 dpi and 5 at 180 dpi, where the divisor is 360 / 180 = 2.
  if (value == -1) return 0;
  if (y_dpi >= 360) return value * y_dpi / 360;
  return value / (360 / y_dpi);
}

// Direction codes of a RasterModeTable row: -1 any; 0 or 1 the direction
// variant; 4 or 5 and 8 or 9 the variant with the weave switch off or on;
// and the weave switch alone.
constexpr int kDirectionWeaveOff = -4;
constexpr int kDirectionWeaveOn = -8;

bool direction_matches(int code, int variant, int weave) {
  switch (code) {
    case -1:
      return true;
    case 0:
    case 1:
      return variant == code;
    case 4:
    case 5:
      // Subtracting 4 leaves the variant, so code 5 matches variant 1 with the weave switch off;
      // codes 8 and 9 work the same way with the switch on.
      return !weave && variant == code - 4;
    case 8:
    case 9:
      return weave && variant == code - 8;
    case kDirectionWeaveOff:
      return !weave;
    case kDirectionWeaveOn:
      return weave;
    default:
      // A code outside the list matches no job, so its mode row is passed over rather than failing
      // the open.
      return false;
  }
}

// Passes of a loaded nozzle block, and the column step it implies.
void settle_block(const RasterContext* ctx, NozzleBlock* b) {
  // An override from the table wins over the computed count; without one, feed 0 has to be caught
  // before the division below.
  if (b->pass_override != -1) {
    b->passes = b->pass_override;
  } else if (b->feed == 0 || b->overlap < b->feed) {
    b->passes = 1;
  } else {
    // Overlap 30 with feed 10 gives 4 passes, and overlap equal to feed gives 2, so a single pass
    // needs an overlap smaller than the feed.
    b->passes = b->overlap / b->feed + 1;
  }
  if (b->column_step < 1) {
    // Two passes at 360 dpi with one bit per dot keep step 1, where masks blank dots without
    // packing them. Otherwise the step equals the pass count; 3 passes therefore give step 3,
    // which validate_regions refuses for a region that prints.
    const bool single = b->passes == 2 && ctx->page.y_dpi == 360 && ctx->page.bits_per_dot == 1;
    b->column_step = single ? 1 : b->passes;
  }
}

// The sequences are freed before the memset wipes their pointers, so the region must be either
// zeroed or properly filled on entry. The ids then go to -1 because 0 left by the memset would
// count as a sequence id.
void clear_region(RasterRegion* r, int kind) {
  raster_sequence_free(&r->feed);
  raster_sequence_free(&r->mask);
  std::memset(r, 0, sizeof *r);
  r->kind = kind;
  r->pass_limit = kPassLimitUnset;
  r->feed_rule = kRuleLikeBody;
  r->feed.id = -1;
  r->mask.id = -1;
  r->percent = kPercentFull;
  r->nozzles.pass_override = -1;
  r->nozzles.column_step = 1;
  r->nozzles.passes = 1;
}

// Loads sequence `id` of a sequence table into `out`; -1 leaves it empty.
// Masks of regions with at most 4 passes are stored as 8-bit patterns and
// widened to 16 bits.
int load_sequence(RasterContext* ctx, int type, int id, bool widen, RasterSequence* out) {
  // Dropping the old sequence first means a reload does not leak, and a load that fails leaves the
  // sequence empty with id -1, because the fields are filled in only after the last check.
  raster_sequence_free(out);
  if (id == -1) return 1;
  const View t(type, ctx->writer);
  std::size_t at = 0;
  int n = 0;
  // An id that is missing from the table, or that names an empty sequence, fails the open; only -1
  // means that no sequence is wanted.
  if (!t.find_sequence(id, &at, &n) || n <= 0) return open_fail(ctx, kRasterOpenRegions);
  auto* v = static_cast<i32*>(alloc_block(static_cast<long>(n) * sizeof(i32)));
  if (!v) return open_fail(ctx, kRasterOpenNoMemory);
  for (int i = 0; i < n; ++i) {
    int x = t.at(at + static_cast<std::size_t>(i));
    if (type == kMaskSequence) {
      x &= 0xFFFF;
      // 0x55 becomes 0x5555 and 0x03 becomes 0x0303, the 16-bit forms mask_class compares against.
      // A value that already repeats its low byte, such as 0x5555, comes out unchanged.
      if (widen) x = (x | (x << 8)) & 0xFFFF;
    }
    v[i] = x;
  }
  out->id = id;
  out->count = n;
  out->values = v;
  return 1;
}

// A feed rule (negative) or a feed-sequence id (the rule is then
// kRuleSequence).
int load_rule(RasterContext* ctx, RasterRegion* r, int value) {
  // A negative value is stored as the rule itself and no sequence is loaded; zero and above are
  // sequence ids, so id 0 is usable.
  if (value < 0) {
    r->feed_rule = value;
    return 1;
  }
  r->feed_rule = kRuleSequence;
  return load_sequence(ctx, kFeedSequence, value, false, &r->feed);
}

void mark_set_unused(RasterContext* ctx, int set) {
  for (int r = 0; r < 6; ++r) {
    RasterRegion& g = ctx->regions[r][set];
    clear_region(&g, r);
    g.nozzles.mode_row = -1;
    // clear_region leaves the limit at kPassLimitUnset, so it has to be set to 0 afterwards: that
    // is the mark of a region that does not print, and validate_regions skips regions that carry
    // it.
    g.pass_limit = 0;
  }
}

// One set of regions 1 to 3 from a WeaveModeTable row.
int load_weave_set(RasterContext* ctx, const View& t, int row, int set, int* set1_row) {
  // Value 0 of the table holds its row length. A table with another length is refused, because the
  // column indexes used below would then read the wrong values.
  if (t.at(0) != kWeaveRowLength || row < 0) return 0;
  // Rows follow the length value, so row 2 starts at 1 + 2 * kWeaveRowLength. The whole row is
  // checked once here, before any column is read through v.
  const std::size_t at = 1 + static_cast<std::size_t>(row) * kWeaveRowLength;
  if (!t.has(at, kWeaveRowLength)) return 0;
  const auto v = [&](int i) { return t.at(at + static_cast<std::size_t>(i)); };

  NozzleBlock b{};
  b.feed = v(kWeaveFeed);
  b.overlap = v(kWeaveOverlap);
  b.extra = v(kWeaveExtra);
  b.reserve = v(kWeaveReserve);
  b.reserved_a = v(kWeaveReservedA) != -1 ? v(kWeaveReservedA) : 0;
  b.column_step = v(kWeaveColumnStep);
  b.pass_override = v(kWeavePassOverride);
  b.mode_row = row;
  // This needs feed, overlap, column step and override already in place. The pass count it settles
  // decides just below whether the set's masks are widened.
  settle_block(ctx, &b);
  const bool widen = b.passes <= 4;

  RasterRegion& r1 = ctx->regions[1][set];
  RasterRegion& r2 = ctx->regions[2][set];
  RasterRegion& r3 = ctx->regions[3][set];

  // raster_create_context stores the pass-table selector in this region before the tables are
  // read, so it is carried over the block assignment. Regions 1 and 3 get 0 instead.
  const int selector = r2.nozzles.selector;
  r2.nozzles = b;
  r2.nozzles.selector = selector;
  if (v(kWeaveBodyFeed) != -1) {
    r2.feed_rule = kRuleSequence;
    if (!load_sequence(ctx, kFeedSequence, v(kWeaveBodyFeed), false, &r2.feed)) return 0;
  } else {
    r2.feed_rule = kRuleLikeBody;
  }
  // The set's second-set offset is, when given, region 2's rule as well.
  ctx->sets[set].offset = v(kWeaveSecondSet);
  // This has to follow the body feed above: a given offset replaces even kRuleSequence as the
  // rule, while a feed sequence loaded there stays in the region.
  if (v(kWeaveSecondSet) != -1) r2.feed_rule = v(kWeaveSecondSet);
  if (!load_sequence(ctx, kMaskSequence, v(kWeaveBodyMask), widen, &r2.mask)) return 0;

  // The top and bottom regions share the body's nozzle block and pass count; they differ from it
  // in rule, mask and, for the bottom, percent.
  r1.nozzles = b;
  r1.nozzles.selector = 0;
  if (!load_rule(ctx, &r1, v(kWeaveTopRule))) return 0;
  if (!load_sequence(ctx, kMaskSequence, v(kWeaveTopMask), widen, &r1.mask)) return 0;
  r1.pass_limit = kPassLimitUnset;

  r3.nozzles = b;
  r3.nozzles.selector = 0;
  if (!load_rule(ctx, &r3, v(kWeaveBottomRule))) return 0;
  if (!load_sequence(ctx, kMaskSequence, v(kWeaveBottomMask), widen, &r3.mask)) return 0;
  r3.percent = v(kWeaveBottomPercent);
  r3.pass_limit = kPassLimitUnset;

  // The caller passes null when it loads set 1, so a set number in that row is ignored and the
  // chain ends after two sets.
  if (set1_row) *set1_row = v(kWeaveSet1Row);
  return 1;
}

// All six regions of a weave-switch mode from its SixRegionTable record.
int load_six_regions(RasterContext* ctx, int key) {
  const View t(kSixRegion, ctx->writer);
  std::size_t at = 0;
  if (!t.find_six_region(key, &at)) return 0;
  for (int r = 0; r < 6; ++r) {
    // The record is six rows in region order, so region 3 starts 3 * kSixRowLength values after
    // the record's start.
    const std::size_t row = at + static_cast<std::size_t>(r) * kSixRowLength;
    const auto v = [&](int i) { return t.at(row + static_cast<std::size_t>(i)); };
    RasterRegion& g = ctx->regions[r][0];
    const int selector = g.nozzles.selector;
    NozzleBlock b{};
    b.feed = v(kSixFeed);
    b.overlap = v(kSixOverlap);
    b.extra = v(kSixExtra);
    b.reserve = v(kSixReserve);
    b.reserved_b = v(kSixReservedB);
    b.column_step = v(kSixColumnStep);
    // These rows have no override column, so the pass count comes from feed and overlap alone.
    b.pass_override = -1;
    b.mode_row = key;
    b.selector = selector;
    b.table_value = v(kSixTableValue);
    settle_block(ctx, &b);
    g.nozzles = b;
    if (!load_rule(ctx, &g, v(kSixRule))) return 0;
    // Widening is decided from each region's own pass count here, whereas the regions of a weave
    // set share one block and so one decision.
    if (!load_sequence(ctx, kMaskSequence, v(kSixMask), b.passes <= 4, &g.mask)) return 0;
    const int limit = v(kSixPassLimit);
    // -1 and -2 are codes for an unset and an unlimited count. Any other value is taken as it is,
    // and 0 makes the region one that does not print.
    g.pass_limit = limit == -1 ? kPassLimitUnset : limit == -2 ? kUnlimitedPasses : limit;
    g.percent = v(kSixPercent);
  }
  mark_set_unused(ctx, 1);
  return 1;
}

// Region 4 by the end-region selector of the matched mode row.
int load_end_region(RasterContext* ctx, int selector) {
  RasterRegion& r4 = ctx->regions[4][0];
  RasterRegion& r3 = ctx->regions[3][0];
  // clear_region wipes the selector that raster_create_context stored, so both ways through this
  // function put it back afterwards.
  const int kept = r4.nozzles.selector;
  if (selector >= 1000) return 0;  // would name the absent table 1016
  if (ctx->flags.paper_longer && selector >= 0) {
    const View t(kEndRegion, ctx->writer);
    if (!t.ok() || t.at(0) != kEndRowLength) return 0;
    const std::size_t at = 1 + static_cast<std::size_t>(selector) * kEndRowLength;
    if (!t.has(at, kEndRowLength)) return 0;
    const auto v = [&](int i) { return t.at(at + static_cast<std::size_t>(i)); };
    clear_region(&r4, 4);
    NozzleBlock b{};
    b.feed = v(kEndFeed);
    b.overlap = v(kEndOverlap);
    b.extra = v(kEndExtra);
    b.reserve = v(kEndReserve);
    // Region 4 takes the body's column step because mask tables are loaded for that one step, and
    // validate_regions refuses a masked region with another. Region 2 must therefore be loaded
    // before this runs.
    b.column_step = ctx->regions[2][0].nozzles.column_step;
    b.pass_override = -1;
    b.mode_row = selector;
    b.selector = kept;
    settle_block(ctx, &b);
    r4.nozzles = b;
    r4.feed_rule = kRuleLikeBody;
    if (!load_sequence(ctx, kFeedSequence, v(kEndFeedSequence), false, &r4.feed)) return 0;
    if (!load_sequence(ctx, kMaskSequence, v(kEndMask), b.passes <= 4, &r4.mask)) return 0;
    r4.percent = v(kEndCode);
    return 1;
  }
  if (ctx->flags.paper_longer && selector < 0) {
    // Both make the page as long as the paper. No built-in row names
    // -1000..-2; they end like kEndPageAsPaper.
    if (selector != kEndPageAsPaperKeepRule) r3.feed_rule = kRuleLikeBody;
    ctx->page.page_rows = ctx->page.paper_rows;
    // The flag stands for paper_rows above page_rows, so it has to be cleared once the two are
    // equal.
    ctx->flags.paper_longer = 0;
  }
  // From here on region 4 is left empty: feed 0 and a pass limit of 0, so it takes no part in
  // validate_regions.
  clear_region(&r4, 4);
  r4.nozzles.feed = 0;
  r4.nozzles.selector = kept;
  r4.nozzles.mode_row = selector;
  r4.percent = 0;
  r4.pass_limit = 0;
  if (ctx->page.page_rows < ctx->page.paper_rows) ctx->page.page_rows = ctx->page.paper_rows;
  return 1;
}

// The per-plane nozzle groups and the nozzle-set total of mw_nozzle_index.
int load_nozzle_index(RasterContext* ctx, int code) {
  // Bits 2 to 7 of the code are the key; the two low bits were already tested by
  // raster_load_regions when it chose the row. Code 15 gives key 3 and low bits 3.
  const int key = (code >> 2) & 63;
  for (int k = 0; k < kMaxPlanes; ++k)
    ctx->page.group_first[k] = ctx->page.group_second[k] = 0;
  // Key 63 names no nozzle groups. The total of -1 makes create_line_pool size the line store from
  // the body's nozzle slots instead.
  if (key == 63) {
    ctx->page.nozzle_total = -1;
    return 1;
  }
  const View t(kNozzleIndex, ctx->writer);
  std::size_t at = 0;
  int n = 0, total = 0;
  if (!t.find_nozzle_index(key, &at, &n, &total)) return 0;
  if (n > kMaxPlanes) return 0;  // six groups, one per plane
  for (int k = 0; k < n; ++k) {
    const int a = t.at(at + 2 * static_cast<std::size_t>(k));
    const int b = t.at(at + 2 * static_cast<std::size_t>(k) + 1);
    // A plane's two groups together have to fit the total: 60 and 60 pass with a total of 120 and
    // fail with 100.
    if (a + b > total) return 0;
    ctx->page.group_first[k] = a;
    ctx->page.group_second[k] = b;
  }
  ctx->page.nozzle_total = total;
  return 1;
}

int mode_table_type(int plane_code) {
  switch (plane_code) {
    case 0:
      return kRasterMode1;
    case 1:
    case 2:
      return kRasterMode34;
    case 3:
      return kRasterMode6;
    default:
      return -1;
  }
}

// Ties a mask to the column step whose tables can handle it. 0xFFFF, which keeps every dot, has no
// class and is accepted for step 1 only. Classes from 6 up exist only with two bits per dot, so a
// step 8 mask is refused with one bit.
bool is_mask_of_step(u16 mask, int step, int bits_per_dot) {
  const int c = mask_class(mask, bits_per_dot);
  switch (step) {
    case 1:
      return mask == 0xFFFF || (c >= 0 && c <= 5);
    case 2:
      return c == 0 || c == 1;
    case 4:
      return c >= 2 && c <= 5;
    case 8:
      return c >= 6;
    default:
      return false;
  }
}

// Checks that what the tables asked for fits the fixed arrays and the mask
// tables: every region that prints stays within its set's pass record, uses
// the column step the mask tables follow, and only masks of that step.
int validate_regions(const RasterContext* ctx) {
  const int table_step = ctx->regions[2][0].nozzles.column_step;
  for (int s = 0; s < ctx->set_count; ++s) {
    const PassRecord* rec = ctx->records[s];
    for (int r = 0; r < 6; ++r) {
      const RasterRegion& g = ctx->regions[r][s];
      if (g.pass_limit == 0) continue;
      const NozzleBlock& b = g.nozzles;
      if (b.feed < 0 || b.overlap < 0 || b.extra < 0 || b.reserve < 0 || b.passes < 1) return 0;
      // pass_alloc sized the record from region 2, so another region of the same set may use fewer
      // nozzle slots than the body but not more.
      if (!rec || block_slots(b) > rec->slot_count) return 0;
      if (block_slots(b) + b.reserve > kMaxRegionNozzles) return 0;
      const int step = b.column_step;
      if (step != 1 && step != 2 && step != 4 && step != 8) return 0;
      // Only a region that may be masked has to share the body's step. One with a single pass and
      // no mask sequence may differ, as long as its step is 1, 2, 4 or 8.
      const bool may_mask = b.passes > 1 || g.mask.id != -1;
      if (may_mask && step != table_step) return 0;
      for (int i = 0; i < g.mask.count; ++i)
        if (!is_mask_of_step(static_cast<u16>(g.mask.values[i]), step, ctx->page.bits_per_dot))
          return 0;
    }
  }
  return 1;
}

int save_region(RasterRegion* to, const RasterRegion& from) {
  *to = from;
  // The structure copy made both regions point at the same values. Both pointers are cleared
  // before the copies are made, because a failure in the first would otherwise leave the second
  // shared and raster_destroy_context would free it twice.
  to->feed.values = nullptr;
  to->mask.values = nullptr;
  return raster_sequence_copy(&to->feed, from.feed) && raster_sequence_copy(&to->mask, from.mask);
}

}  // namespace

void raster_sequence_free(RasterSequence* s) {
  if (s->values) free_block(s->values);
  s->values = nullptr;
  s->count = 0;
  s->id = -1;
}

// Makes a copy with memory of its own. The target is overwritten without being freed, so it must
// not hold values on entry. An empty source succeeds with null values, and a failed allocation
// sets the count to 0 so that the count never promises values that are not there.
int raster_sequence_copy(RasterSequence* to, const RasterSequence& from) {
  to->id = from.id;
  to->count = from.count;
  to->values = nullptr;
  if (!from.values || from.count <= 0) return 1;
  to->values = static_cast<i32*>(alloc_block(static_cast<long>(from.count) * sizeof(i32)));
  if (!to->values) {
    to->count = 0;
    return 0;
  }
  std::memcpy(to->values, from.values, static_cast<std::size_t>(from.count) * sizeof(i32));
  return 1;
}

// --- set-up steps ---------------------------------------------------------------

namespace {

// A zeroed context whose regions and saved regions hold no sequences; null
// without memory.
RasterContext* new_context() {
  auto* ctx = static_cast<RasterContext*>(alloc_block(sizeof(RasterContext)));
  if (!ctx) return nullptr;
  // Zeroing has to come first: clear_region frees whatever sequence pointers it finds, and
  // raster_destroy_context relies on null for everything not yet built.
  std::memset(ctx, 0, sizeof *ctx);
  for (int r = 0; r < 6; ++r)
    for (int s = 0; s < 2; ++s)
      clear_region(&ctx->regions[r][s], r);
  for (auto& set : ctx->saved_regions)
    for (auto& g : set)
      g.feed.id = g.mask.id = -1;
  ctx->set_count = 1;
  return ctx;
}

// The host's sizes: what the line store and the fixed arrays can hold.
int check_host_sizes(RasterContext* ctx, const RasterOpenArgs& a) {
  // Positive resolutions matter beyond this test, since rows_from_360, take_command_options and
  // raster_fill_context divide by them. A page of 0 rows is accepted, and the start position may
  // be at most the 8 * kMaxRowBytes bits of the longest row.
  if (a.x_dpi <= 0 || a.y_dpi <= 0 || a.row_bytes <= 0 || a.row_bytes > kMaxRowBytes ||
      a.page_rows < 0 || a.page_rows > kMaxPageRows || a.start_position < 0 ||
      a.start_position > 8 * static_cast<long>(kMaxRowBytes))
    return open_fail(ctx, kRasterOpenArgument);
  return 1;
}

int take_page_info(RasterContext* ctx, const RasterOpenArgs& a) {
  RasterPageInfo& pg = ctx->page;
  pg.plane_code = a.plane_code;
  pg.print_kind = a.print_kind;
  pg.x_dpi = a.x_dpi;
  pg.y_dpi = a.y_dpi;
  pg.left_start = a.start_position;
  pg.row_bytes = a.row_bytes;
  pg.page_rows = a.page_rows;
  pg.planes = raster_plane_count(a.plane_code);
  // raster_plane_count answers 0 for a plane code it does not know.
  if (pg.planes == 0) return open_fail(ctx, kRasterOpenPlaneCode);
  return 1;
}

void take_raster_flags(RasterContext* ctx, u32 flags) {
  RasterPageInfo& pg = ctx->page;
  pg.direction = (flags & kRasterFlagDirection) ? 1 : 0;
  // When both head mode flags are set, mode 2 wins.
  pg.head_mode = (flags & kRasterFlagHeadMode2) ? 2 : (flags & kRasterFlagHeadMode1) ? 1 : 0;
  pg.bits_per_dot = (flags & kRasterFlagTwoBits) ? 2 : 1;
  pg.weave_switch = (flags & kRasterFlagWeaveSwitch) ? 1 : 0;
  pg.second_switch = (flags & kRasterFlagHalfStep) ? 1 : 0;
  ctx->flags.reserved_bit = (flags & kRasterFlagReserved) ? 1 : 0;
  const bool no_form_feed = (flags & (kRasterFlagUnitSmall | kRasterFlagNoFormFeed)) != 0;
  // The form feed is dropped only if one of the two flags above asks for it and the keep flag is
  // absent; the keep flag wins when both are given.
  ctx->flags.form_feed = no_form_feed && !(flags & kRasterFlagKeepFormFeed) ? 0 : 1;
}

// The paper the page lies on; the pass-table selector comes with it.
int take_paper(RasterContext* ctx, const RasterPaperInfo* paper, int* selector) {
  RasterPageInfo& pg = ctx->page;
  // Without a paper record the paper counts as long as the page, and paper_longer keeps the 0 of
  // the zeroed context.
  pg.paper_rows = pg.page_rows;
  *selector = kDefaultPassSelector;
  // The version is tested before the record pointer, so an unknown version is refused even when it
  // brings no record.
  if (paper && paper->version >= 2) return open_fail(ctx, kRasterOpenPaper);
  if (!paper || !paper->record) return 1;
  const RasterPaperRecord& r = *paper->record;
  if (r.paper_rows < pg.page_rows) return open_fail(ctx, kRasterOpenPaper);
  if (r.paper_rows > kMaxPageRows) return open_fail(ctx, kRasterOpenArgument);
  pg.paper_rows = r.paper_rows;
  ctx->flags.paper_longer = pg.paper_rows > pg.page_rows ? 1 : 0;
  if (r.selector != -1) *selector = r.selector;
  return 1;
}

// The PageParamTable: adjustments, the sparse-pass switch, the tail kind of
// the mode rows and the weave-switch modes' offset.
void take_page_params(RasterContext* ctx) {
  RasterPageInfo& pg = ctx->page;
  const View t(kPageParam, ctx->writer);
  // Value 0 holds the number of parameters. An index past it reads as -1, the same as a parameter
  // that is not given, so a shorter table still works.
  const auto v = [&](int i) { return i < t.at(0, 0) ? t.at(1 + static_cast<std::size_t>(i)) : -1; };
  const auto given = [](int x) { return x == -1 ? 0 : x; };
  // The head mode tested here is the one from the flags, before raster_load_regions may raise it
  // to 1. The mode row matched there can replace this adjustment with its own.
  pg.top_adjust =
      static_cast<i16>(pg.head_mode == 1 ? rows_from_360(v(kPageParamTopAdjust), pg.y_dpi) : 0);
  pg.bottom_adjust = static_cast<i16>(given(v(kPageParamBottomAdjust)));
  pg.min_bottom = pg.head_mode == 1 ? rows_from_360(v(kPageParamMinBottom), pg.y_dpi) : 0;
  ctx->flags.sparse = given(v(kPageParamSparse));
  pg.tail_kind = static_cast<i16>(given(v(kPageParamTailKind)));
  pg.w_offset =
      static_cast<i16>(pg.weave_switch ? rows_from_360(v(kPageParamWOffset), pg.y_dpi) : 0);
  ctx->flags.compression_param = kCompressionParam;
  ctx->flags.option_switch = 1;
}

// The CommandOptionTable, and the left start in bytes when the horizontal
// position goes out once per pass.
int take_command_options(RasterContext* ctx) {
  RasterPageInfo& pg = ctx->page;
  const View t(kCommandOption, ctx->writer);
  i32 o[kCommandOptionCount];
  for (int i = 0; i < kCommandOptionCount; ++i)
    o[i] = i < t.at(0, 0) ? t.at(1 + static_cast<std::size_t>(i), 0) : 0;
  RasterCommandOptions& c = ctx->options;
  c.color_form = o[0];
  c.cr_after_pass = o[1];
  c.hpos_form = o[2];
  c.ext_raster = o[3];
  c.abs_hmove = o[4];
  c.long_vmove = o[5];
  c.left_rounding = o[6];
  c.force_print = o[7];
  c.send_mw = o[8];
  c.send_dot_size = o[9];

  ctx->flags.dot_position = c.hpos_form ? 0 : 1;
  // Turns the left start from dots into bytes. Without left_rounding it is first scaled to the
  // vertical resolution: 1440 dots at 720 by 360 dpi become 720, then 90 bytes.
  if (c.hpos_form) {
    long left = pg.left_start;
    if (!c.left_rounding) left = left * pg.y_dpi / pg.x_dpi;
    left /= 8;
    pg.left_start = static_cast<i32>(left);
    pg.row_bytes += static_cast<i32>(left);
    // check_host_sizes saw the row without its left margin, so the limit is tested again now that
    // the margin's bytes are part of the row.
    if (pg.row_bytes > kMaxRowBytes) return open_fail(ctx, kRasterOpenArgument);
  }
  return 1;
}

// The bytes the mode sends after its firmware-mask command.
int load_firm_mask(RasterContext* ctx) {
  // raster_load_regions sets the key, so it has to run first; -1 means that the mode has no such
  // bytes.
  if (ctx->firm_key == -1) return 1;
  const View t(kFirmMask, ctx->writer);
  std::size_t at = 0;
  int n = 0;
  if (!t.find_sequence(ctx->firm_key, &at, &n) || n <= 0)
    return open_fail(ctx, kRasterOpenFirmMask);
  ctx->firm_bytes = static_cast<u8*>(alloc_block(n));
  if (!ctx->firm_bytes) return open_fail(ctx, kRasterOpenNoMemory);
  for (int i = 0; i < n; ++i)
    ctx->firm_bytes[i] = static_cast<u8>(t.at(at + static_cast<std::size_t>(i)) & 0xFF);
  ctx->firm_count = static_cast<i16>(n);
  return 1;
}

}  // namespace

// Builds the context in the order its parts depend on each other: the provider is locked before a
// table is read, the flags come before the page parameters that test them, and the alignment comes
// last because it needs the body's column step. On failure it returns 0 and leaves the partly
// built context in out for the caller to destroy; out is null only when the context itself could
// not be allocated.
int raster_create_context(const RasterOpenArgs& a, RasterContext** out) {
  RasterContext* ctx = new_context();
  *out = ctx;  // from here on raster_destroy_context frees what was built
  if (!ctx) return 0;

  ctx->writer = static_cast<OutputWriter*>(os_provider_lock(a.writer));
  if (!ctx->writer) return open_fail(ctx, kRasterOpenNoProvider);
  if (!check_host_sizes(ctx, a) || !take_page_info(ctx, a)) return 0;
  take_raster_flags(ctx, a.flags);
  int selector = kDefaultPassSelector;
  if (!take_paper(ctx, a.paper, &selector)) return 0;
  take_page_params(ctx);
  if (!take_command_options(ctx)) return 0;

  // The selectors go in before the regions are loaded; the loaders carry them over when they
  // replace a nozzle block.
  for (int s = 0; s < 2; ++s) {
    ctx->regions[2][s].nozzles.selector = selector;
    ctx->regions[4][s].nozzles.selector = selector;
  }
  if (!raster_load_regions(ctx) || !load_firm_mask(ctx)) return 0;

  // Sparse passes follow the ink of a single plane in band mode only.
  const RasterPageInfo& pg = ctx->page;
  // Tested only now because raster_load_regions sets head_mode to 1 for a nonzero weave row, and
  // that rules sparse passes out as well.
  if (ctx->flags.sparse && !(pg.planes == 1 && pg.head_mode == 0)) ctx->flags.sparse = 0;
  return raster_fill_context(ctx);
}

int raster_load_regions(RasterContext* ctx) {
  RasterPageInfo& pg = ctx->page;
  const int type = mode_table_type(pg.plane_code);
  if (type < 0) return open_fail(ctx, kRasterOpenPlaneCode);
  const View modes(type, ctx->writer);
  if (!modes.ok()) return open_fail(ctx, kRasterOpenPrintMode);

  // The first row that matches the job.
  const int count = modes.at(0, 0);
  std::size_t row = 0;
  bool found = false;
  for (int r = 0; r < count && !found; ++r) {
    const std::size_t at = 1 + static_cast<std::size_t>(r) * kModeRowLength;
    // A table that claims more rows than it holds fails the open as soon as the search reaches the
    // first incomplete row.
    if (!modes.has(at, kModeRowLength)) return open_fail(ctx, kRasterOpenPrintMode);
    const auto v = [&](int i) { return modes.at(at + static_cast<std::size_t>(i)); };
    const int kind = v(kModePrintKind);
    const int bits = v(kModeBitsPerDot);
    const int nozzle_code = v(kModeNozzleCode) & 3;
    // The table's order decides between several matching rows. Print kind -1 and bits -1 or 0
    // accept any job, while both resolutions and the head mode have to be equal.
    found = (kind == -1 || kind == pg.print_kind) && v(kModeXDpi) == pg.x_dpi &&
            v(kModeYDpi) == pg.y_dpi && v(kModeHeadMode) == pg.head_mode &&
            direction_matches(v(kModeDirection), pg.direction, pg.weave_switch) &&
            (bits == -1 || bits == 0 || bits == pg.bits_per_dot) &&
            (nozzle_code == 0 || nozzle_code == 3);
    if (found) row = at;
  }
  if (!found) return open_fail(ctx, kRasterOpenPrintMode);
  const auto v = [&](int i) { return modes.at(row + static_cast<std::size_t>(i)); };

  const int mode_row = v(kModeRow);
  const int end_selector = v(kModeEndSelector);
  // Rows from 1000 on would name the absent tables 1015 and 1016.
  if (mode_row >= 1000 || end_selector >= 1000) return open_fail(ctx, kRasterOpenPrintMode);
  // Must stay after the search, which compares the rows with the head mode the job asked for.
  if (mode_row != 0) pg.head_mode = 1;
  pg.dot_size = v(kModeDotSize);
  pg.first_pass_value = v(kModeFirstPass);
  if (v(kModeTopAdjust) != -1) pg.top_adjust = static_cast<i16>(v(kModeTopAdjust));
  // Defaults for modes whose tail kind is neither 1 nor 2. The key of -1 makes load_firm_mask do
  // nothing.
  ctx->esc_m = 0xFFFF;
  ctx->firm_key = -1;
  pg.mode_offset = kNoModeOffset;
  if (pg.tail_kind == 1 || pg.tail_kind == 2) {
    ctx->esc_m = static_cast<u16>(v(kModeEscM));
    ctx->firm_key = static_cast<i16>(v(kModeFirmKey));
    const int second = v(kModeSecondSwitch);
    // The row can change this switch only for a job that turned it on; it cannot turn it on by
    // itself.
    if (pg.second_switch == 1 && second != -1) pg.second_switch = static_cast<i16>(second);
    if (pg.tail_kind == 2) pg.mode_offset = static_cast<i16>(v(kModeOffset));
  }
  const int density = v(kModeHeadDensity);
  if (density <= 0) return open_fail(ctx, kRasterOpenPrintMode);
  // The pitch is the number of page rows between neighbouring nozzles: 720 dpi with a head density
  // of 180 gives 4. A density above the page's resolution gives 0 and is refused.
  pg.pitch = pg.y_dpi / density;
  if (pg.pitch < 1) return open_fail(ctx, kRasterOpenPrintMode);  // denser than the grid
  if (!load_nozzle_index(ctx, v(kModeNozzleCode))) return open_fail(ctx, kRasterOpenNozzleIndex);

  for (int r = 0; r < 6; ++r)
    for (int s = 0; s < 2; ++s) {
      raster_sequence_free(&ctx->regions[r][s].feed);
      raster_sequence_free(&ctx->regions[r][s].mask);
    }

  if (pg.weave_switch) {
    if (!load_six_regions(ctx, mode_row)) return open_fail(ctx, kRasterOpenRegions);
  } else {
    const View weave(kWeaveMode, ctx->writer);
    int set1 = -1;
    if (!load_weave_set(ctx, weave, mode_row, 0, &set1)) return open_fail(ctx, kRasterOpenRegions);
    if (set1 != -1) {
      if (!load_weave_set(ctx, weave, set1, 1, nullptr)) return open_fail(ctx, kRasterOpenRegions);
      // The count rises only once the second set has loaded in full; allocate_pass_records and
      // validate_regions go by it.
      ctx->set_count = 2;
    } else {
      mark_set_unused(ctx, 1);
      ctx->regions[1][1].nozzles = ctx->regions[2][1].nozzles;
      ctx->regions[3][1].nozzles = ctx->regions[2][1].nozzles;
    }
    // Regions 0 and 5 belong to the weave-switch modes.
    ctx->regions[0][0].nozzles = ctx->regions[2][0].nozzles;
    ctx->regions[0][0].nozzles.selector = 0;
    ctx->regions[5][0].nozzles = ctx->regions[2][0].nozzles;
    ctx->regions[5][0].nozzles.selector = 0;
  }
  // Has to come last: region 4 borrows region 2's column step, and the end selector may change
  // region 3's rule and the page length.
  if (!load_end_region(ctx, end_selector)) return open_fail(ctx, kRasterOpenRegions);
  return 1;
}

int raster_fill_context(RasterContext* ctx) {
  RasterPageInfo& pg = ctx->page;
  const int d = pg.bits_per_dot;
  const int step = ctx->regions[2][0].nozzles.column_step;
  if (d < 1 || step < 1) return open_fail(ctx, kRasterOpenAlignment);
  // One period is the run of dots that packs into whole bytes. With one bit per dot and step 2 it
  // is 16 dots, two input bytes that pass_mask_filter joins into one.
  const long period = 8L * d * step;

  // Rows keep the byte alignment the packing needs: the left start moves
  // back to a multiple of the period and each row is shifted right instead.
  if (ctx->options.left_rounding) {
    // With a period of 16 and one bit per dot, a left start of 100 leaves 4 over: the start moves
    // back to 96 and the row is shifted right by 4 bits, so the dots stay where they were.
    const long e = pg.left_start % period;
    if (e) {
      pg.left_start -= static_cast<i32>(e);
      pg.bit_shift = static_cast<i32>(e * d);
    }
  } else {
    const long xr = pg.x_dpi < 720 ? pg.x_dpi : 720;
    const long y = pg.y_dpi;
    const auto to_x = [&](long v) { return y < xr ? v * (xr / y) : y > xr ? v / (y / xr) : v; };
    const auto to_y = [&](long v) { return y < xr ? v / (xr / y) : y > xr ? v * (y / xr) : v; };
    // The remainder is taken in horizontal dots, capped at 720 dpi, and subtracted in the units of
    // left_start. At 720 by 360 dpi with period 16, a start of 50 is 100 dots across, 4 over, so
    // it moves back by 2 to 48 and the shift is 4 bits.
    const long e = to_x(pg.left_start) % period;
    if (e) {
      pg.left_start -= static_cast<i32>(to_y(e));
      pg.bit_shift = static_cast<i32>(e * d);
    }
  }

  const long old_bytes = pg.row_bytes;
  const long grow = std::max<long>(static_cast<long>(step) * d * d, (pg.bit_shift + 7) / 8);
  // Rows are rounded up to a multiple of 8 bytes. A row of 100 bytes with step 2, one bit per dot
  // and a shift of 4 grows by 2 to 102 and is rounded to 104, so align_bytes is 4 and
  // trailing_bytes is 3.
  const long new_bytes = (old_bytes + grow + 7) & ~7L;
  if (new_bytes > kMaxRowBytes) return open_fail(ctx, kRasterOpenAlignment);
  pg.align_bytes = static_cast<i32>(new_bytes - old_bytes);
  pg.trailing_bytes =
      static_cast<i32>(new_bytes - (old_bytes + pg.bit_shift / 8) - (pg.bit_shift % 8 ? 1 : 0));
  pg.row_bytes = static_cast<i32>(new_bytes);
  const long set_bytes = static_cast<long>(pg.planes) * new_bytes;
  // Pads one raster of all planes to a multiple of 256 bytes: four planes of 104 bytes make 416,
  // and the fill of 96 brings them to 512. The outer remainder turns a fill of 256 into 0 when the
  // size already fits.
  pg.plane_set_fill = static_cast<i32>((256 - set_bytes % 256) % 256);

  // Both masks keep every second dot, and the inverse keeps the others: 0xAAAA pairs with 0x5555,
  // classes 1 and 0 of mask_class.
  ctx->default_mask = d == 1 ? 0xAAAA : 0xCCCC;
  ctx->default_mask_inverse = static_cast<u16>(~ctx->default_mask);
  return 1;
}

int raster_check_limits(const RasterContext* ctx) {
  const NozzleBlock& b = ctx->regions[2][0].nozzles;
  const int p = ctx->page.pitch;
  // Looks at the body of set 0 only; validate_regions covers the other regions once they are laid
  // out. It records no reason of its own, so raster_open_job adds kRasterOpenLimits.
  return p <= kMaxPitch && block_slots(b) + b.reserve <= kMaxRegionNozzles &&
         p * b.passes <= kMaxPitchPasses;
}

namespace {

// The steps of the open after the context's set-up.

// One pass record per weave set, with the nozzle slots of its body.
int allocate_pass_records(RasterContext* ctx) {
  for (int s = 0; s < ctx->set_count; ++s) {
    const int slots = block_slots(ctx->regions[2][s].nozzles);
    if (slots <= 0) return open_fail(ctx, kRasterOpenLimits);
    ctx->records[s] = pass_alloc(slots);
    if (!ctx->records[s]) return open_fail(ctx, kRasterOpenNoMemory);
    // Only the first set's record carries the page's planes; the second set's has one.
    ctx->records[s]->planes = s == 0 ? ctx->page.planes : 1;
  }
  return 1;
}

// Where each region begins and ends on the page, checked against what the
// fixed arrays and the mask tables can take.
int lay_out_regions(RasterContext* ctx) {
  raster_reset_passes(ctx);
  if (!weave_setup_regions(ctx)) return open_fail(ctx, kRasterOpenSchedule);
  raster_reset_passes(ctx);
  // validate_regions compares the regions with the pass records, so allocate_pass_records has to
  // run earlier.
  if (!weave_set_region_ends(ctx) || !validate_regions(ctx))
    return open_fail(ctx, kRasterOpenSchedule);
  return 1;
}

// The shared row buffer, the compression buffer and the zeroed row: n plus
// an eighth plus 64 bytes, which PackBits never exceeds (its worst case is
// n + n / 127 + 1).
int allocate_work_buffers(RasterContext* ctx) {
  const RasterPageInfo& pg = ctx->page;
  const long line_bytes = static_cast<long>(pg.planes) * pg.row_bytes + pg.plane_set_fill;
  // A line of 512 bytes gets 512 + 64 + 64 = 640, against a PackBits worst case of 517.
  const auto padded = [](long n) { return n + n / 8 + 64; };
  ctx->row_buffer_size = static_cast<i32>(padded(line_bytes));
  ctx->row_buffer = static_cast<u8*>(alloc_block(ctx->row_buffer_size));
  ctx->compression_size = static_cast<i32>(padded(pg.row_bytes));
  ctx->compression_buffer = static_cast<u8*>(alloc_block(ctx->compression_size));
  ctx->zero_row = static_cast<u8*>(alloc_block(ctx->compression_size));
  // One test serves all three: whatever was allocated is already held by the context, and
  // raster_destroy_context frees it.
  if (!ctx->row_buffer || !ctx->compression_buffer || !ctx->zero_row)
    return open_fail(ctx, kRasterOpenNoMemory);
  std::memset(ctx->zero_row, 0, static_cast<std::size_t>(ctx->compression_size));
  return 1;
}

// The line store: the rasters of one head span per phase, twice with a
// second weave set.
int create_line_pool(RasterContext* ctx) {
  const RasterPageInfo& pg = ctx->page;
  const long line_bytes = static_cast<long>(pg.planes) * pg.row_bytes + pg.plane_set_fill;
  // A pitch of 4 with 120 nozzles needs 480 lines, or 960 with two weave sets.
  const long pool =
      pg.nozzle_total > 0
          ? static_cast<long>(pg.pitch) * pg.nozzle_total * (ctx->set_count == 2 ? 2 : 1)
          : static_cast<long>(pg.pitch) * block_slots(ctx->regions[2][0].nozzles);
  // Dividing the limit by the line size keeps pool * line_bytes within 31 bits without computing a
  // product that could overflow a 32-bit long.
  if (pool <= 0 || pool > 0x7FFFFFFF / (line_bytes > 0 ? line_bytes : 1))
    return open_fail(ctx, kRasterOpenLimits);
  if (!line_pool_create(ctx, static_cast<i32>(pool), static_cast<i32>(line_bytes)))
    return open_fail(ctx, kRasterOpenNoMemory);
  return 1;
}

// Regions 3 and 5 as every page starts with them.
int save_page_start(RasterContext* ctx) {
  // These are copies with their own sequences, so a change to the live regions while a page prints
  // does not reach them.
  if (!save_region(&ctx->saved_regions[0][0], ctx->regions[3][0]) ||
      !save_region(&ctx->saved_regions[0][1], ctx->regions[3][1]) ||
      !save_region(&ctx->saved_regions[1][0], ctx->regions[5][0]) ||
      !save_region(&ctx->saved_regions[1][1], ctx->regions[5][1]))
    return open_fail(ctx, kRasterOpenNoMemory);
  ctx->saved_page_rows = ctx->page.page_rows;
  return 1;
}

}  // namespace

// Runs the open steps in a fixed order through one && chain, so the first failure stops the rest
// and its reason stays in the context. The caller gets either a complete context or null with 0
// returned; a failed open leaves nothing to close. The argument why may be null.
int raster_open_job(RasterContext** out, const RasterOpenArgs& args, RasterOpenFailure* why) {
  if (why) *why = kRasterOpenOk;
  if (!out) {
    if (why) *why = kRasterOpenArgument;
    return 0;
  }
  RasterContext* ctx = nullptr;
  const bool opened = raster_create_context(args, &ctx) &&
                      (raster_check_limits(ctx) || open_fail(ctx, kRasterOpenLimits)) &&
                      allocate_pass_records(ctx) && lay_out_regions(ctx) &&
                      (raster_load_mask_tables(ctx, ctx->page.bits_per_dot) ||
                       open_fail(ctx, kRasterOpenMaskTables)) &&
                      allocate_work_buffers(ctx) && create_line_pool(ctx) && save_page_start(ctx);
  if (!opened) {
    // The reason lives in the context, so it is read before the context is destroyed. A null
    // context means that new_context found no memory.
    if (why) *why = ctx ? ctx->open_failure : kRasterOpenNoMemory;
    raster_destroy_context(ctx);
    *out = nullptr;
    return 0;
  }
  *out = ctx;
  return 1;
}

int raster_open(RasterContext** out, int plane_code, i16 x_dpi, i16 y_dpi, int print_kind,
                u32 flags, i32 start_position, i32 row_bytes, i32 page_rows, OutputWriter* writer,
                const RasterPaperInfo* paper) {
  const RasterOpenArgs args = {plane_code,     x_dpi,     y_dpi,     print_kind, flags,
                               start_position, row_bytes, page_rows, writer,     paper};
  // The reason for a failure is dropped here; a caller that needs it uses raster_open_job.
  return raster_open_job(out, args, nullptr);
}

const char* raster_open_failure_text(RasterOpenFailure why) {
  switch (why) {
    case kRasterOpenOk:
      return "opened";
    case kRasterOpenNoMemory:
      return "no memory";
    case kRasterOpenNoProvider:
      return "no model tables";
    case kRasterOpenArgument:
      return "an argument out of range";
    case kRasterOpenPlaneCode:
      return "an unknown plane code";
    case kRasterOpenPaper:
      return "paper shorter than the page, or a paper record of an unknown version";
    case kRasterOpenPrintMode:
      return "no raster mode for the job";
    case kRasterOpenNozzleIndex:
      return "the mode's nozzle groups are missing or do not fit";
    case kRasterOpenRegions:
      return "a region's weave row, sequence or end row is missing";
    case kRasterOpenFirmMask:
      return "the mode's firmware-mask bytes are missing";
    case kRasterOpenAlignment:
      return "the aligned rows are too long";
    case kRasterOpenLimits:
      return "the mode's head exceeds the pipeline's limits";
    case kRasterOpenSchedule:
      return "the page's regions do not come out";
    case kRasterOpenMaskTables:
      return "the mask tables are missing or malformed";
  }
  return "an unknown failure";
}

int raster_open_default(RasterContext** out, int plane_code, i16 x_dpi, i16 y_dpi, int print_kind,
                        u32 flags, i32 start_position, i32 row_bytes, i32 page_rows,
                        OutputWriter* writer) {
  // Without paper information the paper is taken to be as long as the page, and the default pass
  // selector applies.
  return raster_open(out, plane_code, x_dpi, y_dpi, print_kind, flags, start_position, row_bytes,
                     page_rows, writer, nullptr);
}

// Frees a context at any stage of its set-up, relying on the null pointers new_context left for
// parts not yet built. The context's own block goes last, since everything else is reached through
// it.
void raster_destroy_context(RasterContext* ctx) {
  if (!ctx) return;
  line_pool_destroy(ctx);
  free_block(ctx->compression_buffer);
  free_block(ctx->row_buffer);
  free_block(ctx->zero_row);
  free_block(ctx->mask_block);
  for (auto* rec : ctx->records)
    pass_free(rec);
  for (auto& row : ctx->regions)
    for (auto& g : row) {
      raster_sequence_free(&g.feed);
      raster_sequence_free(&g.mask);
    }
  for (auto& row : ctx->saved_regions)
    for (auto& g : row) {
      raster_sequence_free(&g.feed);
      raster_sequence_free(&g.mask);
    }
  free_block(ctx->firm_bytes);
  if (ctx->writer) os_provider_unlock(ctx->writer);
  free_block(ctx);
}

int raster_close(RasterContext* pipeline) {
  // A null pipeline is accepted and still answers 1.
  raster_destroy_context(pipeline);
  return 1;
}

int raster_get_param(const RasterContext* ctx, int id, void* out, std::size_t size) {
  if (!ctx || !out || size == 0) return 0;
  const auto put16 = [&](i16 v) {
    // A buffer that is too small gets nothing and the call returns 0; in a larger one the bytes
    // past the value are left alone. Copying with memcpy also means that the buffer needs no
    // alignment.
    if (size < sizeof v) return 0;
    std::memcpy(out, &v, sizeof v);
    return 1;
  };
  switch (id) {
    case 0:
      return put16(ctx->page.top_adjust);
    case 1:
      return put16(ctx->page.bottom_adjust);
    case 2: {
      // The page length is the one 32-bit parameter, so this id needs a buffer of at least 4 bytes
      // where the others need 2.
      const i32 v = ctx->page.page_rows;
      if (size < sizeof v) return 0;
      std::memcpy(out, &v, sizeof v);
      return 1;
    }
    case 3:
      return put16(static_cast<i16>(ctx->page.first_pass_value));
    case 4:
      return put16(static_cast<i16>(ctx->page.dot_size));
    default:
      return 0;
  }
}

int raster_set_param(RasterContext* ctx, int id, int value) {
  if (!ctx) return 0;
  switch (id) {
    case 0:
      ctx->flags.option_switch = value != 0;
      return 1;
    case 1:
      // The mode row was matched when the context was opened, so a new print kind here does not
      // load other regions.
      ctx->page.print_kind = value;
      return 1;
    case 2:
      ctx->user_value = value;
      return 1;
    default:
      return 0;
  }
}

// Returns the bytes a job's context would take, or 0 when the job cannot be opened. It needs as
// much memory as it reports while it runs, because it really opens the context.
long raster_work_size(int plane_code, i16 x_dpi, i16 y_dpi, int print_kind, u32 flags,
                      i32 start_position, i32 row_bytes, i32 page_rows) {
  // A writer that is never called: the estimate opens a context, counts what
  // it allocated and closes it again.
  OutputWriter probe{0, nullptr, nullptr};
  RasterContext* ctx = nullptr;
  if (!raster_open(&ctx, plane_code, x_dpi, y_dpi, print_kind, flags, start_position, row_bytes,
                   page_rows, &probe, nullptr))
    return 0;
  const long line_bytes =
      static_cast<long>(ctx->page.planes) * ctx->page.row_bytes + ctx->page.plane_set_fill;
  // The compression size counts twice because the zeroed row is allocated with the same size as
  // the compression buffer.
  long total = static_cast<long>(sizeof(RasterContext)) + ctx->row_buffer_size +
               2L * ctx->compression_size +
               static_cast<long>(ctx->pool_size) * (line_bytes + sizeof(RasterLine));
  // Uses the step raster_load_mask_tables settled on, so it matches the block allocated there:
  // 1536 bytes for step 1, 1024 for step 2 and 4096 for steps 4 and 8.
  total += mask_tables_size(ctx->mask_step);
  for (int s = 0; s < ctx->set_count; ++s)
    total += static_cast<long>(sizeof(PassRecord)) +
             static_cast<long>(ctx->records[s]->slot_count) * sizeof(NozzleSlot);
  // The regions' feed and mask sequences, those saved for the page start
  // too, and the firmware-mask bytes.
  const auto sequences = [](const RasterRegion& r) {
    // A count is added only where values are held, so regions without sequences contribute
    // nothing.
    return static_cast<long>((r.feed.values ? r.feed.count : 0) +
                             (r.mask.values ? r.mask.count : 0)) *
           static_cast<long>(sizeof(i32));
  };
  for (const auto& region : ctx->regions)
    for (const RasterRegion& r : region)
      total += sequences(r);
  for (const auto& region : ctx->saved_regions)
    for (const RasterRegion& r : region)
      total += sequences(r);
  if (ctx->firm_bytes) total += ctx->firm_count;
  raster_close(ctx);
  return total;
}

int raster_error(const RasterContext* ctx) {
  // A null context reports kRasterOk, so a failed open has to be noticed from its return value and
  // not from here.
  return ctx ? ctx->pass.error : kRasterOk;
}
