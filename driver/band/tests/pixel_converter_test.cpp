// Pixel converters, the skin-tone correction and the HSL saturation.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/port/pixel-layout.h"
#include "driver/band/pixel-converter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using CorrectFn = int (*)(const std::uint8_t*, std::uint8_t*, std::uint32_t);

// Differs from 0 and 255, the end bytes some converters write after the last pixel, so such a byte
// landing outside the row is noticed.
constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 8;

// A row followed by guard bytes that no conversion may touch.
Bytes Guarded(const Bytes& row) {
  // Works on a copy, so callers can pass a literal or reuse their input for the next run.
  Bytes b = row;
  b.insert(b.end(), kGuardBytes, kGuard);
  return b;
}

void ExpectGuardIntact(const Bytes& b, std::size_t rowBytes) {
  // Runs from the end of the row to the end of the buffer, so the caller must pass the row's
  // length in bytes, not in pixels.
  for (std::size_t i = rowBytes; i < b.size(); ++i)
    EXPECT_EQ(b[i], kGuard) << "byte " << i;
}

// ---- Skin tables -----------------------------------------------------------

// Every table is a tone curve: it keeps black and white, never falls, and
// moves each value by the steps its runs give, read at the runs' edges.
TEST(SkinLut, EveryTableIsAToneCurveWithItsSteps) {
  struct Point {
    int in, out;
  };
  struct LutCase {
    const char* name;
    const job::SkinLut* lut;
    std::vector<Point> points;
  };
  // The points sit in pairs on both sides of a change of step. In skin_lut_2, 44 gives 39 (5 less)
  // and 45 gives 39 as well (6 less), then 166 gives 160 and 167 gives 162, back to 5 less. Small
  // inputs are held at 0 instead of wrapping below it.
  const LutCase cases[] = {
      {"skin_lut_1", &job::skin_lut_1, {{1, 1}, {128, 128}, {254, 254}}},
      {"skin_lut_2",
       &job::skin_lut_2,
       {{1, 0},
        {4, 0},
        {5, 0},
        {44, 39},
        {45, 39},
        {166, 160},
        {167, 162},
        {191, 186},
        {192, 188},
        {240, 238},
        {241, 240},
        {254, 253}}},
      {"skin_lut_3",
       &job::skin_lut_3,
       {{1, 9},
        {21, 29},
        {22, 31},
        {74, 85},
        {143, 154},
        {144, 154},
        {241, 242},
        {247, 248},
        {248, 248},
        {254, 254}}},
      {"skin_lut_2A",
       &job::skin_lut_2A,
       {{2, 0}, {3, 0}, {191, 188}, {192, 190}, {226, 224}, {227, 226}, {254, 253}}},
      {"skin_lut_3A",
       &job::skin_lut_3A,
       {{1, 5}, {44, 48}, {45, 50}, {166, 171}, {167, 171}, {240, 241}, {241, 241}}},
  };
  for (const LutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const job::SkinLut& lut = *c.lut;
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[255], 255);
    // Equal neighbours are allowed, since a step that grows by one maps two inputs to the same
    // output.
    for (int v = 1; v < 256; ++v)
      EXPECT_GE(lut[v], lut[v - 1]) << "v " << v;
    for (const Point& p : c.points)
      EXPECT_EQ(lut[p.in], p.out) << "v " << p.in;
  }
}

// ---- Skin-tone correction --------------------------------------------------

struct SkinCase {
  std::array<std::uint8_t, 3> in;
  std::array<std::uint8_t, 3> a;  // after correction A
  std::array<std::uint8_t, 3> b;  // after correction B
  // In these notes c is twice the first byte less the other two, so 200, 100, 100 gives 200. m is
  // the mean after the blend, which is why one pixel can have 16 under A and 15 under B. k scales
  // the spread around that mean.
  const char* why;
};

