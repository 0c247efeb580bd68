// The four-ink kernels' colour LUT: 32 x 32 x 32 entries resampled from the
// colour side's LUT by tetrahedral interpolation, with the grey axis taken
// from the neutral-axis ink table. The alternative builder interpolates in a
// linearised value space (decode, interpolate, encode).

#include <algorithm>

#include "engine/halftone/halftone-private.h"

namespace {

// Decode and encode tables of the alternative builder.
struct HtCodec {
  // Indexed by a source LUT byte v, decoded at position 32 * v of the curve.
  std::uint32_t decode[256];
  // start is the first curve position, 0 to 8160, whose decoded value reaches the level; step is
  // the distance to the next level's start.
  std::uint32_t encode[256][2];  // {start, step}
};

// There is no destructor: whoever holds one must release the handle on every way out.
struct Temp {
  OsMemHandle handle = nullptr;
  void* memory = nullptr;
};

// On failure nothing stays allocated, so the caller has nothing to release for this block.
int temp_alloc(Temp* t, std::size_t size) {
  t->handle = os_mem_alloc(static_cast<int>(size));
  if (!t->handle) return kKorvAllocFailed;
  if (!(t->memory = os_mem_lock(t->handle))) {
    os_mem_free(t->handle);
    t->handle = nullptr;
    return kKorvLockFailed;
  }
  return kKorvOk;
}

// The source grid must be a three-axis table of c x c x c nodes of four
// channels whose positions ascend from 0 to 255.
bool usable_source(const ColorMatchInfo* info) {
  const std::int32_t c = info->nodeCounts[0];
  // Four channels are required because the builders index the source as node * 4 + channel, and
  // two nodes because a cell needs both ends.
  if (!info->lut || info->channels != 4 || c < 2 || c > 64 || info->nodeCounts[1] != c ||
      info->nodeCounts[2] != c || info->nodeCounts[3] > 1)
    return false;
  const std::uint8_t* p = info->nodePositions[0];
  // With both ends present, ht_build_node_map fills all 256 entries; a gap would leave entries of
  // the temporary block unset.
  if (p[0] != 0 || p[c - 1] != 255) return false;
  for (int i = 1; i < c; ++i)
    if (p[i] <= p[i - 1]) return false;
  return true;
}

// Tetrahedral weights (out of 128) of the cell corners for one point, and the
// corner offsets (in nodes) they belong to.
struct Tetra {
  // Non-negative, with a sum of 128.
  std::int32_t w[4];
  std::size_t at[4];
};

// Walks from the cell's base corner to the opposite one, taking the axis with the largest fraction
// first. Fractions of 100, 60 and 10 for r, g and b give weights 28, 40, 50 and 10 at base, +R,
// +R+G and +R+G+B.
Tetra tetra(const HtAxisMap& m, int r, int g, int b) {
  const std::int32_t fr = m.frac[r], fg = m.frac[g], fb = m.frac[b];
  const std::size_t c = static_cast<std::size_t>(m.c);
  const std::size_t base = (m.node[r] * c + m.node[g]) * c + m.node[b];
  const std::size_t R = c * c, G = c, B = 1;
  Tetra t;
  // The six branches cover the six orders of the fractions. On a tie the corner that differs
  // between two orders has weight 0, so either branch gives the same colour.
  if (fr >= fg && fg >= fb) {
    t = {{128 - fr, fr - fg, fg - fb, fb}, {base, base + R, base + R + G, base + R + G + B}};
  } else if (fr >= fb && fb > fg) {
    t = {{128 - fr, fr - fb, fb - fg, fg}, {base, base + R, base + R + B, base + R + G + B}};
  } else if (fb > fr && fr >= fg) {
    t = {{128 - fb, fb - fr, fr - fg, fg}, {base, base + B, base + R + B, base + R + G + B}};
  } else if (fg > fr && fr >= fb) {
    t = {{128 - fg, fg - fr, fr - fb, fb}, {base, base + G, base + R + G, base + R + G + B}};
  } else if (fg >= fb && fb > fr) {
    t = {{128 - fg, fg - fb, fb - fr, fr}, {base, base + G, base + G + B, base + R + G + B}};
  } else {
    t = {{128 - fb, fb - fg, fg - fr, fr}, {base, base + B, base + G + B, base + R + G + B}};
  }
  return t;
}

// Takes a decoded value times 128, so that 65280 becomes level 255 with no fraction. The 8 bits
// below the level interpolate between curve positions, and 32 positions make one output step:
// start 3200, step 32 and f 128 give 3216, which rounds to 101.
std::uint32_t reb_encode(std::uint32_t v, const std::uint32_t (*encode)[2]) {
  // Values above the top level (a table whose decode passes 65280) take it.
  const std::uint32_t level = std::min<std::uint32_t>(v >> 15, 255);
  const std::uint32_t f = (v >> 7) & 255;
  const std::uint32_t start = encode[level][0], step = encode[level][1];
  return ((((f * step) >> 8) + start + 16) >> 5) & 0xFF;
}

// Finds the neutral-axis table position for node value v: the first
// position at or above v; -1 when there is none.
int gray_position(const GrayInkTable& g, int v) {
  for (int j = 0; j < g.nodeCount; ++j)
    if (g.positions[j] >= v) return j;
  return -1;
}

// Four channels match the j * 4 + ch indexing in set_gray_axis.
bool usable_gray(const GrayInkTable& g) {
  return g.channels == 4 && g.table && g.nodeCount >= 1 && g.nodeCount <= 256;
}

// Puts the neutral axis on the diagonal entries (i, i, i). `value` turns a
// table amount (or an interpolation of two) into the entry's byte.
template <class Value>
void set_gray_axis(std::uint32_t* lut, int n, const std::uint32_t* nodes, const GrayInkTable& g,
                   Value value) {
  for (int i = 0; i < n; ++i) {
    const int v = static_cast<int>(nodes[i]);
    const int j = gray_position(g, v);
    // Nodes outside the table's range keep the entry the tetrahedral pass wrote.
    if (j < 0 || (j == 0 && g.positions[0] != v)) continue;
    std::uint32_t entry = 0;
    for (int ch = 0; ch < 4; ++ch) {
      const std::uint32_t hi = g.table[j * 4 + ch];
      std::uint32_t byte;
      if (g.positions[j] == v) {
        // An exact hit goes through the same conversion, with a span of 1 and no offset, so it
        // yields the table's own amount.
        byte = value(hi, hi, 1, 0);
      } else {
        const std::uint32_t lo = g.table[(j - 1) * 4 + ch];
        const int q = g.positions[j], qp = g.positions[j - 1];
        // Between positions 16 and 32 a node value of 20 passes a span of 16 and an offset of 4.
        byte = value(lo, hi, q - qp, v - qp);
      }
      entry |= (byte & 0xFF) << (8 * ch);
    }
    // The cube side here is kHtLutNodes while the builders index with n, so the diagonals coincide
    // when n equals kHtLutNodes.
    lut[(static_cast<std::size_t>(i) * kHtLutNodes + i) * kHtLutNodes + i] = entry;
  }
}

}  // namespace

