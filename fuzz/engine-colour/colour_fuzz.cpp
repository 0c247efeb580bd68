// Feeds colour tables, cLUT and matrix blocks, ICC profiles and item lists
// to a colour-matching context loading through its whole pull, on options
// taken from the input.
//
// Input: byte 0 picks the block under test, byte 1 the options, byte 2 the
// form: with its high bit set the rest is the block itself; otherwise the
// rest is a list of patches (16-bit offset, byte) applied to a well-formed
// block, which reaches far deeper than random bytes alone.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/colour/cmm-private.h"
#include "tools/testing/colour-blocks.h"

namespace {

using colour_test::Bytes;

enum Target { kColorTable, kFixedTable, kProfile, kClut, kMatrix, kItemList, kTargets };

struct Blocks {
  Bytes plainList;  // one row per colour type, no optional blocks
  Bytes fullList;   // version 520, every optional block
  Bytes tagged;     // small grids keep each run short
  Bytes tagged17;   // the ICC rebuild needs the 17-node cube
  Bytes fixed;
  Bytes profile;
  Bytes clut;
  Bytes matrix;
  Blocks() {
    colour_test::ItemList l;
    l.version = 520;
    l.profileColumn = true;
    for (const char* type : {"PHOTO", "GRAPH", "AUTO"}) {
      colour_test::ItemRow r;
      r.type = type;
      l.rows.push_back(r);
    }
    plainList = colour_test::item_list(l);
    for (colour_test::ItemRow& r : l.rows) {
      r.clut = 100;
      r.conv = 110;
      r.matrix = 120;
      r.profile = 130;
    }
    fullList = colour_test::item_list(l);
    colour_test::TaggedTable t;
    t.hasEgry = true;
    t.hasEncd = true;
    t.encd[2] = 1;
    t.gmcn.assign(256, 128);
    t.hasHucn = t.hasDncn = t.hasCspc = true;
    t.mlut.assign(17, 100);
    tagged17 = colour_test::tagged_table(t);
    t.counts[0] = t.counts[1] = t.counts[2] = 5;
    t.mlut.assign(5, 100);
    tagged = colour_test::tagged_table(t);
    colour_test::FixedTable f;
    f.nodes = 5;
    fixed = colour_test::fixed_table(f);
    colour_test::IccProfile p;
    p.hasIptg = true;
    p.iptg[1] = 1;
    p.hasGrdi = true;
    profile = colour_test::icc_profile(p);
    clut = colour_test::clut_block({});
    const int unit[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    matrix = colour_test::matrix_block(unit, 180);
  }
};

Bytes shape(const Bytes& base, const std::uint8_t* data, std::size_t size) {
  if (size > 0 && (data[0] & 0x80) != 0) return Bytes(data + 1, data + size);
  Bytes b = base;
  for (std::size_t i = 1; i + 2 < size; i += 3) {
    const std::size_t at = (static_cast<std::size_t>(data[i]) << 8 | data[i + 1]) % b.size();
    b[at] = data[i + 2];
  }
  if (size > 0 && (data[0] & 0x40) != 0) b.resize(b.size() * (data[0] & 0x3F) / 64);
  if (b.empty()) b.push_back(0);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Blocks blocks;
  if (size < 3) return 0;
  const int target = data[0] % kTargets;
  const std::uint8_t o = data[1];
  static const int kModes[4] = {5, 2, 4, 0};
  const bool grey = (o & 4) != 0;
  ColorMatchOptions options = colour_test::match_options(kModes[o & 3]);
  options.reserved11 = (o & 8) ? 50 : 0;
  options.managementKind = (o & 16) ? 1 : 0;
  colour_test::OptionList list;
  list.add_byte(kCmmOptionAreaClut, 1);
  if (o & 32) list.add_int(kKorvOptionGamma, 180);
  if (o & 64) list.add_int(kCmmOptionDensity, 2048);
  if (o & 128) list.add_byte(kKorvOptionClearInk, 1);
  options.optionList = list.words();
  const KorvRenderParams render = colour_test::render_params(grey ? 0 : 1, grey ? 0 : 1);

  const bool optional = target == kProfile || target == kClut || target == kMatrix;
  std::map<int, Bytes> store = {{0, optional ? blocks.fullList : blocks.plainList},
                                {100, blocks.clut},
                                {110, blocks.clut},
                                {120, blocks.matrix},
                                {130, blocks.profile},
                                {10, blocks.tagged}};
  const Bytes fuzzed = shape(target == kColorTable   ? blocks.tagged
                             : target == kFixedTable ? blocks.fixed
                             : target == kProfile    ? blocks.profile
                             : target == kClut       ? blocks.clut
                             : target == kMatrix     ? blocks.matrix
                                                     : blocks.plainList,
                             data + 2, size - 2);
  const int ids[kTargets] = {10, 10, 130, 100, 120, 0};
  store[ids[target]] = fuzzed;

  colour_test::Context c(options, render);
  if (c.created == 0) c.load(store);
  return 0;
}
