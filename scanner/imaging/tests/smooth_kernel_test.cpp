// The smoothing kernels, called directly with the driver's band contract.

#include <gtest/gtest.h>

#include <memory>

#include "scanner/imaging/smooth-kernel.h"
#include "scanner/imaging/tests/kernel-run.h"
#include "scanner/imaging/tests/reference.h"

namespace {

using tovantest::Image;
using tovantest::MakeImage;
using tovantest::Sample;
using tovantest::SetSample;

// The first four formats have one channel and the last four have three; depths between 9 and 16
// bits a sample are held in 16-bit words.
constexpr short kFormats[] = {8, 12, 14, 16, 24, 36, 42, 48};
constexpr int kTierRadii[] = {2, 8, 12, 18, 26};

// Output rows at the input's stride.
Image Smooth(const Image& in, int radius, int* rc = nullptr) {
  // A kernel is built for one radius and called with it again. The two may differ only within a
  // tier, as RefusedCalls shows.
  std::unique_ptr<SmoothKernel> k(new SmoothKernel(radius));
  // The run below passes 0 as the output stride, which means the input's. The buffer therefore
  // gets the input's padding too, or the rows would land at the wrong offsets.
  Image out = MakeImage(in.width, in.height, in.bits,
                        in.rowBytes - tovantest::PixelRowBytes(in.bits, in.width));
  const int r = tovantest::RunKernelWhole(in, radius, out, 0, [&](auto* bi, auto* bo, auto* c) {
    return k->Exec(bi, bo, c, radius, true);
  });
  // The code is 0 for a completed run and 1 for a refusal. Callers that pass no `rc` notice a
  // refusal through the pixels, since nothing is written then.
  if (rc) *rc = r;
  return out;
}

// An odd size puts the lit pixel in the exact middle, such as (3, 3) for 7, in every channel at
// once.
Image Impulse(int size, short bits, std::uint32_t level) {
  Image img = MakeImage(size, size, bits);
  for (int ch = 0; ch < tovantest::Channels(bits); ++ch)
    SetSample(img, size / 2, size / 2, ch, level);
  return img;
}

TEST(TovanSmoothKernel, ImpulseResponses) {
  struct Case {
    short bits;
    int radius;
    std::uint32_t level, centre, side, diagonal;
  };
  // Results are cut, not rounded. At radius 8 the weights are 4, 2 and 1 sixteenths: 255 gives
  // 63.75, 31.875 and 15.9, stored as 63, 31 and 15. At radius 3 each neighbour's share stays
  // below one level, so only the centre is left, at 251.
  const Case cases[] = {
      {8, 3, 255, 251, 0, 0},   {8, 8, 255, 63, 31, 15},
      {8, 12, 255, 28, 20, 14}, {16, 8, 65535, 16383, 8191, 4095},
      {24, 8, 255, 63, 31, 15}, {48, 8, 65535, 16383, 8191, 4095},
      {8, 0, 255, 255, 0, 0},
  };
  for (const Case& c : cases) {
    const Image out = Smooth(Impulse(7, c.bits, c.level), c.radius);
    for (int ch = 0; ch < tovantest::Channels(c.bits); ++ch) {
      EXPECT_EQ(Sample(out, 3, 3, ch), c.centre) << c.bits << " r" << c.radius;
      EXPECT_EQ(Sample(out, 2, 3, ch), c.side) << c.bits << " r" << c.radius;
      EXPECT_EQ(Sample(out, 3, 4, ch), c.side) << c.bits << " r" << c.radius;
      EXPECT_EQ(Sample(out, 4, 4, ch), c.diagonal) << c.bits << " r" << c.radius;
      // Up to radius 8 the kernel reaches one pixel, so two columns away must stay black. The 5 x
      // 5 kernel of radius 12 does reach there, hence the condition.
      if (c.radius <= 8) {
        EXPECT_EQ(Sample(out, 1, 3, ch), 0u) << c.bits << " r" << c.radius;
      }
    }
  }
  // Every tier and format: the impulse spreads by the class weights.
  for (short bits : kFormats)
    for (int radius : {3, 8, 12, 18, 26, 30}) {
      // The 9 x 9 kernel of radius 26 reaches 4 pixels from the centre at 5, so the spread covers
      // columns 1 to 9 and stays clear of the borders.
      const Image in = Impulse(11, bits, tovantest::MaxLevel(bits));
      std::string where;
      EXPECT_TRUE(
          tovantest::SamePixels(Smooth(in, radius), tovantest::RefSmooth(in, radius), &where))
          << bits << " r" << radius << ": " << where;
    }
}

TEST(TovanSmoothKernel, UniformFieldsStayUniform) {
  for (short bits : kFormats)
    for (int radius : kTierRadii) {
      // Since results are cut, weights that summed to slightly less than one would lower the
      // level, and so would a border that left taps out. A level near the top also puts the
      // largest sums through the arithmetic.
      Image in = MakeImage(13, 11, bits, 4);
      tovantest::Fill(in, tovantest::MaxLevel(bits) - 5);
      std::string where;
      EXPECT_TRUE(tovantest::SamePixels(Smooth(in, radius), in, &where))
          << bits << " r" << radius << ": " << where;
    }
}

// Random images in every format and tier against the plain model.
TEST(TovanSmoothKernel, MatchesTheModel) {
  for (short bits : kFormats)
    for (int radius : {3, 5, 8, 9, 14, 15, 21, 22, 30}) {
      // For a reach of 4, a width of 4 makes each pixel's kernel overhang both sides, 7 leaves one
      // such column and 8 none.
      for (int width : {1, 3, 4, 7, 8, 23}) {
        Image in = MakeImage(width, 12, bits, 2);
        tovantest::FillRandom(in, bits * 100 + radius * 7 + width);
        std::string where;
        EXPECT_TRUE(
            tovantest::SamePixels(Smooth(in, radius), tovantest::RefSmooth(in, radius), &where))
            << bits << " r" << radius << " width " << width << ": " << where;
      }
    }
}

TEST(TovanSmoothKernel, NarrowLinesKeepTheirInnerPixels) {
  Image in = MakeImage(7, 9, 8);
  tovantest::FillRandom(in, 5);
  // The reach is 4, so pixel 3 would need columns -1 to 7 and overhangs both sides of 0 to 6.
  // Pixel 2 overhangs on the left only and is smoothed.
  const Image out = Smooth(in, 26);  // 9 x 9: only pixel 3 is kept
  for (int y = 0; y < 9; ++y)
    EXPECT_EQ(Sample(out, 3, y), Sample(in, 3, y));
  // The model has to change something, or the check above would hold for a kernel that merely
  // copies.
  EXPECT_NE(tovantest::RefSmooth(in, 26).data, in.data);

  Image one = MakeImage(1, 6, 24);
  tovantest::FillRandom(one, 6);
  // In a single column the kernel overhangs both sides at once, so the whole image is kept, even
  // vertically.
  for (int radius : kTierRadii)
    EXPECT_TRUE(tovantest::SamePixels(Smooth(one, radius), one));

  Image three = MakeImage(3, 6, 8);
  tovantest::FillRandom(three, 7);
  const Image out3 = Smooth(three, 12);  // 5 x 5
  for (int y = 0; y < 6; ++y)
    EXPECT_EQ(Sample(out3, 1, y), Sample(three, 1, y));
}

// A last band of k + 1 lines: the k pending lines and one own line,
// repeated below.
TEST(TovanSmoothKernel, LastBandOfKPlusOneLines) {
  for (int radius : {8, 12, 18, 26}) {
    // Radius 26 gives k = 4 and five lines, so each output row needs lines repeated above, below
    // or on both sides.
    const int k = tovan::KernelHalf(radius);
    Image in = MakeImage(9, k + 1, 16);
    tovantest::FillRandom(in, radius);
    EXPECT_TRUE(tovantest::SamePixels(Smooth(in, radius), tovantest::RefSmooth(in, radius)))
        << radius;
  }
}

TEST(TovanSmoothKernel, OutputStrideAndPadding) {
  for (short bits : {8, 16, 24, 48}) {
    Image in = MakeImage(10, 8, bits, 4);
    tovantest::FillRandom(in, bits);
    const Image want = tovantest::RefSmooth(in, 10);
    // RowBytes 0: the input's stride.
    EXPECT_TRUE(tovantest::SamePixels(Smooth(in, 10), want)) << bits;
    // A wider output: rows at its own stride, the bytes after each row kept.
    std::unique_ptr<SmoothKernel> k(new SmoothKernel(10));
    Image out = MakeImage(10, 8, bits, 12);
    // The fill makes any write into the 12 padding bytes of a row visible.
    std::fill(out.data.begin(), out.data.end(), 0xA5);
    tovantest::RunKernelWhole(in, 10, out, out.rowBytes, [&](auto* bi, auto* bo, auto* c) {
      return k->Exec(bi, bo, c, 10, true);
    });
    EXPECT_TRUE(tovantest::SamePixels(out, want)) << bits;
    const int pixels = tovantest::PixelRowBytes(bits, 10);
    for (int y = 0; y < 8; ++y)
      for (int b = pixels; b < out.rowBytes; ++b)
        ASSERT_EQ(out.Row(y)[b], 0xA5) << bits;
  }
}

TEST(TovanSmoothKernel, TwelveBitSamplesAboveTheirRangeAreSmoothedAsTheyAre) {
  // 60000 is far above the 12-bit top of 4095. Masking to 12 bits would give 2656 and clipping
  // would give 4095.
  Image in = MakeImage(5, 5, 12);
  tovantest::Fill(in, 60000);
  EXPECT_EQ(Sample(Smooth(in, 8), 2, 2), 60000u);
}

TEST(TovanSmoothKernel, RefusedCalls) {
  Image in = MakeImage(6, 6, 8);
  tovantest::FillRandom(in, 1);
  struct Case {
    int construct, call;
    short bits;
  };
  // A higher tier, a smaller tier, a radius past the table, line art and
  // 32 bits per pixel.
  const Case cases[] = {{8, 12, 8}, {12, 8, 8}, {30, 31, 8}, {8, 8, 1}, {8, 8, 32}};
  for (const Case& c : cases) {
    std::unique_ptr<SmoothKernel> k(new SmoothKernel(c.construct));
    Image img = in;
    // Only the label changes; the buffer still holds 8-bit rows. At 32 bits a row would need four
    // times the bytes, so the refusal has to come before any pixel is read.
    img.bits = c.bits;
    Image out = MakeImage(6, 6, 8);
    const int rc = tovantest::RunKernelWhole(
        img, c.construct, out, 0,
        [&](auto* bi, auto* bo, auto* ctx) { return k->Exec(bi, bo, ctx, c.call, true); });
    EXPECT_EQ(rc, 1) << c.construct << " " << c.call << " " << c.bits;
    EXPECT_EQ(out.data, MakeImage(6, 6, 8).data) << "nothing written";
    // A refused call leaves the stored radius alone, whereas the accepted call at the end of this
    // test stores its 5 and still smooths with the weights of 8.
    EXPECT_EQ(k->radius, static_cast<unsigned>(c.construct));
  }
  // Same tier, another radius: the construction's weights.
  std::unique_ptr<SmoothKernel> k(new SmoothKernel(8));
  Image out = MakeImage(6, 6, 8);
  EXPECT_EQ(
      tovantest::RunKernelWhole(
          in, 8, out, 0, [&](auto* bi, auto* bo, auto* c) { return k->Exec(bi, bo, c, 5, true); }),
      0);
  EXPECT_TRUE(tovantest::SamePixels(out, tovantest::RefSmooth(in, 8)));
  EXPECT_EQ(k->radius, 5u);
}

TEST(TovanSmoothKernel, MissingLineBufferRefusesAndIsRetried) {
  Image in = MakeImage(6, 6, 8);
  tovantest::FillRandom(in, 2);
  std::unique_ptr<SmoothKernel> k(new SmoothKernel(8));
  auto run = [&](Image& out) {
    return tovantest::RunKernelWhole(
        in, 8, out, 0, [&](auto* bi, auto* bo, auto* c) { return k->Exec(bi, bo, c, 8, true); });
  };
  Image out = MakeImage(6, 6, 8);
  // Two allocations succeed and the third fails. The kernel is built before this, so the fault
  // falls within the run.
  tovan::FailAllocationsAfter(2);
  EXPECT_EQ(run(out), 1);
  tovan::ClearAllocationFault();
  // The same kernel object runs again, so the refusal must leave it able to obtain what it lacked
  // and give the full result.
  EXPECT_EQ(run(out), 0);
  EXPECT_TRUE(tovantest::SamePixels(out, tovantest::RefSmooth(in, 8)));
}

}  // namespace
