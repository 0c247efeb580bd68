// The halftone side's built-in blocks: the id list, the LUT node table,
// the threshold matrices and the dot-weight sets.

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/resources/tests/block-reader.h"

namespace {

using rsctest::Bytes;

TEST(HalftoneLists, IdListAndNodeTable) {
  const Bytes ids = rsctest::unpacked(200);
  EXPECT_EQ(ids, (Bytes{0xC9, 0x00, 0xCC, 0x00, 0xCB, 0x00, 0xCC, 0x00, 0xCD, 0x00, 0xCE, 0x00,
                        0xFF, 0xFF}));
  const Bytes nodes = rsctest::unpacked(201);
  const Bytes expected = {32,  0,   0,   8,   17,  26,  35,  44,  53,  62,  71,  80,
                          89,  98,  107, 116, 125, 134, 143, 152, 161, 170, 179, 188,
                          197, 206, 215, 224, 233, 239, 244, 248, 252, 255};
  EXPECT_EQ(nodes, expected);
}

// --- threshold matrices --------------------------------------------------------

struct MatrixCase {
  int id;
  bool magic;
  std::uint32_t width, height;
  double xPitch, yPitch;  // physical dot pitch of the resolution it serves
};

const MatrixCase kMatrices[] = {
    {202, false, 128, 128, 1, 1},  // not named by the id list
    {203, false, 128, 128, 1, 3},  // x > y: 360 x 120
    {204, false, 256, 128, 1, 2},  // 1440 x 720 (and the square modes)
    {205, false, 128, 128, 2, 1},  // y = 2x: 360 x 720
    {206, true, 513, 257, 1, 2},   // four inks at 2880 x 1440
};

void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << c.id;
}

class ThresholdMatrix : public ::testing::TestWithParam<MatrixCase> {
 protected:
  void SetUp() override {
    m_ = rsctest::read_matrix(rsctest::unpacked(static_cast<std::uint32_t>(GetParam().id)));
    ASSERT_EQ(m_.cells.size(), std::size_t{GetParam().width} * GetParam().height);
  }
  // The dots of a screen at `share` of full coverage.
  std::vector<std::uint8_t> Layer(double share) const {
    std::vector<std::uint8_t> on(m_.cells.size());
    const double t = share * (m_.maximum + 1.0);
    for (std::size_t i = 0; i < on.size(); ++i)
      on[i] = m_.cells[i] < t ? 1 : 0;
    return on;
  }
  rsctest::Matrix m_;
};

TEST_P(ThresholdMatrix, FormAndValues) {
  const MatrixCase& c = GetParam();
  EXPECT_EQ(m_.magic, c.magic);
  EXPECT_EQ(m_.width, c.width);
  EXPECT_EQ(m_.height, c.height);
  const std::uint32_t cells = c.width * c.height;
  std::vector<std::uint32_t> count(m_.maximum + 1, 0);
  for (std::uint32_t v : m_.cells) {
    ASSERT_LE(v, m_.maximum);
    count[v] += 1;
  }
  if (!c.magic) {
    // The cells are the ranks 0 .. cells - 1; the maximum is the cell count.
    EXPECT_EQ(m_.maximum, cells);
    for (std::uint32_t v = 0; v < cells; ++v)
      ASSERT_EQ(count[v], 1u) << v;
  } else {
    // At most 65534, so the reader's adjustment of 65535 never applies;
    // every value stands for the same number of cells, give or take one.
    EXPECT_LE(m_.maximum, 65534u);
    const std::uint32_t each = cells / (m_.maximum + 1);
    for (std::uint32_t v = 0; v <= m_.maximum; ++v) {
      ASSERT_GE(count[v], each) << v;
      ASSERT_LE(count[v], each + 1) << v;
    }
  }
}

// Variance of the dot count in every w x h window, wrapping around the
// edges, relative to that of independent random dots. Windows that cross
// an edge are measured apart: a seam shows there.
struct WindowStats {
  double all = 0;
  double across = 0;
};

