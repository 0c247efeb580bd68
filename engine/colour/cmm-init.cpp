// Creating a colour-matching context with all its resources: the pull loop
// of the Korv interface, and the variant that substitutes option key 1024.

#include <climits>

#include "engine/colour/cmm-private.h"
#include "engine/colour/cmm-testing.h"
#include "engine/resources/resources.h"

namespace {

// The built-in store: blocks come through the resource hooks and are
// unpacked by the store's pull step before the context reads them.
const std::uint8_t* store_block(void* resourceContext, int id, std::size_t* size) {
  const std::uint8_t* block = KorvGetResource(resourceContext, id, 0);
  *size = rsc_block_size(block);
  return block;
}
// The store's pull step; a block the store did not hand out is refused
// with 768.
int store_load(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t, int* nextId) {
  const RscSizedLoader loader = [](void* o, const std::uint8_t* b, std::uint32_t n, int* id) {
    return KorvFeedColorResource(static_cast<ColorMatchContext*>(o), b, n, id);
  };
  return rsc_load_step(ctx, loader, block, rsc_block_size(block), nextId);
}

const CmmBlockSource kBuiltinSource = {store_block, KorvReleaseResource, store_load};
const CmmBlockSource* g_source = &kBuiltinSource;

// Option lists longer than this are refused rather than copied.
constexpr KorvWord kMaxOptionPairs = 1 << 16;

}  // namespace

namespace cmm {

const CmmBlockSource& builtin_block_source() {
  return kBuiltinSource;
}

void set_block_source(const CmmBlockSource* source) {
  g_source = source != nullptr ? source : &kBuiltinSource;
}

}  // namespace cmm

extern "C" {

int KorvFeedColorResource(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t size,
                          int* nextId) {
  return cmm_load_resource(ctx, block, size, nextId);
}

int cmm_init_core(ColorMatchContext** ctx, ColorMatchInfo** info, void* resourceContext,
                  const ColorMatchOptions* opts, const KorvRenderParams* render) {
  if (info == nullptr) return kKorvBadArgument;
  *info = nullptr;
  if (ctx == nullptr || opts == nullptr || render == nullptr) return kKorvBadArgument;
  int id = -1;
  int r = cmm_create_context(opts, render, nullptr, &id, ctx);
  if (r != 0) return r;
  const CmmBlockSource* source = g_source;
  while (id != -1) {
    std::size_t size = 0;
    const std::uint8_t* block = source->get(resourceContext, id, &size);
    if (block == nullptr) return kKorvNoBlock;
    r = source->load(*ctx, block, size, &id);
    source->release(resourceContext, block);
    if (r != 0) return r;
  }
  *info = cmm_get_info(*ctx);
  return 0;
}

int cmm_init_with_clear_info(ColorMatchContext** ctx, ColorMatchInfo** info, void* resourceContext,
                             const ColorMatchOptions* opts, const KorvRenderParams* render,
                             int override) {
  if (info == nullptr) return kKorvBadArgument;
  *info = nullptr;
  if (ctx == nullptr || opts == nullptr || render == nullptr) return kKorvBadArgument;
  const KorvWord* list = opts->optionList;
  // A list with no pairs gives no values; there is nothing to substitute.
  if (list == nullptr || list[0] < 1)
    return cmm_init_core(ctx, info, resourceContext, opts, render);
  const KorvWord n = list[0];
  if (n > kMaxOptionPairs) return kKorvBadArgument;

  // Count, pairs, trailing word, and one more word holding the flag byte, so
  // the byte lives exactly as long as the list.
  const std::size_t words = static_cast<std::size_t>(2 * n + 3);
  OsMemHandle handle = nullptr;
  KorvWord* copy = nullptr;
  int r = cmm::block_alloc(words * sizeof(KorvWord), &handle, &copy);
  if (r != 0) return r;
  auto* flag = reinterpret_cast<std::uint8_t*>(copy + words - 1);
  *flag = static_cast<std::uint8_t>(override & 0xFF);
  copy[0] = n;
  for (KorvWord i = 0; i < n; ++i) {
    copy[1 + 2 * i] = list[1 + 2 * i];
    copy[2 + 2 * i] =
        list[1 + 2 * i] == kKorvOptionClearInk ? reinterpret_cast<KorvWord>(flag) : list[2 + 2 * i];
  }
  copy[1 + 2 * n] = list[1 + 2 * n];

  ColorMatchOptions local = *opts;
  local.optionList = copy;
  r = cmm_init_core(ctx, info, resourceContext, &local, render);
  const int released = cmm::block_release(&handle, &copy);
  if (released != 0) cmm::block_drop(&handle, &copy);
  return r != 0 ? r : released;
}

}  // extern "C"
