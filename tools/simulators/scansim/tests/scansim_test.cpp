// The simulated scanner itself: it must hold the host to the exchange and
// lay its image out as the tests expect.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/simulators/scansim/scansim.h"

namespace {

using scansim::Bytes;
using scansim::SimScanner;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class SimTest : public ::testing::Test {
 protected:
  SimTest() : sim(scansim::Inquiry::Profile("flatbed600"), &clock) {}
  int Write(Bytes b) {
    return SimScanner::WriteCallback(b.data(), static_cast<unsigned>(b.size()));
  }
  Bytes Read(unsigned n) {
    Bytes b(n, 0);
    SimScanner::ReadCallback(b.data(), n);
    return b;
  }
  // A window of 10 x 4 pixels at 100 dpi, colour unless `composition` says.
  void Window(std::uint8_t composition = 5) {
    Bytes w(58, 0);
    w[7] = 50;
    w[11] = w[13] = 100;
    w[25] = 60;  // 10 pixels in 600ths
    w[29] = 24;  // 4 rows
    w[33] = composition;
    w[34] = 8;
    w[37] = 7;  // lines padded to 4 bytes
    ASSERT_EQ(Write({0x24, 0, 0, 0, 0, 0, 0, 0, 58, 0}), 1);
    ASSERT_EQ(Read(8)[0], 0xF8);
    ASSERT_EQ(Write(w), 1);
    ASSERT_EQ(Read(8)[0], 0xFB);
  }

  scansim::SimClock clock;
  SimScanner sim;
};

TEST_F(SimTest, AWellFormedExchangeLeavesNoViolation) {
  ASSERT_EQ(Write({0, 0, 0, 0, 0, 0}), 1);
  EXPECT_THAT(Read(8), ElementsAre(0xFB, 0, 0, 0, 0, 0, 0, 0));
  ASSERT_EQ(Write({0x12, 0, 0, 0, 148, 0}), 1);
  EXPECT_EQ(Read(8)[0], 0xF9);
  const Bytes inquiry = Read(148);
  EXPECT_EQ(inquiry[48] << 8 | inquiry[49], 600);
  EXPECT_EQ(Read(8)[0], 0xFB);
  EXPECT_THAT(sim.violations(), IsEmpty());
  EXPECT_EQ(sim.Opcodes(), "00 12");
}

TEST_F(SimTest, OutOfTurnStepsAreViolations) {
  Write({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // a 6-byte command in 10 bytes
  Read(8);
  EXPECT_THAT(sim.violations(), SizeIs(1));
  Read(8);  // nothing to deliver
  EXPECT_THAT(sim.violations(), SizeIs(2));
  Write({0x12, 0, 0, 0, 148, 0});
  Read(8);
  EXPECT_THAT(Read(100), ::testing::Each(0xCD));  // the wrong length gets garbage
  EXPECT_THAT(sim.violations(), SizeIs(3));
  Write({0x28, 0, 0, 0, 0, 0, 0, 0, 16, 0});  // image data before SCAN
  EXPECT_EQ(Read(8)[1], 2);
  EXPECT_THAT(sim.violations(), SizeIs(4));
}

TEST_F(SimTest, ColourPlanesArriveOffsetLinesLater) {
  Window();
  ASSERT_EQ(Write({0x1B, 0, 0, 0, 0, 0}), 1);
  Read(8);
  const scansim::Geometry& g = sim.geometry();
  EXPECT_EQ(g.pixels, 10u);
  EXPECT_EQ(g.line_bytes, 32u);       // 30 padded to 32
  EXPECT_EQ(g.device_lines, 4u + 8);  // the third plane comes eight lines late
  ASSERT_EQ(Write({0x28, 0, 0, 0, 0, 0, 0, 0x01, 0x80, 0}), 1);  // 12 lines
  Read(8);
  const Bytes data = Read(12 * 32);
  Read(8);
  // Line t, plane c holds image row t - offset_c; rows outside are 0xEE.
  for (std::uint32_t t = 0; t < 12; ++t) {
    EXPECT_EQ(data[t * 32 + 0], t < 4 ? sim.PageSample(0, t, 0) : 0xEE) << t;
    EXPECT_EQ(data[t * 32 + 10], t < 4 ? sim.PageSample(0, t, 1) : 0xEE) << t;
    EXPECT_EQ(data[t * 32 + 20], t >= 8 ? sim.PageSample(0, t - 8, 2) : 0xEE) << t;
  }
  EXPECT_THAT(sim.violations(), IsEmpty());
}

TEST_F(SimTest, BusySpellLastsInSimulatedTime) {
  sim.BusyFor(500);
  Write({0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Read(8)[1], 8);
  clock.Advance(500);
  Write({0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Read(8)[1], 0);
  EXPECT_THAT(sim.violations(), IsEmpty());
}

}  // namespace
