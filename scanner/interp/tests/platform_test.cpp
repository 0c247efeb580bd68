// The platform functions: packers, clock, sleep, allocation and text.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "scanner/interp/platform.h"
#include "tools/simulators/scansim/scansim.h"

namespace {

using namespace rulak;

TEST(PlatformPackers, SplitAndJoinWordsAndBytes) {
  // The test of the harmless error family takes the high word and the low byte.
  EXPECT_EQ(HighWord(0xFFFF0010u), 0xFFFF);
  EXPECT_EQ(LowByte(LowWord(0xFFFF0010u)), 0x10);
  EXPECT_EQ(HighByte(0xABCD), 0xAB);
  EXPECT_EQ(MakeWord(0xCD, 0xAB), 0xABCD);
  EXPECT_EQ(MakeLong(0x5678, 0x1234), 0x12345678u);
  EXPECT_EQ(MakeLong(LowWord(0xDEADBEEF), HighWord(0xDEADBEEF)), 0xDEADBEEFu);
}

TEST(PlatformSleep, SplitsIntoSecondsAndNanoseconds) {
  const timespec ts = SleepInterval(1500);
  EXPECT_EQ(ts.tv_sec, 1);
  EXPECT_EQ(ts.tv_nsec, 500000000L);
  const timespec small = SleepInterval(999);
  EXPECT_EQ(small.tv_sec, 0);
  EXPECT_EQ(small.tv_nsec, 999000000L);
}

TEST(PlatformSleep, RealSleepWaitsOnTheMonotonicClock) {
  const std::uint64_t before = MonotonicMs();
  EXPECT_EQ(SleepMs(20), 0);
  EXPECT_GE(MonotonicMs() - before, 20u);
}

TEST(PlatformClock, SimulatedClockDrivesSleepTicksAndLocalTime) {
  scansim::SimClock clock(0xFFFFFFFFull - 20000 + 1);
  scansim::ScopedClock scoped(&clock);
  EXPECT_EQ(TickCountMs(), 0xFFFFFFFFu - 20000 + 1);
  SleepMs(30000);
  EXPECT_EQ(clock.now(), 30000u);
  // The tick count wraps at 2^32; the monotonic clock does not.
  EXPECT_EQ(TickCountMs(), 10000u);
  EXPECT_EQ(MonotonicMs(), 30000u);

  LocalTime now{};
  ASSERT_EQ(LocalTimeNow(&now), 0);
  const std::uint64_t wall = 0xFFFFFFFFull - 20000 + 1 + 30000;
  EXPECT_EQ(now.millis, static_cast<std::int32_t>(wall % 1000));
  EXPECT_EQ(static_cast<std::uint32_t>(now.seconds_low), wall / 1000);
  EXPECT_EQ(now.seconds_high, 0);
}

TEST(PlatformClock, LocalTimeWithoutARecordSetsEinval) {
  errno = 0;
  EXPECT_EQ(LocalTimeNow(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

class FailingAllocator : public PlatformAllocator {
 public:
  void* Allocate(std::size_t) override { return nullptr; }
  void Release(void*) override {}
};

TEST(PlatformMemory, AllocZeroedFillsWithZeroAndTheSeamCanFail) {
  auto* p = static_cast<std::uint8_t*>(AllocZeroed(0, 4096, 4096, 1));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; ++i)
    ASSERT_EQ(p[i], 0);
  std::memset(p, 0x77, 16);
  ZeroFill(p, 8);
  EXPECT_EQ(p[7], 0);
  EXPECT_EQ(p[8], 0x77);
  EXPECT_EQ(FreeBlock(p, 0, 0x8000), -1);
  ZeroFill(nullptr, 8);  // nothing for a null pointer

  FailingAllocator failing;
  PlatformAllocator* old = SetPlatformAllocator(&failing);
  EXPECT_EQ(AllocZeroed(0, 16, 4096, 1), nullptr);
  SetPlatformAllocator(old);
}

TEST(PlatformText, DeviceTextIsCopiedBoundedIntoItsWidth) {
  // Sixteen bytes of device text with no terminating zero after them.
  const std::uint8_t field[20] = {'T', 'W', '5', '8', '1', '0', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', 'X', 'X', 'X', 'X'};
  char out[17];
  std::memset(out, 0x55, sizeof out);
  CopyBounded(out, field, 16);
  EXPECT_EQ(std::string(out), "TW5810          ");
  const std::uint8_t shorter[4] = {'1', '.', 0, '9'};
  CopyBounded(out, shorter, 4);
  EXPECT_EQ(std::string(out), "1.");
}

TEST(PlatformText, WrappersBehaveAsTheCLibrary) {
  EXPECT_EQ(CompareNoCase("STIASPI", "stiaspi"), 0);
  EXPECT_EQ(CompareNoCaseN("EPPSCSI:x", "eppscsi:y", 7), 0);
  EXPECT_NE(CompareText("a", "A"), 0);
  EXPECT_EQ(TextLength("Pivot"), 5u);
  char buf[16] = {};
  EXPECT_EQ(CopyText(buf, "ab"), buf);
  EXPECT_EQ(AppendText(buf, "cd"), buf);
  EXPECT_STREQ(buf, "abcd");
}

}  // namespace
