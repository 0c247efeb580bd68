// The bicubic, bilinear and nearest-neighbour resamplers, called directly.

#include <gtest/gtest.h>

#include <memory>

#include "scanner/imaging/bicubic-zoom.h"
#include "scanner/imaging/linear-zoom.h"
#include "scanner/imaging/tests/band-harness.h"
#include "scanner/imaging/tests/reference.h"

namespace {

using tovantest::Image;
using tovantest::MakeImage;
using tovantest::Sample;
using tovantest::SetSample;

// A whole image through one entry: no rows above or below.
template <class Zoom, class Entry>
Image Resize(const Image& in, int outWidth, int outHeight, Entry entry, int pad = 0) {
  // The constructor takes the input and output row counts, so it must get the same heights as the
  // call below; the widths come with the call.
  std::unique_ptr<Zoom> z(new Zoom(in.height, outHeight));
  Image out = MakeImage(outWidth, outHeight, in.bits, pad);
  // The entries take a non-const source pointer, so the const input is copied first.
  Image src = in;
  (*z.*entry)(in.width, in.height, src.data.data(), in.rowBytes, outWidth, outHeight,
              out.data.data(), out.rowBytes, nullptr, nullptr, true);
  return out;
}

// Every line holds the same values, so mixing rows changes nothing and a test sees the horizontal
// result alone.
Image Row(std::vector<std::uint32_t> values, int lines = 2, short bits = 8) {
  Image img = MakeImage(static_cast<int>(values.size()), lines, bits);
  for (int y = 0; y < lines; ++y)
    for (std::size_t x = 0; x < values.size(); ++x)
      SetSample(img, static_cast<int>(x), y, 0, values[x]);
  return img;
}

std::vector<std::uint32_t> Line(const Image& img, int y = 0) {
  std::vector<std::uint32_t> v;
  v.reserve(img.width);
  for (int x = 0; x < img.width; ++x)
    v.push_back(Sample(img, x, y));
  return v;
}

// The size of `out` sets the target, so `z` must have been built for `in.height` and `out.height`.
// The result is the entry's own success flag, which the failure test relies on.
bool Bicubic8(BicubicZoom& z, const Image& in, Image& out) {
  Image src = in;
  return z.ZoomGray8(in.width, in.height, src.data.data(), in.rowBytes, out.width, out.height,
                     out.data.data(), out.rowBytes, 8, nullptr, nullptr, true);
}

TEST(TovanBicubicZoom, Examples) {
  // 0, 255 onto three columns: kernel row 32 on clamped taps 0, 0, 1, 1.
  BicubicZoom z(2, 2);
  // Output column x lies at source x (2 - 1) / (3 - 1), so the ends meet the ends and column 1
  // falls at 0.5. Its taps weigh 0 and 255 evenly: 127.5, rounded up to 128.
  Image out = MakeImage(3, 2, 8);
  ASSERT_TRUE(Bicubic8(z, Row({0, 255}), out));
  EXPECT_EQ(Line(out), (std::vector<std::uint32_t>{0, 128, 255}));
  EXPECT_EQ(z.InDone, 2);
  EXPECT_EQ(z.OutDone, 2);

  // Same size: identity.
  Image in = MakeImage(9, 7, 8);
  tovantest::FillRandom(in, 1);
  // With equal sizes each position falls exactly on a sample, so no neighbour may leak in and
  // random data has to come back unchanged.
  BicubicZoom same(7, 7);
  Image copy = MakeImage(9, 7, 8);
  ASSERT_TRUE(Bicubic8(same, in, copy));
  EXPECT_TRUE(tovantest::SamePixels(copy, in));

  // A reduction by exactly 4 averages s - 1 .. s + 2 flat.
  Image wide = Row({0, 40, 80, 120, 160, 200, 240, 255, 10, 20, 30, 40, 50}, 2);
  // Thirteen columns onto four step by 12 / 3 = 4, a whole step. Both heights are 2, so no
  // vertical mixing enters the figure.
  BicubicZoom four(2, 2);
  Image quarter = MakeImage(4, 2, 8);
  ASSERT_TRUE(Bicubic8(four, wide, quarter));
  // Column 1 lies at source 4: (120 + 160 + 200 + 240) / 4.
  EXPECT_EQ(Sample(quarter, 1, 0), 180u);

  // Overshoot is clipped at a hard edge.
  Image edge = Row({0, 0, 255, 255}, 2);
  // Four columns onto 13 step by 3 / 12 = 0.25, so several outputs lie between the samples around
  // the edge, where a cubic swings below 0 and above 255. A byte that wrapped instead of being
  // clipped would differ from the model.
  BicubicZoom up(2, 2);
  Image big = MakeImage(13, 2, 8);
  ASSERT_TRUE(Bicubic8(up, edge, big));
  EXPECT_EQ(tovantest::SamePixels(big, tovantest::RefZoom(edge, 13, 2, 3)), true);
  std::uint32_t lo = 255, hi = 0;
  for (std::uint32_t v : Line(big))
    lo = std::min(lo, v), hi = std::max(hi, v);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 255u);
}

