// The 38 built-in colour tables, read as the tagged-table reader reads
// them, and held to what the colour side and the printer need of them.

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/resources/tests/block-reader.h"
#include "tools/generators/gen-resources/colour-checks.h"
#include "tools/simulators/dtvm2/softproof.h"

namespace {

using rsctest::Bytes;

const int kGrid[17] = {0, 8, 20, 33, 47, 62, 77, 93, 110, 127, 144, 162, 180, 198, 217, 235, 255};

struct TableCase {
  int id;
  int limit;  // ink limit of its media: dot positions summed over the inks, per 100
  bool plain;
  bool oneBit;    // its rows print one bit a dot: every dot alike
  bool greyTags;  // it carries "cgry" and "mlut"
};

void PrintTo(const TableCase& c, std::ostream* os) {
  *os << c.id;
}

// Uncoated media (plain paper, its black-saving form and envelopes share
// the plain tables) 200, the coated matte and glossy media 300. The rows of
// 21 and 22 print one bit a dot; the tables below 100 that colour-matching
// mode 2 and grey input reach carry the tags those read.
std::vector<TableCase> tables() {
  std::vector<TableCase> t;
  for (int base : {0, 300, 400}) {
    for (int s : {10, 11, 13, 15, 21, 22})
      t.push_back({base + s, 200, true, s == 21 || s == 22, base == 0});
    for (int s : {29, 30, 31, 32, 33, 34})
      t.push_back({base + s, 300, false, false, base == 0});
  }
  t.push_back({12, 300, false, false, false});
  t.push_back({14, 300, false, false, false});
  return t;
}

// The tables a rule holds for: a test runs only on those, so that every
// case it reports is checked.
template <class Pred>
std::vector<TableCase> tables_where(Pred pred) {
  std::vector<TableCase> t;
  for (const TableCase& c : tables())
    if (pred(c)) t.push_back(c);
  return t;
}

class ColourTable : public ::testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override {
    table_ = rsctest::unpacked(static_cast<std::uint32_t>(GetParam().id));
    ASSERT_FALSE(table_.empty());
    tags_ = rsctest::colour_table_tags(table_);
    ASSERT_FALSE(tags_.empty()) << "tag directory malformed";
    ASSERT_EQ(tags_.count("clut"), 1u);
    clut_ = rsctest::read_clut(table_, tags_["clut"]);
    ASSERT_TRUE(clut_.fits);
    // The colour sets of the rows that name the table: its levels print
    // through them. The rows hold the case's labels, so that a wrong label
    // fails here instead of taking the table out of the rules it names.
    for (const rsctest::ItemRow& r : rsctest::item_rows(rsctest::unpacked(0)))
      if (r.table == GetParam().id) {
        sets_.push_back(
            rsctest::read_set(rsctest::unpacked(static_cast<std::uint32_t>(r.colourSet))));
        rows_.push_back(r);
        ASSERT_EQ(r.dotMode == 1, GetParam().oneBit) << "dot mode " << r.dotMode;
        ASSERT_EQ(r.media == "PLAIN", GetParam().plain) << "media " << r.media;
      }
    ASSERT_FALSE(sets_.empty()) << "no item-list row names the table";
    for (const rsctest::DotWeightSet& set : sets_)
      ASSERT_EQ(set.version, 3);
  }
  int At(int i, int j, int k, int c) const {
    return table_[clut_.lut + ((i * 17 + j) * 17 + k) * 4 + c];
  }
  // Dot positions per 100 that ink c of node (i, j, k) takes, the most of
  // the table's sets.
  double Dotted(int i, int j, int k, int c) const {
    double most = 0;
    for (const rsctest::DotWeightSet& set : sets_)
      most = std::max(most, 100 * rsctest::dotted(set.records[0], At(i, j, k, c)));
    return most;
  }
  double Total(int i, int j, int k) const {
    double sum = 0;
    for (int c = 0; c < 4; ++c)
      sum += Dotted(i, j, k, c);
    return sum;
  }
  // Where the limit binds, one ink takes only the positions another gives up.
  bool AtLimit(int i, int j, int k) const { return Total(i, j, k) >= GetParam().limit - 4; }
  Bytes table_;
  std::map<std::string, std::uint32_t> tags_;
  rsctest::Clut clut_;
  std::vector<rsctest::DotWeightSet> sets_;
  std::vector<rsctest::ItemRow> rows_;
};
// Tables whose rows print two bits a dot, whose drop sizes print apart.
class TwoBitColourTable : public ColourTable {};
// Tables of the uncoated media.
class PlainPaperColourTable : public ColourTable {};
// Tables that carry "cgry" and "mlut".
class GreyTaggedColourTable : public ColourTable {};

