// Band intake: raster_put_band copies every row of a band into a line of the
// line store; when the store has no free line for the next row it lets the
// pass scheduler place and write passes until one is freed. The page end
// flushes the remaining passes and resets the pass state.

#include <cstring>

#include "core/port/port.h"
#include "core/raster/raster-private.h"

namespace {

// Four- and six-plane bands come as C, M, Y, K(, ...): the fourth plane is
// raster plane 0.
constexpr int kPlaneOrder[6] = {3, 0, 1, 2, 4, 5};

void restore_region(RasterRegion* live, const RasterRegion& saved) {
  i32* feed = live->feed.values;
  i32* mask = live->mask.values;
  *live = saved;
  live->feed.values = feed;
  live->mask.values = mask;
  if (feed && saved.feed.values)
    std::memcpy(feed, saved.feed.values, static_cast<std::size_t>(saved.feed.count) * sizeof(i32));
  if (mask && saved.mask.values)
    std::memcpy(mask, saved.mask.values, static_cast<std::size_t>(saved.mask.count) * sizeof(i32));
}

void mark_blank(RasterContext* ctx, RasterLine* line) {
  for (int k = 0; k < kMaxPlanes; ++k) {
    line->blank[k] = 1;
    line->leading[k] = ctx->page.row_bytes;
    line->trailing[k] = ctx->page.row_bytes;
  }
}

}  // namespace

int raster_put_band(RasterContext* ctx, const BandRecord* band, int end_of_page, int may_emit,
                    int blank) {
  if (!ctx) return 0;
  if (end_of_page) return raster_end_page(ctx, may_emit);
  if (!band) return 0;
  if (band->count < 0 || band->row_bytes < 0) return raster_fail(ctx, kRasterErrOrder);

  // Rows come in page order. A band that starts before the next row would
  // overwrite rows already taken in; one that starts later is preceded by a
  // blank run. Rows at or past the paper's end can never be printed and are
  // dropped, so a far-off band cannot cost billions of blank rows.
  const long next = static_cast<long>(ctx->pass.last_taken) + 1;
  const long paper_end = ctx->page.paper_rows;
  long first = band->first_row;
  if (first < next) return raster_fail(ctx, kRasterErrOrder);
  if (first > next) {
    const long gap_end = first < paper_end ? first : paper_end;
    if (gap_end > next) {
      BandRecord gap{};
      gap.first_row = static_cast<i32>(next);
      gap.count = static_cast<i32>(gap_end - next);
      gap.row_bytes = band->row_bytes;
      if (!raster_put_band(ctx, &gap, 0, may_emit, 1)) return 0;
    }
  }
  long count = band->count;
  if (count == 0) return 1;
  if (first >= paper_end) return 1;
  if (first + count > paper_end) count = paper_end - first;

  RasterPageInfo& pg = ctx->page;
  const bool reorder = pg.plane_code == 1 || pg.plane_code == 3;
  const i32 start = band->reserved + (ctx->flags.dot_position ? 0 : pg.left_start);
  const i32 bytes = band->row_bytes < pg.row_bytes ? band->row_bytes : pg.row_bytes;
  for (long k = 0; k < count; ++k) {
    const i32 raster = static_cast<i32>(first + k);
    RasterLine* line = raster_get_line_slot(ctx, raster, may_emit);
    if (!line) return 0;
    line->raster = raster;
    line->flags &= static_cast<u8>(~kLineFree);
    line->reserved = -1;
    line->printed = 0;
    line->send_bytes = 0;
    for (int p = 0; p < kMaxPlanes; ++p) {
      line->leading[p] = line->trailing[p] = 0;
      line->blank[p] = 0;
    }
    if (raster < pg.first_printed || blank) {
      mark_blank(ctx, line);
    } else {
      mark_blank(ctx, line);
      for (int p = 0; p < pg.planes; ++p) {
        const u8* src = band->planes[reorder ? kPlaneOrder[p] : p];
        if (!src) continue;  // a missing plane is a blank one
        if (!line_copy_row(ctx, line, src + k * band->row_bytes, start, bytes, p, pg.bit_shift))
          return 0;
      }
    }
    const int group = line_phase(ctx, raster);
    const int inked = line_inked_planes(ctx, line, 0);
    if (inked) {
      ctx->phase_ink[group] += inked;
      ctx->pass.ink_group = group;
    }
    if (ctx->flags.sparse && ctx->pass.next_data[group] <= ctx->pass.last_start) {
      if (inked) {
        ctx->pass.next_data[group] = raster;
      } else {
        line->flags |= kLineFree;
      }
    }
    ctx->pass.last_taken = raster;
  }
  return 1;
}

RasterLine* raster_get_line_slot(RasterContext* ctx, i32 raster, int may_emit) {
  for (;;) {
    RasterLine* line = line_take_free(ctx, raster);
    if (line) return line;
    if (!may_emit) {
      raster_fail(ctx, kRasterErrNoLine);
      return nullptr;
    }
    if (!raster_emit_pass(ctx)) return nullptr;
  }
}

int raster_end_page(RasterContext* ctx, int may_emit) {
  ctx->flags.end_of_page = 1;
  if (!may_emit) return 1;
  while (raster_emit_pass(ctx)) {
  }
  if (ctx->pass.error != kRasterErrDone) {
    // The page is lost, but the next one starts from a clean state; the
    // cause stays readable.
    const int error = ctx->pass.error;
    raster_page_reset(ctx);
    ctx->pass.error = error;
    return 0;
  }
  raster_page_reset(ctx);
  if (ctx->flags.form_feed) {
    CommandParams c{};
    cmd_build_and_send(ctx, kCmdFormFeed, 0, &c);
  }
  return 1;
}

void raster_page_reset(RasterContext* ctx) {
  restore_region(&ctx->regions[3][0], ctx->saved_regions[0][0]);
  restore_region(&ctx->regions[3][1], ctx->saved_regions[0][1]);
  restore_region(&ctx->regions[5][0], ctx->saved_regions[1][0]);
  restore_region(&ctx->regions[5][1], ctx->saved_regions[1][1]);
  ctx->page.page_rows = ctx->saved_page_rows;
  raster_reset_passes(ctx);
  line_release_all(ctx);
}
