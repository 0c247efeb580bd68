// Resolution tables and their look-ups.

#include "scanner/imaging/resolution-tables.h"

#include <iterator>

namespace {

// Fixes the threshold at 3 for every row and takes the key last, as the record stores it.
constexpr FocusResolutionRow FocusRow(std::uint32_t strength, std::uint32_t radius,
                                      std::uint32_t key) {
  return {strength, radius, 3, key};
}

// Returns the first row that reaches the resolution, so the keys must ascend. In the main table
// 310 passes 180 and 300 and stops at 350; a resolution above the last key gives null, which
// callers must handle.
template <std::size_t N>
const MoireResolutionRow* FirstMoireRow(const MoireResolutionRow (&table)[N],
                                        unsigned long resolution) {
  for (const MoireResolutionRow& row : table)
    if (row.key >= resolution) return &row;
  return nullptr;
}

}  // namespace

// Within each set the keys ascend and the last is 0, which the look-up needs as its catch-all.
// Each set must keep 14 rows, the count the loop runs over.
const FocusResolutionRow FocusResolutionTable[2][14] = {
    {FocusRow(100, 16, 799), FocusRow(100, 18, 899), FocusRow(100, 20, 999),
     FocusRow(100, 22, 1099), FocusRow(100, 24, 1199), FocusRow(100, 26, 1299),
     FocusRow(100, 28, 1399), FocusRow(100, 30, 1499), FocusRow(100, 30, 1599),
     FocusRow(100, 30, 1699), FocusRow(100, 30, 1799), FocusRow(100, 30, 1899),
     FocusRow(100, 30, 1999), FocusRow(100, 30, 0)},
    {FocusRow(200, 8, 799), FocusRow(200, 9, 899), FocusRow(200, 10, 999), FocusRow(200, 11, 1099),
     FocusRow(200, 12, 1199), FocusRow(200, 13, 1299), FocusRow(200, 14, 1399),
     FocusRow(200, 15, 1499), FocusRow(200, 16, 1599), FocusRow(200, 17, 1699),
     FocusRow(200, 18, 1799), FocusRow(200, 19, 1899), FocusRow(200, 20, 1999),
     FocusRow(200, 21, 0)},
};

// The rows from 500 up have a USM radius of 0, so only smoothing remains there. The last key
// doubles as the maximum resolution, so appending a row raises that limit too.
const MoireResolutionRow MoireResolutionTable[7] = {
    {180, 300, 8, 100, 10, 10},  {300, 360, 8, 100, 10, 10}, {350, 360, 12, 100, 10, 10},
    {400, 410, 12, 100, 10, 10}, {500, 600, 12, 0, 0, 0},    {660, 660, 12, 0, 0, 0},
    {800, 800, 12, 0, 0, 0},
};

// The last key here must agree with the literal 600 that MoireParamsForRes reports as this table's
// maximum.
const MoireResolutionRow MoireResolutionTableAlt[4] = {
    {75, 150, 8, 140, 20, 10},
    {150, 300, 11, 160, 16, 10},
    {300, 600, 8, 100, 16, 10},
    {600, 600, 10, 100, 18, 10},
};

void FocusParamsForRes(unsigned long resolution, bool by_table, bool alt, unsigned long* strength,
                       unsigned long* radius, unsigned long* threshold) {
  if (!by_table) {
    *strength = 200, *radius = 8, *threshold = 3;
    return;
  }
  const FocusResolutionRow* rows = FocusResolutionTable[alt ? 0 : 1];
  const FocusResolutionRow* row = rows;
  for (int i = 0; i < 14; ++i) {
    row = &rows[i];
    // In the non-alternative set 850 stops at key 899 and gives radius 9, while 2400 passes every
    // real key and takes the closing row, radius 21.
    if (row->key == 0 || row->key >= resolution) break;
  }
  *strength = row->Strength, *radius = row->Radius, *threshold = row->Threshold;
}

void MoireParamsForRes(unsigned long resolution, bool alt, unsigned long* smooth_radius,
                       unsigned long* usm_radius, unsigned long* usm_strength,
                       unsigned long* usm_threshold, unsigned long* max_resolution) {
  *max_resolution = alt ? 600 : std::prev(std::end(MoireResolutionTable))->key;
  const MoireResolutionRow* row = alt ? FirstMoireRow(MoireResolutionTableAlt, resolution)
                                      : FirstMoireRow(MoireResolutionTable, resolution);
  // The four filter outputs keep whatever the caller put there, so set them beforehand or compare
  // the resolution with max_resolution before using them.
  if (!row) return;
  *smooth_radius = row->smooth_radius;
  *usm_radius = row->usm_radius;
  *usm_strength = row->usm_strength;
  *usm_threshold = row->usm_threshold;
}

// The same request can differ between tables: 200 quotes 300 from the alternative table's key, but
// 360 from the main table's scan column.
unsigned long MoireResQuote(bool alt, unsigned long resolution) {
  if (alt) {
    const MoireResolutionRow* row = FirstMoireRow(MoireResolutionTableAlt, resolution);
    return row ? row->key : 600;
  }
  const MoireResolutionRow* row = FirstMoireRow(MoireResolutionTable, resolution);
  return row ? row->scan_resolution : 600;
}
