// Engine records, the common base and the resolution tables.

#include <gtest/gtest.h>

#include <cstddef>

#include "scanner/imaging/image-proc-base.h"
#include "scanner/imaging/resolution-tables.h"

namespace {

// Pins the records' byte layout, the base class's geometry copy and ratio, and the parameter
// lookups against literal expected values. The tests share no state. The lookups answer through
// output pointers, so each case presets its locals before the call and then checks what was
// written. Table cases sit on both sides of a step, since an entry's limit is where a change is
// likeliest to shift a result.
TEST(TovanRecords, LayoutsKeepTheirFieldWidths) {
  EXPECT_EQ(sizeof(tagIMAGE_SETTING), 28u);
  EXPECT_EQ(offsetof(tagIMAGE_SETTING, Out_Height), 16u);
  EXPECT_EQ(sizeof(tagFILTER_SETTING), 12u);
  EXPECT_EQ(offsetof(tagFILTER_SETTING, Threshold), 8u);
  // The pixel pointer and a 4-byte width come first, so the expected offset follows the platform's
  // pointer size: 12 with 8-byte pointers, 8 with 4-byte ones.
  EXPECT_EQ(offsetof(tagIMAGE_INFO, Height), sizeof(void*) + 4);
  EXPECT_EQ(offsetof(tagIMAGE_INFO, RowBytes), sizeof(void*) + 8);
}

TEST(TovanImageProcBase, CopiesGeometryAndKeepsTheRatio) {
  tagIMAGE_SETTING s{640, 1000, 1920, 160, 250, 480, 24};
  ImageProcBase base(&s);
  EXPECT_EQ(base.In_Width, 640);
  EXPECT_EQ(base.Out_RowBytes, 480);
  EXPECT_EQ(base.BitsPerPixel, 24);
  EXPECT_EQ(base.ratio, 0.25f);

  // Widths 10 to 10 and heights 3 to 1 differ in ratio, which shows that the ratio is output
  // height over input height; above, both sides give 0.25.
  tagIMAGE_SETTING odd{10, 3, 10, 10, 1, 10, 8};
  EXPECT_EQ(ImageProcBase(&odd).ratio, static_cast<float>(1.0L / 3));
  // A zero input height must give ratio 0, not the infinity of 5 / 0.
  tagIMAGE_SETTING empty{10, 0, 10, 10, 5, 10, 8};
  EXPECT_EQ(ImageProcBase(&empty).ratio, 0.0f);
}

TEST(TovanResolutionTables, FocusParams) {
  struct Case {
    unsigned long dpi;
    bool alt;
    unsigned long radius;
  };
  const Case cases[] = {{800, true, 18},  {800, false, 9},  {799, true, 16},   {799, false, 8},
                        {0, false, 8},    {1499, true, 30}, {1500, false, 16}, {1999, false, 20},
                        {5000, true, 30}, {5000, false, 21}};
  for (const Case& c : cases) {
    unsigned long strength = 0, radius = 0, threshold = 0;
    FocusParamsForRes(c.dpi, true, c.alt, &strength, &radius, &threshold);
    EXPECT_EQ(radius, c.radius) << c.dpi << " alt " << c.alt;
    EXPECT_EQ(strength, c.alt ? 100u : 200u);
    EXPECT_EQ(threshold, 3u);
  }
  // With the second argument false, neither the resolution nor the third argument matters: the
  // result stays 200, 8, 3.
  for (unsigned long dpi : {0ul, 300ul, 5000ul}) {
    unsigned long strength = 0, radius = 0, threshold = 0;
    FocusParamsForRes(dpi, false, true, &strength, &radius, &threshold);
    EXPECT_EQ(strength, 200u);
    EXPECT_EQ(radius, 8u);
    EXPECT_EQ(threshold, 3u);
  }
}

TEST(TovanResolutionTables, MoireParams) {
  struct Case {
    unsigned long dpi;
    bool alt;
    unsigned long smooth, usmRadius, usmStrength, usmThreshold, max;
  };
  // An entry's limit belongs to it: 75 still reads 8, 20, 140, while 76 moves on to 11, 16, 160.
  const Case cases[] = {
      {180, false, 8, 10, 100, 10, 800},  {181, false, 8, 10, 100, 10, 800},
      {301, false, 12, 10, 100, 10, 800}, {450, false, 12, 0, 0, 0, 800},
      {800, false, 12, 0, 0, 0, 800},     {75, true, 8, 20, 140, 10, 600},
      {76, true, 11, 16, 160, 10, 600},   {600, true, 10, 18, 100, 10, 600},
  };
  for (const Case& c : cases) {
    unsigned long v[5] = {};
    // Radius comes before strength here, the reverse of FocusParamsForRes; all are unsigned long
    // pointers, so a swap would compile.
    MoireParamsForRes(c.dpi, c.alt, &v[0], &v[1], &v[2], &v[3], &v[4]);
    EXPECT_EQ(v[0], c.smooth) << c.dpi;
    EXPECT_EQ(v[1], c.usmRadius) << c.dpi;
    EXPECT_EQ(v[2], c.usmStrength) << c.dpi;
    EXPECT_EQ(v[3], c.usmThreshold) << c.dpi;
    EXPECT_EQ(v[4], c.max) << c.dpi;
  }
  // Above the table only the maximum is written.
  for (auto [dpi, alt, max] : {std::tuple{801ul, false, 800ul}, std::tuple{601ul, true, 600ul}}) {
    unsigned long v[5] = {7, 7, 7, 7, 7};
    MoireParamsForRes(dpi, alt, &v[0], &v[1], &v[2], &v[3], &v[4]);
    EXPECT_EQ(v[4], max);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(v[i], 7u);
  }
}

// A quote rounds up to the next step and stops at 600: 350 gives 360, 700 gives 600, and an exact
// 300 stays. Only the true variant has a step at 150, so 100 gives 150 or 300.
TEST(TovanResolutionTables, MoireResQuote) {
  EXPECT_EQ(MoireResQuote(true, 100), 150u);
  EXPECT_EQ(MoireResQuote(false, 100), 300u);
  EXPECT_EQ(MoireResQuote(false, 350), 360u);
  EXPECT_EQ(MoireResQuote(true, 700), 600u);
  EXPECT_EQ(MoireResQuote(false, 450), 600u);
  EXPECT_EQ(MoireResQuote(false, 801), 600u);
  EXPECT_EQ(MoireResQuote(true, 300), 300u);
}

}  // namespace
