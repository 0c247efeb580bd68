// Inside libtovan: pixel formats, kernel tiers, the allocation that every
// engine, kernel and resampler goes through, and small arithmetic helpers.
#ifndef VRK_SCANNER_IMAGING_IMAGING_PRIVATE_H
#define VRK_SCANNER_IMAGING_IMAGING_PRIVATE_H

#include <cstddef>
#include <cstdint>

#include "scanner/imaging/tovan-records.h"

namespace tovan {

// --- allocation ---------------------------------------------------------------

// The plain system allocator: null on exhaustion, never an exception.
void* Allocate(std::size_t bytes);
void* AllocateZeroed(std::size_t bytes);
void* Reallocate(void* block, std::size_t bytes);
void Release(void* block);

// Tests make allocations fail on purpose: after `successes` more
// allocations every further one fails, until ClearAllocationFault. A
// negative count switches the fault off.
void FailAllocationsAfter(long successes);
void ClearAllocationFault();

// Class-level allocation for the engine objects: a failed allocation gives
// a null pointer and the constructor is not run.
struct TOVAN_EXPORT MallocAllocated {
  static void* operator new(std::size_t bytes) noexcept;
  static void operator delete(void* block) noexcept;
};

// --- pixel formats ---------------------------------------------------------------

enum class PixelFormat { kNone, kMono1, kGray8, kGray16, kRgb24, kRgb48 };

// The format is always decided from the bits per pixel, never from a stride.
constexpr PixelFormat FormatForBits(int bits) {
  switch (bits) {
    case 1:
      return PixelFormat::kMono1;
    case 8:
      return PixelFormat::kGray8;
    case 12:
    case 14:
    case 16:
      return PixelFormat::kGray16;
    case 24:
      return PixelFormat::kRgb24;
    case 36:
    case 42:
    case 48:
      return PixelFormat::kRgb48;
    default:
      return PixelFormat::kNone;
  }
}

// Bytes that `width` pixels take in a row (0 for an unknown format).
constexpr std::int64_t PixelBytes(PixelFormat f, std::int64_t width) {
  switch (f) {
    case PixelFormat::kMono1:
      return (width + 7) / 8;
    case PixelFormat::kGray8:
      return width;
    case PixelFormat::kGray16:
      return 2 * width;
    case PixelFormat::kRgb24:
      return 3 * width;
    case PixelFormat::kRgb48:
      return 6 * width;
    default:
      return 0;
  }
}

// Whether rows `stride` bytes apart can hold `width` pixels: long enough,
// and even for 16-bit samples so that every sample stays aligned.
constexpr bool RowsFit(PixelFormat f, std::int64_t width, std::int64_t stride) {
  const bool wide = f == PixelFormat::kGray16 || f == PixelFormat::kRgb48;
  return stride >= PixelBytes(f, width) && (!wide || stride % 2 == 0);
}

// Significant bits of one sample level, the index width of a gain table:
// 8, 12, 14 or 16, and 0 for any other bits per pixel.
constexpr int LevelBitsFor(int bits) {
  switch (bits) {
    case 8:
    case 24:
      return 8;
    case 12:
    case 36:
      return 12;
    case 14:
    case 42:
      return 14;
    case 16:
    case 48:
      return 16;
    default:
      return 0;
  }
}

// Index of a neighbourhood-kernel format: grey 8, grey 16, RGB 24, RGB 48,
// and -1 for the formats the kernels refuse.
constexpr int KernelFormatIndex(int bits) {
  switch (FormatForBits(bits)) {
    case PixelFormat::kGray8:
      return 0;
    case PixelFormat::kGray16:
      return 1;
    case PixelFormat::kRgb24:
      return 2;
    case PixelFormat::kRgb48:
      return 3;
    default:
      return -1;
  }
}

// --- kernel tiers ------------------------------------------------------------------

constexpr int kMaxRadius = 30;

// Rows and columns on each side of the centre for a radius: 3 x 3 up to 8,
// 5 x 5 up to 14, 7 x 7 up to 21, 9 x 9 above.
constexpr int KernelHalf(unsigned long radius) {
  return radius <= 8 ? 1 : radius <= 14 ? 2 : radius <= 21 ? 3 : 4;
}

// --- arithmetic --------------------------------------------------------------------

// floor(n / d) for a fixed divisor d >= 1 and any n < 2^31, by one
// multiplication: m = floor(2^(31+s) / d) + 1 with 2^(s-1) < d <= 2^s keeps
// the error of n * m / 2^(31+s) below 1/d, and m below 2^32.
struct ExactDivider {
  std::uint32_t multiplier = 1;
  int shift = 0;

  explicit ExactDivider(std::uint32_t divisor = 1) {
    int s = 0;
    while ((std::uint64_t{1} << s) < divisor)
      ++s;
    shift = 31 + s;
    multiplier = static_cast<std::uint32_t>((std::uint64_t{1} << shift) / divisor + 1);
  }
  std::uint32_t operator()(std::uint32_t n) const {
    return static_cast<std::uint32_t>((std::uint64_t{n} * multiplier) >> shift);
  }
};

}  // namespace tovan

#endif  // VRK_SCANNER_IMAGING_IMAGING_PRIVATE_H