TEST(TovanBicubicZoom, EmptyCallsAndFailures) {
  Image in = MakeImage(4, 4, 8);
  BicubicZoom z(4, 8);
  Image out = MakeImage(8, 8, 8);
  Image src = in;
  // An output height of 0 is a success with nothing to do: no row is counted as read or written.
  EXPECT_TRUE(
      z.ZoomGray8(4, 4, src.data.data(), 4, 8, 0, out.data.data(), 8, 8, nullptr, nullptr, true));
  EXPECT_EQ(z.InDone, 0);
  EXPECT_EQ(z.OutDone, 0);
  // Widths of 1 are the driver's to avoid; the entry refuses them.
  EXPECT_FALSE(
      z.ZoomGray8(1, 4, src.data.data(), 4, 8, 8, out.data.data(), 8, 8, nullptr, nullptr, true));
  // The very next allocation fails. The object exists already, so the fault lands in the zoom
  // call, which has to report it and count no input rows as done. It must be cleared afterwards,
  // or it could reach later work.
  tovan::FailAllocationsAfter(0);
  EXPECT_FALSE(Bicubic8(z, in, out));
  tovan::ClearAllocationFault();
  EXPECT_EQ(z.InDone, 0);
}

// Random images in every format, enlarging and reducing by each kernel
// group, against the plain model; the box twins too.
TEST(TovanBicubicZoom, MatchesTheModel) {
  // The width steps are (in - 1) / (out - 1): 17 to 40 enlarges, 17 to 12 steps by about 1.45, 17
  // to 9 by exactly 2, 17 to 5 by exactly 4, 17 to 3 by 8 and 40 to 2 by 39.
  const std::pair<int, int> sizes[] = {{17, 40}, {17, 17}, {17, 12}, {17, 9}, {17, 7},
                                       {17, 6},  {17, 5},  {17, 3},  {40, 2}};
  for (short bits : {8, 12, 16, 24, 36, 48})
    for (auto [inSize, outSize] : sizes)
      for (bool box : {false, true}) {
        // The heights are 3 and 1 more than the widths, so the two axes scale differently and a
        // mix-up between them shows. A padding of 2 keeps the strides even for the 16-bit words.
        Image in = MakeImage(inSize, inSize + 3, bits, 2);
        // The seed depends on format and sizes but not on `box`, so a failure repeats and both
        // twins get the same image.
        tovantest::FillRandom(in, bits + inSize * outSize);
        BicubicZoom z(in.height, outSize + 1);
        Image out = MakeImage(outSize, outSize + 1, bits, 2);
        Image src = in;
        bool done;
        // Twins share a signature, so the choice is made on the member pointer. Depths other than
        // 8 and 24 travel as 16-bit words, yet their strides stay in bytes.
        if (bits == 8)
          done = (z.*(box ? &BicubicZoom::ZoomBoxGray8 : &BicubicZoom::ZoomGray8))(
              in.width, in.height, src.data.data(), in.rowBytes, out.width, out.height,
              out.data.data(), out.rowBytes, 8, nullptr, nullptr, true);
        else if (bits == 24)
          done = (z.*(box ? &BicubicZoom::ZoomBoxRgb24 : &BicubicZoom::ZoomRgb24))(
              in.width, in.height, src.data.data(), in.rowBytes, out.width, out.height,
              out.data.data(), out.rowBytes, 24, nullptr, nullptr, true);
        else
          done = (z.*(box ? &BicubicZoom::ZoomBox16 : &BicubicZoom::Zoom16))(
              in.width, in.height, reinterpret_cast<unsigned short*>(src.data.data()), in.rowBytes,
              out.width, out.height, reinterpret_cast<unsigned short*>(out.data.data()),
              out.rowBytes, bits, nullptr, nullptr, true);
        ASSERT_TRUE(done);
        std::string where;
        EXPECT_TRUE(tovantest::SamePixels(
            out, tovantest::RefZoom(in, outSize, outSize + 1, box ? 5 : 3, 2), &where))
            << bits << " " << inSize << " -> " << outSize << " box " << box << ": " << where;
      }
}

