// Threshold dither: three thresholds per level against one matrix cell.

#include <gtest/gtest.h>

#include <vector>

#include "tools/testing/ht-test-support.h"

namespace {

using httest::code_at;
using httest::load;
using httest::render;

// Runs the four-plane threshold dither on hand-made tables, so that each output code follows from
// a few numbers. SetUp makes LUT entry 0 send the all-zero input to level 9 of every slot. cell
// then sets a one-cell matrix that covers the line and has to come before run, which returns the
// four planes one after another, kStride bytes each.
constexpr unsigned long kStride = 16;

class DitherTest : public testing::Test {
 protected:
  void SetUp() override {
    h = load(render(1, 720, 720, 2, 64, 3));
    ASSERT_EQ(h->rc, 0);
    static_cast<std::uint32_t*>(h->h->blocks[kHtBlockLut].memory)[0] = 0x09090909;
    for (int s = 0; s < 4; ++s) {
      HtLevelEntry& e = h->h->workSlots[s].level[9];
      e.t5 = 1000;
      e.t4 = {200, 500};
    }
    h->h->matrixMax = 2000;
  }
  void cell(std::uint32_t t) {
    static_cast<std::uint32_t*>(h->h->blocks[kHtBlockMatrix].memory)[0] = t;
    h->h->matrixWidth = h->h->matrixHeight = 1;
  }
  std::vector<std::uint8_t> run(std::uint32_t count, int bitPos = 0, std::uint8_t fill = 0) {
    std::vector<std::uint8_t> out(4 * kStride, fill);
    const std::vector<std::uint8_t> in(3 * 64, 0);
    EXPECT_EQ(
        ht_dither_color(h->h, in.data(), out.data(), kStride, bitPos, count, 0, 1, 3, 0, nullptr),
        0);
    return out;
  }
  static unsigned code(const std::vector<std::uint8_t>& out, int plane, int x) {
    return code_at(out.data() + plane * kStride, x, 2);
  }
  std::unique_ptr<httest::Handle> h;
};

TEST_F(DitherTest, PlaneOnePrintsOnSmallCellsTheOthersOnLarge) {
  struct Case {
    std::uint32_t t;
    unsigned plane1, others;
  };
  // Plane 1 prints when the cell is below a threshold: 300 is over 200 but under 500, so code 2.
  // The others fit the mirrored cell, 2000 less the value: 1500 leaves 500, which is not below 500
  // but is below 1000, so code 1.
  for (const Case& c : {Case{100, 3, 0}, Case{300, 2, 0}, Case{700, 1, 0}, Case{1500, 0, 1},
                        Case{0, 3, 0}, Case{1900, 0, 3}}) {
    cell(c.t);
    const auto out = run(1);
    EXPECT_EQ(code(out, 1, 0), c.plane1) << c.t;
    for (int k : {0, 2, 3})
      EXPECT_EQ(code(out, k, 0), c.others) << c.t << " " << k;
  }
  EXPECT_EQ(h->h->lastLine, 3);
  EXPECT_EQ(h->h->lastEnd, 1);
}

TEST_F(DitherTest, PlanesTakeTheNextSlotsTables) {
  cell(100);
  h->h->workSlots[2].level[9].t5 = 0;           // plane 1's slot: never prints
  h->h->workSlots[0].level[9].t5 = 0xFFFFFFFF;  // plane 3's slot
  // Cell 100 mirrors to 1900, so plane 3 needs these raised limits to print.
  h->h->workSlots[0].level[9].t4 = {0xFFFF, 0xFFFF};
  const auto out = run(1);
  EXPECT_EQ(code(out, 1, 0), 0u);
  EXPECT_EQ(code(out, 3, 0), 3u);
  EXPECT_EQ(code(out, 0, 0), 0u);
}

TEST_F(DitherTest, PackingAtTheEdges) {
  cell(100);
  // No pixels, yet the byte begun at pixel 2 is stored: its first 4 bits stay and the rest are
  // cleared.
  auto out = run(0, 2, 0xFF);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(out[k * kStride], 0xF0) << k;
  out = run(0, 0, 0xFF);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(out[k * kStride], 0xFF) << k;
  // Five pixels end inside the second byte, which is stored whole.
  out = run(5, 0, 0xFF);
  EXPECT_EQ(out[kStride + 0], 0xFF);
  EXPECT_EQ(out[kStride + 1], 0xC0);
  EXPECT_EQ(out[kStride + 2], 0xFF);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x00);
}

}  // namespace
