// The ic_data reader: option rows, the remap list, both forms of the
// ic_data block, the rates from a dot-weight set, and the rank table as it
// is applied to the LUT and the neutral-axis ink table.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "engine/colour/cmm-private.h"
#include "engine/colour/ic-data.h"
#include "engine/colour/smb-weight.h"
#include "tools/testing/colour-blocks.h"
#include "tools/testing/periphery-blocks.h"

namespace {

using colour_test::Bytes;
using colour_test::OptionList;
using namespace periphery_test;

constexpr int kRankId = 60;  // the row's INK-ID, on resource base 0
constexpr int kKey = 7;

struct RunOptions {
  int listVersion = 511;
  int x = 720, y = 720;
  std::string micro = "MW1";
  bool egry = false;
};

// A loaded context (four inks 1, 2, 3, 0) and an ic_data reader created on
// it from the given option rows.
struct IcRun {
  std::unique_ptr<colour_test::Context> context;
  OptionList list;
  Bytes rows, digits;
  IcDataInfo* ic = nullptr;
  int created = -1;
  int next = -2;

  explicit IcRun(const Bytes& jobRows, const Bytes* jobDigits = nullptr, const RunOptions& o = {})
      : rows(jobRows) {
    colour_test::ItemRow row;
    row.ink = kRankId;
    row.micro = o.micro;
    row.x = o.x;
    row.y = o.y;
    colour_test::ItemList l;
    l.version = o.listVersion;
    if (o.listVersion < 500) l.defaultType = "PHOTO";
    l.rows = {row};
    colour_test::TaggedTable t;
    if (o.egry) {
      t.hasEgry = true;
      t.hasEncd = true;
      t.encd[2] = 1;
    }
    OptionList plain;
    plain.add_int(kKorvOptionGamma, 180);
    ColorMatchOptions options = colour_test::match_options(5);
    options.optionList = plain.words();
    context =
        std::make_unique<colour_test::Context>(options, colour_test::render_params(1, 1, o.x, o.y));
    const int loaded =
        context->load({{0, colour_test::item_list(l)}, {10, colour_test::tagged_table(t)}});
    EXPECT_EQ(loaded, 0);
    if (jobDigits != nullptr) digits = *jobDigits;
    list.add(kCmmOptionIcRows, rows.data());
    if (jobDigits != nullptr) list.add(kCmmOptionIcDigits, digits.data());
    ColorMatchOptions icOptions = colour_test::match_options(5);
    icOptions.optionList = list.words();
    created = ic_create(ctx(), &icOptions, &ctx()->render, &next, &ic);
  }
  ~IcRun() { ic_free(ic); }
  IcRun(const IcRun&) = delete;
  IcRun& operator=(const IcRun&) = delete;

  ColorMatchContext* ctx() { return context->ctx; }
  ColorMatchInfo* info() { return context->ctx->info; }

