// The colour side's dot-weight setup: after the colour table the context
// hands over to it, and it pulls its own blocks through the same loader
// protocol until it names no further id.
//
// With option 514 (a vector of per-job level bytes) it computes one ink
// curve per ink from a configuration block (991), the row's dot-weight set
// and a rate block; without it the ic_data reader takes over. Option 560
// replaces both with a ready table (read_weight_table).
#ifndef VRK_ENGINE_COLOUR_SMB_WEIGHT_H
#define VRK_ENGINE_COLOUR_SMB_WEIGHT_H

#include <cstddef>
#include <cstdint>

#include "engine/colour/cmm.h"
#include "engine/colour/ic-data.h"
#include "engine/resources/smb.h"

enum : int {
  kConfigRcId = 991,
  kSmbMaxInks = 12,
  kSmbMaxSlots = 12,
  kSmbMaxModes = 6,
  kSmbMaxDotSizes = 4,
  kSmbMaxLevelBytes = 128,
};

// What the configuration block says.
struct SmbIdRcInfo {
  std::int32_t slots;                // level bytes per mode and dot size, 1 to 12
  std::int32_t modes;                // 1 to 6
  std::int32_t dotSizes;             // 1 to 4
  std::int32_t inkCount;             // at most 12 and at most the slots
  std::uint8_t inkIds[kSmbMaxInks];  // 255 for a free place
  std::int32_t entriesPerInk;        // 1 or 2; 0: no ink list found
  std::uint8_t inkSlots[kSmbMaxInks][2];
  std::int32_t selectedMode;   // below the modes
  std::int32_t oneSizeColumn;  // dot-size column for one-size printing
  std::int32_t levels[kSmbMaxModes][kSmbMaxInks][kSmbMaxDotSizes];
};

// What the rate block says: per row (ink) and column (dot size) either 256
// rates or two points {level, rate}. Rates are r / 256 + 0.5 of the stored r.
struct RatePoints {
  double levelA, rateA, levelB, rateB;
};
struct RateData {
  std::int32_t rows;     // at most 12
  std::int32_t columns;  // at most 4
  std::int32_t form;     // 0 table, 1 two points
  std::int32_t inkIds[kSmbMaxInks];
  double table[kSmbMaxInks][kSmbMaxDotSizes][256];
  RatePoints points[kSmbMaxInks][kSmbMaxDotSizes];
};

// What read_config_rc matches against.
struct ConfigRcKeys {
  std::int32_t colorMode;  // of the render parameters
  const char* inkSetName;  // 16 bytes, empty for none
  const char* microWeave;  // 16 bytes
};

enum SmbWeightMode : std::int32_t { kSmbIcData = 1, kSmbRates = 2 };

// Load states of the rate setup.
enum SmbWeightState : std::int32_t {
  kSmbConfig = 1,
  kSmbDotWeight = 3,
  kSmbRateBlock = 4,
  kSmbFinished = 5,
};

struct SmbWeightWork {
  OsMemHandle handle;
  std::int32_t mode;
  IcDataInfo* icData;      // mode 1
  std::int32_t loadState;  // mode 2
  std::int32_t rateId;     // the selected row's rate block (its INK-ID)
  std::int32_t dotWeightId;
  char microWeave[16];
  char inkSetName[16];
  std::int32_t colorMode;
  std::int32_t dotMode;
  InkCurveTable* table;
  std::int32_t* curvesValid;  // null: nothing to correct
  SmbIdRcInfo config;
  RateData rates;
  std::int32_t levelCount;
  std::uint8_t levelBytes[kSmbMaxLevelBytes];
  SmbInfo smb;
};

extern "C" {

// Creates the setup and names its first id (-1: nothing to load). Results
// 0, 512, or the memory code of an allocation that failed.
int smb_weight_open(ColorMatchContext* ctx, const ColorMatchOptions* options,
                    const KorvRenderParams* render, int* nextId, SmbWeightWork** work);
// Consumes one block; on an error the setup has released itself.
int smb_weight_load(SmbWeightWork* work, const std::uint8_t* block, std::size_t size, int* nextId);
int smb_weight_close(SmbWeightWork* work);

// Reads option 560's per-ink weight table: 0, or 1 / 2 for a refused table.
int read_weight_table(InkCurveTable* table, const std::uint8_t* data);

// 0; 1 wrong magic, 4 wrong version, 2 a malformed record or limit, 3 no
// end record last; -1 when the micro weave takes no correction.
int read_config_rc(SmbIdRcInfo* rc, const std::uint8_t* block, std::size_t size,
                   const ConfigRcKeys* keys);
// A type 1 record's body, which fixes the order of the level bytes.
int config_rc_chg_order(const std::uint8_t* body, std::size_t size);
// 0, or 768 for a malformed rate block.
int read_rate_resource(RateData* rates, const std::uint8_t* block, std::size_t size);
// weighted[v] = sum over the ink's dot sizes j of amount(v, j) x factor(j)
// x weights[j]; 0, or 1 when the set has no record for the ink.
int calc_smb_weight(double weighted[256], const double weights[kSmbMaxDotSizes], int inkId,
                    const SmbInfo* smb);
// Index of the first element equal to value, -1 if none or count < 1.
int find_from_ar(int value, const std::uint8_t* array, int count);

}  // extern "C"

#endif  // VRK_ENGINE_COLOUR_SMB_WEIGHT_H