WindowStats window_variance(const std::vector<std::uint8_t>& on, int width, int height, int w,
                            int h, double share) {
  // Summed-area table of the matrix tiled 2 x 2.
  const int tw = 2 * width, th = 2 * height;
  std::vector<long> sum(static_cast<std::size_t>(tw + 1) * (th + 1), 0);
  auto at = [&](int x, int y) -> long& { return sum[static_cast<std::size_t>(y) * (tw + 1) + x]; };
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x)
      at(x + 1, y + 1) =
          on[(y % height) * width + (x % width)] + at(x, y + 1) + at(x + 1, y) - at(x, y);
  const double mean = share * w * h;
  double all = 0, across = 0;
  long n_all = 0, n_across = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const long c = at(x + w, y + h) - at(x, y + h) - at(x + w, y) + at(x, y);
      const double d = (c - mean) * (c - mean);
      all += d;
      ++n_all;
      if (x + w > width || y + h > height) {
        across += d;
        ++n_across;
      }
    }
  }
  const double random = w * h * share * (1 - share);
  return {all / n_all / random, across / n_across / random};
}

TEST_P(ThresholdMatrix, EveryScreenIsEvenAndTilesWithoutSeams) {
  const MatrixCase& c = GetParam();
  for (double share : {0.02, 0.1, 0.3, 0.5, 0.8}) {
    // Windows of equal physical width and height, holding some 20 of the
    // sparser of dots and gaps.
    const double side = std::sqrt(20.0 / std::min(share, 1 - share) * c.xPitch * c.yPitch);
    const int w = std::max(2, static_cast<int>(side / c.xPitch));
    const int h = std::max(2, static_cast<int>(side / c.yPitch));
    const WindowStats s = window_variance(Layer(share), static_cast<int>(c.width),
                                          static_cast<int>(c.height), w, h, share);
    // Independent random dots give 1; these screens stay far below.
    EXPECT_LT(s.all, 0.25) << "share " << share;
    EXPECT_LT(s.across, 0.25) << "share " << share;
  }
}

TEST_P(ThresholdMatrix, DotsAreSpreadEvenlyInPhysicalDistance) {
  // For each dot of a sparse screen, its nearest neighbour in physical
  // distance; in a matrix made for this resolution the neighbours lie as
  // far along x as along y.
  const MatrixCase& c = GetParam();
  const auto on = Layer(0.08);
  const int width = static_cast<int>(c.width), height = static_cast<int>(c.height);
  double sx = 0, sy = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!on[y * width + x]) continue;
      double best = 1e9, bx = 0, by = 0;
      for (int dy = -8; dy <= 8; ++dy) {
        for (int dx = -8; dx <= 8; ++dx) {
          if ((dx == 0 && dy == 0) ||
              !on[((y + dy + height) % height) * width + (x + dx + width) % width])
            continue;
          const double px = dx * c.xPitch, py = dy * c.yPitch;
          const double d = px * px + py * py;
          if (d < best) {
            best = d;
            bx = px * px;
            by = py * py;
          }
        }
      }
      sx += bx;
      sy += by;
    }
  }
  EXPECT_GT(sx / sy, 0.5);
  EXPECT_LT(sx / sy, 2.0);
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, ThresholdMatrix, ::testing::ValuesIn(kMatrices),
                         [](const auto& info) { return "matrix" + std::to_string(info.param.id); });

// --- dot-weight sets -------------------------------------------------------------

// What a set serves: the colour inks of a print mode of two bits a dot,
// black alone (grey input, and the binary black records), or a mode of one
// bit a dot, whose every decided dot prints alike.
enum class Serves { kColour, kBlack, kOneBit };

struct SetCase {
  int id;
  int version;
  Serves serves;
};

void PrintTo(const SetCase& c, std::ostream* os) {
  *os << c.id;
}

std::vector<SetCase> sets() {
  std::vector<SetCase> s;
  for (int id : {210, 211, 214, 220, 229, 230, 231, 232, 233, 240, 241})
    s.push_back({id, 3, Serves::kColour});
  s.push_back({221, 3, Serves::kOneBit});
  s.push_back({222, 3, Serves::kOneBit});
  for (int id : {260, 261, 264, 281})
    s.push_back({id, 3, Serves::kBlack});
  s.push_back({270, 2, Serves::kBlack});
  s.push_back({271, 2, Serves::kBlack});
  return s;
}

// The sets a rule holds for: a test runs only on those, so that every case
// it reports is checked.
template <class Pred>
std::vector<SetCase> sets_where(Pred pred) {
  std::vector<SetCase> s;
  for (const SetCase& c : sets())
    if (pred(c)) s.push_back(c);
  return s;
}

