// The colour-matching context: creation, the resource pull, the LUT builds
// as a whole, the finishing steps, teardown, and the Korv-side creation
// with its option-list substitution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "core/port/port-testing.h"
#include "engine/colour/cmm-private.h"
#include "engine/colour/cmm-testing.h"
#include "tools/testing/colour-blocks.h"

namespace {

using colour_test::Bytes;
using colour_test::Context;
using colour_test::FixedTable;
using colour_test::ItemList;
using colour_test::ItemRow;
using colour_test::kGrid17;
using colour_test::match_options;
using colour_test::OptionList;
using colour_test::render_params;
using colour_test::TaggedTable;

// A list version other than 511 changes how the rows are used: version 300 is built against gamma
// 150, and 520 is used with the profile column.
ItemList rows_of(std::vector<ItemRow> rows, int version = 511) {
  ItemList l;
  l.version = version;
  l.rows = std::move(rows);
  return l;
}

// Table 10 must match the default tableId of store(), or the load asks for a block that the map
// does not hold. The first test reads back halftone id 200 and dot weight id 210, which are not
// set here.
ItemRow row(const char* type = "PHOTO", int table = 10) {
  ItemRow r;
  r.type = type;
  r.table = table;
  return r;
}

// The item list has to sit under id 0, because that is the first block a new context asks for. The
// table goes under the id its row names, so a test that changes row.table passes the same number
// as tableId.
std::map<int, Bytes> store(const ItemList& list, const Bytes& table, int tableId = 10) {
  return {{0, colour_test::item_list(list)}, {tableId, table}};
}

std::map<int, Bytes> photo_store(const TaggedTable& t = TaggedTable{}) {
  return store(rows_of({row()}), colour_test::tagged_table(t));
}

// Four ink bytes per node, with the third index running fastest. Node (16, 16, 16) is number (16 x
// 17 + 16) x 17 + 16 = 4912, the last of 4913, and starts at byte 19648. Indices must stay within
// 0 to 16.
const std::uint8_t* node(const ColorMatchInfo* info, int i, int j, int k) {
  return info->lut + ((i * 17 + j) * 17 + k) * 4;
}

// Target gamma equal to the tables' own, so the adjustment is neutral.
struct Gamma180 {
  // Held as a member because the options carry a pointer to its words. The Gamma180 object has to
  // live until the load has run.
  OptionList list;
  Gamma180() { list.add_int(kKorvOptionGamma, 180); }
  ColorMatchOptions options(int mode = 5) {
    ColorMatchOptions o = match_options(mode);
    o.optionList = list.words();
    return o;
  }
};

// Follows one plain load from end to end: creation names the first block, the feed answers each
// request, and the finished info is compared with the values that the blocks were built from.
TEST(ColorContext, LoadsItemListThenColourTable) {
  Gamma180 g;
  Context c(g.options(), render_params());
  ASSERT_EQ(c.created, 0);
  // Creation itself reads no block. It hands back the id of the first one it wants, and load()
  // goes on from there.
  EXPECT_EQ(c.firstId, 0);
  std::vector<int> ids;
  ASSERT_EQ(c.load(photo_store(), &ids), 0);
  EXPECT_EQ(ids, (std::vector<int>{0, 10}));
  ColorMatchInfo* info = cmm_get_info(c.ctx);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->colorTableId, 10);
  EXPECT_EQ(info->halftoneId, 200);
  EXPECT_EQ(info->dotWeightId, 210);
  EXPECT_EQ(info->itemListVersion, 511);
  EXPECT_EQ(c.ctx->resourceBase, 0);
  // 17 x 17 x 17 nodes of 4 bytes, 19652 bytes in all.
  EXPECT_EQ(cmm_work_size(c.ctx), 17 * 4 * 17 * 17);
  // An id of -1 means that there is no such resource.
  EXPECT_EQ(info->extDotWeightIds[4], -1);
  // A neutral adjustment rebuilds the table's own LUT.
  for (int i = 0; i < 17; ++i)
    for (int j = 0; j < 17; ++j)
      for (int k = 0; k < 17; ++k) {
        // The expected inks come from the same generator that filled the table, so a byte-exact
        // match shows that neither the tone adjustment nor the interpolation moved a node.
        std::uint8_t expect[4];
        colour_test::printer_fill(kGrid17[i], kGrid17[j], kGrid17[k], expect);
        ASSERT_EQ(std::memcmp(node(info, i, j, k), expect, 4), 0) << i << " " << j << " " << k;
      }
  // The black curve follows the LUT's grey axis.
  EXPECT_EQ(info->blackCurve[0], 255);
  // Input 0 is black and takes full black ink, and input 255 is white and takes none. In between
  // the curve may stay level but must not rise.
  EXPECT_EQ(info->blackCurve[255], 0);
  for (int v = 1; v < 256; ++v)
    EXPECT_LE(info->blackCurve[v], info->blackCurve[v - 1]) << v;
  EXPECT_EQ(c.ctx->options.optionList, nullptr);  // not kept past the load
  EXPECT_EQ(cmm_lock_info(c.ctx), 0);
  EXPECT_EQ(cmm_unlock_info(c.ctx), 0);
}

