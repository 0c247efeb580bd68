// The bicubic coefficient tables against their definitions and known rows.

#include <gtest/gtest.h>

#include <map>

#include "scanner/imaging/cubic-coef.h"
#include "scanner/imaging/tests/reference.h"

namespace {

using tovan::BoxCoefTable;
using tovan::CoefRow;
using tovan::CubicCoefTable;

// Copies the four taps into a vector so that a failed comparison prints the whole row.
std::vector<int> Row(const CoefRow& r) {
  return {r[0], r[1], r[2], r[3]};
}

// A sum of 1024 is a gain of one, so a flat area keeps its level. The mirror check pairs row r
// with row 64 - r: row 16 is -144, 912, 304, -48 and row 48 is the same read backwards.
TEST(TovanCubicCoef, RowsSumTo1024AndFollowTheirDefinition) {
  for (int row = 0; row < tovan::kCubicRows; ++row) {
    const CoefRow& r = CubicCoefTable[row];
    EXPECT_EQ(r[0] + r[1] + r[2] + r[3], 1024) << row;
    EXPECT_EQ(Row(r), tovantest::RefCubicRow(row)) << row;
  }
  // The cubic phases are mirror images of each other.
  for (int row = 0; row <= 64; ++row)
    EXPECT_EQ(Row(CubicCoefTable[row]),
              (std::vector<int>{CubicCoefTable[64 - row][3], CubicCoefTable[64 - row][2],
                                CubicCoefTable[64 - row][1], CubicCoefTable[64 - row][0]}))
        << row;
}

// Literal rows catch an error that the table and the reference formula might share. Rows 65, 73
// and 81 move the full weight from the second tap to the third; rows 82, 90 and 98 do so with 342
// held in the first tap, and rows 99, 107 and 115 with 256 in each outer tap.
TEST(TovanCubicCoef, KnownRows) {
  const std::map<int, std::vector<int>> known = {
      {0, {0, 1024, 0, 0}},         {1, {-16, 1024, 16, 0}},      {2, {-30, 1022, 33, -1}},
      {8, {-98, 994, 142, -14}},    {16, {-144, 912, 304, -48}},  {21, {-152, 840, 410, -74}},
      {30, {-135, 679, 600, -120}}, {31, {-132, 660, 620, -124}}, {32, {-128, 640, 640, -128}},
      {48, {-48, 304, 912, -144}},  {63, {0, 16, 1024, -16}},     {64, {0, 0, 1024, 0}},
      {65, {0, 1024, 0, 0}},        {73, {0, 512, 512, 0}},       {81, {0, 0, 1024, 0}},
      {82, {342, 682, 0, 0}},       {83, {342, 639, 43, 0}},      {86, {342, 512, 170, 0}},
      {89, {342, 384, 298, 0}},     {90, {342, 341, 341, 0}},     {94, {342, 170, 512, 0}},
      {98, {342, 0, 682, 0}},       {99, {256, 512, 0, 256}},     {107, {256, 256, 256, 256}},
      {115, {256, 0, 512, 256}},    {116, {256, 256, 256, 256}},
  };
  for (const auto& [row, taps] : known)
    EXPECT_EQ(Row(CubicCoefTable[row]), taps) << row;
}

// The last three rows are plain averages over two, three and four taps. 1024 does not divide by
// three, so the middle tap takes the odd unit: 341 + 342 + 341.
TEST(TovanCubicCoef, BoxTable) {
  for (int row = 0; row <= 64; ++row)
    EXPECT_EQ(BoxCoefTable[row], CubicCoefTable[row]) << row;
  EXPECT_EQ(Row(BoxCoefTable[65]), (std::vector<int>{0, 512, 512, 0}));
  EXPECT_EQ(Row(BoxCoefTable[66]), (std::vector<int>{341, 342, 341, 0}));
  EXPECT_EQ(Row(BoxCoefTable[67]), (std::vector<int>{256, 256, 256, 256}));
}

}  // namespace
