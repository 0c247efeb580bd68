// The built-in item list (block 0), read as its parser reads it: layout,
// header rules, rows, lists, and the rows that every print mode reaches.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/resources/tests/block-reader.h"

namespace {

using rsctest::Bytes;
using Words = std::vector<std::string>;

Words words_of(const std::string& line) {
  std::istringstream in(line);
  Words w;
  std::string s;
  while (in >> s)
    w.push_back(s);
  return w;
}

struct Row {
  Words words;
  int table = 0, csmb = 0, msmb = 0, ht = 0, x = 0, y = 0, subtype = 0, dot = 0;
  std::string method, media, doc, micro;
  int cdiv = 0, mdiv = 0;
  int media_code = -1, colour_type = -1, method_number = -1;
};

struct ItemList {
  std::string text;
  std::string first_line;
  int version = 0;
  Words header;
  std::vector<Row> rows;
  Words methods, media, colour_types;
  std::string default_word;
  int default_type = -1;
  Words area_comment, area;
};

int position_of(const Words& list, const std::string& name) {
  for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i)
    if (list[i] == name) return i;  // the last match wins
  return -1;
}

int index_of(const Words& header, const std::string& name) {
  const auto it = std::find(header.begin(), header.end(), name);
  return it == header.end() ? -1 : static_cast<int>(it - header.begin());
}

ItemList read_item_list() {
  ItemList l;
  const Bytes b = rsctest::unpacked(0);
  l.text.assign(b.begin(), b.end());
  std::vector<std::string> lines;
  {
    std::istringstream in(l.text);
    std::string s;
    while (std::getline(in, s))
      lines.push_back(s);
  }
  std::size_t i = 0;
  l.first_line = lines.at(0);
  while (i < lines.size() && lines[i].find("//") == std::string::npos)
    ++i;
  const std::string after = lines.at(i).substr(lines[i].find("//") + 2);
  l.version = after.empty() || after[0] <= '2' ? 200 : std::stoi(words_of(after).at(0));
  i += 2;  // the rest of the version line, then the column categories
  l.header = words_of(lines.at(i));
  auto col = [&](const char* name) { return index_of(l.header, name); };
  for (++i; i < lines.size(); ++i) {
    const Words w = words_of(lines[i]);
    if (w.empty()) continue;
    if (w[0][0] == '/') break;
    Row r;
    r.words = w;
    auto num = [&](const char* name) { return std::stoi(w.at(col(name))); };
    r.table = num("CMM-ID");
    r.csmb = num("cSMB-ID");
    r.msmb = num("mSMB-ID");
    r.ht = num("HT-ID");
    r.x = num("H-RES");
    r.y = num("V-RES");
    r.subtype = num("subType");
    r.dot = num("OUT_BIT");
    r.cdiv = num("cSMB_Ex");
    r.mdiv = num("mSMB_Ex");
    r.method = w.at(col("Halftone"));
    r.media = w.at(col("media"));
    r.doc = w.at(col("DocType"));
    r.micro = w.at(col("Micro"));
    l.rows.push_back(r);
  }
  auto next = [&]() -> std::string {
    for (++i; i < lines.size(); ++i)
      if (!words_of(lines[i]).empty()) return lines[i];
    return {};
  };
  l.methods = words_of(next());
  // One logical line: a word ending in "@" continues it on the next line.
  for (;;) {
    const std::string line = next();
    const std::size_t at = line.find('@');
    const Words w = words_of(line.substr(0, at));
    l.media.insert(l.media.end(), w.begin(), w.end());
    if (at == std::string::npos) break;
  }
  l.colour_types = words_of(next());
  l.default_word = words_of(next()).at(0);
  l.default_type = position_of(l.colour_types, l.default_word);
  l.area_comment = words_of(next());
  l.area = words_of(next());
  for (Row& r : l.rows) {
    r.method_number = position_of(l.methods, r.method);
    r.media_code = position_of(l.media, r.media);
    r.colour_type = position_of(l.colour_types, r.doc);
  }
  return l;
}

const ItemList& item_list() {
  static const ItemList l = read_item_list();
  return l;
}

