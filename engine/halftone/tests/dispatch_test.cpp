// The line dispatcher: the choice of kernel, the argument checks and the
// clearing of error lines between calls.

#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cstring>
#include <vector>

#include "tools/testing/ht-test-support.h"
#include "tools/testing/param-names.h"

namespace {

using httest::load;
using httest::render;

// One row of the choice table: the settings put into a handle and the outcome expected from them.
// A null kernel goes with result 2 or 512, a kernel with result 0.
struct ChoiceCase {
  int colorMode, method, dotMode, set, xDpi, yDpi;
  ht_line_kernel kernel;
  int result;
};

// GoogleTest finds this overload by argument-dependent lookup and prints a row with it instead of
// dumping its bytes. It writes the inputs only, since the failed expectation already shows kernel
// and result.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << "mode " << c.colorMode << " method " << c.method << " dot " << c.dotMode << " set "
      << c.set << " " << c.xDpi << "x" << c.yDpi;
}

class KernelChoiceTest : public testing::TestWithParam<ChoiceCase> {};

// The handle is value-initialised and gets nothing but render settings and the size set; no tables
// are loaded. A selector that came to need loaded blocks would break here.
TEST_P(KernelChoiceTest, ByModeSetAndRatio) {
  const ChoiceCase& c = GetParam();
  auto h = std::make_unique<HtHandle>();
  h->render = render(c.colorMode, c.xDpi, c.yDpi, c.dotMode, 64, c.method);
  h->dotSizeSet = c.set;
  // No row expects -1, so a selector that leaves the result unwritten fails the second check.
  int result = -1;
  EXPECT_EQ(ht_select_kernel(h.get(), &result), c.kernel);
  EXPECT_EQ(result, c.result);
}

// The resolution ratio picks the member: 360x720 takes 1x2, 1440x720 takes 2x1 and 1440x360 takes
// 4x1, while a ratio without a member of its own, such as 360x120 (3:1), falls back to 1x1. Size
// set 3 in dot mode 2 has no such fallback: 720x720 gives null and 2. With four inks, method 3 is
// decided before the size set, so set 7 still gets the dither.
INSTANTIATE_TEST_SUITE_P(Table, KernelChoiceTest,
                         testing::Values(
                             // One ink: the method is not consulted.
                             ChoiceCase{0, 1, 2, 1, 360, 720, ht_ed_mono_smb_1x2, 0},
                             ChoiceCase{0, 3, 2, 1, 720, 360, ht_ed_mono_smb_2x1, 0},
                             ChoiceCase{0, 1, 2, 1, 1440, 360, ht_ed_mono_smb_4x1, 0},
                             ChoiceCase{0, 1, 2, 1, 720, 720, ht_ed_mono_smb_1x1, 0},
                             ChoiceCase{0, 1, 2, 1, 360, 120, ht_ed_mono_smb_1x1, 0},
                             ChoiceCase{0, 1, 2, 3, 1440, 720, ht_ed_mono_sb_2x1, 0},
                             ChoiceCase{0, 1, 2, 3, 1440, 360, ht_ed_mono_sb_4x1, 0},
                             ChoiceCase{0, 1, 2, 3, 720, 720, nullptr, 2},
                             ChoiceCase{0, 1, 2, 2, 720, 720, nullptr, 2},
                             ChoiceCase{0, 1, 18, 2, 1440, 720, ht_ed_mono_bin_2x1, 0},
                             ChoiceCase{0, 1, 18, 2, 720, 720, ht_ed_mono_bin, 0},
                             ChoiceCase{0, 1, 1, 2, 1440, 720, ht_ed_mono_bin_2x1, 0},
                             ChoiceCase{0, 1, 1, 7, 720, 720, ht_ed_mono_bin, 0},
                             ChoiceCase{0, 1, 4, 1, 720, 720, nullptr, 2},
                             // Four inks.
                             ChoiceCase{1, 3, 2, 1, 720, 720, ht_dither_color, 0},
                             ChoiceCase{1, 3, 18, 7, 720, 720, ht_dither_color, 0},
                             ChoiceCase{1, 1, 2, 1, 360, 720, ht_ed_color_smb_1x2, 0},
                             ChoiceCase{1, 1, 2, 1, 1440, 720, ht_ed_color_smb_2x1, 0},
                             ChoiceCase{1, 1, 2, 1, 1440, 360, ht_ed_color_smb_4x1, 0},
                             ChoiceCase{1, 1, 2, 1, 360, 120, ht_ed_color_smb_1x1, 0},
                             ChoiceCase{1, 1, 2, 3, 2880, 1440, ht_ed_color_sb_2x1, 0},
                             ChoiceCase{1, 1, 2, 3, 1440, 360, ht_ed_color_sb_4x1, 0},
                             ChoiceCase{1, 1, 2, 3, 360, 720, nullptr, 2},
                             ChoiceCase{1, 1, 2, 2, 720, 720, nullptr, 2},
                             ChoiceCase{1, 1, 18, 2, 360, 720, ht_ed_color_bin2_1x2, 0},
                             ChoiceCase{1, 1, 18, 2, 720, 720, ht_ed_color_bin2, 0},
                             ChoiceCase{1, 1, 18, 1, 720, 720, nullptr, 512},
                             ChoiceCase{1, 1, 1, 3, 1440, 720, ht_ed_color_bin, 0},
                             ChoiceCase{1, 1, 5, 1, 720, 720, nullptr, 2},
                             // Resolutions of 0 meet every ratio: the first test wins.
                             ChoiceCase{0, 1, 2, 1, 0, 0, ht_ed_mono_smb_1x2, 0},
                             ChoiceCase{0, 1, 2, 3, 0, 0, ht_ed_mono_sb_2x1, 0},
                             ChoiceCase{0, 1, 1, 2, 0, 0, ht_ed_mono_bin_2x1, 0},
                             ChoiceCase{1, 1, 2, 1, 0, 0, ht_ed_color_smb_1x2, 0},
                             ChoiceCase{1, 1, 2, 3, 0, 0, ht_ed_color_sb_2x1, 0},
                             ChoiceCase{1, 1, 18, 2, 0, 0, ht_ed_color_bin2_1x2, 0},
                             // A dither into 1-bit rows would write twice the row's bytes.
                             ChoiceCase{1, 3, 1, 1, 720, 720, nullptr, 512}),
                         vrk_testing::PrintedName());

class DispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    h = load(render(1, 720, 720, 2, 64));
    ASSERT_EQ(h->rc, 0);
  }
  // Calls the dispatcher with the fixture's buffers and a stride of 32 and returns its code.
  // Parameters follow the order in which tests vary them, not the order of the dispatcher's own
  // arguments.
  int line(std::uint32_t count, std::uint32_t x0, int bitPos = 0, int reserved = 0,
           std::uint32_t y = 0) {
    return ht_halftone_line(h->h, in.data(), out.data(), 32, bitPos, count, x0, 1, y, reserved,
                            nullptr);
  }
  std::unique_ptr<httest::Handle> h;
  // Three bytes for each of the 64 pixels, the full width of the handle.
  std::vector<std::uint8_t> in = std::vector<std::uint8_t>(3 * 64, 128);
  // Four planes of 32 bytes each; 64 two-bit codes fill only 16 bytes of a plane.
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(4 * 32, 0);
};

TEST_F(DispatchTest, ArgumentChecks) {
  EXPECT_EQ(ht_halftone_line(nullptr, in.data(), out.data(), 32, 0, 1, 0, 1, 0, 0, nullptr), 512);
  EXPECT_EQ(ht_halftone_line(h->h, nullptr, out.data(), 32, 0, 1, 0, 1, 0, 0, nullptr), 512);
  EXPECT_EQ(ht_halftone_line(h->h, in.data(), nullptr, 32, 0, 1, 0, 1, 0, 0, nullptr), 512);
  // The limit applies to start plus count: 0 + 64 and 4 + 60 just fit the width of 64, while 4 +
  // 61 = 65 is refused with 518.
  EXPECT_EQ(line(64, 0), 0);
  EXPECT_EQ(line(60, 4), 0);
  EXPECT_EQ(line(61, 4), 518);
  EXPECT_EQ(line(1, 0, 0, 1), 522);
  // The bit position counts two-bit codes within a byte, so 0 to 3 are valid.
  EXPECT_EQ(line(1, 0, 3), 0);
  EXPECT_EQ(line(1, 0, 4), 512);
  EXPECT_EQ(line(1, 0, -1), 512);
}