  // Feeds the reader the blocks it names; 1 for an id without a block.
  int load(const std::map<int, Bytes>& blocks, std::vector<int>* ids = nullptr) {
    for (int guard = 0; next != -1 && guard < 16; ++guard) {
      if (ids != nullptr) ids->push_back(next);
      auto it = blocks.find(next);
      if (it == blocks.end()) return 1;
      static const std::uint8_t kEmpty = 0;  // an empty block still has an address
      const std::uint8_t* data = it->second.empty() ? &kEmpty : it->second.data();
      const int r = ic_load(ic, data, it->second.size(), &next);
      if (r != 0) return r;
    }
    return 0;
  }
};

// The LUT of a context opened like IcRun's, without the reader.
std::vector<std::uint8_t> plain_lut(const RunOptions& o = {}) {
  IcRun r(job_rows(kKey, {}), nullptr, o);
  return std::vector<std::uint8_t>(r.info()->lut, r.info()->lut + cmm::lut_size(r.info()));
}

int rank_entry(int rank, int level) {
  return (level + 7 * rank) & 0xFF;
}

// --- option rows ------------------------------------------------------------

TEST(IcCreate, ReadsTheJobRowsAndDigits) {
  const Bytes digits = job_digits({'4', '6'});
  IcRun run(job_rows(kKey, {{40, 50, 54}, {41, 51, 55}}), &digits);
  ASSERT_EQ(run.created, 0);
  EXPECT_EQ(run.next, kIcRemapListId);
  ASSERT_NE(run.ic, nullptr);
  EXPECT_EQ(run.ic->loadState, kIcRemap);
  EXPECT_EQ(run.ic->rowKey, kKey);
  EXPECT_EQ(run.ic->rowCount, 2);
  EXPECT_EQ(run.ic->idsPerRow, 3);
  EXPECT_EQ(run.ic->jobRows[1][2], 55);
  EXPECT_EQ(std::memcmp(run.ic->jobDigits, "46222", 5), 0);
  EXPECT_EQ(run.ic->modeKind, kIcSingle);
  EXPECT_EQ(run.ic->remap[19], 19);
  // The rate table belongs to the colour info from here on.
  EXPECT_NE(run.ic->outTable, nullptr);
  EXPECT_EQ(run.info()->icRateTable, run.ic->outTable);
}

// Rows that do not make a usable set leave nothing to correct; this is no
// error, and the record is still handed out.
TEST(IcCreate, UnusableRowsLoadNothing) {
  Bytes noMagic = job_rows(kKey, {{40}});
  noMagic[1] = 'X';
  Bytes twentyOne = job_rows(kKey, {Bytes(21, 40)});
  const Bytes wrongDigits = job_digits(Bytes(6, '2'));
  struct Case {
    const char* what;
    Bytes rows;
    const Bytes* digits;
  };
  const Case cases[] = {
      {"an id byte 0x80", job_rows(kKey, {{40, 0x80, 50}}), nullptr},
      {"a fifth row", job_rows(kKey, {{1}, {2}, {3}, {4}, {5}}), nullptr},
      {"another key", Bytes{'C', 'W', ':', 7, 40, 254, 'C', 'W', ':', 8, 40, 254, 255}, nullptr},
      {"another id count", job_rows(kKey, {{40, 41}, {40}}), nullptr},
      {"no CW: prefix", noMagic, nullptr},
      {"21 ids", twentyOne, nullptr},
      {"rows without ids", job_rows(kKey, {{}}), nullptr},
      {"no rows", job_rows(kKey, {}), nullptr},
      {"six digits", job_rows(kKey, {{40}}), &wrongDigits},
  };
  for (const Case& c : cases) {
    IcRun run(c.rows, c.digits);
    EXPECT_EQ(run.created, 0) << c.what;
    EXPECT_NE(run.ic, nullptr) << c.what;
    EXPECT_EQ(run.next, -1) << c.what;
    EXPECT_EQ(run.ic->loadState, kIcDone) << c.what;
    EXPECT_EQ(run.info()->icRateTable, nullptr) << c.what;
  }
  IcRun four(job_rows(kKey, {{1}, {2}, {3}, {4}}));
  EXPECT_EQ(four.next, kIcRemapListId);
  EXPECT_EQ(four.ic->rowCount, 4);
}

TEST(IcCreate, MemoryFailuresAreReported) {
  IcRun base(job_rows(kKey, {{40}}));
  for (int kind = 0; kind < 2; ++kind)
    for (long n = 1; n <= 2; ++n) {
      port::MemFaults f;
      (kind == 0 ? f.mem_alloc : f.mem_lock) = n;
      OptionList list;
      list.add(kCmmOptionIcRows, base.rows.data());
      ColorMatchOptions o = colour_test::match_options(5);
      o.optionList = list.words();
      IcDataInfo* ic = nullptr;
      int next = 0;
      port::set_mem_faults(f);
      const int r = ic_create(base.ctx(), &o, &base.ctx()->render, &next, &ic);
      port::clear_mem_faults();
      EXPECT_EQ(r, kind == 0 ? 257 : 258) << n;
      EXPECT_EQ(ic, nullptr);
      EXPECT_EQ(next, -1);
    }
}

// --- remap list -------------------------------------------------------------

TEST(IcRemap, TakesTheEntryOfTheRowKey) {
  IcRun run(job_rows(kKey, {{40, 50, 54}}));
  ASSERT_EQ(run.load({{kIcRemapListId, remap_list({{3, {0, 0, 0}}, {kKey, {2, 0, 1, 17}}})}}), 1);
  EXPECT_EQ(run.next, kIcDataId);
  EXPECT_EQ(run.ic->remap[0], 2);
  EXPECT_EQ(run.ic->remap[3], 17);  // beyond the ids per row: not checked
  EXPECT_EQ(run.ic->remap[4], 4);

  IcRun other(job_rows(kKey, {{40, 50, 54}}));
  ASSERT_EQ(other.load({{kIcRemapListId, remap_list({{3, {1, 1, 1}}})}}), 1);
  EXPECT_EQ(other.ic->remap[0], 0);
}

TEST(IcRemap, RefusesMalformedLists) {
  Bytes noEnd = remap_list({{kKey, {0, 1, 2}}});
  noEnd.pop_back();
  noEnd.push_back(3);  // another entry's key, then nothing
  Bytes noRowEnd = {3, 0, 1};
  const Bytes cases[] = {
      remap_list({{kKey, Bytes(25, 0)}}),  // 25 values
      remap_list({{kKey, Bytes(21, 0)}}),  // 21 values
      remap_list({{kKey, {0, 3, 1}}}),     // a row beyond the three ids
      noEnd,
      noRowEnd,
      Bytes{},
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    IcRun run(job_rows(kKey, {{40, 50, 54}}));
    EXPECT_EQ(run.load({{kIcRemapListId, cases[n]}}), 768) << "case " << n;
    EXPECT_EQ(run.next, -1);
  }
}

// --- ic_data, binary form ---------------------------------------------------

const Bytes kIdentityRemap = remap_list({{kKey, {0, 1, 2, 3}}});

TEST(IcBinary, FirstBytePicksTheDefaults) {
  struct Case {
    int first;
    int step, lowest, upper, lower, nc;
    bool idsFollow;  // the reference ids follow the first byte
  };
  const Case cases[] = {{2, 1, 32, 36, 0, 0, true},
                        {3, 1, 25, 50, 0, 0, true},
                        {5, 2, 30, 20, 0, 3, true},
                        {40, 2, 30, 20, 0, 3, false}};
  for (const Case& c : cases) {
    IcRun run(job_rows(kKey, {{45, 46, 47, 48}}));
    const Bytes block = c.idsFollow ? ic_binary(c.first, {41, 42, 43, 44})
                                    : Bytes{static_cast<std::uint8_t>(c.first), 42, 43, 44};
    ASSERT_EQ(run.load({{kIcRemapListId, kIdentityRemap}, {kIcDataId, block}}), 1) << c.first;
    const IcDataInfo& ic = *run.ic;
    EXPECT_EQ(ic.step, c.step) << c.first;
    EXPECT_EQ(ic.lowest, c.lowest) << c.first;
    EXPECT_EQ(ic.upper, c.upper) << c.first;
    EXPECT_EQ(ic.lower, c.lower) << c.first;
    EXPECT_EQ(ic.ncRange, c.nc) << c.first;
    EXPECT_EQ(ic.reference.ids[0][0], c.idsFollow ? 41 : c.first) << c.first;
    EXPECT_EQ(ic.reference.ids[0][3], 44) << c.first;
    EXPECT_EQ(ic.current.ids[0][0], 45) << c.first;
    EXPECT_EQ(ic.modeKind, kIcSingle);
    EXPECT_EQ(ic.loadState, kIcRankTable);
    EXPECT_EQ(run.next, kRankId);  // resource base 0 + the row's INK-ID
  }
}

// Each id count is that of the ids it holds: the job row's for the current
// ids and the printer's inks (the channels, 7 of 8) for the reference. A
// job naming another number of ids than there are inks corrects nothing.
TEST(IcBinary, IdCountsFollowTheirIds) {
  struct Case {
    int channels;
    int ids;
    bool corrects;
  };
  const Case cases[] = {{4, 4, true}, {4, 3, false}, {4, 5, false}, {8, 7, true}, {8, 8, false}};
  for (const Case& c : cases) {
    IcRun run(job_rows(kKey, {Bytes(static_cast<std::size_t>(c.ids), 50)}));
    run.info()->channels = c.channels;
    const int r =
        run.load({{kIcRemapListId, kIdentityRemap}, {kIcDataId, ic_binary(2, Bytes(8, 50))}});
    run.info()->channels = 4;
    EXPECT_EQ(r, c.corrects ? 1 : 0) << c.channels << " " << c.ids;
    EXPECT_EQ(run.ic->current.count, c.ids);
    EXPECT_EQ(run.ic->reference.count, c.channels == 8 ? 7 : c.channels);
    EXPECT_EQ(run.next, c.corrects ? kRankId : -1);
  }
}

TEST(IcBinary, RefusesBlocksOfNeitherForm) {
  const Bytes cases[] = {ic_binary(2, {41, 42, 43}), Bytes{45, 1, 2}, Bytes{20, 1, 2, 3, 4},
                         Bytes{0x7A, 0x7A, 0x7A, 0x00, '<'}, Bytes{}};
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    IcRun run(job_rows(kKey, {{45, 46, 47, 48}}));
    EXPECT_EQ(run.load({{kIcRemapListId, kIdentityRemap}, {kIcDataId, cases[n]}}), 768)
        << "case " << n;
  }
}

