// Pass output: placing the next pass, writing it as printer commands and
// releasing the lines it completed.

#include <cstdint>

#include "core/raster/raster-private.h"

namespace {

bool all_lines_free(const RasterContext* ctx) {
  for (i32 i = 0; i < ctx->pool_size; ++i)
    if (!(ctx->lines[i].flags & kLineFree)) return false;
  return true;
}

void free_line(RasterContext* ctx, RasterLine* line) {
  const int inked = line_inked_planes(ctx, line, 0);
  ctx->phase_ink[line_phase(ctx, line->raster)] -= inked;
  line->flags |= kLineFree;
}

// Lines of completed rasters are freed; the others keep the masks printed
// on them. While a switch between the weave sets is planned, set 0 keeps
// everything and set 1 only clears the black it printed.
int release_pass(RasterContext* ctx, const PassRecord* pass) {
  const PassState& ps = ctx->pass;
  const bool single = ctx->set_count == 1;
  const bool settled =
      single || (ps.set == 0 && ps.set_state == 0) || (ps.set == 1 && ps.set_state == 2);
  if (!settled && ps.set == 0) return 0;
  int freed = 0;
  for (int s = 0; s < pass->slot_count; ++s) {
    const NozzleSlot& slot = pass->slots[s];
    RasterLine* line = line_find(ctx, slot.raster);
    if (!line) continue;
    if (slot.flags & kSlotCompletes) {
      if (settled && !(ps.set_state == 2 && !single)) {
        free_line(ctx, line);
        ++freed;
      } else {
        line->blank[0] = 1;
      }
    } else if (!(slot.flags & kSlotIdle)) {
      line->printed |= pass->mask;
    }
  }
  return freed;
}

// Rasters above the pass start are never printed again.
int free_before(RasterContext* ctx, i32 start) {
  int freed = 0;
  if (ctx->freed_below < ctx->pass.last_taken - ctx->pool_size)
    ctx->freed_below = ctx->pass.last_taken - ctx->pool_size;
  for (i32 r = ctx->freed_below; r < start && r <= ctx->pass.last_taken; ++r) {
    RasterLine* line = line_find(ctx, r);
    if (line) {
      free_line(ctx, line);
      ++freed;
    }
  }
  if (start > ctx->freed_below) ctx->freed_below = start;
  return freed;
}

// Index of the first dot a mask lets through, for packed passes.
int first_dot(u16 mask) {
  switch (mask) {
    case 0x0003:
      return 7;
    case 0x000C:
      return 6;
    case 0x0030:
      return 5;
    case 0x00C0:
      return 4;
    case 0x0300:
    case 0x0303:
    case 0x1111:
      return 3;
    case 0x0C00:
    case 0x0C0C:
    case 0x2222:
      return 2;
    case 0x3000:
    case 0x3030:
    case 0x3333:
    case 0x4444:
    case 0x5555:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

bool raster_horizontal_position(const RasterContext* ctx, const PassRecord* pass, i32 x,
                                long* out) {
  const RasterPageInfo& pg = ctx->page;
  const int step = current_block(ctx).column_step;
  const int s = pg.second_switch;
  if (step < 2) {
    // In half steps the left start is doubled by the move; the extent
    // position must be as well, or the pass would land half-way.
    *out = s ? 2L * x : x;
    return true;
  }
  if (s == 0) {
    *out = static_cast<long>(x) + first_dot(pass->mask);
    return true;
  }
  const RasterRegion& body = ctx->regions[2][0];
  const int n = body.nozzles.passes;
  const int d = pg.bits_per_dot;
  const long h = static_cast<long>(n) * pg.pitch / 2;
  u16 m0 = 0;
  switch (n) {
    case 1:
      m0 = 0xFFFF;
      break;
    case 2:
      m0 = d == 1 ? 0xAAAA : 0xCCCC;
      break;
    case 4:
      m0 = d == 1 ? 0x8888 : 0xC0C0;
      break;
    case 8:
      m0 = d == 1 ? 0x8080 : 0xC000;
      break;
    default:
      break;
  }
  int k = n;
  for (int i = 0; i < n; ++i)
    if (static_cast<u16>(m0 >> (i * d)) == pass->mask) {
      k = i;
      break;
    }
  const long c = ctx->pass.pass_counter;
  if ((s == 1 || s == 4) && h <= 0) return false;
  if (s == 6 && h / 2 <= 0) return false;
  long offset;
  switch (s) {
    case 1:
      offset = (c / h) % 2 ? 2 * k + 1 : 2 * k;
      break;
    case 2:
      offset = c % 2 ? 2 * k + 1 : 2 * k;
      break;
    case 3:
      offset = (c & 2) ? k + 2 : k;
      break;
    case 4:
      offset = (c / h) % 2 ? k + 1 : 3 * k;
      break;
    case 5:
      offset = (c & 2) ? 2 * k + 1 : 2 * k;
      break;
    case 6:
      offset = (c / (h / 2)) % 2 ? 2 * k + 1 : 2 * k;
      break;
    default:
      offset = k;
      break;
  }
  *out = 2L * x + offset;
  return true;
}

namespace {

// One nozzle row of one plane.
int write_row(RasterContext* ctx, PassRecord* pass, int row, int plane, i32 bytes, int step) {
  const i32 expected = step >= 2 ? bytes / step : bytes;
  i32 n = 0;
  const u8* data = pass_row_data(ctx, pass, row, bytes, &n, row, plane);
  const NozzleSlot* slot = row < pass->slot_count ? &pass->slots[row] : nullptr;
  if (slot && (slot->flags & kSlotMasked)) {
    i32 len = n;
    if (!pass_mask_filter(ctx, data, ctx->row_buffer, &len, pass->mask, step >= 2,
                          ctx->page.bits_per_dot))
      return 0;
    data = ctx->row_buffer;
    n = len;
    if (!(slot->flags & kSlotIdle)) {
      RasterLine* line = plane_line(ctx, slot, plane);
      if (line) line->printed |= pass->mask;
    }
  }
  if (n != expected) {
    // A blank row is as long as the header says; a printed row of another
    // length would corrupt the raster command.
    if (data != ctx->zero_row || expected > ctx->compression_size)
      return raster_fail(ctx, kRasterErrRule);
    n = expected;
  }
  if (ctx->flags.compression) {
    const int m = ctx->flags.compression_param < 0 ? -ctx->flags.compression_param
                                                   : 256 - ctx->flags.compression_param;
    n = packbits_encode(ctx, data, ctx->compression_buffer, n, 1, m);
    data = ctx->compression_buffer;
  }
  return cmd_send_raster_data(ctx, data, static_cast<u32>(n));
}

int fail_command(RasterContext* ctx) {
  if (ctx->pass.error == kRasterOk) ctx->pass.error = kRasterErrCommand;
  return 0;
}

}  // namespace

int raster_write_pass(RasterContext* ctx, PassRecord* pass) {
  const RasterCommandOptions& o = ctx->options;
  PassState& ps = ctx->pass;
  if (!ps.page_started) {
    if (o.send_mw && !cmd_select_mw_mode(ctx)) return fail_command(ctx);
    if (o.send_dot_size && !cmd_select_dot_size(ctx, 0)) return fail_command(ctx);
    if (o.ext_raster && !cmd_raster_resolution(ctx)) return fail_command(ctx);
    if (ctx->esc_m < 0xFFFF && !cmd_send_esc_m(ctx)) return fail_command(ctx);
    if (ctx->firm_key != -1 && !cmd_send_firm_mask(ctx)) return fail_command(ctx);
    ps.page_started = 1;
  }
  if (!cmd_move_v(ctx, pass)) return fail_command(ctx);

  const int vertical = raster_vertical_unit(ctx);
  const int lines = raster_pass_lines(ctx);
  const int step = current_block(ctx).column_step;
  // Set 1 of extended form 2 prints black through three segments of the
  // head: each header carries a third of the rows, and each repetition the
  // next third of the nozzles.
  const bool three = o.ext_raster == 2 && ctx->page.planes >= 2 && ps.set == 1;
  const int reps = three ? 3 : 1;
  bool position_sent = false;
  for (int k = 0; k < pass->planes; ++k) {
    pass->work_leading = pass->work_trailing = 0;
    i32 x = 0, bytes = 0;
    pass_plane_prepare(ctx, pass, k, &x, &bytes);
    if (pass->skip || bytes == 0) continue;
    long hx = 0;
    if (!raster_horizontal_position(ctx, pass, x, &hx) || hx > 0x7FFFFFF)
      return raster_fail(ctx, kRasterErrRule);
    for (int rep = 0; rep < reps; ++rep) {
      if (o.hpos_form) {
        if (!position_sent) {
          if (!cmd_select_dot_size(ctx, static_cast<u16>(pass->work_leading)))
            return fail_command(ctx);
          position_sent = true;
        }
        if (!o.ext_raster && !cmd_select_color(ctx, k)) return fail_command(ctx);
      } else {
        if (!o.ext_raster && !cmd_select_color(ctx, k)) return fail_command(ctx);
        if (!cmd_move_h(ctx, static_cast<i32>(hx))) return fail_command(ctx);
      }
      if (!cmd_raster_header(ctx, bytes, vertical, lines, k, rep)) return fail_command(ctx);
      const int per = lines;
      for (int i = rep * per; i < rep * per + per; ++i)
        if (!write_row(ctx, pass, i, k, bytes, step)) return fail_command(ctx);
      if (!cmd_carriage_return(ctx)) return fail_command(ctx);
    }
  }
  if (!cmd_force_print(ctx)) return fail_command(ctx);
  return 1;
}

int raster_emit_pass(RasterContext* ctx) {
  PassState& ps = ctx->pass;
  if (ps.pending_advance) {
    if (!weave_advance(ctx, ctx->records[ps.set])) return 0;
    ps.pending_advance = 0;
  }
  PassRecord* pass = weave_next_pass(ctx, ctx->records[ps.set]);
  if (!pass) return 0;
  if (ctx->flags.end_of_page && all_lines_free(ctx)) return raster_fail(ctx, kRasterErrDone);

  // A page whose passes stopped advancing, or have left every raster behind
  // with lines still held, would otherwise emit passes forever.
  const RasterPageInfo& pg = ctx->page;
  const long reach = static_cast<long>(raster_head_span(ctx, ps.set, 2)) +
                     static_cast<long>(raster_group_span(ctx)) * pg.pitch;
  if (ctx->flags.end_of_page && pass->start > static_cast<long>(pg.paper_rows) + reach)
    return raster_fail(ctx, kRasterErrRegion);

  int ink = 0;
  if (!pass_check_lines(ctx, pass, &ink)) return raster_fail(ctx, kRasterErrFill);
  if (ink && !raster_write_pass(ctx, pass)) return 0;
  const i32 previous = ctx->stall_start;
  int freed = release_pass(ctx, pass);
  ps.pending_advance = 1;
  if (!ctx->flags.sparse) freed += free_before(ctx, pass->start);
  if (freed || pass->start != previous) {
    ctx->stall_passes = 0;
  } else if (++ctx->stall_passes > 4 * (ctx->pool_size + 64)) {
    return raster_fail(ctx, kRasterErrRegion);
  }
  ctx->stall_start = pass->start;
  return 1;
}
