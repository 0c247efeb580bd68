// The Hermite resampler: weights, the streaming reduction and its
// invariants, and the line filters.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <ostream>
#include <random>

#include "scanner/interp/hermite.h"
#include "scanner/interp/platform.h"
#include "tools/testing/param-names.h"

namespace {

using namespace rulak;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;

float WeightSum(const Contrib& c) {
  float s = 0;
  for (int e = 0; e < c.count; ++e)
    s += c.p[e].weight;
  return s;
}

TEST(HermiteWeights, NearlyWholeReductionsWidenTheKernel) {
  ContribTable t;
  ASSERT_EQ(BuildDownWeights(&t, 10, 9), kResizeOk);
  ASSERT_EQ(t.pixels.size(), 9u);
  // Widened by 1.2 the support of the first pixel reaches source index -1.
  ASSERT_EQ(t.pixels[0].count, 3);
  EXPECT_EQ(t.pixels[0].p[0].index, -1);
  for (const Contrib& c : t.pixels)
    EXPECT_NEAR(WeightSum(c), 1.0f, 1e-6f);

  ASSERT_EQ(BuildDownWeights(&t, 10, 5), kResizeOk);
  ASSERT_EQ(t.pixels[0].count, 3);
  EXPECT_EQ(t.pixels[0].p[0].index, 0);
  EXPECT_FLOAT_EQ(t.pixels[0].p[0].weight, 0.25f);
  EXPECT_FLOAT_EQ(t.pixels[0].p[1].weight, 0.5f);
  EXPECT_FLOAT_EQ(t.pixels[0].p[2].weight, 0.25f);
  EXPECT_EQ(t.pixels[4].p[2].index, 10);  // past the line: the resizer folds it back

  // 600 to 400 dpi: radius 1.5, at most four taps.
  ASSERT_EQ(BuildDownWeights(&t, 5100, 3400), kResizeOk);
  for (const Contrib& c : t.pixels) {
    EXPECT_LE(c.count, 4);
    EXPECT_NEAR(WeightSum(c), 1.0f, 1e-5f);
  }
}

TEST(HermiteWeights, Codes) {
  ContribTable t;
  EXPECT_EQ(BuildDownWeights(nullptr, 10, 5), kResizeNoPointer);
  EXPECT_EQ(BuildDownWeights(&t, 5, 10), kResizeNoScaling);
  EXPECT_EQ(BuildDownWeights(&t, 0, 10), kResizeBadSize);
  std::vector<UpContrib> up;
  EXPECT_EQ(BuildUpWeights(&up, 10, 5), kResizeNoScaling);
  EXPECT_EQ(BuildUpWeights(nullptr, 5, 10), kResizeNoPointer);
  ASSERT_EQ(BuildUpWeights(&up, 5, 10), kResizeOk);
  ASSERT_EQ(up.size(), 10u);
  for (const UpContrib& u : up)
    EXPECT_EQ(u.weight + u.next_weight, 128);
}

// An image of `lines` lines, resized block by block.
struct Image {
  std::uint32_t width, height, channels, sample;
  Bytes data;
  std::uint32_t stride() const { return width * channels * sample; }
};

Image Constant(std::uint32_t w, std::uint32_t h, std::uint32_t ch, std::uint32_t sample,
               std::uint16_t v) {
  Image img{w, h, ch, sample, Bytes(std::size_t{w} * h * ch * sample)};
  for (std::size_t i = 0; i < img.data.size() / sample; ++i) {
    if (sample == 1)
      img.data[i] = static_cast<std::uint8_t>(v);
    else
      std::memcpy(&img.data[2 * i], &v, 2);
  }
  return img;
}

// A block of `lines` lines `row` bytes apart with the room for the output
// lines the resampler may complete late, and guard lines after the room,
// so that a block that completes more shows as a failure, not as a
// broken heap.
class RoomyBlock {
 public:
  RoomyBlock(std::uint32_t lines, std::uint32_t row, std::uint8_t fill = 0)
      : lines_(lines),
        room_(std::size_t{lines + HermiteResizer::kLateLinesMost} * row),
        bytes_(room_ + std::size_t{kGuardLines} * row, kGuard) {
    std::fill(bytes_.begin(), bytes_.begin() + static_cast<long>(room_), fill);
  }
  std::uint8_t* data() { return bytes_.data(); }
  // Checks a block resize that returned `n` lines.
  void ExpectWithinTheRoom(std::uint32_t n) const {
    EXPECT_LE(n, lines_ + HermiteResizer::kLateLinesMost) << "lines past the room the block leaves";
    EXPECT_TRUE(std::all_of(bytes_.begin() + static_cast<long>(room_), bytes_.end(),
                            [](std::uint8_t b) { return b == kGuard; }))
        << "written past the room the block leaves";
  }