// --- single mode through the rank table --------------------------------------

// First byte 2: rank = limit(current - reference - 32 + 50, 0 .. 36); each
// ink's whole row is the rank's row, placed at its remap entry, and every
// LUT channel is mapped through the row of the same number.
TEST(IcSingle, MapsEachChannelThroughItsRankRow) {
  const std::vector<std::uint8_t> before = plain_lut();
  IcRun run(job_rows(kKey, {{50, 53, 45, 90}}));
  const std::map<int, Bytes> blocks = {{kIcRemapListId, remap_list({{kKey, {1, 0, 2, 3}}})},
                                       {kIcDataId, ic_binary(2, {50, 50, 50, 50})},
                                       {kRankId, rank_table(37, rank_entry)}};
  std::vector<int> ids;
  ASSERT_EQ(run.load(blocks, &ids), 0);
  EXPECT_EQ(ids, (std::vector<int>{kIcRemapListId, kIcDataId, kRankId}));
  const int ranks[4] = {18, 21, 13, 36};
  const int rowOfChannel[4] = {1, 0, 2, 3};  // ink 0 goes to row 1, ink 1 to row 0
  const std::uint8_t* lut = run.info()->lut;
  for (std::size_t at = 0; at < before.size(); ++at) {
    const int c = static_cast<int>(at % 4);
    ASSERT_EQ(lut[at], rank_entry(ranks[rowOfChannel[c]], before[at])) << at;
  }
  EXPECT_EQ(run.ic->loadState, kIcDone);
}

TEST(IcSingle, IdsWithinTheNcRangeLeaveTheLutAlone) {
  const std::vector<std::uint8_t> before = plain_lut();
  // First byte 40: nc range 3; the reference ids are the block's bytes.
  for (const Bytes& job : {Bytes{42, 38, 40, 41}, Bytes{42, 38, 40, 43}}) {
    IcRun run(job_rows(kKey, {job}));
    const int r = run.load({{kIcRemapListId, kIdentityRemap},
                            {kIcDataId, Bytes{40, 40, 40, 40}},
                            {kRankId, rank_table(21, rank_entry)}});
    ASSERT_EQ(r, 0);
    const bool same = std::memcmp(run.info()->lut, before.data(), before.size()) == 0;
    EXPECT_EQ(same, job[3] == 41);
  }
}

// A rank beyond the table's rows is never read.
TEST(IcSingle, RankOutsideTheTableIsMalformed) {
  IcRun run(job_rows(kKey, {{50, 53, 45, 90}}));
  EXPECT_EQ(run.load({{kIcRemapListId, kIdentityRemap},
                      {kIcDataId, ic_binary(2, {50, 50, 50, 50})},
                      {kRankId, rank_table(30, rank_entry)}}),
            768);
  EXPECT_EQ(run.next, -1);
}