TEST_P(ColourTable, FormAndSize) {
  const int id = GetParam().id;
  if (id < 100) {
    EXPECT_GE(table_.size(), 20316u);
    EXPECT_LE(table_.size(), 20700u);
  } else {
    EXPECT_EQ(table_.size(), 19884u);
  }
  EXPECT_EQ(table_[0], 'Q');
  EXPECT_EQ(table_[1], 'X');
  EXPECT_EQ(std::string(table_.begin() + 14, table_.begin() + 20), "355000");
}

TEST_P(ColourTable, LutRecord) {
  EXPECT_EQ(clut_.dims, 3);
  EXPECT_EQ(clut_.channels, 4);
  EXPECT_NE(clut_.kind, 0) << "a table without a kind fails the colour side's finishing steps";
  EXPECT_EQ(clut_.kind, 1);
  EXPECT_EQ(clut_.inks, (std::vector<int>{1, 2, 3, 0}));
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(clut_.nodes[a], 17);
    EXPECT_EQ(clut_.positions[a], std::vector<int>(kGrid, kGrid + 17));
  }
}

TEST_P(ColourTable, TuningTags) {
  ASSERT_EQ(tags_.count("gama"), 1u);
  EXPECT_EQ(rsctest::sle16(table_, tags_["gama"] + 4), 180);
  // Dot gains such that the colour side's compensation stays defined:
  // at 255 at least 100, at 0 not below it.
  for (const char* name : {"cdbg", "mdbg"}) {
    ASSERT_EQ(tags_.count(name), 1u) << name;
    const int g0 = rsctest::sle16(table_, tags_[name] + 4);
    const int g255 = rsctest::sle16(table_, tags_[name] + 6);
    EXPECT_GE(g255, 100) << name;
    EXPECT_GE(g0, g255) << name;
  }
  // No encode tag: the plain LUT builders, and a LUT builder choice of 0.
  EXPECT_EQ(tags_.count("encd"), 0u);
  // The tables whose tags are checked below are those that carry them.
  for (const char* name : {"cgry", "mlut"})
    EXPECT_EQ(tags_.count(name), GetParam().greyTags ? 1u : 0u) << name;
}

TEST_P(ColourTable, WhiteTakesNoInk) {
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(At(16, 16, 16, c), 0) << c;
}

// Below the ink limit every ink is monotone along every grid line; at the
// limit one ink takes the positions another gives up, so nodes there are
// left out of the lines. Where a colour darkens black takes over the grey
// from the colour inks: a step where a colour ink and black move against
// each other does not count for the colour ink.
TEST_P(ColourTable, EveryInkIsMonotoneAlongEveryGridLine) {
  for (int axis = 0; axis < 3; ++axis) {
    for (int u = 0; u < 17; ++u) {
      for (int v = 0; v < 17; ++v) {
        for (int c = 0; c < 4; ++c) {
          int dir = 0, last = -1, lastBlack = -1;
          for (int t = 0; t < 17; ++t) {
            const int i = axis == 0 ? t : u,
                      j = axis == 0   ? u
                          : axis == 1 ? t
                                      : v,
                      k = axis == 2 ? t : v;
            if (AtLimit(i, j, k)) continue;
            const int now = At(i, j, k, c), black = At(i, j, k, 3);
            const int before = last, blackBefore = lastBlack;
            last = now;
            lastBlack = black;
            if (before < 0) continue;
            const int d = (now > before) - (now < before);
            if (d == 0) continue;
            if (c != 3 && (black > blackBefore) - (black < blackBefore) == -d) continue;
            ASSERT_TRUE(dir == 0 || d == dir) << "channel " << c << " axis " << axis << " line "
                                              << u << "," << v << " node " << t;
            dir = d;
          }
        }
      }
    }
  }
}

// Every colour the table can produce stays within its media's ink limit:
// the dotted share of a set is its level, so the positions of a colour
// between nodes lie between theirs, and the nodes are what to check.
TEST_P(ColourTable, TotalInkWithinTheMediaLimitAndBlackDarkest) {
  int most_black = 0;
  for (int i = 0; i < 17; ++i) {
    for (int j = 0; j < 17; ++j) {
      for (int k = 0; k < 17; ++k) {
        ASSERT_LE(Total(i, j, k), GetParam().limit) << i << "," << j << "," << k;
        most_black = std::max(most_black, At(i, j, k, 3));
      }
    }
  }
  EXPECT_GT(At(0, 0, 0, 3), 0);
  EXPECT_EQ(At(0, 0, 0, 3), most_black) << "black input carries the most black ink";
}

