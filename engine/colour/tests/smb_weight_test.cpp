// The dot-weight setup: the configuration and rate readers, the curves a
// whole context load computes from option 514, and its failures.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/port/port-testing.h"
#include "engine/colour/cmm-private.h"
#include "engine/colour/cmm-testing.h"
#include "engine/colour/smb-weight.h"
#include "tools/testing/colour-blocks.h"
#include "tools/testing/periphery-blocks.h"

namespace {

using colour_test::Bytes;
using colour_test::OptionList;
using namespace periphery_test;

constexpr int kRateId = 50;
constexpr int kDotWeightId = 210;

// --- configuration block ---------------------------------------------------

const char kInkSet[16] = "";
const char kMicro[16] = "MW1";

int read_config(const Bytes& b, SmbIdRcInfo* rc, int colorMode = 1, const char* inkSet = kInkSet) {
  const ConfigRcKeys keys = {colorMode, inkSet, kMicro};
  return read_config_rc(rc, b.data(), b.size(), &keys);
}

std::vector<Bytes> good_records() {
  return {layout_record(2, 1, 3), ink_list_record(1, "", 1, {{1, 0}, {0, 1}}),
          micro_record({{"MW0", 0}, {"MW1", 0x20}}), end_record()};
}

TEST(ConfigRc, ReadsLayoutInkListAndMicroWeave) {
  SmbIdRcInfo rc;
  ASSERT_EQ(read_config(config_rc(good_records()), &rc), 0);
  EXPECT_EQ(rc.slots, 2);
  EXPECT_EQ(rc.modes, 1);
  EXPECT_EQ(rc.dotSizes, 3);
  EXPECT_EQ(rc.inkCount, 2);
  EXPECT_EQ(rc.entriesPerInk, 1);
  EXPECT_EQ(rc.inkIds[0], 1);
  EXPECT_EQ(rc.inkIds[1], 0);
  EXPECT_EQ(rc.inkIds[2], 255);
  EXPECT_EQ(rc.inkSlots[1][0], 1);
  EXPECT_EQ(rc.selectedMode, 0);
  EXPECT_EQ(rc.oneSizeColumn, 2);
}

// An ink list applies to its colour mode and, when it names one, its ink
// set; a later applying list replaces an earlier one.
TEST(ConfigRc, PicksTheInkListOfTheJob) {
  const Bytes b = config_rc({layout_record(4, 1, 1), ink_list_record(1, "", 1, {{1, 0}}),
                             ink_list_record(0, "", 1, {{0, 1}}),
                             ink_list_record(1, "SETB", 2, {{2, 0, 1}, {3, 2, 3}}),
                             micro_record({{"MW1", 0}}), end_record()});
  struct Case {
    int colorMode;
    const char* inkSet;
    int inks, entries, firstInk;
  };
  const char setA[16] = "SETA", setB[16] = "SETB";
  const Case cases[] = {
      {1, setA, 1, 1, 1}, {1, setB, 2, 2, 2}, {0, setB, 1, 1, 0}, {2, setB, 0, 0, 255}};
  for (const Case& c : cases) {
    SmbIdRcInfo rc;
    ASSERT_EQ(read_config(b, &rc, c.colorMode, c.inkSet), 0) << c.colorMode << c.inkSet;
    EXPECT_EQ(rc.inkCount, c.inks) << c.colorMode << c.inkSet;
    EXPECT_EQ(rc.entriesPerInk, c.entries) << c.colorMode << c.inkSet;
    EXPECT_EQ(rc.inkIds[0], c.firstInk) << c.colorMode << c.inkSet;
  }
}

TEST(ConfigRc, ResultCodes) {
  auto with = [](std::size_t at, const Bytes& record) {
    std::vector<Bytes> r = good_records();
    r[at] = record;
    return config_rc(r);
  };
  auto inserted = [](std::size_t at, const Bytes& record) {
    std::vector<Bytes> r = good_records();
    r.insert(r.begin() + static_cast<long>(at), record);
    return config_rc(r);
  };
  Bytes badMagic = config_rc(good_records());
  badMagic[3] = 'C';
  Bytes truncated = config_rc(good_records());
  truncated.resize(truncated.size() - 6);
  Bytes noEnd = config_rc({layout_record(2, 1, 3), micro_record({{"MW1", 0}})});
  const std::pair<Bytes, int> cases[] = {
      {badMagic, 1},
      {Bytes{'H', 'L'}, 1},
      {config_rc(good_records(), 2), 4},
      {truncated, 2},
      {Bytes{'H', 'L', '<', 'c', 0, 0, 0, 0, 1}, 2},
      {with(0, config_record(0, {1, 2, 1, 3, 0})), 2},  // type 0 of size 8
      {with(0, config_record(0, {2, 2, 1, 3})), 2},     // type 0 without its leading 1
      {inserted(1, config_record(1, {2, 0, 1})), 0},    // the fixed order
      {inserted(1, config_record(1, {0, 1, 2})), 2},    // any other order
      {inserted(1, config_record(2, {0, 1, 2})), 0},
      {inserted(1, config_record(2, {2, 0, 1})), 2},
      {inserted(1, config_record(7, {})), 2},                             // unknown type
      {with(0, layout_record(13, 1, 3)), 2},                              // slots above 12
      {with(0, layout_record(2, 0, 3)), 2},                               // no mode
      {with(0, layout_record(2, 7, 3)), 2},                               // modes above 6
      {with(0, layout_record(2, 1, 5)), 2},                               // dot sizes above 4
      {with(1, ink_list_record(1, "", 1, {{1, 0}, {0, 1}, {2, 0}})), 2},  // more inks than slots
      {with(1, ink_list_record(1, "", 3, {{1, 0, 0, 0}})), 2},            // entries per ink 3
      {with(1, ink_list_record(1, "", 1, {{1, 12}})), 2},                 // slot above 11
      {with(1, ink_list_record(1, "", 1, {{1, 2}})), 2},                  // slot beyond the slots
      {with(1, ink_list_record(1, "FOURTEEN-CHARS", 1, {{1, 0}})), 2},
      {with(2, micro_record({{"MW0", 0}})), 2},     // no entry for the micro weave
      {with(2, micro_record({{"MW1", 255}})), -1},  // no correction
      {with(2, micro_record({{"MW1", 7}})), 2},     // mode nibble above 6
      {with(2, micro_record({{"MW1", 1}})), 2},     // mode not below the modes
      {with(2, config_record(4, {0, 0})), 2},       // no entries
      {inserted(3, micro_record({{"MW1", 0}})), 0},
      {inserted(3, end_record()), 3},  // end not last
      {noEnd, 3},
  };
  int n = 0;
  for (const auto& [block, code] : cases) {
    SmbIdRcInfo rc;
    EXPECT_EQ(read_config(block, &rc), code) << "case " << n;
    ++n;
  }
}

// --- rate block -----------------------------------------------------------

TEST(RateResource, ReadsBothForms) {
  RateRow row;
  row.ink = 3;
  row.tables = {std::vector<std::uint16_t>(256, 0), unit_rates()};
  row.tables[0][7] = 512;
  RateData rates;
  Bytes b = rate_resource(0, 2, {row});
  ASSERT_EQ(read_rate_resource(&rates, b.data(), b.size()), 0);
  EXPECT_EQ(rates.rows, 1);
  EXPECT_EQ(rates.columns, 2);
  EXPECT_EQ(rates.inkIds[0], 3);
  EXPECT_DOUBLE_EQ(rates.table[0][0][0], 0.5);
  EXPECT_DOUBLE_EQ(rates.table[0][0][7], 2.5);
  EXPECT_DOUBLE_EQ(rates.table[0][1][255], 1.0);

  row.points = {{32, 0, 64, 256}};
  b = rate_resource(1, 1, {row});
  ASSERT_EQ(read_rate_resource(&rates, b.data(), b.size()), 0);
  EXPECT_DOUBLE_EQ(rates.points[0][0].levelA, 32);
  EXPECT_DOUBLE_EQ(rates.points[0][0].rateA, 0.5);
  EXPECT_DOUBLE_EQ(rates.points[0][0].levelB, 64);
  EXPECT_DOUBLE_EQ(rates.points[0][0].rateB, 1.5);
}

TEST(RateResource, RefusesMalformedBlocks) {
  RateRow row;
  const Bytes good = rate_resource(0, 1, {row});
  auto patched = [&good](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  std::vector<RateRow> thirteen(13);
  RateRow same;
  same.points = {{40, 0, 40, 256}};
  Bytes cut = good;
  cut.resize(good.size() - 1);
  Bytes farOffset = good;
  farOffset[34] = 0xF0;
  const Bytes cases[] = {
      patched(0, 0xA8),  // magic
      patched(8, 2),     // the value 1 at 8
      patched(14, 0),    // the value 1 at 14
      patched(16, 1),    // the value 2 at 16
      patched(19, 5),    // five columns
      patched(20, 2),    // form 2
      rate_resource(0, 1, thirteen),
      rate_resource(1, 1, {same}),  // equal levels: no line through the points
      cut,                          // a table past the block's end
      farOffset,
      Bytes(good.begin(), good.begin() + 31),
  };
  int n = 0;
  for (const Bytes& b : cases) {
    RateData rates;
    EXPECT_EQ(read_rate_resource(&rates, b.data(), b.size()), 768) << "case " << n;
    ++n;
  }
}

TEST(FindFromAr, FirstIndexOrNone) {
  const std::uint8_t a[] = {4, 7, 7, 9};
  EXPECT_EQ(find_from_ar(7, a, 4), 1);
  EXPECT_EQ(find_from_ar(9, a, 3), -1);
  EXPECT_EQ(find_from_ar(4, a, 0), -1);
  EXPECT_EQ(find_from_ar(4, a, -1), -1);
}

// --- whole loads ------------------------------------------------------------

// What a load of option 514 is made of; every part defaults to one dot
// size of ink 1 whose amount rises by 10 a level, weighed at 1.0 (level 48
// on the two points (32, 0.5) and (64, 1.5)).
struct Chain {
  Bytes levels = {48};
  std::vector<Bytes> config = {layout_record(1, 1, 1), ink_list_record(1, "", 1, {{1, 0}}),
                               micro_record({{"MW1", 0}}), end_record()};
  Bytes smb = smb_v3(1, 256, [](int v, int) { return 10 * v; }, {1});
  Bytes rate = rate_resource(1, 1, {two_points(1)});
  int dotMode = 2;
  std::string micro = "MW1";

  static RateRow two_points(int ink) {
    RateRow r;
    r.ink = ink;
    r.points = {{32, 0, 64, 256}};
    return r;
  }
};

// A context loaded with option 514 from the setup's blocks.
struct CurveRun {
  OptionList list;
  Bytes levelData;
  std::unique_ptr<colour_test::Context> context;
  std::vector<int> ids;
  int result = -1;

  explicit CurveRun(const Chain& s) {
    levelData = level_vector(s.levels);
    list.add_int(kKorvOptionGamma, 180);
    list.add(kCmmOptionLevels, levelData.data());
    ColorMatchOptions o = colour_test::match_options(5);
    o.optionList = list.words();
    colour_test::ItemRow row;
    row.ink = kRateId;
    row.colorSmb = kDotWeightId;
    row.micro = s.micro;
    row.bits = s.dotMode;
    colour_test::ItemList l;
    l.rows = {row};
    std::map<int, Bytes> blocks = {{0, colour_test::item_list(l)},
                                   {10, colour_test::tagged_table({})},
                                   {kConfigRcId, config_rc(s.config)},
                                   {kDotWeightId, s.smb},
                                   {kRateId, s.rate}};
    context = std::make_unique<colour_test::Context>(
        o, colour_test::render_params(1, 1, 720, 720, s.dotMode));
    result = context->created != 0 ? context->created : context->load(blocks, &ids);
  }
  const ColorMatchInfo* info() const { return context->ctx->info; }
  const InkCurveTable& table() const { return *info()->inkCurves; }
};

const std::vector<int> kWholeChain = {0, 10, kConfigRcId, kDotWeightId, kRateId};

// Two points (32, 0.5) and (64, 1.5): the weight at a level lies on the line
// between them, limited to 0.5 .. 383/256. On amounts that rise by 10 a
// level the curve is weight x 256 x v until the weighted amount passes the
// largest amount.
TEST(SmbWeight, TwoPointRatesWeighTheCurve) {
  struct Case {
    int level;
    int weight256;  // the weight in 1/256
  };
  const Case cases[] = {{48, 256}, {64, 383}, {0, 128}, {40, 192}, {255, 383}};
  for (const Case& c : cases) {
    Chain s;
    // A second slot that no ink reads keeps the vector from being all 0.
    s.levels = {static_cast<std::uint8_t>(c.level), 1};
    s.config[0] = layout_record(2, 1, 1);
    CurveRun run(s);
    ASSERT_EQ(run.result, 0) << c.level;
    EXPECT_EQ(run.ids, kWholeChain);
    EXPECT_EQ(run.info()->inkCurveFlag, 1);
    const InkCurveTable& t = run.table();
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.fractionBits, 8);
    EXPECT_EQ(t.inkIds[0], 1);
    for (int v = 0; v < 256; ++v) {
      const int expect = c.weight256 * v < 0xFF00 ? c.weight256 * v : 0xFF00;
      ASSERT_EQ(t.curves[0][v], expect) << "level " << c.level << " v " << v;
    }
  }
}

// Weights of 1.0 leave every level where it is, over three dot sizes with
// their own factors.
TEST(SmbWeight, UnitRatesGiveTheIdentity) {
  Chain s;
  s.levels = {10, 20, 30, 40, 50, 60};
  s.config = {layout_record(2, 1, 3), ink_list_record(1, "", 1, {{1, 0}, {0, 1}}),
              micro_record({{"MW1", 0}}), end_record()};
  s.smb = smb_v3(3, 256, [](int v, int j) { return v * (j + 1) * 3 + j; }, {1, 2, 3});
  RateRow a, k;
  a.ink = 1;
  k.ink = 0;
  s.rate = rate_resource(0, 3, {a, k});
  CurveRun run(s);
  ASSERT_EQ(run.result, 0);
  const InkCurveTable& t = run.table();
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(t.inkIds[0], 1);
  EXPECT_EQ(t.inkIds[1], 0);
  for (int i = 0; i < 2; ++i)
    for (int v = 0; v < 256; ++v)
      ASSERT_EQ(t.curves[i][v], v * 256) << i << " " << v;
}

// Only ink 12 of the pair 12 and 13: its curve is given to ink 0 as well,
// unless the table already has one for ink 0.
TEST(SmbWeight, InkTwelveAloneLendsItsCurveToInkZero) {
  RateRow twelve, one, zero;
  twelve.ink = 12;
  twelve.tables = {std::vector<std::uint16_t>(256, 64)};  // 0.75
  one.ink = 1;
  zero.ink = 0;
  struct Case {
    std::vector<std::vector<int>> inks;
    std::vector<RateRow> rows;
    std::vector<int> ids;
  };
  const Case cases[] = {
      {{{12, 0}, {1, 1}}, {one, twelve}, {1, 12, 0}},
      {{{12, 0}, {13, 1}}, {one, twelve}, {12}},     // both: nothing added
      {{{12, 0}, {0, 1}}, {zero, twelve}, {0, 12}},  // ink 0 has a curve already
  };
  for (const Case& c : cases) {
    Chain s;
    s.levels = {100, 100};
    s.config = {layout_record(2, 1, 1), ink_list_record(1, "", 1, c.inks),
                micro_record({{"MW1", 0}}), end_record()};
    s.rate = rate_resource(0, 1, c.rows);
    CurveRun run(s);
    ASSERT_EQ(run.result, 0);
    const InkCurveTable& t = run.table();
    ASSERT_EQ(t.count, static_cast<int>(c.ids.size()));
    for (std::size_t i = 0; i < c.ids.size(); ++i)
      EXPECT_EQ(t.inkIds[i], c.ids[i]) << i;
  }
  // The copy equals the curve of ink 12 (weight 0.75).
  Chain s;
  s.levels = {100, 100};
  s.config = {layout_record(2, 1, 1), ink_list_record(1, "", 1, {{12, 0}, {1, 1}}),
              micro_record({{"MW1", 0}}), end_record()};
  s.rate = rate_resource(0, 1, {one, twelve});
  CurveRun run(s);
  const InkCurveTable& t = run.table();
  ASSERT_EQ(t.count, 3);
  EXPECT_EQ(std::memcmp(t.curves[2], t.curves[1], sizeof t.curves[0]), 0);
  EXPECT_EQ(t.curves[2][100], 192 * 100);
}

// Rows of inks the configuration does not list are skipped; an ink listed
// twice takes the rates of its first row both times; an ink the set gives
// no amounts to (no size factors) gets no curve.
TEST(SmbWeight, RowsWithoutAListedInkOrAmountsGiveNoCurve) {
  Chain s;
  s.levels = {48};
  RateRow three = Chain::two_points(3), one = Chain::two_points(1), half = Chain::two_points(1);
  half.points = {{0, 0, 255, 0}};  // 0.5 everywhere
  s.rate = rate_resource(1, 1, {three, one, half});
  {
    CurveRun run(s);
    ASSERT_EQ(run.result, 0);
    const InkCurveTable& t = run.table();
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.inkIds[0], 1);
    EXPECT_EQ(t.curves[0][100], 25600);
    EXPECT_EQ(t.curves[1][100], 25600);
  }
  s.smb = smb_v3(1, 256, [](int v, int) { return 10 * v; }, {0});
  CurveRun run(s);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.info()->inkCurveFlag, 1);
  EXPECT_EQ(run.table().count, 0);
}

