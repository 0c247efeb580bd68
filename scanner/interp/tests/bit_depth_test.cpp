// Bit-depth conversion, line sharpening and the tone tables.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "scanner/interp/bit-depth.h"
#include "scanner/interp/tone-table.h"

namespace {

using namespace rulak;
using ::testing::ElementsAre;

// Checks the image helpers against small inputs whose results can be worked out by hand. Convert1
// sends one 16-bit sample in host byte order through ConvertBitDepth and returns the widened
// value, so the depth tests can compare plain numbers. The sharpening tests cover clamping, edges
// and in-place use, and the tone tests first pin down the gamma curve and then the tables expanded
// with and without it.
std::uint16_t Convert1(std::uint16_t v, int bits) {
  std::uint8_t src[2], dst[2] = {};
  std::memcpy(src, &v, 2);
  EXPECT_EQ(ConvertBitDepth(src, dst, 2, 1, 1, 2, bits, 1), kImageOk);
  std::uint16_t out;
  std::memcpy(&out, dst, 2);
  return out;
}

TEST(BitDepth, WideningAndReducingSamples) {
  // Widening shifts the sample to the top and refills the low bits from its own high bits: 0xABC
  // becomes 0xABC0 and then 0xABCA. Full scale thus stays full scale, which a plain shift would
  // miss.
  EXPECT_EQ(Convert1(0x0ABC, 12), 0xABCA);
  EXPECT_EQ(Convert1(0x01FF, 9), 0xFFFF);
  EXPECT_EQ(Convert1(0x0001, 9), 0x0080);
  EXPECT_EQ(Convert1(0x3FFF, 14), 0xFFFF);
  std::uint8_t b = 0x7F, wide[2];
  ASSERT_EQ(ConvertBitDepth(&b, wide, 1, 1, 1, 2, 8, 1), kImageOk);
  EXPECT_EQ(wide[0] | wide[1] << 8, 0x7F7F);
  const std::uint8_t sample[2] = {0x34, 0x12};  // 0x1234
  std::uint8_t narrow = 0;
  ASSERT_EQ(ConvertBitDepth(sample, &narrow, 2, 1, 1, 1, 16, 1), kImageOk);
  EXPECT_EQ(narrow, 0x12);
}

// The 0xEE padding must not reach the output and the 0xCC gaps must survive, which shows that each
// line starts at its own stride and writes only its samples.
TEST(BitDepth, ColourLinesAdvanceByTheirStrides) {
  // Two lines of one RGB pixel, source stride 4, destination stride 8.
  const std::uint8_t src[8] = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};
  std::uint8_t dst[16];
  std::memset(dst, 0xCC, sizeof dst);
  ASSERT_EQ(ConvertBitDepth(src, dst, 4, 1, 2, 8, 8, 2), kImageOk);
  EXPECT_THAT(dst, ElementsAre(1, 1, 2, 2, 3, 3, 0xCC, 0xCC, 4, 4, 5, 5, 6, 6, 0xCC, 0xCC));
}

TEST(BitDepth, RefusedArgumentsWriteNothing) {
  std::uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9};
  // The calls spoil one argument at a time: depths 7 and 17, colour mode 3, a source stride of 0,
  // a width of 0, then each pointer.
  EXPECT_EQ(ConvertBitDepth(src, dst, 2, 1, 1, 2, 7, 1), kImageBadSize);
  EXPECT_EQ(ConvertBitDepth(src, dst, 2, 1, 1, 2, 17, 1), kImageBadSize);
  EXPECT_EQ(ConvertBitDepth(src, dst, 2, 1, 1, 2, 12, 3), kImageBadSize);
  EXPECT_EQ(ConvertBitDepth(src, dst, 0, 1, 1, 2, 12, 1), kImageBadSize);
  EXPECT_EQ(ConvertBitDepth(src, dst, 2, 0, 1, 2, 12, 1), kImageBadSize);
  EXPECT_EQ(ConvertBitDepth(src, nullptr, 2, 1, 1, 2, 12, 1), kImageNoPointer);
  EXPECT_EQ(ConvertBitDepth(nullptr, dst, 2, 1, 1, 2, 12, 1), kImageNoPointer);
  EXPECT_THAT(dst, ElementsAre(9, 9, 9, 9));
}

TEST(Sharpen, CoefficientPerPixel) {
  const std::uint8_t grey[3] = {10, 50, 10};
  const double coef[3] = {0, 1, 0};
  std::uint8_t out[3];
  EXPECT_EQ(SharpenLine(grey, out, 3, 0, coef), 1);
  // The middle pixel gains its coefficient times twice itself less both neighbours: 50 + 1 * (100
  // - 10 - 10) = 130. The outer pixels have coefficient 0 and pass through.
  EXPECT_THAT(out, ElementsAre(10, 130, 10));

  const std::uint8_t peak[3] = {0, 200, 0};
  const double two[3] = {0, 2, 0};
  // The sum is 200 + 2 * 400 = 1000, which must clamp to 255 and not wrap; the dip below gives 10
  // - 760 = -750 and clamps to 0.
  SharpenLine(peak, out, 3, 0, two);
  EXPECT_EQ(out[1], 255);
  const std::uint8_t dip[3] = {200, 10, 200};
  SharpenLine(dip, out, 3, 0, two);
  EXPECT_EQ(out[1], 0);
}