// What each set serves is what the item list prints with it, so that the
// rules below reach every set they hold for: a colour set is named by rows
// of two bits a dot, a one-bit set by rows of one, and a black set only for
// grey input.
TEST(DotWeightSets, EachServesWhatItsRowsPrint) {
  const std::vector<SetCase> all = sets();
  const auto serves = [&](int id) {
    const auto c =
        std::find_if(all.begin(), all.end(), [&](const SetCase& s) { return s.id == id; });
    return c == all.end() ? -1 : static_cast<int>(c->serves);
  };
  const std::vector<rsctest::ItemRow> rows = rsctest::item_rows(rsctest::unpacked(0));
  ASSERT_FALSE(rows.empty());
  for (const rsctest::ItemRow& r : rows) {
    SCOPED_TRACE("table " + std::to_string(r.table));
    EXPECT_EQ(serves(r.colourSet),
              static_cast<int>(r.dotMode == 1 ? Serves::kOneBit : Serves::kColour));
    if (r.greySet != r.colourSet) {
      EXPECT_EQ(serves(r.greySet), static_cast<int>(Serves::kBlack));
    }
  }
}

using rsctest::DotWeightSet;
using rsctest::read_set;
using rsctest::Record;

class DotWeights : public ::testing::TestWithParam<SetCase> {
 protected:
  void SetUp() override {
    block_ = rsctest::unpacked(static_cast<std::uint32_t>(GetParam().id));
    ASSERT_GE(block_.size(), 32u);
    set_ = read_set(block_);
  }
  Bytes block_;
  DotWeightSet set_;
};
// Version 3 sets, which carry the drop volumes.
class DotVolumes : public DotWeights {};
// Sets of the modes of two bits a dot, whose drop sizes print differently.
class MultiSizeDotWeights : public DotWeights {};
// The colour sets of those modes.
class ColourDotWeights : public DotWeights {};

