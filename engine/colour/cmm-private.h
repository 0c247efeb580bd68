// Inside the colour side: the context record, the item-list rows, and the
// operations the context's load steps call (readers, LUT builds, kernels,
// corrections, image adjustment, ICC profiles).
#ifndef VRK_ENGINE_COLOUR_CMM_PRIVATE_H
#define VRK_ENGINE_COLOUR_CMM_PRIVATE_H

#include <cstddef>
#include <cstdint>

#include "engine/base/byte-order.h"
#include "engine/colour/cmm.h"

// The image adjustment (enh.h) stands on the helpers here, so its state is
// only named.
struct EnhContext;
struct SmbWeightWork;

// One cLUT block (an RGB-to-RGB table read before the colour table).
struct ClutBlock {
  OsMemHandle dataHandle;
  std::uint8_t* data;
  std::uint8_t channels;
  std::int32_t nodeCounts[3];
  std::int32_t positions[3][kCmmMaxNodes];
};

struct ColorMatchContext {
  OsMemHandle ownHandle;
  ColorMatchOptions options;  // modeCode holds the colour-matching mode
  KorvRenderParams render;    // method 0 already replaced by 3
  std::int32_t loadState;
  ColorMatchInfo* info;
  OsMemHandle infoHandle;
  SmbWeightWork* dotWeight;  // the dot-weight setup while it loads
  std::uint8_t* grayAxis;    // channels x first-axis nodes
  OsMemHandle grayAxisHandle;
  std::int16_t colorType;
  std::int16_t tableForm;  // byte 15 of the colour table
  std::int16_t defaultColorType;
  std::int16_t blackChannel;
  std::int16_t pixelStride;
  std::int16_t offset1;
  std::int16_t offset2;
  std::int16_t offset3;
  std::int16_t primaryDamping[4];
  std::int16_t secondary[3];
  std::int16_t hueShift[3];
  std::int16_t vividBoost;
  std::int16_t itemListVersion;
  std::uint8_t grayComponent[256];
  std::int32_t resourceBase;
  std::int32_t colorTableId;
  std::int32_t halftoneId;
  std::int32_t tableGamma;
  std::int32_t sourceMatrix[9];
  std::int32_t blockGamma;
  std::int32_t blockMatrix[9];
  std::int32_t inkSetId;
  std::int32_t clutId;
  std::int32_t convClutId;
  std::int32_t matrixId;
  std::int32_t dotWeightId;
  std::int32_t dotSizeDivisor;
  std::int32_t areaOffsets[4];
  OsMemHandle clutHandle[2];
  ClutBlock* clut[2];
  char inkSetName[16];
  std::int32_t extDotWeightIds[5];
  char microWeaveName[16];
  std::int32_t sourceProfileId;
  std::int32_t grayAxisLoaded;  // the gray-axis block holds a table's data
};

// Table forms (byte 15 of a colour table).
enum : int { kFormTagged = '5', kFormFourAxis = 128 };

// Colour-matching modes the colour side treats specially.
enum : int { kModeHueCorrections = 2, kModeNoGrayTable = 4 };

enum : int { kItemListMaxRows = 300 };

struct ItemListRow {
  std::int32_t colorTableId;
  std::int32_t halftoneId;
  std::int32_t method;
  char methodName[12];
  std::int32_t colorType;
  char colorTypeName[12];
  std::int32_t mediaCode;
  char mediaName[52];
  std::int32_t subType;
  std::int32_t xDpi;
  std::int32_t yDpi;
  std::int32_t dotMode;
  std::int32_t clutId;
  std::int32_t convId;
  std::int32_t matrixId;
  std::int32_t inkSetId;
  std::int32_t colorDotWeightId;
  std::int32_t greyDotWeightId;
  std::int32_t colorDivisor;
  std::int32_t greyDivisor;
  char inkSetName[16];
  std::int32_t extDotWeightId;
  std::int32_t bDotWeightId;
  std::int32_t upper;
  std::int32_t lower;
  std::int32_t left;
  std::int32_t right;
  char microWeaveName[16];
  std::int32_t sourceProfileId;
};