// Below version 500 the rank table's id comes from the old-form item list
// at the resource base + 900, selected on colour type 0; the context keeps
// what it read of its own list.
TEST(IcSingle, OldItemListsNameTheRankTable) {
  RunOptions o;
  o.listVersion = 300;
  IcRun run(job_rows(kKey, {{50, 53, 45, 90}}), nullptr, o);
  colour_test::ItemRow old;
  old.table = 77;
  old.type = "AUTO";  // colour type 0
  colour_test::ItemList l;
  l.version = 300;
  l.defaultType = "PHOTO";
  l.rows = {old};
  std::vector<int> ids;
  const int version = run.info()->itemListVersion;
  ASSERT_EQ(run.load({{kIcRemapListId, kIdentityRemap},
                      {kIcDataId, ic_binary(2, {50, 50, 50, 50})},
                      {900, colour_test::item_list(l)},
                      {77, rank_table(37, rank_entry)}},
                     &ids),
            0);
  EXPECT_EQ(ids, (std::vector<int>{kIcRemapListId, kIcDataId, 900, 77}));
  EXPECT_EQ(run.info()->itemListVersion, version);
  EXPECT_EQ(run.ctx()->colorTableId, 10);

  IcRun none(job_rows(kKey, {{50, 53, 45, 90}}), nullptr, o);
  l.rows[0].type = "PHOTO";
  EXPECT_EQ(none.load({{kIcRemapListId, kIdentityRemap},
                       {kIcDataId, ic_binary(2, {50, 50, 50, 50})},
                       {900, colour_test::item_list(l)}}),
            768);
}

// The neutral-axis ink table maps with the table's fraction bits (kind - 8).
TEST(IcSingle, MapsTheNeutralAxisInkTable) {
  struct Case {
    int kind;
    std::uint16_t in;
    int out;  // rank row 18: entry(v) = v + 126
  };
  const Case cases[] = {{8, 100, 226},
                        {8, 254, 124},
                        {8, 300, 125},
                        {12, 100 << 4, 226 << 4},
                        {12, (100 << 4) + 8, (226 << 4) + 8 * (227 - 226)},
                        {12, (129 << 4) + 4, (255 << 4) + 4 * (0 - 255)}};
  RunOptions o;
  o.egry = true;
  for (const Case& c : cases) {
    IcRun run(job_rows(kKey, {{50, 50, 50, 50}}), nullptr, o);
    GrayInkTable* gray = run.info()->grayInk;
    ASSERT_NE(gray, nullptr);
    ASSERT_NE(gray->table, nullptr);
    gray->kind = c.kind;
    gray->table[0] = c.in;
    ASSERT_EQ(run.load({{kIcRemapListId, kIdentityRemap},
                        {kIcDataId, Bytes{2, 50, 50, 50, 50}},  // rank 18 for every ink
                        {kRankId, rank_table(37, rank_entry)}}),
              0);
    EXPECT_EQ(gray->table[0], c.out) << c.kind << " " << c.in;
  }
  IcRun bad(job_rows(kKey, {{50, 50, 50, 50}}), nullptr, o);
  bad.info()->grayInk->kind = 7;
  EXPECT_EQ(bad.load({{kIcRemapListId, kIdentityRemap},
                      {kIcDataId, Bytes{2, 50, 50, 50, 50}},
                      {kRankId, rank_table(37, rank_entry)}}),
            768);
}

// --- ic_data, text form -------------------------------------------------------

const char kDocument[] =
    "<ic_data>\n"
    "  <version=\"10_00\">\n"
    "  <!-- reference ids of the printer -->\n"
    "  <ink_num=4>\n"
    "  <id_row=3>\n"
    "  <id=0:50-50-50-50>\n"
    "  <id=1:40-45-50-55>\n"
    "  <id=2:60-60-60-60>\n"
    "  <fid_row=2>\n"
    "  <fid=0:48>\n"
    "  <fid=4:51>\n"
    "  <default_id_step=2>\n"
    "  <default_id_lowest_value=30>\n"
    "  <default_rank_lower_limmt=1>\n"
    "  <default_rank_upper_limmt=20>\n"
    "  <default_nc_range=3>\n"
    "  <mode> micro h_res v_res mode &\n"
    "    MW9 * * single n1 &\n"
    "    * 720 720 dual n1 a2 m3 &\n"
    "    * * * single n1\n"
    "  </mode>\n"
    "</ic_data>\n";

struct TextRun : IcRun {
  explicit TextRun(
      const Bytes& rows = job_rows(kKey, {{52, 47, 50, 55}, {45, 50, 55, 60}, {60, 70, 80, 90}}),
      const RunOptions& o = {})
      : IcRun(rows, nullptr, o) {}
  int parse(const std::string& text) {
    const Bytes b(text.begin(), text.end());
    return read_ic_data(ic, b.data(), b.size(), 0);
  }
};

TEST(IcText, ReadsEveryTag) {
  TextRun run;
  ASSERT_EQ(run.parse(kDocument), 1);
  const IcDataInfo& ic = *run.ic;
  EXPECT_EQ(ic.idRows, 3);
  EXPECT_EQ(ic.fidRow, 2);
  EXPECT_EQ(ic.fidValues[0], 48);
  EXPECT_EQ(ic.fidValues[4], 51);
  EXPECT_EQ(ic.step, 2);
  EXPECT_EQ(ic.lowest, 30);
  EXPECT_EQ(ic.lower, 1);
  EXPECT_EQ(ic.upper, 20);
  EXPECT_EQ(ic.ncRange, 3);
  EXPECT_EQ(ic.idValues, 4);
  EXPECT_EQ(ic.refRows[1][3], 55);
  // The second row matched (720 x 720): dual on n1, a2, m3.
  EXPECT_EQ(ic.modeKind, kIcDual);
  EXPECT_EQ(ic.current.rows, 3);
  EXPECT_EQ(ic.current.count, 4);
  EXPECT_EQ(ic.reference.count, 4);
  const std::uint8_t refN1[4] = {50, 50, 50, 50}, curN1[4] = {52, 47, 50, 55};
  EXPECT_EQ(std::memcmp(ic.reference.ids[0], refN1, 4), 0);
  EXPECT_EQ(std::memcmp(ic.current.ids[0], curN1, 4), 0);
  const std::uint8_t refA2[4] = {43, 48, 53, 58}, curA2[4] = {43, 48, 53, 58};
  EXPECT_EQ(std::memcmp(ic.reference.ids[1], refA2, 4), 0);
  EXPECT_EQ(std::memcmp(ic.current.ids[1], curA2, 4), 0);
  // Row 3 of the job (sum 300, a = 25): ((id - 25 + 50) x 125 + 50) / 100 - 50.
  const std::uint8_t curM3[4] = {56, 69, 81, 94};
  EXPECT_EQ(std::memcmp(ic.current.ids[2], curM3, 4), 0);
  EXPECT_EQ(ic.reference.ids[2][0], 60);  // already centred on 50 + 10: a = 10, scale 110
}

