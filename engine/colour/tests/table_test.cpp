// Colour table resources: the tagged and fixed readers, cLUT blocks and
// matrix-and-gamma blocks, and their refusal of blocks that do not fit.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/colour/cmm-private.h"
#include "tools/testing/colour-blocks.h"
#include "tools/testing/param-names.h"

namespace {

using colour_test::Bytes;
using colour_test::Context;
using colour_test::FixedTable;
using colour_test::kGrid17;
using colour_test::match_options;
using colour_test::render_params;
using colour_test::TaggedTable;

// Byte 15 of the block picks the reader: '5' goes to the tagged one, anything else to the fixed
// one. The index is unchecked, so b must hold at least 16 bytes. The refusal tests call the
// readers directly instead, so that a spoiled block cannot be sent to the other reader.
int read(Context& c, const Bytes& b) {
  return b[15] == '5' ? cmm_read_tagged_table(c.ctx, b.data(), b.size())
                      : cmm_read_fixed_table(c.ctx, b.data(), b.size());
}

// Byte offset of node (i, i, i) in an n x n x n table of c bytes per node: i * n * n + i * n + i
// nodes, times c. With the defaults one step is 307 nodes or 1228 bytes, so i = 16 gives 19648,
// the last node of 4913.
std::size_t diagonal(int i, int n = 17, int c = 4) {
  return static_cast<std::size_t>(i) * (n * n + n + 1) * c;
}

TEST(TaggedTable, ReadsTheLutAndItsTags) {
  Context c(match_options(5), render_params());
  c.ctx->colorTableId = 12;
  c.ctx->halftoneId = 200;
  c.ctx->dotWeightId = 210;
  c.ctx->dotSizeDivisor = 2;
  TaggedTable t;
  t.kind = 2;
  t.cdbg = {300, 150};
  t.mdbg = {900, 800};
  t.gamma = 170;
  t.hasHucn = t.hasDncn = t.hasChcn = true;
  t.hucn[0] = -5;
  t.dncn[3] = 7;
  t.chcn = -3;
  const Bytes b = colour_test::tagged_table(t);
  ASSERT_EQ(read(c, b), 0);
  const ColorMatchInfo* info = c.ctx->info;
  EXPECT_EQ(info->tableKind, 1);
  EXPECT_EQ(info->channels, 4);
  // A table with three axes still fills the fourth count, with 1 and not 0. Ids past the table's
  // four channels are set to 255.
  EXPECT_EQ(info->nodeCounts[3], 1);
  EXPECT_EQ(info->inkIds[3], 0);
  EXPECT_EQ(info->inkIds[4], 255);
  EXPECT_EQ(info->inkIds[15], 255);
  // The black channel is the index of the ink whose id is 0, which is entry 3 as checked above.
  EXPECT_EQ(c.ctx->blackChannel, 3);
  EXPECT_EQ(info->nodePositions[2][16], 255);
  EXPECT_EQ(info->dotGain0, 300);  // four inks read "cdbg"
  EXPECT_EQ(info->dotGain255, 150);
  EXPECT_EQ(c.ctx->tableGamma, 170);
  EXPECT_EQ(c.ctx->hueShift[0], -5);
  EXPECT_EQ(c.ctx->primaryDamping[3], 7);
  EXPECT_EQ(c.ctx->vividBoost, -3);
  EXPECT_EQ(info->lutBuilder, 0);  // no "encd"
  EXPECT_EQ(cmm_info_query(info, 1), 0);
  EXPECT_EQ(info->colorTableId, 12);
  EXPECT_EQ(info->dotWeightId, 210);
  EXPECT_EQ(info->dotSizeDivisor, 2);
  EXPECT_EQ(info->rgbInput, 1);
  EXPECT_EQ(info->grayInk, nullptr);  // no "egry": the LUT builders use the LUT alone
  std::uint8_t expect[4];
  colour_test::printer_fill(33, 110, 255, expect);
  // Node (3, 8, 16): the third axis varies fastest, so the index is (3 * 17 + 8) * 17 + 16 = 1019
  // and the byte offset 4076. The three different indices would expose swapped axes.
  const std::uint8_t* node = info->lut + ((3 * 17 + 8) * 17 + 16) * 4;
  EXPECT_EQ(std::memcmp(node, expect, 4), 0);
  EXPECT_EQ(c.ctx->grayComponent[0], 255);
}

TEST(TaggedTable, OneInkReadsMdbgAndEncdSetsTheBuilder) {
  Context c(match_options(0), render_params(0, 0));
  TaggedTable t;
  t.cdbg = {300, 150};
  t.mdbg = {900, 800};
  t.hasEncd = true;
  // Byte 0 becomes lutBuilder, byte 1 encode2 and byte 3 encode4. Byte 2 goes to the gray ink
  // table instead, which the next test covers.
  t.encd[0] = 1;
  t.encd[1] = 9;
  t.encd[3] = 4;
  ASSERT_EQ(read(c, colour_test::tagged_table(t)), 0);
  EXPECT_EQ(c.ctx->info->dotGain0, 900);
  EXPECT_EQ(c.ctx->info->dotGain255, 800);
  EXPECT_EQ(c.ctx->info->lutBuilder, 1);
  EXPECT_EQ(c.ctx->info->encode2, 9);
  EXPECT_EQ(c.ctx->info->encode4, 4);
  EXPECT_EQ(c.ctx->info->rgbInput, 0);
}

TEST(TaggedTable, GrayInkTableTakesTheScaleModeOfEncd) {
  Context c(match_options(5), render_params());
  TaggedTable t;
  t.hasEgry = true;
  t.egry.value = 175;
  t.hasEncd = true;
  t.encd[2] = 1;
  ASSERT_EQ(read(c, colour_test::tagged_table(t)), 0);
  const GrayInkTable* g = c.ctx->info->grayInk;
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->kind, 8);
  EXPECT_EQ(g->nodeCount, 17);
  EXPECT_EQ(g->channels, 4);
  EXPECT_EQ(g->value, 175);
  EXPECT_EQ(g->scaleMode, 1);
  EXPECT_EQ(g->positions[16], 255);
  // One row of four ink bytes per gray node, black last: node 0 has its black at byte 3, node 16
  // at byte 67.
  EXPECT_EQ(g->table[0 * 4 + 3], 255);  // black at grey 0
  EXPECT_EQ(g->table[16 * 4 + 3], 0);
}