TEST(TovanBilinearZoom, Examples) {
  // Here column x lies at 2 x / 4, not end to end as in the bicubic: 0, 0.5, 1 and 1.5. Column 1
  // gives 127.5, cut to 127, and column 3 runs past the last sample and repeats it.
  const Image two = Row({0, 255});
  EXPECT_EQ(Line(Resize<BilinearZoom>(two, 4, 2, &BilinearZoom::ZoomGray8)),
            (std::vector<std::uint32_t>{0, 127, 255, 255}));
  for (short bits : {8, 12, 16, 24, 36, 48})
    for (auto [w, h] : {std::pair{5, 9}, std::pair{40, 31}, std::pair{13, 13}}) {
      // From 13 x 17 the three sizes reduce both axes, enlarge both, and keep the width while
      // reducing the height.
      Image in = MakeImage(13, 17, bits, 4);
      tovantest::FillRandom(in, bits * w);
      BilinearZoom z(17, h);
      Image out = MakeImage(w, h, bits, 2);
      Image src = in;
      if (bits == 8)
        z.ZoomGray8(13, 17, src.data.data(), in.rowBytes, w, h, out.data.data(), out.rowBytes,
                    nullptr, nullptr, true);
      else if (bits == 24)
        z.ZoomRgb24(13, 17, src.data.data(), in.rowBytes, w, h, out.data.data(), out.rowBytes, 24,
                    nullptr, nullptr, true);
      else
        z.Zoom16(13, 17, reinterpret_cast<unsigned short*>(src.data.data()), in.rowBytes, w, h,
                 reinterpret_cast<unsigned short*>(out.data.data()), out.rowBytes, bits, nullptr,
                 nullptr, true);
      std::string where;
      EXPECT_TRUE(tovantest::SamePixels(out, tovantest::RefZoom(in, w, h, 2, 2), &where))
          << bits << " " << w << "x" << h << ": " << where;
    }
}

// A padded grey row of 16-bit samples (stride four times the pixels) is
// grey by its bits per pixel: nothing past the row is read or written.
TEST(TovanBilinearZoom, PaddedGreyIsNotReadAsRgb) {
  Image in = MakeImage(2, 3, 16, 4);  // 8 bytes a row: the stride rule would say RGB
  tovantest::FillRandom(in, 3);
  // Two grey pixels fill 4 bytes and the padding makes 8. Read as RGB they would need 12, so the
  // last row would run 4 bytes past the end of this buffer.
  std::vector<unsigned char> exact(in.data);  // exactly its rows
  BilinearZoom z(3, 3);
  Image out = MakeImage(4, 3, 16);
  z.Zoom16(2, 3, reinterpret_cast<unsigned short*>(exact.data()), in.rowBytes, 4, 3,
           reinterpret_cast<unsigned short*>(out.data.data()), out.rowBytes, 16, nullptr, nullptr,
           true);
  EXPECT_TRUE(tovantest::SamePixels(out, tovantest::RefZoom(in, 4, 3, 2)));
  BicubicZoom c(3, 3);
  Image cubic = MakeImage(4, 3, 16);
  ASSERT_TRUE(c.Zoom16(2, 3, reinterpret_cast<unsigned short*>(exact.data()), in.rowBytes, 4, 3,
                       reinterpret_cast<unsigned short*>(cubic.data.data()), cubic.rowBytes, 16,
                       nullptr, nullptr, true));
  EXPECT_TRUE(tovantest::SamePixels(cubic, tovantest::RefZoom(in, 4, 3, 3)));
}