TEST_P(DotWeights, HeaderOfItsVersion) {
  EXPECT_EQ(Bytes(block_.begin() + 4, block_.begin() + 8), (Bytes{0xFB, 0x69, 0xF7, 0xDC}));
  EXPECT_EQ(set_.version, GetParam().version);
  EXPECT_EQ(rsctest::le32(block_, 0), block_.size()) << "length word";
  EXPECT_EQ(rsctest::le16(block_, 18), 256u);  // levels
  if (set_.version == 3) {
    EXPECT_EQ(block_.size(), 1578u);
    EXPECT_EQ(rsctest::le16(block_, 16), 3u);   // sizes
    EXPECT_EQ(rsctest::le16(block_, 20), 16u);  // bits per value
    EXPECT_EQ(rsctest::le16(block_, 22), 8u);   // shift
    EXPECT_EQ(rsctest::le16(block_, 24), 1u);   // kind 1: maximum (256 << 8) - 1 = 65535
    // Weights are the drop volumes: they rise with the dot size.
    ASSERT_EQ(set_.weights.size(), 3u);
    EXPECT_LT(set_.weights[0], set_.weights[1]);
    EXPECT_LT(set_.weights[1], set_.weights[2]);
  } else {
    EXPECT_EQ(block_[16], 3);  // colour-ink record: three sizes ...
    EXPECT_EQ(block_[17], 1);  // ... black record: one
    EXPECT_EQ(block_[20], 2);
    EXPECT_EQ(block_[21], 2);
    // Past the records the block is filled to its store size.
    EXPECT_EQ(block_.size(), 2602u);
    EXPECT_TRUE(
        std::all_of(block_.begin() + 2080, block_.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_P(DotWeights, SharesRiseSmoothlyAndNeverExceedAFullDot) {
  for (const Record& r : set_.records) {
    SCOPED_TRACE(r.sizes);
    ASSERT_EQ(r.values.size(), 256u);
    for (std::uint32_t v : r.values[0])
      EXPECT_EQ(v, 0u);
    // Cumulative shares: large, medium or large, any dot.
    std::vector<std::vector<long>> cum(256);
    for (int v = 0; v < 256; ++v) {
      long acc = 0;
      for (int k = r.sizes - 1; k >= 0; --k) {
        acc += r.values[v][k];
        cum[v].push_back(acc);
      }
      ASSERT_LE(acc, 65535) << v;
    }
    for (int v = 1; v < 256; ++v) {
      for (std::size_t k = 0; k < cum[v].size(); ++k) {
        ASSERT_GE(cum[v][k], cum[v - 1][k]) << "level " << v;
        if (v >= 2) {
          // No kinks: the change per level changes slowly.
          const long d2 = cum[v][k] - 2 * cum[v - 1][k] + cum[v - 2][k];
          ASSERT_LE(std::labs(d2), 64) << "level " << v;
        }
      }
    }
    EXPECT_GT(cum[255].back(), 0);
  }
}

TEST_P(DotVolumes, InkVolumeRisesWithTheLevel) {
  const Record& r = set_.records[0];
  double previous = -1;
  for (int v = 0; v < 256; ++v) {
    double volume = 0;
    for (int k = 0; k < 3; ++k)
      volume += static_cast<double>(r.values[v][k]) * set_.weights[k];
    ASSERT_GT(volume, previous) << v;
    previous = volume;
  }
}

// Solid patches of a colour ink reach the top levels (secondaries at the
// plain paper limit sit at 252, single inks at 255): from 97 % of the
// positions (level 248) on the level dots that share of them, and level
// 255 dots every one. Black alone, the only ink of the one-size record, is
// solid at level 255.
TEST_P(DotWeights, SolidLevelsDotNearlyEveryPosition) {
  for (const Record& r : set_.records) {
    SCOPED_TRACE(r.sizes);
    for (int v = r.sizes == 1 ? 255 : 248; v < 256; ++v) {
      std::uint32_t any = 0;
      for (std::uint32_t a : r.values[v])
        any += a;
      EXPECT_GE(any, 0.97 * 65535) << "level " << v;
    }
    std::uint32_t top = 0;
    for (std::uint32_t a : r.values[255])
      top += a;
    EXPECT_EQ(top, 65535u);
  }
}

// Level v dots v / 255 of the positions, whatever the drops: so the
// positions of several inks add up as their levels do, and a colour
// between the nodes of a table takes no more positions than its nodes.
TEST_P(DotWeights, DottedShareIsTheLevel) {
  for (const Record& r : set_.records) {
    SCOPED_TRACE(r.sizes);
    for (int v = 0; v < 256; ++v)
      EXPECT_NEAR(rsctest::dotted(r, v) * 65535, 65535.0 * v / 255, 1.0) << "level " << v;
  }
}

// The sets of the three-size print modes carry the dark end with their
// largest drop: its share grows with the level and passes the others'.
// The one-bit sets, whose every dot prints alike, are not held to it.
TEST_P(MultiSizeDotWeights, TheDarkEndMovesToTheLargestDrop) {
  const Record& r = set_.records[0];
  ASSERT_EQ(r.sizes, 3);
  for (int v = 129; v < 256; ++v)
    EXPECT_GE(r.values[v][2], r.values[v - 1][2]) << "level " << v;
  EXPECT_GE(r.values[255][2], 0.85 * 65535);
  EXPECT_GT(r.values[230][2], r.values[230][1]);
  EXPECT_GT(r.values[230][2], r.values[230][0]);
}

// The colour sets of the three-size modes lay a tone in two neighbouring
// sizes, not in small and large drops side by side, whose mixture is the
// grainiest way to the same volume: wherever both small and large drops
// are laid, the fewer of them is at most 3 in 100 positions. The sets of
// black alone and the one-bit sets are not held to it.
TEST_P(ColourDotWeights, ColourTonesTakeNeighbouringSizes) {
  const Record& r = set_.records[0];
  ASSERT_EQ(r.sizes, 3);
  for (int v = 1; v < 256; ++v)
    EXPECT_LE(std::min(r.values[v][0], r.values[v][2]), 0.03 * 65535) << "level " << v;
}

std::string set_name(const ::testing::TestParamInfo<SetCase>& info) {
  return "set" + std::to_string(info.param.id);
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, DotWeights, ::testing::ValuesIn(sets()), set_name);
INSTANTIATE_TEST_SUITE_P(BuiltIn, DotVolumes, ::testing::ValuesIn(sets_where([](const SetCase& c) {
                           return c.version == 3;
                         })),
                         set_name);
INSTANTIATE_TEST_SUITE_P(BuiltIn, MultiSizeDotWeights,
                         ::testing::ValuesIn(sets_where([](const SetCase& c) {
                           return c.serves != Serves::kOneBit;
                         })),
                         set_name);
INSTANTIATE_TEST_SUITE_P(BuiltIn, ColourDotWeights,
                         ::testing::ValuesIn(sets_where([](const SetCase& c) {
                           return c.serves == Serves::kColour;
                         })),
                         set_name);

}  // namespace