// The width is summed in 64 bits: a start near 2^32 cannot wrap to a small
// sum and send the kernel gigabytes away from its error lines.
TEST_F(DispatchTest, WidthCheckDoesNotWrap) {
  // In 32 bits this sum would wrap to 1, and the next one to 0; both would pass as narrow lines.
  EXPECT_EQ(line(2, 0xFFFFFFFFu), 518);
  EXPECT_EQ(line(0xFFFFFFFFu, 1), 518);
  // A count of 0 does not excuse the start: 65 lies beyond the width, while 64, the end itself, is
  // accepted.
  EXPECT_EQ(line(0, 65), 518);
  EXPECT_EQ(line(0, 64), 0);
}

// Creating a handle succeeds without loading it, but the dispatcher then answers 512 although
// every other argument is valid. The fixture does not own this handle, so the test frees it.
TEST_F(DispatchTest, UnloadedHandleIsRefused) {
  HtHandle* bare = nullptr;
  int id = 0;
  const KorvRenderParams r = render(1, 720, 720, 2, 64);
  ASSERT_EQ(ht_create(&r, &h->info->info, nullptr, &id, &bare), 0);
  EXPECT_EQ(ht_halftone_line(bare, in.data(), out.data(), 32, 0, 1, 0, 1, 0, 0, nullptr), 512);
  KorvHtFree(bare);
}

TEST_F(DispatchTest, CountZeroStillRunsTheKernel) {
  // Two codes before bit position 2 take the top four bits. The kernel keeps those and clears the
  // rest of the begun byte, which turns 0xFF into 0xF0 in each plane.
  std::fill(out.begin(), out.end(), 0xFF);
  EXPECT_EQ(line(0, 8, 2, 0, 5), 0);
  EXPECT_EQ(h->h->lastLine, 5);
  // The end is start plus count, here 8 + 0.
  EXPECT_EQ(h->h->lastEnd, 8);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(out[32 * k], 0xF0) << k;
  std::fill(out.begin(), out.end(), 0xFF);
  // At bit position 0 no byte has been begun, so the output stays as it was.
  EXPECT_EQ(line(0, 8, 0, 0, 6), 0);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(out[32 * k], 0xFF) << k;
}

// A marker planted in a working slot must be gone after the call, replaced by the value from
// colorSlots. Entries set by hand in workSlots therefore do not survive the dispatcher; a test
// that needs them has to call a kernel directly.
TEST_F(DispatchTest, WorkingSlotsAreCopiedForEveryLine) {
  h->h->workSlots[2].level[7].t3 = 12345;
  EXPECT_EQ(line(4, 0), 0);
  EXPECT_EQ(h->h->workSlots[2].level[7].t3, h->h->colorSlots[2].level[7].t3);
  // Also when no kernel serves the mode.
  h->h->dotSizeSet = kHtOneSize;
  // The first call overwrote the marker, so it is planted again. The call returns 2, yet the copy
  // has been made.
  h->h->workSlots[2].level[7].t3 = 12345;
  EXPECT_EQ(line(4, 0), 2);
  EXPECT_EQ(h->h->workSlots[2].level[7].t3, h->h->colorSlots[2].level[7].t3);
}

TEST(DispatchMono, OneInkTablesAreBuiltBeforeTheChoice) {
  auto h = load(render(0, 720, 720, 2, 64));
  ASSERT_EQ(h->rc, 0);
  std::vector<std::uint8_t> in(64, 100), out(16);
  h->h->dotSizeSet = kHtOneSize;
  EXPECT_EQ(ht_halftone_line(h->h, in.data(), out.data(), 0, 0, 64, 0, 1, 0, 0, nullptr), 2);
  EXPECT_NE(ht_mono_t1(h->h)[100].val, 0u);
}

