// The colour side of the imaging engine: a colour-matching context turns one
// set of colour-matching options and rendering parameters into a device LUT
// (8-bit RGB node values to 8-bit ink amounts) and the side data the
// halftone side reads through ColorMatchInfo.
//
// ColorMatchInfo and its tables are shared with the halftone side
// (engine/base/colour-info.h). A context is created, fed built-in blocks one at
// a time until it names no further id, read, and destroyed. All its memory
// comes from the porting layer's memory handles.
#ifndef VRK_ENGINE_COLOUR_CMM_H
#define VRK_ENGINE_COLOUR_CMM_H

#include <cstddef>
#include <cstdint>

#include "core/port/port.h"
#include "engine/base/colour-info.h"
#include "engine/base/engine-result.h"
#include "engine/base/korv-params.h"

struct ColorMatchContext;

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

extern "C" {

// Creates a context from the options and render parameters; the first id is
// 0 (the item list). Results 0, 257, 258. `reserved` is not read.
int cmm_create_context(const ColorMatchOptions* options, const KorvRenderParams* params,
                       const void* reserved, int* firstId, ColorMatchContext** out);

// The context's ResourceLoader: consumes the block of the id named last
// (unpacked, `size` bytes) and names the next id, -1 when complete.
int cmm_load_resource(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t size,
                      int* nextId);

// The colour side's loader as the engine's pull loop calls it.
int KorvFeedColorResource(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t size,
                          int* nextId);

ColorMatchInfo* cmm_get_info(ColorMatchContext* ctx);
std::int32_t cmm_work_size(const ColorMatchContext* ctx);
int cmm_destroy_context(ColorMatchContext* ctx);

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
