// Inside the halftone side: the HtHandle record, its tables and the helpers
// that the loader, the dispatcher and the kernels share. Tests include this
// header to build handles with exact data.
#ifndef VRK_ENGINE_HALFTONE_HALFTONE_PRIVATE_H
#define VRK_ENGINE_HALFTONE_HALFTONE_PRIVATE_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/base/colour-info.h"
#include "engine/base/engine-result.h"
#include "engine/base/korv-params.h"
#include "engine/halftone/halftone.h"
#include "engine/resources/smb.h"

// --- records ----------------------------------------------------------------

// Work memory of the handle. A block with a handle owns its memory; one
// without only points into another block.
struct WorkBlock {
  std::uint32_t size;
  void* memory;
  OsMemHandle handle;
};

// Decision entry of one error channel at one level: a dot is decided by
// diffusion when carry + thr exceeds the noise threshold. val holds the
// channel's amount (0..65535) and kHtNoSmallest when the channel's own
// smallest dot size is absent at that level.
struct HtChannelEntry {
  std::int32_t thr;
  std::uint32_t val;
};
constexpr std::uint32_t kHtNoSmallest = 0x100000;

struct HtSizeThresholds {
  std::uint16_t lo;  // screen threshold of a large dot
  std::uint16_t hi;  // screen threshold of a medium or large dot
};

// The five tables of one ink slot at one level, side by side so that a
// kernel touches one cache line per level: T1 any-dot channel, T2
// medium-or-large channel, T3 small-dot screen threshold, T4 size thresholds
// and T5, the threshold dither's copy of T3.
struct HtLevelEntry {
  HtChannelEntry t1;
  HtChannelEntry t2;
  std::uint32_t t3;
  HtSizeThresholds t4;
  std::uint32_t t5;
  std::uint32_t pad;
};
static_assert(sizeof(HtLevelEntry) == 32, "two levels per cache line");

struct HtSlotTables {
  HtLevelEntry level[256];
};

struct SmbLevel {
  std::int32_t small;
  std::int32_t medium;
  std::int32_t large;
};

struct HtNodeMapEntry {
  std::uint8_t node;
  std::uint8_t weight;  // 255: the value lies on the node
};

// The five values of one grid node of the one-ink tables.
struct GridValue {
  std::int32_t large;        // large-dot screen threshold
  std::int32_t mediumLarge;  // medium-or-large screen threshold
  std::int32_t small;
  std::int32_t medium;
  std::int32_t big;
};

enum HtBlock : int {
  kHtBlockLut = 0,      // four inks: colour LUT; one ink: the one-ink T1 and T2
  kHtBlockErrors = 1,   // blocks 1 .. n: the error lines
  kHtBlockMatrix = 13,  // threshold matrix cells, then 1024 zero bytes
  kHtBlockMatrixPad = 14,
  kHtBlockCount = 20,
};

constexpr int kHtLutNodes = 32;
constexpr int kHtLutEntries = kHtLutNodes * kHtLutNodes * kHtLutNodes;
constexpr int kHtLutBytes = 0x40000;  // two LUTs of 32 x 32 x 32 uint32
constexpr int kHtErrorMargin = 32;    // int32 entries on each side of a line
constexpr int kHtMonoTableBytes = 4096;

struct HtHandle {
  OsMemHandle ownHandle;
  const ColorMatchInfo* info1;
  const ColorMatchInfo* info2;
  KorvRenderParams render;
  std::int32_t loadState;
  std::uint16_t idList[16];
  WorkBlock blocks[kHtBlockCount];
  std::uint32_t errorLines;
  std::int32_t lastLine;
  std::int32_t lastEnd;
  std::uint32_t matrixWidth;
  std::uint32_t matrixHeight;
  std::uint32_t matrixCells;
  std::uint32_t matrixMax;
  std::int32_t lowFlag;
  std::int32_t smbEx;
  std::uint32_t lutNodes[kHtLutNodes];
  HtNodeMapEntry nodeMap[256];
  std::int32_t levelThresholds[256];
  std::int32_t dotSizeSet;  // 1 three sizes, 2 one size, 3 two for black
  HtSlotTables colorSlots[4];
  HtSlotTables workSlots[4];
  HtSizeThresholds monoT4[256];
  std::uint32_t monoLarge[256];
  std::uint32_t monoMediumLarge[256];
  std::uint8_t gridLevels[65];
  std::int32_t gridCount;  // grid nodes of the colour table's grey axis, 0 for none
  SmbLevel dotLevels[4][256];
  SmbInfo dotWeights;
  const void* externalTable1;
  const void* externalTable2;
  // One-ink tables built without a level map; the dispatcher rebuilds them
  // only when a line brings a map.
  std::int32_t monoTablesFresh;
  // The instruction set of the four-ink kernels' diffusion (ht::Isa),
  // chosen when the handle is created.
  std::int32_t isa;
};

