// LUT builds: every node of the colour table's grid is moved through the
// optional cLUT blocks, the matrix-and-gamma step and the image adjustment
// (and, in colour-matching mode 2, the per-hue corrections), and the table
// is interpolated at the moved colour.
//
// Node lists are 4-byte pixels x, R, G, B; the context's pixel stride and
// component offsets are 4, 1, 2, 3 while building.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/colour/cmm-private.h"
#include "engine/colour/enh.h"

namespace {

// Stride and layout belong together: layout 3 stands for four bytes a pixel with the colour
// starting at byte 1, which is how fill_row writes a node and how cmm_build_gray_curve reads
// layout 3.
constexpr int kNodeStride = 4;
constexpr int kNodeLayout = 3;  // x, R, G, B
// Gamma base for item lists below version 500; newer lists use the context's tableGamma.
constexpr int kOldGammaBase = 150;
constexpr int kMaxAdjustedChannels = 8;
constexpr int kMaxAdjustedNodes = 17;

// Work blocks of one build, released together on every exit.
struct MemManager {
  // A null handle means there is nothing to release, so a build may stop after any allocation and
  // still hand the whole record to mem_free_proc1.
  OsMemHandle lutHandle = nullptr;
  std::uint8_t* lut = nullptr;
  OsMemHandle nodesHandle = nullptr;
  std::uint8_t* nodes = nullptr;
  OsMemHandle outputHandle = nullptr;
  std::uint8_t* output = nullptr;
  OsMemHandle scratchHandle = nullptr;
  std::uint8_t* scratch = nullptr;
  EnhContext* enh = nullptr;
  // Set only once enh_create has succeeded, so a failed create is not followed by enh_destroy.
  bool enhOpen = false;
};

// Releases everything still held; the first failure is the result.
int mem_free_proc1(MemManager* mm) {
  // Later releases still run after a failure; only the first non-zero code is kept.
  int first = 0;
  auto keep = [&first](int r) {
    if (first == 0) first = r;
  };
  if (mm->enhOpen) {
    keep(enh_destroy(mm->enh));
    mm->enh = nullptr;
    mm->enhOpen = false;
  }
  std::uint8_t** ptrs[4] = {&mm->lut, &mm->nodes, &mm->output, &mm->scratch};
  OsMemHandle* handles[4] = {&mm->lutHandle, &mm->nodesHandle, &mm->outputHandle,
                             &mm->scratchHandle};
  for (int k = 0; k < 4; ++k) {
    // When the unlock fails, block_release leaves the handle set, and block_drop then frees the
    // block. When the free fails, the handle is already null and block_drop does nothing.
    const int r = cmm::block_release(handles[k], ptrs[k]);
    if (r != 0) cmm::block_drop(handles[k], ptrs[k]);
    keep(r);
  }
  return first;
}

// The caller's code wins: a failure while releasing is not reported, so the cause of the abort is
// not masked.
int fail(MemManager* mm, int code) {
  mem_free_proc1(mm);
  return code;
}

// Writes the g3 nodes that share positions i and j. With the callers' i, j loops the third axis
// runs fastest, the same order as the LUT, so node n of the list belongs to LUT entry n.
void fill_row(const ColorMatchInfo* info, int i, int j, std::uint8_t* nodes) {
  for (int k = 0; k < info->nodeCounts[2]; ++k) {
    std::uint8_t* p = nodes + static_cast<std::size_t>(k) * kNodeStride;
    p[0] = 0;
    p[1] = info->nodePositions[0][i];
    p[2] = info->nodePositions[1][j];
    p[3] = info->nodePositions[2][k];
  }
}

// Swaps the new LUT in for the old one.
int install_lut(ColorMatchInfo* info, MemManager* mm) {
  // If this release fails, the new LUT still belongs to mm and the caller's fail() frees it.
  int r = cmm::block_release(&info->lutHandle, &info->lut);
  if (r != 0) return r;
  info->lut = mm->lut;
  info->lutHandle = mm->lutHandle;
  // Ownership has moved to info; without clearing these, mem_free_proc1 would free the LUT just
  // installed.
  mm->lut = nullptr;
  mm->lutHandle = nullptr;
  return 0;
}

// The matrix-and-gamma step on `count` nodes.
int apply_matrix_step(ColorMatchContext* ctx, std::uint8_t* scratch, std::uint8_t* nodes,
                      std::uint32_t count) {
  // The scratch block holds the 256 input bytes followed by 512 16-bit output values, 1280 bytes
  // in all, as cmm_build_lut allocates it.
  std::uint8_t* in = scratch;
  auto* out = reinterpret_cast<std::uint16_t*>(scratch + 256);
  std::int32_t p[9];
  cmm_build_gamma_tables(ctx->tableGamma, ctx->blockGamma, in, out);
  cmm_combine_matrices(ctx->sourceMatrix, ctx->blockMatrix, p);
  const int offsets[3] = {ctx->offset1, ctx->offset2, ctx->offset3};
  cmm_apply_matrix(p, in, out, nodes, count, ctx->pixelStride, offsets);
  return 0;
}

}  // namespace

