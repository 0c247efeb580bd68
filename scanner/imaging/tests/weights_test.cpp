// GaussWeightTable, the distance classes and the kernels' product tables.

#include <gtest/gtest.h>

#include <memory>

#include "scanner/imaging/gauss-weights.h"
#include "scanner/imaging/smooth-kernel.h"
#include "scanner/imaging/usm-kernel.h"

namespace {

// Restates the tier limits apart from the library, so a limit shifted there fails here. The result
// is the kernel's half width: 8 gives 1, 9 gives 2, and 22 upward gives 4.
int TierOf(int radius) {
  return radius <= 8 ? 1 : radius <= 14 ? 2 : radius <= 21 ? 3 : 4;
}

TEST(TovanGaussWeights, NormaliserIsTheOffsetWeightedSumOfTheTier) {
  for (int r = 0; r <= 30; ++r) {
    const std::int16_t* w = GaussWeightTable[r];
    int sum = 0;
    // A class weight counts once per offset in its class, and entry 15, just past class 14, holds
    // the total. Radius 8 gives 256 + 512 + 256 = 1024.
    for (int c = 0; c < tovan::ClassesForHalf(TierOf(r)); ++c)
      sum += tovan::kClassOffsets[c] * w[c];
    EXPECT_EQ(sum, w[15]) << "radius " << r;
    EXPECT_EQ(w[0], r == 4 ? 512 : 256) << "radius " << r;
  }
  // Weights stored beyond the tier do not enter it.
  EXPECT_EQ(GaussWeightTable[14][6], 26);
  EXPECT_EQ(GaussWeightTable[14][9], 3);
  EXPECT_EQ(GaussWeightTable[8][15], 256 + 4 * 128 + 4 * 64);
}

TEST(TovanGaussWeights, DistanceClassesCountTheirOffsets) {
  int counts[tovan::kDistanceClasses] = {};
  // Walks the 81 offsets of the widest, 9 x 9 tier, so a misplaced offset breaks the match with
  // the multipliers of the normaliser sum.
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx)
      ++counts[tovan::DistanceClass(dx, dy)];
  for (int c = 0; c < tovan::kDistanceClasses; ++c)
    EXPECT_EQ(counts[c], tovan::kClassOffsets[c]);
  EXPECT_EQ(tovan::DistanceClass(-1, 3), 7);
  EXPECT_EQ(tovan::DistanceClass(4, -4), 14);
}

// The tables of the radius's tier, and only those, for both kernels.
TEST(TovanGaussWeights, KernelsBuildTheTablesOfTheirTier) {
  // Both ends of each tier are here: 0 and 8, 9 and 14, 15 and 21, 22 and 30.
  for (int r : {0, 3, 8, 9, 14, 15, 21, 22, 30}) {
    const int classes = tovan::ClassesForHalf(TierOf(r));
    std::unique_ptr<UsmKernel> usm(new UsmKernel(r));
    std::unique_ptr<SmoothKernel> smooth(new SmoothKernel(r));
    for (const tovan::ProductTables* t : {&usm->weightTables, &smooth->weightTables})
      for (int c = 0; c < tovan::kDistanceClasses; ++c) {
        ASSERT_EQ(t->tables[c] != nullptr, c < classes) << "radius " << r << " class " << c;
        if (!t->tables[c]) continue;
        // The highest index has the largest product: 255 for class 0, but 1020 = 4 x 255 for class
        // 5.
        const int last = tovan::ProductTableEntries(c) - 1;
        EXPECT_EQ(t->tables[c][last], last * GaussWeightTable[r][c]);
        EXPECT_EQ(t->Weight(c), GaussWeightTable[r][c]);
      }
    EXPECT_EQ(usm->normaliser, GaussWeightTable[r][15]);
    EXPECT_EQ(smooth->normaliser, GaussWeightTable[r][15]);
    // The constructor knows only the radius; gains and threshold are arguments of the Exec calls.
    EXPECT_EQ(usm->gainTable, nullptr);
    EXPECT_EQ(usm->threshold, 0u);
  }
  EXPECT_EQ(tovan::ProductTableEntries(0), 256);
  EXPECT_EQ(tovan::ProductTableEntries(5), 1021);
}

// Construction clamps to the table's last row, 30, whereas an Exec call with radius 31 is refused.
TEST(TovanGaussWeights, RadiusAboveTheTableIsClamped) {
  std::unique_ptr<UsmKernel> usm(new UsmKernel(45));
  std::unique_ptr<SmoothKernel> smooth(new SmoothKernel(31));
  EXPECT_EQ(usm->radius, 30u);
  EXPECT_EQ(usm->normaliser, 14448);
  EXPECT_EQ(smooth->radius, 30u);
  EXPECT_NE(smooth->weightTables.tables[14], nullptr);
}

// The weights 14, 76 and 38 add up to 128, the divisor of the luminance sum.
TEST(TovanGaussWeights, LumaTables) {
  std::unique_ptr<UsmKernel> usm(new UsmKernel(8));
  usm->BuildLumaTables();
  EXPECT_EQ(usm->lumaTable14[255], 14 * 255);
  EXPECT_EQ(usm->lumaTable76[100], 7600);
  EXPECT_EQ(usm->lumaTable38[1], 38);
}

TEST(TovanGaussWeights, SwapBytes16) {
  std::uint16_t v[7] = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C, 0xEEFF};
  // The first two arguments multiply to the number of values, so a zero in either place leaves the
  // data alone; 3 x 2 swaps six and spares the seventh.
  UsmKernel::SwapBytes16(0, 2, v);
  UsmKernel::SwapBytes16(3, 0, v);
  EXPECT_EQ(v[0], 0x0102);
  UsmKernel::SwapBytes16(3, 2, v);
  const std::uint16_t want[7] = {0x0201, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B, 0xEEFF};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(v[i], want[i]) << i;
  SmoothKernel::SwapBytes16(1, 1, v + 6);
  EXPECT_EQ(v[6], 0xFFEE);
}

TEST(TovanGaussWeights, FailedTableLeavesTheTierMissing) {
  // Three allocations succeed: tables 0 to 2; the 5 x 5 group then fails.
  tovan::FailAllocationsAfter(4);
  // The kernel object takes the first of the four allocations, which leaves three for tables.
  std::unique_ptr<SmoothKernel> k(new SmoothKernel(12));
  tovan::ClearAllocationFault();
  ASSERT_NE(k, nullptr);
  EXPECT_NE(k->weightTables.tables[2], nullptr);
  // A kernel that is not null may still lack tables, and HasTier is what tells.
  EXPECT_FALSE(k->weightTables.HasTier(12));

  tovan::FailAllocationsAfter(0);
  // A failed new gives null here instead of throwing, so the pointer itself has to be tested.
  SmoothKernel* none = new SmoothKernel(8);
  tovan::ClearAllocationFault();
  EXPECT_EQ(none, nullptr);
}

}  // namespace
