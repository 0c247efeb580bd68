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

#include <cstring>

#include "engine/halftone/halftone-passes-impl.h"
#include "engine/halftone/halftone-vector.h"

namespace {

enum class Plane3 { kThreeSizes, kTwoSizes, kBinaryPair };

// Mean of four packed bytes, (a + b) >> 1 per byte.
HT_INLINE std::uint32_t mean_down(std::uint32_t a, std::uint32_t b) {
  return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7F);
}

// Node dithering and neighbour smoothing of the four-ink kernels.
struct Fetch {
  const std::uint32_t* lut;
  std::uint8_t node[256];
  std::uint8_t weight[256];
  // The previous pixel's nodes and smoothed amounts; the start value is no
  // node's neighbour, so the first pixel of a call is never smoothed. The
  // loops keep a copy in locals, apart from the tables, so that it stays in
  // registers.
  struct Last {
    std::int32_t r = -8, g = -8, b = -8;
    std::uint32_t amounts = 0;
  };
  Last last;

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
  // Written with & rather than &&: whether two pixels are neighbours is
  // not predictable, so it must not be a branch.
  static HT_INLINE std::uint32_t near(const Nodes& n, std::int32_t r, std::int32_t g,
                                      std::int32_t b) {
    return (static_cast<std::uint32_t>(n.r - r + 1) <= 2) &
           (static_cast<std::uint32_t>(n.g - g + 1) <= 2) &
           (static_cast<std::uint32_t>(n.b - b + 1) <= 2);
  }
  // (a + b + up) >> 1 per byte: the rounded-down mean plus, when rounding
  // up, the low bit of each odd sum.
  static HT_INLINE std::uint32_t smooth(std::uint32_t a, std::uint32_t with, std::uint32_t up) {
    return mean_down(a, with) + ((a ^ with) & 0x01010101 & (0u - up));
  }

  // One pixel: dithered, then smoothed against the previous one.
  HT_INLINE std::uint32_t pixel(const std::uint8_t* px, std::uint32_t ti, bool up, Last& l) const {
    const Nodes n = dither(px, ti);
    std::uint32_t a = entry(n);
    const std::uint32_t smoothed = smooth(a, l.amounts, up);
    // A mask, not ?:, which the compilers like to make a branch.
    const std::uint32_t use = 0u - near(n, l.r, l.g, l.b);
    a = (smoothed & use) | (a & ~use);
    l = {n.r, n.g, n.b, a};
    return a;
  }
};

HT_INLINE std::uint32_t screened_plane(const HtLevelEntry* slot, std::uint32_t amount,
                                       std::uint32_t t2) {
  const HtLevelEntry& e = slot[amount];
  const std::uint32_t code = t2 < e.t4.lo ? 3 : t2 < e.t4.hi ? 2 : t2 < e.t3 ? 1 : 0;
  return amount ? code : 0;
}

// The plans of the diffused planes' slots: a level of amount 0 passes over.
template <int C>
void plan_slot(ht::Plan* plan, const HtLevelEntry* slot) {
  ht::plan_pass(&plan[0]);
  for (int a = 1; a < 256; ++a)
    ht::plan_level<C>(&plan[a], slot[a].t1, slot[a].t2, slot[a].t4.lo);
}

constexpr std::uint32_t kChunk = 256;

// The screened plane of a chunk, and the packing of a plane's codes; the
// diffused planes are taken by the passes of halftone-passes.h.
void screened_pass(const HtLevelEntry* slot, const std::uint8_t* levels, const std::uint32_t* cells,
                   std::uint32_t len, std::uint8_t* codes) {
  for (std::uint32_t i = 0; i < len; ++i)
    codes[i] =
        static_cast<std::uint8_t>(screened_plane(slot, levels[ht::kLevelStride * i], cells[i]));
}

// One bit per pixel: every dot the channels count is printed, so the
// printed tone is the tone they diffuse.
template <int Bits>
void pack_codes(ht::Packer<Bits>* pack, std::uint8_t* codes, std::uint32_t len) {
  if constexpr (Bits == 1)
    for (std::uint32_t i = 0; i < len; ++i)
      codes[i] = codes[i] != 0;
  pack->put_run(codes, len);
}