// A colour at the limit reaches it through large drops, not through more
// inks at small ones: its dotted positions carry at least a medium drop on
// average. Tables of one bit a dot, whose every dot prints alike, are not
// held to it.
TEST_P(TwoBitColourTable, AtTheLimitTheDropsAreLarge) {
  const rsctest::DotWeightSet& set = sets_[0];
  const double medium = set.weights.at(1) / 100.0;
  int at_limit = 0;
  for (int i = 0; i < 17; ++i)
    for (int j = 0; j < 17; ++j)
      for (int k = 0; k < 17; ++k) {
        if (!AtLimit(i, j, k)) continue;
        ++at_limit;
        double volume = 0, positions = 0;
        for (int c = 0; c < 4; ++c) {
          volume += rsctest::volume(set, At(i, j, k, c));
          positions += rsctest::dotted(set.records[0], At(i, j, k, c));
        }
        ASSERT_GE(volume / positions, medium) << i << "," << j << "," << k;
      }
  // On uncoated media the solid secondaries sit at the limit.
  if (GetParam().plain) {
    EXPECT_GT(at_limit, 0);
  }
}

// Solid primaries and secondaries print with their own inks alone, on
// nearly every position.
TEST_P(ColourTable, SolidColoursTakeTheirInksOnly) {
  struct Solid {
    int i, j, k;
    bool inks[4];
  };
  const Solid kSolids[] = {
      {0, 16, 16, {true, false, false, false}}, {16, 0, 16, {false, true, false, false}},
      {16, 16, 0, {false, false, true, false}}, {16, 0, 0, {false, true, true, false}},
      {0, 16, 0, {true, false, true, false}},   {0, 0, 16, {true, true, false, false}},
  };
  for (const Solid& s : kSolids) {
    for (int c = 0; c < 4; ++c) {
      if (s.inks[c]) {
        EXPECT_GE(Dotted(s.i, s.j, s.k, c), 97) << s.i << "," << s.j << "," << s.k << " ink " << c;
      } else {
        EXPECT_EQ(At(s.i, s.j, s.k, c), 0) << s.i << "," << s.j << "," << s.k << " ink " << c;
      }
    }
  }
}

// On plain paper black text is black ink, and from the 50 % grey down
// black dots at least as many positions as each colour ink. The light
// greys are the colour inks' alone. Coated media may keep a rich black
// within their limit (above).
TEST_P(PlainPaperColourTable, OnPlainPaperBlackCarriesTheGreys) {
  EXPECT_GE(Dotted(0, 0, 0, 3), 90);
  EXPECT_LE(Dotted(0, 0, 0, 0) + Dotted(0, 0, 0, 1) + Dotted(0, 0, 0, 2), 100);
  // Node 9 is input 127 and node 10 input 144: the 50 % grey (128) takes a
  // seventeenth of node 10, and the dotted share is linear in the level.
  for (int i = 0; i <= 10; ++i) {
    SCOPED_TRACE("grey node " + std::to_string(i));
    const double w = i < 10 ? 1.0 : 1.0 / 17;
    for (int c = 0; c < 3; ++c) {
      const double black = w * Dotted(i, i, i, 3) + (1 - w) * Dotted(9, 9, 9, 3);
      const double colour = w * Dotted(i, i, i, c) + (1 - w) * Dotted(9, 9, 9, c);
      EXPECT_GE(black, colour) << "ink " << c;
    }
  }
  for (int i = 12; i < 17; ++i)
    EXPECT_EQ(At(i, i, i, 3), 0) << "grey node " << i;
}

