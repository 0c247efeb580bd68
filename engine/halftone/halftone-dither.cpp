// Threshold dither of four inks: every pixel of every plane is decided by one
// matrix cell against three per-level thresholds, with no error diffusion.

#include "engine/halftone/halftone-kernel.h"

namespace {

// Colour fetch as in the error-diffusion kernels (node dithering against the
// node map, one LUT entry, smoothing with the previous pixel).
struct DitherFetch {
  const std::uint32_t* lut;
  const HtNodeMapEntry* map;
  std::int32_t pr = -8, pg = -8, pb = -8;
  std::uint32_t prev = 0;

  HT_INLINE std::uint32_t pixel(const std::uint8_t* px, std::uint32_t ti, bool up) {
    const std::int32_t r = map[px[0]].node + static_cast<std::int32_t>(ti >= map[px[0]].weight);
    const std::int32_t g = map[px[1]].node + static_cast<std::int32_t>(ti >= map[px[1]].weight);
    const std::int32_t b = map[px[2]].node + static_cast<std::int32_t>(ti >= map[px[2]].weight);
    std::uint32_t a = lut[(r << 10) | (g << 5) | b];
    if (static_cast<std::uint32_t>(r - pr + 1) <= 2 &&
        static_cast<std::uint32_t>(g - pg + 1) <= 2 &&
        static_cast<std::uint32_t>(b - pb + 1) <= 2) {
      const std::uint32_t half = ((a ^ prev) >> 1) & 0x7F7F7F7F;
      a = up ? (a | prev) - half : (a & prev) + half;
    }
    pr = r;
    pg = g;
    pb = b;
    prev = a;
    return a;
  }
};

HT_INLINE std::uint32_t dither_code(const HtLevelEntry& e, std::uint32_t s) {
  if (!(s < e.t5)) return ht::kNone;
  if (!(s < e.t4.hi)) return ht::kSmall;
  return s < e.t4.lo ? ht::kLarge : ht::kMedium;
}

}  // namespace

int ht_dither_color(HtHandle* h, const std::uint8_t* in, std::uint8_t* out,
                    unsigned long planeStride, int bitPos, std::uint32_t count, std::uint32_t x0,
                    std::uint32_t, std::uint32_t y, int, const void*) {
  ht::begin_call(h, count, x0, y);
  ht::Packer<2> pack(bitPos);
  std::uint8_t* plane[4];
  std::uint32_t acc[4];
  for (int k = 0; k < 4; ++k) {
    plane[k] = out + k * planeStride;
    acc[k] = pack.first(plane[k], bitPos);
  }

  DitherFetch fetch{ht_color_lut(h), ht_node_map(h)};
  ht::MatrixRow m(h, x0, y);
  const std::uint32_t max = h->matrixMax;
  ht::Repeat repeat{h->render.inputStep};

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t t = m.mirrored();
    const std::uint32_t amounts = fetch.pixel(in, t & 0xFE, (t & 1) == 0);
    if (repeat.advance()) in += 3;
    for (int k = 0; k < 4; ++k) {
      // Plane k takes its amount from LUT byte k and its tables from ink
      // slot k + 1 (plane 3: slot 0); plane 1 prints where the cell is
      // small, the others where it is large.
      const HtLevelEntry& e = h->workSlots[(k + 1) & 3].level[(amounts >> (8 * k)) & 0xFF];
      const std::uint32_t s = k == 1 ? t : max - t;
      acc[k] |= pack.mask & ht::kCodeBits[dither_code(e, s)];
    }
    if (pack.advance()) {
      for (int k = 0; k < 4; ++k) {
        *plane[k]++ = static_cast<std::uint8_t>(acc[k]);
        acc[k] = 0;
      }
    }
    m.next();
  }
  if (pack.partial())
    for (int k = 0; k < 4; ++k)
      *plane[k] = static_cast<std::uint8_t>(acc[k]);
  return 0;
}