// The kind of planes the vector pass diffuses for a kernel.
constexpr ht::VecPlanes vec_planes(Plane3 p3) {
  return p3 == Plane3::kThreeSizes ? ht::VecPlanes::kThree
         : p3 == Plane3::kTwoSizes ? ht::VecPlanes::kTwoSizePlane3
                                   : ht::VecPlanes::kTwo;
}

// C: row choice of planes 0, 1 (and 3 unless binary); P3: the kind of plane
// 3; Bits: code width; Pair: two input triples per pixel when the input step
// is -1; Binary: row choice of a dot-mode-18 plane 3.
template <int C, Plane3 P3, int Bits, bool Pair, int Binary = kHtChooseBinaryWide>
int color_kernel(HtHandle* h, const std::uint8_t* in, std::uint8_t* out, unsigned long stride,
                 int bitPos, std::uint32_t count, std::uint32_t x0, std::uint32_t y) {
  constexpr bool kBinary = P3 == Plane3::kBinaryPair;
  const ht::Previous prev = ht::begin_call(h, count, x0, y);
  const std::uint32_t width = static_cast<std::uint32_t>(h->render.maxWidth);

  std::int32_t* line[6] = {};
  std::int32_t carry[6] = {};
  const int lines = kBinary ? 5 : 6;
  for (int i = 0; i < lines; ++i)
    line[i] = ht_error_line(h, i);
  for (int i = 0; i < 4; ++i)
    carry[i] = ht::open_line(prev, y, x0, width, line[i]);
  if constexpr (kBinary) {
    // Line 4 holds two entries per pixel and runs on into line 5's slot.
    carry[4] = ht::open_line({prev.line, 2 * prev.end}, y, 2 * x0, 2 * width, line[4]);
  } else {
    carry[4] = ht::open_line(prev, y, x0, width, line[4]);
    carry[5] = ht::open_line(prev, y, x0, width, line[5]);
  }

  // The line's tables: plane k reads ink slot k + 1 (plane 3: slot 0). The
  // vector pass, where the processor has one, diffuses planes 1 and 0 on
  // lanes, and plane 3 too where it has room for it (not a binary plane 3);
  // else each plane has its own pass.
  const HtSlotTables* slots = h->workSlots;
  const ht::Isa isa = static_cast<ht::Isa>(h->isa);
  const ht::VecChunkFn vec3 = kBinary ? nullptr : ht::vec_chunk_fn(isa, C, vec_planes(P3));
  const ht::VecChunkFn vec = vec3 ? vec3 : ht::vec_chunk_fn(isa, C, ht::VecPlanes::kTwo);
  const bool lanes3 = vec3 != nullptr;
  ht::Plan plan0[256], plan1[256], plan3[kBinary ? 1 : 256];
  ht::BinaryPlan binary3[kBinary ? 256 : 1];
  ht::VecLevel vecLevel[kBinary ? 2 : 3][256];
  ht::VecChunk vc;
  if (vec) {
    ht::vec_plan_slot<C>(vecLevel[0], slots[2].level, false);
    ht::vec_plan_slot<C>(vecLevel[1], slots[1].level, false);
    if (lanes3) ht::vec_plan_slot<C>(vecLevel[2], slots[0].level, P3 == Plane3::kTwoSizes);
    for (int p = 0; p < 3; ++p)
      vc.level[p] = p < 2 || lanes3 ? vecLevel[p] : nullptr;
    vc.max = h->matrixMax;
    // Lane 5 is idle but for three-size planes 3; lanes 4 and 5 for a
    // plane 3 of its own.
    const std::int32_t carry4 = lanes3 ? carry[4] : 0;
    const std::int32_t carry5 = lanes3 && P3 == Plane3::kThreeSizes ? carry[5] : 0;
    const std::int32_t lanes[8] = {carry[2], carry[3], carry[0], carry[1], carry4, carry5, 0, 0};
    std::memcpy(vc.carry, lanes, sizeof lanes);
  } else {
    plan_slot<C>(plan0, slots[1].level);
    plan_slot<C>(plan1, slots[2].level);
  }
  if constexpr (kBinary) {
    for (int a = 0; a < 256; ++a)
      ht::plan_binary<Binary>(&binary3[a], slots[0].level[a].t1);
  } else {
    if (!lanes3) plan_slot<C>(plan3, slots[0].level);
  }
  const HtLevelEntry* s3 = slots[3].level;

  ht::Packer<Bits> pack[4] = {{out, bitPos},
                              {out + stride, bitPos},
                              {out + 2 * stride, bitPos},
                              {out + 3 * stride, bitPos}};
  Fetch fetch(h);
  ht::MatrixRow m(h, x0, y);
  const std::uint32_t max = h->matrixMax;
  const bool pair = Pair && h->render.inputStep == -1;
  ht::Repeat repeat{h->render.inputStep};
  for (int i = 0; i < 4; ++i)
    line[i] += x0;
  if constexpr (kBinary) {
    line[4] += 2 * x0;
  } else {
    line[4] += x0;
    line[5] += x0;
  }

  // The line is taken in chunks: first the screen values, noise and ink
  // amounts of every pixel of a chunk, then the diffused planes, on the
  // vector lanes or each on its own, and the screened plane; plane k reads
  // its levels in place, byte k of the amounts. The planes share nothing
  // but these values, so each plain pass keeps its few running values in
  // registers. Plane 1 screens with the mirrored cell t1, planes 0 and 3
  // with max - t1 and max - t2, plane 2 with t2; plane 0 decides against
  // the negated noise.
  static_assert(kChunk == ht::kVecChunk, "the vector pass takes the kernels' chunks");
  std::uint32_t amounts[kChunk];
  std::uint8_t codes[kChunk], codes0[kChunk], codes3[kChunk];
  const auto* level = reinterpret_cast<const std::uint8_t*>(amounts);
  // Zeroed once, so that the whole-chunk loops below read defined values.
  std::uint32_t cell1[kChunk] = {}, flip1[kChunk], cell2[kChunk] = {}, flip2[kChunk];
  std::int32_t noise[kChunk] = {}, negNoise[kChunk];
  std::uint16_t dots3[kBinary ? kChunk : 1];  // left and right plane-3 amounts
  for (std::uint32_t c0 = 0; c0 < count; c0 += kChunk) {
    const std::uint32_t len = count - c0 < kChunk ? count - c0 : kChunk;
    for (std::uint32_t i = 0; i < len; ++i) {
      cell1[i] = m.mirrored();
      cell2[i] = m.plain();
      m.next();
      noise[i] = 256 * noise_table[cell1[i] & 0xFE];
    }
    // Over the whole chunk, so that the loop has a fixed count and is
    // vectorised; entries past len are worked out but never read. The
    // vector pass works out its planes' own.
    if (!lanes3)
      for (std::uint32_t i = 0; i < kChunk; ++i) {
        flip1[i] = max - cell1[i];
        flip2[i] = max - cell2[i];
        negNoise[i] = -noise[i];
      }
    // Each pixel's amounts, dithered with its cell t1 (the node weights are
    // compared with t1 & 0xFE; odd cells round the smoothing down).
    if (pair) {
      // Two triples per pixel, both dithered with this pixel's cell; the
      // last pixel's too: the caller hands a row whose odd end repeats its
      // last triple.
      Fetch::Last last = fetch.last;
      for (std::uint32_t i = 0; i < len; ++i) {
        const std::uint32_t ti = cell1[i] & 0xFE;
        const bool up = (cell1[i] & 1) == 0;
        const std::uint32_t first = fetch.pixel(in, ti, up, last);
        const std::uint32_t second = fetch.pixel(in + 3, ti, up, last);
        amounts[i] = mean_down(first, second);
        in += 6;
        if constexpr (kBinary)
          dots3[i] = static_cast<std::uint16_t>((first >> 24) << 8 | (second >> 24));
      }
      fetch.last = last;
    } else {
      Fetch::Last last = fetch.last;
      for (std::uint32_t i = 0; i < len; ++i) {
        amounts[i] = fetch.pixel(in, cell1[i] & 0xFE, (cell1[i] & 1) == 0, last);
        if constexpr (kBinary) dots3[i] = static_cast<std::uint16_t>((amounts[i] >> 24) * 0x101);
        if (repeat.advance()) in += 3;
      }
      fetch.last = last;
    }

    if (vec) {
      vc.amounts = amounts;
      vc.cell1 = cell1;
      vc.cell2 = cell2;
      vc.noise = noise;
      vc.len = len;
      for (int k = 0; k < 6; ++k)
        vc.line[k] = line[k];
      vc.codes[0] = codes;
      vc.codes[1] = codes0;
      vc.codes[2] = codes3;
      vec(&vc);
      pack_codes(&pack[1], codes, len);
      pack_codes(&pack[0], codes0, len);
      if constexpr (kBinary) {
        ht::binary_pair_pass<Binary>(binary3, dots3, noise, len, line[4], carry + 4, codes3);
      } else if (!lanes3) {
        if constexpr (P3 == Plane3::kThreeSizes)
          ht::three_size_run<C>(plan3, level + 3, flip2, noise, len, line[4], line[5], carry + 4,
                                codes3);
        else
          ht::two_size_pass<C>(plan3, level + 3, flip2, noise, len, line[4], carry + 4, codes3);
      }
      pack_codes(&pack[3], codes3, len);
    } else {
      ht::three_size_run<C>(plan1, level + 1, cell1, noise, len, line[2], line[3], carry + 2,
                            codes);
      pack_codes(&pack[1], codes, len);
      ht::three_size_run<C>(plan0, level + 0, flip1, negNoise, len, line[0], line[1], carry + 0,
                            codes);
      pack_codes(&pack[0], codes, len);
      if constexpr (P3 == Plane3::kThreeSizes) {
        ht::three_size_run<C>(plan3, level + 3, flip2, noise, len, line[4], line[5], carry + 4,
                              codes);
      } else if constexpr (P3 == Plane3::kTwoSizes) {
        ht::two_size_pass<C>(plan3, level + 3, flip2, noise, len, line[4], carry + 4, codes);
      } else {
        ht::binary_pair_pass<Binary>(binary3, dots3, noise, len, line[4], carry + 4, codes);
      }
      pack_codes(&pack[3], codes, len);
    }
    screened_pass(s3, level + 2, cell2, len, codes);
    pack_codes(&pack[2], codes, len);
    for (int k = 0; k < 4; ++k)
      line[k] += len;
    line[4] += kBinary ? 2 * len : len;
    if (!kBinary) line[5] += len;
  }
  for (ht::Packer<Bits>& p : pack)
    p.finish();
  return 0;
}

}  // namespace