// Records for each input value its cell and its place in it in 128ths. Positions must rise
// strictly; with a span of 16, the value 5 past a node gets (640 + 8) / 16 = 40.
void ht_build_node_map(HtAxisMap* map, const std::uint8_t* positions, int c, int channels,
                       const std::uint8_t* source) {
  for (int i = 0; i + 1 < c; ++i) {
    const int span = positions[i + 1] - positions[i];
    for (int v = positions[i]; v < positions[i + 1]; ++v) {
      map->node[v] = static_cast<std::uint8_t>(i);
      map->frac[v] = static_cast<std::uint8_t>(((v - positions[i]) * 128 + span / 2) / span);
    }
  }
  // The loop stops short of 255, and no cell starts at the last node. It becomes the far end of
  // the last cell, so that tetra stays inside the grid.
  if (c >= 2 && positions[c - 1] == 255) {
    map->node[255] = static_cast<std::uint8_t>(c - 2);
    map->frac[255] = 128;
  }
  map->c = c;
  map->channels = channels;
  map->source = source;
}

// The free is tried even when the unlock fails, and the unlock error is the one reported. A null
// handle counts as released.
int mem_unlock_free(OsMemHandle handle) {
  if (!handle) return kKorvOk;
  const int unlocked = os_mem_unlock(handle);
  const int freed = os_mem_free(handle);
  if (unlocked) return kKorvUnlockFailed;
  return freed ? kKorvFreeFailed : kKorvOk;
}

