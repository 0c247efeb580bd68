// One-ink kernels: decisions, input steps, packing and the two-byte and
// dot-mode-18 inputs.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tools/testing/ht-test-support.h"

namespace {

using httest::code_at;
using httest::load;
using httest::render;

constexpr int kW = 64;

void set_matrix(HtHandle* h, std::uint32_t w, std::uint32_t hgt, std::uint32_t max,
                const std::vector<std::uint32_t>& cells) {
  std::copy(cells.begin(), cells.end(),
            static_cast<std::uint32_t*>(h->blocks[kHtBlockMatrix].memory));
  h->matrixWidth = w;
  h->matrixHeight = hgt;
  h->matrixMax = max;
}

class MonoKernelTest : public testing::Test {
 protected:
  void SetUp() override {
    h = load(render(0, 720, 720, 2, kW));
    ASSERT_EQ(h->rc, 0);
    ht_update_level_tables(h->h, 0);
    t1 = ht_mono_t1(h->h);
    t2 = ht_mono_t2(h->h);
  }
  // Every level prints nothing unless a test says otherwise.
  void silence() {
    for (int v = 0; v < 256; ++v) {
      t1[v] = {-1000000, kHtNoSmallest};
      t2[v] = {-1000000, kHtNoSmallest};
      h->h->monoT4[v] = {0, 0};
    }
  }
  // Each call, unless told its line, takes a line two below the last one,
  // so it starts from cleared error lines.
  std::vector<std::uint8_t> run(ht_line_kernel k, const std::vector<std::uint8_t>& in,
                                std::uint32_t count, std::uint32_t x0 = 0, int bitPos = 0,
                                std::uint32_t y = 0) {
    if (y == 0) y = nextY += 2;
    std::vector<std::uint8_t> out(kW / 2, 0);
    EXPECT_EQ(k(h->h, in.data(), out.data(), 0, bitPos, count, x0, 1, y, 0, nullptr), 0);
    return out;
  }
  std::unique_ptr<httest::Handle> h;
  HtChannelEntry* t1 = nullptr;
  HtChannelEntry* t2 = nullptr;
  std::uint32_t nextY = 100;
};

TEST_F(MonoKernelTest, LevelZeroPrintsFromCarriedError) {
  std::int32_t* a = ht_error_line(h->h, 0);
  for (int x = 0; x < kW; ++x)
    a[x] = 90000;
  h->h->lastLine = 0;
  h->h->lastEnd = kW;
  const std::vector<std::uint8_t> white(kW, 255);
  ASSERT_EQ(t1[255].val & 0xFFFF, 0u);
  const auto out = run(ht_ed_mono_smb_1x1, white, kW, 0, 0, 1);
  int dots = 0;
  for (int x = 0; x < kW; ++x)
    dots += code_at(out.data(), x, 2) != 0;
  EXPECT_GT(dots, 0);
}

TEST_F(MonoKernelTest, ScreenWinsOverCarriedError) {
  silence();
  h->h->monoT4[40] = {0xFFFF, 0};
  t1[40] = {0, 1000 | kHtNoSmallest};
  std::int32_t* a = ht_error_line(h->h, 0);
  for (int x = 0; x < kW; ++x)
    a[x] = -5000000;
  h->h->lastLine = 0;
  h->h->lastEnd = kW;
  const auto out = run(ht_ed_mono_smb_1x1, std::vector<std::uint8_t>(kW, 40), 1, 9, 0, 1);
  EXPECT_EQ(code_at(out.data(), 0, 2), 3u);
  // The flagged channel took the flag filter: 2/32 of its error below the
  // pixel, nothing on either side.
  const std::int32_t e = -5000000 + 1000 - 65535;
  EXPECT_EQ(a[9], 2 * asr(e, 5));
  EXPECT_EQ(a[8], 0);
  EXPECT_EQ(a[10], 0);
  EXPECT_EQ(a[11], -5000000);
}

TEST_F(MonoKernelTest, FlagBitsKeepDiffusionFromASize) {
  struct Case {
    bool flag1, flag2;
    std::set<unsigned> allowed;
  };
  for (const Case& c : {Case{true, true, {0}}, Case{false, true, {0, 1}}, Case{true, false, {0, 2}},
                        Case{false, false, {0, 1, 2}}}) {
    silence();
    t1[60] = {5000, 30000 | (c.flag1 ? kHtNoSmallest : 0)};
    t2[60] = {5000, 20000 | (c.flag2 ? kHtNoSmallest : 0)};
    std::set<unsigned> seen;
    for (std::uint32_t y = 1; y < 30; ++y) {
      const auto out = run(ht_ed_mono_smb_1x1, std::vector<std::uint8_t>(kW, 60), kW, 0, 0, y);
      for (int x = 0; x < kW; ++x)
        seen.insert(code_at(out.data(), x, 2));
    }
    EXPECT_EQ(seen, c.allowed) << c.flag1 << c.flag2;
  }
}

// A one-size member places its dot when carry + thr equals the noise
// threshold; the other members need it to exceed.
TEST_F(MonoKernelTest, EqualityPlacesOnlyTheOneSizeDot) {
  silence();
  set_matrix(h->h, 1, 1, 100, {20});
  const std::int32_t n = 256 * noise_table[20];
  t1[9] = {n, 1000};
  const std::vector<std::uint8_t> in(kW, 9);
  EXPECT_EQ(code_at(run(ht_ed_mono_bin, in, 1).data(), 0, 1), 1u);
  EXPECT_EQ(code_at(run(ht_ed_mono_bin_2x1, in, 1).data(), 0, 1), 1u);
  EXPECT_EQ(code_at(run(ht_ed_mono_smb_1x1, in, 1).data(), 0, 2), 0u);
  EXPECT_EQ(code_at(run(ht_ed_mono_sb_2x1, in, 1).data(), 0, 2), 0u);
  t1[9] = {n + 1, 1000};
  EXPECT_EQ(code_at(run(ht_ed_mono_smb_1x1, in, 1).data(), 0, 2), 1u);
  EXPECT_EQ(code_at(run(ht_ed_mono_sb_2x1, in, 1).data(), 0, 2), 2u);
}

TEST_F(MonoKernelTest, InputSteps) {
  silence();
  h->h->monoT4[0] = {0xFFFF, 0};   // level 0: always large
  h->h->monoT4[16] = {0xFFFF, 0};  // level 16: always large
  const std::vector<std::uint8_t> in = {0, 1, 0, 1, 0, 1, 0, 1};
  auto codes = [&](ht_line_kernel k, const std::vector<std::uint8_t>& input) {
    const auto out = run(k, input, 8);
    std::vector<unsigned> c;
    c.reserve(8);
    for (int x = 0; x < 8; ++x)
      c.push_back(code_at(out.data(), x, 2));
    return c;
  };
  h->h->render.inputStep = 1;
  EXPECT_EQ(codes(ht_ed_mono_smb_1x1, in), (std::vector<unsigned>{3, 3, 0, 0, 3, 3, 0, 0}));
  h->h->render.inputStep = 0;
  EXPECT_EQ(codes(ht_ed_mono_smb_1x1, in), (std::vector<unsigned>{3, 0, 3, 0, 3, 0, 3, 0}));
  h->h->render.inputStep = -1;
  EXPECT_EQ(codes(ht_ed_mono_smb_2x1, in), (std::vector<unsigned>{3, 0, 3, 0, 3, 0, 3, 0}));
  // Two bytes a pixel: 10 and 21 make level 16.
  const std::vector<std::uint8_t> pairs = {10, 21, 1, 1, 10, 21, 1, 1, 10, 21, 1, 1, 10, 21, 1, 1};
  EXPECT_EQ(codes(ht_ed_mono_smb_1x2, pairs), (std::vector<unsigned>{3, 0, 3, 0, 3, 0, 3, 0}));
}

// Every pixel of the two-byte member is the rounded mean of its two bytes,
// the last pixel of a call too: with the input step -1 it halftones like
// the one-byte reading (step 0) of the means, on the same error lines.
TEST_F(MonoKernelTest, TwoByteInputTakesTheMeanUpToTheLastPixel) {
  for (std::uint32_t count : {1u, 5u, 32u}) {
    SCOPED_TRACE(count);
    std::vector<std::uint8_t> pairs(2 * count), means(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      pairs[2 * i] = static_cast<std::uint8_t>(37 * i + 11);
      pairs[2 * i + 1] = static_cast<std::uint8_t>(91 * i + 200);
      means[i] = static_cast<std::uint8_t>((pairs[2 * i] + pairs[2 * i + 1] + 1) >> 1);
    }
    h->h->render.inputStep = -1;
    h->h->lastLine = 0;
    const auto a = run(ht_ed_mono_smb_1x2, pairs, count, 0, 0, 7);
    const std::vector<std::int32_t> lineA(ht_error_line(h->h, 0), ht_error_line(h->h, 0) + kW);
    h->h->render.inputStep = 0;
    h->h->lastLine = 0;
    const auto b = run(ht_ed_mono_smb_1x2, means, count, 0, 0, 7);
    EXPECT_EQ(a, b);
    EXPECT_EQ(lineA,
              std::vector<std::int32_t>(ht_error_line(h->h, 0), ht_error_line(h->h, 0) + kW));
  }
}

TEST_F(MonoKernelTest, CountZeroAndShortCalls) {
  std::int32_t* a = ht_error_line(h->h, 0);
  std::int32_t* b = ht_error_line(h->h, 1);
  a[12] = 77;
  b[12] = 78;
  h->h->lastLine = 4;
  h->h->lastEnd = 30;
  std::vector<std::uint8_t> out(4, 0xFF);
  const std::vector<std::uint8_t> in(8, 0);
  EXPECT_EQ(ht_ed_mono_smb_1x1(h->h, in.data(), out.data(), 0, 2, 0, 12, 1, 5, 0, nullptr), 0);
  EXPECT_EQ(h->h->lastLine, 5);
  EXPECT_EQ(h->h->lastEnd, 12);
  EXPECT_EQ(a[12], 0);
  EXPECT_EQ(b[12], 0);
  EXPECT_EQ(out[0], 0xF0);
  out.assign(4, 0xFF);
  EXPECT_EQ(ht_ed_mono_bin(h->h, in.data(), out.data(), 0, 0, 0, 12, 1, 5, 0, nullptr), 0);
  EXPECT_EQ(out[0], 0xFF);

  // bitPos 3 and one pixel: the last code of the first byte, nothing after.
  silence();
  h->h->monoT4[0] = {0xFFFF, 0};
  out.assign(4, 0x55);
  EXPECT_EQ(ht_ed_mono_smb_1x1(h->h, in.data(), out.data(), 0, 3, 1, 0, 1, 6, 0, nullptr), 0);
  EXPECT_EQ(out[0], 0x57);
  EXPECT_EQ(out[1], 0x55);
  out.assign(4, 0x00);
  EXPECT_EQ(ht_ed_mono_bin(h->h, in.data(), out.data(), 0, 7, 1, 0, 1, 7, 0, nullptr), 0);
  EXPECT_EQ(out[1], 0x00);
}

TEST_F(MonoKernelTest, MatrixOfWidthOneGivesOneScreenValue) {
  silence();
  set_matrix(h->h, 1, 3, 50, {10, 20, 30});
  for (int v = 0; v < 256; ++v)
    h->h->monoT4[v] = {21, 0};
  // Row y mod 3: cell 20 on line 1 prints large everywhere, cell 30 on line 2 nowhere.
  const std::vector<std::uint8_t> in(kW, 5);
  auto all = [&](std::uint32_t y) {
    const auto out = run(ht_ed_mono_smb_1x1, in, kW, 0, 0, y);
    std::set<unsigned> s;
    for (int x = 0; x < kW; ++x)
      s.insert(code_at(out.data(), x, 2));
    return s;
  };
  EXPECT_EQ(all(1), std::set<unsigned>{3});
  EXPECT_EQ(all(2), std::set<unsigned>{0});
}

// One ink in dot mode 18: each input byte serves both dots of a pixel and
// the host's row is read once, never twice its length.
TEST(MonoDotModeEighteen, InputIsReadAtThePixelRate) {
  for (int step : {0, 1}) {
    auto h = load(render(0, 720, 720, 18, 16, 1, step));
    ASSERT_EQ(h->rc, 0);
    const std::uint32_t count = 16;
    std::vector<std::uint8_t> in(step ? count / 2 : count);
    for (std::size_t i = 0; i < in.size(); ++i)
      in[i] = i % 2 ? 255 : 0;  // black, white, ...
    std::vector<std::uint8_t> out(4, 0xAA);
    ASSERT_EQ(ht_halftone_line(h->h, in.data(), out.data(), 0, 0, count, 0, 1, 1, 0, nullptr), 0);
    for (std::uint32_t x = 0; x < count; ++x) {
      const unsigned expect = ((x / (step + 1)) % 2) ? 0u : 3u;
      EXPECT_EQ(code_at(out.data(), static_cast<int>(x), 2), expect) << step << " " << x;
    }
  }
}

}  // namespace