#define HT_COLOR(name, ...)                                                                        \
  int name(HtHandle* h, const std::uint8_t* in, std::uint8_t* out, unsigned long planeStride,      \
           int bitPos, std::uint32_t count, std::uint32_t x0, std::uint32_t, std::uint32_t y, int, \
           const void*) {                                                                          \
    return color_kernel<__VA_ARGS__>(h, in, out, planeStride, bitPos, count, x0, y);               \
  }

HT_COLOR(ht_ed_color_smb_1x1, kHtChoose1x1, Plane3::kThreeSizes, 2, false)
HT_COLOR(ht_ed_color_smb_1x2, kHtChoose1x2, Plane3::kThreeSizes, 2, true)
HT_COLOR(ht_ed_color_smb_2x1, kHtChoose2x1, Plane3::kThreeSizes, 2, false)
HT_COLOR(ht_ed_color_smb_4x1, kHtChoose4x1, Plane3::kThreeSizes, 2, false)
HT_COLOR(ht_ed_color_sb_2x1, kHtChoose2x1, Plane3::kTwoSizes, 2, false)
HT_COLOR(ht_ed_color_sb_4x1, kHtChoose4x1, Plane3::kTwoSizes, 2, false)
HT_COLOR(ht_ed_color_bin, kHtChoose1x1, Plane3::kThreeSizes, 1, false)
HT_COLOR(ht_ed_color_bin2, kHtChoose1x1, Plane3::kBinaryPair, 2, false, kHtChooseBinaryWide)
HT_COLOR(ht_ed_color_bin2_1x2, kHtChoose1x1, Plane3::kBinaryPair, 2, true, kHtChooseBinaryNarrow)
#undef HT_COLOR