// Both blocks are released whatever happens to the first; its error takes precedence.
int decenc_l_r_memfree(OsMemHandle first, OsMemHandle second) {
  const int a = mem_unlock_free(first);
  const int b = mem_unlock_free(second);
  return a ? a : b;
}

// Maps x from 0 to 8160 onto a curve that reaches 65280 when b is 100. With a equal to b it is
// close to a straight line; a 200, b 100 and x 4080 give a denominator of 8160 + 2040 and a result
// of 26112.
std::uint32_t dbg_gamma_decode_core(std::uint32_t a, std::uint32_t b, std::uint32_t x) {
  const std::int64_t A = a, B = b, X = x;
  const std::int64_t den = B * 8160 / 100 + ((A - B) * (8160 - X) / 100) * (8160 - X) / 8160;
  if (den <= 0) return 0;
  return static_cast<std::uint32_t>(X * 65280 / den);
}

int ht_build_color_lut(std::uint32_t* lut, int n, const std::uint32_t* nodes,
                       const ColorMatchInfo* info) {
  if (!lut || !nodes || !info) return kKorvMalformed;
  if (cmm_info_query(info, 1) == 1) return ht_build_color_lut_alt(lut, n, nodes, info);
  if (!usable_source(info)) return kKorvMalformed;
  if (info->grayInk && (info->grayInk->kind != 8 || !usable_gray(*info->grayInk)))
    return kKorvMalformed;

  Temp t;
  int rc = temp_alloc(&t, sizeof(HtAxisMap));
  if (rc) return rc;
  auto* map = static_cast<HtAxisMap*>(t.memory);
  ht_build_node_map(map, info->nodePositions[0], info->nodeCounts[0], 4, info->lut);

  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const Tetra w = tetra(*map, static_cast<int>(nodes[i]), static_cast<int>(nodes[j]),
                              static_cast<int>(nodes[k]));
        std::uint32_t entry = 0;
        for (int ch = 0; ch < 4; ++ch) {
          std::int32_t sum = 0;
          for (int c = 0; c < 4; ++c)
            sum += w.w[c] * map->source[w.at[c] * 4 + ch];
          // The weights sum to 128, so the rounded result is at most 255 and cannot spill into the
          // next channel.
          entry |= static_cast<std::uint32_t>((sum + 64) >> 7) << (8 * ch);
        }
        lut[(static_cast<std::size_t>(i) * n + j) * n + k] = entry;
      }

  // Runs after the cube is filled, because it overwrites the diagonal.
  if (info->grayInk)
    set_gray_axis(lut, n, nodes, *info->grayInk,
                  [](std::uint32_t lo, std::uint32_t hi, int span, int t) {
                    const std::uint32_t v = (lo * (span - t) + hi * t) / span;
                    return std::min<std::uint32_t>(v, 255);
                  });
  return mem_unlock_free(t.handle);
}