// Worked by hand from the blend, mean and spread steps.
const SkinCase kSkinCases[] = {
    {{100, 100, 100}, {100, 100, 100}, {100, 100, 100}, "neutral: c = 0, m = 100"},
    {{200, 100, 100}, {197, 96, 109}, {197, 98, 104}, "c = 200, m >= 64"},
    {{200, 72, 72}, {197, 68, 83}, {197, 71, 78}, "c = 256: channels take their table"},
    {{200, 72, 71}, {196, 73, 73}, {196, 73, 73}, "c = 257: no blend"},
    {{101, 100, 101}, {101, 99, 101}, {101, 99, 101}, "c = 1: smallest blend"},
    {{20, 200, 30}, {22, 195, 32}, {22, 195, 32}, "c < 0: spread only"},
    {{255, 0, 0}, {248, 3, 3}, {248, 3, 3}, "c = 510"},
    {{60, 30, 20}, {59, 28, 23}, {59, 29, 22}, "m = 36: k = -21, truncation to zero"},
    {{40, 20, 20}, {39, 19, 21}, {39, 19, 20}, "m = 26: k = -29"},
    {{30, 10, 8}, {28, 10, 10}, {28, 10, 9}, "m = 16 (A) and 15 (B): k = -48"},
    {{10, 2, 1}, {9, 1, 1}, {9, 1, 1}, "m = 4: k = -48"},
    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, "black: m = 0"},
    {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, "white"},
};

// The row with c = 257 shows the spread alone. The mean of 200, 72, 71 is 114, and the expected
// bytes fit a k of -12 over 256, truncated toward zero: 86 * -12 / 256 is -4 and gives 196, while
// -42 and -43 give +1 and +2, so both end at 73.
TEST(SkinToneCorrect, PixelsWorkedByHand) {
  for (const SkinCase& c : kSkinCases) {
    SCOPED_TRACE(c.why);
    std::array<std::uint8_t, 3> out{};
    ASSERT_EQ(SkinToneCorrectA(c.in.data(), out.data(), 1), 0);
    EXPECT_EQ(out, c.a);
    ASSERT_EQ(SkinToneCorrectB(c.in.data(), out.data(), 1), 0);
    EXPECT_EQ(out, c.b);
  }
}

TEST(SkinToneCorrect, WholeRowInPlaceAndToAnotherBuffer) {
  Bytes src;
  Bytes wantA;
  Bytes wantB;
  for (const SkinCase& c : kSkinCases) {
    src.insert(src.end(), c.in.begin(), c.in.end());
    wantA.insert(wantA.end(), c.a.begin(), c.a.end());
    wantB.insert(wantB.end(), c.b.begin(), c.b.end());
  }
  // The corrections count pixels of three bytes, not bytes.
  const std::uint32_t count = static_cast<std::uint32_t>(src.size() / 3);
  // Both corrections run over all the cases joined into one row, which also shows that no pixel
  // affects its neighbour.
  for (auto [fn, want] : {std::pair<CorrectFn, Bytes>{SkinToneCorrectA, wantA},
                          std::pair<CorrectFn, Bytes>{SkinToneCorrectB, wantB}}) {
    // Kept to prove that converting into another buffer leaves the source as it was.
    const Bytes original = src;
    Bytes dst = Guarded(Bytes(src.size(), 0));
    ASSERT_EQ(fn(src.data(), dst.data(), count), 0);
    EXPECT_EQ(src, original);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + src.size()), want);
    ExpectGuardIntact(dst, src.size());

    // Source and destination are the same here, so a pixel's three bytes must all be read before
    // the first is written.
    Bytes row = Guarded(src);
    ASSERT_EQ(fn(row.data(), row.data(), count), 0);
    EXPECT_EQ(Bytes(row.begin(), row.begin() + src.size()), want);
    ExpectGuardIntact(row, src.size());
  }
}

TEST(SkinToneCorrect, RefusedCallsTouchNothing) {
  for (CorrectFn fn : {SkinToneCorrectA, SkinToneCorrectB}) {
    const Bytes src = {200, 100, 100};
    Bytes dst = Guarded({1, 2, 3});
    const Bytes before = dst;
    // The checks run in a fixed order: null source, null destination, then a count of zero. With
    // all three wrong at once, the call below still answers 513.
    EXPECT_EQ(fn(nullptr, dst.data(), 1), 513);
    EXPECT_EQ(fn(src.data(), nullptr, 1), 514);
    EXPECT_EQ(fn(src.data(), dst.data(), 0), 515);
    EXPECT_EQ(fn(nullptr, nullptr, 0), 513);
    EXPECT_EQ(dst, before);
  }
}

