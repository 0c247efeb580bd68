// Raster line store: the rasters that future passes still need, one ring of
// lines per raster phase, and the preparation of a plane's pass data.

#include <cstdint>
#include <cstring>

#include "core/port/port.h"
#include "core/raster/raster-private.h"

namespace {

// Rasters of one phase arrive one after another (the intake fills gaps with
// blank runs and refuses bands out of order), so the line of a raster sits
// a fixed number of ring steps behind the phase's cursor.
RasterLine* group_base(const RasterContext* ctx, int phase) {
  // The records of one phase lie side by side: with 3 records per group, phase 2 owns records 6 to
  // 8.
  return ctx->lines + static_cast<long>(phase) * ctx->group_size;
}

// The last raster of `phase` taken in so far.
i32 last_of_phase(const RasterContext* ctx, int phase) {
  // Steps back from the newest raster to the nearest one of this phase. With a pitch of 4, newest
  // raster 10 and phase 3, line_phase(7) is 3, so the result is 7. Before the phase has received a
  // raster the result is negative: newest raster 1 gives -1.
  const i32 last = ctx->pass.last_taken;
  return last - line_phase(ctx, last - phase);
}

const u8* first_nonzero(const u8* p, const u8* end) {
  while (p < end && !*p)
    ++p;
  return p;
}

}  // namespace

// Both blocks belong to the context until line_pool_destroy. The pool has to divide evenly by the
// pitch because each phase gets a ring of the same size. If the buffer allocation fails, the
// records stay in ctx->lines, where line_pool_destroy finds them.
int line_pool_create(RasterContext* ctx, i32 pool_size, i32 line_bytes) {
  const int p = ctx->page.pitch;
  if (pool_size <= 0 || line_bytes <= 0 || p <= 0 || pool_size % p != 0)
    return raster_fail(ctx, kRasterErrMemory);
  const long records = pool_size;
  void* block = os_pool_alloc(records * static_cast<long>(sizeof(RasterLine)));
  if (!block) block = os_alloc(records * static_cast<long>(sizeof(RasterLine)));
  if (!block) return raster_fail(ctx, kRasterErrMemory);
  ctx->lines = static_cast<RasterLine*>(block);
  ctx->pool_size = pool_size;
  ctx->group_size = pool_size / p;

  // This platform has no second pool and reports unlimited ordinary memory,
  // so every record gets an ordinary buffer and the spill mode never starts.
  const long total = records * line_bytes;
  ctx->pool_block = static_cast<u8*>(os_alloc(total));
  if (!ctx->pool_block) return raster_fail(ctx, kRasterErrMemory);
  for (long i = 0; i < records; ++i) {
    RasterLine& l = ctx->lines[i];
    // The buffers are slices of pool_block, so they are not freed one by one. line_copy_row puts
    // plane k at k * row_bytes inside the slice, so line_bytes has to cover the rows of all planes
    // in use.
    l.buffer = ctx->pool_block + i * line_bytes;
    // A record starts out free, which makes line_find reject it whatever its raster field holds.
    l.flags = kLineFree | kLineOwnBuffer | kLineOrdinary;
    l.reserved = -1;
  }
  return 1;
}

// Clearing the pointers makes a second call free nothing, and the zero pool_size leaves
// line_release_all no records to walk.
void line_pool_destroy(RasterContext* ctx) {
  if (ctx->pool_block) os_free(ctx->pool_block);
  if (ctx->lines) os_free(ctx->lines);
  ctx->pool_block = nullptr;
  ctx->lines = nullptr;
  ctx->pool_size = 0;
}

int line_phase(const RasterContext* ctx, i32 raster) {
  const int p = ctx->page.pitch;
  const int m = raster % p;
  // The C++ remainder takes the sign of the dividend. With a pitch of 4, raster -1 has to land in
  // phase 3, because the result is used as an index into phase_cursor.
  return m < 0 ? m + p : m;
}