extern "C" {

// The input table raises 0..255 to tableGamma / 100, the output table raises 0..511 to 100 /
// blockGamma, both rounded to nearest. With both gammas at 200, in[128] is 64 and out[128] is 256.
// blockGamma is a divisor and must not be 0.
void cmm_build_gamma_tables(std::int32_t tableGamma, std::int32_t blockGamma, std::uint8_t in[256],
                            std::uint16_t out[512]) {
  const long double a = tableGamma / 100.0L;
  const long double b = 100.0L / blockGamma;
  for (int v = 0; v < 256; ++v)
    in[v] = static_cast<std::uint8_t>(255 * std::pow(v / 255.0L, a) + 0.5L);
  for (int v = 0; v < 512; ++v)
    out[v] = static_cast<std::uint16_t>(511 * std::pow(v / 511.0L, b) + 0.5L);
}

// Forms the product a x b in 64 bits and shifts it down by 14. For the result to be 4.12, the
// fraction bits of the two inputs must add up to 26.
void cmm_combine_matrices(const std::int32_t a[9], const std::int32_t b[9], std::int32_t p[9]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      std::int64_t sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += static_cast<std::int64_t>(a[r * 3 + k]) * b[k * 3 + c];
      p[r * 3 + c] = static_cast<std::int32_t>(sum >> 14);
    }
  }
  // Grey balance: each row is pulled to a sum of 4096 (1.0 in 4.12).
  for (int r = 0; r < 3; ++r) {
    // A row sum of 4096 makes equal R, G and B come out equal. The gap is split evenly over the
    // three entries: a sum of 4000 adds 32 to each and gives 4096. Rounding can leave the sum off
    // by one: 4100 subtracts 1 from each and gives 4097.
    const std::int64_t s = static_cast<std::int64_t>(p[r * 3]) + p[r * 3 + 1] + p[r * 3 + 2];
    std::int32_t d;
    if (s > 4096)
      d = -static_cast<std::int32_t>((s - 4096) / 3.0L + 0.5L);
    else
      d = static_cast<std::int32_t>((4096 - s) / 3.0L + 0.5L);
    for (int c = 0; c < 3; ++c)
      p[r * 3 + c] += d;
  }
}

// Works in place on three components of each node; any other byte of the pixel is left alone.
void cmm_apply_matrix(const std::int32_t p[9], const std::uint8_t in[256],
                      const std::uint16_t out[512], std::uint8_t* nodes, std::uint32_t count,
                      int stride, const int offsets[3]) {
  for (std::uint32_t n = 0; n < count; ++n) {
    std::uint8_t* node = nodes + static_cast<std::size_t>(n) * stride;
    // All three inputs are read before the first write, since each output needs the unmodified
    // colour.
    const std::int64_t rgb[3] = {in[node[offsets[0]]], in[node[offsets[1]]], in[node[offsets[2]]]};
    for (int x = 0; x < 3; ++x) {
      // An 8-bit value times 4.12 has 20 bits for the range below 256.0, so 0x100000 is the first
      // value too large. The shift by 11 leaves a 9-bit index into out: for a grey of 128 and a
      // row sum of 4096, 524288 >> 11 is 256, and an output gamma of 100 turns that back into 128.
      std::int64_t v = rgb[0] * p[x * 3] + rgb[1] * p[x * 3 + 1] + rgb[2] * p[x * 3 + 2];
      if (v >= 0x100000)
        v = 511;
      else if (v < 0)
        v = 0;
      else
        v >>= 11;
      node[offsets[x]] = static_cast<std::uint8_t>(out[v] >> 1);
    }
  }
}

