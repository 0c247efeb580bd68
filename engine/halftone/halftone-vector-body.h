// The body of the vector pass, for the files that build it for one
// instruction set: each defines `Isa` (its vector type, its number of lanes
// kLanes, 8 or 4, and its operations) and includes this inside a region
// that compiles its functions for that set. With four lanes only planes 1
// and 0 fit. Everything here has internal linkage, so the builds for two
// sets never meet.

// NOLINTNEXTLINE(cert-dcl59-cpp): included once per instruction set, whose builds must not meet
namespace {

using ht::VecChunk;
using ht::VecLevel;
using ht::VecPlanes;

// The error line of each lane.
constexpr int kLineOfLane[6] = {2, 3, 0, 1, 4, 5};

constexpr int lanes_of(VecPlanes p) {
  return p == VecPlanes::kThree ? 6 : p == VecPlanes::kTwoSizePlane3 ? 5 : 4;
}

constexpr int kW = Isa::kLanes;  // lanes, and int32 entries a buffer entry

#if defined(__GNUC__)
#define HT_INLINE_LAMBDA __attribute__((always_inline))
#else
#define HT_INLINE_LAMBDA
#endif

constexpr int vec_min_k(const ht::VecRowSet& rs) {
  int k = rs.flagApart ? 5 : 7;
  for (int r = 0; r < rs.rows; ++r)
    k = rs.k[r] < k ? rs.k[r] : k;
  return k;
}
constexpr int vec_max_k(const ht::VecRowSet& rs) {
  int k = rs.flagApart ? 5 : 0;
  for (int r = 0; r < rs.rows; ++r)
    k = rs.k[r] > k ? rs.k[r] : k;
  return k;
}

// Entries -reach .. len + reach - 1 of the lanes' lines into the buffer
// (way 0), or back (way 1); the idle lanes stay 0. kW entries of the kW
// lanes at a time, turned from rows of a line into rows of lanes.
// (I is Isa, as a parameter so that only the branch of its width is built.)
template <int Reach, int Lanes, int Way, class I = Isa>
HT_INLINE void interleave(std::int32_t* base, std::int32_t* const* lines, int len) {
  using V = typename I::V;
  static_assert(Lanes <= kW, "every line a lane");
  std::int32_t* const l0 = lines[kLineOfLane[0]] - Reach;
  std::int32_t* const l1 = lines[kLineOfLane[1]] - Reach;
  std::int32_t* const l2 = lines[kLineOfLane[2]] - Reach;
  std::int32_t* const l3 = lines[kLineOfLane[3]] - Reach;
  std::int32_t* const l4 = Lanes > 4 ? lines[kLineOfLane[4]] - Reach : nullptr;
  std::int32_t* const l5 = Lanes > 5 ? lines[kLineOfLane[5]] - Reach : nullptr;
  std::int32_t* const buffer = base - Reach * kW;
  const int n = len + 2 * Reach;
  int p = 0;
  for (; p + kW <= n; p += kW) {
    std::int32_t* const b = buffer + p * kW;
    if constexpr (kW == 8) {
      if constexpr (Way == 0) {
        V r0 = I::loadu(l0 + p), r1 = I::loadu(l1 + p), r2 = I::loadu(l2 + p),
          r3 = I::loadu(l3 + p), r4 = Lanes > 4 ? I::loadu(l4 + p) : I::zero(),
          r5 = Lanes > 5 ? I::loadu(l5 + p) : I::zero(), r6 = I::zero(), r7 = I::zero();
        I::transpose(r0, r1, r2, r3, r4, r5, r6, r7);
        I::store(b, r0);
        I::store(b + 8, r1);
        I::store(b + 16, r2);
        I::store(b + 24, r3);
        I::store(b + 32, r4);
        I::store(b + 40, r5);
        I::store(b + 48, r6);
        I::store(b + 56, r7);
      } else {
        V r0 = I::load(b), r1 = I::load(b + 8), r2 = I::load(b + 16), r3 = I::load(b + 24),
          r4 = I::load(b + 32), r5 = I::load(b + 40), r6 = I::load(b + 48), r7 = I::load(b + 56);
        I::transpose(r0, r1, r2, r3, r4, r5, r6, r7);
        I::storeu(l0 + p, r0);
        I::storeu(l1 + p, r1);
        I::storeu(l2 + p, r2);
        I::storeu(l3 + p, r3);
        if constexpr (Lanes > 4) I::storeu(l4 + p, r4);
        if constexpr (Lanes > 5) I::storeu(l5 + p, r5);
      }
    } else {
      if constexpr (Way == 0) {
        V r0 = I::loadu(l0 + p), r1 = I::loadu(l1 + p), r2 = I::loadu(l2 + p),
          r3 = I::loadu(l3 + p);
        I::transpose(r0, r1, r2, r3);
        I::store(b, r0);
        I::store(b + 4, r1);
        I::store(b + 8, r2);
        I::store(b + 12, r3);
      } else {
        V r0 = I::load(b), r1 = I::load(b + 4), r2 = I::load(b + 8), r3 = I::load(b + 12);
        I::transpose(r0, r1, r2, r3);
        I::storeu(l0 + p, r0);
        I::storeu(l1 + p, r1);
        I::storeu(l2 + p, r2);
        I::storeu(l3 + p, r3);
      }
    }
  }
  std::int32_t* const line[6] = {l0, l1, l2, l3, l4, l5};
  for (; p < n; ++p)
    for (int l = 0; l < kW; ++l) {
      std::int32_t* e = buffer + p * kW + l;
      if constexpr (Way == 0) {
        *e = l < Lanes ? line[l][p] : 0;
      } else {
        if (l < Lanes) line[l][p] = *e;
      }
    }
}

// The shares of the wide rows outside the taps, lane by lane.
template <int C>
void wide_shares(std::int32_t* at, unsigned wide, const std::int32_t* u,
                 const std::uint32_t* control) {
  constexpr const ht::VecRowSet& rs = ht::kVecRowSets[C];
  do {
    const int lane = __builtin_ctz(wide) / 4;
    wide &= wide - 1;
    const int row = static_cast<int>(control[lane] & 0xF);
    const std::uint32_t unit = static_cast<std::uint32_t>(u[lane]);
    for (int s = 0; s < rs.outer[row]; ++s) {
      std::int32_t* e = at + rs.outerD[row][s] * kW + lane;
      *e = static_cast<std::int32_t>(static_cast<std::uint32_t>(*e) + rs.outerW[row][s] * unit);
    }
  } while (wide);
}

struct Mul16 {
  HT_INLINE typename Isa::V operator()(typename Isa::V w, typename Isa::V u) const {
    return Isa::mul16(w, u);
  }
};
struct Mul32 {
  HT_INLINE typename Isa::V operator()(typename Isa::V w, typename Isa::V u) const {
    return Isa::mul(w, u);
  }
};

template <int C, VecPlanes P>
void vec_chunk(VecChunk* c) {
  using V = typename Isa::V;
  constexpr const ht::VecRowSet& rs = ht::kVecRowSets[C];
  constexpr int kReach = rs.reach;
  constexpr int kLanes = lanes_of(P);
  alignas(32) std::int32_t buffer[(ht::kVecChunk + 2 * kReach) * kW];
  std::int32_t* const base = buffer + kReach * kW;
  const int len = static_cast<int>(c->len);
  static_assert(kW == 8 || P == VecPlanes::kTwo, "four lanes take planes 1 and 0");
  // The range of the rows' unit shifts (pass-over lanes shift by anything).
  constexpr int kMinK = vec_min_k(rs), kMaxK = vec_max_k(rs);
  constexpr unsigned kChannelBytes = kLanes > 4 ? 0x111111u : 0x1111u;
  interleave<kReach, kLanes, 0>(base, c->line, len);

  static constexpr VecLevel kPassLevel = {{ht::kVecNever, ht::kVecNever},
                                          {0, 0},
                                          {ht::kVecPass, ht::kVecPass},
                                          {ht::kVecPass, ht::kVecPass}};
  // Plane 0 decides against the negated noise; the idle lanes against 0,
  // which their zero carries never exceed.
  const V signs = Isa::setr(1, 1, -1, -1, 1, 1, 0, 0);
  // Channel A of a plane places a dot where its channel B does; the
  // two-size plane 3 has only channel A, and its lane B follows it, for the
  // codes below.
  const V followB = P == VecPlanes::kTwoSizePlane3 ? Isa::setr(-1, 0, -1, 0, -1, -1, 0, 0)
                                                   : Isa::setr(-1, 0, -1, 0, -1, 0, 0, 0);
  const V laneA = Isa::setr(-1, 0, -1, 0, -1, 0, 0, 0);
  // The screen values: t1 for plane 1, max - t1 for plane 0, max - t2 for
  // plane 3, as ~t + max + 1; capped at 65535, above every threshold, so
  // that the signed compare is the unsigned one.
  const V cellOf = Isa::setr(0, 0, 0, 0, -1, -1, 0, 0);
  const V flipped = Isa::setr(0, 0, -1, -1, -1, -1, 0, 0);
  const V flipAdd = Isa::band(flipped, Isa::set1(static_cast<std::int32_t>(c->max + 1)));
  const V low16 = Isa::set1(0xFFFF);
  const V flagControl = Isa::set1(static_cast<std::int32_t>(ht::kVecFlag));
  const V flagK = Isa::set1(5), flagC = Isa::set1(30), flagMask = Isa::set1(31),
          flagAtZero = Isa::set1(2);
  const VecLevel* const level1 = c->level[0];
  const VecLevel* const level0 = c->level[1];
  const VecLevel* const level3 = c->level[2];
  const std::uint32_t* const amountsOf = c->amounts;
  const std::uint32_t* const cell1 = c->cell1;
  const std::uint32_t* const cell2 = c->cell2;
  const std::int32_t* const noise = c->noise;
  std::uint8_t* __restrict const codes = c->codes[0];

  // The entries x - 4 .. x + 4 of pixel x, in registers: up to x whole
  // (what the next row takes), after x only what this row's pixels added
  // (the entries hold the rest, which the pixel before takes as its pending
  // error). Nine names take the nine entries in turn: at pixel x, v[k]
  // holds entry x - 4 + ((k - x) mod 9).
  V v0 = Isa::load(base - 4 * kW), v1 = Isa::load(base - 3 * kW), v2 = Isa::load(base - 2 * kW),
    v3 = Isa::load(base - kW), v4 = Isa::load(base), v5 = Isa::zero(), v6 = Isa::zero(),
    v7 = Isa::zero(), v8 = Isa::zero();
  V carry = Isa::load(c->carry);

  // A block of pixels at a time: first what each pixel's levels and cells
  // give (no pixel waits for another there), then the decisions and the
  // diffusion, pixel after pixel.
  constexpr int kBlock = 36;
  alignas(32) std::int32_t blockThr[kBlock * kW], blockAmount[kBlock * kW], blockLarge[kBlock * kW];
  alignas(32) std::uint32_t blockNoDot[kBlock * kW], blockDot[kBlock * kW];
  std::uint8_t blockWide[kBlock];  // a lane may take a wide row

  // One pixel of the block, its entries x - 4 .. x + 4 in em4 .. ep4; ep4
  // comes in unused.
  const auto pixel = [&](int j, V& em4, V& em3, V& em2, V& em1, V& e0, V& ep1, V& ep2, V& ep3,
                         V& ep4, int i) HT_INLINE_LAMBDA {
    // The decisions: a large dot by the screen is a dot on both channels,
    // a medium one (channel B) a dot on channel A too.
    const V large = Isa::load(blockLarge + j * kW);
    const V above = Isa::cmpgt(carry, Isa::load(blockThr + j * kW));
    const V dots = Isa::bor(Isa::bor(large, above), Isa::band(Isa::swap(above), followB));
    const V e = Isa::sub(Isa::add(carry, Isa::load(blockAmount + j * kW)), Isa::band(dots, low16));

    // Each lane's row, and the step.
    const V row = Isa::blend(Isa::load(blockNoDot + j * kW), Isa::load(blockDot + j * kW), dots);
    V k = Isa::lookup(rs.k, row), cw = Isa::lookup(rs.c, row), mask = Isa::lookup(rs.mask, row);
    V w0 = Isa::lookup(rs.tap[ht::kVecTapAtZero], row);
    if constexpr (rs.flagApart) {
      const V flag = Isa::cmpeq(row, flagControl);
      k = Isa::bor(k, Isa::band(flag, flagK));
      cw = Isa::bor(cw, Isa::band(flag, flagC));
      mask = Isa::bor(mask, Isa::band(flag, flagMask));
      w0 = Isa::bor(w0, Isa::band(flag, flagAtZero));
    }
    const V u = Isa::template srav<kMinK, kMaxK>(e, k);
    std::int32_t* const at = base + i * kW;
    const V pending = Isa::add(Isa::load(at + kW), ep1);
    // The shares, weights times units. A 32-bit multiply takes twice the
    // time of a 16-bit one, whose products are the same while every unit
    // lies within 16 bits, as they nearly always do: the weights are below
    // 2^15 and their high halves 0.
    const auto shares = [&](auto mul) HT_INLINE_LAMBDA {
      carry = Isa::add(Isa::add(mul(cw, u), Isa::band(e, mask)), pending);
      ep1 = mul(Isa::lookup(rs.w1, row), u);
      em4 = Isa::add(em4, mul(Isa::lookup(rs.tap[0], row), u));
      em3 = Isa::add(em3, mul(Isa::lookup(rs.tap[1], row), u));
      em2 = Isa::add(em2, mul(Isa::lookup(rs.tap[2], row), u));
      em1 = Isa::add(em1, mul(Isa::lookup(rs.tap[3], row), u));
      e0 = Isa::add(e0, mul(w0, u));
      ep2 = Isa::add(ep2, mul(Isa::lookup(rs.tap[5], row), u));
      ep3 = Isa::add(ep3, mul(Isa::lookup(rs.tap[6], row), u));
      ep4 = mul(Isa::lookup(rs.tap[7], row), u);
    };
    if (__builtin_expect(Isa::fits16(u), 1))
      shares(Mul16{});
    else
      shares(Mul32{});
    // Entry x - 4 has all it gets.
    Isa::store(at - 4 * kW, em4);
    if (blockWide[j]) {
      // Byte 0 of each lane that has a channel.
      const unsigned wide = Isa::bytes(Isa::lookup(rs.wide, row)) & kChannelBytes;
      if (wide) {
        alignas(32) std::int32_t units[kW];
        alignas(32) std::uint32_t controls[kW];
        Isa::store(units, u);
        Isa::store(controls, row);
        wide_shares<C>(at, wide, units, controls);
      }
    }
    // The lanes' dots, with channel A's flipped by a large dot: the two
    // bits of a plane (A low, B high) are then 00 none, 01 small, 11
    // medium, 10 large, a Gray code of the dot code.
    codes[i] = static_cast<std::uint8_t>(Isa::lanes(Isa::bxor(dots, Isa::band(large, laneA))));
  };

  for (int b0 = 0; b0 < len; b0 += kBlock) {
    const int bn = len - b0 < kBlock ? len - b0 : kBlock;
    for (int j = 0; j < bn; ++j) {
      const int i = b0 + j;
      const std::uint32_t amounts = amountsOf[i];
      const VecLevel& l1 = level1[(amounts >> 8) & 0xFF];
      const VecLevel& l0 = level0[amounts & 0xFF];
      const VecLevel& l3 = P == VecPlanes::kTwo ? kPassLevel : level3[amounts >> 24];
      // Lanes 0 .. 5 from the three planes' records, 6 and 7 zero.
      const V lo = Isa::pair(&l1.negThr, &l3.negThr), hi = Isa::low(&l0.negThr);
      const V negThr = Isa::lo64(lo, hi), amountLo = Isa::hi64(lo, hi);
      const V rlo = Isa::pair(&l1.noDot, &l3.noDot), rhi = Isa::low(&l0.noDot);
      const V noDot = Isa::lo64(rlo, rhi), dot = Isa::hi64(rlo, rhi);
      Isa::store(blockNoDot + j * kW, noDot);
      Isa::store(blockDot + j * kW, dot);
      blockWide[j] = Isa::bytes(Isa::bor(Isa::lookup(rs.wide, noDot), Isa::lookup(rs.wide, dot))) &
                             kChannelBytes
                         ? 1
                         : 0;
      const V cells = Isa::blend(Isa::bcast(cell1 + i), Isa::bcast(cell2 + i), cellOf);
      const V screen = Isa::minu(Isa::add(Isa::bxor(cells, flipped), flipAdd), low16);
      Isa::store(blockLarge + j * kW, Isa::cmpgt(Isa::srli16(amountLo), screen));
      Isa::store(blockAmount + j * kW, Isa::band(amountLo, low16));
      Isa::store(blockThr + j * kW, Isa::add(Isa::sign(Isa::bcast(noise + i), signs), negThr));
    }

    // Nine pixels at a time, each taking the names one on; the pixels left
    // over move the names back into place.
    int j = 0;
    for (; j + 9 <= bn; j += 9) {
      const int i = b0 + j;
      pixel(j, v0, v1, v2, v3, v4, v5, v6, v7, v8, i);
      pixel(j + 1, v1, v2, v3, v4, v5, v6, v7, v8, v0, i + 1);
      pixel(j + 2, v2, v3, v4, v5, v6, v7, v8, v0, v1, i + 2);
      pixel(j + 3, v3, v4, v5, v6, v7, v8, v0, v1, v2, i + 3);
      pixel(j + 4, v4, v5, v6, v7, v8, v0, v1, v2, v3, i + 4);
      pixel(j + 5, v5, v6, v7, v8, v0, v1, v2, v3, v4, i + 5);
      pixel(j + 6, v6, v7, v8, v0, v1, v2, v3, v4, v5, i + 6);
      pixel(j + 7, v7, v8, v0, v1, v2, v3, v4, v5, v6, i + 7);
      pixel(j + 8, v8, v0, v1, v2, v3, v4, v5, v6, v7, i + 8);
    }
    for (; j < bn; ++j) {
      pixel(j, v0, v1, v2, v3, v4, v5, v6, v7, v8, b0 + j);
      const V first = v0;
      v0 = v1;
      v1 = v2;
      v2 = v3;
      v3 = v4;
      v4 = v5;
      v5 = v6;
      v6 = v7;
      v7 = v8;
      v8 = first;
    }
  }
  // The entries up to x are whole; after x, the row's shares are added.
  const V em4 = v0, em3 = v1, em2 = v2, em1 = v3, e0 = v4, ep1 = v5, ep2 = v6, ep3 = v7;
  std::int32_t* const end = base + len * kW;
  Isa::store(end - 4 * kW, em4);
  Isa::store(end - 3 * kW, em3);
  Isa::store(end - 2 * kW, em2);
  Isa::store(end - kW, em1);
  Isa::store(end, e0);
  Isa::store(end + kW, Isa::add(Isa::load(end + kW), ep1));
  Isa::store(end + 2 * kW, Isa::add(Isa::load(end + 2 * kW), ep2));
  Isa::store(end + 3 * kW, Isa::add(Isa::load(end + 3 * kW), ep3));
  Isa::store(c->carry, carry);
  interleave<kReach, kLanes, 1>(base, c->line, len);

  std::uint8_t* const codes0 = c->codes[1];
  std::uint8_t* const codes3 = c->codes[2];
  for (int i = 0; i < len; ++i) {
    const unsigned q = codes[i];
    const unsigned g = q ^ ((q >> 1) & 0x15);
    codes[i] = static_cast<std::uint8_t>(g & 3);
    codes0[i] = static_cast<std::uint8_t>((g >> 2) & 3);
    if (P != VecPlanes::kTwo) codes3[i] = static_cast<std::uint8_t>(g >> 4);
  }
}

// The pass of a row choice and kind of planes: with eight lanes, the three-
// and two-size kernels take the four filter sets, the dot-mode-18 ones the
// 1:1 set; with four, planes 1 and 0 of every set.
ht::VecChunkFn chunk_for(int choice, VecPlanes planes) {
  if constexpr (kW == 4) {
    if (planes != VecPlanes::kTwo) return nullptr;
    switch (choice) {
      case kHtChoose1x1:
        return vec_chunk<kHtChoose1x1, VecPlanes::kTwo>;
      case kHtChoose1x2:
        return vec_chunk<kHtChoose1x2, VecPlanes::kTwo>;
      case kHtChoose2x1:
        return vec_chunk<kHtChoose2x1, VecPlanes::kTwo>;
      case kHtChoose4x1:
        return vec_chunk<kHtChoose4x1, VecPlanes::kTwo>;
      default:
        return nullptr;
    }
  } else {
    switch (choice * 3 + static_cast<int>(planes)) {
#define HT_VEC_CASE(C, P)           \
  case C * 3 + static_cast<int>(P): \
    return vec_chunk<C, P>
      HT_VEC_CASE(kHtChoose1x1, VecPlanes::kThree);
      HT_VEC_CASE(kHtChoose1x2, VecPlanes::kThree);
      HT_VEC_CASE(kHtChoose2x1, VecPlanes::kThree);
      HT_VEC_CASE(kHtChoose4x1, VecPlanes::kThree);
      HT_VEC_CASE(kHtChoose2x1, VecPlanes::kTwoSizePlane3);
      HT_VEC_CASE(kHtChoose4x1, VecPlanes::kTwoSizePlane3);
      HT_VEC_CASE(kHtChoose1x1, VecPlanes::kTwo);
#undef HT_VEC_CASE
      default:
        return nullptr;
    }
  }
}

}  // namespace
