// Error-diffusion filter sets: the rows, the choice of a row, and the step.

#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <random>

#include "engine/halftone/halftone-filters.h"
#include "tools/testing/param-names.h"

namespace {

// Checks the error-diffusion step against a table-driven reference, on lines of pending errors
// indexed around one pixel. The step splits the error into units of error >> k, adds whole units
// to the neighbours, and returns a carry made of the carry units, the remainder and whatever was
// pending at the next pixel. Comparisons cover the complete line as well as the carry, so a stray
// write shows up too. Further cases pin down which row an amount selects, with a plain walk over
// the limits as the yardstick.
constexpr int kLine = 128;
constexpr int kX = 60;  // the pixel, with room for the widest filter

using Line = std::array<std::int32_t, kLine>;

// Every row passes on exactly 2^k units, except the first dot row of the
// 4:1 set, which keeps one unit of 128.
TEST(HtFilterSets, RowsAddUpToTheirUnit) {
  for (int s = 0; s < kHtSetCount; ++s) {
    const HtFilterSet& set = kHtSets[s];
    // A set stores its dot rows first, then the no-dot rows, then one flag row, hence the + 1.
    for (int r = 0; r < set.dotRows + set.noDotRows + 1; ++r) {
      const HtFilter& f = set.row[r];
      const int expected = (s == kHt4x1 && r == 0) ? 127 : 1 << f.k;
      EXPECT_EQ(ht_filter_weight(f), expected) << s << " " << r;
      for (int i = 0; i < f.n; ++i) {
        // Offset 1 stays out of the list because the step treats entry x + 1 apart: it moves the
        // pending value into the carry, then stores the share there.
        ASSERT_NE(f.d[i], 1) << s << " " << r;
        // Offsets from -28 to 27 keep the writes inside the line: 60 - 28 = 32 and 60 + 27 = 87.
        ASSERT_GE(f.d[i], -28);
        ASSERT_LE(f.d[i], 27);
      }
    }
    EXPECT_EQ(set.row[set.flagRow()].k, 5);
  }
}

template <int S>
void check_expanded_rows() {
  std::mt19937 rng(S + 1);
  std::uniform_int_distribution<std::int32_t> err(-200000, 200000), entry(-5000, 5000);
  for (int r = 0; r < kHtSets[S].dotRows + kHtSets[S].noDotRows + 1; ++r) {
    for (int trial = 0; trial < 50; ++trial) {
      Line a, b;
      for (auto& v : a)
        v = entry(rng);
      b = a;
      const std::int32_t e = err(rng);
      const std::int32_t ca = ht_diffuse<S>(a.data() + kX, e, r);
      const std::int32_t cb = ht_diffuse_ref(kHtSets[S].row[r], b.data() + kX, e);
      ASSERT_EQ(ca, cb) << S << " " << r;
      ASSERT_EQ(a, b) << S << " " << r;
    }
  }
}

// The straight-line expansion gives the same integers as the table.
TEST(HtFilterSets, ExpandedRowsMatchTheTable) {
  check_expanded_rows<kHt1x1>();
  check_expanded_rows<kHt1x2>();
  check_expanded_rows<kHt2x1>();
  check_expanded_rows<kHt4x1>();
  check_expanded_rows<kHtBinary>();
}

// With nothing pending, the shares and the carry add up to the error.
TEST(HtFilterSets, ErrorIsPassedOnWhole) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::int32_t> err(-300000, 300000);
  for (int s = 0; s < kHtSetCount; ++s) {
    const HtFilterSet& set = kHtSets[s];
    for (int r = 0; r < set.dotRows + set.noDotRows + 1; ++r) {
      for (int trial = 0; trial < 20; ++trial) {
        Line l{};
        const std::int32_t e = err(rng);
        const std::int32_t carry = ht_diffuse_ref(set.row[r], l.data() + kX, e);
        std::int64_t total = carry;
        for (std::int32_t v : l)
          total += v;
        // The short row hands on 127 of 128 units, so one unit, e >> 7, is missing from the total;
        // the remainder is still in the carry.
        const std::int64_t lost = (s == kHt4x1 && r == 0) ? asr(e, 7) : 0;
        ASSERT_EQ(total + lost, e) << s << " " << r << " " << e;
      }
    }
  }
}