// Resamples the neutral-axis ink table at greys moved by the image adjustment, keeping its node
// count and positions. Returns 1024, which is no failure, when the table cannot be kept;
// cmm_build_lut then drops it. The caller must make sure that info->grayInk and its table exist.
int cmm_build_gray_curve(ColorMatchContext* ctx, EnhContext* enh, const ColorMatchOptions* options,
                         int layout, int gammaBase) {
  GrayInkTable* gray = ctx->info->grayInk;
  // A colour balance tints the greys, so amounts stored for neutral colours no longer fit.
  if (options->modeCode == kModeNoGrayTable || options->cyanBalance != 0 ||
      options->magentaBalance != 0 || options->yellowBalance != 0)
    return 1024;
  // `first` is the byte where the three colour components start within a pixel.
  int stride, first;
  switch (layout) {
    case 1:
    case 2:
      stride = 3, first = 0;
      break;
    case 3:
      stride = 4, first = 1;
      break;
    case 7:
      stride = 4, first = 0;
      break;
    default:
      return kKorvBadLayout;
  }
  const std::uint32_t count = static_cast<std::uint32_t>(gray->nodeCount);
  const int c = gray->channels;
  OsMemHandle nodesHandle = nullptr, outHandle = nullptr;
  std::uint8_t* nodes = nullptr;
  std::uint16_t* out = nullptr;
  int r = cmm::block_alloc(static_cast<std::size_t>(count) * stride, &nodesHandle, &nodes);
  if (r != 0) return r;
  r = cmm::block_alloc(static_cast<std::size_t>(count) * c * sizeof(std::uint16_t), &outHandle,
                       &out);
  if (r != 0) {
    cmm::block_drop(&nodesHandle, &nodes);
    return r;
  }
  for (std::uint32_t n = 0; n < count; ++n)
    std::memset(nodes + static_cast<std::size_t>(n) * stride + first, gray->positions[n], 3);
  const std::int32_t sharpness = 0;
  // The LUT's own adjustment context is reused here with another gamma base, so the LUT nodes must
  // have been adjusted before this call.
  r = enh_rebuild_tables(options, &sharpness, layout, enh, gammaBase);
  // The first and last grey stay unmoved. The test also keeps the unsigned count - 2 from wrapping
  // for tables of one or two nodes.
  if (r == 0 && count > 2) r = enh_apply_tables(enh, count - 2, nodes + stride, nodes + stride);
  if (r == 0) {
    // Sample the table at each adjusted grey; its first component lies at
    // `first` in every layout.
    cmm::sample_gray(gray, count, nodes, stride, first, out);
  }
  cmm::block_drop(&nodesHandle, &nodes);
  if (r != 0) {
    cmm::block_drop(&outHandle, &out);
    return r;
  }
  // The old table goes only now, because sample_gray reads it to fill the new one.
  r = cmm::block_release(&gray->tableHandle, &gray->table);
  if (r != 0) {
    cmm::block_drop(&outHandle, &out);
    return r;
  }
  gray->table = out;
  gray->tableHandle = outHandle;
  return 0;
}