// In one-ink dot mode 18 the handle's width is doubled, the line's is not;
// the kernel gets doubled positions.
TEST(DispatchMono, DotModeEighteenDoublesThePositions) {
  auto h = load(render(0, 720, 720, 18, 16));
  ASSERT_EQ(h->rc, 0);
  std::vector<std::uint8_t> in(32, 255), out(16, 0xFF);
  EXPECT_EQ(ht_halftone_line(h->h, in.data(), out.data(), 0, 1, 5, 3, 1, 2, 0, nullptr), 0);
  // Doubled positions: 2 x (3 + 5) = 16.
  EXPECT_EQ(h->h->lastEnd, 16);
  // Code position 1 of the 2-bit codes is bit 2 of the 1-bit kernel; white
  // prints nothing from there on.
  EXPECT_EQ(out[0], 0xC0);
  // Five codes cover bits 2 to 11. The unused low half of the second byte is cleared as well, and
  // the third byte is not touched.
  EXPECT_EQ(out[1], 0x00);
  EXPECT_EQ(out[2], 0xFF);
  EXPECT_EQ(ht_halftone_line(h->h, in.data(), out.data(), 0, 0, 32, 0, 1, 3, 0, nullptr), 0);
  EXPECT_EQ(ht_halftone_line(h->h, in.data(), out.data(), 0, 0, 33, 0, 1, 4, 0, nullptr), 518);
  EXPECT_EQ(ht_halftone_line(h->h, in.data(), out.data(), 0, 4, 1, 0, 1, 4, 0, nullptr), 512);

  // One-bit rows have eight positions to a byte, so 7 is accepted and 8 refused, where the two-bit
  // codes above stop at 3.
  auto one = load(render(0, 720, 720, 1, 16));
  ASSERT_EQ(one->rc, 0);
  EXPECT_EQ(ht_halftone_line(one->h, in.data(), out.data(), 0, 7, 1, 0, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(ht_halftone_line(one->h, in.data(), out.data(), 0, 8, 1, 0, 1, 0, 0, nullptr), 512);
}

// --- clearing between calls ----------------------------------------------------

using Line = std::array<std::int32_t, 24 + 2 * 32>;
constexpr int kM = 32;  // margin
constexpr std::uint32_t kW = 24;

// Values start at 1, so a zero found later can only come from clearing.
Line filled() {
  Line l;
  for (std::size_t i = 0; i < l.size(); ++i)
    l[i] = static_cast<std::int32_t>(i) + 1;
  return l;
}

// Positions are relative to entry 0 of the line, and both margins are searched too: a clear that
// strays outside shows up as a negative number or as 24 and above.
std::vector<int> zeros(const Line& l) {
  std::vector<int> z;
  for (std::size_t i = 0; i < l.size(); ++i)
    if (l[i] == 0) z.push_back(static_cast<int>(i) - kM);
  return z;
}

// Half open: from is included, to is not.
std::vector<int> range(int from, int to) {
  std::vector<int> r;
  for (int i = from; i < to; ++i)
    r.push_back(i);
  return r;
}

TEST(ClearErrorLines, ThreeCases) {
  struct Case {
    const char* what;
    std::uint32_t lastY, y, lastEnd, x0;
    std::vector<int> cleared;
  };
  // For start 5 and last end 16, the next-line case clears the entries before the new start, 0 to
  // 4, and those from the last end to the width, 16 to 23. Entries 5 to 15 keep their carried
  // error.
  std::vector<int> next = range(0, 5);
  for (int i : range(16, 24))
    next.push_back(i);
  const Case cases[] = {
      {"same line, gap after the last piece", 7, 7, 10, 14, range(11, 14)},
      {"same line, starting at the last end", 7, 7, 10, 10, {}},
      {"same line, starting inside the last piece", 7, 7, 10, 4, {}},
      {"next line", 7, 8, 16, 5, next},
      {"first line after a page reset", 0xFFFFFFFFu, 0, 16, 5, next},
      {"a jump", 7, 9, 16, 5, range(0, 24)},
      {"after a page reset, not line 0", 0xFFFFFFFFu, 3, 16, 5, range(0, 24)},
      {"last end beyond the width", 7, 8, 40, 0, {}},
  };
  for (const Case& c : cases) {
    // Each case gets a freshly filled line, so zeros from one case cannot hide in the next.
    Line l = filled();
    ht_clear_error_lines(c.lastY, c.y, c.lastEnd, c.x0, kW, l.data() + kM);
    EXPECT_EQ(zeros(l), c.cleared) << c.what;
  }
}

}  // namespace
