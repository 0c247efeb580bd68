// Pass dot masks: a pass prints only the dots its 16-bit mask selects, and
// with a column step of 2 or more the selected dots are packed together so
// the raster command carries only them.
//
// The byte tables come from model table 103 (1 bit per dot) or 104 (2 bits
// per dot): value 0 holds the table count (26), values 1..1024 the four
// packing tables of column step 2, values 1025..5120 the sixteen of steps 4
// and 8, and values 5121..6656 the six AND tables of step 1.

#include <cstring>

#include "core/port/port.h"
#include "core/raster/raster-private.h"
#include "core/raster/raster-tables.h"

namespace {

constexpr int kStep2Base = 1;
constexpr int kStep4Base = 1025;
constexpr int kStep1Base = 5121;

// The byte pattern of each 2- and 4-phase class, per bits per dot.
constexpr u8 kClassPattern[2][6] = {
    {0x55, 0xAA, 0x11, 0x22, 0x44, 0x88},
    {0x33, 0xCC, 0x03, 0x0C, 0x30, 0xC0},
};

}  // namespace

int mask_class(u16 mask, int bits_per_dot) {
  if (bits_per_dot == 1) {
    static constexpr u16 kMasks[] = {0x5555, 0xAAAA, 0x1111, 0x2222, 0x4444, 0x8888};
    for (int i = 0; i < 6; ++i)
      if (mask == kMasks[i]) return i;
    return -1;
  }
  if (bits_per_dot == 2) {
    static constexpr u16 kMasks[] = {0x3333, 0xCCCC, 0x0303, 0x0C0C, 0x3030, 0xC0C0, 0x0003,
                                     0x000C, 0x0030, 0x00C0, 0x0300, 0x0C00, 0x3000, 0xC000};
    for (int i = 0; i < 14; ++i)
      if (mask == kMasks[i]) return i;
  }
  return -1;
}

void mask_table_bytes(int bits_per_dot, int step, int group, int table, u8* out) {
  const int d = bits_per_dot;
  const int dots = 8 / d;
  const u8 field = static_cast<u8>((1 << d) - 1);
  if (step <= 1) {
    const u8 pattern = kClassPattern[d - 1][group];
    for (int b = 0; b < 256; ++b)
      out[b] = static_cast<u8>(b & pattern);
    return;
  }
  // Packing: the dots the class selects in input byte `table` of a group of
  // input bytes move, in order, to output dots table * s .. table * s + s - 1.
  const int phases = step == 2 ? 2 : 4;
  const u8 pattern = kClassPattern[d - 1][step == 2 ? group : 2 + group];
  const int s = dots / phases;
  for (int b = 0; b < 256; ++b) {
    int v = 0, t = 0;
    for (int i = 0; i < dots; ++i) {
      const int shift = 8 - (i + 1) * d;
      if (((pattern >> shift) & field) != field) continue;
      const int pos = table * s + t++;
      v |= ((b >> shift) & field) << (8 - (pos + 1) * d);
    }
    out[b] = static_cast<u8>(v);
  }
}

long mask_tables_size(int column_step) {
  switch (column_step) {
    case 0:
    case 1:
      return 6 * 256L;
    case 2:
      return 4 * 256L;
    case 4:
    case 8:
      return 16 * 256L;
    default:
      return 0;
  }
}