TEST(TaggedTable, ModeTwoTakesGrayAxisAndGrayComponentData) {
  Context c(match_options(2), render_params());
  TaggedTable t;
  // 17 nodes of 4 channels make 68 bytes. Each byte holds its own index, so a copy that is shifted
  // or stops early shows up in the checks of entries 5 and 67.
  for (int i = 0; i < 17 * 4; ++i)
    t.cgry.push_back(static_cast<std::uint8_t>(i));
  t.gmcn.assign(256, 9);
  ASSERT_EQ(read(c, colour_test::tagged_table(t)), 0);
  EXPECT_EQ(c.ctx->grayAxis[5], 5);
  EXPECT_EQ(c.ctx->grayAxis[67], 67);
  EXPECT_EQ(c.ctx->grayComponent[0], 9);

  // Without "cgry" an RGB table in mode 2 has no neutral axis to build on.
  Context d(match_options(2), render_params());
  TaggedTable none;
  none.hasCgry = false;
  EXPECT_EQ(read(d, colour_test::tagged_table(none)), 768);
}

TEST(TaggedTable, GreyInputPutsTheMonoCurveOnTheDiagonal) {
  Context c(match_options(5), render_params(0, 0));
  TaggedTable t;
  // The values run from 250 down to 95, so none wraps in a byte and no two nodes share a value.
  for (int i = 0; i < 32; ++i)
    t.mlut.push_back(static_cast<std::uint8_t>(250 - 5 * i));
  ASSERT_EQ(read(c, colour_test::tagged_table(t)), 0);
  const std::uint8_t* lut = c.ctx->info->lut;
  for (int i = 0; i < 17; ++i) {
    const std::uint8_t* n = lut + diagonal(i);
    // The bytes are unsigned, so a sum of 0 means that each of the three colour inks is 0.
    EXPECT_EQ(n[0] + n[1] + n[2], 0) << i;
    EXPECT_EQ(n[3], 250 - 5 * i) << i;
  }
  // The 32-entry curve gives the diagonal its first 17 entries, so the
  // white node carries the seventeenth.
  EXPECT_EQ(lut[diagonal(16) + 3], 170);
  // Off the diagonal the table is untouched.
  std::uint8_t expect[4];
  // Offset 4 * 17 is node (0, 1, 0), the nearest one along the second axis that is not on the
  // diagonal.
  colour_test::printer_fill(0, 8, 0, expect);
  EXPECT_EQ(std::memcmp(lut + 4 * 17, expect, 4), 0);
}