// One-size printing takes every dot size's level from the micro weave's
// column.
TEST(SmbWeight, OneDotSizeTakesTheLevelOfItsColumn) {
  struct Case {
    int dotMode;
    int column;
    int result;
    int weight256;
  };
  const Case cases[] = {{2, 1, 0, 256}, {1, 1, 0, 383}, {1, 0, 0, 256}, {1, 2, 768, 0}};
  for (const Case& c : cases) {
    Chain s;
    s.dotMode = c.dotMode;
    s.levels = {48, 64};  // dot size 0 at 48, dot size 1 at 64
    s.config = {layout_record(1, 1, 2), ink_list_record(1, "", 1, {{1, 0}}),
                micro_record({{"MW1", c.column << 4}}), end_record()};
    s.smb = smb_v3(2, 256, [](int v, int j) { return j == 0 ? 10 * v : 0; }, {1, 1});
    s.rate = rate_resource(1, 2, {Chain::two_points(1)});
    CurveRun run(s);
    ASSERT_EQ(run.result, c.result) << c.dotMode << " " << c.column;
    if (c.result != 0) continue;
    EXPECT_EQ(run.table().curves[0][100], c.weight256 * 100) << c.dotMode << " " << c.column;
  }
}

// Outcomes that correct nothing are no errors; malformed data is 768.
TEST(SmbWeight, OutcomesWithoutCurvesAndFailures) {
  struct Case {
    const char* what;
    Chain setup;
    int result;
    std::vector<int> ids;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* what, auto change, int result, std::vector<int> ids) {
    Chain s;
    change(s);
    cases.push_back({what, s, result, std::move(ids)});
  };
  add("all level bytes 0", [](Chain& s) { s.levels = {0, 0}; }, 0, {0, 10});
  add("micro weave without correction",
      [](Chain& s) {
        s.config[2] = micro_record({{"MW1", 255}});
      },
      0, {0, 10, kConfigRcId});
  add("no ink list for the colour mode",
      [](Chain& s) {
        s.config[1] = ink_list_record(0, "", 1, {{1, 0}});
      },
      0, {0, 10, kConfigRcId});
  add("micro weave missing",
      [](Chain& s) {
        s.config[2] = micro_record({{"MW2", 0}});
      },
      768, {0, 10, kConfigRcId});
  add("10 level bytes for 3 slots, 2 modes, 2 dot sizes",
      [](Chain& s) {
        s.levels = Bytes(10, 1);
        s.config[0] = layout_record(3, 2, 2);
      },
      768, {0, 10, kConfigRcId});
  add("end record not last", [](Chain& s) { s.config.push_back(end_record()); }, 768,
      {0, 10, kConfigRcId});
  add("dot-weight set of version 5", [](Chain& s) { s.smb[8] = 5; }, 768,
      {0, 10, kConfigRcId, kDotWeightId});
  add(
      "rate block with five columns", [](Chain& s) { s.rate[19] = 5; }, 768, kWholeChain);
  add(
      "more rate columns than dot sizes",
      [](Chain& s) { s.rate = rate_resource(1, 2, {Chain::two_points(1)}); }, 768, kWholeChain);
  for (const Case& c : cases) {
    CurveRun run(c.setup);
    EXPECT_EQ(run.result, c.result) << c.what;
    EXPECT_EQ(run.ids, c.ids) << c.what;
    EXPECT_EQ(run.info()->inkCurveFlag, 0) << c.what;
  }
}