TEST(TovanNearestZoom, Examples) {
  // Column x lies at 4 x / 2, which is source 0 and then 2.
  EXPECT_EQ(Line(Resize<NearestZoom>(Row({10, 20, 30, 40}), 2, 2, &NearestZoom::ZoomGray8)),
            (std::vector<std::uint32_t>{10, 30}));
  EXPECT_EQ(Line(Resize<NearestZoom>(Row({77}), 3, 2, &NearestZoom::ZoomGray8)),
            (std::vector<std::uint32_t>{77, 77, 77}));

  // Line art 10 pixels wide: two bytes a row, pixels 8 and 9 in the top
  // bits of the second, its pad bits from the clamped last column.
  Image art = MakeImage(5, 1, 1);
  for (int x : {0, 2, 4})
    SetSample(art, x, 0, 0, 1);
  const Image wide = Resize<NearestZoom>(art, 10, 1, &NearestZoom::ZoomMono1);
  EXPECT_EQ(wide.rowBytes, 2);
  // Output x takes source x / 2 with halves rounded up. The source bits are 1 0 1 0 1, so the byte
  // is 1 0 0 1 1 0 0 1, first pixel in the top bit.
  EXPECT_EQ(wide.data[0], 0x99);  // source columns 0 1 1 2 2 3 3 4
  EXPECT_EQ(wide.data[1], 0xFF);  // pixels 8, 9 (source 4) and the pad
}

TEST(TovanNearestZoom, MatchesTheModel) {
  for (short bits : {1, 8, 16, 24, 48})
    for (auto [w, h] : {std::pair{3, 40}, std::pair{29, 5}, std::pair{13, 17}}) {
      Image in = MakeImage(13, 17, bits, 2);
      tovantest::FillRandom(in, bits + w);
      NearestZoom z(17, h);
      Image out = MakeImage(w, h, bits, 4);
      Image src = in;
      // There is one entry per pixel size: 1 bit, then 1, 2, 3 and 6 bytes. All five share a
      // signature, and even the 16-bit ones take byte pointers, unlike Zoom16.
      auto entry = bits == 1    ? &NearestZoom::ZoomMono1
                   : bits == 8  ? &NearestZoom::ZoomGray8
                   : bits == 16 ? &NearestZoom::ZoomGray16
                   : bits == 24 ? &NearestZoom::ZoomRgb24
                                : &NearestZoom::ZoomRgb48;
      (z.*entry)(13, 17, src.data.data(), in.rowBytes, w, h, out.data.data(), out.rowBytes, nullptr,
                 nullptr, true);
      EXPECT_EQ(z.InDone, 17);  // rows, not bytes
      EXPECT_EQ(z.OutDone, h);
      std::string where;
      EXPECT_TRUE(tovantest::SamePixels(out, tovantest::RefZoom(in, w, h, 1, 4), &where))
          << bits << " " << w << "x" << h << ": " << where;
    }
}

// Rows wider than 21,845 RGB pixels: column offsets past 16 bits.
TEST(TovanResamplers, WideRowsKeepTheirColumns) {
  // A row is 90,000 bytes. Column 29,999 starts at byte 89,997, which 16 bits would cut to 24,461.
  Image in = MakeImage(30000, 2, 24);
  // The pattern sits in channel 1 alone. As 65,536 is not a multiple of 3, an offset wrapped at 16
  // bits would land in another channel and miss it.
  for (int x = 0; x < 30000; ++x)
    for (int y = 0; y < 2; ++y)
      SetSample(in, x, y, 1, static_cast<std::uint32_t>(x % 251));
  BicubicZoom z(2, 2);
  Image out = MakeImage(29999, 2, 24);
  Image src = in;
  ASSERT_TRUE(z.ZoomRgb24(30000, 2, src.data.data(), in.rowBytes, 29999, 2, out.data.data(),
                          out.rowBytes, 24, nullptr, nullptr, true));
  EXPECT_TRUE(tovantest::SamePixels(out, tovantest::RefZoom(in, 29999, 2, 3)));
  // The last output column falls on the last source column, whose value is 29,999 % 251 = 130.
  EXPECT_EQ(Sample(out, 29998, 0, 1), 29999u % 251);
}

}  // namespace
