// Pieces every line kernel shares: the call set-up of the error lines, the
// threshold-matrix walk, the input repeat rule and the packing of codes.
#ifndef VRK_ENGINE_HALFTONE_HALFTONE_KERNEL_H
#define VRK_ENGINE_HALFTONE_HALFTONE_KERNEL_H

#include <cstdint>

#include "engine/halftone/halftone-filters.h"
#include "engine/halftone/halftone-private.h"

namespace ht {

// Dot codes of the 2-bit kernels, spread over a whole byte so that a mask
// picks the pixel's place: none, small (01), medium (10), large (11).
inline constexpr std::uint8_t kCodeBits[4] = {0x00, 0x55, 0xAA, 0xFF};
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

// Code packing, MSB first. Bits is the code width (1 or 2).
template <int Bits>
struct Packer {
  static constexpr std::uint32_t kStart = Bits == 2 ? 0xC0 : 0x80;
  std::uint32_t mask;

  explicit Packer(int bitPos) : mask(kStart >> (Bits * bitPos)) {}
  // The first byte of a plane keeps its codes before bitPos.
  std::uint32_t first(const std::uint8_t* out, int bitPos) const {
    return bitPos ? out[0] & ~(0xFFu >> (Bits * bitPos)) & 0xFF : 0;
  }
  HT_INLINE bool advance() {
    mask >>= Bits;
    if (mask) return false;
    mask = kStart;
    return true;
  }
  bool partial() const { return mask != kStart; }
};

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