TEST(Sharpen, ColourEdgesAndInPlace) {
  // Two RGB pixels; the edges repeat the pixel itself.
  std::uint8_t px[6] = {100, 100, 100, 200, 200, 200};
  const double coef[2] = {0.5, 0.5};
  // Source and destination are the same, so the old left neighbour must be remembered: 200 + 0.5 *
  // (400 - 100 - 200) = 250. Using the already written 50 would give 275, clamped to 255.
  EXPECT_EQ(SharpenLine(px, px, 2, 1, coef), 3);
  EXPECT_THAT(px, ElementsAre(50, 50, 50, 250, 250, 250));
  std::uint8_t none[1] = {7};
  EXPECT_EQ(SharpenLine(none, none, 0, 1, coef), 0);
  // A width of zero or less is returned as it came, and the pixel stays untouched.
  EXPECT_EQ(SharpenLine(none, none, -2, 0, coef), -2);
  EXPECT_EQ(none[0], 7);
  EXPECT_EQ(PrepareSharpness(1, 2, 3, 4, coef), 0);
}

TEST(ToneTable, GammaCurvePoints) {
  std::vector<std::uint16_t> curve(kCurvePoints);
  PrevGma18(curve.data());
  EXPECT_EQ(curve[0], 0);
  EXPECT_EQ(curve[4095], 65535);
  // Point 4096 repeats full scale, so the interval that starts at 4095 has an upper end too.
  EXPECT_EQ(curve[4096], 65535);
  EXPECT_EQ(curve[2048],
            static_cast<std::uint16_t>(std::floor(65535.0 * std::pow(2048 / 4095.0, 1 / 1.8))));
}

TEST(ToneTable, IdentityTablesWidenToTheDevice) {
  std::uint8_t identity[256];
  for (int i = 0; i < 256; ++i)
    identity[i] = static_cast<std::uint8_t>(i);
  // Sized for the largest case below, 4096 entries of two bytes each.
  std::vector<std::uint8_t> out(4096 * 2);
  ASSERT_EQ(ExpandToneTable(identity, nullptr, out.data(), 8, 8), 1);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(out[i], i);
  ASSERT_EQ(ExpandToneTable(identity, nullptr, out.data(), 12, 16), 1);
  std::uint16_t first, last, mid;
  std::memcpy(&first, &out[0], 2);
  std::memcpy(&mid, &out[2 * 2048], 2);
  std::memcpy(&last, &out[2 * 4095], 2);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 65535);
  // One step of the 8-bit table is 257 in 16 bits, so the tolerance allows for little more than
  // one input step.
  EXPECT_NEAR(mid, 32768, 300);
  // Twelve-bit output still takes two bytes an entry, but tops out at 4095.
  ASSERT_EQ(ExpandToneTable(identity, nullptr, out.data(), 12, 12), 1);
  std::memcpy(&last, &out[2 * 4095], 2);
  EXPECT_EQ(last, 4095);
  EXPECT_EQ(ExpandToneTable(identity, nullptr, out.data(), 7, 8), 0);
}

TEST(ToneTable, GammaOnAnEightBitDeviceIsACurveNotBlack) {
  std::uint8_t identity[256];
  for (int i = 0; i < 256; ++i)
    identity[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint16_t> curve(kCurvePoints);
  PrevGma18(curve.data());
  std::uint8_t lut[256];
  // Starting from zeros makes an unwritten table fail at the top entry; the rising check alone
  // would accept it.
  std::memset(lut, 0, sizeof lut);
  ASSERT_EQ(ExpandToneTable(identity, curve.data(), lut, 8, 8), 1);
  // Fewer entries than curve intervals: the curve is sampled at evenly
  // spaced positions, so the table rises from 0 with the curve.
  EXPECT_EQ(lut[0], 0);
  for (int i = 1; i < 256; ++i)
    ASSERT_GE(lut[i], lut[i - 1]);
  EXPECT_GE(lut[255], 254);
  // Half scale gives 255 * 0.68, about 173, well above the 128 of a straight line.
  const int expect = static_cast<int>(255 * std::pow(0.5, 1 / 1.8));
  EXPECT_NEAR(lut[128], expect, 2);
}

TEST(ToneTable, GammaOnATwelveBitDeviceStepsThroughEveryCurveInterval) {
  std::uint8_t identity[256];
  for (int i = 0; i < 256; ++i)
    identity[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint16_t> curve(kCurvePoints);
  PrevGma18(curve.data());
  std::vector<std::uint8_t> lut(4096);
  ASSERT_EQ(ExpandToneTable(identity, curve.data(), lut.data(), 12, 8), 1);
  // Output i is the table at curve point i, taken to 12 bits.
  std::vector<std::uint8_t> plain(4096);
  // The table without a curve serves as reference. Shifting a 16-bit curve value right by 4 gives
  // its index there, so 65535 selects entry 4095.
  ExpandToneTable(identity, nullptr, plain.data(), 12, 8);
  for (int i : {0, 1, 100, 2048, 4095})
    EXPECT_EQ(lut[i], plain[curve[i] >> 4]) << i;
}

}  // namespace
