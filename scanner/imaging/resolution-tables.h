// The resolution-indexed parameter tables behind the sharpening and
// descreening filters.
#ifndef VRK_SCANNER_IMAGING_RESOLUTION_TABLES_H
#define VRK_SCANNER_IMAGING_RESOLUTION_TABLES_H

#include <cstdint>

#include "scanner/imaging/tovan-records.h"

// One row per column set: unsharp mask for resolutions up to `key` (0 ends
// the table and matches any resolution).
struct FocusResolutionRow {
  std::uint32_t Strength, Radius, Threshold, key;
};

// Descreening values for output resolutions up to `key`. A USM radius of 0
// turns the unsharp-mask stage off.
struct MoireResolutionRow {
  std::uint32_t key, scan_resolution, smooth_radius, usm_strength, usm_radius, usm_threshold;
};

extern const FocusResolutionRow FocusResolutionTable[2][14];  // [alt ? 0 : 1]
extern const MoireResolutionRow MoireResolutionTable[7];
extern const MoireResolutionRow MoireResolutionTableAlt[4];

// Sharpening values for a scan resolution: 200, 8, 3 unless by_table, else
// the first row of the column set whose key is 0 or at least `resolution`.
void FocusParamsForRes(unsigned long resolution, bool by_table, bool alt, unsigned long* strength,
                       unsigned long* radius, unsigned long* threshold);

// Descreening values for an output resolution. Writes max_resolution
// always; the four filter values only when a row's key reaches the
// resolution.
void MoireParamsForRes(unsigned long resolution, bool alt, unsigned long* smooth_radius,
                       unsigned long* usm_radius, unsigned long* usm_strength,
                       unsigned long* usm_threshold, unsigned long* max_resolution);

// The input resolution to scan at for an output resolution: the key of the
// alternative table's row, the scan-resolution column of the main one, and
// 600 when no row qualifies.
unsigned long MoireResQuote(bool alt, unsigned long resolution);

#endif  // VRK_SCANNER_IMAGING_RESOLUTION_TABLES_H