// Computes the ring position instead of searching. With a pitch of 4, 3 records per group, newest
// raster 10 and the cursor of phase 3 at 0, raster 3 is one step behind raster 7, so the index
// wraps from -1 to 2. Returns null for a raster not yet taken in, one that has fallen out of the
// ring, or one whose line was released.
RasterLine* line_find(const RasterContext* ctx, i32 raster) {
  if (!ctx->lines || raster > ctx->pass.last_taken) return nullptr;
  const int g = line_phase(ctx, raster);
  // Both rasters have the same phase, so the division leaves no remainder.
  const long back = (static_cast<long>(last_of_phase(ctx, g)) - raster) / ctx->page.pitch;
  if (back < 0 || back >= ctx->group_size) return nullptr;
  const long idx =
      ((ctx->phase_cursor[g] - back) % ctx->group_size + ctx->group_size) % ctx->group_size;
  RasterLine* line = group_base(ctx, g) + idx;
  // The position alone proves nothing: the record may be free or hold another raster, so flag and
  // raster number are both checked.
  return (!(line->flags & kLineFree) && line->raster == raster) ? line : nullptr;
}

// Moves the phase's cursor one step, but leaves it alone when the next record is still in use and
// returns null. The record keeps its free flag here, so line_find does not see it until that flag
// is cleared. Because line_find counts steps back from last_taken, cursor and last_taken have to
// advance in step.
RasterLine* line_take_free(RasterContext* ctx, i32 raster) {
  const int g = line_phase(ctx, raster);
  const int next = (ctx->phase_cursor[g] + 1) % ctx->group_size;
  RasterLine* line = group_base(ctx, g) + next;
  if (!(line->flags & kLineFree)) return nullptr;
  ctx->phase_cursor[g] = next;
  return line;
}

// Buffer flags and cursors stay as they are, so the rings go on from their present positions.
void line_release_all(RasterContext* ctx) {
  for (i32 i = 0; i < ctx->pool_size; ++i)
    ctx->lines[i].flags |= kLineFree;
}

// Writes one plane's row shifted right by bit_shift bits, clears the bytes around it and records
// its blank margins. A shift of 11 with start 2 gives one whole byte and s = 3, so the data begins
// at byte 3.
int line_copy_row(RasterContext* ctx, RasterLine* line, const u8* source, i32 start, i32 count,
                  int plane, i32 bit_shift) {
  const i32 row_bytes = ctx->page.row_bytes;
  // A line without its own buffer is written to the shared row buffer, where it can be measured
  // but not kept.
  u8* row = (line->flags & kLineOwnBuffer) ? line->buffer + static_cast<long>(plane) * row_bytes
                                           : ctx->row_buffer;
  const i32 whole = bit_shift / 8;
  const int s = bit_shift % 8;
  const i32 offset = whole + start;
  // Never write past the plane's row: the copy, its carry byte and the
  // offset must fit.
  if (count < 0 || start < 0 || offset > row_bytes || count > row_bytes - offset - (s ? 1 : 0))
    return raster_fail(ctx, kRasterErrSpill);

  std::memset(row, 0, static_cast<std::size_t>(offset));
  const u8* const end = source + count;
  const u8* const first = first_nonzero(source, end);
  i32 leading, trailing;
  bool blank = first == end;
  if (s == 0) {
    std::memcpy(row + offset, source, static_cast<std::size_t>(count));
  } else {
    u8 carry = 0;
    for (i32 i = 0; i < count; ++i) {
      // Each output byte joins the low bits of the previous source byte to the high bits of this
      // one. With s = 3, source FF 00 becomes 1F E0 00, the last byte coming from the write after
      // the loop.
      row[offset + i] = static_cast<u8>((carry << (8 - s)) | (source[i] >> s));
      carry = source[i];
    }
    row[offset + count] = static_cast<u8>(carry << (8 - s));
  }
  const i32 used = offset + count + (s ? 1 : 0);
  // The buffer is reused from raster to raster, so old ink to the right has to be cleared too.
  std::memset(row + used, 0, static_cast<std::size_t>(row_bytes - used));

  if (blank) {
    leading = trailing = row_bytes;
  } else {
    const u8* last = end - 1;
    while (!*last)
      --last;
    // The margins are measured on the unshifted source, yet they never cover ink. With row_bytes
    // 100, offset 3, s = 3, count 10 and ink in source bytes 2 to 6, leading is 5 and trailing is
    // 3 + 86 = 89, which leaves byte 10 for the carried bits.
    leading = offset + static_cast<i32>(first - source);
    trailing = static_cast<i32>(end - 1 - last) + (row_bytes - used);
  }
  if (!ctx->flags.dot_position) leading = 0;
  line->leading[plane] = leading;
  line->trailing[plane] = trailing;
  line->blank[plane] = blank ? 1 : 0;
  // A line without its own buffer can stand for a blank plane, but ink has nowhere to stay and is
  // reported as a spill.
  if (!(line->flags & kLineOwnBuffer) && !blank) return raster_fail(ctx, kRasterErrSpill);
  return 1;
}

