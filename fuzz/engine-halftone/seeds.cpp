// Seeds of the halftone handle: a mode byte (bits 0-2 zero for colour, 3-5
// the resolution, 6-7 the dot mode and the last argument), four blocks
// each after its 16-bit length (id list, LUT nodes, threshold matrix, dot
// weights; an empty one is the test default), then a line of input.

#include <vector>

#include "fuzz/seeds/seeds.h"
#include "tools/testing/ht-test-support.h"

namespace {

using fuzzseeds::Bytes;

Bytes Input(std::uint8_t mode, const std::vector<Bytes>& blocks) {
  Bytes b = {mode};
  for (std::size_t i = 0; i < 4; ++i) {
    const Bytes empty;
    const Bytes& block = i < blocks.size() ? blocks[i] : empty;
    fuzzseeds::Put16le(b, static_cast<unsigned>(block.size()));
    fuzzseeds::Append(b, block);
  }
  for (int x = 0; x < 6 * 64; ++x)
    b.push_back(static_cast<std::uint8_t>(x * 5));
  return b;
}

void Halftone(fuzzseeds::Maker& m) {
  m.Corpus("colour-360x120", Input(0x00, {}));
  m.Corpus("mono-720-two-sizes", Input(0x01 | 3 << 3 | 1 << 5, {}));
  m.Corpus("mono-2880x1440-dot18", Input(0x01 | 5 << 3 | 2 << 5 | 0x80, {}));
  m.CorpusFromWriter(
      "mono-16x16-matrix",
      Input(0x01 | 1 << 3,
            {{}, {}, httest::byte_header_matrix(16, 16, httest::rank_cells(16, 16))}));
  m.CorpusFromWriter("colour-own-blocks",
                     Input(0x08, {httest::model_id_list(),
                                  httest::model_node_table(),
                                  {},
                                  httest::smb_v3(httest::linear_ink_amounts(), 2)}));
}

const fuzzseeds::Target kHalftone("engine-halftone/fuzz_engine_halftone", Halftone);

}  // namespace