// Moves the grid nodes step by step in one list, interpolates the current LUT at the results and
// swaps the new LUT in last. A failure before install_lut leaves the old LUT in use, though the
// neutral-axis ink table may already have been replaced or dropped.
int cmm_build_lut(ColorMatchContext* ctx) {
  ColorMatchInfo* info = ctx->info;
  // The builds work on three axes; a fourth would change every node stride.
  if (info->lut == nullptr || info->nodeCounts[3] != 1) return kKorvMalformed;
  const int g1 = info->nodeCounts[0], g2 = info->nodeCounts[1], g3 = info->nodeCounts[2];
  const int c = info->channels;
  const std::uint32_t count = static_cast<std::uint32_t>(g1 * g2 * g3);
  MemManager mm;
  int r = cmm::block_alloc(256 + 512 * sizeof(std::uint16_t), &mm.scratchHandle, &mm.scratch);
  if (r != 0) return r;
  r = cmm::block_alloc(static_cast<std::size_t>(count) * c, &mm.lutHandle, &mm.lut);
  if (r != 0) return fail(&mm, r);

  // A copy, so that the raised saturation does not stay in the context and add up over repeated
  // builds.
  ColorMatchOptions options = ctx->options;
  // The sum is capped at 50: saturation 40 with a boost of 20 gives 50.
  if (options.modeCode == kModeHueCorrections && options.managementKind == 0)
    options.saturation = std::min(50, options.saturation + ctx->vividBoost);
  const std::int32_t sharpness = 0;

  // Lists from version 500 on carry the table's gamma and the optional
  // blocks; older ones build against gamma 150 alone.
  const bool modern = ctx->itemListVersion >= 500;
  r = enh_create(&options, &sharpness, kNodeLayout, &mm.enh,
                 modern ? ctx->tableGamma : kOldGammaBase);
  if (r != 0) return fail(&mm, r);
  mm.enhOpen = true;
  r = cmm::block_alloc(static_cast<std::size_t>(count) * kNodeStride, &mm.nodesHandle, &mm.nodes);
  if (r == 0)
    r = cmm::block_alloc(static_cast<std::size_t>(count) * c, &mm.outputHandle, &mm.output);
  if (r != 0) return fail(&mm, r);
  for (int i = 0; i < g1; ++i)
    for (int j = 0; j < g2; ++j)
      fill_row(info, i, j, mm.nodes + static_cast<std::size_t>(i * g2 + j) * g3 * kNodeStride);

  int step = 0;
  // The second block works on the output of the first. An id of -1 means no block is wanted; an id
  // whose block is absent fails the build.
  for (int k = 0; k < 2 && step == 0 && modern; ++k) {
    const std::int32_t id = k == 0 ? ctx->clutId : ctx->convClutId;
    if (id == -1) continue;
    const ClutBlock* clut = ctx->clut[k];
    step =
        clut == nullptr || clut->data == nullptr ? 1 : cmm_interp_clut(ctx, mm.nodes, count, clut);
  }
  if (step == 0 && modern && ctx->matrixId != -1)
    step = apply_matrix_step(ctx, mm.scratch, mm.nodes, count);
  // The first node of the table and its last keep their colours.
  if (step == 0 && count > 2)
    step = enh_apply(mm.enh, count - 2, mm.nodes + kNodeStride, mm.nodes + kNodeStride, 0, 0);
  if (step == 0) step = cmm_interp_tetra(ctx, count, mm.nodes, mm.output, nullptr);
  // Whichever step failed, the caller gets 1.
  if (step != 0) return fail(&mm, 1);

  if (modern && info->grayInk != nullptr && info->grayInk->table != nullptr) {
    r = cmm_build_gray_curve(ctx, mm.enh, &options, kNodeLayout, info->grayInk->value);
    // Keeping the old table after a 1024 would leave neutral inks that disagree with the adjusted
    // LUT.
    if (r == 1024) {
      r = cmm::drop_gray_ink_table(info);
      if (r != 0) return fail(&mm, r);
    } else if (r != 0) {
      return fail(&mm, kKorvLockFailed);
    }
  }
  std::memcpy(mm.lut, mm.output, static_cast<std::size_t>(count) * c);

  // Closed before the swap so that a failure here still keeps the old LUT; the cleared flag stops
  // fail() from destroying it again.
  r = enh_destroy(mm.enh);
  mm.enh = nullptr;
  mm.enhOpen = false;
  if (r != 0) return fail(&mm, r);
  r = install_lut(info, &mm);
  if (r != 0) return fail(&mm, r);
  // The new LUT is already installed here, so a non-zero result reports only a failed release of
  // the work blocks.
  return mem_free_proc1(&mm);
}