TEST(IcText, ShiftAndScaleAboutFifty) {
  std::uint8_t a[3] = {40, 50, 54};
  set_id_agv50(a, 3);  // a = (150 - 144 + 1) / 3 = 2
  EXPECT_EQ(a[0], 42);
  EXPECT_EQ(a[1], 52);
  EXPECT_EQ(a[2], 56);
  std::uint8_t m[3] = {60, 70, 80};
  set_id_im(m, 3);  // a = 20: ((id - 20 + 50) x 120 + 50) / 100 - 50
  EXPECT_EQ(m[0], 58);
  EXPECT_EQ(m[1], 70);
  EXPECT_EQ(m[2], 82);
  std::uint8_t none[1] = {9};
  set_id_agv50(none, 0);
  set_id_im(none, 0);
  EXPECT_EQ(none[0], 9);
}

std::string with_mode(const std::string& mode) {
  std::string d = kDocument;
  const std::size_t from = d.find("<mode>");
  const std::size_t to = d.find("</mode>") + 7;
  return d.substr(0, from) + mode + d.substr(to);
}

std::string replaced(const std::string& what, const std::string& with) {
  std::string d = kDocument;
  d.replace(d.find(what), what.size(), with);
  return d;
}

TEST(IcText, ConditionRowsPickTheMode) {
  struct Case {
    const char* mode;
    int x, y;
    const char* micro;
    int result;
    int kind;
  };
  const Case cases[] = {
      // An asterisk, 360 and 720 match 360 x 720 whatever the micro weave.
      {"<mode>micro h_res v_res mode & * 360 720 single n1</mode>", 360, 720, "MWX", 1, kIcSingle},
      {"<mode>micro h_res v_res mode & * 360 720 single n1</mode>", 720, 720, "MW1", 0, 0},
      {"<mode>micro mode & MW2 dual n1 n2 n3 & MW1 smbrate n2 90 100 110</mode>", 720, 720, "MW1",
       1, kIcSmbRate},
      {"<mode>v_res h_res mode & 720 360 smbrate2 f1 x n3 & * * single n1</mode>", 360, 720, "MW1",
       1, kIcSmbRate2},
      {"<mode>mode & dual n3 m1 a2</mode>", 720, 720, "MW1", 1, kIcDual},
      {"<mode>micro mode & * single f1</mode>", 720, 720, "MW1", 0, 0},  // f only with smbrate2
      {"<mode>micro mode & * dual n1 n2 x</mode>", 720, 720, "MW1", 0, 0},
      {"<mode>micro mode & * single n4</mode>", 720, 720, "MW1", 0, 0},  // beyond the job rows
      {"<mode>micro mode & * smbrate2 f6 x x</mode>", 720, 720, "MW1", 0, 0},
      {"<mode>micro mode & * triple n1</mode>", 720, 720, "MW1", 0, 0},
      {"<mode>micro colour mode & * single n1</mode>", 720, 720, "MW1", 0, 0},
      {"<mode>micro micro micro micro micro micro micro mode & * * * * * * * single n1</mode>", 720,
       720, "MW1", 0, 0},
      {"<mode>micro h_res mode & * 360x single n1</mode>", 720, 720, "MW1", 0, 0},
      {"<mode>micro mode * single n1</mode>", 720, 720, "MW1", 0, 0},  // no "&" after mode
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.x = c.x;
    o.y = c.y;
    o.micro = c.micro;
    TextRun run(job_rows(kKey, {{52, 47, 50, 55}, {45, 50, 55, 60}, {60, 70, 80, 90}}), o);
    EXPECT_EQ(run.parse(with_mode(c.mode)), c.result) << c.mode;
    if (c.result == 1) {
      EXPECT_EQ(run.ic->modeKind, c.kind) << c.mode;
    }
  }
  // id_row bounds the row numbers as well.
  TextRun run;
  EXPECT_EQ(run.parse(replaced("<id_row=3>", "<id_row=2>")), 0);
}

TEST(IcText, SmbrateRowsAndFactors) {
  TextRun run;
  ASSERT_EQ(run.parse(with_mode("<mode>mode & smbrate a2 90 100 110</mode>")), 1);
  EXPECT_EQ(run.ic->rateFactors[0], 90);
  EXPECT_EQ(run.ic->rateFactors[2], 110);
  EXPECT_EQ(std::memcmp(run.ic->current.ids[2], run.ic->current.ids[0], kIcMaxIds), 0);
  EXPECT_EQ(run.ic->current.ids[1][0], 43);

  TextRun two;
  ASSERT_EQ(two.parse(with_mode("<mode>mode & smbrate2 f5 x n1</mode>")), 1);
  EXPECT_EQ(two.ic->rateFactors[1], 100);
  EXPECT_EQ(two.ic->reference.ids[0][3], 51);  // fid 5
  EXPECT_EQ(two.ic->current.ids[0][3], '2');   // job digit 5, the default
  EXPECT_EQ(two.ic->current.ids[1][0], 50);
  EXPECT_EQ(two.ic->reference.ids[2][1], 50);
}

