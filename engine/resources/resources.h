// The built-in resource store of the imaging engine: constant blocks by id,
// the packed-block container and the pull step that hands one unpacked
// block to an engine object's loader.
//
// Every block travels with its length. The store keeps both for each id,
// the unpacker returns both, and a loader is given both, so no reader has
// to trust a count read from the block to know where the block ends.
#ifndef VRK_ENGINE_RESOURCES_RESOURCES_H
#define VRK_ENGINE_RESOURCES_RESOURCES_H

#include <cstddef>
#include <cstdint>

#include "engine/base/engine-result.h"
#include "engine/resources/rsc-codec.h"

// The ids of the store fall into three tables: up to 204, 205 to 309 and
// 310 to 999. No id above 999 has a block.
constexpr std::uint32_t kRscLowTableLast = 204;
constexpr std::uint32_t kRscMidTableLast = 309;
constexpr std::uint32_t kRscHighTableLast = 999;

// A block and the number of bytes it holds.
struct RscBlock {
  const std::uint8_t* data;
  std::uint32_t size;
};

// The block of an id, as stored (packed or not); {null, 0} when absent.
RscBlock rsc_find_block(std::uint32_t id);

// The length of a block that GetResourceBlock handed out, found by its
// address; 0 for any other pointer.
std::uint32_t rsc_block_size(const std::uint8_t* block);

// Allocates a zero-filled decoder: 0, or 257 / 258.
int rsc_open(RscDecoder** out);

// Gives the usable form of a block of `size` bytes: the block itself when
// it is stored, else its unpacked bytes in the decoder's cache (valid until
// the next unpack or rsc_close). 0, -200 when it does not unpack, -300 for
// a malformed colour table, 768 when the container claims more bytes than
// the block holds, 257 to 260 for memory failures.
int rsc_unpack(RscDecoder* d, const std::uint8_t* block, std::uint32_t size,
               const std::uint8_t** out, std::uint32_t* outSize);

// Rewrites a colour table's LUT from planes (all nodes of channel 0, then
// channel 1, ...) into node order: 0, -300, or 257 to 260.
int rsc_unshuffle_clut(std::uint8_t* table, int length);

// Releases the cache and the decoder: 0, 259, 260.
int rsc_close(RscDecoder* d);

// A loader that is told how long its block is.
using RscSizedLoader = int (*)(void* object, const std::uint8_t* block, std::uint32_t size,
                               int* nextId);

// One pull step: unpacks the block in a fresh decoder, hands the usable
// bytes to the loader, closes the decoder. The loader's failure, else the
// close result. The unpacked bytes die with the decoder, so a loader keeps
// copies of what it needs.
int rsc_load_step(void* object, RscSizedLoader loader, const std::uint8_t* block,
                  std::uint32_t size, int* nextId);

// The pull convention of the engine's objects: a loader consumes one
// unpacked block of `size` bytes and names the next id it wants (-1: no
// more). Creating the object names the first id. The size travels with the
// block so that every reader can check what it reads.
using ResourceLoader = int (*)(void* object, const std::uint8_t* block, std::size_t size,
                               int* nextId);

extern "C" {
const std::uint8_t* GetResourceBlock(std::uint32_t id);

// The resource hooks of an engine: the built-in block of an id (null when
// there is none; the context and the third argument are not read), and its
// release, which has nothing to do for built-in blocks.
const std::uint8_t* KorvGetResource(void* resourceContext, int id, int ignored);
void KorvReleaseResource(void* resourceContext, const std::uint8_t* block);
}

#endif  // VRK_ENGINE_RESOURCES_RESOURCES_H