TEST(ItemList, LayoutAndVersion) {
  const ItemList& l = item_list();
  EXPECT_EQ(l.text.size(), 6997u);
  EXPECT_EQ(l.first_line.rfind("CreateDate", 0), 0u);
  EXPECT_EQ(l.version, 511);
  EXPECT_EQ(l.rows.size(), 41u);
  EXPECT_EQ(l.methods, (Words{"NO-HT", "ED", "DA", "DB"}));
  // The area section: a comment line, then the count 3 and its offsets.
  ASSERT_FALSE(l.area_comment.empty());
  EXPECT_EQ(l.area_comment[0].rfind("//", 0), 0u);
  EXPECT_EQ(l.area, (Words{"3", "0", "10", "20"}));
}

TEST(ItemList, HeaderFollowsTheRulesOfVersion511) {
  const Words& h = item_list().header;
  for (const char* absent : {"srcProf-ID", "SMB-ID", "SMB_ID", "bSMB-ID", "bSMB_ID", "ink_set",
                             "upper", "lower", "left", "right"})
    EXPECT_EQ(index_of(h, absent), -1) << absent;
  const Words leading = {"CMM-ID",  "cLUT-ID", "eCnv-ID", "csMat-ID", "INK-ID",
                         "cSMB-ID", "mSMB-ID", "HT-ID",   "Halftone", "media",
                         "H-RES",   "V-RES",   "DocType", "subType",  "OUT_BIT"};
  ASSERT_GE(h.size(), leading.size() + 11);
  EXPECT_EQ(Words(h.begin(), h.begin() + leading.size()), leading);
  // Nine tuning columns, one of them "Micro", then the two divisors.
  const Words nine(h.begin() + 15, h.begin() + 24);
  EXPECT_NE(std::find(nine.begin(), nine.end(), "Micro"), nine.end());
  EXPECT_EQ(h[24], "cSMB_Ex");
  EXPECT_EQ(h[25], "mSMB_Ex");
}

TEST(ItemList, EveryRow) {
  const ItemList& l = item_list();
  for (const Row& r : l.rows) {
    SCOPED_TRACE(r.table);
    ASSERT_GE(r.words.size(), l.header.size());
    EXPECT_EQ(r.words[1], "-1");
    EXPECT_EQ(r.words[2], "-1");
    EXPECT_EQ(r.words[3], "-1");
    EXPECT_EQ(r.ht, 200);
    EXPECT_EQ(r.method_number, 1);
    EXPECT_EQ(r.subtype, 0);
    EXPECT_TRUE(r.dot == 1 || r.dot == 2 || r.dot == 18);
    EXPECT_LE(r.micro.size(), 15u);
    for (int div : {r.cdiv, r.mdiv})
      EXPECT_TRUE(div == 1 || div == 2 || div == 4) << div;
    EXPECT_GE(r.media_code, 0) << r.media;
    EXPECT_GE(r.colour_type, 0) << r.doc;
    for (const std::string& w : r.words)
      EXPECT_LE(w.size(), 255u);
  }
}

TEST(ItemList, MediaAndColourTypeLists) {
  const ItemList& l = item_list();
  // No base number: the first name begins with "P"; codes are positions.
  ASSERT_FALSE(l.media.empty());
  EXPECT_EQ(l.media[0][0], 'P');
  EXPECT_EQ(position_of(l.media, "PLAIN"), 0);
  EXPECT_EQ(position_of(l.media, "MATTE"), 20);
  EXPECT_EQ(position_of(l.media, "GLOSSY"), 60);
  EXPECT_LE(l.media.size(), 256u);
  for (const std::string& m : l.media)
    EXPECT_LE(m.size(), 49u);
  // Grey input matches the fifth colour-type name.
  EXPECT_LE(l.colour_types.size(), 12u);
  ASSERT_GE(l.colour_types.size(), 7u);
  EXPECT_EQ(l.default_word, l.colour_types[4]);
  EXPECT_EQ(l.default_type, 4);
  EXPECT_NE(l.default_word.rfind("CA", 0), 0u);
}

// (media class, x dpi, y dpi, dot mode) of the driver's print modes.
using Key = std::tuple<int, int, int, int>;

const std::vector<Key> kColourModes = {{0, 360, 120, 2},   {0, 360, 360, 2},  {0, 360, 720, 2},
                                       {0, 720, 720, 2},   {20, 720, 720, 2}, {20, 1440, 720, 2},
                                       {60, 360, 720, 2},  {60, 720, 720, 2}, {60, 1440, 720, 2},
                                       {60, 2880, 1440, 2}};