TEST(TaggedTable, FourInkGreyDiagonalIsCompensatedForDotGain) {
  // RGB layout read as grey-indexed (reserved word 11 = 50), four inks.
  ColorMatchOptions o = match_options(5);
  o.reserved11 = 50;
  Context c(o, render_params());
  TaggedTable t;
  t.kind = 3;
  t.cdbg = {200, 100};
  // A flat curve puts the same input on each diagonal node, so node 5 below stands for them all.
  t.mlut.assign(17, 128);
  ASSERT_EQ(read(c, colour_test::tagged_table(t)), 0);
  EXPECT_EQ(c.ctx->info->rgbInput, 0);
  // e = 100 x 255 + (127 x 100 x 127 + 1) / 255 = 31825; (128 x 255 + 159) / 318.
  EXPECT_EQ(c.ctx->info->lut[diagonal(5) + 3], 103);

  Context d(o, render_params());
  t.cdbg = {100, 50};  // a gain at 255 below 100 does not fit a byte
  EXPECT_EQ(read(d, colour_test::tagged_table(t)), 768);
}

TEST(TaggedTable, BlackChannelStaysWithoutInkZero) {
  Context c(match_options(5), render_params());
  TaggedTable t;
  // No id is 0, so no channel is recognised as black and blackChannel keeps 0. That value is also
  // a valid channel index, so by itself it does not prove that channel 0 is black.
  t.inkIds = {1, 2, 3, 4};
  ASSERT_EQ(read(c, colour_test::tagged_table(t)), 0);
  EXPECT_EQ(c.ctx->blackChannel, 0);
}

TEST(TaggedTable, LaterTagWins) {
  Context c(match_options(5), render_params());
  TaggedTable t;
  // The value is little-endian, 0x012C. The test relies on the builder placing extra tags after
  // its own "gama".
  t.extra.push_back({"gama", {0x2C, 0x01}});  // 300
  ASSERT_EQ(read(c, colour_test::tagged_table(t)), 0);
  EXPECT_EQ(c.ctx->tableGamma, 300);
}

// Each case spoils one part of a well-formed tagged table.
struct Spoil {
  const char* name;
  // Runs on the description before the block is built, for faults the builder can lay out itself.
  // May be null.
  std::function<void(TaggedTable&)> edit;
  // Runs on the finished bytes, for faults such as a cut end that the tag offsets must not follow.
  // May be null.
  std::function<void(Bytes&)> patch;
};

// Walks the tag directory: the count is at byte 20, then come 8-byte entries from byte 24, each a
// four-letter name and a little-endian offset from the start of the block. Entry 1 thus has its
// name at 32 and its offset at 36. Only the low two bytes of the count and three of the offset are
// read, enough for these small blocks. An absent name yields 0, which would send a patch into the
// header, so callers must name a tag that is present.
std::size_t tag_offset(const Bytes& b, const char* name) {
  const std::uint32_t n = b[20] | (b[21] << 8);
  for (std::uint32_t k = 0; k < n; ++k)
    if (std::memcmp(&b[24 + 8 * k], name, 4) == 0)
      return b[28 + 8 * k] | (b[29 + 8 * k] << 8) | (b[30 + 8 * k] << 16);
  return 0;
}

