// The bodies of the diffusion passes, for the files that build their
// instances. The running values live in locals, so that they stay in
// registers; each channel's share at +2 is held in one from pixel to pixel
// and added to the line after the chunk's last pixel.
#ifndef VRK_ENGINE_HALFTONE_HALFTONE_PASSES_IMPL_H
#define VRK_ENGINE_HALFTONE_HALFTONE_PASSES_IMPL_H

#include "engine/halftone/halftone-passes.h"

namespace ht {

// The body of three_size_pass, for a kernel that takes it inline: the
// four-ink kernels do, as their chunk arrays are then addressed from the
// stack pointer and the pass keeps more of its running values in registers.
template <int C>
HT_INLINE void three_size_run(const Plan* plan, const std::uint8_t* levels,
                              const std::uint32_t* screen, const std::int32_t* noise,
                              std::uint32_t len, std::int32_t* lineA, std::int32_t* lineB,
                              std::int32_t* carries, std::uint8_t* codes) {
  std::int32_t carryA = carries[0], carryB = carries[1];
  std::int32_t heldA = 0, heldB = 0;
  for (std::uint32_t i = 0; i < len; ++i)
    codes[i] = static_cast<std::uint8_t>(three_sizes<C>(plan[levels[kLevelStride * i]], screen[i],
                                                        noise[i], lineA + i, lineB + i, carryA,
                                                        carryB, heldA, heldB));
  ht_add(lineA + len + 1, heldA);
  ht_add(lineB + len + 1, heldB);
  carries[0] = carryA;
  carries[1] = carryB;
}

template <int C>
void three_size_pass(const Plan* plan, const std::uint8_t* levels, const std::uint32_t* screen,
                     const std::int32_t* noise, std::uint32_t len, std::int32_t* lineA,
                     std::int32_t* lineB, std::int32_t* carries, std::uint8_t* codes) {
  three_size_run<C>(plan, levels, screen, noise, len, lineA, lineB, carries, codes);
}

template <int C>
void two_size_pass(const Plan* plan, const std::uint8_t* levels, const std::uint32_t* screen,
                   const std::int32_t* noise, std::uint32_t len, std::int32_t* line,
                   std::int32_t* carry, std::uint8_t* codes) {
  std::int32_t c = *carry, held = 0;
  for (std::uint32_t i = 0; i < len; ++i)
    codes[i] = static_cast<std::uint8_t>(
        two_sizes<C>(plan[levels[kLevelStride * i]], screen[i], noise[i], line + i, c, held));
  ht_add(line + len + 1, held);
  *carry = c;
}

template <int C>
void binary_pass(const BinaryPlan* plan, const std::uint8_t* levels, const std::int32_t* noise,
                 std::uint32_t len, std::int32_t* line, std::int32_t* carry, std::uint8_t* codes) {
  std::int32_t c = *carry, held = 0;
  for (std::uint32_t i = 0; i < len; ++i)
    codes[i] = static_cast<std::uint8_t>(
        binary_dot<C>(plan[levels[kLevelStride * i]], noise[i], line + i, c, held));
  ht_add(line + len + 1, held);
  *carry = c;
}

template <int C>
void binary_pair_pass(const BinaryPlan* plan, const std::uint16_t* dots, const std::int32_t* noise,
                      std::uint32_t len, std::int32_t* line, std::int32_t* carry,
                      std::uint8_t* codes) {
  std::int32_t c = *carry, held = 0;
  for (std::uint32_t i = 0; i < len; ++i) {
    const std::uint32_t l = binary_dot<C>(plan[dots[i] >> 8], noise[i], line + 2 * i, c, held);
    const std::uint32_t r =
        binary_dot<C>(plan[dots[i] & 0xFF], noise[i], line + 2 * i + 1, c, held);
    codes[i] = static_cast<std::uint8_t>(2 * l + r);
  }
  ht_add(line + 2 * len + 1, held);
  *carry = c;
}

}  // namespace ht

#define HT_THREE_SIZE_PASS(C)                                                                  \
  template void ht::three_size_pass<C>(const Plan*, const std::uint8_t*, const std::uint32_t*, \
                                       const std::int32_t*, std::uint32_t, std::int32_t*,      \
                                       std::int32_t*, std::int32_t*, std::uint8_t*)
#define HT_TWO_SIZE_PASS(C)                                                                  \
  template void ht::two_size_pass<C>(const Plan*, const std::uint8_t*, const std::uint32_t*, \
                                     const std::int32_t*, std::uint32_t, std::int32_t*,      \
                                     std::int32_t*, std::uint8_t*)
#define HT_BINARY_PASSES(C)                                                                     \
  template void ht::binary_pass<C>(const BinaryPlan*, const std::uint8_t*, const std::int32_t*, \
                                   std::uint32_t, std::int32_t*, std::int32_t*, std::uint8_t*); \
  template void ht::binary_pair_pass<C>(const BinaryPlan*, const std::uint16_t*,                \
                                        const std::int32_t*, std::uint32_t, std::int32_t*,      \
                                        std::int32_t*, std::uint8_t*)

#endif  // VRK_ENGINE_HALFTONE_HALFTONE_PASSES_IMPL_H
