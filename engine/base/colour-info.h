// What a colour-matching context hands to the halftone side: the record
// ColorMatchInfo and the tables it points to. The colour side owns and fills
// them; the halftone side only reads them.
#ifndef VRK_ENGINE_BASE_COLOUR_INFO_H
#define VRK_ENGINE_BASE_COLOUR_INFO_H

#include <cstddef>
#include <cstdint>

#include "core/port/port.h"

// Neutral-axis ink table of a tagged colour table ("egry").
struct GrayInkTable {
  std::int32_t kind;  // 8 for the form the LUT builders accept
  std::int32_t nodeCount;
  std::int32_t channels;
  std::int32_t value;           // the tag's signed 16-bit value
  std::int32_t scaleMode;       // 0: 12-bit amounts (at most 4079), 1: 8-bit
  std::uint8_t positions[256];  // grey level of each node, ascending
  std::uint16_t* table;         // nodeCount x channels amounts, node by node
  OsMemHandle tableHandle;
};
static_assert(offsetof(GrayInkTable, positions) == 20, "positions at byte 20");

// Per-ink curves that bend the dot amounts of the halftone side.
struct InkCurveTable {
  std::int32_t count;         // at most 12
  std::int32_t fractionBits;  // low byte: fixed-point fraction of a curve value
  std::int32_t inkIds[12];
  std::int32_t curves[12][256];  // per input level, the level whose amounts it takes
};

// What an ICC source profile gave.
struct CmmIccPart {
  OsMemHandle clutHandle;
  std::uint16_t* clut;        // g x g x g nodes of three 16-bit values
  std::int32_t connection;    // 0 none read, 1 Lab, 2 RGB
  std::int32_t clutChannels;  // 3
  std::int32_t iptgFirst;
  std::int32_t grayAxis;       // 1: rebuild the neutral axis from the profile
  std::int32_t keepGrayTable;  // 0: drop the neutral-axis ink table
  std::int32_t grdiKind;
  std::int32_t grdiMax;
  std::int32_t nodeCounts[3];
  std::int32_t positions[3][64];
};

enum : int { kCmmMaxNodes = 64, kCmmMaxChannels = 16 };

struct ColorMatchInfo {
  std::int32_t tableKind;  // 2 stored as 1; 0 when the table gives none
  std::int32_t channels;   // ink amounts per LUT node
  std::int32_t rgbInput;   // 1: the LUT is indexed by R, G, B
  std::int32_t fixedValues[4];
  std::int32_t dotGain0;
  std::int32_t dotGain255;
  std::uint8_t inkIds[kCmmMaxChannels];         // 255 after the last channel
  std::int32_t nodeCounts[4];                   // the fourth is 1 for three axes
  std::uint8_t nodePositions[4][kCmmMaxNodes];  // per axis, ascending, 0 .. 255
  std::uint8_t blackCurve[256];
  std::uint8_t* lut;  // node-major, first axis slowest, one byte a channel
  OsMemHandle lutHandle;
  std::uint8_t* lutCopy;
  OsMemHandle lutCopyHandle;
  std::int32_t colorTableId;
  std::int32_t halftoneId;   // the first block the halftone handle pulls
  std::int32_t dotWeightId;  // below 1: the misc blob names the dot-weight set
  std::int32_t extDotWeightIds[5];
  std::int32_t dotSizeDivisor;  // smb ex: 1, 2 or 4, read from item list 500 on
  std::int32_t lutBuilder;      // 1 alternative builder, 0 plain, -1 fixed form
  std::int32_t encode4;         // first parameter of the alternative builder
  std::int32_t encode2;         // second parameter
  std::int32_t reserved[2];
  std::uint8_t* miscBlob;  // HtMiscBlob of a fixed-form table, or null
  OsMemHandle miscBlobHandle;
  std::uint32_t miscBlobSize;
  OsMemHandle ownHandle;
  OsMemHandle grayInkHandle;
  GrayInkTable* grayInk;  // null when the table has none
  std::int16_t itemListVersion;
  std::int32_t inkCurveFlag;  // 1: inkCurves holds valid curves
  InkCurveTable* inkCurves;
  OsMemHandle inkCurveHandle;
  CmmIccPart icc;
  std::uint8_t* icRateTable;
  OsMemHandle icRateHandle;
};

// Query 1: which LUT builder the halftone side uses (-1, 0 or 1); any
// other query, or no info, gives -1.
inline std::int32_t cmm_info_query(const ColorMatchInfo* info, std::int32_t query) {
  if (info == nullptr || query != 1) return -1;
  if (info->lutBuilder != -1) return info->lutBuilder;
  if (info->tableKind == 0) return -1;
  return info->tableKind == 1 ? 1 : 0;
}

#endif  // VRK_ENGINE_BASE_COLOUR_INFO_H