// ---- HSL saturation --------------------------------------------------------

TEST(HslSaturation, BothBranchesAndGreys) {
  struct Case {
    std::uint8_t r, g, b;
    int want;
  };
  // With M the largest and n the smallest channel, the result is (M - n) * 256 divided by M + n
  // below 256, and by 510 - M - n from there on. So 200, 100, 50 gives 150 * 256 / 250 = 153, and
  // 200, 150, 100 gives 100 * 256 / 210 = 121. Greys need their own answer of 0, since black and
  // white would make the divisor zero.
  const Case cases[] = {
      {0, 0, 0, 0},         {255, 255, 255, 0},  {7, 7, 7, 0},  // M = n
      {10, 20, 30, 128},    {30, 20, 10, 128},                  // M + n < 256
      {200, 100, 50, 153},  {100, 50, 0, 256},   {0, 128, 127, 256},
      {228, 28, 100, 201},  {28, 100, 228, 201},  // M + n = 256
      {200, 150, 100, 121}, {255, 1, 128, 256},  {254, 255, 255, 256},
  };
  // The unary plus makes the stream print the channels as numbers; a bare uint8_t would come out
  // as a character.
  for (const Case& c : cases)
    EXPECT_EQ(HslSaturation(c.r, c.g, c.b), c.want) << +c.r << "," << +c.g << "," << +c.b;
}

// ---- Converters ------------------------------------------------------------

