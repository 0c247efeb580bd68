// The packer of built-in resource blocks: the inverse of the store's
// unpacker. It codes under the decoder's own model (same initial code,
// counts and rebuild points), so whatever it writes the decoder reads.
#ifndef VRK_TOOLS_GENERATORS_GEN_RESOURCES_PACKER_H
#define VRK_TOOLS_GENERATORS_GEN_RESOURCES_PACKER_H

#include <cstdint>
#include <string>
#include <vector>

namespace rscgen {

using Bytes = std::vector<std::uint8_t>;

struct PackOptions {
  int chainDepth = 256;  // match candidates tried per position
  bool lazy = true;      // look one byte ahead before taking a match
};

// The stream of `data`: its LE32 size, then the bit stream. `data` must not
// be empty.
Bytes pack_stream(const Bytes& data, const PackOptions& options = {});

// Rewrites a colour table's node-major LUT as planes; false when the table
// has no LUT the unpacker could locate.
bool shuffle_clut(Bytes& table);

// The RscPack container of a block: plain, or a colour table whose LUT is
// stored in planes. The result is checked by unpacking it with the store's
// decoder; on any mismatch `error` says why and the result is empty.
Bytes pack_block(const Bytes& data, bool colourTable, std::string* error);

}  // namespace rscgen

#endif  // VRK_TOOLS_GENERATORS_GEN_RESOURCES_PACKER_H
