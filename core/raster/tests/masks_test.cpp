// Pass dot masks: the AND tables, the packing of every mask class at every
// column step, the tables' offsets in model tables 103 and 104, and the
// masks that are refused.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/raster/raster-private.h"
#include "tools/testing/raster-test-support.h"

namespace {

using rt::Bytes;
using rt::Capture;
using rt::Mode;
using rt::TableOverride;

// Modes whose region 2 has column step 1, 2, 4 and 8.
const Mode kStep1Bits1{1, 720, 720, 1, 1, 0, 0};
const Mode kStep1Bits2{1, 720, 720, 2, 1, 0, 0};
const Mode kStep2Bits1{1, 1440, 720, 1, 1, 0, 0};
const Mode kStep2Bits2{4, 1440, 720, 2, 1, 0, 0};
const Mode kStep4Bits2{4, 2880, 1440, 2, 1, 0, 0};
const Mode kStep8Bits2{4, 2880, 1440, 2, 1, 1, 0};

// The constructor can't assert, so a refused open leaves ctx null and each test checks it before
// use. Members are initialised in declaration order, so out has to stand before ctx, whose
// initialiser takes its address; it also outlives the raster_close call in the destructor.
struct Ctx {
  Capture out;
  RasterContext* ctx;
  explicit Ctx(const Mode& m) : ctx(rt::open_mode(m, &out, 64, 1000)) {}
  ~Ctx() { raster_close(ctx); }
};

TEST(MaskClass, EveryMaskOfTheTable) {
  // The class is the mask's place in this list: two-phase masks first, then four-phase ones. For
  // two-bit dots, classes 0 and 1 have two phases, 2 to 5 four phases and 6 to 13 eight phases. A
  // mask valid for the other dot size, or the full mask, gives -1.
  const std::uint16_t one[] = {0x5555, 0xAAAA, 0x1111, 0x2222, 0x4444, 0x8888};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(mask_class(one[i], 1), i);
  const std::uint16_t two[] = {0x3333, 0xCCCC, 0x0303, 0x0C0C, 0x3030, 0xC0C0, 0x0003,
                               0x000C, 0x0030, 0x00C0, 0x0300, 0x0C00, 0x3000, 0xC000};
  for (int i = 0; i < 14; ++i)
    EXPECT_EQ(mask_class(two[i], 2), i);
  EXPECT_EQ(mask_class(0x0003, 1), -1);
  EXPECT_EQ(mask_class(0x5555, 2), -1);
  EXPECT_EQ(mask_class(0xFFFF, 2), -1);
}

TEST(MaskFilter, AndTablesOfStepOne) {
  {
    Ctx c(kStep1Bits1);
    ASSERT_NE(c.ctx, nullptr);
    const std::uint8_t src[] = {0xFF};
    std::uint8_t dst[1];
    i32 n = 1;
    ASSERT_EQ(pass_mask_filter(c.ctx, src, dst, &n, 0x1111, 0, 1), 1);
    EXPECT_EQ(dst[0], 0x11);
    EXPECT_EQ(n, 1);
  }
  Ctx c(kStep1Bits2);
  ASSERT_NE(c.ctx, nullptr);
  // Each byte is ANDed with 0xC0, which keeps the leftmost two-bit dot: 0x3C has nothing there and
  // becomes 0x00, while 0xC3 keeps 0xC0. The length stays 2, because step one masks in place.
  const std::uint8_t src[] = {0x3C, 0xC3};
  std::uint8_t dst[2];
  i32 n = 2;
  ASSERT_EQ(pass_mask_filter(c.ctx, src, dst, &n, 0xC0C0, 0, 2), 1);
  EXPECT_EQ(dst[0], 0x00);
  EXPECT_EQ(dst[1], 0xC0);
  // An eight-phase mask has no AND table.
  EXPECT_EQ(pass_mask_filter(c.ctx, src, dst, &n, 0x0003, 0, 2), 0);
  EXPECT_EQ(c.ctx->pass.error, kRasterErrRule);
}

TEST(MaskFilter, PackingShortensTheRow) {
  // With a source of all ones, a first output byte of 0xFF shows that the kept dots were moved
  // together with no gaps. The eight bytes shrink by the column step: 4 at step 2, 2 at step 4 and
  // 1 at step 8.
  const Bytes src(8, 0xFF);
  std::uint8_t dst[8];
  struct Case {
    const Mode* m;
    std::uint16_t mask;
    i32 length;
    std::uint8_t first;
  } cases[] = {
      {&kStep2Bits2, 0xCCCC, 4, 0xFF},
      {&kStep4Bits2, 0x0C0C, 2, 0xFF},
      {&kStep8Bits2, 0x3000, 1, 0xFF},
      {&kStep2Bits1, 0x5555, 4, 0xFF},
  };
  for (const Case& c : cases) {
    Ctx k(*c.m);
    ASSERT_NE(k.ctx, nullptr);
    i32 n = 8;
    ASSERT_EQ(pass_mask_filter(k.ctx, src.data(), dst, &n, c.mask, 1, c.m->bits), 1);
    EXPECT_EQ(n, c.length) << c.mask;
    EXPECT_EQ(dst[0], c.first) << c.mask;
  }
}

// The selected dots of a row, in order: the mask's high byte applies to the
// even bytes, its low byte to the odd ones.
std::vector<int> selected_dots(const Bytes& row, std::uint16_t mask, int d) {
  std::vector<int> dots;
  // For two-bit dots there are four per byte and the field is 3. Under mask 0x0C0C just the dot at
  // shift 2 is taken, so every source byte adds its third dot.
  const int per = 8 / d, field = (1 << d) - 1;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int m = (i % 2 == 0) ? mask >> 8 : mask & 0xFF;
    for (int k = 0; k < per; ++k) {
      const int shift = 8 - (k + 1) * d;
      // A dot counts as selected when the mask covers its whole field; a half-covered two-bit dot
      // is left out.
      if (((m >> shift) & field) == field) dots.push_back((row[i] >> shift) & field);
    }
  }
  return dots;
}