TEST(IcText, SyntaxErrorsFailTheParse) {
  const std::string cases[] = {
      replaced("\"10_00\"", "\"10_1_\""),                     // another version
      replaced("\"10_00\"", "\"10_0\""),                      // six characters
      replaced("<ink_num=4>", "<ink_num=21>"),                // more than 20 ids
      replaced("<ink_num=4>", "<ink_count=4>"),               // unknown tag
      replaced("<ink_num=4>", "<ink_num 4>"),                 // neither form
      replaced("<ink_num=4>", "<ink_num=12345678901>"),       // eleven digits
      replaced("<ink_num=4>", "<ink_num=2147483648>"),        // beyond 32 bits
      replaced("<id=1:40-45-50-55>", "<id=4:40-45-50-55>"),   // a fifth reference row
      replaced("<id=1:40-45-50-55>", "<id=1:40-45-50-256>"),  // not an id
      replaced("<id=1:40-45-50-55>", "<id=1:1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1>"),
      replaced("<fid=4:51>", "<fid=5:51>"),
      replaced("</mode>", "</mod>"),
      replaced("</ic_data>", "</icdata>"),
      replaced("<ic_data>", "<ic_dat>"),
      replaced("<default_nc_range=3>", "<default_nc_range=3"),
      std::string(kDocument).substr(0, std::string(kDocument).size() - 12),
      std::string(kDocument).replace(0, 1, " x"),
      replaced("<ink_num=4>", "<" + std::string(41, 'a') + "=4>"),
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    TextRun run;
    EXPECT_EQ(run.parse(cases[n]), 0) << "case " << n;
  }
  TextRun run;
  EXPECT_EQ(run.parse(replaced("\"10_00\"", "\"10_0x\"")), 1);  // the last two are free
}

// Every cut of a good document fails, and none reads past its end (the
// sanitizer build sees each cut in a block of exactly its size).
TEST(IcText, EveryTruncationFails) {
  const std::string d = kDocument;
  const std::size_t end = d.rfind('>');
  TextRun run;
  for (std::size_t n = 0; n <= end; ++n) {
    const std::unique_ptr<std::uint8_t[]> cut(new std::uint8_t[n == 0 ? 1 : n]);
    std::memcpy(cut.get(), d.data(), n);
    ASSERT_EQ(read_ic_data(run.ic, cut.get(), n, 0), 0) << n;
  }
}

TEST(IcText, ColourConversions) {
  const std::string cases[] = {
      "<color_cnv=0:::0:1>",      // another colour mode: skipped
      "<color_cnv=1:SETB::0:1>",  // another ink set: skipped
      "<color_cnv=1:::0:1,2:3>",  // applies
  };
  for (const std::string& cnv : cases) {
    TextRun run;
    ASSERT_EQ(run.parse(replaced("<fid_row=2>", cnv)), 1) << cnv;
    EXPECT_EQ(run.ic->conversionApplied, cnv == cases[2]) << cnv;
  }
  TextRun run;
  ASSERT_EQ(run.parse(replaced("<fid_row=2>", cases[2])), 1);
  EXPECT_EQ(run.ic->groupCount, 3);
  EXPECT_EQ(run.ic->conversion[1][1], 2);
  EXPECT_EQ(run.ic->conversion[0][1], 255);
  // A second applying conversion, or ink numbers of 20, fail the parse.
  TextRun twice;
  EXPECT_EQ(twice.parse(replaced("<fid_row=2>", cases[2] + "<color_cnv=1:::1>")), 0);
  TextRun wide;
  EXPECT_EQ(wide.parse(replaced("<fid_row=2>", "<color_cnv=1:::20>")), 0);
  TextRun named;
  std::strcpy(named.ctx()->inkSetName, "SETB");
  ASSERT_EQ(named.parse(replaced("<fid_row=2>", cases[1])), 1);
  EXPECT_EQ(named.ic->conversionApplied, 1);
}

// A conversion rebuilds every row on its groups: one ink's id, or the mean
// of two.
TEST(IcText, ConversionRebuildsTheRows) {
  TextRun run;
  const Bytes text = ic_text(replaced("<fid_row=2>", "<color_cnv=1:::3:1,2:0>"));
  ASSERT_EQ(run.load({{kIcRemapListId, remap_list({{kKey, {3, 2, 1, 0}}})}, {kIcDataId, text}}), 1);
  EXPECT_EQ(run.next, run.info()->dotWeightId);
  EXPECT_EQ(run.next, 210);
  const IcDataInfo& ic = *run.ic;
  EXPECT_EQ(ic.current.count, 3);
  EXPECT_EQ(ic.reference.count, 3);
  const std::uint8_t cur0[3] = {55, (47 + 50) >> 1, 52};
  EXPECT_EQ(std::memcmp(ic.current.ids[0], cur0, 3), 0);
  EXPECT_EQ(ic.remap[0], 0);  // the groups are the rows now
  EXPECT_EQ(ic.remap[3], 3);

  for (const char* bad :
       {"<color_cnv=1:::4>", "<color_cnv=1:::0,4>", "<color_cnv=1:::0:1:2:3:0>"}) {
    TextRun b;
    EXPECT_EQ(b.load({{kIcRemapListId, kIdentityRemap},
                      {kIcDataId, ic_text(replaced("<fid_row=2>", bad))}}),
              768)
        << bad;
  }
}