// Dot-size sets.
enum : int { kHtThreeSizes = 1, kHtOneSize = 2, kHtTwoSizeBlack = 3 };

// --- accessors --------------------------------------------------------------

inline std::int32_t* ht_error_line(HtHandle* h, int i) {
  return static_cast<std::int32_t*>(h->blocks[kHtBlockErrors + i].memory) + kHtErrorMargin;
}
inline const std::uint32_t* ht_matrix(const HtHandle* h) {
  return static_cast<const std::uint32_t*>(h->blocks[kHtBlockMatrix].memory);
}
inline const std::uint32_t* ht_color_lut(const HtHandle* h) {
  return h->render.colorMode == 0
             ? nullptr
             : static_cast<const std::uint32_t*>(h->blocks[kHtBlockLut].memory);
}
inline const HtNodeMapEntry* ht_node_map(const HtHandle* h) {
  return h->nodeMap;
}
// One-ink T1 (256 entries) followed by one-ink T2, in work block 0.
inline HtChannelEntry* ht_mono_t1(HtHandle* h) {
  return static_cast<HtChannelEntry*>(h->blocks[kHtBlockLut].memory);
}
inline HtChannelEntry* ht_mono_t2(HtHandle* h) {
  HtChannelEntry* t1 = ht_mono_t1(h);
  return t1 ? t1 + 256 : nullptr;
}

// Arithmetic right shift, also of negative values (rounds towards minus
// infinity). Every shift of a value that may be negative goes through here;
// the compilers this builds with shift signed values arithmetically, which
// the assertions hold them to.
static_assert((-1 >> 1) == -1 && (-9 >> 3) == -2, "signed >> must shift arithmetically");
static_assert((std::int64_t{-9} >> 3) == -2, "signed >> must shift arithmetically");
constexpr std::int32_t asr(std::int32_t v, unsigned k) {
  return v >> k;
}
constexpr std::int64_t asr64(std::int64_t v, unsigned k) {
  return v >> k;
}

// --- handle helpers (halftone-handle.cpp) ------------------------------------

int ht_alloc_block(WorkBlock* block, std::uint32_t size);
void ht_set_block(WorkBlock* block, void* memory, OsMemHandle handle, std::uint32_t size);
int ht_alloc_error_lines(WorkBlock* first, int n, std::int32_t width);
int ht_read_id_list(HtHandle* h, const std::uint8_t* block, std::size_t size);
int ht_select_matrix_id(const HtHandle* h, int fourInks, int* id);
int ht_read_matrix(HtHandle* h, const std::uint8_t* block, std::size_t size);
void set_thresh(HtHandle* h);
int set_smb_ex(const ColorMatchInfo* info, const KorvRenderParams* render, std::int32_t* smbEx);
int get_eb_num(int kind, int fourInks, std::uint32_t* lines);
int get_smb_num(HtHandle* h, const ColorMatchInfo* info, int fourInks, int* id);
int ht_misc_get_smb_num(HtHandle* h, const std::uint8_t* blob, std::size_t size, int fourInks,
                        int* id);
int check_pattern(const std::uint8_t* pattern, const std::uint8_t* place);
int ht_unlock_blocks(HtHandle* h);
int ht_lock_blocks(HtHandle* h);
int ht_free_blocks(HtHandle* h);
void ht_build_node_map_table(HtHandle* h);

// The five level-threshold tables (generated from data/level-curves.txt).
extern const std::int16_t th7272[256];
extern const std::int16_t th144norm[256];
extern const std::int16_t th144low[256];
extern const std::int16_t th288norm[256];
extern const std::int16_t th288low[256];

// --- level tables (halftone-levels.cpp) --------------------------------------

int get_color_sep_16bit_smb(SmbLevel (*levels)[256], int* twoSizes, const InkId* inks, int n,
                            int oneSize, const std::uint8_t* resource, std::size_t size,
                            SmbInfo* set);
void smb_ex_smb_chg(SmbLevel (*levels)[256], int divisor, int n);
int ht_apply_ink_curves(SmbLevel (*levels)[256], const ColorMatchInfo* info, int n,
                        const int* inks);