std::vector<int> all_dots(const std::uint8_t* row, i32 n, int d) {
  std::vector<int> dots;
  const int per = 8 / d, field = (1 << d) - 1;
  for (i32 i = 0; i < n; ++i)
    for (int k = 0; k < per; ++k)
      dots.push_back((row[i] >> (8 - (k + 1) * d)) & field);
  return dots;
}

struct PackCase {
  const char* label;
  Mode mode;
  std::vector<std::uint16_t> masks;
};

class MaskPacking : public testing::TestWithParam<PackCase> {};

TEST_P(MaskPacking, KeepsExactlyTheSelectedDotsInOrder) {
  const PackCase& c = GetParam();
  Ctx k(c.mode);
  ASSERT_NE(k.ctx, nullptr);
  const int d = c.mode.bits;
  const int step = k.ctx->mask_step;
  // The fixed seed makes a failing row repeat on the next run.
  std::mt19937 rng(5);
  for (std::uint16_t mask : c.masks) {
    // The lengths are multiples of 8, so dividing by any step up to 8 leaves whole bytes. At step
    // 8, 200 bytes become 25, which also covers an odd output length.
    for (i32 len : {8, 16, 64, 200}) {
      Bytes src(static_cast<std::size_t>(len));
      for (auto& b : src)
        b = static_cast<std::uint8_t>(rng());
      Bytes dst(src.size());
      i32 n = len;
      ASSERT_EQ(pass_mask_filter(k.ctx, src.data(), dst.data(), &n, mask, step >= 2, d), 1) << mask;
      // Below step two the filter only ANDs: the row keeps its length and the dots keep their
      // places, so bytes are compared directly instead of as a packed dot list.
      if (step < 2) {
        ASSERT_EQ(n, len);
        for (i32 i = 0; i < len; ++i)
          ASSERT_EQ(dst[i], src[i] & ((i % 2 == 0) ? mask >> 8 : mask & 0xFF));
        continue;
      }
      ASSERT_EQ(n, len / step) << mask;
      EXPECT_EQ(all_dots(dst.data(), n, d), selected_dots(src, mask, d)) << mask << " " << len;
    }
  }
}

// At steps 2, 4 and 8 a mode is given the masks whose phase count equals its step. Step one takes
// both two-phase and four-phase masks.
const PackCase kPackCases[] = {
    {"Step1Bits1", kStep1Bits1, {0x5555, 0xAAAA, 0x1111, 0x2222, 0x4444, 0x8888}},
    {"Step1Bits2", kStep1Bits2, {0x3333, 0xCCCC, 0x0303, 0x0C0C, 0x3030, 0xC0C0}},
    {"Step2Bits1", kStep2Bits1, {0x5555, 0xAAAA}},
    {"Step2Bits2", kStep2Bits2, {0x3333, 0xCCCC}},
    {"Step4Bits2", kStep4Bits2, {0x0303, 0x0C0C, 0x3030, 0xC0C0}},
    {"Step8Bits2", kStep8Bits2, {0x0003, 0x000C, 0x0030, 0x00C0, 0x0300, 0x0C00, 0x3000, 0xC000}},
};