// Memory blocks of the colour side: allocated zero-filled and locked.
namespace cmm {

// 0, 257, or 258 (the block freed again). Sizes above INT_MAX give 257.
int block_alloc(std::size_t size, OsMemHandle* handle, void** ptr);
template <class T>
int block_alloc(std::size_t size, OsMemHandle* handle, T** ptr) {
  void* p = nullptr;
  int r = block_alloc(size, handle, &p);
  *ptr = static_cast<T*>(p);
  return r;
}

// Unlock, then free; clears both fields. A failed unlock gives 259 and
// leaves the fields for a later best-effort pass; a failed free gives 260.
int block_release(OsMemHandle* handle, void** ptr);
template <class T>
int block_release(OsMemHandle* handle, T** ptr) {
  void* p = *ptr;
  int r = block_release(handle, &p);
  *ptr = static_cast<T*>(p);
  return r;
}

// Unlock and free, reporting the first failure (259, 260); the block is
// released and both fields cleared either way.
int block_free(OsMemHandle* handle, void** ptr);
template <class T>
int block_free(OsMemHandle* handle, T** ptr) {
  void* p = *ptr;
  int r = block_free(handle, &p);
  *ptr = static_cast<T*>(p);
  return r;
}

// Best effort: unlock and free, ignoring failures; clears both fields.
void block_drop(OsMemHandle* handle, void** ptr);
template <class T>
void block_drop(OsMemHandle* handle, T** ptr) {
  void* p = *ptr;
  block_drop(handle, &p);
  *ptr = static_cast<T*>(p);
}

// Little- and big-endian numbers of the resource blocks.
using bytes::be16s;
using bytes::be32;
using bytes::le16s;
using bytes::le32;

// True when `count` bytes from `offset` lie within a block of `size` bytes.
inline bool fits(std::size_t size, std::size_t offset, std::size_t count) {
  return offset <= size && count <= size - offset;
}

// Node positions of one LUT axis must rise strictly from 0 to `last`, so that
// every input finds a bracketing pair with a nonzero width.
template <class T>
bool positions_valid(const T* positions, int count, long last, int maxCount = kCmmMaxNodes) {
  if (count < 2 || count > maxCount) return false;
  if (positions[0] != 0 || positions[count - 1] != last) return false;
  for (int i = 1; i < count; ++i)
    if (positions[i] <= positions[i - 1]) return false;
  return true;
}

// Releases the neutral-axis ink table and its amounts, clearing the info's
// fields; an unlock failure leaves the rest for the teardown.
int drop_gray_ink_table(ColorMatchInfo* info);

// LUT bytes of the info: all four axes times the channels.
std::size_t lut_size(const ColorMatchInfo* info);

// The dot-gain compensation of one amount; false when the gains are unusable.
bool dot_gain_compensate(const ColorMatchInfo* info, std::uint8_t* bytes, std::size_t count);

// Samples the neutral-axis ink table at the grey of each node.
void sample_gray(const GrayInkTable* table, std::uint32_t count, const std::uint8_t* nodes,
                 int stride, int offset, std::uint16_t* output);

// The neutral-diagonal and pure-black-ramp rewrite of a grey-indexed table.
int rebuild_for_grey(ColorMatchContext* ctx, const std::uint8_t* monoCurve, int curveEntries);

// The tetrahedron of a grid cell that holds a point: its four corners as
// bits (4 one node further on the first axis, 2 on the second, 1 on the
// third) and their weights, from the point's offsets fx, fy, fz in a cell of
// width w (all scaled to w).
template <class W>
inline void tetra_corners(W w, W fx, W fy, W fz, int corner[4], W weight[4]) {
  auto set = [&](int c0, W w0, int c1, W w1, int c2, W w2, int c3, W w3) {
    corner[0] = c0, weight[0] = w0, corner[1] = c1, weight[1] = w1;
    corner[2] = c2, weight[2] = w2, corner[3] = c3, weight[3] = w3;
  };
  if (fx < fy) {
    if (fx < fz) {
      if (fy < fz)
        set(0, w - fz, 1, fz - fy, 3, fy - fx, 7, fx);
      else
        set(0, w - fy, 2, fy - fz, 3, fz - fx, 7, fx);
    } else {
      set(0, w - fy, 2, fy - fx, 6, fx - fz, 7, fz);
    }
  } else if (fx < fz) {
    set(0, w - fz, 1, fz - fx, 5, fx - fy, 7, fy);
  } else if (fy < fz) {
    set(0, w - fx, 4, fx - fz, 5, fz - fy, 7, fy);
  } else {
    set(0, w - fx, 4, fx - fy, 6, fy - fz, 7, fz);
  }
}

}  // namespace cmm

