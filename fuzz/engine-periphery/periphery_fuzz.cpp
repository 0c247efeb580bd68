// Feeds configuration, rate and dot-weight blocks (option 514) and remap
// lists, ic_data in both forms, dot-weight sets, rank tables and old-form
// item lists (option 512) to a colour-matching context loading through its
// whole pull, and random option data to both readers.
//
// Input: byte 0 picks the block under test, byte 1 the variant, byte 2 the
// form: with its high bit set the rest is the block itself; otherwise the
// rest is a list of patches (16-bit offset, byte) applied to a well-formed
// block, which reaches far deeper than random bytes alone.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/colour/cmm-private.h"
#include "engine/colour/smb-weight.h"
#include "tools/testing/colour-blocks.h"
#include "tools/testing/periphery-blocks.h"

namespace {

using colour_test::Bytes;
using namespace periphery_test;

enum Target {
  kConfig,
  kSmb,
  kRate,
  kRemap,
  kBinary,
  kText,
  kIcSmb,
  kRank,
  kOldList,
  kJobRows,
  kLevels,
  kTargets
};

constexpr int kRateId = 50;
constexpr int kKey = 7;

const char kDocument[] =
    "<ic_data><version=\"10_00\"><!-- c --><ink_num=4><id_row=3>"
    "<id=0:50-50-50-50><id=1:40-45-50-55><id=2:60-60-60-60><fid_row=2><fid=0:48>"
    "<color_cnv=1:::0:1,2:3:2><default_id_step=2><default_id_lowest_value=30>"
    "<default_rank_lower_limmt=1><default_rank_upper_limmt=20><default_nc_range=3>"
    "<mode> micro h_res v_res mode & MW9 * * single n1 & * 720 720 %s & * * * single n1"
    "</mode></ic_data>";

std::string document(const char* mode) {
  char text[sizeof kDocument + 64];
  (void)std::snprintf(text, sizeof text, kDocument, mode);
  return text;
}

int amount(int v, int j) {
  return v * 40 + j * 7;
}

struct Blocks {
  Bytes list, oldList, oldRowList, table;
  Bytes config, smb, rate0, rate1;
  Bytes remap, binary, texts[3], icSmb3, icSmb4, rank;
  Blocks() {
    colour_test::ItemRow row;
    row.ink = kRateId;
    colour_test::ItemList l;
    l.rows = {row};
    list = colour_test::item_list(l);
    l.version = 300;
    l.defaultType = "PHOTO";
    oldList = colour_test::item_list(l);
    l.rows[0].type = "AUTO";
    l.rows[0].table = 77;
    oldRowList = colour_test::item_list(l);
    colour_test::TaggedTable t;
    t.counts[0] = t.counts[1] = t.counts[2] = 5;
    t.hasEgry = true;
    t.hasEncd = true;
    t.encd[2] = 1;
    table = colour_test::tagged_table(t);

    config = config_rc({layout_record(2, 1, 3), ink_list_record(1, "", 1, {{1, 0}, {12, 1}}),
                        config_record(1, {2, 0, 1}), micro_record({{"MW0", 255}, {"MW1", 0x10}}),
                        end_record()});
    smb = smb_v3(3, 256, amount, {1, 2, 3});
    RateRow a, b;
    a.ink = 1;
    b.ink = 12;
    b.tables = {std::vector<std::uint16_t>(256, 64)};
    rate0 = rate_resource(0, 3, {a, b});
    a.points = {{32, 0, 64, 256}, {0, 100, 200, 20}};
    b.points = a.points;
    rate1 = rate_resource(1, 2, {b, a});

    remap = remap_list({{3, {0}}, {kKey, {3, 2, 1, 0}}});
    binary = ic_binary(2, {48, 50, 52, 54});
    texts[0] = ic_text(document("dual n1 a2 m3"));
    texts[1] = ic_text(document("smbrate a2 90 100 110"));
    texts[2] = ic_text(document("smbrate2 f1 x n3"));
    icSmb3 = smb_v3(3, 512, amount, {5, 3, 1}, 4);
    icSmb4 = smb_v4(256, {{0, 1}, {1, 2}}, amount, {1, 1, 1});
    rank = rank_table(40, [](int r, int v) { return (v * (r + 1)) & 0xFF; });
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
  return b;
}

// Option data has no length: its readers stop at their end bytes, within
// a bounded span, so the fuzzed bytes are given a zero tail that covers it.
Bytes padded(Bytes b) {
  b.resize(b.size() + 160, 0);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Blocks blocks;
  if (size < 3) return 0;
  const int target = data[0] % kTargets;
  const std::uint8_t variant = data[1];
  const bool ic = target >= kRemap && target <= kJobRows;
  const bool oneSize = (variant & 1) != 0 && !ic;

  Bytes levels = level_vector({40, 60, 10, 200, 90, 130});
  Bytes rows = job_rows(kKey, {{52, 47, 50, 55}, {45, 50, 55, 60}, {60, 70, 80, 90}});
  Bytes digits = job_digits({'3', '4'});
  std::map<int, Bytes> store = {{0, target == kOldList ? blocks.oldList : blocks.list},
                                {10, blocks.table}};
  Bytes* fuzzed = nullptr;
  if (!ic && target != kOldList) {
    store[kConfigRcId] = blocks.config;
    store[210] = blocks.smb;
    store[kRateId] = (variant & 2) ? blocks.rate1 : blocks.rate0;
    fuzzed = target == kConfig ? &store[kConfigRcId]
             : target == kSmb  ? &store[210]
             : target == kRate ? &store[kRateId]
                               : &levels;
  } else {
    store[kIcRemapListId] = blocks.remap;
    const bool binary = target == kBinary || target == kOldList || (variant & 12) == 12;
    store[kIcDataId] = binary ? blocks.binary : blocks.texts[(variant >> 2) % 3];
    store[210] = (variant & 16) ? blocks.icSmb4 : blocks.icSmb3;
    store[kRateId] = blocks.rank;
    store[900] = blocks.oldRowList;
    store[77] = blocks.rank;
    fuzzed = target == kRemap     ? &store[kIcRemapListId]
             : target == kBinary  ? &store[kIcDataId]
             : target == kText    ? &store[kIcDataId]
             : target == kIcSmb   ? &store[210]
             : target == kRank    ? &store[kRateId]
             : target == kOldList ? &store[900]
                                  : &rows;
    if (target == kText && binary) store[kIcDataId] = blocks.texts[0];
  }
  *fuzzed = shape(*fuzzed, data + 2, size - 2);
  if (fuzzed == &rows || fuzzed == &levels) *fuzzed = padded(*fuzzed);
  if (target == kJobRows && (variant & 32)) digits = padded(shape(digits, data + 2, size - 2));

  colour_test::OptionList list;
  list.add_int(kKorvOptionGamma, 180);
  if (ic) {
    list.add(kCmmOptionIcRows, rows.data());
    if (variant & 64) list.add(kCmmOptionIcDigits, digits.data());
  } else if (target != kOldList) {
    list.add(kCmmOptionLevels, levels.data());
  } else {
    list.add(kCmmOptionIcRows, rows.data());
  }
  ColorMatchOptions options = colour_test::match_options(5);
  options.optionList = list.words();
  const KorvRenderParams render = colour_test::render_params(1, 1, 720, 720, oneSize ? 1 : 2);
  if (oneSize) {
    colour_test::ItemRow row;
    row.ink = kRateId;
    row.bits = 1;
    colour_test::ItemList l;
    l.rows = {row};
    store[0] = colour_test::item_list(l);
  }
  // A fuzzed block may come out empty; a block always has an address.
  for (auto& [id, b] : store)
    if (b.empty()) b.push_back(0);
  colour_test::Context c(options, render);
  if (c.created == 0) c.load(store);
  return 0;
}
