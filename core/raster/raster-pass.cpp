// Pass output: placing the next pass and writing it as printer commands.

#include "core/raster/raster-private.h"

// The pass scheduler is not in place yet: only a page end with an empty
// store can be finished; a store that runs full cannot be printed.
int raster_emit_pass(RasterContext* ctx) {
  if (ctx->flags.end_of_page) {
    bool empty = true;
    for (i32 i = 0; i < ctx->pool_size && empty; ++i)
      empty = (ctx->lines[i].flags & kLineFree) != 0;
    if (empty) return raster_fail(ctx, kRasterErrDone);
  }
  return raster_fail(ctx, kRasterErrFill);
}

int raster_write_pass(RasterContext* ctx, PassRecord*) {
  return raster_fail(ctx, kRasterErrFill);
}
