// The colour side of the imaging engine: a colour-matching context turns one
// set of colour-matching options and rendering parameters into a device LUT
// (8-bit RGB node values to 8-bit ink amounts) and the side data the
// halftone side reads through ColorMatchInfo.
//
// A context is created, fed built-in blocks one at a time until it names no
// further id, read, and destroyed. All its memory comes from the porting
// layer's memory handles.
#ifndef VRK_ENGINE_COLOUR_CMM_H
#define VRK_ENGINE_COLOUR_CMM_H

#include <cstddef>
#include <cstdint>

#include "core/job/port.h"
#include "engine/korv.h"

// Option keys the colour side reads besides those the driver sets.
enum CmmOptionKey : int {
  kCmmOptionToneTables = 256,   // 768-byte user tone tables
  kCmmOptionUserBlock = 257,    // 1024-byte block for the user-table hook
  kCmmOptionAreaClut = 272,     // byte: nonzero loads the area cLUT
  kCmmOptionArea = 288,         // byte: which area offset (2, 3, else first)
  kCmmOptionIcRows = 512,       // ic_data rows
  kCmmOptionIcDigits = 513,     // ic_data digits
  kCmmOptionLevels = 514,       // dot-weight level vector
  kCmmOptionWeightTable = 560,  // per-ink weight table
  kCmmOptionDensity = 768,      // int32 ink amount factor in 1/1024
};

// Neutral-axis ink table of a tagged colour table ("egry"). The halftone
// side reads the first five words and the positions at byte 20.
struct GrayInkTable {
  std::int32_t kind;  // 8 for the form the LUT builders accept
  std::int32_t nodeCount;
  std::int32_t channels;
  std::int32_t value;      // the tag's signed 16-bit value (gamma base)
  std::int32_t scaleMode;  // 0: 12-bit amounts (at most 4079), 1: 8-bit
  std::uint8_t positions[256];
  std::uint16_t* table;  // nodeCount x channels amounts, node by node
  OsMemHandle tableHandle;
};
static_assert(offsetof(GrayInkTable, positions) == 20, "positions at byte 20");

// Per-ink dot-amount curves filled by the dot-weight setup.
struct InkCurveTable {
  std::int32_t count;         // at most 12
  std::int32_t fractionBits;  // 4 from option 560, 8 when computed
  std::int32_t inkIds[12];
  std::int32_t curves[12][256];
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
  std::int32_t positions[3][64];  // 16-bit while the profile is in use
};

enum : int { kCmmMaxNodes = 64, kCmmMaxChannels = 16 };

struct ColorMatchInfo {
  std::int32_t tableKind;  // 2 stored as 1; 0 when the table gives none
  std::int32_t channels;   // ink amounts per LUT node
  std::int32_t rgbInput;   // 1: the LUT is indexed by RGB
  std::int32_t fixedValues[4];
  std::int32_t dotGain0;
  std::int32_t dotGain255;
  std::uint8_t inkIds[kCmmMaxChannels];  // 255 after the last channel
  std::int32_t nodeCounts[4];            // the fourth is 1 for three axes
  std::uint8_t nodePositions[4][kCmmMaxNodes];
  std::uint8_t blackCurve[256];
  std::uint8_t* lut;  // node-major, first axis slowest
  OsMemHandle lutHandle;
  std::uint8_t* lutCopy;  // only when a profile was read
  OsMemHandle lutCopyHandle;
  std::int32_t colorTableId;
  std::int32_t halftoneId;
  std::int32_t dotWeightId;
  std::int32_t extDotWeightIds[5];
  std::int32_t dotSizeDivisor;
  std::int32_t lutBuilder;  // 1 alternative builder, 0 plain, -1 fixed form
  std::int32_t encode4;
  std::int32_t encode2;
  std::int32_t reserved[2];
  std::uint8_t* miscBlob;  // HtMiscBlob of a fixed-form table
  OsMemHandle miscBlobHandle;
  std::uint32_t miscBlobSize;
  OsMemHandle ownHandle;
  OsMemHandle grayInkHandle;
  GrayInkTable* grayInk;  // null when dropped
  std::int16_t itemListVersion;
  std::int32_t inkCurveFlag;
  InkCurveTable* inkCurves;
  OsMemHandle inkCurveHandle;
  CmmIccPart icc;
  std::uint8_t* icRateTable;
  OsMemHandle icRateHandle;
};

extern "C" {

// Creates a context from the options and render parameters; the first id is
// 0 (the item list). Results 0, 257, 258. `reserved` is not read.
int cmm_create_context(const ColorMatchOptions* options, const KorvRenderParams* params,
                       const void* reserved, int* firstId, ColorMatchContext** out);

// The context's ResourceLoader: consumes the block of the id named last
// (unpacked, `size` bytes) and names the next id, -1 when complete.
int cmm_load_resource(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t size,
                      int* nextId);

ColorMatchInfo* cmm_get_info(ColorMatchContext* ctx);
std::int32_t cmm_work_size(const ColorMatchContext* ctx);
int cmm_destroy_context(ColorMatchContext* ctx);

// Query 1: which LUT builder the halftone side uses (-1, 0 or 1).
std::int32_t cmm_info_query(const ColorMatchInfo* info, std::int32_t query);
int cmm_unlock_info(ColorMatchContext* ctx);
int cmm_lock_info(ColorMatchContext* ctx);

// The value of the first pair carrying `key`, or null.
const void* cmm_find_option(std::int32_t key, const KorvWord* list);
const void* cmm_get_option(const ColorMatchOptions* options, std::int32_t key);

// Create one context and load all its resources.
int cmm_init_core(ColorMatchContext** ctx, ColorMatchInfo** info, void* resourceContext,
                  const ColorMatchOptions* opts, const KorvRenderParams* render);
// The same, with option key 1024 replaced by the low 8 bits of `override`.
int cmm_init_with_clear_info(ColorMatchContext** ctx, ColorMatchInfo** info, void* resourceContext,
                             const ColorMatchOptions* opts, const KorvRenderParams* render,
                             int override);

}  // extern "C"

#endif  // VRK_ENGINE_COLOUR_CMM_H
