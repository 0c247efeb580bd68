// The unsharp-mask kernels, called directly with the driver's band
// contract.

#include <gtest/gtest.h>

#include <memory>

#include "scanner/imaging/tests/kernel-run.h"
#include "scanner/imaging/tests/reference.h"
#include "scanner/imaging/usm-kernel.h"

namespace {

using tovantest::Image;
using tovantest::MakeImage;
using tovantest::Sample;
using tovantest::SetSample;

constexpr short kFormats[] = {8, 12, 14, 16, 24, 36, 42, 48};

std::vector<std::uint16_t> FlatGain(short bits, std::uint16_t percent) {
  return std::vector<std::uint16_t>(std::size_t{1} << tovan::LevelBitsFor(bits), percent);
}

Image Sharpen(const Image& in, int radius, std::vector<std::uint16_t> gain, int threshold,
              bool luminance, int* rc = nullptr, int call = -1) {
  std::unique_ptr<UsmKernel> k(new UsmKernel(radius));
  Image out = MakeImage(in.width, in.height, in.bits,
                        in.rowBytes - tovantest::PixelRowBytes(in.bits, in.width));
  const int r = tovantest::RunKernelWhole(in, radius, out, 0, [&](auto* bi, auto* bo, auto* c) {
    const unsigned long rr = call < 0 ? radius : call;
    return luminance ? k->ExecLuminance(bi, bo, c, gain.data(), rr, threshold, true)
                     : k->ExecPerChannel(bi, bo, c, gain.data(), rr, threshold, true);
  });
  if (rc) *rc = r;
  return out;
}

// A flat field of 100 with one brighter pixel in the middle.
Image Spot(short bits, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  Image img = MakeImage(7, 7, bits);
  tovantest::Fill(img, 100);
  const std::uint32_t v[3] = {r, g, b};
  for (int ch = 0; ch < tovantest::Channels(bits); ++ch)
    SetSample(img, 3, 3, ch, v[ch]);
  return img;
}

TEST(TovanUsmKernel, GreySpot) {
  for (auto [threshold, side, diagonal] : {std::tuple{0, 88u, 94u}, std::tuple{5, 93u, 99u}}) {
    const Image out = Sharpen(Spot(8, 200, 0, 0), 8, FlatGain(8, 100), threshold, false);
    EXPECT_EQ(Sample(out, 3, 3), 255u);  // 275 clamped
    EXPECT_EQ(Sample(out, 2, 3), side);
    EXPECT_EQ(Sample(out, 3, 2), side);
    EXPECT_EQ(Sample(out, 2, 2), diagonal);
    EXPECT_EQ(Sample(out, 4, 4), diagonal);
    EXPECT_EQ(Sample(out, 0, 0), 100u);
  }
}

TEST(TovanUsmKernel, ColourSpotByLuminanceAndPerChannel) {
  const Image luma = Sharpen(Spot(24, 200, 100, 100), 8, FlatGain(24, 100), 0, true);
  const std::uint32_t centre[3] = {208, 108, 108}, side[3] = {99, 99, 99},
                      diag[3] = {100, 100, 100};
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(Sample(luma, 3, 3, ch), centre[ch]);
    EXPECT_EQ(Sample(luma, 3, 2, ch), side[ch]);
    EXPECT_EQ(Sample(luma, 2, 2, ch), diag[ch]);
  }
  const Image per = Sharpen(Spot(24, 200, 100, 100), 8, FlatGain(24, 100), 0, false);
  EXPECT_EQ(Sample(per, 3, 3, 0), 255u);
  EXPECT_EQ(Sample(per, 3, 3, 1), 100u);
  EXPECT_EQ(Sample(per, 2, 3, 0), 88u);
  EXPECT_EQ(Sample(per, 2, 3, 1), 100u);
  EXPECT_EQ(Sample(per, 2, 3, 2), 100u);
}

