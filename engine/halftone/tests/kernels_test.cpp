// Every line kernel against the plain model, on random tables, pixels and
// sequences of calls (pieces of one line, next lines, jumps).

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/halftone/tests/ht-reference.h"
#include "tools/testing/ht-test-support.h"

namespace {

using htref::Kind;
using htref::Member;

// Checks each kernel against the model by running both on twin handles that hold equal tables,
// settings and history. A trial refills the tables and then makes eight calls in a row, so errors
// left by one call feed the next. After each call the output, the whole error block and the
// recorded position are compared, which catches a wrong error before it shows as a wrong dot.
constexpr int kWidth = 96;
// A full line of 96 two-bit codes starting at position 3 takes 198 bits, or 25 bytes, so it fits
// in a plane.
constexpr unsigned long kStride = 64;

HtChannelEntry random_entry(std::mt19937& rng, bool flags) {
  std::uniform_int_distribution<std::int32_t> thr(-70000, 70000);
  std::uniform_int_distribution<std::uint32_t> amount(0, 65535);
  // Braces fix the order of the two draws, so equal generators give equal entries.
  HtChannelEntry e{thr(rng), amount(rng)};
  if (rng() % 8 == 0) e.val = 0;
  // The flag may land on a zero amount as well.
  if (flags && rng() % 5 == 0) e.val |= kHtNoSmallest;
  return e;
}

// Fills the tables every kernel reads with random values. Binary channels
// take the whole value word as an amount, so they get no flag bits.
void randomise(HtHandle* h, const Member& m, std::mt19937& rng) {
  const bool binaryMono = m.kind == Kind::kMonoOne;
  const bool binaryPlane3 = m.kind == Kind::kColorBin2;
  for (int s = 0; s < 4; ++s)
    for (HtLevelEntry& e : h->workSlots[s].level) {
      // In that kind slot 0 feeds the one-bit decision of plane 3, where a flag bit would count as
      // amount.
      e.t1 = random_entry(rng, !(binaryPlane3 && s == 0));
      e.t2 = random_entry(rng, true);
      e.t3 = rng() % 70000;
      // The second threshold may fall below the first, so the order of the size tests matters.
      e.t4 = {static_cast<std::uint16_t>(rng() % 20000), static_cast<std::uint16_t>(rng() % 50000)};
      e.t5 = rng() % 70000;
    }
  HtChannelEntry* t1 = ht_mono_t1(h);
  HtChannelEntry* t2 = ht_mono_t2(h);
  if (t1) {
    for (int v = 0; v < 256; ++v) {
      t1[v] = random_entry(rng, !binaryMono);
      t2[v] = random_entry(rng, true);
      h->monoT4[v] = {static_cast<std::uint16_t>(rng() % 20000), 0};
    }
  }
  if (std::uint32_t* lut = static_cast<std::uint32_t*>(h->blocks[kHtBlockLut].memory);
      lut && h->render.colorMode)
    for (int i = 0; i < kHtLutEntries; ++i)
      lut[i] = rng() % 8 ? rng() : 0;
  // A small matrix with values around its maximum, so screens and noise vary.
  std::uint32_t* cells = static_cast<std::uint32_t*>(h->blocks[kHtBlockMatrix].memory);
  // The matrix shrinks to at most 37 by 5 cells, and odd widths exercise the wrap in both reading
  // directions.
  h->matrixWidth = 1 + rng() % 37;
  h->matrixHeight = 1 + rng() % 5;
  h->matrixMax = 20000 + rng() % 40000;
  // Cells reach matrixMax + 1, which makes the inverted screen value wrap.
  for (std::uint32_t i = 0; i < h->matrixWidth * h->matrixHeight; ++i)
    cells[i] = rng() % (h->matrixMax + 2);
}

std::unique_ptr<httest::Handle> make(const Member& m) {
  const bool four =
      !(m.kind == Kind::kMonoThree || m.kind == Kind::kMonoTwo || m.kind == Kind::kMonoOne);
  auto h = httest::load(httest::render(four ? 1 : 0, 720, 720, 2, kWidth));
  // A fatal assertion cannot be used in a function that returns a value.
  EXPECT_EQ(h->rc, 0);
  return h;
}

class KernelModelTest : public testing::TestWithParam<int> {};

TEST_P(KernelModelTest, SameBytesAndErrorLinesAsTheModel) {
  int n = 0;
  const Member& m = htref::members(&n)[GetParam()];
  SCOPED_TRACE(m.name);
  auto a = make(m);
  auto b = make(m);
  ASSERT_EQ(a->rc, 0);
  // The seed depends only on the member, so a failing trial can be repeated.
  std::mt19937 rng(1000 + GetParam());
  const int maxPos = m.bits == 2 ? 3 : 7;

  for (int trial = 0; trial < 12; ++trial) {
    std::mt19937 tables(rng());
    // The copy is taken before any draw, so both handles receive the same tables.
    std::mt19937 copy = tables;
    randomise(a->h, m, tables);
    randomise(b->h, m, copy);
    const std::int32_t steps[] = {-1, 0, 1, 2};
    const std::int32_t step = steps[rng() % 4];
    a->h->render.inputStep = b->h->render.inputStep = step;
    const std::int32_t dotMode = rng() % 2 ? 18 : 1;
    a->h->render.dotMode = b->h->render.dotMode = dotMode;
    // With lastLine from -1 to 1 and y starting from 0 to 3, the first call may continue a line,
    // follow it or jump.
    a->h->lastLine = b->h->lastLine = static_cast<std::int32_t>(rng() % 3) - 1;
    a->h->lastEnd = b->h->lastEnd = static_cast<std::int32_t>(rng() % kWidth);

    std::uint32_t y = rng() % 4;
    for (int call = 0; call < 8; ++call) {
      httest::RandomCall c = httest::random_call(rng, &y, kWidth, maxPos, 4 * kStride);
      const std::uint32_t x0 = c.x0, count = c.count;
      const int bitPos = c.bitPos;
      const std::vector<std::uint8_t>& in = c.in;
      std::vector<std::uint8_t>& outA = c.out;
      // Copied before the kernel runs, so bytes that only one side touches also show up.
      std::vector<std::uint8_t> outB = outA;
      ASSERT_EQ(
          m.kernel(a->h, in.data(), outA.data(), kStride, bitPos, count, x0, 1, y, 0, nullptr), 0);
      htref::run(m, b->h, in.data(), outB.data(), kStride, bitPos, count, x0, y);
      ASSERT_EQ(outA, outB) << "trial " << trial << " call " << call << " x0 " << x0 << " count "
                            << count << " bitPos " << bitPos << " step " << step;
      const WorkBlock& ea = a->h->blocks[kHtBlockErrors];
      const WorkBlock& eb = b->h->blocks[kHtBlockErrors];
      ASSERT_EQ(std::memcmp(ea.memory, eb.memory, ea.size), 0)
          << "trial " << trial << " call " << call;
      ASSERT_EQ(a->h->lastLine, static_cast<std::int32_t>(y));
      ASSERT_EQ(a->h->lastEnd, static_cast<std::int32_t>(x0 + count));
      ASSERT_EQ(b->h->lastEnd, a->h->lastEnd);
    }
  }
}

// The range must match the member count; a new kernel goes untested until it is raised.
INSTANTIATE_TEST_SUITE_P(AllMembers, KernelModelTest, testing::Range(0, 18),
                         [](const testing::TestParamInfo<int>& i) {
                           int n = 0;
                           std::string s = htref::members(&n)[i.param].name;
                           // Underscores are not allowed in GoogleTest parameter names, so
                           // color_bin2_1x2 becomes colorbin21x2.
                           s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
                           return s;
                         });

}  // namespace