int line_inked_planes(const RasterContext* ctx, const RasterLine* line, int follow_offsets) {
  int n = 0;
  for (int k = 0; k < ctx->page.planes && k < kMaxPlanes; ++k) {
    const RasterLine* l = line;
    if (follow_offsets) {
      // Offsets count in units of the pitch, so the shifted raster stays in the same phase. A
      // plane whose shifted line is not held counts as having no ink.
      const i32 off = ctx->page.group_first[k] + ctx->page.group_second[k];
      if (off) l = line_find(ctx, line->raster + ctx->page.pitch * off);
    }
    if (l && !l->blank[k]) ++n;
  }
  return n;
}

// Plane offsets apply in set 0 alone. With a pitch of 4 and group offsets 2 and 1, the plane reads
// 12 rasters below the slot.
i32 plane_raster(const RasterContext* ctx, const NozzleSlot* slot, int plane) {
  if (ctx->pass.set != 0) return slot->raster;
  const i32 off = ctx->page.group_first[plane] + ctx->page.group_second[plane];
  return slot->raster + ctx->page.pitch * off;
}

RasterLine* plane_line(const RasterContext* ctx, const NozzleSlot* slot, int plane) {
  return line_find(ctx, plane_raster(ctx, slot, plane));
}

// Extent, size estimate, ink check and row fetch all ask this one test, so they agree on which
// slots carry data. The raster bound of the set applies to plane 0 alone.
int slot_prints_plane(const RasterContext* ctx, const NozzleSlot* slot, const RasterLine* line,
                      int plane) {
  if ((slot->flags & kSlotIdle) || !line || line->blank[plane]) return 0;
  if (plane == 0) {
    const i32 bound = ctx->pass.set == 0 ? ctx->pass.set_bound_a : ctx->pass.set_bound_b;
    if (line->raster > bound) return 0;
  }
  return 1;
}

// Takes the smallest margins of all printing slots, so one byte window fits every row of the
// plane. Returns the byte total over all nozzles including the reserve, or sets skip and returns 0
// when no slot prints.
i32 pass_plane_extent(RasterContext* ctx, PassRecord* pass, int plane, i32* position, i32* bytes) {
  const NozzleBlock& b = current_block(ctx);
  const int slots = block_slots(b) < pass->slot_count ? block_slots(b) : pass->slot_count;
  i32 leading = -1, trailing = -1;
  for (int i = 0; i < slots; ++i) {
    const NozzleSlot* slot = &pass->slots[i];
    const RasterLine* line = plane_line(ctx, slot, plane);
    if (!slot_prints_plane(ctx, slot, line, plane)) continue;
    if (leading < 0 || line->leading[plane] < leading) leading = line->leading[plane];
    if (trailing < 0 || line->trailing[plane] < trailing) trailing = line->trailing[plane];
  }
  if (leading < 0) {
    pass->skip = 1;
    *position = 0;
    *bytes = 0;
    return 0;
  }
  // Rounding down to 8 bytes can only widen the window: a margin of 13 becomes 8, so no ink is cut
  // off.
  leading &= ~7;
  trailing &= ~7;
  // Turns bytes into dots, then scales them by the ratio of the resolutions. At 2 bits per dot 16
  // bytes are 64 dots; 720 by 360 dpi halves that to 32, and 360 by 720 doubles it to 128.
  long x = static_cast<long>(leading) * (8 / ctx->page.bits_per_dot);
  if (!ctx->options.left_rounding) {
    const long xr = ctx->page.x_dpi < 720 ? ctx->page.x_dpi : 720;
    const long y = ctx->page.y_dpi;
    if (xr > y) x /= xr / y;
    if (xr < y) x *= y / xr;
  }
  *position = static_cast<i32>(x);
  // pass_row_data reads these margins, so the extent of a plane has to be computed before that
  // plane's rows are fetched.
  pass->work_leading = leading;
  pass->work_trailing = trailing;
  i32 n = ctx->page.row_bytes - (leading + trailing);
  if (n < 0) n = 0;
  *bytes = n;
  return n * (block_slots(b) + b.reserve);
}