// --- open, load and close on their own --------------------------------------

class SmbWeightUnit : public testing::Test {
 protected:
  void SetUp() override {
    context_ = std::make_unique<colour_test::Context>(colour_test::match_options(5),
                                                      colour_test::render_params());
    colour_test::ItemList l;
    l.rows.resize(1);
    ASSERT_EQ(context_->load({{0, colour_test::item_list(l)}, {10, colour_test::tagged_table({})}}),
              0);
  }
  ColorMatchContext* ctx() { return context_->ctx; }
  int open(const Bytes* levels, const Bytes* rows, SmbWeightWork** work, int* id) {
    list_ = OptionList();
    if (levels != nullptr) list_.add(kCmmOptionLevels, levels->data());
    if (rows != nullptr) list_.add(kCmmOptionIcRows, rows->data());
    options_ = colour_test::match_options(5);
    options_.optionList = list_.words();
    return smb_weight_open(ctx(), &options_, &ctx()->render, id, work);
  }
  std::unique_ptr<colour_test::Context> context_;
  OptionList list_;
  ColorMatchOptions options_{};
};

TEST_F(SmbWeightUnit, OpenRefusesAnEmptyMicroWeaveOrBadCounts) {
  SmbWeightWork* work = nullptr;
  int id = 0;
  Bytes levels = level_vector({1});
  ASSERT_EQ(open(&levels, nullptr, &work, &id), 0);
  EXPECT_EQ(id, kConfigRcId);
  EXPECT_EQ(work->mode, kSmbRates);
  EXPECT_EQ(smb_weight_close(work), 0);

  for (int count1 : {1, 130}) {
    Bytes bad = Bytes(140, 1);
    bad[1] = static_cast<std::uint8_t>(count1);
    work = reinterpret_cast<SmbWeightWork*>(1);
    EXPECT_EQ(open(&bad, nullptr, &work, &id), 512) << count1;
    EXPECT_EQ(work, nullptr);
    EXPECT_EQ(id, -1);
  }
  Bytes full = level_vector(Bytes(128, 1));
  ASSERT_EQ(open(&full, nullptr, &work, &id), 0);
  EXPECT_EQ(work->levelCount, 128);
  EXPECT_EQ(smb_weight_close(work), 0);

  ctx()->microWeaveName[0] = 0;
  EXPECT_EQ(open(&levels, nullptr, &work, &id), 512);
  EXPECT_EQ(work, nullptr);
}

