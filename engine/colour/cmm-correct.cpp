// Per-hue colour corrections on ink-like components (c = 255 - R, ...) and
// the density scaling of option 768. Integer arithmetic; divisions truncate.

#include <algorithm>
#include <cstring>

#include "engine/colour/cmm-private.h"

namespace {

std::int32_t clamp255(std::int32_t v) {
  return std::min(255, std::max(0, v));
}

// The three user-table operations of the hook; none of them does anything
// in this system.
void user_table_op1(const std::uint8_t*, ColorMatchInfo*) {}
void user_table_op2(const std::uint8_t*, ColorMatchInfo*) {}
void user_table_op3(const std::uint8_t*, ColorMatchInfo*) {}

}  // namespace

extern "C" {

// Pulls the single largest component towards the second largest by its percentage. With c = 200, m
// = 100, y = 50 and p1 = 50, c becomes 200 - 100 * 50 / 100 = 150. A tie for the largest changes
// nothing but the clamp at 0.
void corr_primary_damping(std::int32_t* c, std::int32_t* m, std::int32_t* y, std::int32_t p1,
                          std::int32_t p2, std::int32_t p3) {
  if (*c > *m && *c > *y)
    *c -= (*c - std::max(*m, *y)) * p1 / 100;
  else if (*m > *c && *m > *y)
    *m -= (*m - std::max(*c, *y)) * p2 / 100;
  else if (*y > *c && *y > *m)
    *y -= (*y - std::max(*c, *m)) * p3 / 100;
  *c = std::max(0, *c);
  *m = std::max(0, *m);
  *y = std::max(0, *y);
}

// When one component is strictly the smallest, the other two lose the same amount, which keeps
// their difference. With c = 20, m = 120, y = 200 and p1 = 50, d is 100 * 50 / 100 = 50, giving m
// = 70 and y = 150.
void corr_secondary(std::int32_t* c, std::int32_t* m, std::int32_t* y, std::int32_t p1,
                    std::int32_t p2, std::int32_t p3) {
  if (*c < *m && *c < *y) {
    const std::int32_t d = (std::min(*m, *y) - *c) * p1 / 100;
    *m -= d;
    *y -= d;
  } else if (*m < *c && *m < *y) {
    const std::int32_t d = (std::min(*c, *y) - *m) * p2 / 100;
    *c -= d;
    *y -= d;
  } else if (*y < *c && *y < *m) {
    const std::int32_t d = (std::min(*c, *m) - *y) * p3 / 100;
    *c -= d;
    *m -= d;
  }
  *c = std::max(0, *c);
  *m = std::max(0, *m);
  *y = std::max(0, *y);
}

void corr_hue_shift(std::int32_t* c, std::int32_t* m, std::int32_t* y, std::int32_t p1,
                    std::int32_t p2, std::int32_t p3) {
  // The sign of the percentage picks the neighbour; amounts round half away
  // from zero.
  if (*c < *m && *c < *y) {
    const std::int32_t d = std::min(*m, *y) - *c;
    // Both branches lower a component, as the negative percentage makes the added term negative.
    // With d = 100 and p1 = -10, y changes by (-1000 - 50) / 100 = -10.
    if (p1 >= 0)
      *m -= (d * p1 + 50) / 100;
    else
      *y += (d * p1 - 50) / 100;
  } else if (*m < *c && *m < *y) {
    const std::int32_t d = std::min(*c, *y) - *m;
    if (p2 >= 0)
      *y -= (d * p2 + 50) / 100;
    else
      *c += (d * p2 - 50) / 100;
  } else if (*y < *c && *y < *m) {
    const std::int32_t d = std::min(*c, *m) - *y;
    if (p3 >= 0)
      *c -= (d * p3 + 50) / 100;
    else
      *m += (d * p3 - 50) / 100;
  }
  *c = clamp255(*c);
  *m = clamp255(*m);
  *y = clamp255(*y);
}

// Replaces the share n that all three components have in common by the table's value, scaled by n
// / x, and keeps the rest x - n. With n = 100, x = 200 and table[200] = 180, the result is (18000
// + 20000 + 100) / 200 = 190.
void corr_gray_component(std::int32_t* c, std::int32_t* m, std::int32_t* y,
                         const std::uint8_t table[256]) {
  // Taken before the loop, which overwrites the components one by one.
  const std::int32_t n = std::min(*c, std::min(*m, *y));
  std::int32_t* parts[3] = {c, m, y};
  for (std::int32_t* p : parts) {
    const std::int32_t x = *p;
    // A zero component has nothing to replace and would be a zero divisor below.
    if (x == 0) continue;
    *p = (n * table[clamp255(x)] + (x - n) * x + x / 2) / x;
  }
}

void corr_user_table_hook(ColorMatchContext* ctx) {
  auto* block =
      static_cast<const std::uint8_t*>(cmm_get_option(&ctx->options, kCmmOptionUserBlock));
  if (block == nullptr) return;
  std::uint8_t copy[1024];
  // Copies a fixed 1024 bytes, so the option's block must be at least that long.
  std::memcpy(copy, block, sizeof copy);
  ColorMatchInfo* info = ctx->info;
  if (ctx->options.modeCode != 0)
    user_table_op3(copy, info);
  else if (info->tableKind == 1)
    user_table_op1(copy, info);
  else if (info->tableKind == 3)
    user_table_op2(copy, info);
}

void corr_matrix_percent(std::int32_t* r, std::int32_t* g, std::int32_t* b,
                         const std::int16_t matrix[9]) {
  // The results go back into the same variables, so all three inputs are saved before the first
  // row is written.
  const std::int32_t in[3] = {*r, *g, *b};
  std::int32_t* out[3] = {r, g, b};
  for (int row = 0; row < 3; ++row) {
    const std::int32_t sum =
        matrix[row * 3] * in[0] + matrix[row * 3 + 1] * in[1] + matrix[row * 3 + 2] * in[2];
    *out[row] = clamp255((sum + 50) / 100);
  }
}

// Maps a curve value to the value whose dot-gain level is factor / 1024 times as high. It
// tabulates the level of each value, scales it, then searches the table for the way back. The map
// is complete only when 0 is returned.
int density_build_map(std::uint32_t map[256], std::int32_t factor, std::int32_t dotGain255,
                      std::int32_t dotGain0) {
  OsMemHandle gainHandle = nullptr, levelHandle = nullptr;
  std::uint32_t* gain = nullptr;
  std::uint32_t* level = nullptr;
  int r = cmm::block_alloc(256 * sizeof(std::uint32_t), &gainHandle, &gain);
  if (r != 0) return r;
  r = cmm::block_alloc(256 * sizeof(std::uint32_t), &levelHandle, &level);
  if (r != 0) {
    cmm::block_drop(&gainHandle, &gain);
    return r;
  }
  const std::uint32_t g255 = static_cast<std::uint32_t>(dotGain255);
  const std::uint32_t g0 = static_cast<std::uint32_t>(dotGain0);
  for (std::uint32_t k = 0; k < 256; ++k) {
    // The gain runs from dotGain0 at k = 0 to dotGain255 at k = 255, following the square of 255 -
    // k. With 100 at both ends it is 255 throughout and level[k] equals k.
    gain[k] = (g255 * 255 + ((255 - k) * (255 - k) * (g0 - g255) + 1) / 255) / 100;
    // A zero gain has no linear level; such dot gains are unusable.
    if (gain[k] == 0) {
      r = kKorvMalformed;
      break;
    }
    level[k] = (gain[k] / 2 + 255 * k) / gain[k];
  }
  if (r == 0) {
    for (int k = 0; k < 256; ++k) {
      // Takes the first value whose level reaches the target, or 255 if none does. With gains of
      // 100 and factor 512, k = 200 gives a target of 100 and maps to 100.
      const std::int64_t t = (static_cast<std::int64_t>(factor) * level[k] + 512) >> 10;
      std::uint32_t j = 0;
      while (j < 256 && static_cast<std::int64_t>(level[j]) < t)
        ++j;
      map[k] = j < 256 ? j : 255;
    }
  }
  cmm::block_drop(&levelHandle, &level);
  cmm::block_drop(&gainHandle, &gain);
  return r;
}

// Scales three things in place: the curve through the dot-gain map, the LUT and the optional gray
// table directly by the factor.
int cmm_density_scale(std::uint8_t* lut, std::size_t lutLength, std::int32_t lutBuilder,
                      std::uint8_t* table, std::size_t tableLength, std::uint16_t* gray,
                      std::size_t grayCount, std::int32_t scaleMode, std::int32_t factor,
                      std::int32_t dotGain255, std::int32_t dotGain0) {
  if (lutBuilder != 0 && lutBuilder != 1) return kKorvMalformed;
  OsMemHandle mapHandle = nullptr;
  std::uint32_t* map = nullptr;
  int r = cmm::block_alloc(256 * sizeof(std::uint32_t), &mapHandle, &map);
  if (r != 0) return r;
  if (dotGain255 < 1 || dotGain0 < 1) r = kKorvMalformed;
  if (r == 0) r = density_build_map(map, factor, dotGain255, dotGain0);
  // The last check before any table is written, so a nonzero r up to here leaves the caller's data
  // unchanged.
  if (r == 0 && (gray != nullptr && scaleMode != 0 && scaleMode != 1)) r = kKorvMalformed;
  if (r == 0) {
    for (std::size_t i = 0; i < tableLength; ++i)
      table[i] = static_cast<std::uint8_t>(map[table[i]]);
    // Rounds, then limits to 0..top. With factor 1536, 100 becomes 150 and 200 would be 300, so it
    // is cut to 255.
    auto scale = [factor](std::int64_t v, std::int64_t top) {
      return std::min(top, std::max<std::int64_t>(0, (v * factor + 512) >> 10));
    };
    for (std::size_t i = 0; i < lutLength; ++i)
      lut[i] = static_cast<std::uint8_t>(scale(lut[i], 255));
    if (gray != nullptr) {
      // Gray tables with scaleMode 1 hold values up to 255; mode 0 has a ceiling of 4079.
      const std::int64_t top = scaleMode == 1 ? 255 : 4079;
      for (std::size_t i = 0; i < grayCount; ++i)
        gray[i] = static_cast<std::uint16_t>(scale(gray[i], top));
    }
  }
  if (r != 0) {
    cmm::block_drop(&mapHandle, &map);
    return r;
  }
  // The tables are already scaled here, so an error from this free does not mean that they are
  // unchanged.
  return cmm::block_free(&mapHandle, &map);
}

}  // extern "C"