// The first sample weighs 14 and the third 38: a spot in the third sample
// moves the pixel further than one in the first.
TEST(TovanUsmKernel, LuminanceWeightsFollowMemoryOrder) {
  const Image first = Sharpen(Spot(24, 200, 100, 100), 8, FlatGain(24, 100), 0, true);
  const Image third = Sharpen(Spot(24, 100, 100, 200), 8, FlatGain(24, 100), 0, true);
  EXPECT_EQ(Sample(first, 3, 3, 1), 108u);
  EXPECT_EQ(Sample(third, 3, 3, 1), 122u);  // Y = 129, mean 107
}

// The rounding and threshold rules, each on a spot whose numbers are known.
TEST(TovanUsmKernel, DifferenceRules) {
  // Centre 96 on 100 has the mean 99: (96 - 99) * 50 / 100 = -1.5.
  {
    const Image out = Sharpen(Spot(8, 96, 0, 0), 8, FlatGain(8, 50), 0, false);
    EXPECT_EQ(Sample(out, 3, 3), 95u);  // -1, not -2
  }
  // diff equal to the threshold keeps the sample; one above moves it by 1.
  for (auto [threshold, want] :
       {std::tuple{19, 255u}, std::tuple{75, 200u}, std::tuple{74, 201u}}) {
    const Image out = Sharpen(Spot(8, 200, 0, 0), 8, FlatGain(8, 100), threshold, false);
    EXPECT_EQ(Sample(out, 3, 3), want) << threshold;
  }
  // A gain of 0 at a level leaves samples of that level alone.
  std::vector<std::uint16_t> gain = FlatGain(8, 100);
  gain[200] = 0;
  const Image out = Sharpen(Spot(8, 200, 0, 0), 8, gain, 0, false);
  EXPECT_EQ(Sample(out, 3, 3), 200u);
  EXPECT_EQ(Sample(out, 2, 3), 88u);
}

// An impulse through every tier, format and mode.
TEST(TovanUsmKernel, ImpulseResponses) {
  for (short bits : kFormats)
    for (int radius : {3, 8, 12, 18, 26, 30})
      for (bool luminance : {false, true}) {
        Image in = MakeImage(11, 11, bits);
        tovantest::Fill(in, tovantest::MaxLevel(bits) / 4);
        for (int ch = 0; ch < tovantest::Channels(bits); ++ch)
          SetSample(in, 5, 5, ch, tovantest::MaxLevel(bits) / (ch + 1));
        const auto gain = FlatGain(bits, 180);
        std::string where;
        EXPECT_TRUE(tovantest::SamePixels(Sharpen(in, radius, gain, 1, luminance),
                                          tovantest::RefSharpen(in, radius, gain, 1, luminance),
                                          &where))
            << bits << " r" << radius << " luminance " << luminance << ": " << where;
      }
}

TEST(TovanUsmKernel, UniformFieldsStayUniform) {
  for (short bits : kFormats)
    for (int radius : {3, 8, 12, 18, 26})
      for (bool luminance : {false, true}) {
        Image in = MakeImage(11, 10, bits, 2);
        tovantest::Fill(in, tovantest::MaxLevel(bits) / 3);
        EXPECT_TRUE(
            tovantest::SamePixels(Sharpen(in, radius, FlatGain(bits, 500), 0, luminance), in))
            << bits << " r" << radius << " luminance " << luminance;
      }
}

// Random images in every format, tier and mode against the plain model,
// with level-dependent gains.
TEST(TovanUsmKernel, MatchesTheModel) {
  for (short bits : kFormats)
    for (int radius : {3, 8, 9, 14, 15, 21, 22, 30})
      for (bool luminance : {false, true})
        for (int width : {1, 3, 4, 9, 20}) {
          Image in = MakeImage(width, 11, bits, 2);
          tovantest::FillRandom(in, bits * 31 + radius * 3 + width + luminance);
          std::vector<std::uint16_t> gain = FlatGain(bits, 0);
          for (std::size_t i = 0; i < gain.size(); ++i)
            gain[i] = static_cast<std::uint16_t>(i * 7 % 501);
          const int threshold = (radius * 13) % 40;
          std::string where;
          EXPECT_TRUE(tovantest::SamePixels(
              Sharpen(in, radius, gain, threshold, luminance),
              tovantest::RefSharpen(in, radius, gain, threshold, luminance), &where))
              << bits << " r" << radius << " luminance " << luminance << " width " << width << ": "
              << where;
        }
}