// A row naming no dot-weight set, or a null block, ends the setup.
TEST_F(SmbWeightUnit, LoadFailuresReleaseTheSetup) {
  SmbWeightWork* work = nullptr;
  int id = 0;
  Bytes levels = level_vector({5});
  ctx()->info->dotWeightId = 0;
  ASSERT_EQ(open(&levels, nullptr, &work, &id), 0);
  const Bytes config = config_rc(Chain().config);
  EXPECT_EQ(smb_weight_load(work, config.data(), config.size(), &id), 768);
  EXPECT_EQ(id, -1);

  ASSERT_EQ(open(&levels, nullptr, &work, &id), 0);
  EXPECT_EQ(smb_weight_load(work, nullptr, 0, &id), 512);
  EXPECT_EQ(smb_weight_load(nullptr, config.data(), config.size(), &id), 512);
  EXPECT_EQ(smb_weight_close(nullptr), 0);
}

// Allocation failures keep their memory codes, in both modes and in the
// rate step's scratch block.
TEST_F(SmbWeightUnit, AllocationFailuresKeepTheirCodes) {
  const Bytes levels = level_vector({5});
  const Bytes rows = job_rows(7, {{50, 50}});
  struct Case {
    bool rates;
    long alloc, lock;
    int code;
  };
  const Case cases[] = {
      {true, 1, 0, 257},  {true, 0, 1, 258},   // the work record
      {false, 1, 0, 257}, {false, 0, 1, 258},  // the work record
      {false, 2, 0, 257}, {false, 0, 2, 258},  // the ic_data record
      {false, 3, 0, 257}, {false, 0, 3, 258},  // its rate table
  };
  for (const Case& c : cases) {
    port::MemFaults f;
    f.mem_alloc = c.alloc;
    f.mem_lock = c.lock;
    SmbWeightWork* work = nullptr;
    int id = 0;
    port::set_mem_faults(f);
    const int r = open(c.rates ? &levels : nullptr, c.rates ? nullptr : &rows, &work, &id);
    port::clear_mem_faults();
    EXPECT_EQ(r, c.code) << c.rates << " " << c.alloc << " " << c.lock;
    EXPECT_EQ(work, nullptr);
    EXPECT_EQ(id, -1);
  }

  // The scratch block of the rate step.
  const Chain s;
  for (int kind = 0; kind < 2; ++kind) {
    SmbWeightWork* work = nullptr;
    int id = 0;
    Bytes one = level_vector(s.levels);
    ctx()->inkSetId = kRateId;
    ASSERT_EQ(open(&one, nullptr, &work, &id), 0);
    const Bytes config = config_rc(s.config);
    ASSERT_EQ(smb_weight_load(work, config.data(), config.size(), &id), 0);
    ASSERT_EQ(smb_weight_load(work, s.smb.data(), s.smb.size(), &id), 0);
    ASSERT_EQ(id, kRateId);
    port::MemFaults f;
    (kind == 0 ? f.mem_alloc : f.mem_lock) = 1;
    port::set_mem_faults(f);
    const int r = smb_weight_load(work, s.rate.data(), s.rate.size(), &id);
    port::clear_mem_faults();
    EXPECT_EQ(r, kind == 0 ? 257 : 258);
    EXPECT_EQ(id, -1);
  }
}

