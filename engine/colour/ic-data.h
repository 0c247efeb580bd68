// The ic_data reader: compares the job's ink ids (option 512 "CW:" rows,
// option 513 digits) with the reference ids of the ic_data resource and
// builds the ic_data rate table, one 256-entry level map per ink, which it
// applies to the context's LUT and neutral-axis ink table.
//
// It is driven by the dot-weight setup and pulls its blocks by the engine's
// loader convention: the remap list (980), the ic_data (990), then an
// old-form item list or a dot-weight set as the mode needs, then the rank
// table. Every reader checks what it reads against the block's size.
#ifndef VRK_ENGINE_COLOUR_IC_DATA_H
#define VRK_ENGINE_COLOUR_IC_DATA_H

#include <cstddef>
#include <cstdint>

#include "engine/colour/cmm.h"

enum : int {
  kIcMaxIds = 20,     // ids in one row
  kIcMaxJobRows = 4,  // option 512 rows
  kIcModeRows = 3,    // rows of one ID_DATA
  kIcDigits = 5,      // option 513 digits and fid values
  kIcRemapListId = 980,
  kIcDataId = 990,
  kIcOldItemListOffset = 900,
};

// The second ink of a conversion group that has only one.
constexpr std::uint8_t kIcNoInk = 255;

// Load states.
enum IcLoadState : std::int32_t {
  kIcDone = 0,
  kIcRemap = 1,
  kIcData = 2,
  kIcOldItemList = 3,
  kIcDotWeight = 4,
  kIcRankTable = 10,
};

// How the rates are found.
enum IcModeKind : std::int32_t {
  kIcSingle = 1,    // one rank per ink from the first row
  kIcDual = 2,      // weighted mean of three rows over the dot sizes
  kIcSmbRate2 = 3,  // weighted ranks, factors 100
  kIcSmbRate = 4,   // weighted ranks of one row with given factors
};

// Ids chosen by the mode: up to three rows.
struct ID_DATA {
  std::int32_t count;  // at most 20
  std::int32_t rows;   // 1 or 3
  std::uint8_t ids[kIcModeRows][kIcMaxIds];
};

struct IcDataInfo {
  OsMemHandle handle;
  std::int32_t loadState;
  ColorMatchContext* ctx;
  ColorMatchInfo* info;
  std::uint8_t rowKey;
  std::uint8_t remap[kIcMaxIds];  // output row of each ink
  std::int32_t idsPerRow;
  std::int32_t rowCount;
  std::uint8_t jobRows[kIcMaxJobRows][kIcMaxIds];
  ID_DATA current;
  std::int32_t idValues;  // values in the last "id" tag
  std::int32_t idRows;    // "id_row"
  std::uint8_t refRows[kIcMaxJobRows][kIcMaxIds];
  ID_DATA reference;
  std::uint8_t rates[kIcMaxIds][256];  // per ink and level, a rank
  std::int32_t rateFactors[3];
  std::int32_t modeKind;
  std::int32_t conversionApplied;
  std::uint8_t conversion[kIcMaxIds][2];  // 255: no second ink
  std::int32_t groupCount;
  std::uint8_t* outTable;  // idsPerRow x 256, owned by ColorMatchInfo
  OsMemHandle outHandle;
  std::int32_t fidRow;
  std::uint8_t jobDigits[kIcDigits];
  std::uint8_t fidValues[kIcDigits];
  std::int32_t step;
  std::int32_t ncRange;
  std::int32_t lowest;
  std::int32_t upper;
  std::int32_t lower;
};

extern "C" {

// Reads the option rows and names the first id: 980, or -1 when there is
// nothing to correct. Results 0, 257, 258; the info is handed out whenever
// it was allocated.
int ic_create(ColorMatchContext* ctx, const ColorMatchOptions* options,
              const KorvRenderParams* render, int* nextId, IcDataInfo** out);
// Consumes one block: 0, 768 for malformed data, or the error of the
// item-list selection. The next id is -1 after an error.
int ic_load(IcDataInfo* info, const std::uint8_t* block, std::size_t size, int* nextId);
// Releases the record (the rate table stays with ColorMatchInfo): 0, 259, 260.
int ic_free(IcDataInfo* info);

// The text form from `start`: 1 on success, 0 on any syntax error.
int read_ic_data(IcDataInfo* info, const std::uint8_t* block, std::size_t size, std::size_t start);

// One option 512 row from `at`: the bytes it takes, or -1 when malformed.
int read_1row_id_data(const std::uint8_t* data, std::size_t at, std::uint8_t* key,
                      std::uint8_t ids[kIcMaxIds], int* count);

// Shift a row to mean 50, or scale it about 50.
void set_id_agv50(std::uint8_t* row, int n);
void set_id_im(std::uint8_t* row, int n);

// A dot-weight set as the reader takes it: the amounts A[j][v] of three dot
// sizes at 256 levels and their weights W[j]. 0, or 768 for a malformed set.
int read_ic_smb_amounts(const std::uint8_t* block, std::size_t size, std::int32_t amounts[3][256],
                        std::int32_t weights[3]);

// The weighted ranks of the smbrate modes from the amounts A[j][v] and the
// weights W[j] of three dot sizes.
void waight_rate_smb_id(IcDataInfo* info, const std::int32_t amounts[3][256],
                        const std::int32_t weights[3]);

}  // extern "C"

#endif  // VRK_ENGINE_COLOUR_IC_DATA_H