// A step of 0 would divide every rank by zero.
TEST(IcText, StepZeroIsMalformed) {
  std::string text = with_mode("<mode>mode & single n1</mode>");
  text.replace(text.find("<default_id_step=2>"), 19, "<default_id_step=0>");
  for (const char* step : {"<default_id_step=0>", "<default_id_step=2>"}) {
    std::string d = text;
    d.replace(d.find("<default_id_step=0>"), 19, step);
    TextRun run;
    EXPECT_EQ(run.load({{kIcRemapListId, kIdentityRemap},
                        {kIcDataId, ic_text(d)},
                        {kRankId, rank_table(21, rank_entry)}}),
              step[17] == '0' ? 768 : 0)
        << step;
  }
}

// --- the dot-weight set and the rates ----------------------------------------

int amount3(int v, int j) {
  return v * 3 + j;
}

TEST(IcDotWeights, ReadsVersionsZeroThreeAndFour) {
  struct Case {
    const char* what;
    Bytes block;
    int level, size, amount;
    int weight0;
  };
  const Case cases[] = {
      {"version 0", smb_v0(3, 256, [](int v, int j) { return (v + j) & 0xFF; }, {4, 5, 6}), 10, 1,
       11, 4},
      {"version 3", smb_v3(3, 256, amount3, {7, 8, 9}, 4), 100, 2, 302, 7},
      {"version 3, 512 levels", smb_v3(3, 512, amount3, {7, 8, 9}), 100, 0, 600, 7},
      {"version 4, the flagged entry", smb_v4(256, {{0, 1}, {1, 2}, {0, 3}}, amount3, {3, 2, 1}), 5,
       0, 1015, 3},
      {"version 4, the last entry", smb_v4(256, {{0, 1}, {0, 2}, {0, 3}}, amount3, {3, 2, 1}), 5, 1,
       2016, 3},
      {"version 4, 512 levels", smb_v4(512, {{1, 1}}, amount3, {3, 2, 1}), 100, 2, 602, 3},
  };
  for (const Case& c : cases) {
    std::int32_t a[3][256] = {};
    std::int32_t w[3] = {};
    ASSERT_EQ(read_ic_smb_amounts(c.block.data(), c.block.size(), a, w), 0) << c.what;
    EXPECT_EQ(a[c.size][c.level], c.amount) << c.what;
    EXPECT_EQ(w[0], c.weight0) << c.what;
  }
}

TEST(IcDotWeights, RefusesMalformedSets) {
  const Bytes v3 = smb_v3(3, 256, amount3, {1, 1, 1});
  const Bytes v4 = smb_v4(256, {{0, 1}, {1, 2}}, amount3, {1, 1, 1});
  auto patch = [](Bytes b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t v : bytes)
      b[at++] = v;
    return b;
  };
  Bytes cut = v3;
  cut.pop_back();
  const Bytes cases[] = {
      patch(v3, 4, {0xFB, 0x69, 0xF7, 0xDD}),  // magic
      patch(v3, 8, {2}),                       // version 2
      patch(v3, 16, {2}),                      // two dot sizes
      patch(v3, 18, {0x2C, 0x01}),             // 300 levels
      patch(v3, 20, {8}),                      // version 3 with 8-bit values
      patch(v3, 22, {5}),                      // a shift above 4
      patch(v3, 0, {0x20, 0, 0, 0}),           // a length too short for the values
      cut,
      patch(v4, 20, {8}),  // version 4 with 8-bit values
      patch(v4, 22, {9}),
      patch(v4, 24, {2}),
      patch(v4, 34, {0, 0}),                    // no ink
      patch(v4, 49, {0xFF, 0xFF, 0xFF, 0xFF}),  // a negative offset on the way
      patch(v4, 57, {0xFF, 0xFF, 0, 0}),        // an ink block beyond the set
      patch(v4, 34, {0, 2}),                    // a directory beyond the set
      patch(v4, 0, {100, 0, 0, 0}),
      Bytes(v3.begin(), v3.begin() + 11),
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    std::int32_t a[3][256];
    std::int32_t w[3];
    EXPECT_EQ(read_ic_smb_amounts(cases[n].data(), cases[n].size(), a, w), 768) << "case " << n;
  }
}

// Ranks of the smbrate modes: the mean of d_j = current - reference + 50
// weighted by amount x weight x factor, then limited to lowest + lower ..
// lowest + upper (30 .. 80 here). Full 16-bit amounts and weights must not
// overflow.
TEST(IcRates, WeightedRanksOfTheSmbrateModes) {
  struct Case {
    std::int32_t a[3], w[3], r[3];
    int rank;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 1, 1}, {100, 100, 100}, 60},           // no dot: d_0
      {{1000, 1000, 1000}, {1, 2, 1}, {100, 100, 100}, 70},  // (60 + 140 + 80) / 4
      {{1000, 0, 0}, {1, 1, 1}, {100, 100, 100}, 60},
      {{65535, 65535, 65535}, {65535, 65535, 65535}, {100, 100, 100}, 70},
      {{65535, 1, 65535}, {65535, 65535, 65535}, {100, 100, 100}, 70},
      {{1000, 1000, 1000}, {1, 1, 1}, {100, 100, 300}, 80},  // 123 limited to 80
      {{1000, 1000, 1000}, {1, 1, 1}, {10, 10, 10}, 30},     // 7 limited to 30
  };
  for (const Case& c : cases) {
    IcRun run(job_rows(kKey, {{50, 50, 50, 50}}));
    IcDataInfo& ic = *run.ic;
    ic.reference.count = 1;
    ic.lowest = 30;
    ic.lower = 0;
    ic.upper = 50;
    for (int j = 0; j < 3; ++j) {
      ic.reference.ids[j][0] = 50;
      ic.current.ids[j][0] = static_cast<std::uint8_t>(60 + 10 * j);
      ic.rateFactors[j] = c.r[j];
    }
    std::int32_t amounts[3][256] = {};
    for (int j = 0; j < 3; ++j)
      amounts[j][9] = c.a[j];
    waight_rate_smb_id(&ic, amounts, c.w);
    EXPECT_EQ(ic.rates[0][9], c.rank) << c.a[0] << " " << c.w[0] << " " << c.r[2];
    EXPECT_EQ(ic.rates[1][9], 0);  // only the reference count's inks
  }
}