// Within the "clut" data, byte 5 is the channel count, bytes 7 and 8 are the first two node
// counts, and the first axis' positions start at 14, so 14 + 16 is the last of 17. Setting byte 22
// adds 65536 to the tag count.
const Spoil kSpoiled[] = {
    {"short block", nullptr, [](Bytes& b) { b.resize(22); }},
    {"tag count past the end", nullptr, [](Bytes& b) { b[22] = 1; }},
    {"tag offset past the end", nullptr,
     [](Bytes& b) {
       // Makes the first tag's offset at least 0xFFFFFF, about 16 million, far beyond the end of
       // the block.
       b[28] = 0xFF;
       b[29] = 0xFF;
       b[30] = 0xFF;
     }},
    {"truncated LUT", nullptr, [](Bytes& b) { b.resize(tag_offset(b, "clut") + 200); }},
    {"65 nodes", nullptr, [](Bytes& b) { b[tag_offset(b, "clut") + 7] = 65; }},
    {"one node", nullptr, [](Bytes& b) { b[tag_offset(b, "clut") + 8] = 1; }},
    {"no channels", nullptr, [](Bytes& b) { b[tag_offset(b, "clut") + 5] = 0; }},
    {"17 channels", [](TaggedTable& t) { t.channels = 17; }, nullptr},
    {"positions not rising", nullptr, [](Bytes& b) { b[tag_offset(b, "clut") + 14 + 3] = 5; }},
    {"last position below 255", nullptr,
     [](Bytes& b) { b[tag_offset(b, "clut") + 14 + 16] = 250; }},
    {"no clut tag", nullptr, [](Bytes& b) { std::memcpy(&b[24], "culx", 4); }},
    {"gray positions not rising",
     [](TaggedTable& t) {
       t.hasEgry = true;
       // Equal neighbours are refused too: positions must rise strictly. Sixteen amounts match
       // four nodes of four inks, so the positions are the only fault.
       t.egry.positions = {0, 100, 100, 255};
       t.egry.amounts.assign(16, 0);
     },
     nullptr},
    {"gray table truncated", [](TaggedTable& t) { t.hasEgry = true; },
     [](Bytes& b) { b.resize(tag_offset(b, "egry") + 40); }},
    {"mono curve shorter than the LUT axis", [](TaggedTable& t) { t.mlut.assign(9, 0); }, nullptr},
    {"cgry data cut short", nullptr, [](Bytes& b) { b.resize(tag_offset(b, "cgry") + 30); }},
    {"cdbg cut short", nullptr, [](Bytes& b) { b.resize(tag_offset(b, "cdbg") + 6); }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Spoil.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Spoil& s, std::ostream* os) {
  *os << s.name;
}

class SpoiledTaggedTable : public testing::TestWithParam<Spoil> {};

TEST_P(SpoiledTaggedTable, IsMalformed) {
  const Spoil& s = GetParam();
  TaggedTable t;
  // Calling an empty std::function throws, hence the tests before both calls. The edit must
  // precede the build and the patch must follow it.
  if (s.edit) s.edit(t);
  Bytes b = colour_test::tagged_table(t);
  if (s.patch) s.patch(b);
  // Grey input reads the mono curve; mode 2 with RGB the gray axis.
  const bool grey = !t.mlut.empty();
  Context c(match_options(grey ? 0 : 2), render_params(grey ? 0 : 1, grey ? 0 : 1));
  EXPECT_EQ(cmm_read_tagged_table(c.ctx, b.data(), b.size()), 768) << s.name;
}

INSTANTIATE_TEST_SUITE_P(Table, SpoiledTaggedTable, testing::ValuesIn(kSpoiled),
                         vrk_testing::PrintedName());

TEST(FixedTable, ReadsTheHeaderAndCarriesTheMiscBlob) {
  Context c(match_options(5), render_params());
  c.ctx->colorTableId = 15;
  c.ctx->dotWeightId = 222;
  FixedTable t;
  t.kind = 2;
  t.gain = {400, 150};
  t.damping[1] = 200;
  t.hue[2] = -7;
  t.secondary[0] = 12;
  t.vivid = 5;
  t.miscBlob = {4, 0, 0, 0, 1, 0, 0xD2, 0};
  ASSERT_EQ(read(c, colour_test::fixed_table(t)), 0);
  const ColorMatchInfo* info = c.ctx->info;
  EXPECT_EQ(info->tableKind, 1);
  // -1 marks a form that carries no builder choice, unlike the 0 of a tagged table without "encd".
  // The query below tells the two apart, giving 1 here and 0 there.
  EXPECT_EQ(info->lutBuilder, -1);
  EXPECT_EQ(info->encode2, -1);
  EXPECT_EQ(cmm_info_query(info, 1), 1);
  EXPECT_EQ(info->dotGain0, 400);
  EXPECT_EQ(info->dotGain255, 150);
  EXPECT_EQ(info->fixedValues[1], -2);
  EXPECT_EQ(info->colorTableId, 15);
  EXPECT_EQ(info->dotWeightId, 0);  // not copied by this form
  EXPECT_EQ(c.ctx->primaryDamping[1], 200);
  EXPECT_EQ(c.ctx->hueShift[2], -7);
  EXPECT_EQ(c.ctx->secondary[0], 12);
  EXPECT_EQ(c.ctx->vividBoost, 5);
  EXPECT_EQ(c.ctx->blackChannel, 3);
  ASSERT_NE(info->miscBlob, nullptr);
  // The size counts the whole blob, its first four bytes included.
  EXPECT_EQ(info->miscBlobSize, 8u);
  EXPECT_EQ(info->miscBlob[6], 0xD2);
  EXPECT_EQ(info->grayInk, nullptr);  // the fixed form has no neutral-axis ink table
}

TEST(FixedTable, ModeTwoCopiesGrayDataByForm) {
  // Form '1' delivers neither gray array, '2' only the axis, '3' both. The expected zeros also
  // rely on a new context starting with cleared arrays.
  for (char form : {'1', '2', '3'}) {
    Context c(match_options(2), render_params());
    FixedTable t;
    t.form = form;
    t.grayAxis.assign(17 * 4, 77);
    t.grayComponent.assign(256, 33);
    ASSERT_EQ(read(c, colour_test::fixed_table(t)), 0) << form;
    EXPECT_EQ(c.ctx->grayAxis[10], form == '1' ? 0 : 77) << form;
    EXPECT_EQ(c.ctx->grayComponent[10], form == '3' ? 33 : 0) << form;
  }
}

TEST(FixedTable, FourAxisTableKeepsItsFourthAxisApart) {
  Context c(match_options(5), render_params(0, 0));
  FixedTable t;
  // Where char is signed this is -128, but the byte written is 0x80 either way.
  t.form = static_cast<char>(128);
  t.nodes = 5;
  t.axis4 = 3;
  t.positions = {0, 60, 120, 180, 255};
  t.positions4 = {0, 128, 255};
  t.fill4 = [](int r, int, int, int k, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(r);
    out[3] = static_cast<std::uint8_t>(k);
  };
  t.gain = {100, 100};
  ASSERT_EQ(read(c, colour_test::fixed_table(t)), 0);
  const ColorMatchInfo* info = c.ctx->info;
  EXPECT_EQ(info->nodeCounts[3], 3);
  EXPECT_EQ(info->nodePositions[2][1], 60);
  EXPECT_EQ(info->nodePositions[3][1], 128);
  // Grey input: the pure-black ramp (nodes 0,0,0,l) keeps only black,
  // mapped through the inverse gain (the identity for flat gains).
  EXPECT_EQ(info->lut[1 * 4 + 0], 0);
  // The fourth axis varies fastest, so node (0, 0, 0, l) starts at byte 4 * l. For l = 1 the fill
  // wrote the axis position 128 to byte 7, for l = 2 it wrote 255 to byte 11.
  EXPECT_EQ(info->lut[1 * 4 + 3], 128);
  EXPECT_EQ(info->lut[2 * 4 + 3], 255);
}

TEST(FixedTable, RefusesBlocksThatDoNotFit) {
  struct Case {
    const char* name;
    std::function<void(FixedTable&)> edit;
    std::function<void(Bytes&)> patch;
  };
  // The three node counts sit at bytes 72 to 74 and must agree. The 65-node case therefore changes
  // all three, or it would be refused for differing axes instead.
  const Case cases[] = {
      {"short header", nullptr, [](Bytes& b) { b.resize(70); }},
      {"axes differ", nullptr, [](Bytes& b) { b[73] = 9; }},
      {"65 nodes", nullptr, [](Bytes& b) { b[72] = b[73] = b[74] = 65; }},
      {"truncated LUT", nullptr, [](Bytes& b) { b.resize(1000); }},
      {"misc blob past the end",
       [](FixedTable& t) {
         t.miscBlob = {4, 0, 0, 0};
       },
       [](Bytes& b) { b[20] = 200; }},
      {"kind 4 without a sixth channel", [](FixedTable& t) { t.kind = 4; }, nullptr},
      {"positions not rising", nullptr, [](Bytes& b) { b[80] = 1; }},
  };
  // Table, block and context are new for each case, so nothing a refused read leaves behind can
  // affect the next one.
  for (const Case& k : cases) {
    FixedTable t;
    if (k.edit) k.edit(t);
    Bytes b = colour_test::fixed_table(t);
    if (k.patch) k.patch(b);
    Context c(match_options(5), render_params());
    EXPECT_EQ(cmm_read_fixed_table(c.ctx, b.data(), b.size()), 768) << k.name;
  }
}

TEST(ClutBlock, ReadsTheLastClutTag) {
  Context c(match_options(5), render_params());
  colour_test::Clut shape;
  // Unlike the fixed table, this form accepts axes of different lengths. Shortening only the first
  // one shows that each count is read on its own.
  shape.counts[0] = 5;
  Bytes b = colour_test::clut_block(shape);
  ClutBlock* clut = c.ctx->clut[0];
  ASSERT_EQ(cmm_read_clut(c.ctx, b.data(), b.size(), clut), 0);
  EXPECT_EQ(clut->channels, 3);
  EXPECT_EQ(clut->nodeCounts[0], 5);
  EXPECT_EQ(clut->nodeCounts[1], 17);
  EXPECT_EQ(clut->positions[1][2], 20);
  ASSERT_NE(clut->data, nullptr);
  // Node (1, 2, 3), third channel: ((1 * 17 + 2) * 17 + 3) * 3 + 2 = 980. The first axis varies
  // slowest, so its length of 5 does not enter the index.
  EXPECT_EQ(clut->data[((1 * 17 + 2) * 17 + 3) * 3 + 2], 33);
}

TEST(ClutBlock, RefusesMissingOrNarrowTags) {
  colour_test::Clut shape;
  const Bytes good = colour_test::clut_block(shape);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> patch;
  };
  // b[28] is the low byte of the first tag's offset, which is enough only while that tag's data
  // starts below byte 256. From there byte 5 is the channel count and byte 9 the third node count.
  const Case cases[] = {
      {"no tags", [](Bytes& b) { b[20] = 0; }},
      {"no clut tag", [](Bytes& b) { std::memcpy(&b[24], "xlut", 4); }},
      {"two channels", [](Bytes& b) { b[b[28] + 5] = 2; }},
      {"truncated", [](Bytes& b) { b.resize(500); }},
      {"65 nodes", [](Bytes& b) { b[b[28] + 9] = 65; }},
  };
  for (const Case& k : cases) {
    Bytes b = good;
    k.patch(b);
    Context c(match_options(5), render_params());
    EXPECT_EQ(cmm_read_clut(c.ctx, b.data(), b.size(), c.ctx->clut[1]), 768) << k.name;
    // A refused block must leave the destination without data, so that later code cannot take it
    // for a loaded table.
    EXPECT_EQ(c.ctx->clut[1]->data, nullptr) << k.name;
  }
}