int raster_load_mask_tables(RasterContext* ctx, int bits_per_dot) {
  const int type = bits_per_dot == 1 ? raster_tables::kMaskBytes1 : raster_tables::kMaskBytes2;
  int step = ctx->regions[2][0].nozzles.column_step;
  if (step == 0) step = 1;
  const int count = static_cast<int>(mask_tables_size(step) / 256);
  if (count == 0) return 0;
  const int base = step == 1 ? kStep1Base : step == 2 ? kStep2Base : kStep4Base;
  const raster_tables::View t(type, ctx->writer);
  if (!t.has(0, raster_tables::kMaskBytesLength)) return 0;
  u8* block = static_cast<u8*>(os_pool_alloc(count * 256L));
  if (!block) block = static_cast<u8*>(os_alloc(count * 256L));
  if (!block) return open_fail(ctx, kRasterOpenNoMemory);
  ctx->mask_block = block;
  for (int i = 0; i < count; ++i) {
    u8* table = block + i * 256;
    const std::size_t from = static_cast<std::size_t>(base) + static_cast<std::size_t>(i) * 256;
    for (int b = 0; b < 256; ++b)
      table[b] = static_cast<u8>(t.at(from + static_cast<std::size_t>(b)) & 0xFF);
    // Step 1: table k at pointer 4k; step 2: groups of two at 0, 1 and 4, 5;
    // steps 4 and 8: four groups of four.
    const int pointer = step == 1 ? 4 * i : step == 2 ? 4 * (i / 2) + i % 2 : i;
    ctx->mask_tables[pointer] = table;
  }
  ctx->mask_step = step;
  return 1;
}

int pass_mask_filter(RasterContext* ctx, const u8* source, u8* destination, i32* length, u16 mask,
                     int packing, int bits_per_dot) {
  if (bits_per_dot != 1 && bits_per_dot != 2) return raster_fail(ctx, kRasterErrRule);
  const int cls = mask_class(mask, bits_per_dot);
  const i32 n = *length;
  u8* const* t = ctx->mask_tables;

  if (!packing) {
    // The AND tables exist only when the pipeline was opened for step 1.
    if (cls < 0 || cls > 5 || ctx->mask_step != 1) return raster_fail(ctx, kRasterErrRule);
    const u8* table = t[4 * cls];
    for (i32 i = 0; i < n; ++i)
      destination[i] = table[source[i]];
    return 1;
  }

  if (cls == 0 || cls == 1) {
    if (ctx->mask_step != 2) return raster_fail(ctx, kRasterErrRule);
    const u8* t0 = t[4 * cls];
    const u8* t1 = t[4 * cls + 1];
    const i32 pairs = n / 2;
    for (i32 i = 0; i < pairs; ++i)
      destination[i] = static_cast<u8>(t0[source[2 * i]] | t1[source[2 * i + 1]]);
    if (n % 2) destination[pairs] = t0[source[n - 1]];
    *length = (n + 1) / 2;
    return 1;
  }
  if (cls < 0 || (ctx->mask_step != 4 && ctx->mask_step != 8))
    return raster_fail(ctx, kRasterErrRule);
  if (cls <= 5) {
    const int g = cls - 2;
    const u8* t0 = t[4 * g];
    const u8* t1 = t[4 * g + 1];
    const u8* t2 = t[4 * g + 2];
    const u8* t3 = t[4 * g + 3];
    const i32 whole = n / 4;
    const u8* s = source;
    for (i32 i = 0; i < whole; ++i, s += 4)
      destination[i] = static_cast<u8>(t0[s[0]] | t1[s[1]] | t2[s[2]] | t3[s[3]]);
    // A last partial group takes the bytes it has.
    if (n % 4) {
      u8 v = 0;
      for (int j = 0; j < n % 4; ++j)
        v |= t[4 * g + j][s[j]];
      destination[whole] = v;
    }
    *length = (n + 3) / 4;
    return 1;
  }
  // Eight phases: one dot in every second byte, the odd bytes for a field
  // in the mask's low byte, the even ones for the high byte.
  const bool low = cls <= 9;
  const int g = low ? cls - 6 : cls - 10;
  const int odd = low ? 1 : 0;
  const i32 out = n / 8;
  for (i32 i = 0; i < out; ++i) {
    const u8* s = source + 8 * i + odd;
    destination[i] = static_cast<u8>(t[4 * g][s[0]] | t[4 * g + 1][s[2]] | t[4 * g + 2][s[4]] |
                                     t[4 * g + 3][s[6]]);
  }
  *length = out;
  return 1;
}
