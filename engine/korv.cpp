// The engine handle: opening one colour-matching context or two and the
// halftone handle with all their resources, halftoning bands of lines, and
// taking it all down again.

#include "engine/korv.h"

#include "engine/colour/cmm-private.h"
#include "engine/colour/cmm.h"
#include "engine/halftone/halftone-private.h"
#include "engine/halftone/halftone.h"
#include "engine/korv-testing.h"
#include "engine/resources/resources.h"

namespace {

// Builds an engine from its parts, runs bands of lines through it and takes it down. KorvOpen
// allocates the common record, opens the colour contexts, creates the halftone handle from the
// first context's info, then pulls the halftone blocks one after another through this getter. A
// failure once the record exists ends in release_all, which copes with a partly built record
// because absent members are null. The getter is shared by the whole process, so replacing it
// affects every engine opened afterwards.
korv::BlockGetter g_get_block = KorvGetResource;

// The three handles, then the handle's own block; every result is ignored
// because this runs only on a path that already failed.
void release_all(KorvCommonHandle* h) {
  if (h->colorContext1) cmm_destroy_context(h->colorContext1);
  if (h->colorContext2) cmm_destroy_context(h->colorContext2);
  if (h->halftone) KorvHtFree(h->halftone);
  h->colorContext1 = nullptr;
  h->colorContext2 = nullptr;
  h->halftone = nullptr;
  // The handle is copied out first because h itself lies in the block being unlocked and freed.
  OsMemHandle own = h->memoryHandle;
  os_mem_unlock(own);
  os_mem_free(own);
}

// Pulls the halftone handle's blocks, starting from the id its creation
// named, until it wants no more.
int load_halftone(HtHandle* ht, void* resourceContext, int id) {
  while (id != -1) {
    const std::uint8_t* block = g_get_block(resourceContext, id, 0);
    if (block == nullptr) return kKorvNoBlock;
    // The loader overwrites id with the next block it wants, which drives the loop until it gives
    // -1. The block is handed back before the result is looked at, so a failed load releases it
    // too.
    const int r = KorvLoadHtResource(ht, block, &id);
    KorvReleaseResource(resourceContext, block);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

namespace korv {

void set_block_getter(BlockGetter getter) {
  g_get_block = getter != nullptr ? getter : KorvGetResource;
}

}  // namespace korv

// clang-format off
const KorvColorInfoRow KorvColorInfo[11] = {
    {1, {0}},
    {4, {1, 2, 3, 0}},
    {3, {1, 2, 3}},
    {6, {1, 2, 3, 0, 4, 5}},
    {7, {1, 2, 3, 0, 4, 5, 6}},
    {4, {1, 2, 3, 0}},
    {7, {1, 2, 3, 0, 4, 5, 7}},
    {7, {1, 2, 3, 0, 8, 9, 10}},
    {6, {1, 2, 3, 0, 8, 9}},
    {8, {1, 2, 3, 0, 4, 5, 7, 11}},
    {8, {1, 2, 3, 12, 8, 9, 10, 13}},
};
// clang-format on

extern "C" {

void error_proc_memory_free(KorvCommonHandle* h) {
  if (h != nullptr) release_all(h);
}

int KorvOpen(KorvCommonHandle** out, int version, const KorvOpenParams* params) {
  if (out == nullptr) return kKorvBadArgument;
  *out = nullptr;
  // The caller's pointer is already null here, so a failed open never leaves a stale handle in it.
  // Only the value 1 in twoContexts asks for a second context; with any other value options2 is
  // not examined.
  if (params == nullptr || version != 1 || params->options1 == nullptr ||
      params->render == nullptr || (params->twoContexts == 1 && params->options2 == nullptr))
    return kKorvBadArgument;

  OsMemHandle own = os_mem_alloc(static_cast<int>(sizeof(KorvCommonHandle)));
  if (own == nullptr) return kKorvAllocFailed;
  auto* h = static_cast<KorvCommonHandle*>(os_mem_lock(own));
  if (h == nullptr) {
    os_mem_free(own);
    return kKorvLockFailed;
  }
  *h = KorvCommonHandle{own, nullptr, nullptr, nullptr};

  // Filled while the first context opens and passed on to ht_create, so that context has to come
  // before the halftone handle.
  ColorMatchInfo* info1 = nullptr;
  int r = cmm_init_with_clear_info(&h->colorContext1, &info1, params->resourceContext,
                                   params->options1, params->render, params->override1);
  if (r == 0 && params->twoContexts == 1) {
    ColorMatchInfo* info2 = nullptr;  // the halftone side follows context 1 only
    r = cmm_init_with_clear_info(&h->colorContext2, &info2, params->resourceContext,
                                 params->options2, params->render, params->override2);
  }
  // Each later step runs only while r is 0, so the first failure code is the one returned. If
  // ht_create leaves the id at -1, no block is pulled.
  int id = -1;
  if (r == 0) r = ht_create(params->render, info1, nullptr, &id, &h->halftone);
  if (r == 0) r = load_halftone(h->halftone, params->resourceContext, id);
  if (r != 0) {
    release_all(h);
    return r;
  }
  ht_set_external_tables(h->halftone, params->externalTable1, params->externalTable2);
  *out = h;
  return 0;
}

int KorvClose(KorvCommonHandle* h) {
  if (h == nullptr) return 0;
  // Each slot is cleared before its context is destroyed, so that release_all, after a failure,
  // does not destroy the same context twice. Whatever the result, h must not be used after this
  // call.
  for (ColorMatchContext** slot : {&h->colorContext1, &h->colorContext2}) {
    ColorMatchContext* ctx = *slot;
    if (ctx == nullptr) continue;
    *slot = nullptr;
    const int r = cmm_destroy_context(ctx);
    if (r != 0) {
      release_all(h);
      return r;
    }
  }
  if (HtHandle* ht = h->halftone) {
    h->halftone = nullptr;
    const int r = KorvHtFree(ht);
    if (r != 0) {
      release_all(h);
      return r;
    }
  }
  OsMemHandle own = h->memoryHandle;
  if (os_mem_unlock(own) != 0) {
    os_mem_free(own);
    return kKorvUnlockFailed;
  }
  return os_mem_free(own) != 0 ? kKorvFreeFailed : 0;
}

int KorvStartPage(KorvCommonHandle* h) {
  if (h == nullptr || h->halftone == nullptr) return kKorvBadArgument;
  ht_reset_page(h->halftone);
  return 0;
}

int KorvHalftoneBand(KorvCommonHandle* h, const std::uint8_t* const in[], std::uint8_t* const out[],
                     std::uint32_t planeStride, int bitPos, std::uint32_t count, std::uint32_t x0,
                     std::uint32_t nLines, std::uint32_t y0, int reserved, const void* extra) {
  if (h == nullptr) return kKorvBadArgument;
  // An empty band succeeds even with null line arrays, since this test comes before theirs.
  if (nLines == 0) return 0;
  if (in == nullptr || out == nullptr || h->halftone == nullptr) return kKorvBadArgument;
  for (std::uint32_t i = 0; i < nLines; ++i) {
    // Each call handles one line but is told the full band height. With y0 = 100 and nLines = 3,
    // the calls get y = 100, 101 and 102. A failure stops the band, leaving the earlier lines
    // already processed.
    const int r = ht_halftone_line(h->halftone, in[i], out[i], planeStride, bitPos, count, x0,
                                   nLines, y0 + i, reserved, extra);
    if (r != 0) return r;
  }
  return 0;
}

std::uint32_t KorvWorkSize(KorvCommonHandle* h) {
  if (h == nullptr) return 0;
  std::uint32_t size = 0;
  // The sum covers the halftone handle and the contexts with their records, but not the common
  // record itself.
  if (h->halftone != nullptr) size += KorvHtWorkSize(h->halftone) + sizeof(HtHandle);
  for (const ColorMatchContext* ctx : {h->colorContext1, h->colorContext2})
    if (ctx != nullptr)
      size += static_cast<std::uint32_t>(cmm_work_size(ctx)) + sizeof(ColorMatchContext);
  return size;
}

int KorvInkCount(std::uint32_t mode) {
  return mode <= 10 ? KorvColorInfo[mode].count : 0;
}

int KorvGetInkList(std::int8_t* buf, int capacity, int version, const KorvOpenParams* params) {
  if (version != 1 || params == nullptr || params->render == nullptr || buf == nullptr)
    return kKorvBadArgument;
  const std::int32_t mode = params->render->colorMode;
  // A negative mode counts as having no inks. Mode 3 gives n = 6 and the ids 1, 2, 3, 0, 4, 5;
  // with a capacity of 5 the result is -1 and buf stays untouched.
  const int n = mode >= 0 ? KorvInkCount(static_cast<std::uint32_t>(mode)) : 0;
  if (n == 0 || n > capacity) return -1;
  for (int i = 0; i < n; ++i)
    buf[i] = static_cast<std::int8_t>(KorvColorInfo[mode].inks[i]);
  return n;
}

}  // extern "C"
