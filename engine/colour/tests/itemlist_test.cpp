// Item list: the text conventions, versions, header checks, lists and the
// area line, and the selection of a mode row.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "engine/colour/cmm-private.h"
#include "tools/testing/colour-blocks.h"

namespace {

using colour_test::Context;
using colour_test::ItemList;
using colour_test::ItemRow;
using colour_test::match_options;
using colour_test::render_params;

// Holds what one parser call returned together with the fields it left in the context, copied out
// because the Context inside parse() is gone once that function returns. The row buffer has
// exactly kItemListMaxRows entries, which is also the row count LimitsAreEnforced expects to be
// accepted.
struct Parsed {
  int count = 0;
  int error = 0;
  std::vector<ItemListRow> rows = std::vector<ItemListRow>(kItemListMaxRows);
  int version = 0;
  int defaultType = 0;
  std::int32_t areas[4] = {};
};

Parsed parse(const std::string& text) {
  Context c(match_options(5), render_params());
  // 99 is a marker: an area line that names fewer than three offsets must leave this entry alone,
  // so AreaLine expects 99 to survive, while the default area line replaces it with 20.
  c.ctx->areaOffsets[3] = 99;
  Parsed p;
  // The length goes in separately, so a text cut short at any byte can be passed just as it is.
  p.count = cmm_parse_item_list(p.rows.data(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                text.size(), c.ctx, &p.error);
  p.version = c.ctx->itemListVersion;
  p.defaultType = c.ctx->defaultColorType;
  for (int k = 0; k < 4; ++k)
    p.areas[k] = c.ctx->areaOffsets[k];
  return p;
}

// A list with a single default row. Tests change one field of it or of the list, so a different
// outcome can be traced to that field.
ItemList one_row() {
  ItemList l;
  l.rows.push_back(ItemRow{});
  return l;
}

TEST(ItemList, ParsesRowsAndLooksUpTheirNames) {
  ItemList l;
  ItemRow r;
  r.table = 310;
  r.media = "GLOSSY";
  r.type = "AUTO";
  r.x = 2880;
  r.y = 1440;
  r.micro = "MW4";
  r.colorDiv = 4;
  l.rows.push_back(r);
  // The same r is changed and pushed again, so the second row keeps table 310, MW4 and the
  // resolution of the first and differs only in the fields set from here on.
  r.method = "DB";
  r.media = "MATTE";
  r.type = "GRAPH";
  r.ht = 0;
  l.rows.push_back(r);
  const Parsed p = parse(colour_test::item_list_text(l));
  ASSERT_EQ(p.error, 0);
  ASSERT_EQ(p.count, 2);
  EXPECT_EQ(p.version, 511);
  const ItemListRow& a = p.rows[0];
  EXPECT_EQ(a.colorTableId, 310);
  EXPECT_EQ(a.clutId, -1);
  EXPECT_EQ(a.sourceProfileId, -1);
  EXPECT_EQ(a.halftoneId, 200);
  EXPECT_EQ(a.method, 1);
  EXPECT_EQ(a.mediaCode, 60);
  EXPECT_EQ(a.colorType, 0);
  EXPECT_EQ(a.xDpi, 2880);
  EXPECT_EQ(a.dotMode, 2);
  EXPECT_EQ(a.colorDotWeightId, 210);
  EXPECT_EQ(a.greyDotWeightId, 211);
  // The list has the ordinary cSMB-ID and mSMB-ID columns, which fill the colour and grey ids. The
  // extended id stays -1 unless the header has SMB-ID columns.
  EXPECT_EQ(a.extDotWeightId, -1);
  EXPECT_STREQ(a.microWeaveName, "MW4");
  EXPECT_STREQ(a.inkSetName, "");
  EXPECT_EQ(a.colorDivisor, 4);
  const ItemListRow& b = p.rows[1];
  EXPECT_EQ(b.method, 3);
  EXPECT_EQ(b.mediaCode, 20);
  EXPECT_EQ(b.colorType, 4);
  EXPECT_EQ(b.halftoneId, -1);  // HT-ID 0
  EXPECT_EQ(p.defaultType, 4);  // "GRAPH", the fifth colour-type name
  EXPECT_EQ(p.areas[0], 0);
  EXPECT_EQ(p.areas[1], 0);
  EXPECT_EQ(p.areas[2], 10);
  EXPECT_EQ(p.areas[3], 20);
}

TEST(ItemList, VersionFollowsTheFirstDoubleSlash) {
  // A mark counts only when its digits follow the slashes directly and give an accepted version.
  // 199, 2999 and a space before 511 all fall back to 200 rather than failing.
  struct Case {
    std::string mark;
    int version;
  };
  const Case cases[] = {
      {"//511", 511}, {"//199", 200}, {"//2999", 200}, {"// 511", 200}, {"//520", 520}};
  for (const Case& c : cases) {
    ItemList l = one_row();
    // The list is written in the layout of the version the parser should settle on, and only then
    // is its mark replaced. For "//199" the columns are therefore those of version 200.
    l.version = c.version;
    // The source profile column belongs to lists from 520 on; HeaderChecks shows it refused at
    // 511.
    l.profileColumn = c.version >= 520;
    std::string text = colour_test::item_list_text(l);
    // Replaces everything from the first double slash to the end of its line, whatever the length
    // of the mark written there.
    text.replace(text.find("//"), text.find('\n', text.find("//")) - text.find("//"), c.mark);
    const Parsed p = parse(text);
    EXPECT_EQ(p.version, c.version) << c.mark;
  }
}

TEST(ItemList, OldListsHaveFixedColumns) {
  ItemList l = one_row();
  l.version = 300;
  // PHOTO gives the row colour type 5, yet as the default word of a version 300 list it is not
  // looked up, so defaultType stays 0.
  l.defaultType = "PHOTO";
  const Parsed p = parse(colour_test::item_list_text(l));
  ASSERT_EQ(p.error, 0);
  ASSERT_EQ(p.count, 1);
  EXPECT_EQ(p.rows[0].colorTableId, 10);
  EXPECT_EQ(p.rows[0].halftoneId, 200);
  EXPECT_EQ(p.rows[0].colorType, 5);
  EXPECT_EQ(p.rows[0].colorDotWeightId, -1);
  EXPECT_EQ(p.rows[0].colorDivisor, 0);
  EXPECT_EQ(p.defaultType, 0);  // versions of 300 or below keep 0
}

TEST(ItemList, CommentsContinueLogicalLines) {
  ItemList l = one_row();
  // An "@" drops the rest of its line and carries the list on to the next one. The names become
  // PLAIN 0, X1 1, X2 2, GLOSSY 3; the tab that opens the second line adds no empty name.
  l.media = "PLAIN\tX1@ media names go on\n\tX2\tGLOSSY";
  // Here no tab follows the break, yet A2 and A3 remain two names. That puts GRAPH at 4 and PHOTO,
  // the type of the default row, at 5.
  l.colorTypes = "AUTO\tA1\tA2@\nA3\tGRAPH\tPHOTO";
  l.rows[0].media = "GLOSSY";
  const std::string text = colour_test::item_list_text(l);
  const Parsed p = parse(text);
  ASSERT_EQ(p.error, 0) << text;
  EXPECT_EQ(p.rows[0].mediaCode, 3);
  EXPECT_EQ(p.rows[0].colorType, 5);
  EXPECT_EQ(p.defaultType, 4);

  // A default word beginning with "CA" leaves the default type unchanged.
  l.defaultType = "CA_GRAPH";
  // Each parse() call builds a new Context, so 0 is the starting value and not something left from
  // the parse above, which gave 4.
  EXPECT_EQ(parse(colour_test::item_list_text(l)).defaultType, 0);
}

TEST(ItemList, MediaListMayStartWithItsBase) {
  ItemList l = one_row();
  // A leading number is the code of the first name and not a name itself: PLAIN is 100 and MATTE
  // 101.
  l.media = "100\tPLAIN\tMATTE";
  l.rows[0].media = "MATTE";
  const Parsed p = parse(colour_test::item_list_text(l));
  ASSERT_EQ(p.error, 0);
  EXPECT_EQ(p.rows[0].mediaCode, 101);
}

TEST(ItemList, UnknownNamesGiveZero) {
  // An unknown name is no error. Its 0 is also the code of a real first entry such as AUTO, so the
  // result alone does not tell the two apart.
  ItemList l = one_row();
  l.rows[0].method = "XX";
  l.rows[0].media = "NOPE";
  l.rows[0].type = "NONE";
  l.defaultType = "NOT_A_TYPE";
  const Parsed p = parse(colour_test::item_list_text(l));
  ASSERT_EQ(p.error, 0);
  EXPECT_EQ(p.rows[0].method, 0);
  EXPECT_EQ(p.rows[0].mediaCode, 0);
  EXPECT_EQ(p.rows[0].colorType, 0);
  EXPECT_EQ(p.defaultType, 0);
}

TEST(ItemList, AreaLine) {
  // The first number says how many offsets follow, at most three, and they are stored from index 1
  // while index 0 stays 0. "2 5 7" gives 0, 5, 7 and leaves the marker 99. Too few or too many
  // numbers for the count are refused, and a comment line before the numbers is skipped.
  struct Case {
    std::string area;
    int error;
    std::int32_t offsets[4];
  };
  const Case cases[] = {
      {"2\t5\t7", 0, {0, 5, 7, 99}}, {"//\tareas\n2\t5\t7", 0, {0, 5, 7, 99}},
      {"0", 0, {0, 0, 0, 99}},       {"2\t5", 768, {}},
      {"2\t5\t7\t9", 768, {}},       {"4\t1\t2\t3\t4", 768, {}},
  };
  for (const Case& c : cases) {
    ItemList l = one_row();
    l.area = c.area;
    const Parsed p = parse(colour_test::item_list_text(l));
    EXPECT_EQ(p.error, c.error) << c.area;
    if (c.error != 0) {
      // The area line comes after the rows, so a fault in it must also discard rows that were
      // already read.
      EXPECT_EQ(p.count, 0);
      continue;
    }
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(p.areas[k], c.offsets[k]) << c.area << " " << k;
  }
}

// Header lines of version 511 and above, with the verdict of the checks.
TEST(ItemList, HeaderChecks) {
  const std::string base =
      "CMM-ID\tcLUT-ID\teCnv-ID\tcsMat-ID\tINK-ID\tcSMB-ID\tmSMB-ID\tHT-ID\tHalftone\tmedia\t"
      "H-RES\tV-RES\tDocType\tsubType\tOUT_BIT";
  // Begins with a tab so that it can follow OUT_BIT, ink_set or the four side columns alike.
  const std::string tail =
      "\tcDbG0\tcDbG255\tmDbg0\tmDbg255\tGRID\tMicro\tmw_type\tMW_Mode\tGamma"
      "\tcSMB_Ex\tmSMB_Ex";
  struct Case {
    const char* name;
    int version;
    std::string header;
    bool ok;
  };
  const Case cases[] = {
      {"plain", 511, base + tail, true},
      {"ink_set after OUT_BIT", 511, base + "\tink_set" + tail, true},
      {"ink_set elsewhere", 511, base + tail + "\tink_set", false},
      {"mSMB not after cSMB", 511,
       "CMM-ID\tcLUT-ID\teCnv-ID\tcsMat-ID\tINK-ID\tmSMB-ID\tcSMB-ID\tHT-ID\tOUT_BIT", false},
      {"HT-ID not after mSMB", 511,
       "CMM-ID\tcLUT-ID\teCnv-ID\tcsMat-ID\tINK-ID\tcSMB-ID\tmSMB-ID\tx\tHT-ID\tOUT_BIT", false},
      {"srcProf below 520", 511, "srcProf-ID\t" + base + tail, false},
      {"extended ids", 511,
       "CMM-ID\tcLUT-ID\teCnv-ID\tcsMat-ID\tINK-ID\tSMB-ID\tbSMB-ID\tHT-ID\tOUT_BIT\tupper\tlower"
       "\tleft\tright" +
           tail,
       true},
      {"extended ids spelled with _", 511,
       "CMM-ID\tcLUT-ID\teCnv-ID\tcsMat-ID\tINK-ID\tSMB_ID\tbSMB_ID\tHT-ID\tOUT_BIT\tupper\tlower"
       "\tleft\tright" +
           tail,
       true},
      {"extended sides out of order", 511,
       "CMM-ID\tcLUT-ID\teCnv-ID\tcsMat-ID\tINK-ID\tSMB-ID\tbSMB-ID\tHT-ID\tOUT_BIT\tlower\tupper"
       "\tleft\tright" +
           tail,
       false},
      {"extended ids below 510", 505,
       "CMM-ID\tcLUT-ID\teCnv-ID\tcsMat-ID\tINK-ID\tSMB-ID\tbSMB-ID\tHT-ID\tOUT_BIT\tupper\tlower"
       "\tleft\tright" +
           tail,
       false},
  };
  for (const Case& c : cases) {
    // "/END" follows the header at once, so there are no rows and the verdict rests on the header.
    // After it come the halftone names, media names, colour types, default type and area line,
    // each as short as it can be.
    const std::string text = "x\n//" + std::to_string(c.version) + "\ncategories\n" + c.header +
                             "\n/END\nED\nPLAIN\nAUTO\nAUTO\n0\n";
    const Parsed p = parse(text);
    EXPECT_EQ(p.error, c.ok ? 0 : 768) << c.name;
  }
}

TEST(ItemList, ExtendedAndInkSetColumns) {
  // The values line up with the header by position: SMB-ID 260, bSMB-ID 261, ink_set INKS6, upper
  // to right 1 to 4, Micro MWX and cEx 2, which becomes the colour divisor. Names such as c0 and
  // cEx differ from those in HeaderChecks and still parse.
  const std::string text =
      "x\n//511\ncat\nCMM-ID\tcLUT-ID\teCnv-ID\tcsMat-ID\tINK-ID\tSMB-ID\tbSMB-ID\tHT-ID\t"
      "Halftone\tmedia\tH-RES\tV-RES\tDocType\tsubType\tOUT_BIT\tink_set\tupper\tlower\tleft\t"
      "right\tc0\tc255\tm0\tm255\tGRID\tMicro\tt\tm\tg\tcEx\tmEx\n"
      "13\t-1\t-1\t-1\t3\t260\t261\t200\tED\tPLAIN\t720\t720\tAUTO\t0\t2\tINKS6\t1\t2\t3\t4\t"
      "0\t0\t0\t0\t17\tMWX\t0\t0\t0\t2\t1\n/END\nNO-HT\tED\nPLAIN\nAUTO\nAUTO\n0\n";
  const Parsed p = parse(text);
  ASSERT_EQ(p.error, 0);
  const ItemListRow& r = p.rows[0];
  EXPECT_EQ(r.extDotWeightId, 260);
  EXPECT_EQ(r.bDotWeightId, 261);
  EXPECT_EQ(r.colorDotWeightId, -1);
  EXPECT_STREQ(r.inkSetName, "INKS6");
  EXPECT_EQ(r.upper, 1);
  EXPECT_EQ(r.right, 4);
  EXPECT_STREQ(r.microWeaveName, "MWX");
  EXPECT_EQ(r.colorDivisor, 2);

  std::string longName = text;
  // The new name has 16 characters and must be refused, not shortened.
  longName.replace(longName.find("INKS6"), 5, "INKS_WITH_16_CHR");
  EXPECT_EQ(parse(longName).error, 768);
  std::string early = text;
  early.replace(early.find("//511"), 5, "//500");
  EXPECT_EQ(parse(early).error, 768);  // SMB-ID below 510
}

TEST(ItemList, LimitsAreEnforced) {
  ItemList many;
  for (int i = 0; i < kItemListMaxRows + 1; ++i)
    many.rows.push_back(ItemRow{});
  EXPECT_EQ(parse(colour_test::item_list_text(many)).error, 768);
  // Exactly kItemListMaxRows rows must still parse; together with the case above this pins the
  // limit on both sides.
  ItemList full = many;
  full.rows.pop_back();
  EXPECT_EQ(parse(colour_test::item_list_text(full)).count, kItemListMaxRows);

  ItemList word = one_row();
  word.rows[0].media = std::string(256, 'M');
  EXPECT_EQ(parse(colour_test::item_list_text(word)).error, 768);
  ItemList media = one_row();
  media.rows[0].media = std::string(52, 'M');
  EXPECT_EQ(parse(colour_test::item_list_text(media)).error, 768);
  ItemList micro = one_row();
  micro.rows[0].micro = std::string(16, 'W');
  EXPECT_EQ(parse(colour_test::item_list_text(micro)).error, 768);
  ItemList types = one_row();
  // Thirteen names are one or more too many. The row's own type is missing from this list, but an
  // unknown name only gives 0, so the error comes from the count.
  types.colorTypes = "T0\tT1\tT2\tT3\tT4\tT5\tT6\tT7\tT8\tT9\tT10\tT11\tT12";
  EXPECT_EQ(parse(colour_test::item_list_text(types)).error, 768);
}

TEST(ItemList, TextWithoutItsPartsIsMalformed) {
  const std::string whole = colour_test::item_list_text(one_row());
  EXPECT_EQ(parse("no version mark at all").error, 768);
  EXPECT_EQ(parse(whole.substr(0, whole.find("/END"))).error, 768);  // rows never end
  // A list cut anywhere parses or is refused, and never reads past its end.
  for (std::size_t n = 0; n < whole.size(); n += 7)
    parse(whole.substr(0, n));
}

// --- selection ---------------------------------------------------------------

TEST(SelectModeRow, TheLastMatchingRowWins) {
  ItemList l;
  ItemRow r;
  r.table = 11;
  l.rows.push_back(r);
  r.table = 12;
  r.colorSmb = 220;
  r.micro = "MW2";
  l.rows.push_back(r);
  // This row stands last but differs in resolution, so taking the last row without comparing it
  // would return 13 instead of 12.
  r.table = 13;
  r.x = 360;  // does not match
  l.rows.push_back(r);
  const auto text = colour_test::item_list(l);
  Context c(match_options(5), render_params());
  // Starting at -1 shows that a successful call writes the 0 itself.
  int error = -1;
  EXPECT_EQ(cmm_select_mode_row(c.ctx, text.data(), text.size(), &error), 12);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(c.ctx->colorTableId, 12);
  EXPECT_EQ(c.ctx->halftoneId, 200);
  EXPECT_EQ(c.ctx->dotWeightId, 220);
  EXPECT_EQ(c.ctx->dotSizeDivisor, 1);
  EXPECT_STREQ(c.ctx->microWeaveName, "MW2");
  EXPECT_EQ(c.ctx->extDotWeightIds[0], -1);
}

TEST(SelectModeRow, EveryAttributeMustMatch) {
  // Each case after the first departs from the row in one attribute. Finding no row returns table
  // 0 with error 0, so callers must test the returned id and not just the error.
  struct Case {
    const char* name;
    ColorMatchOptions options;
    KorvRenderParams render;
    std::int32_t table;
  };
  ColorMatchOptions other = match_options(5);
  // The selector of the options is what a row's sub-type is compared with.
  other.selector = 1;
  const Case cases[] = {
      {"match", match_options(5), render_params(), 10},
      {"method", match_options(5), render_params(1, 1, 720, 720, 2, 3), 0},
      {"colour type", match_options(0), render_params(), 0},
      {"media", match_options(5, 20), render_params(), 0},
      {"sub-type", other, render_params(), 0},
      {"x dpi", match_options(5), render_params(1, 1, 1440, 720), 0},
      {"y dpi", match_options(5), render_params(1, 1, 720, 360), 0},
      {"dot mode", match_options(5), render_params(1, 1, 720, 720, 1), 0},
  };
  const auto text = colour_test::item_list(one_row());
  for (const Case& k : cases) {
    // Selection writes the chosen row into the context, so each case starts with a new one.
    Context c(k.options, k.render);
    int error = -1;
    EXPECT_EQ(cmm_select_mode_row(c.ctx, text.data(), text.size(), &error), k.table) << k.name;
    EXPECT_EQ(error, 0) << k.name;
  }
}

TEST(SelectModeRow, GreyInputUsesTheDefaultColourTypeAndGreyIds) {
  ItemList l;
  ItemRow r;
  // GRAPH is the default type of the list, code 4. The row matches through that, and the grey
  // columns then supply the id 211 and the divisor 4 in place of 210 and 2.
  r.type = "GRAPH";
  r.table = 410;
  r.colorDiv = 2;
  r.greyDiv = 4;
  l.rows.push_back(r);
  const auto text = colour_test::item_list(l);
  // Mode 5 asks for PHOTO, but grey input matches the default type.
  Context c(match_options(5), render_params(0, 0));
  int error = -1;
  EXPECT_EQ(cmm_select_mode_row(c.ctx, text.data(), text.size(), &error), 410);
  EXPECT_EQ(c.ctx->colorType, 4);
  EXPECT_EQ(c.ctx->dotWeightId, 211);
  EXPECT_EQ(c.ctx->dotSizeDivisor, 4);
}

TEST(SelectModeRow, ReportsMemoryFailures) {
  const auto text = colour_test::item_list(one_row());
  Context c(match_options(5), render_params());
  struct Case {
    port::MemFaults faults;
    int error;
  };
  // Each number picks which call of its kind fails, counted from when the faults are set. The rows
  // are allocated first and the work block second, but the work block is unlocked and freed first,
  // so the rows are call 2 there.
  port::MemFaults rowsAlloc, workAlloc, workLock, rowsUnlock, rowsFree;
  rowsAlloc.mem_alloc = 1;
  workAlloc.mem_alloc = 2;
  workLock.mem_lock = 2;
  rowsUnlock.mem_unlock = 2;
  rowsFree.mem_free = 2;
  const Case cases[] = {
      {rowsAlloc, 257}, {workAlloc, 257}, {workLock, 258}, {rowsUnlock, 259}, {rowsFree, 260}};
  for (const Case& k : cases) {
    // Set only after the Context exists, so that its own memory calls do not shift the count.
    port::set_mem_faults(k.faults);
    int error = 0;
    // The row does match, yet a failure while unlocking or freeing still turns the result into 0.
    EXPECT_EQ(cmm_select_mode_row(c.ctx, text.data(), text.size(), &error), 0);
    EXPECT_EQ(error, k.error);
    // Cleared in each round, since a fault left set could strike the teardown of the Context or a
    // later test.
    port::clear_mem_faults();
  }
}

}  // namespace
