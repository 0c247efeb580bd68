// The blur weights shared by the unsharp-mask and smoothing kernels, their
// distance classes, and the per-object product tables built from them.
#ifndef VRK_SCANNER_IMAGING_GAUSS_WEIGHTS_H
#define VRK_SCANNER_IMAGING_GAUSS_WEIGHTS_H

#include <cstdint>

// Rows by radius 0..30: weights w0..w14 of the distance classes, then the
// normaliser (entry 15), the offset-weighted sum of the weights of the
// row's own kernel tier.
extern const std::int16_t GaussWeightTable[31][16];

namespace tovan {

constexpr int kDistanceClasses = 15;
constexpr int kNormaliserEntry = 15;

// Class of a kernel offset: b(b+1)/2 + a with a = min(|dx|,|dy|), b = max.
constexpr int DistanceClass(int dx, int dy) {
  const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
  const int a = ax < ay ? ax : ay, b = ax < ay ? ay : ax;
  return b * (b + 1) / 2 + a;
}

// Offsets that share a class's weight.
constexpr int kClassOffsets[kDistanceClasses] = {1, 4, 4, 4, 8, 4, 4, 8, 8, 4, 4, 8, 8, 8, 4};

// Classes that a kernel of half-size k reads: 3, 6, 10 or 15.
constexpr int ClassesForHalf(int k) {
  return (k + 1) * (k + 2) / 2;
}

// Entries of a product table: the centre's 256 levels, or the sum of four
// 8-bit samples for the other classes.
constexpr int ProductTableEntries(int cls) {
  return cls == 0 ? 256 : 4 * 255 + 1;
}

// The product tables of one kernel object: entry v of table c is v * w_c.
// Only the tables of the radius's tier are allocated; a table whose
// allocation failed stays null and the tier counts as missing.
struct ProductTables {
  std::int32_t* tables[kDistanceClasses] = {};

  // Builds the tables for `radius` (clamped to 30) and returns the row's
  // normaliser.
  std::int32_t Build(unsigned long radius);
  void Free();
  // Whether every table of the tier of `radius` exists.
  bool HasTier(unsigned long radius) const;
  // Weight of a class, read back from its table.
  std::int32_t Weight(int cls) const { return tables[cls][1]; }
};

}  // namespace tovan

#endif  // VRK_SCANNER_IMAGING_GAUSS_WEIGHTS_H