TEST(PixelConverter, BaseCorrectsAndReturnsTheCorrectionsCode) {
  struct Case {
    int skin;
    Bytes want;
  };
  // Selector 1 applies correction A and 2 applies B. A value such as 3 is accepted and leaves the
  // row alone, as 0 does.
  const Case cases[] = {
      {0, {200, 100, 100, 60, 30, 20}},
      {1, {197, 96, 109, 59, 28, 23}},
      {2, {197, 98, 104, 59, 29, 22}},
      {3, {200, 100, 100, 60, 30, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skin);
    job::PixelConverter conv(c.skin);
    Bytes row = Guarded({200, 100, 100, 60, 30, 20});
    EXPECT_EQ(conv.Convert(row.data(), 2, nullptr), 0);
    EXPECT_EQ(Bytes(row.begin(), row.begin() + 6), c.want);
    ExpectGuardIntact(row, 6);
  }
  job::PixelConverter a(1);
  Bytes row = Guarded({200, 100, 100});
  EXPECT_EQ(a.Convert(row.data(), 0, nullptr), 515);
  EXPECT_EQ(a.Convert(nullptr, 1, nullptr), 513);
  EXPECT_EQ(row, Guarded({200, 100, 100}));
  // Without a correction nothing looks at the row, so a null pointer is not reported and the
  // result is 0.
  EXPECT_EQ(job::PixelConverter(0).Convert(nullptr, 1, nullptr), 0);
}

TEST(PixelConverter, Rgb3ToGreyPacksGreyThenEndByte) {
  job::Rgb3ToGreyConverter conv(0);
  Bytes row = Guarded({0, 0, 255});
  EXPECT_EQ(conv.Convert(row.data(), 1, nullptr), 0);
  // The red byte is last in this layout: 30 * 255 / 100 is 76.5, cut to 76. The end byte follows
  // the last grey pixel directly, inside the space the three input bytes took.
  EXPECT_EQ(row[0], 76);
  EXPECT_EQ(row[1], 255);
  ExpectGuardIntact(row, 3);

  // B,G,R weights 11, 59, 30.
  row = Guarded({255, 0, 0, 0, 255, 0, 10, 20, 30, 255, 255, 255});
  EXPECT_EQ(conv.Convert(row.data(), 4, nullptr), 0);
  // Division truncates: 11 * 255 / 100 gives 28, 59 * 255 / 100 gives 150, and (110 + 1180 + 900)
  // / 100 gives 21. The fourth pixel is white, so its 255 is followed by the end byte of the same
  // value.
  EXPECT_EQ(Bytes(row.begin(), row.begin() + 5), (Bytes{28, 150, 21, 255, 255}));
  ExpectGuardIntact(row, 12);
}

TEST(PixelConverter, Rgb4ToGreyPacksGreyAndSendsXToExtra) {
  job::Rgb4ToGreyConverter conv(0);
  // R,G,B weights 30, 59, 11.
  const Bytes in = {255, 0, 0, 7, 0, 255, 0, 8, 30, 20, 10, 9};
  Bytes row = Guarded(in);
  Bytes extra = Guarded({0, 0, 0});
  EXPECT_EQ(conv.Convert(row.data(), 3, extra.data()), 0);
  EXPECT_EQ(Bytes(row.begin(), row.begin() + 4), (Bytes{76, 150, 21, 255}));
  EXPECT_EQ(Bytes(extra.begin(), extra.begin() + 3), (Bytes{7, 8, 9}));
  ExpectGuardIntact(row, in.size());
  ExpectGuardIntact(extra, 3);

  row = Guarded(in);
  // A null extra buffer is allowed; the fourth bytes are then dropped and the grey row comes out
  // the same.
  EXPECT_EQ(conv.Convert(row.data(), 3, nullptr), 0);
  EXPECT_EQ(Bytes(row.begin(), row.begin() + 4), (Bytes{76, 150, 21, 255}));
}

TEST(PixelConverter, ByteMovesWithinThePixel) {
  Bytes row = Guarded({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(job::SwapRBConverter(0).Convert(row.data(), 2, nullptr), 0);
  EXPECT_EQ(row, Guarded({3, 2, 1, 6, 5, 4}));

  row = Guarded({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(job::RotatePixelBytesConverter(0).Convert(row.data(), 2, nullptr), 0);
  // The last byte of a pixel moves to the front and the others shift up by one, turning R,G,B,x
  // into x,R,G,B.
  EXPECT_EQ(row, Guarded({4, 1, 2, 3, 8, 5, 6, 7}));

  row = Guarded({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(job::ExtractByte3Converter(0).Convert(row.data(), 2, nullptr), 0);
  // The end byte is 0 here, not the 255 of the grey converters. Bytes after it are left unchecked
  // apart from the guard.
  EXPECT_EQ(Bytes(row.begin(), row.begin() + 3), (Bytes{4, 8, 0}));
  ExpectGuardIntact(row, 8);
}

// Every converter, with either correction, stays inside count * pixel bytes
// of its row, does nothing for an empty row and survives a null one.
TEST(PixelConverter, NoConverterLeavesItsRow) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below can capture nothing and must return exactly
    // this type. That is why those making a derived converter spell out the base pointer as their
    // return type.
    std::unique_ptr<job::PixelConverter> (*make)(int skin);
    std::size_t pixelBytes;
  };
  const Case cases[] = {
      {"plain", [](int s) { return std::make_unique<job::PixelConverter>(s); }, 3},
      {"swap",
       [](int s) -> std::unique_ptr<job::PixelConverter> {
         return std::make_unique<job::SwapRBConverter>(s);
       },
       3},
      {"rgb3grey",
       [](int s) -> std::unique_ptr<job::PixelConverter> {
         return std::make_unique<job::Rgb3ToGreyConverter>(s);
       },
       3},
      {"rgb4grey",
       [](int s) -> std::unique_ptr<job::PixelConverter> {
         return std::make_unique<job::Rgb4ToGreyConverter>(s);
       },
       4},
      {"rotate",
       [](int s) -> std::unique_ptr<job::PixelConverter> {
         return std::make_unique<job::RotatePixelBytesConverter>(s);
       },
       4},
      {"extract",
       [](int s) -> std::unique_ptr<job::PixelConverter> {
         return std::make_unique<job::ExtractByte3Converter>(s);
       },
       4},
  };
  for (const Case& c : cases) {
    for (int skin : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " skin " + std::to_string(skin));
      auto conv = c.make(skin);
      // A count of 1 is the tightest case for the packing converters, which have to fit the pixel
      // and an end byte into the 3 or 4 bytes of one input pixel.
      for (std::uint32_t count : {1u, 2u, 5u}) {
        Bytes in;
        // Gives a row of differing bytes. Beyond i = 15 the subtraction wraps, and the cast keeps
        // the low byte, so i = 16 yields 248.
        for (std::size_t i = 0; i < count * c.pixelBytes; ++i)
          in.push_back(static_cast<std::uint8_t>(200 - 13 * i));
        Bytes row = Guarded(in);
        Bytes extra = Guarded(Bytes(count, 0));
        conv->Convert(row.data(), count, extra.data());
        ExpectGuardIntact(row, in.size());
        ExpectGuardIntact(extra, count);
      }
      Bytes row = Guarded({9, 9, 9, 9});
      // Holds nothing but guard bytes, so a single write to the extra buffer would show.
      Bytes extra = Guarded({});
      // Only the base reports the correction's refusal; the rewrites return 0.
      const bool base = std::string(c.name) == "plain";
      // The condition groups as (base && skin != 0) ? 515 : 0. An empty row must not even get an
      // end byte, which the two comparisons after this confirm.
      EXPECT_EQ(conv->Convert(row.data(), 0, extra.data()), base && skin != 0 ? 515 : 0);
      EXPECT_EQ(row, Guarded({9, 9, 9, 9}));
      EXPECT_EQ(extra, Guarded({}));
      // Only the absence of a crash and of writes matters here; the return value differs between
      // converters and is not checked.
      conv->Convert(nullptr, 3, extra.data());
      EXPECT_EQ(extra, Guarded({}));
    }
  }
}

// ---- Selection -------------------------------------------------------------

enum class Rewrite { kNone, kSwapRB, kRgb3Grey, kRgb4Grey, kRotate, kExtract };

// What the chosen converter should make of `row`: the correction over
// 3 bytes a pixel, then the rewrite, written out independently.
Bytes Expected(Bytes row, std::uint32_t count, Rewrite rewrite, int skin, Bytes* extra) {
  // The correction comes first because the rewrites move or merge the bytes it reads. It treats
  // the row as 3-byte pixels even when a pixel has four, so with R,G,B,x rows the pixels it sees
  // straddle the real ones.
  if (skin == 1) SkinToneCorrectA(row.data(), row.data(), count);
  if (skin == 2) SkinToneCorrectB(row.data(), row.data(), count);
  // Writing to a copy keeps the bytes in `row` intact while they are read, so the expected result
  // does not depend on the order in which a converter working in place moves them.
  Bytes out = row;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p3 = &row[3 * i];
    const std::uint8_t* p4 = &row[4 * i];
    switch (rewrite) {
      case Rewrite::kNone:
        break;
      case Rewrite::kSwapRB:
        out[3 * i] = p3[2];
        out[3 * i + 2] = p3[0];
        break;
      case Rewrite::kRgb3Grey:
        out[i] = static_cast<std::uint8_t>((11 * p3[0] + 59 * p3[1] + 30 * p3[2]) / 100);
        break;
      case Rewrite::kRgb4Grey:
        out[i] = static_cast<std::uint8_t>((30 * p4[0] + 59 * p4[1] + 11 * p4[2]) / 100);
        (*extra)[i] = p4[3];
        break;
      case Rewrite::kRotate:
        out[4 * i] = p4[3];
        out[4 * i + 1] = p4[0];
        out[4 * i + 2] = p4[1];
        out[4 * i + 3] = p4[2];
        break;
      case Rewrite::kExtract:
        out[i] = p4[3];
        break;
    }
  }
  // The end byte replaces whatever the input had at that position; kNone, the swap and the
  // rotation fill the whole row and get none.
  if (rewrite == Rewrite::kRgb3Grey || rewrite == Rewrite::kRgb4Grey) out[count] = 255;
  if (rewrite == Rewrite::kExtract) out[count] = 0;
  return out;
}

TEST(CreatePixelConverter, SelectionTable) {
  struct Case {
    int format, layout, skin, greyToColor;
    Rewrite rewrite;
    // The correction expected to run, which can differ from the one requested: it is 0 for the
    // grey engine, whenever greyToColor is set, for an unknown selector and for rows too short to
    // correct.
    int skinUsed;
  };
  // greyToColor can change the rewrite as well as switch off the correction. Format 2 on layout 2
  // is already in the engine's order and stays as it is, but with the flag set it is packed to
  // grey. On layout 1 the same format has its outer bytes swapped either way.
  const Case cases[] = {
      // Grey engine: never corrected.
      {7, 0, 1, 0, Rewrite::kRgb4Grey, 0},
      {4, 0, 2, 0, Rewrite::kExtract, 0},
      {2, 0, 1, 0, Rewrite::kRgb3Grey, 0},
      {1, 0, 1, 0, Rewrite::kNone, 0},
      {3, 0, 2, 1, Rewrite::kNone, 0},
      // R,G,B engine.
      {2, 1, 1, 0, Rewrite::kSwapRB, 1},
      {2, 1, 2, 1, Rewrite::kSwapRB, 0},
      {1, 1, 2, 0, Rewrite::kNone, 2},
      {7, 1, 1, 0, Rewrite::kNone, 1},
      // B,G,R engine.
      {2, 2, 1, 1, Rewrite::kRgb3Grey, 0},
      {2, 2, 1, 0, Rewrite::kNone, 1},
      {1, 2, 2, 0, Rewrite::kNone, 2},
      // x,R,G,B engine.
      {7, 3, 2, 0, Rewrite::kRotate, 2},
      {7, 3, 2, 1, Rewrite::kRotate, 0},
      {3, 3, 1, 0, Rewrite::kNone, 1},
      // Layout 4.
      {4, 4, 1, 1, Rewrite::kExtract, 0},
      {4, 4, 1, 0, Rewrite::kNone, 1},
      {7, 4, 1, 1, Rewrite::kNone, 0},
      // R,G,B,x engine.
      {7, 7, 2, 1, Rewrite::kRgb4Grey, 0},
      {7, 7, 2, 0, Rewrite::kNone, 2},
      {2, 7, 1, 1, Rewrite::kNone, 0},
      // Other layouts and modes.
      {1, 5, 2, 0, Rewrite::kNone, 2},
      {2, 8, 1, 0, Rewrite::kNone, 1},
      {1, 1, 3, 0, Rewrite::kNone, 0},
      // Grey rows and unknown formats are too short to correct.
      {0, 1, 1, 0, Rewrite::kNone, 0},
      {0, 3, 2, 0, Rewrite::kNone, 0},
      {5, 1, 1, 0, Rewrite::kNone, 0},
  };
  constexpr std::uint32_t kCount = 3;
  // Read as 4-byte pixels the spare bytes are 7, 9 and 11; formats with shorter pixels use only
  // the front of the pattern.
  const Bytes pattern = {200, 100, 100, 7, 60, 30, 20, 9, 40, 20, 20, 11};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " layout " << c.layout << " skin "
                                    << c.skin << " g " << c.greyToColor);
    std::unique_ptr<job::PixelConverter> conv(
        job::CreatePixelConverter(c.format, c.layout, c.skin, c.greyToColor));
    // Combinations that need no rewrite still yield a converter, so callers can use the result
    // without a special case.
    ASSERT_NE(conv, nullptr);
    // A format no layout names (5) is given rows of one byte a pixel.
    const std::size_t rowBytes = kCount * std::max(1, bytes_per_pixel(c.format));
    const Bytes in(pattern.begin(), pattern.begin() + rowBytes);
    // Only the 4-byte grey rewrite fills this in. For the others it stays zero, so the comparison
    // below also proves that they leave the extra buffer alone.
    Bytes wantExtra(kCount, 0);
    const Bytes want = Expected(in, kCount, c.rewrite, c.skinUsed, &wantExtra);
    Bytes row = Guarded(in);
    Bytes extra = Guarded(Bytes(kCount, 0));
    conv->Convert(row.data(), kCount, extra.data());
    // Compares the full input length, not just the packed part: bytes behind the end byte must
    // still be what the correction left there.
    EXPECT_EQ(Bytes(row.begin(), row.begin() + rowBytes), want);
    EXPECT_EQ(Bytes(extra.begin(), extra.begin() + kCount), wantExtra);
    ExpectGuardIntact(row, rowBytes);
    ExpectGuardIntact(extra, kCount);
  }
}

}  // namespace