// Applies the per-hue corrections to the grid nodes as ink amounts, then interpolates the current
// LUT there. It uses neither the image adjustment nor the cLUT and matrix steps.
int cmm_build_lut_adjusted(ColorMatchContext* ctx) {
  ColorMatchInfo* info = ctx->info;
  // With a Lab profile there is no RGB colour to correct.
  if (info->icc.connection == 1) return kKorvMalformed;
  const int g1 = info->nodeCounts[0], g2 = info->nodeCounts[1], g3 = info->nodeCounts[2];
  const int c = info->channels;
  if (info->lut == nullptr || info->nodeCounts[3] != 1 || c > kMaxAdjustedChannels ||
      g3 > kMaxAdjustedNodes)
    return kKorvMalformed;
  MemManager mm;
  int r = cmm::block_alloc(static_cast<std::size_t>(g1) * g2 * g3 * c, &mm.lutHandle, &mm.lut);
  if (r != 0) return r;

  // Form '3' always takes the gray-component step, and forms from '5' up take it unless the first
  // parameter is 255; form '4' does not.
  const bool gcr = ctx->tableForm == '3' || (ctx->tableForm >= '5' && ctx->grayComponent[0] != 255);
  const bool diagonal = info->rgbInput == 1 && ctx->tableForm != '1' && ctx->grayAxisLoaded != 0;
  const std::uint32_t count = static_cast<std::uint32_t>(g1 * g2 * g3);
  r = cmm::block_alloc(static_cast<std::size_t>(count) * kNodeStride, &mm.nodesHandle, &mm.nodes);
  if (r != 0) return fail(&mm, r);
  for (int i = 0; i < g1; ++i)
    for (int j = 0; j < g2; ++j)
      fill_row(info, i, j, mm.nodes + static_cast<std::size_t>(i * g2 + j) * g3 * kNodeStride);
  if (ctx->options.managementKind == 0) {
    for (std::uint32_t n = 0; n < count; ++n) {
      std::uint8_t* p = mm.nodes + static_cast<std::size_t>(n) * kNodeStride;
      // The corrections work on C, M, Y, the complements of R, G, B, and each takes the result of
      // the one before, so their order matters.
      std::int32_t cc = 255 - p[1], m = 255 - p[2], y = 255 - p[3];
      if (gcr) corr_gray_component(&cc, &m, &y, ctx->grayComponent);
      corr_primary_damping(&cc, &m, &y, ctx->primaryDamping[0], ctx->primaryDamping[1],
                           ctx->primaryDamping[2]);
      corr_secondary(&cc, &m, &y, ctx->secondary[0], ctx->secondary[1], ctx->secondary[2]);
      corr_hue_shift(&cc, &m, &y, ctx->hueShift[0], ctx->hueShift[1], ctx->hueShift[2]);
      // The corrections must leave amounts within 0..255, because the cast wraps: an amount of -1
      // would turn into 0 instead of 255.
      p[1] = static_cast<std::uint8_t>(255 - cc);
      p[2] = static_cast<std::uint8_t>(255 - m);
      p[3] = static_cast<std::uint8_t>(255 - y);
    }
  }
  if (cmm_interp_tetra(ctx, count, mm.nodes, mm.lut, nullptr) != 0) return fail(&mm, 1);
  // The neutral axis takes the table's own gray-axis inks.
  if (diagonal) {
    // Overwrites the nodes (i, i, i), so it has to follow the interpolation. With 17 nodes an
    // axis, i = 1 is node (17 + 1) * 17 + 1 = 307. The loop ends with the shortest axis.
    for (int i = 0; i < g1 && i < g2 && i < g3; ++i)
      std::memcpy(mm.lut + ((static_cast<std::size_t>(i) * g2 + i) * g3 + i) * c,
                  ctx->grayAxis + static_cast<std::size_t>(i) * c, static_cast<std::size_t>(c));
  }
  r = install_lut(info, &mm);
  if (r != 0) return fail(&mm, r);
  return mem_free_proc1(&mm);
}

// Resamples the LUT to n nodes on each axis, all axes sharing the same positions. On an allocation
// failure or bad argument the table is unchanged.
int cmm_regrid_lut(ColorMatchInfo* table, int n, const std::uint8_t* positions) {
  if (table == nullptr || table->lut == nullptr || positions == nullptr ||
      !cmm::positions_valid(positions, n, 255))
    return kKorvBadArgument;
  // A node count of 1 on the fourth axis marks a three-axis table.
  const bool four = table->nodeCounts[3] != 1;
  const int axes = four ? 4 : 3;
  const int c = table->channels;
  std::size_t nodes = 1;
  for (int a = 0; a < axes; ++a)
    nodes *= static_cast<std::size_t>(n);
  OsMemHandle handle = nullptr;
  std::uint8_t* lut = nullptr;
  int r = cmm::block_alloc(nodes * c, &handle, &lut);
  if (r != 0) return r;
  for (std::size_t node = 0; node < nodes; ++node) {
    // Splits the node number into base-n digits, last axis fastest: with n = 17 and three axes,
    // node 307 gives 1, 1, 1.
    int idx[4] = {0, 0, 0, 0};
    std::size_t rest = node;
    for (int a = axes - 1; a >= 0; --a) {
      idx[a] = static_cast<int>(rest % static_cast<std::size_t>(n));
      rest /= static_cast<std::size_t>(n);
    }
    std::uint8_t* o = lut + node * c;
    if (four)
      cmm_interp_point4(table, positions[idx[0]], positions[idx[1]], positions[idx[2]],
                        positions[idx[3]], o);
    else
      cmm_interp_point3(table, positions[idx[0]], positions[idx[1]], positions[idx[2]], o);
  }
  // The interpolation above reads the old LUT with its old counts and positions, so all of them
  // are replaced only after the loop.
  r = cmm::block_release(&table->lutHandle, &table->lut);
  if (r != 0) {
    cmm::block_drop(&handle, &lut);
    return r;
  }
  table->lut = lut;
  table->lutHandle = handle;
  for (int a = 0; a < axes; ++a) {
    table->nodeCounts[a] = n;
    std::memcpy(table->nodePositions[a], positions, static_cast<std::size_t>(n));
  }
  return 0;
}

}  // extern "C"