TEST(HtFilterStep, NegativeErrorShiftsArithmetically) {
  // 1:1 dot row 6 (7425 .. 8704): k 3, shares -2, -1: 1, 0: 2, +2: 1; +1: 1; carry 2.
  const HtFilter& f = kHtSets[kHt1x1].row[6];
  ASSERT_EQ(f.k, 3);
  Line l{};
  l[kX + 1] = 40;
  // -1 >> 3 rounds down to -1, which leaves a remainder of -1 + 8 = 7. The shares put -6 into the
  // line and the carry is -2 + 7 + 40 = 45; together 39, the error plus the pending 40.
  const std::int32_t carry = ht_diffuse_ref(f, l.data() + kX, -1);
  EXPECT_EQ(carry, 2 * -1 + 7 + 40);
  EXPECT_EQ(l[kX - 2], -1);
  EXPECT_EQ(l[kX], -2);
  EXPECT_EQ(l[kX + 1], -1);
  EXPECT_EQ(l[kX + 2], -1);
  EXPECT_EQ(asr(-1, 3), -1);
  EXPECT_EQ(asr(-9, 3), -2);
  EXPECT_EQ(asr(9, 3), 1);
}

TEST(HtFilterStep, WideRowsOfTheTwoToOneAndFourToOneSets) {
  Line l{};
  // 2085 >> 6 is 32 with 37 left over: 62 units go into the line (1984) and 2 units plus 37 into
  // the carry (101), which makes 2085 again.
  std::int32_t carry = ht_diffuse<kHt2x1>(l.data() + kX, 2085, 0);
  std::int32_t shares = 0;
  for (std::int32_t v : l)
    shares += v;
  EXPECT_EQ(shares, 1984);
  EXPECT_EQ(carry, 2 * 32 + 37);

  l = Line{};
  // 1000 >> 7 is 7 with 104 left over: 124 units make 868 and the carry is 125, so the total is
  // 993, one unit of 7 short.
  carry = ht_diffuse<kHt4x1>(l.data() + kX, 1000, 0);
  shares = 0;
  for (std::int32_t v : l)
    shares += v;
  EXPECT_EQ(shares, 868);
  EXPECT_EQ(carry, 3 * 7 + 104);
  EXPECT_EQ(l[kX - 28], 7);
  EXPECT_EQ(l[kX + 27], 7);
}

// An amount and the row expected for it. The index runs through the whole set, so the no-dot rows
// of the 1:1 set start at 10 and its flag row is 19.
struct BandCase {
  int set;
  bool dot;
  std::uint32_t val;
  int row;
};

void PrintTo(const BandCase& c, std::ostream* os) {
  *os << "set " << c.set << (c.dot ? " dot " : " no dot ") << c.val;
}

class HtBandTest : public testing::TestWithParam<BandCase> {};

TEST_P(HtBandTest, RowForAmount) {
  const BandCase& c = GetParam();
  int row = -1;
  // The set is a template argument, so a run-time value has to be mapped by hand; a set without a
  // case leaves row at -1, which matches no expected row.
  switch (c.set) {
    case kHt1x1:
      row = ht_row_for<kHt1x1>(c.dot, c.val);
      break;
    case kHt1x2:
      row = ht_row_for<kHt1x2>(c.dot, c.val);
      break;
    case kHt2x1:
      row = ht_row_for<kHt2x1>(c.dot, c.val);
      break;
    case kHt4x1:
      row = ht_row_for<kHt4x1>(c.dot, c.val);
      break;
  }
  EXPECT_EQ(row, c.row);
}

// Bands are closed at their upper end; the flag bit picks the flag filter
// whatever the case.
INSTANTIATE_TEST_SUITE_P(
    Limits, HtBandTest,
    testing::Values(BandCase{kHt1x1, true, 768, 0}, BandCase{kHt1x1, true, 769, 1},
                    BandCase{kHt1x1, true, 0, 0}, BandCase{kHt1x1, true, 65535, 9},
                    BandCase{kHt1x1, true, 8704, 6}, BandCase{kHt1x1, false, 8704, 16},
                    BandCase{kHt1x1, false, 768, 10}, BandCase{kHt1x1, false, 65535, 18},
                    BandCase{kHt1x2, false, 28416, 6}, BandCase{kHt1x2, false, 28417, 7},
                    BandCase{kHt1x2, true, 3329, 4}, BandCase{kHt2x1, true, 64, 0},
                    BandCase{kHt2x1, true, 65, 1}, BandCase{kHt2x1, false, 385, 7},
                    BandCase{kHt4x1, true, 2049, 5}, BandCase{kHt4x1, false, 256, 6},
                    BandCase{kHt1x1, true, 100 | kHtNoSmallest, 19},
                    BandCase{kHt1x1, false, 30000 | kHtNoSmallest, 19},
                    BandCase{kHt4x1, true, 1 | kHtNoSmallest, 12}),
    vrk_testing::PrintedName());

