// Four-ink error-diffusion kernels: R,G,B triples in, four planes of dot
// codes out.
//
// Per pixel the ink amounts come from one node of the 32 x 32 x 32 LUT,
// chosen by dithering each component between its two nearest nodes with the
// threshold matrix, and averaged with the previous pixel's amounts when the
// two pixels' nodes are neighbours. Planes 0, 1 and 3 are error-diffused on
// two channels each (large dots by the screen, medium and small by
// diffusion); plane 2 is screened only. The two-size members give plane 3 one
// channel and two sizes; the dot-mode-18 members give it two binary dots per
// pixel on an error line of double length; the dot-mode-1 member packs one
// bit per pixel.

#include "engine/halftone/halftone-kernel.h"

namespace {

enum class Plane3 { kThreeSizes, kTwoSizes, kBinaryPair };

// Amount byte k of a LUT entry is the amount of output plane k.
HT_INLINE std::uint32_t byte_of(std::uint32_t amounts, int k) {
  return (amounts >> (8 * k)) & 0xFF;
}

// Mean of four packed bytes, (a + b + 1) >> 1 or (a + b) >> 1 per byte.
HT_INLINE std::uint32_t mean_up(std::uint32_t a, std::uint32_t b) {
  return (a | b) - (((a ^ b) >> 1) & 0x7F7F7F7F);
}
HT_INLINE std::uint32_t mean_down(std::uint32_t a, std::uint32_t b) {
  return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7F);
}

// Node dithering and neighbour smoothing of the four-ink kernels.
struct Fetch {
  const std::uint32_t* lut;
  std::uint8_t node[256];
  std::uint8_t weight[256];
  // The previous pixel's nodes and smoothed amounts; the start value is no
  // node's neighbour, so the first pixel of a call is never smoothed.
  std::int32_t pr = -8, pg = -8, pb = -8;
  std::uint32_t prev = 0;

  explicit Fetch(const HtHandle* h) : lut(ht_color_lut(h)) {
    const HtNodeMapEntry* map = ht_node_map(h);
    for (int v = 0; v < 256; ++v) {
      node[v] = map[v].node;
      weight[v] = map[v].weight;
    }
  }

  struct Nodes {
    std::int32_t r, g, b;
  };

  HT_INLINE Nodes dither(const std::uint8_t* px, std::uint32_t ti) const {
    return {node[px[0]] + static_cast<std::int32_t>(ti >= weight[px[0]]),
            node[px[1]] + static_cast<std::int32_t>(ti >= weight[px[1]]),
            node[px[2]] + static_cast<std::int32_t>(ti >= weight[px[2]])};
  }
  HT_INLINE std::uint32_t entry(const Nodes& n) const {
    return lut[(n.r << 10) | (n.g << 5) | n.b];
  }
  static HT_INLINE bool near(const Nodes& n, std::int32_t r, std::int32_t g, std::int32_t b) {
    return static_cast<std::uint32_t>(n.r - r + 1) <= 2 &&
           static_cast<std::uint32_t>(n.g - g + 1) <= 2 &&
           static_cast<std::uint32_t>(n.b - b + 1) <= 2;
  }
  static HT_INLINE std::uint32_t smooth(std::uint32_t a, std::uint32_t with, bool up) {
    return up ? mean_up(a, with) : mean_down(a, with);
  }

  // One pixel: dithered, then smoothed against the previous one.
  HT_INLINE std::uint32_t pixel(const std::uint8_t* px, std::uint32_t ti, bool up) {
    const Nodes n = dither(px, ti);
    std::uint32_t a = entry(n);
    if (near(n, pr, pg, pb)) a = smooth(a, prev, up);
    pr = n.r;
    pg = n.g;
    pb = n.b;
    prev = a;
    return a;
  }
};

// One error channel of a diffused plane at pixel x: its line (at entry x)
// and its carry.
struct Channel {
  std::int32_t* line;
  std::int32_t carry;
};

// A diffused plane of three sizes: channel A (all dots, T1) and channel B
// (medium and large, T2). s is the large-dot screen value, n the noise
// threshold. Returns the code.
template <int Set>
HT_INLINE std::uint32_t diffused_plane(const HtLevelEntry* slot, std::uint32_t amount,
                                       std::uint32_t s, std::int32_t n, std::uint32_t x, Channel& A,
                                       Channel& B) {
  if (amount == 0) {
    B.carry = ht_pass_over(B.line + x);
    A.carry = ht_pass_over(A.line + x);
    return ht::kNone;
  }
  const HtLevelEntry& e = slot[amount];
  const bool large = s < e.t4.lo;
  const bool medium = !large && !(e.t2.val & kHtNoSmallest) && B.carry + e.t2.thr > n;
  const bool small = !large && !medium && !(e.t1.val & kHtNoSmallest) && A.carry + e.t1.thr > n;
  const bool dotB = large || medium, dotA = dotB || small;
  const std::int32_t eB =
      B.carry + static_cast<std::int32_t>(e.t2.val & 0xFFFF) - (dotB ? 65535 : 0);
  B.carry = ht_diffuse<Set>(B.line + x, eB, ht_row_for<Set>(dotB, e.t2.val));
  const std::int32_t eA =
      A.carry + static_cast<std::int32_t>(e.t1.val & 0xFFFF) - (dotA ? 65535 : 0);
  A.carry = ht_diffuse<Set>(A.line + x, eA, ht_row_for<Set>(dotA, e.t1.val));
  return large ? ht::kLarge : medium ? ht::kMedium : small ? ht::kSmall : ht::kNone;
}