TEST(MatrixBlock, ReadsMatrixAndGamma) {
  // The entries -5 at index 2 and 7 at index 6 mirror each other across the diagonal, so a
  // transposed read would swap them. The negative one also checks that the sign survives.
  const int m[9] = {4096, 0, -5, 0, 4096, 0, 7, 0, 4096};
  Context c(match_options(5), render_params());
  Bytes b = colour_test::matrix_block(m, 220);
  ASSERT_EQ(cmm_read_clut_gamma(c.ctx, b.data(), b.size()), 0);
  EXPECT_EQ(c.ctx->blockMatrix[2], -5);
  EXPECT_EQ(c.ctx->blockMatrix[6], 7);
  EXPECT_EQ(c.ctx->blockGamma, 220);

  // A gamma of 0 would divide by zero in the output gamma table.
  Bytes zero = colour_test::matrix_block(m, 0);
  // The context still holds the gamma of 220 from the first read, so this also shows that an
  // earlier value does not stand in for a bad one.
  EXPECT_EQ(cmm_read_clut_gamma(c.ctx, zero.data(), zero.size()), 768);
  Bytes noGamma = b;
  // Byte 32 is the name of the second directory entry. Renaming it hides the gamma tag while the
  // matrix stays intact.
  std::memcpy(&noGamma[32], "gamx", 4);
  EXPECT_EQ(cmm_read_clut_gamma(c.ctx, noGamma.data(), noGamma.size()), 768);
}

}  // namespace
