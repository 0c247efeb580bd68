// Pieces every line kernel shares: the call set-up of the error lines, the
// threshold-matrix walk, the input repeat rule and the packing of codes.
#ifndef VRK_ENGINE_HALFTONE_HALFTONE_KERNEL_H
#define VRK_ENGINE_HALFTONE_HALFTONE_KERNEL_H

#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/halftone/halftone-filters.h"
#include "engine/halftone/halftone-private.h"

namespace ht {

// Dot codes of the 2-bit kernels.
enum : unsigned { kNone = 0, kSmall = 1, kMedium = 2, kLarge = 3 };

// The handle's last line and last end as the previous call left them; the
// call then records its own.
struct Previous {
  std::uint32_t line;
  std::uint32_t end;
};

inline Previous begin_call(HtHandle* h, std::uint32_t count, std::uint32_t x0, std::uint32_t y) {
  const Previous p{static_cast<std::uint32_t>(h->lastLine), static_cast<std::uint32_t>(h->lastEnd)};
  h->lastLine = static_cast<std::int32_t>(y);
  h->lastEnd = static_cast<std::int32_t>(x0 + count);
  return p;
}

// Clears what the previous call leaves behind on one error line and takes
// the channel's first carry from entry x0, which is then cleared.
inline std::int32_t open_line(const Previous& p, std::uint32_t y, std::uint32_t x0,
                              std::uint32_t width, std::int32_t* line) {
  ht_clear_error_lines(p.line, y, p.end, x0, width, line);
  const std::int32_t carry = line[x0];
  line[x0] = 0;
  return carry;
}

// Walks one row of the threshold matrix from right to left: pixel x reads
// cell W - 1 - (x mod W).
struct MatrixRow {
  const std::uint32_t* row;
  std::int32_t last;  // W - 1
  std::int32_t col;

  MatrixRow(const HtHandle* h, std::uint32_t x0, std::uint32_t y)
      : row(ht_matrix(h) + static_cast<std::size_t>(y % h->matrixHeight) * h->matrixWidth),
        last(static_cast<std::int32_t>(h->matrixWidth) - 1),
        col(last - static_cast<std::int32_t>(x0 % h->matrixWidth)) {}

  // The mirrored cell of this pixel (t, or t1 of the four-ink kernels).
  HT_INLINE std::uint32_t mirrored() {
    if (col < 0) col = last;
    return row[col];
  }
  // The plain cell x mod W (t2 of the four-ink kernels), after mirrored().
  HT_INLINE std::uint32_t plain() const { return row[last - col]; }
  HT_INLINE void next() { --col; }
};

// Code packing, MSB first: codes are shifted in from the right and a byte is
// stored when it is full. Bits is the code width (1 or 2).
template <int Bits>
struct Packer {
  static constexpr int kPerByte = 8 / Bits;
  std::uint8_t* out;
  std::uint32_t acc;
  int pos;

  // The first byte keeps its codes before bitPos.
  Packer(std::uint8_t* o, int bitPos)
      : out(o), acc(bitPos ? o[0] >> (8 - Bits * bitPos) : 0), pos(bitPos) {}
  HT_INLINE void put(std::uint32_t code) {
    acc = acc << Bits | code;
    if (++pos == kPerByte) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc = 0;
      pos = 0;
    }
  }
  // The byte of kPerByte codes, the first in the top bits. The codes are
  // read as one little-endian word w, code k at bit 8k; one multiply moves
  // code k to bit Bits * (kPerByte - 1 - k) of the top byte, and every other
  // product falls below that byte, on bits of its own, or above the word.
  static HT_INLINE std::uint8_t whole_byte(const std::uint8_t* c) {
    if constexpr (Bits == 2) {
      const std::uint32_t w =
          c[0] | c[1] << 8 | c[2] << 16 | static_cast<std::uint32_t>(c[3]) << 24;
      return static_cast<std::uint8_t>((w * 0x40100401u) >> 24);
    } else {
      std::uint64_t w = 0;
      for (int k = 0; k < 8; ++k)
        w |= std::uint64_t{c[k]} << (8 * k);
      return static_cast<std::uint8_t>((w * 0x8040201008040201u) >> 56);
    }
  }
  // A run of codes (one per byte of `codes`): the codes up to a byte
  // boundary one by one, then whole bytes.
  void put_run(const std::uint8_t* codes, std::uint32_t n) {
    std::uint32_t i = 0;
    for (; pos != 0 && i < n; ++i)
      put(codes[i]);
    for (; i + kPerByte <= n; i += kPerByte)
      *out++ = whole_byte(codes + i);
    for (; i < n; ++i)
      put(codes[i]);
  }
  // A partly filled last byte is stored whole, its codes after the last
  // pixel 0.
  void finish() {
    if (pos) *out = static_cast<std::uint8_t>(acc << (Bits * (kPerByte - pos)));
  }
};

