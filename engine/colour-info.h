// What a colour-matching context hands to the halftone side: the record
// ColorMatchInfo and the tables it points to. The colour side owns and fills
// them; the halftone side only reads them.
#ifndef VRK_ENGINE_COLOUR_INFO_H
#define VRK_ENGINE_COLOUR_INFO_H

#include <cstdint>

#include "core/job/port.h"

// Neutral-axis ink table of a tagged colour table ("egry").
struct GrayInkTable {
  std::int32_t kind;       // 8 for the form the LUT builders accept
  std::int32_t nodeCount;  // grey levels that carry amounts, at most 256
  std::int32_t channels;
  std::int32_t tagValue;        // signed 16-bit value of the tag
  std::int32_t scaleMode;       // 0: 12-bit amounts (<= 4079); 1: 8-bit (<= 255)
  std::uint8_t positions[256];  // grey level of each node, ascending
  std::uint16_t* table;         // nodeCount x channels amounts, node by node
  OsMemHandle tableHandle;
};

// Per-ink curves that bend the dot amounts of the halftone side.
struct InkCurveTable {
  std::int32_t count;         // curves in use, at most 12
  std::int32_t fractionBits;  // low byte: fixed-point fraction of a curve value
  std::int32_t inkIds[12];
  std::int32_t curves[12][256];  // per input level, the level whose amounts it takes
};

// Profile grid of an ICC source profile.
struct ColorMatchIcc {
  OsMemHandle clutHandle;
  std::uint16_t* clut;          // g x g x g nodes of three values, first axis slowest
  std::int32_t connectionKind;  // 0 none, 1 Lab, 2 RGB
  std::int32_t clutChannels;
  std::int32_t iptg[3];  // stored value, grey-axis option, keep-gray-table option
  std::int32_t grdiKind;
  std::int32_t grdiMaximum;
  std::int32_t nodeCounts[3];
  std::int32_t nodePositions[3][64];
};

struct ColorMatchInfo {
  std::int32_t tableKind;  // 2 is stored as 1; 0 when the table gives none
  std::int32_t channels;   // ink amounts per LUT node
  std::int32_t rgbInput;   // 1: the LUT is indexed by R, G, B
  std::int32_t fixedValues[4];
  std::int32_t dotGain0;
  std::int32_t dotGain255;
  std::uint8_t inkIds[16];            // ink of each LUT channel, 255 after the last
  std::int32_t nodeCounts[4];         // the fourth is 1 for a three-axis table
  std::uint8_t nodePositions[4][64];  // per axis, ascending, first 0, last 255
  std::uint8_t blackCurve[256];
  std::uint8_t* lut;  // node-major, first axis slowest, one byte a channel
  OsMemHandle lutHandle;
  std::uint8_t* lutCopy;
  OsMemHandle lutCopyHandle;
  std::int32_t colorTableId;
  std::int32_t halftoneId;   // first block the halftone handle pulls
  std::int32_t dotWeightId;  // < 1: the misc blob names the dot-weight set
  std::int32_t extDotWeightIds[5];
  std::int32_t dotSizeDivisor;  // smb ex: 1, 2 or 4, read from item list 500 on
  std::int32_t lutBuilder;      // 1 alternative builder, 0 tagged default, -1 fixed form
  std::int32_t encodeValue4;
  std::int32_t encodeValue2;
  std::int32_t reserved[2];
  std::uint8_t* miscBlob;  // HtMiscBlob of a fixed-form table, or null
  OsMemHandle miscBlobHandle;
  OsMemHandle ownHandle;
  OsMemHandle grayInkTableHandle;
  GrayInkTable* grayInkTable;  // null when the table has none
  std::int16_t itemListVersion;
  std::int32_t inkCurveFlag;  // 1: inkCurves holds valid curves
  InkCurveTable* inkCurves;
  OsMemHandle inkCurvesHandle;
  ColorMatchIcc icc;
  std::uint8_t* icRateTable;
  OsMemHandle icRateTableHandle;
};

// Which LUT builder the halftone side uses (query 1): the table's own choice,
// else by table kind (-1 for kind 0, 1 for kind 1, 0 otherwise). Any other
// query gives -1.
inline int cmm_info_query(const ColorMatchInfo* info, int query) {
  if (!info || query != 1) return -1;
  if (info->lutBuilder != -1) return info->lutBuilder;
  if (info->tableKind == 0) return -1;
  return info->tableKind == 1 ? 1 : 0;
}

#endif  // VRK_ENGINE_COLOUR_INFO_H
