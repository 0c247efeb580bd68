// Test seam of the colour side: where cmm_init_core takes its blocks from.
// The library itself never calls it.
#ifndef VRK_ENGINE_COLOUR_CMM_TESTING_H
#define VRK_ENGINE_COLOUR_CMM_TESTING_H

#include <cstddef>
#include <cstdint>

#include "engine/colour/cmm.h"

struct CmmBlockSource {
  // The block of `id` with its size, or null when there is none.
  const std::uint8_t* (*get)(void* resourceContext, int id, std::size_t* size);
  void (*release)(void* resourceContext, const std::uint8_t* block);
  // One pull step: unpack when needed and feed the context.
  int (*load)(ColorMatchContext* ctx, const std::uint8_t* block, std::size_t size, int* nextId);
};

namespace cmm {

// The source cmm_init_core uses unless a test replaces it.
const CmmBlockSource& builtin_block_source();

// Replaces the source; null restores the built-in one. The source must
// outlive its use.
void set_block_source(const CmmBlockSource* source);

}  // namespace cmm

#endif  // VRK_ENGINE_COLOUR_CMM_TESTING_H