// One level of a diffused channel pair, prepared for one kernel call: the
// decision thresholds and amounts of channels A (all dots) and B (medium
// and large), the step each channel's error takes, and the large-dot screen
// threshold. A channel whose level lacks its smallest size cannot place a
// dot by diffusion: its threshold is INT32_MIN, which no 32-bit carry lifts
// above the noise when the sum is taken in 64 bits.
struct Plan {
  std::int32_t thrA, thrB;
  std::uint16_t amtA, amtB;
  std::uint16_t lo;
  std::uint8_t stepA, stepB;
};
static_assert(sizeof(Plan) == 16, "one plan entry is 16 bytes");

constexpr std::int32_t kNoDiffusedDot = INT32_MIN;

template <int C>
void plan_level(Plan* p, const HtChannelEntry& a, const HtChannelEntry& b, std::uint32_t lo) {
  p->thrA = (a.val & kHtNoSmallest) ? kNoDiffusedDot : a.thr;
  p->thrB = (b.val & kHtNoSmallest) ? kNoDiffusedDot : b.thr;
  p->amtA = static_cast<std::uint16_t>(a.val);
  p->amtB = static_cast<std::uint16_t>(b.val);
  p->lo = static_cast<std::uint16_t>(lo);
  p->stepA = static_cast<std::uint8_t>(ht_merged_index<C>(a.val));
  p->stepB = static_cast<std::uint8_t>(ht_merged_index<C>(b.val));
}

// A level at which both channels pass over the pixel and nothing prints.
inline void plan_pass(Plan* p) {
  *p = Plan{kNoDiffusedDot, kNoDiffusedDot, 0, 0, 0, kHtPassStep, kHtPassStep};
}

// carry + thr > n. The sum is taken in 64 bits: it cannot wrap, and for
// every carry the decisions are those of the 32-bit sum wherever that sum
// does not overflow.
HT_INLINE std::uint32_t above(std::int32_t carry, std::int32_t thr, std::int32_t n) {
  return std::int64_t{carry} + thr > n;
}

// One level of a one-size channel: the whole value word is its amount.
struct BinaryPlan {
  std::int32_t thr;
  std::int32_t val;
  std::uint32_t step;
};

template <int C>
void plan_binary(BinaryPlan* p, const HtChannelEntry& a) {
  p->thr = a.thr;
  p->val = static_cast<std::int32_t>(a.val);
  p->step = static_cast<std::uint32_t>(ht_merged_index<C>(a.val));
}

// The three-size decision of one pixel on a channel pair: large by the
// screen (s below lo), medium by channel B, small by channel A, each of the
// latter only where its level allows; then both errors are diffused, each
// channel's share at +2 held back in heldA and heldB (ht_step_held). The
// result is the code, 3 large, 2 medium, 1 small, 0 none.
template <int C>
HT_INLINE std::uint32_t three_sizes(const Plan& p, std::uint32_t s, std::int32_t n,
                                    std::int32_t* lineA, std::int32_t* lineB, std::int32_t& carryA,
                                    std::int32_t& carryB, std::int32_t& heldA,
                                    std::int32_t& heldB) {
  const std::uint32_t large = s < p.lo;
  const std::uint32_t medium = above(carryB, p.thrB, n);
  const std::uint32_t small = above(carryA, p.thrA, n);
  const std::uint32_t dotB = large | medium, dotA = dotB | small;
  // A large dot is a dot on both channels by the screen: 3, 2, 1 or 0.
  const std::uint32_t code = dotA + dotB + large;
  carryB = ht_step_held<C>(lineB, carryB + p.amtB, dotB, p.stepB, heldB);
  carryA = ht_step_held<C>(lineA, carryA + p.amtA, dotA, p.stepA, heldA);
  return code;
}

// The two-size decision on one channel: the larger size by the screen (code
// 3), the smaller by diffusion (code 2).
template <int C>
HT_INLINE std::uint32_t two_sizes(const Plan& p, std::uint32_t s, std::int32_t n,
                                  std::int32_t* lineA, std::int32_t& carryA, std::int32_t& heldA) {
  const std::uint32_t large = s < p.lo;
  const std::uint32_t dot = large | above(carryA, p.thrA, n);
  carryA = ht_step_held<C>(lineA, carryA + p.amtA, dot, p.stepA, heldA);
  return large ? 3u : 2 * dot;
}

// One binary dot: placed when carry + thr reaches n.
template <int C>
HT_INLINE std::uint32_t binary_dot(const BinaryPlan& p, std::int32_t n, std::int32_t* line,
                                   std::int32_t& carry, std::int32_t& held) {
  const std::uint32_t dot = static_cast<std::int32_t>(static_cast<std::uint32_t>(carry) +
                                                      static_cast<std::uint32_t>(p.thr)) >= n;
  carry = ht_step_held<C>(line, carry + p.val, dot, static_cast<int>(p.step), held);
  return dot;
}

// Input repeat rule: each input unit serves step + 1 output pixels, and
// every pixel takes the next unit when step is 0 or negative.
struct Repeat {
  std::int32_t step;
  std::int32_t count = 0;
  HT_INLINE bool advance() {
    if (++count <= step) return false;
    count = 0;
    return true;
  }
};

}  // namespace ht

#endif  // VRK_ENGINE_HALFTONE_HALFTONE_KERNEL_H
