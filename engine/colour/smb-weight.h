// The colour side's dot-weight setup: after the colour table the context
// hands over to it, and it pulls its own blocks through the same loader
// protocol until it names no further id.
#ifndef VRK_ENGINE_COLOUR_SMB_WEIGHT_H
#define VRK_ENGINE_COLOUR_SMB_WEIGHT_H

#include <cstddef>
#include <cstdint>

#include "engine/colour/cmm.h"

struct SmbWeightWork;

extern "C" {

// Creates the setup and names its first id (-1: nothing to load).
int smb_weight_open(ColorMatchContext* ctx, const ColorMatchOptions* options,
                    const KorvRenderParams* render, int* nextId, SmbWeightWork** work);
// Consumes one block; on an error the setup has released itself.
int smb_weight_load(SmbWeightWork* work, const std::uint8_t* block, std::size_t size, int* nextId);
int smb_weight_close(SmbWeightWork* work);

// Reads option 560's per-ink weight table: 0, or 1 / 2 for a refused table.
int read_weight_table(InkCurveTable* table, const std::uint8_t* data);

}  // extern "C"

#endif  // VRK_ENGINE_COLOUR_SMB_WEIGHT_H