// As the soft proof sees an even halftone of the levels (each dot the
// proof's drop of its size, the media's ink density and dot gain at the
// row's resolution), every table keeps the rules of light and black:
// colours lighter than L* 70 take black on at most 3 of 100 positions,
// none prints darker than black, the ramps from white to each primary and
// secondary colour and on to black, and from white to black, never get
// lighter on the way, the greys are neutral, and on plain paper black is
// black ink and carries the greys from 50 % down. Every colour print mode
// prints two bits a dot; the rows of one bit serve mono jobs, whose grey
// input prints black alone.
TEST_P(TwoBitColourTable, InTheSoftProofLightColoursTakeNoBlackAndNothingIsDarkerThanBlack) {
  const std::vector<std::uint8_t> lut(
      table_.begin() + static_cast<long>(clut_.lut),
      table_.begin() + static_cast<long>(clut_.lut) + 17 * 17 * 17 * 4);
  for (std::size_t n = 0; n < rows_.size(); ++n) {
    const rsctest::ItemRow& r = rows_[n];
    SCOPED_TRACE(r.media + " " + std::to_string(r.x) + "x" + std::to_string(r.y));
    const dtvm2::Media media = r.media == "PLAIN"   ? dtvm2::Media::kPlain
                               : r.media == "MATTE" ? dtvm2::Media::kMatte
                                                    : dtvm2::Media::kGlossy;
    const dtvm2::InkModel ink = dtvm2::ink_model_for(r.x, r.y, media);
    const rsctest::Record& record = sets_[n].records[0];
    rscgen::InkResponse response;
    for (std::size_t v = 0; v < 256; ++v) {
      const std::vector<std::uint32_t>& a = record.values.at(v);
      response.dotted[v] = rsctest::dotted(record, static_cast<int>(v));
      response.volume[v] = (a[0] * ink.small + a[1] * ink.medium + a[2] * ink.large) / 65535;
    }
    std::array<std::array<double, 3>, 4> bands{};
    const int kInks[4] = {dtvm2::kCyan, dtvm2::kMagenta, dtvm2::kYellow, dtvm2::kBlack};
    for (int c = 0; c < 4; ++c)
      for (const dtvm2::ProofInk& p : dtvm2::proof_inks())
        if (p.colour == kInks[c])
          for (int b = 0; b < 3; ++b)
            bands[c][b] = ink.density * p.bands[b];
    const rscgen::PrintModel print(bands, ink.gain, response, ink.full);
    rscgen::TableRules rules;
    rules.blackCarriesGreysFrom = GetParam().plain ? 128 : 0;
    rules.blackAlone = GetParam().plain;
    EXPECT_EQ(rscgen::rule_fault(print, lut, rules), "");
  }
}

// Where a table carries "cgry" (it is reached in colour-matching mode 2),
// the tag is the table's own diagonal.
TEST_P(GreyTaggedColourTable, GrayAxisTagIsTheTablesOwnDiagonal) {
  ASSERT_EQ(tags_.count("cgry"), 1u);
  const std::uint32_t at = tags_["cgry"];
  ASSERT_EQ(table_[at + 5], 4);  // channels
  const int g = table_[at + 7];
  EXPECT_EQ(g, 17);
  const std::vector<int> inks(table_.begin() + at + 8, table_.begin() + at + 12);
  EXPECT_EQ(inks, (std::vector<int>{1, 2, 3, 0}));
  // The reader copies the LUT's 17 x 4 bytes from after the positions.
  const std::size_t data = at + 8 + 4 + g;
  ASSERT_LE(data + 17 * 4, table_.size());
  for (int i = 0; i < 17; ++i) {
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(table_[data + i * 4 + c], At(i, i, i, c)) << i << " " << c;
  }
}

// Where a table carries "mlut" (it is reached by grey input), the curve
// falls from full black to none.
TEST_P(GreyTaggedColourTable, MonoCurveGoesFromFullBlackToNone) {
  ASSERT_EQ(tags_.count("mlut"), 1u);
  const std::uint32_t at = tags_["mlut"];
  const int g = table_[at + 7];
  EXPECT_EQ(g, 17);
  // The reader takes the LUT's first-axis count of entries by index.
  const std::size_t curve = at + 8 + g;
  ASSERT_LE(curve + 17, table_.size());
  EXPECT_EQ(table_[curve], 255);
  EXPECT_EQ(table_[curve + 16], 0);
  for (int i = 1; i < 17; ++i)
    EXPECT_LE(table_[curve + i], table_[curve + i - 1]) << i;
}

std::string table_name(const ::testing::TestParamInfo<TableCase>& info) {
  return "table" + std::to_string(info.param.id);
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, ColourTable, ::testing::ValuesIn(tables()), table_name);
INSTANTIATE_TEST_SUITE_P(
    BuiltIn, TwoBitColourTable,
    ::testing::ValuesIn(tables_where([](const TableCase& c) { return !c.oneBit; })), table_name);
INSTANTIATE_TEST_SUITE_P(
    BuiltIn, PlainPaperColourTable,
    ::testing::ValuesIn(tables_where([](const TableCase& c) { return c.plain; })), table_name);
INSTANTIATE_TEST_SUITE_P(
    BuiltIn, GreyTaggedColourTable,
    ::testing::ValuesIn(tables_where([](const TableCase& c) { return c.greyTags; })), table_name);

}  // namespace
