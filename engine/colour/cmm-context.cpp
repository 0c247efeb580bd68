// The colour-matching context: creation from the options, the resource pull
// (item list, optional cLUT, conversion cLUT, matrix block and source
// profile, the colour table, then the dot-weight setup's blocks), the
// finishing steps and the teardown.

#include <cstring>

#include "engine/colour/cmm-private.h"
#include "engine/colour/smb-weight.h"

namespace {

// The state names the block that the next cmm_load_resource call will receive. next_block compares
// these values with <=, so the numeric order is the load order. From kStateDotWeight upward the
// value also counts dot-weight blocks, as each of them increments it.
enum LoadState : int {
  kStateIdle = 0,
  kStateItemList = 1,
  kStateAreaClut = 2,
  kStateConvClut = 3,
  kStateMatrix = 4,
  kStateProfile = 5,
  kStateColorTable = 6,
  kStateDotWeight = 7,
};

// Factors are in 1/1024 steps, so 1024 maps v to (v * 1024 + 512) >> 10 = v.
constexpr std::int32_t kUnchangedDensity = 1024;
constexpr std::uint8_t kClearableInk = 10;

// Releases every block in teardown order. Strict: stops at the first
// failure with its code (the caller then runs the best-effort pass).
int teardown(ColorMatchContext* ctx, bool strict, bool* gone) {
  // Shared by the releases below: once a strict release fails, rel does nothing more, so the first
  // failure's code survives to the return.
  int code = 0;
  auto rel = [&](OsMemHandle* h, auto** p) {
    if (code != 0) return;
    if (strict) {
      code = cmm::block_release(h, p);
    } else {
      cmm::block_drop(h, p);
    }
  };
  ColorMatchInfo* info = ctx->info;
  // The info block holds the handles of these blocks, so they must go before the info block
  // itself.
  if (info != nullptr) {
    rel(&info->lutHandle, &info->lut);
    rel(&info->lutCopyHandle, &info->lutCopy);
    rel(&info->icc.clutHandle, &info->icc.clut);
    if (info->grayInk != nullptr) rel(&info->grayInk->tableHandle, &info->grayInk->table);
    // The field is cleared before its block is released, so a second pass after a failure does not
    // reach through grayInk for its table.
    if (code == 0) {
      GrayInkTable* g = info->grayInk;
      info->grayInk = nullptr;
      rel(&info->grayInkHandle, &g);
    }
    rel(&info->inkCurveHandle, &info->inkCurves);
    rel(&info->miscBlobHandle, &info->miscBlob);
    rel(&info->icRateHandle, &info->icRateTable);
    if (code != 0) return code;
    rel(&ctx->infoHandle, &ctx->info);
    if (code != 0) return code;
  }
  // The pointer is cleared before the result is checked. A best-effort pass that follows a failed
  // close therefore does not close the same object twice.
  if (ctx->dotWeight != nullptr) {
    const int r = smb_weight_close(ctx->dotWeight);
    ctx->dotWeight = nullptr;
    if (strict && r != 0) return r;
  }
  // The data of both cLUTs goes first because its handle is stored inside the ClutBlock, which is
  // released further down.
  for (int k = 0; k < 2; ++k) {
    ClutBlock* c = ctx->clut[k];
    if (c == nullptr) continue;
    rel(&c->dataHandle, &c->data);
    if (code == 0) c->channels = 0;
  }
  rel(&ctx->grayAxisHandle, &ctx->grayAxis);
  rel(&ctx->clutHandle[0], &ctx->clut[0]);
  rel(&ctx->clutHandle[1], &ctx->clut[1]);
  if (code != 0) return code;
  // The context's own block goes last; once freed, nothing may touch it.
  OsMemHandle own = ctx->ownHandle;
  if (strict && os_mem_unlock(own) != 0) return kKorvUnlockFailed;
  if (!strict) os_mem_unlock(own);
  *gone = true;
  // The free runs in both modes; strict only decides whether its failure is reported. gone is
  // already set here, so cmm_destroy_context does not start a second pass on the context even when
  // the free fails.
  return os_mem_free(own) != 0 && strict ? kKorvFreeFailed : 0;
}

// The best-effort teardown of every error path: failures are ignored.
void err_ingore_work_free(ColorMatchContext* ctx) {
  bool gone = false;
  teardown(ctx, false, &gone);
}

const std::uint8_t* option_byte(const ColorMatchContext* ctx, std::int32_t key) {
  return static_cast<const std::uint8_t*>(cmm_get_option(&ctx->options, key));
}

// Names the next optional block from `from` on, or the colour table.
void next_block(ColorMatchContext* ctx, int from, int* nextId) {
  // Chooses by fall-through: a stage whose id is -1 is skipped and the next one is tried, ending
  // at the colour table, which is not optional. The caller passes the stage after the one just
  // read, so no stage is offered twice.
  if (from <= kStateAreaClut) {
    const std::uint8_t* area = option_byte(ctx, kCmmOptionAreaClut);
    // The area cLUT needs both an id from the item list and a nonzero option byte; a missing
    // option counts as off.
    if (ctx->clutId != -1 && area != nullptr && *area != 0) {
      const std::uint8_t* which = option_byte(ctx, kCmmOptionArea);
      // Areas 2 and 3 select their own offset. A missing option or another value falls back to
      // offset 1.
      const int k = which == nullptr ? 1 : (*which == 2 ? 2 : (*which == 3 ? 3 : 1));
      ctx->loadState = kStateAreaClut;
      *nextId = ctx->clutId + ctx->areaOffsets[k];
      return;
    }
    // Not loaded, so the build must not apply it.
    ctx->clutId = -1;
  }
  if (from <= kStateConvClut && ctx->convClutId != -1) {
    ctx->loadState = kStateConvClut;
    *nextId = ctx->convClutId;
    return;
  }
  if (from <= kStateMatrix && ctx->matrixId != -1) {
    ctx->loadState = kStateMatrix;
    *nextId = ctx->matrixId;
    return;
  }
  if (from <= kStateProfile && ctx->sourceProfileId != -1) {
    ctx->loadState = kStateProfile;
    *nextId = ctx->sourceProfileId;
    return;
  }
  ctx->loadState = kStateColorTable;
  *nextId = ctx->colorTableId;
}

// Runs once the last block is in, whether that was the colour table or a dot-weight block. The
// density and ink steps change the LUT, so the black curve is sampled after them.
int finish(ColorMatchContext* ctx) {
  ColorMatchInfo* info = ctx->info;
  if (info->tableKind == 0 || cmm_info_query(info, 1) == -1) return kKorvMalformed;
  // gray is null unless both the block and its table exist, which lets the steps below test a
  // single pointer.
  GrayInkTable* gray =
      info->grayInk != nullptr && info->grayInk->table != nullptr ? info->grayInk : nullptr;
  auto* density =
      static_cast<const std::int32_t*>(cmm_get_option(&ctx->options, kCmmOptionDensity));
  // A factor of 1024 is skipped rather than applied, which also spares tables without usable dot
  // gains from the checks in cmm_density_scale.
  if (density != nullptr && *density != kUnchangedDensity) {
    const std::size_t grayCount =
        gray != nullptr ? static_cast<std::size_t>(gray->nodeCount) * gray->channels : 0;
    const int r = cmm_density_scale(
        info->lut, cmm::lut_size(info), info->lutBuilder, info->blackCurve, sizeof info->blackCurve,
        gray != nullptr ? gray->table : nullptr, grayCount, gray != nullptr ? gray->scaleMode : 0,
        *density, info->dotGain255, info->dotGain0);
    if (r != 0) return r;
  }

  const std::uint8_t* clear = option_byte(ctx, kKorvOptionClearInk);
  if (clear != nullptr && *clear == 1) {
    int channel = -1;
    // The search stops at the first channel with the ink, so a second channel with the same id
    // would keep its values.
    for (int m = 0; m < kCmmMaxChannels && m < info->channels && channel < 0; ++m)
      if (info->inkIds[m] == kClearableInk) channel = m;
    if (channel >= 0) {
      const std::size_t c = static_cast<std::size_t>(info->channels);
      const std::size_t bytes = cmm::lut_size(info);
      // LUT amounts are interleaved by channel. With 4 channels and channel 2, this clears bytes
      // 2, 6, 10 and so on.
      for (std::size_t at = static_cast<std::size_t>(channel); at < bytes; at += c)
        info->lut[at] = 0;
      // The gray table has its own channel count, which may be too small to contain this ink.
      if (gray != nullptr && channel < gray->channels) {
        for (int n = 0; n < gray->nodeCount; ++n)
          gray->table[static_cast<std::size_t>(n) * gray->channels + channel] = 0;
      }
    }
  }

  const int black = ctx->blackChannel;
  // One node on the fourth axis means a three-axis table, so the curve comes from 256 neutral
  // pixels. Each is 4 bytes with the components at 1, 2 and 3, which matches the stride and
  // offsets set in color_table_step.
  if (info->nodeCounts[3] == 1) {
    std::uint8_t greys[256 * 4];
    std::uint8_t inks[256 * kCmmMaxChannels];
    for (int i = 0; i < 256; ++i) {
      greys[4 * i] = 0;
      greys[4 * i + 1] = greys[4 * i + 2] = greys[4 * i + 3] = static_cast<std::uint8_t>(i);
    }
    cmm_interp_tetra(ctx, 256, greys, inks, nullptr);
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t k = inks[i * info->channels + black];
      info->blackCurve[i] = info->tableKind == 0 && i != 255 && k == 255 ? 254 : k;
    }
  } else {
    // With a real fourth axis, that axis is walked while the other three stay at 0. The curve is
    // stored reversed: input 0 fills entry 255 and input 255 fills entry 0.
    std::uint8_t out[kCmmMaxChannels];
    for (int i = 0; i < 256; ++i) {
      cmm_interp_point4(info, 0, 0, 0, i, out);
      info->blackCurve[255 - i] = out[black];
    }
  }
  // The option list may go away once the last block is fed.
  ctx->options.optionList = nullptr;
  return 0;
}