int ht_build_color_lut_alt(std::uint32_t* lut, int n, const std::uint32_t* nodes,
                           const ColorMatchInfo* info) {
  // a at or above b keeps the denominator from growing with x, so the decode curve rises and the
  // search below can move forward.
  const std::int32_t a = info->encode4, b = info->encode2;
  // b of 0 would leave the decode curve without a denominator at its top.
  if (a < b || b < 1 || !usable_source(info)) return kKorvMalformed;
  const GrayInkTable* gray = info->grayInk;
  if (gray && ((gray->kind != 8 && gray->scaleMode != 1) || !usable_gray(*gray)))
    return kKorvMalformed;

  Temp tm, tc;
  int rc = temp_alloc(&tm, sizeof(HtAxisMap));
  if (rc) return rc;
  if ((rc = temp_alloc(&tc, sizeof(HtCodec)))) {
    mem_unlock_free(tm.handle);
    return rc;
  }
  auto* map = static_cast<HtAxisMap*>(tm.memory);
  auto* codec = static_cast<HtCodec*>(tc.memory);
  ht_build_node_map(map, info->nodePositions[0], info->nodeCounts[0], 4, info->lut);

  const std::uint32_t ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
  for (int v = 0; v < 256; ++v)
    codec->decode[v] = dbg_gamma_decode_core(ua, ub, 32u * v);
  const std::uint32_t top = dbg_gamma_decode_core(ua, ub, 8160);
  // x is kept from level to level, as the targets never fall; one sweep of the curve serves all
  // levels.
  std::uint32_t x = 0;
  codec->encode[0][0] = 0;
  for (int L = 1; L < 256 && !rc; ++L) {
    // Capped at the curve's own top, which lies below 65280 when b is above 100. With a and b both
    // 100, level 128 has target 32768 and start 4096, which encodes back to 128.
    const std::uint32_t target = std::min<std::uint32_t>(top, 65280u * L / 255);
    while (x <= 8160 && dbg_gamma_decode_core(ua, ub, x) < target)
      ++x;
    if (x > 8160) rc = kKorvMalformed;
    codec->encode[L][0] = x;
  }
  // Steps need the finished starts; level 255 has no successor and gets 0.
  for (int L = 0; L < 255; ++L)
    codec->encode[L][1] = codec->encode[L + 1][0] - codec->encode[L][0];
  codec->encode[255][1] = 0;

  if (!rc) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          const Tetra w = tetra(*map, static_cast<int>(nodes[i]), static_cast<int>(nodes[j]),
                                static_cast<int>(nodes[k]));
          std::uint32_t entry = 0;
          for (int ch = 0; ch < 4; ++ch) {
            // Left undivided, since reb_encode expects the factor of 128 from the weights.
            std::uint32_t sum = 0;
            for (int c = 0; c < 4; ++c)
              sum +=
                  static_cast<std::uint32_t>(w.w[c]) * codec->decode[map->source[w.at[c] * 4 + ch]];
            entry |= reb_encode(sum, codec->encode) << (8 * ch);
          }
          lut[(static_cast<std::size_t>(i) * n + j) * n + k] = entry;
        }
    if (gray)
      set_gray_axis(lut, n, nodes, *gray,
                    [codec](std::uint32_t lo, std::uint32_t hi, int span, int t) {
                      // Amounts above 255 are capped before the lookup, as decode has 256 entries.
                      const std::uint32_t dlo = codec->decode[std::min<std::uint32_t>(lo, 255)];
                      const std::uint32_t dhi = codec->decode[std::min<std::uint32_t>(hi, 255)];
                      const std::uint32_t v = (dlo * (span - t) + dhi * t) / span;
                      // The shift supplies the factor of 128 that the weights give in the cube
                      // loop.
                      return reb_encode(v << 7, codec->encode);
                    });
  }
  // Both blocks are released after a failed build too, and the build error outranks a release
  // error.
  const int released = decenc_l_r_memfree(tm.handle, tc.handle);
  return rc ? rc : released;
}