int ht_set_mono_dot_tables(HtHandle* h, const std::uint8_t* resource, std::size_t size);
int ht_set_mono_thresholds(HtHandle* h);
int ht_set_color_dot_tables(HtHandle* h, const std::uint8_t* resource, std::size_t size);
void ht_build_slot_tables(HtHandle* h);
void ht_update_level_tables(HtHandle* h, int y);
HtChannelEntry ht_channel_entry(std::int64_t amount, bool noSmallest, std::int32_t zeroLevel,
                                const std::int32_t* lvl);
std::uint32_t ht_screen_threshold(std::int64_t amount, std::uint32_t matrixMax);
void get_grid_data_with_brs(GridValue* out, const HtHandle* h, int node, const std::uint32_t* map,
                            int shift);
std::int32_t calc_int32_value(std::int32_t a, std::int32_t b, std::int32_t frac, int shift);
void GetLineLevelMap(const std::uint32_t** maps, const void* externalTable1,
                     const void* externalTable2, int y);

// --- colour LUT (halftone-lut.cpp) -------------------------------------------

// Interval and fraction (0..128) of every input value on the source grid.
struct HtAxisMap {
  std::uint8_t node[256];
  std::uint8_t frac[256];
  std::int32_t c;
  std::int32_t channels;
  const std::uint8_t* source;
};
void ht_build_node_map(HtAxisMap* map, const std::uint8_t* positions, int c, int channels,
                       const std::uint8_t* source);

int ht_build_color_lut(std::uint32_t* lut, int n, const std::uint32_t* nodes,
                       const ColorMatchInfo* info);
int ht_build_color_lut_alt(std::uint32_t* lut, int n, const std::uint32_t* nodes,
                           const ColorMatchInfo* info);
std::uint32_t dbg_gamma_decode_core(std::uint32_t a, std::uint32_t b, std::uint32_t x);
int mem_unlock_free(OsMemHandle handle);
int decenc_l_r_memfree(OsMemHandle first, OsMemHandle second);

// --- dispatcher and kernels --------------------------------------------------

void ht_clear_error_lines(std::uint32_t lastY, std::uint32_t y, std::uint32_t lastEnd,
                          std::uint32_t x0, std::uint32_t width, std::int32_t* line);

// Noise of the diffusion thresholds by matrix cell (indexed with even values).
constexpr std::array<std::int32_t, 256> ht_make_noise_table() {
  std::array<std::int32_t, 256> t{};
  for (int i = 0; i < 256; ++i)
    t[i] = i < 8 ? 24 : i <= 128 ? 20 : i <= 247 ? -20 : -24;
  return t;
}
inline constexpr std::array<std::int32_t, 256> noise_table = ht_make_noise_table();

#define HT_KERNEL(name)                                                                       \
  int name(HtHandle* h, const std::uint8_t* in, std::uint8_t* out, unsigned long planeStride, \
           int bitPos, std::uint32_t count, std::uint32_t x0, std::uint32_t nLines,           \
           std::uint32_t y, int reserved, const void* extra)
HT_KERNEL(ht_ed_mono_smb_1x1);
HT_KERNEL(ht_ed_mono_smb_1x2);
HT_KERNEL(ht_ed_mono_smb_2x1);
HT_KERNEL(ht_ed_mono_smb_4x1);
HT_KERNEL(ht_ed_mono_sb_2x1);
HT_KERNEL(ht_ed_mono_sb_4x1);
HT_KERNEL(ht_ed_mono_bin);
HT_KERNEL(ht_ed_mono_bin_2x1);
HT_KERNEL(ht_ed_color_smb_1x1);
HT_KERNEL(ht_ed_color_smb_1x2);
HT_KERNEL(ht_ed_color_smb_2x1);
HT_KERNEL(ht_ed_color_smb_4x1);
HT_KERNEL(ht_ed_color_sb_2x1);
HT_KERNEL(ht_ed_color_sb_4x1);
HT_KERNEL(ht_ed_color_bin);
HT_KERNEL(ht_ed_color_bin2);
HT_KERNEL(ht_ed_color_bin2_1x2);
HT_KERNEL(ht_dither_color);
#undef HT_KERNEL

// The kernel ht_halftone_line would call for the handle's mode, or null with
// the dispatcher's result in *result. For tests and tools.
ht_line_kernel ht_select_kernel(const HtHandle* h, int* result);

#endif  // VRK_ENGINE_HALFTONE_HALFTONE_PRIVATE_H
