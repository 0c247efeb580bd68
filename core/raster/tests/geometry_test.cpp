// Raster geometry: ratios, the row layout and the checks of its arguments.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "core/port/job-error.h"
#include "core/port/port-testing.h"
#include "core/raster/raster-geometry.h"

namespace {

using job::RasterGeometry;
using job::Resolution;

// One row of the layout table: constructor arguments first, then the values the getters must
// return. Initialisers are positional, so a new field has to go at the same place in every entry
// of kLayouts.
struct Layout {
  const char* label;
  int planes;
  unsigned bits, left, width;
  Resolution in, out;
  int x_step;
  unsigned x_ratio, y_ratio, dev_left, dev_width, phase, phased, phase_bits, pad, row_bits,
      row_bytes;
};

// The phase is the device left offset modulo 8 pixels, whatever the bit depth. In ScaleUpBy4, left
// 3 becomes 12 and leaves phase 4; 4 + 12 pixels at 2 bits give 32 bits, so 4 bytes and no
// padding. Scaling down cuts the left offset (35 to 17) but rounds the width up (4961 to 2481).
const Layout kLayouts[] = {
    // The scale-down example: 720 in, 360 x 720 out.
    {"ScaleDownBy2",
     4,
     2,
     35,
     4961,
     {720, 720},
     {360, 720},
     -1,
     2,
     1,
     17,
     2481,
     1,
     2482,
     2,
     4,
     4964,
     621},
    {"Equal", 1, 1, 0, 100, {720, 720}, {720, 720}, 0, 1, 1, 0, 100, 0, 100, 0, 4, 100, 13},
    {"ScaleUp", 4, 2, 5, 10, {360, 360}, {720, 720}, 1, 2, 2, 10, 20, 2, 22, 4, 4, 44, 6},
    {"LeftOnByteGrid", 1, 2, 8, 9, {720, 720}, {1440, 720}, 1, 2, 1, 16, 18, 0, 18, 0, 4, 36, 5},
    {"ScaleUpBy4", 4, 2, 3, 3, {720, 720}, {2880, 1440}, 3, 4, 2, 12, 12, 4, 16, 8, 0, 32, 4},
};

class GeometryLayout : public testing::TestWithParam<Layout> {};

TEST_P(GeometryLayout, ComputesRatiosAndRowLayout) {
  const Layout& c = GetParam();
  RasterGeometry g(c.planes, c.bits, c.left, c.width, c.in, c.out, 2, 1);
  // The ratio is the same for halving and doubling; the sign of the step tells them apart, -1
  // against 1.
  EXPECT_EQ(g.x_step(), c.x_step);
  EXPECT_EQ(g.x_ratio(), c.x_ratio);
  EXPECT_EQ(g.y_ratio(), c.y_ratio);
  EXPECT_EQ(g.device_left_offset(), c.dev_left);
  EXPECT_EQ(g.device_width(), c.dev_width);
  EXPECT_EQ(g.bit_phase(), c.phase);
  EXPECT_EQ(g.phased_width(), c.phased);
  EXPECT_EQ(g.phase_bits(), c.phase_bits);
  EXPECT_EQ(g.pad_bits(), c.pad);
  EXPECT_EQ(g.row_bits(), c.row_bits);
  EXPECT_EQ(g.row_bytes(), c.row_bytes);
  EXPECT_EQ(g.plane_set_bytes(), c.row_bytes * c.planes);
  // The 2 is the row count passed as the seventh constructor argument.
  EXPECT_EQ(g.buffer_bytes(), c.row_bytes * c.planes * 2);
  ASSERT_NE(g.row_buffer(), nullptr);
  for (unsigned i = 0; i < g.buffer_bytes(); ++i)
    ASSERT_EQ(g.row_buffer()[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Table, GeometryLayout, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Geometry, DevicePixelsByRounding) {
  RasterGeometry same(1, 1, 0, 10, {720, 720}, {720, 720}, 2, 0);
  EXPECT_EQ(same.ToDevicePixels(7, 0), 7u);
  EXPECT_EQ(same.ToDevicePixels(7, 1), 7u);
  RasterGeometry down(1, 1, 0, 10, {720, 720}, {360, 720}, 2, 0);
  // The second argument picks the rounding when scaling down: 5 / 2 gives 3 with 1 and 2 with 0.
  EXPECT_EQ(down.ToDevicePixels(5, 1), 3u);
  EXPECT_EQ(down.ToDevicePixels(5, 0), 2u);
  RasterGeometry up(1, 1, 0, 10, {360, 120}, {1440, 360}, 2, 0);
  EXPECT_EQ(up.ToDevicePixels(5, 0), 20u);
  EXPECT_EQ(up.ToDeviceRows(5), 15u);
}

// A last constructor argument of 0 leaves out the buffer: its sizes read 0 while the row layout is
// still computed, and clearing must cope with the null pointer.
TEST(Geometry, WithoutBufferHasNoneAndClearsNothing) {
  RasterGeometry g(4, 2, 3, 50, {720, 720}, {720, 720}, 2, 0);
  EXPECT_EQ(g.row_buffer(), nullptr);
  EXPECT_EQ(g.buffer_bytes(), 0u);
  EXPECT_EQ(g.plane_set_bytes(), 0u);
  EXPECT_GT(g.row_bytes(), 0u);
  g.ClearRowBuffer();
}

TEST(Geometry, ClearRowBufferZeroesEveryPlaneAndRow) {
  RasterGeometry g(4, 2, 0, 40, {720, 720}, {720, 720}, 2, 1);
  // The constructor already hands out a zeroed buffer, so without this fill the check below would
  // pass even if clearing did nothing.
  std::memset(g.row_buffer(), 0xA5, g.buffer_bytes());
  g.ClearRowBuffer();
  for (unsigned i = 0; i < g.buffer_bytes(); ++i)
    ASSERT_EQ(g.row_buffer()[i], 0);
}

// Width comes before left here, the reverse of Layout; both are unsigned, so a swapped pair would
// still compile.
struct BadArgs {
  const char* label;
  int planes;
  unsigned width, left;
  Resolution in, out;
};

// BufferPast31Bits has a row that fits: 0x20000000 pixels at 2 bits are 0x8000000 bytes. Only 8
// planes times 2 rows bring it to 0x80000000, one past the 31-bit maximum.
const BadArgs kBadArgs[] = {
    {"NoPlanes", 0, 10, 0, {720, 720}, {720, 720}},
    {"ZeroWidth", 1, 0, 0, {720, 720}, {720, 720}},
    {"ZeroInputResolution", 1, 10, 0, {0, 720}, {720, 720}},
    {"ZeroOutputResolution", 1, 10, 0, {720, 720}, {720, 0}},
    // A host width of -1 arrives as 0xFFFFFFFF: its dot row does not fit.
    {"WidthThatWraps", 1, std::numeric_limits<unsigned>::max(), 0, {720, 720}, {1440, 720}},
    {"BufferPast31Bits", 8, 0x20000000, 0, {720, 720}, {720, 720}},
};

class GeometryRefuses : public testing::TestWithParam<BadArgs> {};

TEST_P(GeometryRefuses, IllegalParameterBeforeAllocating) {
  const BadArgs& c = GetParam();
  port::MemFaults f;
  f.calloc = 1;  // an allocation attempt would fail with a different message
  port::set_mem_faults(f);
  try {
    RasterGeometry g(c.planes, 2, c.left, c.width, c.in, c.out, 2, 1);
    // The fault setting outlives this test body, so it is cleared on both paths before FAIL or an
    // assertion can leave the function.
    port::clear_mem_faults();
    FAIL() << "accepted";
  } catch (const job::JobError& e) {
    port::clear_mem_faults();
    EXPECT_STREQ(e.what(), job::kIllegalParameter);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GeometryRefuses, testing::ValuesIn(kBadArgs),
                         [](const auto& info) { return std::string(info.param.label); });

// Valid arguments under the same calloc fault reach the allocation, which shows that the fault set
// in GeometryRefuses really would change the message.
TEST(Geometry, BufferAllocationFailureThrowsMemoryAllocation) {
  port::MemFaults f;
  f.calloc = 1;
  port::set_mem_faults(f);
  try {
    RasterGeometry g(1, 2, 0, 10, {720, 720}, {720, 720}, 2, 1);
    port::clear_mem_faults();
    FAIL() << "accepted";
  } catch (const job::JobError& e) {
    port::clear_mem_faults();
    EXPECT_STREQ(e.what(), job::kMemoryAllocation);
  }
}

}  // namespace