// Without a gamma key the target is 150 while the table is made for 180, so mid-tones get lighter.
// Node 9 sits at level 127, and white must still receive no black.
TEST(ColorContext, DefaultTargetGammaBrightensTheTable) {
  Context c(match_options(5), render_params());
  ASSERT_EQ(c.load(photo_store()), 0);
  std::uint8_t table[4];
  colour_test::printer_fill(127, 127, 127, table);
  EXPECT_LT(node(c.ctx->info, 9, 9, 9)[3], table[3]);  // less black at mid grey
  EXPECT_EQ(node(c.ctx->info, 16, 16, 16)[3], 0);
}

// A version 300 list makes 150 the base gamma. That equals the default target, so the table comes
// through unchanged although no gamma key is given, unlike in the test above.
TEST(ColorContext, OldItemListsBuildAgainstGamma150) {
  ItemList l = rows_of({row()}, 300);
  l.defaultType = "PHOTO";
  Context c(match_options(5), render_params());
  ASSERT_EQ(c.load(store(l, colour_test::tagged_table({}))), 0);
  // This list leads to no dot weight table, hence -1 where the version 511 list gave 210.
  EXPECT_EQ(c.ctx->info->dotWeightId, -1);
  // Walks the nodes with the middle component at zero, where the inks are not neutral, so a mix-up
  // of components would show.
  for (int i = 0; i < 17; ++i) {
    std::uint8_t expect[4];
    colour_test::printer_fill(kGrid17[i], 0, kGrid17[i], expect);
    EXPECT_EQ(std::memcmp(node(c.ctx->info, i, 0, i), expect, 4), 0) << i;
  }
}

// Creation cannot detect this, because the rows are not known until block 0 arrives. The 360, 360
// parameters then fit no row and the load ends with 768.
TEST(ColorContext, FirstLoadFailsWithoutAMatchingRow) {
  Context c(match_options(5), render_params(1, 1, 360, 360));
  EXPECT_EQ(c.load(photo_store()), 768);
}

// HT-ID 0 names no halftone resource list; an engine opened on such a row
// would halftone with nothing loaded.
TEST(ColorContext, RowWithoutHalftoneListIsRefused) {
  ItemRow r = row();
  r.ht = 0;
  Context c(match_options(5), render_params());
  std::vector<int> ids;
  EXPECT_EQ(c.load(store(rows_of({r}), colour_test::tagged_table({})), &ids), 768);
  // The row is turned down as soon as the list is read, before the colour table is asked for.
  EXPECT_EQ(ids, std::vector<int>{0});
  EXPECT_EQ(c.ctx->halftoneId, -1);
}