// Every memory call of a whole load failing in turn: only memory codes come
// back, and nothing stays allocated (LeakSanitizer checks in the sanitizer
// build).
TEST(SmbWeight, MemoryFailuresAcrossAWholeLoad) {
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
        CurveRun run{Chain()};
        result = run.result;
      }
      port::clear_mem_faults();
      EXPECT_TRUE(result == 0 || result == 768 || (result >= 257 && result <= 260))
          << result << " at call " << n;
      if (result != 0) ++failed;
    }
    EXPECT_GT(failed, 3);
  }
}

// The built-in store holds none of the blocks 980, 990 and 991: a page
// that names ic_data rows or a level vector with a level in it ends its
// context with 1; an all-zero level vector opens without curves.
TEST(SmbWeightBuiltin, OptionsWithoutTheirBlocksEndWithOne) {
  // The store is built in: one that hands out no first block is broken.
  std::size_t size = 0;
  ASSERT_NE(cmm::builtin_block_source().get(nullptr, 0, &size), nullptr);
  ASSERT_GT(size, 0u);
  const Bytes rows = job_rows(7, {{50, 50, 50, 50}});
  const Bytes levels = level_vector({0, 40, 0});
  const Bytes zeros = level_vector({0, 0, 0});
  struct Case {
    int key;
    const Bytes* data;
    int result;
  };
  const Case cases[] = {{kCmmOptionIcRows, &rows, 1},
                        {kCmmOptionLevels, &levels, 1},
                        {kCmmOptionLevels, &zeros, 0},
                        {0, nullptr, 0}};
  for (const Case& c : cases) {
    OptionList list;
    list.add_int(kKorvOptionGamma, 180);
    if (c.data != nullptr) list.add(c.key, c.data->data());
    ColorMatchOptions o = colour_test::match_options(5);
    o.optionList = list.words();
    const KorvRenderParams r = colour_test::render_params();
    ColorMatchContext* ctx = nullptr;
    ColorMatchInfo* info = nullptr;
    EXPECT_EQ(cmm_init_core(&ctx, &info, nullptr, &o, &r), c.result) << c.key;
    if (c.result == 0) {
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->inkCurveFlag, 0);
    }
    EXPECT_EQ(cmm_destroy_context(ctx), 0);
  }
}

}  // namespace
