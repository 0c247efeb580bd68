// GaussWeightTable and the product tables built from it.

#include "scanner/imaging/gauss-weights.h"

#include "scanner/imaging/imaging-private.h"

const std::int16_t GaussWeightTable[31][16] = {
    {256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256},
    {256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256},
    {256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256},
    {256, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 260},
    {512, 22, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 604},
    {256, 35, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 416},
    {256, 65, 16, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 580},
    {256, 97, 36, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 788},
    {256, 128, 64, 11, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1024},
    {256, 139, 76, 22, 12, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1308},
    {256, 157, 96, 36, 22, 5, 3, 2, 0, 0, 0, 0, 0, 0, 0, 1608},
    {256, 172, 115, 52, 35, 10, 6, 4, 1, 0, 0, 0, 0, 0, 0, 1932},
    {256, 186, 135, 71, 51, 20, 11, 8, 3, 0, 0, 0, 0, 0, 0, 2312},
    {256, 198, 152, 91, 70, 32, 18, 13, 5, 1, 0, 0, 0, 0, 0, 2708},
    {256, 208, 169, 112, 91, 49, 26, 20, 9, 3, 0, 0, 0, 0, 0, 3136},
    {256, 207, 167, 109, 88, 46, 37, 30, 16, 5, 0, 0, 0, 0, 0, 3612},
    {256, 213, 177, 123, 102, 59, 49, 41, 23, 9, 0, 0, 0, 0, 0, 4104},
    {256, 219, 187, 136, 116, 73, 62, 53, 33, 15, 0, 0, 0, 0, 0, 4640},
    {256, 224, 196, 149, 130, 87, 76, 67, 44, 23, 0, 0, 0, 0, 0, 5204},
    {256, 228, 204, 162, 144, 102, 91, 81, 58, 33, 0, 0, 0, 0, 0, 5800},
    {256, 232, 211, 174, 158, 118, 107, 97, 73, 45, 0, 0, 0, 0, 0, 6428},
    {256, 236, 218, 186, 171, 134, 124, 114, 90, 60, 0, 0, 0, 0, 0, 7088},
    {256, 233, 212, 176, 160, 121, 110, 100, 76, 48, 57, 52, 39, 25, 13, 7752},
    {256, 236, 217, 184, 169, 132, 122, 112, 88, 58, 68, 63, 49, 32, 18, 8500},
    {256, 238, 221, 191, 178, 143, 133, 123, 99, 69, 80, 74, 59, 41, 25, 9248},
    {256, 240, 225, 198, 186, 153, 144, 135, 111, 81, 92, 86, 71, 51, 33, 10040},
    {256, 242, 229, 205, 193, 163, 155, 146, 123, 93, 104, 99, 83, 63, 43, 10848},
    {256, 244, 232, 211, 201, 174, 166, 158, 136, 107, 118, 112, 97, 76, 54, 11720},
    {256, 246, 235, 217, 208, 183, 176, 168, 149, 120, 131, 126, 111, 90, 67, 12572},
    {256, 247, 239, 222, 215, 193, 186, 180, 162, 136, 146, 141, 126, 106, 83, 13504},
    {256, 249, 241, 228, 221, 203, 197, 191, 175, 151, 160, 156, 143, 123, 101, 14448},
};

namespace tovan {

std::int32_t ProductTables::Build(unsigned long radius) {
  if (radius > kMaxRadius) radius = kMaxRadius;
  const std::int16_t* row = GaussWeightTable[radius];
  // The tiers' classes are allocated group by group; a group that cannot be
  // had ends the build, leaving one of its tables null.
  const int groups[] = {0, 3, 6, 10, 15};
  const int tiers = KernelHalf(radius);
  for (int g = 0; g < tiers; ++g) {
    bool complete = true;
    for (int c = groups[g]; c < groups[g + 1]; ++c) {
      tables[c] =
          static_cast<std::int32_t*>(Allocate(ProductTableEntries(c) * sizeof(std::int32_t)));
      complete = complete && tables[c];
    }
    if (!complete) break;
    for (int c = groups[g]; c < groups[g + 1]; ++c)
      for (int v = 0; v < ProductTableEntries(c); ++v)
        tables[c][v] = v * row[c];
  }
  return row[kNormaliserEntry];
}

void ProductTables::Free() {
  for (std::int32_t*& t : tables) {
    Release(t);
    t = nullptr;
  }
}

bool ProductTables::HasTier(unsigned long radius) const {
  const int classes = ClassesForHalf(KernelHalf(radius));
  for (int c = 0; c < classes; ++c)
    if (!tables[c]) return false;
  return true;
}

}  // namespace tovan
