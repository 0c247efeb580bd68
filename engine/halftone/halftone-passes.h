// The diffusion passes of the error-diffusion kernels: one chunk of one
// plane, its levels, screen values and noise thresholds ready-made, one code
// a byte out. Both the one-ink and the four-ink kernels run them.
//
// Each pass expands every filter row of its row choice into straight-line
// code, so the instances are large; they are built once each, in files of
// their own (halftone-passes-*.cpp), rather than in every kernel file. The
// four-ink kernels take the three-size body inline (three_size_run): it
// pays there, for some 90 kB of code.
#ifndef VRK_ENGINE_HALFTONE_HALFTONE_PASSES_H
#define VRK_ENGINE_HALFTONE_HALFTONE_PASSES_H

#include <cstdint>

#include "engine/halftone/halftone-kernel.h"

namespace ht {

// A pass reads the level of pixel i at levels[kLevelStride * i]: the
// four-ink kernels read each plane's byte of the pixels' packed amounts in
// place, byte k of a word being plane k's amount.
constexpr int kLevelStride = 4;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "levels are read in place by byte");

// Three sizes on a channel pair A (lineA, carries[0]) and B (lineB,
// carries[1]): codes 3, 2, 1, 0.
template <int C>
void three_size_pass(const Plan* plan, const std::uint8_t* levels, const std::uint32_t* screen,
                     const std::int32_t* noise, std::uint32_t len, std::int32_t* lineA,
                     std::int32_t* lineB, std::int32_t* carries, std::uint8_t* codes);

// Two sizes on one channel: codes 3, 2, 0.
template <int C>
void two_size_pass(const Plan* plan, const std::uint8_t* levels, const std::uint32_t* screen,
                   const std::int32_t* noise, std::uint32_t len, std::int32_t* line,
                   std::int32_t* carry, std::uint8_t* codes);

// One binary dot a pixel: codes 1, 0.
template <int C>
void binary_pass(const BinaryPlan* plan, const std::uint8_t* levels, const std::int32_t* noise,
                 std::uint32_t len, std::int32_t* line, std::int32_t* carry, std::uint8_t* codes);

// Two binary dots a pixel, at entries 2x and 2x + 1, with the left and right
// levels of each pixel (high and low byte of dots): codes 2 l + r.
template <int C>
void binary_pair_pass(const BinaryPlan* plan, const std::uint16_t* dots, const std::int32_t* noise,
                      std::uint32_t len, std::int32_t* line, std::int32_t* carry,
                      std::uint8_t* codes);

}  // namespace ht

#endif  // VRK_ENGINE_HALFTONE_HALFTONE_PASSES_H