// 12- and 14-bit samples above their range read the gain table's last
// entry, not beyond it, and results are clamped at 65535 only.
TEST(TovanUsmKernel, OutOfRangeSamplesReadTheLastGain) {
  for (short bits : {12, 36}) {
    Image in = Spot(bits, 5000, 5000, 5000);
    std::vector<std::uint16_t> gain = FlatGain(bits, 0);  // exactly 4096 entries
    gain.back() = 100;
    const Image out = Sharpen(in, 8, gain, 0, bits == 36);
    EXPECT_GT(Sample(out, 3, 3), 5000u) << bits;
    EXPECT_TRUE(tovantest::SamePixels(out, tovantest::RefSharpen(in, 8, gain, 0, bits == 36)))
        << bits;
  }
}

TEST(TovanUsmKernel, LastBandOfKPlusOneLines) {
  for (int radius : {8, 12, 18, 26}) {
    const int k = tovan::KernelHalf(radius);
    Image in = MakeImage(9, k + 1, 48);
    tovantest::FillRandom(in, radius);
    const auto gain = FlatGain(48, 300);
    EXPECT_TRUE(tovantest::SamePixels(Sharpen(in, radius, gain, 2, true),
                                      tovantest::RefSharpen(in, radius, gain, 2, true)))
        << radius;
  }
}

// Per channel, a band sharpened in place gives what it gives out of place,
// the repeated bottom lines included.
TEST(TovanUsmKernel, PerChannelInPlaceEqualsOutOfPlace) {
  for (int radius : {8, 26}) {
    Image in = MakeImage(12, 9, 24);
    tovantest::FillRandom(in, 40 + radius);
    const auto gain = FlatGain(24, 250);
    const Image want = Sharpen(in, radius, gain, 1, false);

    const int k = tovan::KernelHalf(radius);
    std::unique_ptr<UsmKernel> kernel(new UsmKernel(radius));
    std::vector<unsigned char> context(std::size_t(2 * k) * in.rowBytes);
    for (int m = 0; m < 2 * k; ++m)
      std::copy(in.Row(m < k ? 0 : m - k), in.Row(m < k ? 0 : m - k) + in.rowBytes,
                context.begin() + m * in.rowBytes);
    std::vector<unsigned char> buffer(in.data.begin() + k * in.rowBytes, in.data.end());
    buffer.resize(std::size_t(in.height) * in.rowBytes);  // room for every output row
    tagIMAGE_INFO bi{buffer.data(), in.width, in.height, in.rowBytes, 24};
    tagIMAGE_INFO bo{buffer.data(), in.width, in.height, 0, 24};
    ASSERT_EQ(kernel->ExecPerChannel(&bi, &bo, context.data(),
                                     const_cast<std::uint16_t*>(gain.data()), radius, 1, true),
              0);
    Image got = in;
    got.data = buffer;
    EXPECT_TRUE(tovantest::SamePixels(got, want)) << radius;
  }
}

TEST(TovanUsmKernel, RefusedCalls) {
  const Image in = Spot(8, 200, 0, 0);
  int rc = 0;
  // A higher tier, a smaller tier, a radius past the table.
  for (auto [construct, call] : {std::pair{8, 12}, std::pair{12, 8}, std::pair{30, 31}}) {
    Sharpen(in, construct, FlatGain(8, 100), 0, false, &rc, call);
    EXPECT_EQ(rc, 1) << construct << " " << call;
  }
  for (short bits : {1, 32}) {
    Image img = in;
    img.bits = bits;
    const Image out = Sharpen(img, 8, FlatGain(8, 100), 0, true, &rc);
    EXPECT_EQ(rc, 1) << bits;
    EXPECT_EQ(out.data, MakeImage(7, 7, 8).data) << "nothing written";
  }
  // Same tier, another radius: the construction's weights.
  const Image five = Sharpen(in, 8, FlatGain(8, 100), 0, false, &rc, 5);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Sample(five, 2, 3), 88u);
}

}  // namespace