// Plane 3 of the two-size members: one channel, larger size by the screen,
// smaller by diffusion; never the code 01.
template <int Set>
HT_INLINE std::uint32_t two_size_plane(const HtLevelEntry* slot, std::uint32_t amount,
                                       std::uint32_t s, std::int32_t n, std::uint32_t x,
                                       Channel& A) {
  if (amount == 0) {
    A.carry = ht_pass_over(A.line + x);
    return ht::kNone;
  }
  const HtLevelEntry& e = slot[amount];
  const bool large = s < e.t4.lo;
  const bool smaller = !large && !(e.t1.val & kHtNoSmallest) && A.carry + e.t1.thr > n;
  const bool dot = large || smaller;
  const std::int32_t eA =
      A.carry + static_cast<std::int32_t>(e.t1.val & 0xFFFF) - (dot ? 65535 : 0);
  A.carry = ht_diffuse<Set>(A.line + x, eA, ht_row_for<Set>(dot, e.t1.val));
  return large ? ht::kLarge : smaller ? ht::kMedium : ht::kNone;
}

// One binary dot of plane 3 in dot mode 18, at line-4 entry j. Level 0 is
// halftoned like any other, and the whole value word is the amount.
HT_INLINE bool binary_dot(const HtChannelEntry& e, std::int32_t n, const HtBandTable& bands,
                          std::int32_t* at, std::int32_t& carry) {
  const bool dot = carry + e.thr >= n;
  const std::int32_t v = carry + static_cast<std::int32_t>(e.val) - (dot ? 65535 : 0);
  const int slot = ht_binary_slot(e.val);
  carry = ht_diffuse<kHtBinary>(at, v, dot ? bands.dot[slot] : bands.noDot[slot]);
  return dot;
}

HT_INLINE std::uint32_t screened_plane(const HtLevelEntry* slot, std::uint32_t amount,
                                       std::uint32_t t2) {
  if (amount == 0) return ht::kNone;
  const HtLevelEntry& e = slot[amount];
  if (t2 < e.t4.lo) return ht::kLarge;
  if (t2 < e.t4.hi) return ht::kMedium;
  return t2 < e.t3 ? ht::kSmall : ht::kNone;
}

