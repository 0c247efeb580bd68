// The halftone line dispatcher: checks a line's arguments, prepares the
// line's level tables, and hands the line to the kernel of the handle's
// colour mode, method, dot mode, dot-size set and resolution ratio.
//
// The kernels check nothing, so every check that keeps them inside their
// buffers is made here: the width in 64 bits, the code position, and the
// tables a kernel reads.

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/halftone/halftone-private.h"

namespace {

// What the dispatcher needs to know of the kernel it chose.
struct Choice {
  ht_line_kernel kernel = nullptr;
  int result = 0;        // when kernel is null
  int bitPosLimit = 3;   // highest code position of the caller's bytes
  bool doubled = false;  // one ink, dot mode 18: positions, count and x0 doubled
};

Choice choose(const HtHandle* h) {
  Choice c;
  const KorvRenderParams& r = h->render;
  const std::uint32_t x = static_cast<std::uint32_t>(r.xDpi);
  const std::uint32_t y = static_cast<std::uint32_t>(r.yDpi);
  const int set = h->dotSizeSet;
  auto none = [&c](int result) {
    c.result = result;
    return c;
  };

  if (r.colorMode == 0) {
    switch (r.dotMode) {
      case 2:
        if (set == kHtThreeSizes) {
          c.kernel = y == 2 * x   ? ht_ed_mono_smb_1x2
                     : x == 2 * y ? ht_ed_mono_smb_2x1
                     : x == 4 * y ? ht_ed_mono_smb_4x1
                                  : ht_ed_mono_smb_1x1;
        } else if (set == kHtTwoSizeBlack) {
          c.kernel = x == 2 * y ? ht_ed_mono_sb_2x1 : x == 4 * y ? ht_ed_mono_sb_4x1 : nullptr;
          if (!c.kernel) return none(2);
        } else {
          return none(2);
        }
        return c;
      case 18:
        c.doubled = true;
        [[fallthrough]];
      case 1:
        c.kernel = x == 2 * y ? ht_ed_mono_bin_2x1 : ht_ed_mono_bin;
        c.bitPosLimit = r.dotMode == 1 ? 7 : 3;
        return c;
      default:
        return none(2);
    }
  }

  if (r.method == 3) {
    // The dither writes 2-bit codes; a row of 1-bit codes cannot hold them.
    if (r.dotMode == 1) return none(kKorvBadArgument);
    c.kernel = ht_dither_color;
    return c;
  }
  switch (r.dotMode) {
    case 2:
      if (set == kHtThreeSizes) {
        c.kernel = y == 2 * x   ? ht_ed_color_smb_1x2
                   : x == 2 * y ? ht_ed_color_smb_2x1
                   : x == 4 * y ? ht_ed_color_smb_4x1
                                : ht_ed_color_smb_1x1;
      } else if (set == kHtTwoSizeBlack) {
        c.kernel = x == 2 * y ? ht_ed_color_sb_2x1 : x == 4 * y ? ht_ed_color_sb_4x1 : nullptr;
        if (!c.kernel) return none(2);
      } else {
        return none(2);
      }
      return c;
    case 18:
      if (set != kHtOneSize) return none(kKorvBadArgument);
      c.kernel = y == 2 * x ? ht_ed_color_bin2_1x2 : ht_ed_color_bin2;
      return c;
    case 1:
      c.kernel = ht_ed_color_bin;
      c.bitPosLimit = 7;
      return c;
    default:
      return none(2);
  }
}

// A handle that has not finished loading lacks tables its kernels read.
bool loaded(const HtHandle* h) {
  const std::uint32_t lines = h->render.colorMode == 0 ? 2 : 6;
  return h->blocks[kHtBlockLut].memory && h->blocks[kHtBlockMatrix].memory && h->matrixWidth > 0 &&
         h->matrixHeight > 0 && h->errorLines >= lines && h->blocks[kHtBlockErrors].memory;
}

void clear(std::int32_t* line, std::uint64_t from, std::uint64_t to, std::uint32_t width) {
  to = std::min<std::uint64_t>(to, width);
  if (from < to) std::memset(line + from, 0, (to - from) * sizeof(std::int32_t));
}

}  // namespace

void ht_clear_error_lines(std::uint32_t lastY, std::uint32_t y, std::uint32_t lastEnd,
                          std::uint32_t x0, std::uint32_t width, std::int32_t* line) {
  if (lastY == y) {
    // A further piece of the same line: the gap after the previous piece.
    clear(line, std::uint64_t{lastEnd} + 1, x0, width);
  } else if (y == lastY + 1) {
    // The next line keeps only what the previous one diffused into x0 .. lastEnd - 1.
    clear(line, 0, x0, width);
    clear(line, lastEnd, width, width);
  } else {
    clear(line, 0, width, width);
  }
}

ht_line_kernel ht_select_kernel(const HtHandle* h, int* result) {
  const Choice c = choose(h);
  if (result) *result = c.kernel ? 0 : c.result;
  return c.kernel;
}

int ht_halftone_line(HtHandle* h, const std::uint8_t* in, std::uint8_t* out,
                     unsigned long planeStride, int bitPos, std::uint32_t count, std::uint32_t x0,
                     std::uint32_t nLines, std::uint32_t y, int reserved, const void* extra) {
  if (!h || !in || !out) return kKorvBadArgument;
  if (static_cast<std::int64_t>(count) + x0 > h->render.maxWidth) return 518;
  if (reserved != 0) return 522;
  if (!loaded(h)) return kKorvBadArgument;

  if (h->render.colorMode == 0) {
    // Without a per-line level map every line has the tables of the first.
    const std::uint32_t* maps[4] = {};
    GetLineLevelMap(maps, h->externalTable1, h->externalTable2, static_cast<int>(y));
    if (maps[0] || !h->monoTablesFresh) {
      ht_update_level_tables(h, static_cast<int>(y));
      h->monoTablesFresh = maps[0] == nullptr;
    }
  } else {
    const std::uint32_t* maps[4] = {};
    GetLineLevelMap(maps, h->externalTable1, h->externalTable2, static_cast<int>(y));
    std::memcpy(h->workSlots, h->colorSlots, sizeof(h->workSlots));
  }

  const Choice c = choose(h);
  if (!c.kernel) return c.result;
  if (bitPos < 0 || bitPos > c.bitPosLimit) return kKorvBadArgument;
  if (c.doubled) {
    bitPos *= 2;
    count *= 2;
    x0 *= 2;
  }
  return c.kernel(h, in, out, planeStride, bitPos, count, x0, nLines, y, 0, extra);
}
