// The 38 built-in colour tables, read as the tagged-table reader reads
// them, and held to what the colour side and the printer need of them.

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/resources/tests/block-reader.h"

namespace {

using rsctest::Bytes;

const int kGrid[17] = {0, 8, 20, 33, 47, 62, 77, 93, 110, 127, 144, 162, 180, 198, 217, 235, 255};

struct TableCase {
  int id;
  int limit;  // total ink limit of its media, percent of one full ink
};

void PrintTo(const TableCase& c, std::ostream* os) {
  *os << c.id;
}

// Plain 220 %, matte 250 %, glossy 280 %.
std::vector<TableCase> tables() {
  std::vector<TableCase> t;
  for (int base : {0, 300, 400}) {
    for (int s : {10, 11, 13, 15, 21, 22})
      t.push_back({base + s, 220});
    for (int s : {29, 30})
      t.push_back({base + s, 250});
    for (int s : {31, 32, 33, 34})
      t.push_back({base + s, 280});
  }
  t.push_back({12, 250});
  t.push_back({14, 280});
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
  }
  int At(int i, int j, int k, int c) const {
    return table_[clut_.lut + ((i * 17 + j) * 17 + k) * 4 + c];
  }
  Bytes table_;
  std::map<std::string, std::uint32_t> tags_;
  rsctest::Clut clut_;
};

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
}

TEST_P(ColourTable, WhiteTakesNoInk) {
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(At(16, 16, 16, c), 0) << c;
}

TEST_P(ColourTable, EveryInkIsMonotoneAlongEveryGridLine) {
  for (int axis = 0; axis < 3; ++axis) {
    for (int u = 0; u < 17; ++u) {
      for (int v = 0; v < 17; ++v) {
        for (int c = 0; c < 4; ++c) {
          int dir = 0;
          for (int t = 1; t < 17; ++t) {
            auto node = [&](int s) {
              return axis == 0 ? At(s, u, v, c) : axis == 1 ? At(u, s, v, c) : At(u, v, s, c);
            };
            const int d = (node(t) > node(t - 1)) - (node(t) < node(t - 1));
            if (d == 0) continue;
            ASSERT_TRUE(dir == 0 || d == dir) << "channel " << c << " axis " << axis << " line "
                                              << u << "," << v << " node " << t;
            dir = d;
          }
        }
      }
    }
  }
}

TEST_P(ColourTable, TotalInkWithinTheMediaLimitAndBlackDarkest) {
  int most_black = 0;
  for (int i = 0; i < 17; ++i) {
    for (int j = 0; j < 17; ++j) {
      for (int k = 0; k < 17; ++k) {
        const int total = At(i, j, k, 0) + At(i, j, k, 1) + At(i, j, k, 2) + At(i, j, k, 3);
        ASSERT_LE(total * 100, GetParam().limit * 255) << i << "," << j << "," << k;
        most_black = std::max(most_black, At(i, j, k, 3));
      }
    }
  }
  EXPECT_GT(At(0, 0, 0, 3), 0);
  EXPECT_EQ(At(0, 0, 0, 3), most_black) << "black input carries the most black ink";
}

// Where a table carries "cgry" (it is reached in colour-matching mode 2),
// the tag is the table's own diagonal.
TEST_P(ColourTable, GrayAxisTagIsTheTablesOwnDiagonal) {
  if (tags_.count("cgry") == 0) return;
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
TEST_P(ColourTable, MonoCurveGoesFromFullBlackToNone) {
  if (tags_.count("mlut") == 0) return;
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

INSTANTIATE_TEST_SUITE_P(BuiltIn, ColourTable, ::testing::ValuesIn(tables()),
                         [](const auto& info) { return "table" + std::to_string(info.param.id); });

}  // namespace