extern "C" {

// Item list (resource id 0).
int cmm_parse_item_list(ItemListRow* rows, const std::uint8_t* text, std::size_t size,
                        ColorMatchContext* ctx, int* error);
std::int32_t cmm_select_mode_row(ColorMatchContext* ctx, const std::uint8_t* text, std::size_t size,
                                 int* error);

// Colour tables, cLUT and matrix-and-gamma blocks.
int cmm_read_tagged_table(ColorMatchContext* ctx, const std::uint8_t* table, std::size_t size);
int cmm_read_fixed_table(ColorMatchContext* ctx, const std::uint8_t* table, std::size_t size);
int cmm_read_clut(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t size,
                  ClutBlock* clut);
int cmm_read_clut_gamma(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t size);

// Interpolation kernels.
int cmm_interp_tetra(const ColorMatchContext* ctx, std::uint32_t count, const std::uint8_t* pixels,
                     std::uint8_t* output, const void* unused);
int cmm_interp_point3(const ColorMatchInfo* table, std::int32_t a, std::int32_t b, std::int32_t c,
                      std::uint8_t* output);
int cmm_interp_point4(const ColorMatchInfo* table, std::int32_t a, std::int32_t b, std::int32_t c,
                      std::int32_t d, std::uint8_t* output);
int cmm_interp_clut(const ColorMatchContext* ctx, std::uint8_t* nodes, std::uint32_t count,
                    const ClutBlock* clut);
int cmm_interp_gray_curve(const ColorMatchContext* ctx, std::uint32_t count,
                          const std::uint8_t* nodes, std::uint16_t* output);

// LUT builds.
int cmm_build_lut(ColorMatchContext* ctx);
int cmm_build_lut_adjusted(ColorMatchContext* ctx);
int cmm_build_gray_curve(ColorMatchContext* ctx, EnhContext* enh, const ColorMatchOptions* options,
                         int layout, int gammaBase);
int cmm_regrid_lut(ColorMatchInfo* table, int n, const std::uint8_t* positions);

// Matrix step of the LUT build.
void cmm_build_gamma_tables(std::int32_t tableGamma, std::int32_t blockGamma, std::uint8_t in[256],
                            std::uint16_t out[512]);
void cmm_combine_matrices(const std::int32_t a[9], const std::int32_t b[9], std::int32_t p[9]);
void cmm_apply_matrix(const std::int32_t p[9], const std::uint8_t in[256],
                      const std::uint16_t out[512], std::uint8_t* nodes, std::uint32_t count,
                      int stride, const int offsets[3]);

// Colour corrections and density scaling.
void corr_primary_damping(std::int32_t* c, std::int32_t* m, std::int32_t* y, std::int32_t p1,
                          std::int32_t p2, std::int32_t p3);
void corr_secondary(std::int32_t* c, std::int32_t* m, std::int32_t* y, std::int32_t p1,
                    std::int32_t p2, std::int32_t p3);
void corr_hue_shift(std::int32_t* c, std::int32_t* m, std::int32_t* y, std::int32_t p1,
                    std::int32_t p2, std::int32_t p3);
void corr_gray_component(std::int32_t* c, std::int32_t* m, std::int32_t* y,
                         const std::uint8_t table[256]);
void corr_user_table_hook(ColorMatchContext* ctx);
void corr_matrix_percent(std::int32_t* r, std::int32_t* g, std::int32_t* b,
                         const std::int16_t matrix[9]);
int density_build_map(std::uint32_t map[256], std::int32_t factor, std::int32_t dotGain255,
                      std::int32_t dotGain0);
int cmm_density_scale(std::uint8_t* lut, std::size_t lutLength, std::int32_t lutBuilder,
                      std::uint8_t* table, std::size_t tableLength, std::uint16_t* gray,
                      std::size_t grayCount, std::int32_t scaleMode, std::int32_t factor,
                      std::int32_t dotGain255, std::int32_t dotGain0);

// ICC source profiles.
int cmm_read_icc_profile(ColorMatchContext* ctx, const std::uint8_t* profile, std::size_t size);
int cmm_rebuild_grid(ColorMatchContext* ctx);
int LinearInterporate_source_16bit(const ColorMatchContext* ctx, std::uint32_t level,
                                   std::uint32_t output[3]);
void TranslateColor_in16bit_out8bit_encdec(const ColorMatchContext* ctx,
                                           const std::uint8_t* lutCopy,
                                           const std::uint32_t decode[256],
                                           const std::uint32_t encode[512], std::uint32_t r,
                                           std::uint32_t g, std::uint32_t b, std::uint8_t* output);
std::uint32_t cmm_dbg_gamma_decode_core(std::uint32_t dotGain0, std::uint32_t dotGain255,
                                        std::uint32_t code);
std::uint8_t conv_encode(std::uint32_t level, const std::uint32_t encode[512]);

}  // extern "C"

#endif  // VRK_ENGINE_COLOUR_CMM_PRIVATE_H