INSTANTIATE_TEST_SUITE_P(Table, MaskPacking, testing::ValuesIn(kPackCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(MaskFilter, MasksOfAnotherStepAreRefused) {
  // The source content doesn't matter here, since the call is judged by its return value and error
  // code. The last two cases fail for other reasons: 0x1234 belongs to no mask class, and three
  // bits per dot is not a known dot size.
  std::uint8_t src[8] = {}, dst[8];
  struct Case {
    const Mode* m;
    std::uint16_t mask;
    int packing, bits;
  } cases[] = {
      {&kStep2Bits2, 0x0303, 1, 2},  // four phases, tables for two
      {&kStep4Bits2, 0xCCCC, 1, 2},  // two phases, tables for four
      {&kStep4Bits2, 0x0303, 0, 2},  // no AND tables at step 4
      {&kStep2Bits2, 0x1234, 1, 2}, {&kStep1Bits2, 0xCCCC, 0, 3},
  };
  for (const Case& c : cases) {
    Ctx k(*c.m);
    ASSERT_NE(k.ctx, nullptr);
    i32 n = 8;
    EXPECT_EQ(pass_mask_filter(k.ctx, src, dst, &n, c.mask, c.packing, c.bits), 0) << c.mask;
    EXPECT_EQ(k.ctx->pass.error, kRasterErrRule);
  }
}

TEST(MaskTables, SectionsOfTheModelTable) {
  // The step-4 and step-8 tables follow the 1024 values of step 2 (values
  // 1025 to 5120), and the step-1 tables follow them at 5121.
  std::vector<std::int16_t> marked(6657);
  marked[0] = 26;
  for (int i = 1; i <= 1024; ++i)
    marked[i] = 0x22;
  // Sixteen blocks of 256 entries get the marks 0x40 to 0x4F, so a table read from the wrong
  // offset shows which block it came from. Entry 1281, for example, starts the second block and
  // holds 0x41.
  for (int i = 1025; i <= 5120; ++i)
    marked[i] = static_cast<std::int16_t>(0x40 + (i - 1025) / 256);
  for (int i = 5121; i <= 6656; ++i)
    marked[i] = static_cast<std::int16_t>(0x10 + (i - 5121) / 256);
  TableOverride tables;
  tables.set(104, marked);
  {
    Ctx k(kStep4Bits2);
    ASSERT_NE(k.ctx, nullptr);
    // Both ends of a table are checked, so a start that is off by even one entry shows up as a
    // neighbour's mark.
    for (int t = 0; t < 16; ++t) {
      ASSERT_NE(k.ctx->mask_tables[t], nullptr);
      EXPECT_EQ(k.ctx->mask_tables[t][0], 0x40 + t) << t;
      EXPECT_EQ(k.ctx->mask_tables[t][255], 0x40 + t) << t;
    }
  }
  {
    Ctx k(kStep2Bits2);
    ASSERT_NE(k.ctx, nullptr);
    // Step 2 fills two slots in each group of four, 0 and 1, then 4 and 5; the slots between them
    // stay null.
    for (int t : {0, 1, 4, 5})
      EXPECT_EQ(k.ctx->mask_tables[t][7], 0x22) << t;
    EXPECT_EQ(k.ctx->mask_tables[2], nullptr);
  }
  {
    Ctx k(kStep1Bits2);
    ASSERT_NE(k.ctx, nullptr);
    // Step one needs a single table per mask, so the six tables sit at slots 0, 4, 8 and so on up
    // to 20.
    for (int c = 0; c < 6; ++c)
      EXPECT_EQ(k.ctx->mask_tables[4 * c][9], 0x10 + c) << c;
    EXPECT_EQ(k.ctx->mask_tables[1], nullptr);
  }
}

TEST(MaskTables, ComputedBytesOfTheFirstPackingTable) {
  std::uint8_t t[256];
  // The first mask is 0x3333, which picks dots 1 and 3 of a byte. In 0x0F dot 3 is set and lands
  // in output dot 1, giving 0x30; in 0xF0 dot 1 is set and lands in output dot 0, giving 0xC0.
  mask_table_bytes(2, 2, 0, 0, t);
  EXPECT_EQ(t[0x0F], 0x30);
  EXPECT_EQ(t[0xF0], 0xC0);
  mask_table_bytes(1, 1, 2, 0, t);
  EXPECT_EQ(t[0xFF], 0x11);
  mask_table_bytes(2, 4, 3, 2, t);  // dot 0 of input byte 2 to output dot 2
  EXPECT_EQ(t[0xC0], 0x0C);
  // 0x3F sets the other three dots but not dot 0, the one this table picks, so nothing comes
  // through.
  EXPECT_EQ(t[0x3F], 0x00);
}

}  // namespace