// Turns the colour table block into the final LUT, then opens the dot-weight stage. The order is
// fixed: the table must be read before it can be rebuilt on a profile, and the rebuild precedes
// the LUT build and the dot-gain step.
int color_table_step(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t size,
                     int* nextId) {
  ColorMatchInfo* info = ctx->info;
  *nextId = -1;
  // Byte 15 selects the table's form, so at least 16 bytes must be present before it is read.
  if (size < 16) return kKorvMalformed;
  ctx->tableForm = block[15];
  int r = ctx->tableForm == kFormTagged ? cmm_read_tagged_table(ctx, block, size)
                                        : cmm_read_fixed_table(ctx, block, size);
  if (r != 0) return r;
  // A nonzero connection shows that a profile was read. cmm_rebuild_grid refuses to run without
  // this copy, so it is allocated first.
  if (info->icc.connection != 0) {
    r = cmm::block_alloc(cmm::lut_size(info), &info->lutCopyHandle, &info->lutCopy);
    if (r != 0) return r;
  }
  // Pixels are 4 bytes wide with the first byte skipped. finish builds its grey pixels in this
  // layout.
  ctx->pixelStride = 4;
  ctx->offset1 = 1;
  ctx->offset2 = 2;
  ctx->offset3 = 3;
  if (ctx->sourceProfileId != -1) {
    // A profile without a usable A2B tag leaves no cLUT, and then the table stays as it was read.
    if (ctx->render.colorMode != 0 && info->icc.clut != nullptr) {
      r = cmm_rebuild_grid(ctx);
      if (r != 0) return r;
    }
    // The flag starts at 1 in cmm_create_context and a profile's iptg tag can set it to 0. The
    // drop comes after the rebuild, which still resamples the gray table.
    if (info->icc.keepGrayTable == 0) {
      r = cmm::drop_gray_ink_table(info);
      if (r != 0) return r;
    }
  }
  // A four-axis table skips both LUT builds.
  if (ctx->tableForm != kFormFourAxis) {
    if (ctx->options.modeCode == kModeHueCorrections) {
      r = cmm_build_lut_adjusted(ctx);
      if (r != 0) return r;
    }
    r = cmm_build_lut(ctx);
    if (r != 0) return r;
  }
  corr_user_table_hook(ctx);
  // The compensation is the last operand, so it runs only for halftone ids 300 to 399 with method
  // 3 and a dither option below 2. If it then returns false, the load fails.
  if (ctx->halftoneId >= 300 && ctx->halftoneId <= 399 && ctx->render.ditherOption < 2 &&
      ctx->render.method == 3 && !cmm::dot_gain_compensate(info, info->lut, cmm::lut_size(info)))
    return kKorvMalformed;

  ctx->loadState = kStateDotWeight;
  // A weight table from the options replaces the dot-weight blocks, so nextId stays -1 and finish
  // runs in this same call. Otherwise smb_weight_open names the first block to fetch, or -1 when
  // none is needed.
  const void* weights = cmm_get_option(&ctx->options, kCmmOptionWeightTable);
  if (weights != nullptr) {
    info->inkCurveFlag =
        read_weight_table(info->inkCurves, static_cast<const std::uint8_t*>(weights)) == 0 ? 1 : 0;
    *nextId = -1;
  } else {
    info->inkCurveFlag = 0;
    r = smb_weight_open(ctx, &ctx->options, &ctx->render, nextId, &ctx->dotWeight);
    if (r != 0) {
      *nextId = -1;
      return r;
    }
  }
  return *nextId == -1 ? finish(ctx) : 0;
}

}  // namespace