int pass_plane_prepare(RasterContext* ctx, PassRecord* pass, int plane, i32* position, i32* bytes) {
  // pass_plane_extent sets skip but does not clear it, so the previous plane's result has to go
  // first.
  pass->skip = 0;
  pass_plane_extent(ctx, pass, plane, position, bytes);
  const NozzleBlock& b = current_block(ctx);
  if (pass->skip || *bytes == 0) {
    ctx->flags.compression = 0;
    return 1;
  }
  if (b.column_step >= 2) {
    ctx->flags.compression = 1;
    return 1;
  }
  // PackBits only when it pays: estimate the encoded size of the pass's rows
  // (a blank row costs 2 bytes per started 128) against the raw size.
  const int slots = block_slots(b) < pass->slot_count ? block_slots(b) : pass->slot_count;
  const int rows = block_slots(b) + b.reserve;
  const long raw = static_cast<long>(*bytes) * rows;
  const long blank_row = 2L * ((*bytes + 127) / 128);
  // The parameter may be negative or the same value as an unsigned byte: -3 and 253 both give a
  // minimum run of 3.
  const int min_repeat = ctx->flags.compression_param < 0 ? -ctx->flags.compression_param
                                                          : 256 - ctx->flags.compression_param;
  long packed = 0;
  bool forced = false;
  for (int i = 0; i < rows && packed < raw; ++i) {
    const NozzleSlot* slot = i < slots ? &pass->slots[i] : nullptr;
    const RasterLine* line = slot ? plane_line(ctx, slot, plane) : nullptr;
    if (slot && slot_prints_plane(ctx, slot, line, plane)) {
      if (!(line->flags & kLineOwnBuffer)) forced = true;
      const u8* data =
          line->buffer + static_cast<long>(plane) * ctx->page.row_bytes + pass->work_leading;
      // With write at 0 the encoder only counts, so no destination is needed.
      packed += packbits_encode(ctx, data, nullptr, *bytes, 0, min_repeat);
    } else {
      packed += blank_row;
    }
  }
  ctx->flags.compression = (forced || packed < raw) ? 1 : 0;
  return 1;
}

// Checks that every raster the pass needs is held, and finds out whether any plane has ink. A
// raster may be missing when its slot is flagged as past the page end, when it lies above the
// page, or when it lies past the end.
int pass_check_lines(RasterContext* ctx, PassRecord* pass, int* has_ink) {
  const NozzleBlock& b = current_block(ctx);
  const int slots = block_slots(b) < pass->slot_count ? block_slots(b) : pass->slot_count;
  const bool page_end = ctx->flags.end_of_page != 0;
  *has_ink = 0;
  for (int i = 0; i < slots; ++i) {
    const NozzleSlot* slot = &pass->slots[i];
    if (slot->flags & kSlotIdle) continue;
    for (int k = 0; k < pass->planes; ++k) {
      const i32 r = plane_raster(ctx, slot, k);
      const RasterLine* line = line_find(ctx, r);
      if (!line) {
        // Until the end of the page is known, just the rasters from paper_rows on are excused;
        // afterwards, all those beyond the last one taken in. A gap at or before last_taken fails
        // in both cases, unless the slot is flagged or the raster is negative.
        const bool excused = (slot->flags & kSlotPageEnd) || r < 0 ||
                             (page_end ? r > ctx->pass.last_taken : r >= ctx->page.paper_rows);
        if (!excused) return raster_fail(ctx, kRasterErrFill);
        continue;
      }
      if (slot_prints_plane(ctx, slot, line, k)) *has_ink = 1;
    }
  }
  return 1;
}

// Returns a pointer into the line's own buffer, not a copy, so the line must stay unreleased while
// the row is in use. A slot that does not print, or is out of range, yields the shared zero_row
// with default_bytes.
const u8* pass_row_data(RasterContext* ctx, PassRecord* pass, int slot, i32 default_bytes,
                        i32* bytes, int, int plane) {
  if (slot >= 0 && slot < pass->slot_count) {
    const NozzleSlot* s = &pass->slots[slot];
    RasterLine* line = plane_line(ctx, s, plane);
    if (slot_prints_plane(ctx, s, line, plane)) {
      i32 n = ctx->page.row_bytes - (pass->work_leading + pass->work_trailing);
      if (n < 0) n = 0;
      line->send_bytes = n;
      *bytes = n;
      return line->buffer + static_cast<long>(plane) * ctx->page.row_bytes + pass->work_leading;
    }
  }
  *bytes = default_bytes;
  return ctx->zero_row;
}