// Gives one row all the optional resources and checks which blocks are requested and in what
// order, for several settings of the two area keys.
TEST(ColorContext, PullsOptionalBlocksInOrder) {
  ItemRow r = row();
  // The thousands of the table id become the resource base: 1010 gives base 1000, while table 10
  // in the first test gives 0.
  r.table = 1010;
  r.clut = 100;
  r.conv = 300;
  r.matrix = 400;
  r.profile = 500;
  ItemList l = rows_of({r}, 520);
  l.profileColumn = true;
  // In this matrix 4096 stands for one, so the block leaves colours as they are.
  const int unit[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  TaggedTable t;
  t.hasCspc = true;
  std::map<int, Bytes> blocks = {
      {0, colour_test::item_list(l)},      {100, colour_test::clut_block({})},
      {110, colour_test::clut_block({})},  {120, colour_test::clut_block({})},
      {300, colour_test::clut_block({})},  {400, colour_test::matrix_block(unit, 180)},
      {500, colour_test::icc_profile({})}, {1010, colour_test::tagged_table(t)}};
  // The expected first id after the item list is 300 when the area cLUT is skipped. Otherwise it
  // is the cLUT chosen by the second key.
  struct Case {
    int area;   // key 272's byte, -1 for no key
    int which;  // key 288's byte, -1 for no key
    int first;
  };
  // The area key must be present and non-zero for a cLUT to be pulled. Key 288 then picks an
  // offset from the row's id 100: 2 gives 110, 3 gives 120, and a missing key or the value 7 falls
  // back to 100. With the area byte at 0 the choice of 2 has no effect.
  const Case cases[] = {{-1, -1, 300}, {0, 2, 300}, {1, -1, 100},
                        {1, 2, 110},   {1, 3, 120}, {1, 7, 100}};
  for (const Case& k : cases) {
    OptionList list;
    // A negative value leaves the key out, which is a different input from a key holding zero even
    // where both give the same result.
    if (k.area >= 0) list.add_byte(kCmmOptionAreaClut, static_cast<std::uint8_t>(k.area));
    if (k.which >= 0) list.add_byte(kCmmOptionArea, static_cast<std::uint8_t>(k.which));
    ColorMatchOptions o = match_options(5);
    o.optionList = list.words();
    Context c(o, render_params());
    std::vector<int> ids;
    ASSERT_EQ(c.load(blocks, &ids), 0) << k.area << " " << k.which;
    std::vector<int> expect = {0};
    // The cLUT comes right after the item list. The remaining blocks follow in a fixed order, with
    // the colour table last.
    if (k.first != 300) expect.push_back(k.first);
    expect.insert(expect.end(), {300, 400, 500, 1010});
    EXPECT_EQ(ids, expect) << k.area << " " << k.which;
    EXPECT_EQ(c.ctx->resourceBase, 1000);
    // The context keeps the row's own id, 100, even when the block that was loaded is 110 or 120.
    EXPECT_EQ(c.ctx->clutId, k.first == 300 ? -1 : 100);
    // Identity cLUTs, a unit matrix and an identity profile leave grey grey.
    EXPECT_NEAR(node(c.ctx->info, 16, 16, 16)[3], 0, 1);
  }
}

// With grey input the requested mode 2 is replaced by 0 at creation. The store holds table 410 but
// not 10, so the load can succeed only if the GRAPH row is chosen over the PHOTO row.
TEST(ColorContext, GreyInputForcesModeZeroAndTheDefaultType) {
  ItemRow graph = row("GRAPH", 410);
  // For grey input the dot weight id is taken from this field, which is why 271 is expected below.
  graph.greySmb = 271;
  TaggedTable t;
  // One byte per node, a single ink falling from 255 at black to 0 at white.
  t.mlut.assign(17, 0);
  for (int i = 0; i < 17; ++i)
    t.mlut[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - kGrid17[i]);
  Context c(match_options(2), render_params(0, 0));
  EXPECT_EQ(c.ctx->options.modeCode, 0);
  ASSERT_EQ(c.load(store(rows_of({row(), graph}), colour_test::tagged_table(t), 410)), 0);
  EXPECT_EQ(c.ctx->colorType, 4);
  EXPECT_EQ(c.ctx->info->dotWeightId, 271);
  EXPECT_EQ(c.ctx->info->rgbInput, 0);
  // The neutral diagonal holds black only.
  for (int i = 0; i < 17; ++i) {
    const std::uint8_t* n = node(c.ctx->info, i, i, i);
    // The three colour inks are or-ed together, so the result is zero only when each of them is
    // zero.
    EXPECT_EQ(n[0] | n[1] | n[2], 0) << i;
  }
  EXPECT_EQ(node(c.ctx->info, 16, 16, 16)[3], 0);
}

// Checks what creation alone settles, with no block fed: how render method, colour input and
// management kind override the requested mode and set the colour type.
TEST(ColorContext, MethodZeroIsThresholdDitherInModeTwo) {
  KorvRenderParams r = render_params(1, 1, 720, 720, 2, 0);
  Context c(match_options(5), r);
  // Method 0 is rewritten to 3 in the context's own copy of the render parameters, and the
  // requested mode 5 becomes 2.
  EXPECT_EQ(c.ctx->render.method, 3);
  EXPECT_EQ(c.ctx->options.modeCode, 2);
  EXPECT_EQ(c.ctx->colorType, 4);
  // Grey input wins over the method: the same method 0 now gives mode 0 and type 0 instead of mode
  // 2 and type 4.
  Context g(match_options(5), render_params(0, 0, 720, 720, 2, 0));
  EXPECT_EQ(g.ctx->options.modeCode, 0);
  EXPECT_EQ(g.ctx->colorType, 0);
  ColorMatchOptions k1 = match_options(5);
  // Kind 1 moves a mode 5 request to colour type 4, and kind 4 below turns a mode 2 request into
  // mode 0 with type 0.
  k1.managementKind = 1;
  Context m(k1, render_params());
  EXPECT_EQ(m.ctx->colorType, 4);
  ColorMatchOptions k4 = match_options(2);
  k4.managementKind = 4;
  Context n(k4, render_params());
  EXPECT_EQ(n.ctx->colorType, 0);
  EXPECT_EQ(n.ctx->options.modeCode, 0);
}

// Row matching and the requests for both blocks go through as usual. The missing kind shows up
// after that, and load() still has to report it.
TEST(ColorContext, TableWithoutKindFailsTheFinishingSteps) {
  TaggedTable t;
  t.kind = 0;
  Context c(match_options(5), render_params());
  EXPECT_EQ(c.load(photo_store(t)), 768);
}

// Crosses the ink id with the option byte. Clearing needs both id 10 in the table's ink list and a
// non-zero byte, and it goes by the ink's id, not by its place.
TEST(ColorContext, KeyOneZeroTwoFourRemovesInkTen) {
  for (int ink : {10, 3}) {
    for (int flag : {1, 0}) {
      TaggedTable t;
      // The ink under test is the third one, so its amount is byte 2 of each node.
      t.inkIds = {1, 2, static_cast<std::uint8_t>(ink), 0};
      OptionList list;
      list.add_int(kKorvOptionGamma, 180);
      list.add_byte(kKorvOptionClearInk, static_cast<std::uint8_t>(flag));
      ColorMatchOptions o = match_options(5);
      o.optionList = list.words();
      Context c(o, render_params());
      ASSERT_EQ(c.load(photo_store(t)), 0);
      const bool cleared = ink == 10 && flag == 1;
      // At the black node the third ink holds 128 if it is kept. Black next to it must stay at 255
      // in each case.
      EXPECT_EQ(node(c.ctx->info, 0, 0, 0)[2], cleared ? 0 : 128) << ink << " " << flag;
      EXPECT_EQ(node(c.ctx->info, 0, 0, 0)[3], 255);
    }
  }
}

// A factor of 1024 means one, so 512 halves the amounts. The gamma key keeps the tone neutral so
// that the scaling is the sole change.
TEST(ColorContext, DensityOptionScalesTheLut) {
  OptionList list;
  list.add_int(kKorvOptionGamma, 180);
  list.add_int(kCmmOptionDensity, 512);
  ColorMatchOptions o = match_options(5);
  o.optionList = list.words();
  Context c(o, render_params());
  ASSERT_EQ(c.load(photo_store()), 0);
  EXPECT_EQ(node(c.ctx->info, 0, 0, 0)[3], 128);  // (255 x 512 + 512) >> 10
  // The same rounding takes 128 to (65536 + 512) >> 10 = 64.
  EXPECT_EQ(node(c.ctx->info, 0, 0, 0)[0], 64);
  // The black curve is taken afterwards, from the scaled LUT.
  EXPECT_EQ(c.ctx->info->blackCurve[0], 128);

  // Dot gains of 0 make the scaling fail; a factor of 1024 is never applied.
  TaggedTable flat;
  flat.cdbg = {0, 0};
  Context d(o, render_params());
  EXPECT_EQ(d.load(photo_store(flat)), 768);
  OptionList unit;
  // The flat gains are the same as before, so a result of 0 here shows that a factor of one skips
  // the scaling step and its check of the gains.
  unit.add_int(kCmmOptionDensity, 1024);
  ColorMatchOptions u = match_options(5);
  u.optionList = unit.words();
  Context e(u, render_params());
  EXPECT_EQ(e.load(photo_store(flat)), 0);
}

// The table is kept for mode 5 without a colour balance. A yellow balance of 10 or mode 4 makes
// the info carry a null pointer instead, so users of grayInk must test it.
TEST(ColorContext, GrayInkTableFollowsTheToneOrIsDropped) {
  TaggedTable t;
  t.hasEgry = true;
  t.hasEncd = true;
  t.encd[2] = 1;
  struct Case {
    int mode;
    int balance;
    bool kept;
  };
  const Case cases[] = {{5, 0, true}, {5, 10, false}, {4, 0, false}};
  for (const Case& k : cases) {
    Gamma180 g;
    ColorMatchOptions o = g.options(k.mode);
    o.yellowBalance = k.balance;
    // The row type has to suit the mode: mode 4 needs a GRAPH row, or the load would fail before
    // the gray ink table is looked at.
    ItemRow r = row(k.mode == 4 ? "GRAPH" : "PHOTO");
    Context c(o, render_params());
    ASSERT_EQ(c.load(store(rows_of({r}), colour_test::tagged_table(t))), 0);
    const GrayInkTable* gray = c.ctx->info->grayInk;
    EXPECT_EQ(gray != nullptr, k.kept) << k.mode << " " << k.balance;
    if (gray == nullptr) continue;
    EXPECT_EQ(gray->table[3], 255);  // neutral tone: amounts unchanged
    // 17 entries of 4 bytes. This is the black amount of the last one, white.
    EXPECT_EQ(gray->table[16 * 4 + 3], 0);
  }
}

// Legal tone settings must not wrap: at brightness +50 with contrast +50
// the mid-tones are light, not black.
TEST(ColorContext, StrongToneSettingsKeepMidTonesLight) {
  Gamma180 g;
  ColorMatchOptions o = g.options();
  // 50 is the highest value accepted for either setting, as 51 is refused.
  o.brightness = 50;
  o.contrast = 50;
  Context c(o, render_params());
  ASSERT_EQ(c.load(photo_store()), 0);
  for (int i = 6; i <= 8; ++i)  // node positions 77, 93, 110
    EXPECT_LE(node(c.ctx->info, i, i, i)[3], 10) << kGrid17[i];
}

// The gray axis is given black ink alone. The table's ordinary nodes also hold colour inks near
// black, so zeros there show that the diagonal was taken from the axis data.
TEST(ColorContext, ModeTwoPlacesTheGrayAxisOnTheDiagonal) {
  TaggedTable t;
  t.cgry.assign(17 * 4, 0);
  // Black is byte 3 of each 4-byte entry and the other three stay 0.
  for (int i = 0; i < 17; ++i)
    t.cgry[4 * static_cast<std::size_t>(i) + 3] = static_cast<std::uint8_t>(255 - kGrid17[i]);
  Gamma180 g;
  Context c(g.options(2), render_params());
  ASSERT_EQ(c.load(store(rows_of({row("GRAPH")}), colour_test::tagged_table(t))), 0);
  for (int i = 0; i < 17; ++i) {
    const std::uint8_t* n = node(c.ctx->info, i, i, i);
    EXPECT_EQ(n[0] | n[1] | n[2], 0) << i;
    EXPECT_EQ(n[3], 255 - kGrid17[i]) << i;
  }
  // Off the diagonal the corrections with zero percentages change nothing.
  std::uint8_t expect[4];
  colour_test::printer_fill(255, 0, 0, expect);
  EXPECT_EQ(std::memcmp(node(c.ctx->info, 16, 0, 0), expect, 4), 0);
}

// With management kind 1 the table's gray axis is not read; the diagonal
// then keeps its interpolated inks instead of an empty gray-axis block.
TEST(ColorContext, ModeTwoWithoutGrayAxisDataKeepsTheDiagonal) {
  Gamma180 g;
  ColorMatchOptions o = g.options(2);
  o.managementKind = 1;
  Context c(o, render_params());
  ASSERT_EQ(c.load(store(rows_of({row("GRAPH")}), colour_test::tagged_table({}))), 0);
  EXPECT_EQ(node(c.ctx->info, 0, 0, 0)[3], 255);
  // Node 8 sits at level 110, so the black carried over from the table is 145.
  EXPECT_EQ(node(c.ctx->info, 8, 8, 8)[3], 255 - 110);
}

// The row and the render parameters both select threshold dithering, and the unequal gains 200 and
// 100 give the compensation something to correct.
TEST(ColorContext, ThresholdRowsCompensateDotGain) {
  ItemRow r = row();
  // The row has to be marked this way to be matched by render method 3.
  r.method = "DB";
  r.ht = 300;
  TaggedTable t;
  t.cdbg = {200, 100};
  Gamma180 g;
  Context c(g.options(), render_params(1, 1, 720, 720, 2, 3));
  ASSERT_EQ(c.load(store(rows_of({r}), colour_test::tagged_table(t))), 0);
  std::uint8_t raw[4];
  colour_test::printer_fill(255, 62, 255, raw);  // magenta 193
  // A partial amount of magenta is lowered, while the solid black checked below has to stay solid.
  EXPECT_LT(node(c.ctx->info, 16, 5, 16)[1], raw[1]);
  EXPECT_EQ(node(c.ctx->info, 0, 0, 0)[3], 255);
}

// Builds a weight table block by hand: a 128-byte header followed by two curves of 256 two-byte
// entries, 1152 bytes in all. Header numbers are stored low byte first.
TEST(ColorContext, WeightTableOptionEndsTheLoad) {
  std::vector<std::uint8_t> data(128 + 512 * 2, 0);
  auto put = [&data](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
      data[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put(0, static_cast<std::uint32_t>(data.size()));
  put(8, 400);
  put(16, 256);
  put(20, 12);
  put(24, 2);
  // Each curve has a pair in the header, its byte offset and its ink id. The first curve starts at
  // 128 for ink 1, and the second at 128 + 512 = 640 for ink 0.
  put(32, 128);
  put(36, 1);
  put(40, 128 + 512);
  put(44, 0);
  // Entry 7 of the first curve. Entries are two bytes wide, low byte first, so this sets it to 99.
  data[128 + 2 * 7] = 99;
  OptionList list;
  // The list stores the address of the block and not a copy. The buffer must outlive the loads,
  // and the change made to it further down is seen by the second context.
  list.add(kCmmOptionWeightTable, data.data());
  ColorMatchOptions o = match_options(5);
  o.optionList = list.words();
  Context c(o, render_params());
  ASSERT_EQ(c.load(photo_store()), 0);
  EXPECT_EQ(c.ctx->info->inkCurveFlag, 1);
  EXPECT_EQ(c.ctx->info->inkCurves->count, 2);
  EXPECT_EQ(c.ctx->info->inkCurves->fractionBits, 4);
  EXPECT_EQ(c.ctx->info->inkCurves->inkIds[0], 1);
  EXPECT_EQ(c.ctx->info->inkCurves->curves[0][7], 99);

  // With 401 in this header word the block is passed over. The load still succeeds, but without
  // ink curves.
  put(8, 401);
  Context d(o, render_params());
  ASSERT_EQ(d.load(photo_store()), 0);
  EXPECT_EQ(d.ctx->info->inkCurveFlag, 0);
}

// Sets two four-axis forms side by side: the fixed one loads and supplies the black curve, the
// tagged one is refused.
TEST(ColorContext, FourAxisTables) {
  // The fixed four-axis form is used as it stands.
  FixedTable f;
  f.form = static_cast<char>(128);
  f.nodes = 5;
  f.axis4 = 5;
  f.fill4 = [](int r, int g, int b, int k, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(255 - r);
    out[1] = static_cast<std::uint8_t>(255 - g);
    out[2] = static_cast<std::uint8_t>(255 - b);
    // Black depends on the fourth axis alone, which makes the expected curve easy to predict.
    out[3] = static_cast<std::uint8_t>(k);
  };
  Context c(match_options(5), render_params());
  ASSERT_EQ(c.load(store(rows_of({row()}), colour_test::fixed_table(f))), 0);
  EXPECT_EQ(c.ctx->info->blackCurve[0], 255);  // (0, 0, 0, 255) read backwards
  EXPECT_EQ(c.ctx->info->blackCurve[255], 0);

  // A tagged four-axis table cannot go through the three-axis builds.
  TaggedTable t;
  // Five nodes on each colour axis and three on the fourth. The same fill function is used, so the
  // contents are not the reason for the refusal.
  t.dims = 4;
  t.counts[0] = t.counts[1] = t.counts[2] = 5;
  t.counts[3] = 3;
  t.fill4 = f.fill4;
  t.hasCgry = false;
  Context d(match_options(5), render_params());
  EXPECT_EQ(d.load(photo_store(t)), 768);
}

TEST(ColorContext, DestroyReleasesWhateverWasBuilt) {
  EXPECT_EQ(cmm_destroy_context(nullptr), 0);
  EXPECT_EQ(cmm_work_size(nullptr), 0);
  Context c(match_options(5), render_params());
  // A shallow copy that shares its other pointers with the real context. It must not be passed to
  // cmm_destroy_context, since c still owns them.
  ColorMatchContext bare = *c.ctx;
  bare.info = nullptr;
  EXPECT_EQ(cmm_work_size(&bare), 0);  // no LUT, no bytes
  EXPECT_EQ(cmm_info_query(nullptr, 1), -1);
  // Query 2 is not one the function answers, and it gets the same -1 as a null info.
  EXPECT_EQ(cmm_info_query(c.ctx->info, 2), -1);
  // A context that failed half way is destroyed by its owner.
  TaggedTable t;
  t.kind = 0;
  Context d(match_options(5), render_params());
  EXPECT_EQ(d.load(photo_store(t)), 768);
  int id = 0;
  EXPECT_EQ(cmm_load_resource(nullptr, nullptr, 0, &id), 512);
}

// Fails each memory call of a whole load and teardown in turn: every code
// is a memory-handle code, and nothing stays allocated (LeakSanitizer
// checks in the sanitizer build).
TEST(ColorContext, MemoryFailuresAreReportedAndReleased) {
  TaggedTable t;
  t.hasEgry = true;
  t.hasEncd = true;
  t.encd[2] = 1;
  const auto blocks = photo_store(t);
  // Pointers to the four fault counters let one loop set each counter in turn. The extra blocks in
  // the table bring more allocations into the run.
  long port::MemFaults::*const kinds[] = {&port::MemFaults::mem_alloc, &port::MemFaults::mem_lock,
                                          &port::MemFaults::mem_unlock, &port::MemFaults::mem_free};
  for (auto kind : kinds) {
    int failed = 0;
    // Setting a counter to n makes the nth call of that kind fail. Once n exceeds the number of
    // calls, nothing fails and the run returns 0.
    for (long n = 1; n <= 80; ++n) {
      port::MemFaults f;
      f.*kind = n;
      ColorMatchOptions o = match_options(5);
      const KorvRenderParams r = render_params();
      port::set_mem_faults(f);
      // Starts as null because it is handed to cmm_destroy_context even when creation fails, and
      // destroying null is allowed.
      ColorMatchContext* ctx = nullptr;
      int id = -1;
      int load = cmm_create_context(&o, &r, nullptr, &id, &ctx);
      if (load == 0) load = colour_test::feed(ctx, id, blocks);
      // Runs while the fault is still set, so that failing unlock and free calls during teardown
      // are covered as well.
      const int destroy = cmm_destroy_context(ctx);
      port::clear_mem_faults();
      for (int code : {load, destroy})
        EXPECT_TRUE(code == 0 || (code >= 257 && code <= 260)) << code << " at call " << n;
      if (load != 0 || destroy != 0) ++failed;
    }
    // Guards against a fault setting that never takes effect, in which case each run would succeed
    // and the checks above would prove nothing.
    EXPECT_GT(failed, 5);
  }
}

// --- creation through the Korv side --------------------------------------

struct MapSource {
  static std::map<int, Bytes>* blocks;
  static const std::uint8_t* get(void*, int id, std::size_t* size) {
    auto it = blocks->find(id);
    if (it == blocks->end()) return nullptr;
    *size = it->second.size();
    // Points into the map's own storage. It stays valid while the entry is neither changed nor
    // erased, and so release() has nothing to free.
    return it->second.data();
  }
  static void release(void*, const std::uint8_t*) {}
};
std::map<int, Bytes>* MapSource::blocks = nullptr;

class KorvSide : public testing::Test {
 protected:
  void SetUp() override {
    MapSource::blocks = &blocks_;
    // Static, because the address is handed over and has to stay valid after SetUp returns.
    static const CmmBlockSource source = {MapSource::get, MapSource::release,
                                          KorvFeedColorResource};
    cmm::set_block_source(&source);
  }
  // Takes the source out before blocks_ is destroyed, since MapSource still points at it.
  void TearDown() override { cmm::set_block_source(nullptr); }
  std::map<int, Bytes> blocks_;
};

TEST_F(KorvSide, InitCoreLoadsEverything) {
  blocks_ = photo_store();
  ColorMatchContext* ctx = nullptr;
  // A value that is neither null nor a real pointer, so the comparison below passes only if the
  // call wrote the result.
  ColorMatchInfo* info = reinterpret_cast<ColorMatchInfo*>(1);
  const ColorMatchOptions o = match_options(5);
  const KorvRenderParams r = render_params();
  ASSERT_EQ(cmm_init_core(&ctx, &info, nullptr, &o, &r), 0);
  EXPECT_EQ(info, ctx->info);
  EXPECT_EQ(cmm_destroy_context(ctx), 0);

  // Without the colour table the feed breaks off and the call returns 1. The info is set to null,
  // but the context is still the caller's to destroy.
  blocks_.erase(10);
  ctx = nullptr;
  EXPECT_EQ(cmm_init_core(&ctx, &info, nullptr, &o, &r), 1);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(cmm_destroy_context(ctx), 0);
  EXPECT_EQ(cmm_init_core(&ctx, &info, nullptr, nullptr, &r), 512);
  EXPECT_EQ(cmm_init_core(&ctx, nullptr, nullptr, &o, &r), 512);
}

// The override, not the caller's byte, is what each context sees for key
// 1024; a list without the key is passed on without it.
TEST_F(KorvSide, ClearInfoSubstitutesKey1024) {
  TaggedTable t;
  t.inkIds = {1, 2, 10, 0};
  blocks_ = photo_store(t);
  const KorvRenderParams r = render_params();
  struct Case {
    bool withKey;
    std::uint8_t callerByte;
    int override;
    bool cleared;
  };
  // In the first two cases the caller's byte and the override disagree and the override decides.
  // 0x101 also counts as on, and without the key nothing is cleared although the override is 1.
  const Case cases[] = {
      {true, 0, 1, true}, {true, 1, 0, false}, {true, 0, 0x101, true}, {false, 0, 1, false}};
  for (const Case& k : cases) {
    OptionList list;
    list.add_int(kKorvOptionGamma, 180);
    if (k.withKey) list.add_byte(kKorvOptionClearInk, k.callerByte);
    ColorMatchOptions o = match_options(5);
    o.optionList = list.words();
    ColorMatchContext* ctx = nullptr;
    ColorMatchInfo* info = nullptr;
    ASSERT_EQ(cmm_init_with_clear_info(&ctx, &info, nullptr, &o, &r, k.override), 0);
    // Byte 2 of the very first node, black, which is the amount of the ink with id 10.
    EXPECT_EQ(info->lut[2], k.cleared ? 0 : 128) << k.withKey << " " << k.override;
    EXPECT_EQ(cmm_destroy_context(ctx), 0);
  }
  // Options with no list at all are accepted too, and the ink then stays at 128.
  ColorMatchOptions none = match_options(5);
  ColorMatchContext* ctx = nullptr;
  ColorMatchInfo* info = nullptr;
  ASSERT_EQ(cmm_init_with_clear_info(&ctx, &info, nullptr, &none, &r, 1), 0);
  EXPECT_EQ(info->lut[2], 128);
  EXPECT_EQ(cmm_destroy_context(ctx), 0);
}

// The list holds key 1024, so there is something to substitute. The first allocation fails, the
// code is 257, and no context is handed back.
TEST_F(KorvSide, ClearInfoReportsItsOwnMemoryFailures) {
  blocks_ = photo_store();
  OptionList list;
  list.add_byte(kKorvOptionClearInk, 1);
  ColorMatchOptions o = match_options(5);
  o.optionList = list.words();
  const KorvRenderParams r = render_params();
  port::MemFaults f;
  f.mem_alloc = 1;
  port::set_mem_faults(f);
  ColorMatchContext* ctx = nullptr;
  ColorMatchInfo* info = nullptr;
  EXPECT_EQ(cmm_init_with_clear_info(&ctx, &info, nullptr, &o, &r, 1), 257);
  EXPECT_EQ(ctx, nullptr);
  port::clear_mem_faults();
}

TEST(KorvSideDefault, TakesBlocksFromTheBuiltInStore) {
  const CmmBlockSource& source = cmm::builtin_block_source();
  std::size_t size = 0;
  EXPECT_NE(source.get(nullptr, 0, &size), nullptr);  // the item list
  EXPECT_GT(size, 0u);
  for (int absent : {980, 990, 991, -1}) {
    // Preset to a non-zero value to prove that a lookup of an absent id sets the size to 0 as well
    // as returning null.
    size = 99;
    EXPECT_EQ(source.get(nullptr, absent, &size), nullptr) << absent;
    EXPECT_EQ(size, 0u) << absent;
  }
}

}  // namespace
