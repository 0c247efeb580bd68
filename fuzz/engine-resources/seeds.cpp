// Seeds of the resource store's unpacker: a mode byte (bit 0: a made-up
// stream is unpacked as a colour table first), then the bytes, read as a
// block as it stands, as the stream of a packed block and as a colour
// table. The packed blocks are the store generator's packer's.

#include <string>

#include "fuzz/seeds/seeds.h"
#include "tools/generators/gen-resources/packer.h"
#include "tools/testing/colour-blocks.h"

namespace {

using fuzzseeds::Bytes;

Bytes Table() {
  colour_test::TaggedTable t;
  t.counts[0] = t.counts[1] = t.counts[2] = 3;
  return colour_test::tagged_table(t);
}

Bytes Packed(const Bytes& data, bool colourTable) {
  std::string error;
  Bytes block = rscgen::pack_block(data, colourTable, &error);
  if (block.empty()) fuzzseeds::Fail("engine-resources: " + error);
  return block;
}

void Unpack(fuzzseeds::Maker& m) {
  Bytes text;
  for (int i = 0; i < 40; ++i)
    fuzzseeds::Append(text, fuzzseeds::Text("row " + std::to_string(i % 7) + " of the store; "));
  m.CorpusFromWriter("packed-plain", fuzzseeds::Join({{0}, Packed(text, false)}));
  m.CorpusFromWriter("packed-colour-table", fuzzseeds::Join({{0}, Packed(Table(), true)}));
  m.CorpusFromWriter("stream", fuzzseeds::Join({{1}, rscgen::pack_stream(text)}));
  m.CorpusFromWriter("colour-table", fuzzseeds::Join({{0}, Table()}));
}

const fuzzseeds::Target kUnpack("engine-resources/fuzz_engine_resources", Unpack);

}  // namespace
