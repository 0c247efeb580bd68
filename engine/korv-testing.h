// Test seam of the engine handle: the suite can answer the halftone side's
// block requests itself, e.g. to leave one out. Never called by the library.
#ifndef VRK_ENGINE_KORV_TESTING_H
#define VRK_ENGINE_KORV_TESTING_H

#include <cstdint>

namespace korv {

using BlockGetter = const std::uint8_t* (*)(void* resourceContext, int id, int ignored);

// Null restores the built-in store.
void set_block_getter(BlockGetter getter);

}  // namespace korv

#endif  // VRK_ENGINE_KORV_TESTING_H