TEST(HtBinaryBands, LimitsTakeTheLowerBand) {
  struct Case {
    const HtBandTable* bands;
    bool dot;
    std::int32_t val;
    int row;
  };
  for (const Case& c :
       {Case{&kHtBinaryBandsWide, false, 3072, 3}, Case{&kHtBinaryBandsWide, false, 3073, 4},
        Case{&kHtBinaryBandsWide, true, 768, 0}, Case{&kHtBinaryBandsWide, true, 6144, 1},
        Case{&kHtBinaryBandsWide, true, 6145, 2}, Case{&kHtBinaryBandsNarrow, false, 1280, 3},
        Case{&kHtBinaryBandsNarrow, true, 257, 1}, Case{&kHtBinaryBandsNarrow, true, -5, 0},
        Case{&kHtBinaryBandsNarrow, false, 0x100010, 4}}) {
    // The amount is the whole signed word: -5 falls in the lowest band, and 0x100010 in the upper
    // one, although its low 16 bits are only 16.
    const int slot = ht_binary_slot(static_cast<std::uint32_t>(c.val));
    EXPECT_EQ(c.dot ? c.bands->dot[slot] : c.bands->noDot[slot], c.row) << c.val;
  }
}

TEST(HtFilterStep, PassOverAndPendingEntry) {
  Line l{};
  l[kX + 1] = 123;
  EXPECT_EQ(ht_pass_over(l.data() + kX), 123);
  EXPECT_EQ(l[kX + 1], 0);
  // After the step at x, entry x + 1 holds only the next-row share.
  l[kX + 1] = 500;
  // 3200 >> 5 is 100, and both entries get two units. The pending 500 has gone into the returned
  // carry, which is not looked at here.
  ht_diffuse_ref(kHtSets[kHt1x1].row[0], l.data() + kX, 3200);
  EXPECT_EQ(l[kX + 1], 2 * (3200 >> 5));
  // Shares at +2 reach a pixel of this row; those at x and left do not.
  EXPECT_EQ(l[kX + 2], 2 * (3200 >> 5));
}

}  // namespace

namespace {

// The row a channel takes, found by walking the band limits of its choice.
const HtFilter& row_by_limits(int choice, bool dot, std::uint32_t val) {
  if (choice >= kHtChooseBinaryWide) {
    const HtBinaryLimits& l = choice == kHtChooseBinaryWide ? kHtBinaryWide : kHtBinaryNarrow;
    const std::int32_t v = static_cast<std::int32_t>(val);
    const HtFilterSet& b = kHtSets[kHtBinary];
    if (!dot) return b.row[v <= l.noDot ? 3 : 4];
    return b.row[v <= l.dot1 ? 0 : v <= l.dot2 ? 1 : 2];
  }
  const HtFilterSet& s = kHtSets[choice];
  // The flag has to be tested before the mask below drops it.
  if (val & kHtNoSmallest) return s.row[s.flagRow()];
  const std::int32_t a = static_cast<std::int32_t>(val & 0xFFFF);
  const int first = dot ? 0 : s.dotRows, rows = dot ? s.dotRows : s.noDotRows;
  // The last row has no limit of its own and takes what is left, so the walk stops one short of
  // it.
  for (int r = 0; r < rows - 1; ++r)
    if (a <= s.limit[first + r]) return s.row[first + r];
  return s.row[first + rows - 1];
}

template <int C>
void check_channel() {
  std::mt19937 rng(77 + C);
  std::uniform_int_distribution<std::int32_t> err(-300000, 300000), entry(-5000, 5000);
  // Visits 0, 1, 64, 65, 128, 129 and so on: from a multiple of 64 by 1, from the value after it
  // by 63. Together with a + 1 this tries both sides of limits such as 768, where 768 and 769
  // belong to different bands.
  for (std::uint32_t a = 0; a <= 65535; a += 1 + (a % 64 == 0 ? 0 : 63 - a % 64)) {
    for (std::uint32_t val : {a, a + 1, a | kHtNoSmallest}) {
      // A binary channel reads the whole word as its amount, so the flag bit would only make it a
      // huge number.
      if (C >= kHtChooseBinaryWide && (val & kHtNoSmallest)) continue;
      for (bool dot : {false, true}) {
        Line x, y;
        for (auto& v : x)
          v = entry(rng);
        y = x;
        const std::int32_t e = err(rng);
        const std::int32_t cx = ht_channel<C>(x.data() + kX, e, dot, val);
        const std::int32_t cy = ht_diffuse_ref(row_by_limits(C, dot, val), y.data() + kX, e);
        ASSERT_EQ(cx, cy) << C << " " << val << " " << dot;
        ASSERT_EQ(x, y) << C << " " << val << " " << dot;
      }
    }
  }
}

// The kernels' merged steps (one step over both rows of a band, selected
// without branches) give the integers of the row the decision picks.
TEST(HtFilterStep, MergedStepsMatchTheChosenRow) {
  check_channel<kHtChoose1x1>();
  check_channel<kHtChoose1x2>();
  check_channel<kHtChoose2x1>();
  check_channel<kHtChoose4x1>();
  check_channel<kHtChooseBinaryWide>();
  check_channel<kHtChooseBinaryNarrow>();
}

}  // namespace
