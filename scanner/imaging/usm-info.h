// The request that reconfigures a filter engine's unsharp mask, and the
// resolution table its radius is revised by.
#ifndef VRK_SCANNER_IMAGING_USM_INFO_H
#define VRK_SCANNER_IMAGING_USM_INFO_H

#include <cstddef>
#include <cstdint>

struct tagUSM_INFO {
  std::int32_t BaseResolution;    // dpi; its factor divides the radius
  std::int32_t reserved0;         // not read
  std::int32_t TargetResolution;  // dpi; its factor multiplies the radius, its MaxRadius caps it
  double LevelCentre;             // centre of the gain transition, 8-bit levels
  double LevelSpread;             // half its width
  std::int16_t MidGain;           // gain at the centre, percent of Strength (quadratic only)
  std::int16_t reserved1;         // not read
  std::int16_t CoefIndex;         // 0..2
  std::int16_t CoefSet;           // 0 or 1
  std::int16_t GammaMode;         // 4: levels through the 5/9 power
  unsigned char* LevelMap;        // 256 levels; null keeps the flat gain
  std::int16_t CurveKind;         // 1 falling gain, 0 and 2 rising, else unchanged
};
static_assert(offsetof(tagUSM_INFO, TargetResolution) == 8);
static_assert(offsetof(tagUSM_INFO, LevelCentre) == 16);
static_assert(offsetof(tagUSM_INFO, MidGain) == 32);
static_assert(offsetof(tagUSM_INFO, CoefIndex) == 36);
static_assert(offsetof(tagUSM_INFO, GammaMode) == 40);
static_assert(offsetof(tagUSM_INFO, LevelMap) == 48);
static_assert(offsetof(tagUSM_INFO, CurveKind) == 56);

// One row of UsmResolutionTable.
struct REVISE_USM_RESO {
  std::int32_t Resolution;  // dpi
  double Factor;
  std::int32_t MaxRadius;
};
static_assert(offsetof(REVISE_USM_RESO, Factor) == 8);
static_assert(sizeof(REVISE_USM_RESO) == 24);

extern const REVISE_USM_RESO UsmResolutionTable[5];

// The level factor by CoefSet (0, 1) and CoefIndex (0..2); 0.0 outside.
double CurveCoef(int coef_set, int coef_index);

#endif  // VRK_SCANNER_IMAGING_USM_INFO_H