 private:
  static constexpr std::uint32_t kGuardLines = 16;
  static constexpr std::uint8_t kGuard = 0xA5;
  std::uint32_t lines_;
  std::size_t room_;
  Bytes bytes_;
};

// Resizes lines `from` .. `from + lines - 1` of the image as one block, in a
// block with guard lines past its room; appends the output lines to `out`
// and returns their count.
std::uint32_t ResizeBlock(HermiteResizer& r, const Image& img, std::uint32_t from,
                          std::uint32_t lines, std::uint32_t dw, std::uint32_t dh,
                          std::uint8_t phase, std::uint8_t order, Bytes* out,
                          std::uint32_t stride = 0) {
  const std::uint32_t in_row = img.stride();
  if (stride == 0) stride = in_row;
  const std::uint32_t out_row = dw * img.channels * img.sample;
  RoomyBlock block(lines, std::max({stride, in_row, out_row}));
  for (std::uint32_t y = 0; y < lines; ++y)
    std::copy_n(img.data.begin() + std::size_t{from + y} * in_row, std::min(stride, in_row),
                block.data() + std::size_t{y} * stride);
  const std::uint8_t type = img.channels == 3 ? 2 : 1;
  const std::uint32_t n =
      img.sample == 1 ? r.ResizeImage(block.data(), block.data(), stride, img.width, lines,
                                      img.height, dw, out_row, dh, type, order, phase)
                      : r.ResizeImage16(block.data(), block.data(), stride, img.width, lines,
                                        img.height, dw, out_row, dh, type, order, phase);
  block.ExpectWithinTheRoom(n);
  if (out)
    out->insert(
        out->end(), block.data(),
        block.data() + std::size_t{std::min(n, lines + HermiteResizer::kLateLinesMost)} * out_row);
  return n;
}

// Feeds the image through ResizeImage in blocks of the given sizes; returns
// the output lines, packed, and the lines of each block. `continues`: the
// first block too says it continues an image.
Bytes Resize(HermiteResizer& r, const Image& img, std::uint32_t dw, std::uint32_t dh,
             const std::vector<std::uint32_t>& blocks, std::vector<std::uint32_t>* per_block,
             std::uint8_t order = 0, bool continues = false) {
  Bytes out;
  std::uint32_t done = 0;
  std::size_t b = 0;
  while (done < img.height) {
    const std::uint32_t lines = std::min(blocks[b % blocks.size()], img.height - done);
    const std::uint8_t phase = b == 0 && !continues ? 0 : 1;
    ++b;
    const std::uint32_t n = ResizeBlock(r, img, done, lines, dw, dh, phase, order, &out);
    if (per_block) per_block->push_back(n);
    done += lines;
  }
  return out;
}

struct InvariantCase {
  std::uint32_t w, h, dw, dh, channels, sample;
};

void PrintTo(const InvariantCase& c, std::ostream* os) {
  *os << c.w << "x" << c.h << " to " << c.dw << "x" << c.dh << " channels " << c.channels
      << " bytes " << c.sample;
}

class HermiteInvariantTest : public ::testing::TestWithParam<InvariantCase> {};

TEST_P(HermiteInvariantTest, ConstantStaysConstantAndLinesAddUp) {
  const InvariantCase& c = GetParam();
  const std::uint16_t value = c.sample == 1 ? 173 : 40000;
  const std::vector<std::vector<std::uint32_t>> splits = {{1}, {2}, {3, 1, 4}, {7}, {c.h}};
  for (const auto& split : splits) {
    HermiteResizer r;
    std::vector<std::uint32_t> per_block;
    const Bytes out =
        Resize(r, Constant(c.w, c.h, c.channels, c.sample, value), c.dw, c.dh, split, &per_block);
    EXPECT_EQ(std::accumulate(per_block.begin(), per_block.end(), 0u), c.dh) << split[0];
    ASSERT_EQ(out.size(), std::size_t{c.dw} * c.dh * c.channels * c.sample);
    for (std::size_t i = 0; i < out.size() / c.sample; ++i) {
      std::uint16_t v = out[i];
      if (c.sample == 2) std::memcpy(&v, &out[2 * i], 2);
      ASSERT_EQ(v, value) << "sample " << i << " with blocks of " << split[0];
    }
    EXPECT_EQ(r.LastBlockResult(), kResizeOk);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HermiteInvariantTest,
    ::testing::Values(InvariantCase{10, 10, 5, 5, 1, 1}, InvariantCase{10, 12, 9, 11, 3, 1},
                      InvariantCase{60, 30, 40, 20, 3, 1}, InvariantCase{33, 17, 33, 5, 1, 1},
                      InvariantCase{33, 17, 7, 17, 3, 1}, InvariantCase{21, 21, 20, 20, 1, 2},
                      InvariantCase{48, 16, 11, 3, 3, 2}),
    vrk_testing::PrintedName());

// A page ruled every 16 lines, reduced down the page a block at a time,
// is the page reduced whole, wherever the blocks end.
TEST(HermiteResize, BlockEndsDoNotShowInTheImage) {
  struct Case {
    std::uint32_t w, h, dw, dh, channels, sample;
  };
  const Case cases[] = {
      {24, 300, 24, 150, 1, 1},  // 150 to 75 dpi down the page
      {24, 300, 24, 200, 1, 1},  // 150 to 100 dpi
      {30, 299, 20, 121, 3, 1},  // both ways, colour
      {16, 170, 16, 153, 1, 2},  // nearly whole: the widened kernel, 16-bit
      {40, 96, 40, 7, 3, 2},     // a long kernel
  };
  const std::vector<std::vector<std::uint32_t>> splits = {{1},  {2},  {3, 1, 4}, {7},
                                                          {16}, {37}, {211}};
  for (const Case& c : cases) {
    Image img = Constant(c.w, c.h, c.channels, c.sample, 0);
    const std::uint16_t top = c.sample == 1 ? 230 : 60000;
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w * c.channels; ++x) {
        const std::uint16_t v =
            y % 16 == 5 ? 0 : static_cast<std::uint16_t>(top - (x * 7 + y) % 40);
        if (c.sample == 1)
          img.data[std::size_t{y} * img.stride() + x] = static_cast<std::uint8_t>(v);
        else
          std::memcpy(&img.data[std::size_t{y} * img.stride() + 2 * x], &v, 2);
      }
    HermiteResizer whole;
    const Bytes want = Resize(whole, img, c.dw, c.dh, {c.h}, nullptr);
    for (const auto& split : splits) {
      HermiteResizer r;
      std::vector<std::uint32_t> per_block;
      const Bytes got = Resize(r, img, c.dw, c.dh, split, &per_block);
      EXPECT_EQ(std::accumulate(per_block.begin(), per_block.end(), 0u), c.dh);
      EXPECT_TRUE(got == want) << c.h << " to " << c.dh << " in blocks of " << split[0];
    }
  }
}

// 2:1, output line j reads source lines 2j + 1 .. 2j + 3: it waits for
// the last of them, and the last block brings the rest.
TEST(HermiteResize, TwoToOneInBlocksOfTwoWaitsForTheLinesBelow) {
  HermiteResizer r;
  std::vector<std::uint32_t> per_block;
  Resize(r, Constant(4, 4, 1, 1, 9), 2, 2, {2}, &per_block);
  EXPECT_THAT(per_block, ElementsAre(0u, 2u));
  per_block.clear();
  Resize(r, Constant(4, 8, 1, 1, 9), 2, 4, {2}, &per_block);
  EXPECT_THAT(per_block, ElementsAre(0u, 1u, 1u, 2u));
}

// The scanner fuzzer's find: after a block of another image that never
// ended, an image 28 pixels wide, 16 lines high, reduced to 10 x 14 grey,
// comes in two blocks of 8 lines, both told they continue an image, in
// blocks whose lines lie 56 bytes apart as in the source; the second
// completes a line more than it brings.
TEST(HermiteResize, ALineCompletedLateAfterAnotherImagesBlockStaysInTheRoom) {
  constexpr std::uint32_t kStride = 56;
  HermiteResizer r;
  RoomyBlock other(8, kStride, 0x80);
  other.ExpectWithinTheRoom(
      r.ResizeImage(other.data(), other.data(), kStride, 28, 8, 16, 10, kStride, 8, 1, 0, 1));
  std::vector<std::uint32_t> per_block;
  for (int b = 0; b < 2; ++b) {
    RoomyBlock block(8, kStride, 0x80);
    const std::uint32_t n =
        r.ResizeImage(block.data(), block.data(), kStride, 28, 8, 16, 10, kStride, 14, 1, 0, 1);
    block.ExpectWithinTheRoom(n);
    per_block.push_back(n);
    for (std::uint32_t y = 0; y < std::min(n, 8 + HermiteResizer::kLateLinesMost); ++y)
      for (std::uint32_t x = 0; x < 10; ++x)
        ASSERT_EQ(block.data()[y * kStride + x], 0x80) << "block " << b << " line " << y;
  }
  EXPECT_EQ(r.LastBlockResult(), kResizeOk);
  EXPECT_THAT(per_block, ElementsAre(5u, 9u));
}

Image Noise(std::uint32_t w, std::uint32_t h, std::uint32_t ch, std::uint32_t sample,
            unsigned seed) {
  Image img = Constant(w, h, ch, sample, 0);
  std::mt19937 rng(seed);
  for (auto& v : img.data)
    v = static_cast<std::uint8_t>(rng());
  return img;
}

// 15 lines of a 4 x 16 image reduced to 2 x 14, then a block that the
// image in progress cannot take: of another mode at the same sizes, or
// after a block the resampler refused. Told that it continues, that block
// starts its image afresh: it completes no more lines than its room
// holds, and its image, fed in full from there, comes out as it does
// reduced whole.
TEST(HermiteResize, ABlockTheImageInProgressCannotTakeStartsItsOwn) {
  struct Case {
    const char* what;
    std::uint32_t channels, sample;  // of the first 15 lines
    std::uint32_t then_channels, then_sample;
    bool refused;  // the first 15 lines in lines too short for their pixels
  } const cases[] = {
      {"grey, then colour", 1, 1, 3, 1, false},
      {"colour, then grey", 3, 1, 1, 1, false},
      {"8-bit, then 16-bit", 1, 1, 1, 2, false},
      {"16-bit colour, then 8-bit", 3, 2, 3, 1, false},
      {"a refused block, then the same mode", 3, 1, 3, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HermiteResizer r;
    const Image before = Noise(4, 16, c.channels, c.sample, 1);
    ResizeBlock(r, before, 0, 15, 2, 14, 0, 0, nullptr, c.refused ? before.stride() - 1 : 0);
    const Image after = Noise(4, 16, c.then_channels, c.then_sample, 2);
    HermiteResizer whole;
    const Bytes want = Resize(whole, after, 2, 14, {16}, nullptr);
    std::vector<std::uint32_t> per_block;
    const Bytes got = Resize(r, after, 2, 14, {1, 15}, &per_block, 0, true);
    EXPECT_EQ(std::accumulate(per_block.begin(), per_block.end(), 0u), 14u);
    EXPECT_TRUE(got == want) << "the image that came after";
    EXPECT_EQ(r.LastBlockResult(), kResizeOk);
  }
}

TEST(HermiteResize, VerticalRampFollowsTheBlockLineRule) {
  // Rows 0, 10, 20, 30 to two rows: each output line reads its source
  // lines one on, the last ones held at the block's last line.
  Image img = Constant(1, 4, 1, 1, 0);
  for (int y = 0; y < 4; ++y)
    img.data[y] = static_cast<std::uint8_t>(10 * y);
  HermiteResizer r;
  EXPECT_THAT(Resize(r, img, 1, 2, {4}, nullptr), ElementsAre(20, 30));
}

TEST(HermiteResize, HorizontalRampFoldsAtTheRightEdge) {
  Image img = Constant(4, 1, 1, 1, 0);
  for (int x = 0; x < 4; ++x)
    img.data[x] = static_cast<std::uint8_t>(10 * x);
  HermiteResizer r;
  // 0.25 x 20 + 0.5 x 30 + 0.25 x 30 = 27.5, rounded up.
  EXPECT_THAT(Resize(r, img, 2, 1, {1}, nullptr), ElementsAre(10, 28));
}

TEST(HermiteResize, BottomUpOrderMirrorsTheTopDownResult) {
  std::mt19937 rng(5);
  Image img = Constant(12, 9, 3, 1, 0);
  for (auto& v : img.data)
    v = static_cast<std::uint8_t>(rng());
  Image flipped = img;
  const std::uint32_t s = img.stride();
  for (std::uint32_t y = 0; y < img.height; ++y)
    std::memcpy(&flipped.data[y * s], &img.data[(img.height - 1 - y) * s], s);
  HermiteResizer a, b;
  const Bytes down = Resize(a, img, 8, 6, {9}, nullptr);
  const Bytes up = Resize(b, flipped, 8, 6, {9}, nullptr, 1);
  const std::uint32_t row = 8 * 3;
  for (std::uint32_t y = 0; y < 6; ++y)
    EXPECT_TRUE(std::equal(&down[y * row], &down[y * row] + row, &up[(5 - y) * row])) << y;
}

TEST(HermiteResize, ALaterBlockOfAnotherImageGetsTablesOfItsOwn) {
  HermiteResizer r;
  Bytes a(20 * 4, 50);
  r.ResizeImage(a.data(), a.data(), 20, 20, 4, 40, 10, 10, 20, 1, 0, 0);  // a first block only
  // A block that says it continues, of a wider image: the old tables do not fit it.
  Bytes b(64 * 2, 90);
  const std::uint32_t n = r.ResizeImage(b.data(), b.data(), 64, 64, 2, 4, 32, 32, 2, 1, 0, 1);
  EXPECT_EQ(r.LastBlockResult(), kResizeOk);
  for (std::uint32_t i = 0; i < n * 32; ++i)
    ASSERT_EQ(b[i], 90);
}

TEST(HermiteResize, EnlargingCopiesTheBlock) {
  HermiteResizer r;
  Bytes src = {1, 2, 3, 4, 5, 6};
  Bytes dst(8, 0);
  EXPECT_EQ(r.ResizeImage(src.data(), dst.data(), 3, 3, 2, 2, 4, 4, 4, 1, 0, 0), 2u);
  EXPECT_THAT(dst, ElementsAre(1, 2, 3, 0, 4, 5, 6, 0));
  // Same size, same buffer: nothing to do.
  EXPECT_EQ(r.ResizeImage(src.data(), src.data(), 3, 3, 2, 2, 3, 3, 2, 1, 0, 0), 2u);
}

TEST(HermiteResize, BlockResizerCodes) {
  HermiteResizer r;
  Bytes buf(64);
  r.ResizeImage(nullptr, buf.data(), 8, 8, 2, 8, 4, 4, 4, 1, 0, 0);
  EXPECT_EQ(r.LastBlockResult(), kResizeNoPointer);
  r.ResizeImage(buf.data(), buf.data(), 8, 8, 0, 8, 4, 4, 4, 1, 0, 0);
  EXPECT_EQ(r.LastBlockResult(), kResizeBadSize);
  r.ResizeImage(buf.data(), buf.data(), 4, 8, 2, 8, 4, 4, 4, 1, 0, 0);  // stride short of the width
  EXPECT_EQ(r.LastBlockResult(), kResizeBadSize);
  EXPECT_EQ(r.ResizeImage(buf.data(), buf.data(), 8, 8, 2, 0, 4, 4, 4, 1, 0, 0), 0u);
}

// ----- line filters -----

TEST(HermiteFilters, HalfPixelInterpolation) {
  HermiteResizer r;
  Bytes line = {10, 20, 30, 40};
  EXPECT_EQ(r.InterpolateHalfPixel(line.data(), 4, 4, 1, 1), 0);
  EXPECT_THAT(line, ElementsAre(13, 25, 36, 41));
  std::uint16_t wide[4] = {1000, 2000, 3000, 4000};
  EXPECT_EQ(r.InterpolateHalfPixel16(reinterpret_cast<std::uint8_t*>(wide), 8, 4, 1, 1), 0);
  EXPECT_THAT(wide, ElementsAre(1375, 2500, 3625, 4125));
  Bytes one = {77};
  r.InterpolateHalfPixel(one.data(), 1, 1, 1, 1);
  EXPECT_EQ(one[0], 77);
}

TEST(HermiteFilters, FourToThree) {
  HermiteResizer r;
  const Bytes src = {0, 40, 80, 120, 4, 4, 4, 4};
  Bytes dst(6, 0);
  EXPECT_EQ(r.ReduceFourToThree(src.data(), dst.data(), 8, 8, 1, 6, 6, 1), 0);
  EXPECT_THAT(dst, ElementsAre(10, 60, 110, 4, 4, 4));
  EXPECT_EQ(r.ReduceFourToThree(src.data(), dst.data(), 8, 8, 1, 6, 7, 1), kResizeDstTooWide);
}

TEST(HermiteFilters, ThresholdBitsRunOnAcrossLines) {
  HermiteResizer r;
  Bytes src(24, 0);
  for (int i = 0; i < 24; i += 2)
    src[static_cast<std::size_t>(i)] = 200;  // 1010...
  Bytes dst(4, 0xEE);
  EXPECT_EQ(r.ThresholdToBits(src.data(), dst.data(), 12, 12, 2, 2, 0x80), 0);
  // Line 0 stores one byte and leaves four bits pending for line 1.
  EXPECT_THAT(dst, ElementsAre(0xAA, 0xEE, 0xAA, 0xAA));
  Bytes single(2, 0xEE);
  r.ThresholdToBits(src.data(), single.data(), 12, 12, 1, 2, 0x80);
  EXPECT_THAT(single, ElementsAre(0xAA, 0xEE));  // the partial byte is not stored
}

TEST(HermiteFilters, ColorToGray) {
  HermiteResizer r;
  Bytes px = {10, 100, 200, 0, 0, 0, 255, 255, 255};
  EXPECT_EQ(r.ColorToGray(px.data(), px.data(), 9, 3, 1, 2), 0);
  EXPECT_EQ(px[0], (3 * 10 + 10 * 100 + 3 * 200 + 8) >> 4);
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(r.ColorToGray(px.data(), px.data(), 9, 3, 1, 1), kResizeBadType);

  class Failing : public PlatformAllocator {
   public:
    void* Allocate(std::size_t) override { return nullptr; }
    void Release(void*) override {}
  } failing;
  PlatformAllocator* old = SetPlatformAllocator(&failing);
  EXPECT_EQ(r.ColorToGray(px.data(), px.data(), 9, 3, 1, 2), kResizeNoMemory);
  SetPlatformAllocator(old);
}

TEST(HermiteFilters, InsertPixelsKeepsTheWidth) {
  HermiteResizer r;
  const Bytes src = {10, 20, 30, 40, 50, 60};
  Bytes dst(6, 0);
  // Column 2 gets an average inserted before it; 0, 5 and a falling column are passed over.
  const std::uint32_t columns[] = {0, 2, 5, 3};
  EXPECT_EQ(r.InsertPixels(src.data(), dst.data(), 6, 6, 1, 4, columns), 1);
  EXPECT_THAT(dst, ElementsAre(10, 20, 25, 30, 40, 50));
  Bytes same = src;
  const std::uint32_t two[] = {1, 4};
  r.InsertPixels(same.data(), same.data(), 6, 6, 1, 2, two);
  EXPECT_THAT(same, ElementsAre(10, 15, 20, 30, 40, 45));
  std::uint16_t wide[3] = {1000, 3000, 5000};
  const std::uint32_t one[] = {1};
  r.InsertPixels16(reinterpret_cast<std::uint8_t*>(wide), reinterpret_cast<std::uint8_t*>(wide), 6,
                   3, 1, 1, one);
  EXPECT_THAT(wide, ElementsAre(1000, 2000, 3000));
}

TEST(HermiteFilters, CopyLinesBetweenStrides) {
  HermiteResizer r;
  Bytes buf = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(r.CopyLines(buf.data(), 3, 3, 3, 1, 0, buf.data(), 2, 2, 3), 1);
  EXPECT_THAT(Bytes(buf.begin(), buf.begin() + 6), ElementsAre(1, 2, 4, 5, 7, 8));
  Bytes tail = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes out(4, 0);
  r.CopyLines(tail.data(), 3, 3, 3, 1, 1, out.data(), 2, 2, 2);
  EXPECT_THAT(out, ElementsAre(4, 5, 7, 8));
  Bytes none(4, 0);
  r.CopyLines(tail.data(), 3, 2, 3, 1, 0, none.data(), 2, 3, 2);  // narrower source
  EXPECT_THAT(none, ElementsAre(0, 0, 0, 0));
}

TEST(HermiteFilters, SmoothingKeepsAConstantAndRunsOneLineBehind) {
  HermiteResizer r;
  const std::uint32_t w = 5, stride = 5;
  Bytes block(4 * stride, 90);
  Bytes buf = block;
  EXPECT_EQ(r.SmoothLines(buf.data(), stride, w, 3, 1, 0), 3u);
  for (std::size_t i = 0; i < 2 * stride; ++i)
    EXPECT_EQ(buf[i], 90);
  buf = block;
  EXPECT_EQ(r.SmoothLines(buf.data(), stride, w, 3, 1, 2),
            4u);  // the held line and the last one too
  for (std::uint8_t v : buf)
    EXPECT_EQ(v, 90);

  Bytes spot(9, 0);
  spot[4] = 60;  // one bright sample in a 3 x 3 grey block
  EXPECT_EQ(r.SmoothLines(spot.data(), 3, 3, 3, 1, 3), 3u);
  EXPECT_EQ(spot[4], 60 / 5);
  EXPECT_EQ(spot[1], 60 / 5);
  EXPECT_EQ(spot[0], 0);
}

TEST(HermiteClamp, TruncatesTowardZeroWithinTheRange) {
  EXPECT_EQ(ClampToByte(-3.5f), 0);
  EXPECT_EQ(ClampToByte(12.9f), 12);
  EXPECT_EQ(ClampToByte(300.0f), 255);
  EXPECT_EQ(ClampToWord(-1.0), 0);
  EXPECT_EQ(ClampToWord(65534.99), 65534);
  EXPECT_EQ(ClampToWord(1e9), 65535);
}

}  // namespace