const std::vector<Key> kMonoModes = {{0, 360, 120, 2},  {0, 360, 360, 2},  {0, 720, 720, 1},
                                     {0, 1440, 720, 1}, {20, 720, 720, 2}, {20, 1440, 720, 2}};

std::vector<const Row*> matching(const Key& k, int colour_type) {
  std::vector<const Row*> m;
  for (const Row& r : item_list().rows) {
    if (Key{r.media_code, r.x, r.y, r.dot} == k && r.colour_type == colour_type &&
        r.method_number == 1 && r.subtype == 0)
      m.push_back(&r);
  }
  return m;
}

TEST(ItemList, EveryPrintModeFindsExactlyOneRow) {
  // Colour jobs: PHOTO and AUTO's first context match colour type 5; GRAPH,
  // NONE and AUTO's second context type 4; the band renderer's first retry
  // asks for type 0.
  for (const Key& k : kColourModes) {
    for (int type : {0, 4, 5}) {
      EXPECT_EQ(matching(k, type).size(), 1u)
          << std::get<0>(k) << " " << std::get<1>(k) << "x" << std::get<2>(k) << " type " << type;
    }
  }
  // Grey input always matches the default colour type.
  for (const Key& k : kMonoModes)
    EXPECT_EQ(matching(k, item_list().default_type).size(), 1u)
        << std::get<0>(k) << " " << std::get<1>(k) << "x" << std::get<2>(k);
}

bool is_dot_weight_set(const Bytes& b) {
  return b.size() >= 12 && b[4] == 0xFB && b[5] == 0x69 && b[6] == 0xF7 && b[7] == 0xDC;
}

TEST(ItemList, RowsNameBlocksOfTheRightKind) {
  for (const Row& r : item_list().rows) {
    SCOPED_TRACE(r.table);
    const RscBlock table = rsc_find_block(static_cast<std::uint32_t>(r.table));
    ASSERT_NE(table.data, nullptr);
    EXPECT_EQ(table.data[7], kRscPackColourTable);
    for (int id : {r.csmb, r.msmb})
      EXPECT_TRUE(is_dot_weight_set(rsctest::unpacked(id))) << id;
  }
}

TEST(ItemList, EveryDotWeightSetIsNamedByARow) {
  std::set<int> named;
  for (const Row& r : item_list().rows) {
    named.insert(r.csmb);
    named.insert(r.msmb);
  }
  EXPECT_EQ(named, (std::set<int>{210, 211, 214, 220, 221, 222, 229, 230, 231, 232, 233, 240, 241,
                                  260, 261, 264, 270, 271, 281}));
}

TEST(ItemList, DotWeightSetsFitTheirHalftonePath) {
  // Four inks in dot mode 2 and one ink in dot mode 2 need a three-size
  // black record (version 3); a version-2 set's one-size black serves only
  // one-ink printing at one bit per dot.
  const ItemList& l = item_list();
  for (const Row& r : l.rows) {
    SCOPED_TRACE(r.table);
    EXPECT_EQ(rsctest::le32(rsctest::unpacked(r.csmb), 8), 3u);
    if (r.dot == 2) {
      EXPECT_EQ(rsctest::le32(rsctest::unpacked(r.msmb), 8), 3u);
    }
  }
}

TEST(ItemList, TablesCarryTheTagsTheirRowsNeed) {
  // Colour-matching mode 2 (colour type 4) reads "cgry" for RGB input, and
  // grey input (the default type) builds its neutral axis from "mlut".
  const ItemList& l = item_list();
  std::set<int> checked;
  for (const Row& r : l.rows) {
    const auto tags = rsctest::colour_table_tags(rsctest::unpacked(r.table));
    if (r.colour_type == 4) {
      EXPECT_EQ(tags.count("cgry"), 1u) << r.table;
    }
    if (r.colour_type == l.default_type) {
      EXPECT_EQ(tags.count("mlut"), 1u) << r.table;
    }
    checked.insert(r.table);
  }
  EXPECT_EQ(checked.size(), 38u) << "every colour table is named by a row";
}

}  // namespace