extern "C" {

// The list is a count followed by key and address pairs. With a count of 2, words 1 and 3 are keys
// and words 2 and 4 their addresses. A duplicate key yields its first entry; a null list or a
// count below 1 yields null.
const void* cmm_find_option(std::int32_t key, const KorvWord* list) {
  if (list == nullptr || list[0] < 1) return nullptr;
  const KorvWord n = list[0];
  for (KorvWord i = 0; i < n; ++i)
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the list carries its options' addresses
    if (list[1 + 2 * i] == key) return reinterpret_cast<const void*>(list[2 + 2 * i]);
  return nullptr;
}

// finish clears optionList, so from then on a lookup through the context's options returns null.
const void* cmm_get_option(const ColorMatchOptions* options, std::int32_t key) {
  if (options == nullptr) return nullptr;
  return cmm_find_option(key, options->optionList);
}

// Allocates the context and its fixed blocks and sets up the first load state. On success firstId
// is 0, the item list, which the caller fetches and passes to cmm_load_resource.
int cmm_create_context(const ColorMatchOptions* options, const KorvRenderParams* params,
                       const void*, int* firstId, ColorMatchContext** out) {
  if (firstId == nullptr || out == nullptr) return kKorvBadArgument;
  *firstId = 0;
  *out = nullptr;
  if (options == nullptr || params == nullptr) return kKorvBadArgument;

  OsMemHandle handle = nullptr;
  ColorMatchContext* ctx = nullptr;
  int r = cmm::block_alloc(sizeof(ColorMatchContext), &handle, &ctx);
  if (r != 0) return r;
  // Stored before any further allocation, because the teardown frees the context through this
  // handle.
  ctx->ownHandle = handle;
  ColorMatchInfo* info = nullptr;
  r = cmm::block_alloc(sizeof(ColorMatchInfo), &ctx->infoHandle, &info);
  ctx->info = info;
  if (r == 0) {
    info->ownHandle = ctx->infoHandle;
    r = cmm::block_alloc(sizeof(InkCurveTable), &info->inkCurveHandle, &info->inkCurves);
  }
  // The r == 0 tests chain the allocations: after one fails the rest are skipped and a single
  // error path cleans up.
  for (int k = 0; k < 2 && r == 0; ++k)
    r = cmm::block_alloc(sizeof(ClutBlock), &ctx->clutHandle[k], &ctx->clut[k]);
  if (r == 0) r = cmm::block_alloc(sizeof(GrayInkTable), &info->grayInkHandle, &info->grayInk);
  if (r != 0) {
    err_ingore_work_free(ctx);
    return r;
  }
  info->icc.keepGrayTable = 1;

  // The struct is copied but optionList still points to the caller's list, which must stay valid
  // while blocks are being loaded.
  ctx->options = *options;
  ctx->render = *params;
  // Method 0 is shorthand for method 3 with hue corrections, so later code does not meet 0 in
  // render.method.
  if (ctx->render.method == 0) {
    ctx->render.method = 3;
    ctx->options.modeCode = kModeHueCorrections;
  }
  // mode is a reference, so writing it changes the context's own options. The tests run from weak
  // to strong: kind 1 overrides just the colour type, while kind 4 or input layout 0 resets both
  // values and so cancels hue corrections too.
  std::int32_t& mode = ctx->options.modeCode;
  ctx->colorType = static_cast<std::int16_t>(mode == kModeHueCorrections ? 4 : mode);
  if (ctx->options.managementKind == 1) ctx->colorType = 4;
  if (ctx->options.managementKind == 4 || ctx->render.inputLayout == 0) {
    ctx->colorType = 0;
    mode = 0;
  }
  // -1 marks a block as absent. next_block skips a stage whose id still has this value.
  ctx->clutId = ctx->convClutId = ctx->matrixId = ctx->sourceProfileId = -1;
  for (std::int32_t& id : ctx->extDotWeightIds)
    id = -1;
  ctx->loadState = kStateItemList;
  *out = ctx;
  return 0;
}

// Driven in a loop: the caller fetches the block named by nextId, passes it in and repeats until
// nextId is -1 with a return of 0. A block that fails to load leaves nextId at -1 with a nonzero
// code.
int cmm_load_resource(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t size,
                      int* nextId) {
  if (ctx == nullptr || nextId == nullptr) return kKorvBadArgument;
  // An idle context takes no data in this call; it just asks for block 0.
  if (ctx->loadState == kStateIdle) {
    ctx->loadState = kStateItemList;
    *nextId = 0;
    return 0;
  }
  *nextId = -1;
  if (block == nullptr) return kKorvBadArgument;
  int r = 0;
  switch (ctx->loadState) {
    case kStateItemList: {
      const std::int32_t id = cmm_select_mode_row(ctx, block, size, &r);
      if (r != 0) return r;
      if (id == 0) return kKorvMalformed;
      // A row without a halftone resource list would open an engine whose
      // halftone side has nothing loaded.
      if (ctx->halftoneId == -1) return kKorvMalformed;
      // Rounds down to the thousand: id 12345 gives base 12000.
      ctx->resourceBase = id / 1000 * 1000;
      next_block(ctx, kStateAreaClut, nextId);
      return 0;
    }
    case kStateAreaClut:
      // The state advances through next_block on success alone, so a failed read leaves it where
      // it was.
      r = cmm_read_clut(ctx, block, size, ctx->clut[0]);
      if (r == 0) next_block(ctx, kStateConvClut, nextId);
      return r;
    case kStateConvClut:
      r = cmm_read_clut(ctx, block, size, ctx->clut[1]);
      if (r == 0) next_block(ctx, kStateMatrix, nextId);
      return r;
    case kStateMatrix:
      r = cmm_read_clut_gamma(ctx, block, size);
      if (r == 0) next_block(ctx, kStateProfile, nextId);
      return r;
    case kStateProfile:
      r = cmm_read_icc_profile(ctx, block, size);
      if (r == 0) {
        ctx->loadState = kStateColorTable;
        *nextId = ctx->colorTableId;
      }
      return r;
    case kStateColorTable:
      return color_table_step(ctx, block, size, nextId);
    default:
      break;
  }
  // dotWeight is null once loading has finished or failed, so a surplus block is rejected here.
  if (ctx->loadState < kStateDotWeight || ctx->dotWeight == nullptr) return kKorvMalformed;
  ++ctx->loadState;
  r = smb_weight_load(ctx->dotWeight, block, size, nextId);
  if (r != 0) {
    // Clearing the pointer keeps the teardown from calling smb_weight_close on it after a failed
    // load.
    ctx->dotWeight = nullptr;
    *nextId = -1;
    return r;
  }
  if (*nextId != -1) return 0;
  r = smb_weight_close(ctx->dotWeight);
  ctx->dotWeight = nullptr;
  if (r != 0) return r;
  return finish(ctx);
}

// The external dot-weight ids live in the context and are copied into the info at each call, so a
// caller holding the info from earlier sees them as of the latest call.
ColorMatchInfo* cmm_get_info(ColorMatchContext* ctx) {
  if (ctx == nullptr || ctx->info == nullptr) return nullptr;
  std::memcpy(ctx->info->extDotWeightIds, ctx->extDotWeightIds, sizeof ctx->extDotWeightIds);
  return ctx->info;
}

// Bytes of the LUT; a context without info holds none.
std::int32_t cmm_work_size(const ColorMatchContext* ctx) {
  if (ctx == nullptr || ctx->info == nullptr) return 0;
  const ColorMatchInfo* info = ctx->info;
  // A 17-node cube with 4 channels gives 17 * 4 * 17 * 17 = 19652.
  return info->nodeCounts[0] * info->channels * info->nodeCounts[1] * info->nodeCounts[2];
}

// Tries the strict teardown first to learn the first error, then frees what is left with the
// best-effort pass. The returned code is that of the strict pass, and the context must not be used
// afterwards in either case.
int cmm_destroy_context(ColorMatchContext* ctx) {
  if (ctx == nullptr) return 0;
  bool gone = false;
  const int r = teardown(ctx, true, &gone);
  if (r != 0 && !gone) err_ingore_work_free(ctx);
  return r;
}

int cmm_unlock_info(ColorMatchContext* ctx) {
  if (ctx == nullptr || ctx->info == nullptr) return kKorvUnlockFailed;
  ColorMatchInfo* info = ctx->info;
  // The LUT goes first because its handle is read from the info block, which is unlocked next.
  // Until cmm_lock_info has run, neither pointer may be used.
  if (info->lutHandle != nullptr && os_mem_unlock(info->lutHandle) != 0) return kKorvUnlockFailed;
  if (os_mem_unlock(ctx->infoHandle) != 0) return kKorvUnlockFailed;
  return 0;
}

// Reverses cmm_unlock_info: the info block is locked first, since it holds the LUT's handle. Both
// pointers are stored anew because a block may have another address after relocking.
int cmm_lock_info(ColorMatchContext* ctx) {
  if (ctx == nullptr || ctx->infoHandle == nullptr) return kKorvLockFailed;
  auto* info = static_cast<ColorMatchInfo*>(os_mem_lock(ctx->infoHandle));
  if (info == nullptr) return kKorvLockFailed;
  ctx->info = info;
  if (info->lutHandle != nullptr) {
    auto* lut = static_cast<std::uint8_t*>(os_mem_lock(info->lutHandle));
    if (lut == nullptr) return kKorvLockFailed;
    info->lut = lut;
  }
  return 0;
}

}  // extern "C"