// Dual: per level the mean of the three current rows weighted by each dot
// size's amount and weight; a level without dots keeps the first row's id.
TEST(IcRates, DualModeThroughTheRankTable) {
  TextRun run;
  const Bytes set = smb_v3(3, 256,
                           [](int v, int j) {
                             if (v == 7) return 0;
                             if (j == 0) return 100;
                             if (j == 1) return v >= 128 ? 100 : 0;
                             return v == 255 ? 100 : 0;
                           },
                           {1, 1, 2});
  std::vector<int> ids;
  ASSERT_EQ(run.load({{kIcRemapListId, kIdentityRemap},
                      {kIcDataId, ic_text(kDocument)},
                      {210, set},
                      {kRankId, rank_table(21, rank_entry)}},
                     &ids),
            0);
  EXPECT_EQ(ids, (std::vector<int>{kIcRemapListId, kIcDataId, 210, kRankId}));
  const IcDataInfo& ic = *run.ic;
  // current rows: 52 47 50 55 / 43 48 53 58 / 56 69 81 94
  EXPECT_EQ(ic.rates[0][0], 52);
  EXPECT_EQ(ic.rates[0][7], 52);
  EXPECT_EQ(ic.rates[1][5], 47);
  EXPECT_EQ(ic.rates[1][200], (47 + 48) / 2);
  EXPECT_EQ(ic.rates[3][255], (5500 + 5800 + 2 * 9400) / 400);
  // rank = limit((rate - 50 - 30 + 50) / 2, 1 .. 20)
  const std::uint8_t* out = run.info()->icRateTable;
  EXPECT_EQ(out[0 * 256 + 5], rank_entry(11, 5));
  EXPECT_EQ(out[1 * 256 + 200], rank_entry(8, 200));
  EXPECT_EQ(out[3 * 256 + 255], rank_entry(20, 255));
  EXPECT_EQ(out[1 * 256 + 0], rank_entry(8, 0));
}

// --- through the context -----------------------------------------------------

struct ContextChain {
  OptionList list;
  Bytes rows = job_rows(kKey, {{52, 47, 50, 55}, {45, 50, 55, 60}, {60, 70, 80, 90}});
  std::unique_ptr<colour_test::Context> context;
  std::vector<int> ids;
  int result = -1;

  explicit ContextChain(std::map<int, Bytes> extra) {
    list.add_int(kKorvOptionGamma, 180);
    list.add(kCmmOptionIcRows, rows.data());
    ColorMatchOptions o = colour_test::match_options(5);
    o.optionList = list.words();
    colour_test::ItemRow row;
    row.ink = kRankId;
    colour_test::ItemList l;
    l.rows = {row};
    extra[0] = colour_test::item_list(l);
    extra[10] = colour_test::tagged_table({});
    context = std::make_unique<colour_test::Context>(o, colour_test::render_params());
    result = context->created != 0 ? context->created : context->load(extra, &ids);
  }
};

std::map<int, Bytes> text_chain() {
  return {{kIcRemapListId, kIdentityRemap},
          {kIcDataId, ic_text(kDocument)},
          {210, smb_v3(3, 256, amount3, {1, 1, 1})},
          {kRankId, rank_table(21, rank_entry)}};
}

TEST(IcContext, OptionRowsCorrectTheLutOfAWholeLoad) {
  const std::vector<std::uint8_t> before = plain_lut();
  ContextChain c(text_chain());
  ASSERT_EQ(c.result, 0);
  EXPECT_EQ(c.ids, (std::vector<int>{0, 10, kIcRemapListId, kIcDataId, 210, kRankId}));
  const ColorMatchInfo* info = c.context->ctx->info;
  EXPECT_NE(std::memcmp(info->lut, before.data(), before.size()), 0);
  EXPECT_EQ(c.context->ctx->dotWeight, nullptr);
  EXPECT_EQ(info->inkCurveFlag, 0);
  // Every channel value went through its rank row.
  for (std::size_t at = 0; at < before.size(); ++at)
    ASSERT_EQ(info->lut[at], info->icRateTable[(at % 4) * 256 + before[at]]) << at;

  // Without the blocks (as in the built-in store) the load ends with 1.
  std::map<int, Bytes> missing = text_chain();
  missing.erase(kIcRemapListId);
  ContextChain none(missing);
  EXPECT_EQ(none.result, 1);
  EXPECT_EQ(none.ids.back(), kIcRemapListId);
}

// Every memory call of a whole load failing in turn gives a memory code and
// leaves nothing allocated (LeakSanitizer checks in the sanitizer build).
TEST(IcContext, MemoryFailuresAcrossAWholeLoad) {
  long port::MemFaults::*const kinds[] = {&port::MemFaults::mem_alloc, &port::MemFaults::mem_lock,
                                          &port::MemFaults::mem_unlock, &port::MemFaults::mem_free};
  for (auto kind : kinds) {
    int failed = 0;
    for (long n = 1; n <= 40; ++n) {
      port::MemFaults f;
      f.*kind = n;
      port::set_mem_faults(f);
      int result = 0;
      {
        ContextChain c(text_chain());
        result = c.result;
      }
      port::clear_mem_faults();
      EXPECT_TRUE(result == 0 || (result >= 257 && result <= 260)) << result << " at call " << n;
      if (result != 0) ++failed;
    }
    EXPECT_GT(failed, 3);
  }
}

}  // namespace