namespace {

// The first j in [from, limit) where three equal bytes begin, or limit.
// Eight positions are tested at a time: byte k of (a ^ b) | (a ^ c) is zero
// exactly where source[j + k] equals the two bytes after it.
i32 find_triple(const u8* source, i32 count, i32 from, i32 limit) {
  i32 j = from;
  constexpr std::uint64_t kLow = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  // The third load reads up to source[j + 9], hence the need for 10 bytes from j.
  while (j + 10 <= count && j < limit) {
    std::uint64_t a, b, c;
    std::memcpy(&a, source + j, 8);
    std::memcpy(&b, source + j + 1, 8);
    std::memcpy(&c, source + j + 2, 8);
    const std::uint64_t x = (a ^ b) | (a ^ c);
    // The subtraction can borrow into higher bytes and flag them wrongly, so just the lowest flag
    // may be used.
    const std::uint64_t zero = (x - kLow) & ~x & kHigh;
    if (zero) {
      // The lowest flagged byte is a true zero (on little-endian loads).
      const i32 at = j + __builtin_ctzll(zero) / 8;
      return at < limit ? at : limit;
    }
    j += 8;
  }
  for (; j < limit; ++j)
    if (j + 2 < count && source[j] == source[j + 1] && source[j] == source[j + 2]) return j;
  return limit;
}

}  // namespace

// Returns the encoded size and stores bytes only if write is set. With a minimum run of 3, AA AA
// AA 01 02 becomes FE AA 01 01 02: a repeat header 1 - 3, its byte, then a literal header 2 - 1
// and two bytes.
i32 packbits_encode(const RasterContext*, const u8* source, u8* destination, i32 count, int write,
                    int min_repeat) {
  // With a minimum of 1, each lone byte would become a two-byte record of its own and literals
  // would never be gathered.
  if (min_repeat < 2) min_repeat = 2;
  // find_triple looks for exactly three equal bytes and counts bits from the low end, so it fits
  // no other minimum or byte order.
  const bool swar = min_repeat == 3 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  i32 out = 0;
  i32 i = 0;
  while (i < count) {
    // A run of at least min_repeat equal bytes (at most 128) is a repeat.
    const u8 v = source[i];
    i32 run = 1;
    // A run of 128 gives the header 0x81; a longer one would reach 0x80, which PackBits reserves
    // as a no-op.
    const i32 run_end = count - i < 128 ? count - i : 128;
    if (swar) {
      // Long runs (blank stretches) are compared eight bytes at a time.
      const std::uint64_t all = 0x0101010101010101ULL * v;
      while (run + 8 <= run_end) {
        std::uint64_t w;
        std::memcpy(&w, source + i + run, 8);
        if (w != all) break;
        run += 8;
      }
    }
    while (run < run_end && source[i + run] == v)
      ++run;
    if (run >= min_repeat) {
      if (write) {
        destination[out] = static_cast<u8>(1 - run);
        destination[out + 1] = v;
      }
      out += 2;
      i += run;
      continue;
    }
    // Literal bytes up to where a repeat run begins, at most 127 of them.
    const i32 begin = i;
    const i32 limit = count - begin < 127 ? count : begin + 127;
    if (swar) {
      // No triple can start inside the short run already measured, because the byte after it
      // differs or the data ends there.
      i = find_triple(source, count, begin + run, limit);
    } else {
      i += run;
      while (i < limit) {
        const u8 c = source[i];
        i32 r = 1;
        while (r < min_repeat && i + r < count && source[i + r] == c)
          ++r;
        if (r >= min_repeat) break;
        i += r;
      }
      // A short run is skipped whole and may overshoot the limit; the bytes cut off here start the
      // next record.
      if (i > limit) i = limit;
    }
    const i32 n = i - begin;
    if (write) {
      u8* d = destination + out;
      *d++ = static_cast<u8>(n - 1);
      // Literals between runs are mostly a few bytes long: copy them inline.
      if (n <= 16) {
        for (i32 k = 0; k < n; ++k)
          d[k] = source[begin + k];
      } else {
        std::memcpy(d, source + begin, static_cast<std::size_t>(n));
      }
    }
    out += 1 + n;
  }
  return out;
}
