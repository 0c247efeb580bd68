// Seeds of the colour side's readers: byte 0 picks the block under test
// (colour table, fixed table, ICC profile, cLUT, matrix, item list), byte 1
// the options, byte 2 the form: 0 is the well-formed block as it is; patches
// (16-bit offset, byte) may follow, and bit 6 with a length in 64ths cuts
// the block; with bit 7 the rest is the block itself.

#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;

enum Block : std::uint8_t { kColorTable, kFixedTable, kProfile, kClut, kMatrix, kItemList };

void Colour(fuzzseeds::Maker& m) {
  // Option bits: 0-1 the matching mode, 2 grey, 3 and 4 the options'
  // variants, 5 gamma, 6 density, 7 clear ink.
  m.Corpus("colour-table", {kColorTable, 0x00, 0x00});
  m.Corpus("fixed-table-grey", {kFixedTable, 0x04, 0x00});
  m.Corpus("profile-gamma", {kProfile, 0x21, 0x00});
  m.Corpus("clut-clear-ink", {kClut, 0x80, 0x00});
  m.Corpus("matrix-density", {kMatrix, 0x52, 0x00});
  m.Corpus("item-list", {kItemList, 0x0B, 0x00});
  m.Corpus("colour-table-patched", {kColorTable, 0x00, 0x00, 0x00, 0x10, 0xFF, 0x01, 0x00, 0x00});
  m.Corpus("profile-cut-in-half", {kProfile, 0x00, 0x60});
}

const fuzzseeds::Target kColour("engine-colour/fuzz_engine_colour", Colour);

}  // namespace