// Set: filter set of planes 0, 1 (and 3 unless binary); P3: the kind of
// plane 3; Bits: code width; Pair: two input triples per pixel when the
// input step is -1; Bands: the binary bands of a dot-mode-18 plane 3.
template <int Set, Plane3 P3, int Bits, bool Pair, const HtBandTable* Bands = nullptr>
int color_kernel(HtHandle* h, const std::uint8_t* in, std::uint8_t* out, unsigned long stride,
                 int bitPos, std::uint32_t count, std::uint32_t x0, std::uint32_t y) {
  constexpr bool kBinary = P3 == Plane3::kBinaryPair;
  const ht::Previous prev = ht::begin_call(h, count, x0, y);
  const std::uint32_t width = static_cast<std::uint32_t>(h->render.maxWidth);

  Channel ch[6];
  const int lines = kBinary ? 5 : 6;
  for (int i = 0; i < lines; ++i)
    ch[i].line = ht_error_line(h, i);
  for (int i = 0; i < 4; ++i)
    ch[i].carry = ht::open_line(prev, y, x0, width, ch[i].line);
  if constexpr (kBinary) {
    // Line 4 holds two entries per pixel and runs on into line 5's slot.
    ch[4].carry = ht::open_line({prev.line, 2 * prev.end}, y, 2 * x0, 2 * width, ch[4].line);
  } else {
    ch[4].carry = ht::open_line(prev, y, x0, width, ch[4].line);
    ch[5].carry = ht::open_line(prev, y, x0, width, ch[5].line);
  }

  ht::Packer<Bits> pack(bitPos);
  std::uint8_t* plane[4];
  std::uint32_t acc[4];
  for (int k = 0; k < 4; ++k) {
    plane[k] = out + k * stride;
    acc[k] = pack.first(plane[k], bitPos);
  }

  Fetch fetch(h);
  ht::MatrixRow m(h, x0, y);
  const std::uint32_t max = h->matrixMax;
  const HtSlotTables* slots = h->workSlots;
  const HtLevelEntry* s0 = slots[0].level;
  const HtLevelEntry* s1 = slots[1].level;
  const HtLevelEntry* s2 = slots[2].level;
  const HtLevelEntry* s3 = slots[3].level;
  const bool pair = Pair && h->render.inputStep == -1;
  ht::Repeat repeat{h->render.inputStep};

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t x = x0 + i;
    const std::uint32_t t1 = m.mirrored();
    const std::uint32_t t2 = m.plain();
    const std::uint32_t ti = t1 & 0xFE;
    const std::int32_t n = 256 * noise_table[ti];
    const bool up = (t1 & 1) == 0;

    std::uint32_t amounts, second = 0;
    if (pair) {
      // Two triples per pixel, both dithered with this pixel's cell. The
      // last pixel of a call takes its first triple alone: for a row of odd
      // width the second would lie past the row.
      const std::uint32_t first = fetch.pixel(in, ti, up);
      second = i + 1 < count ? fetch.pixel(in + 3, ti, up) : first;
      amounts = mean_down(first, second);
      in += 6;
      if constexpr (kBinary) second = (second >> 24) | (first >> 24) << 8;
    } else {
      amounts = fetch.pixel(in, ti, up);
      if (repeat.advance()) in += 3;
    }

    std::uint32_t code[4];
    code[1] = diffused_plane<Set>(s2, byte_of(amounts, 1), t1, n, x, ch[2], ch[3]);
    code[0] = diffused_plane<Set>(s1, byte_of(amounts, 0), max - t1, -n, x, ch[0], ch[1]);
    if constexpr (P3 == Plane3::kThreeSizes) {
      code[3] = diffused_plane<Set>(s0, byte_of(amounts, 3), max - t2, n, x, ch[4], ch[5]);
    } else if constexpr (P3 == Plane3::kTwoSizes) {
      code[3] = two_size_plane<Set>(s0, byte_of(amounts, 3), max - t2, n, x, ch[4]);
    } else {
      // Left and right dot; with two triples each dot has its own amount.
      const std::uint32_t left = pair ? second >> 8 : byte_of(amounts, 3);
      const std::uint32_t right = pair ? second & 0xFF : left;
      const bool l = binary_dot(s0[left].t1, n, *Bands, ch[4].line + 2 * x, ch[4].carry);
      const bool r = binary_dot(s0[right].t1, n, *Bands, ch[4].line + 2 * x + 1, ch[4].carry);
      code[3] = (l ? 2u : 0u) | (r ? 1u : 0u);
    }
    code[2] = screened_plane(s3, byte_of(amounts, 2), t2);

    for (int k = 0; k < 4; ++k) {
      if constexpr (Bits == 2) {
        acc[k] |= pack.mask & ht::kCodeBits[code[k]];
      } else {
        // One bit per pixel: every dot the channels count is printed, so the
        // printed tone is the tone they diffuse.
        acc[k] |= code[k] ? pack.mask : 0;
      }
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

}  // namespace

#define HT_COLOR(name, ...)                                                                        \
  int name(HtHandle* h, const std::uint8_t* in, std::uint8_t* out, unsigned long planeStride,      \
           int bitPos, std::uint32_t count, std::uint32_t x0, std::uint32_t, std::uint32_t y, int, \
           const void*) {                                                                          \
    return color_kernel<__VA_ARGS__>(h, in, out, planeStride, bitPos, count, x0, y);               \
  }

HT_COLOR(ht_ed_color_smb_1x1, kHt1x1, Plane3::kThreeSizes, 2, false)
HT_COLOR(ht_ed_color_smb_1x2, kHt1x2, Plane3::kThreeSizes, 2, true)
HT_COLOR(ht_ed_color_smb_2x1, kHt2x1, Plane3::kThreeSizes, 2, false)
HT_COLOR(ht_ed_color_smb_4x1, kHt4x1, Plane3::kThreeSizes, 2, false)
HT_COLOR(ht_ed_color_sb_2x1, kHt2x1, Plane3::kTwoSizes, 2, false)
HT_COLOR(ht_ed_color_sb_4x1, kHt4x1, Plane3::kTwoSizes, 2, false)
HT_COLOR(ht_ed_color_bin, kHt1x1, Plane3::kThreeSizes, 1, false)
HT_COLOR(ht_ed_color_bin2, kHt1x1, Plane3::kBinaryPair, 2, false, &kHtBinaryBandsWide)
HT_COLOR(ht_ed_color_bin2_1x2, kHt1x1, Plane3::kBinaryPair, 2, true, &kHtBinaryBandsNarrow)
#undef HT_COLOR
