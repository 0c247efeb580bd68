// The flag word, binary semaphores and threads of ryxd_thread.
#include "daemon/ryxd_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daemon/ryxd.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class SysFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    info_.sysflags_critical = init_critical();
    ASSERT_NE(info_.sysflags_critical, nullptr);
  }
  void TearDown() override { delete_critical(info_.sysflags_critical); }

  DaemonInfo info_{};
};

TEST_F(SysFlags, SetAndResetTouchOnlyTheirBits) {
  set_sysflags(&info_, 0xFF);
  reset_sysflags(&info_, kSysLinkUp);
  EXPECT_EQ(is_sysflags(&info_, 0xFFFFFFFF), 0xFBu);
  EXPECT_EQ(is_sysflags(&info_, kSysLinkUp | kSysClient), static_cast<std::uint32_t>(kSysClient));
}

// Every bit the daemon sets can be cleared again: a bit that outlives its
// event (a cancel's, a job's) changes what every later job does.
TEST_F(SysFlags, EveryBitTheDaemonUsesCanBeCleared) {
  for (std::uint32_t bit = 1; bit != 0 && bit <= kSysAllFlags; bit <<= 1) {
    if ((kSysAllFlags & bit) == 0) continue;
    SCOPED_TRACE(bit);
    set_sysflags(&info_, kSysAllFlags);
    reset_sysflags(&info_, bit);
    EXPECT_EQ(is_sysflags(&info_, 0xFFFFFFFF), kSysAllFlags & ~bit);
  }
  reset_sysflags(&info_, kSysAllFlags);
  EXPECT_EQ(is_sysflags(&info_, 0xFFFFFFFF), 0u);
}

struct WaitCase {
  const char* name;
  std::uint32_t flags;
  std::uint32_t first;
  std::uint32_t second;
  int mode;
  int expected;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name;
}

class WaitSysflags : public SysFlags, public ::testing::WithParamInterface<WaitCase> {};

// Conditions that hold return at once; those that do not, after the time.
// A wait that must return at once gets a long time, which no delay of a
// loaded machine comes near.
TEST_P(WaitSysflags, ReturnsByCondition) {
  const WaitCase& c = GetParam();
  set_sysflags(&info_, c.flags);
  const bool at_once = c.expected == 0 || (c.mode != 0 && c.mode != 1);
  auto start = Clock::now();
  EXPECT_EQ(wait_sysflags(&info_, c.first, c.second, at_once ? 30 : 1, c.mode), c.expected);
  if (at_once) {
    EXPECT_LT(ms_since(start), 10000);
  } else {
    EXPECT_GE(ms_since(start), 990);
    EXPECT_LT(ms_since(start), 11000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, WaitSysflags,
    ::testing::Values(WaitCase{"WorkQuit", kSysQuit, 0, 0x39, 1, 0},
                      WaitCase{"WorkClient", kSysClient, 0, 0x39, 1, 0},
                      WaitCase{"WorkPrinting", kSysPrinting | kSysLinkUp, 0, 0x39, 1, 0},
                      WaitCase{"WorkJobEnd", kSysJobEnd, 0, 0x39, 1, 0},
                      WaitCase{"NoWork", kSysLinkUp | kSysDeviceCycle, 0, 0x39, 1, 1},
                      WaitCase{"IdleNow", kSysLinkUp, 0x38, 0, 0, 0},
                      WaitCase{"StillBusy", kSysClient, 0x38, 0, 0, 1},
                      WaitCase{"AllOfSecond", kSysLinkUp | kSysClient, 0, 0x0C, 0, 0},
                      WaitCase{"NotAllOfSecond", kSysLinkUp, 0, 0x0C, 0, 1},
                      WaitCase{"NotAllOfFirst", kSysJobEnd, 0x60, 0, 1, 0},
                      WaitCase{"AllOfFirst", 0x60, 0x60, 0, 1, 1}, WaitCase{"Mode2", 0, 0, 0, 2, 1},
                      WaitCase{"ModeMinus1", 0xFF, 0, 0xFF, -1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SysFlags, UnlimitedWaitEndsWhenEitherBitClears) {
  set_sysflags(&info_, kSysJobEnd | kSysCancelNoReset);
  // Before the clearer starts, whose sleeps the wait is measured against.
  auto start = Clock::now();
  std::thread clearer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    set_sysflags(&info_, kSysLinkUp);  // a change that does not end the wait
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reset_sysflags(&info_, kSysCancelNoReset);
  });
  EXPECT_EQ(wait_sysflags(&info_, 96, 0, 0, 1), 0);
  EXPECT_GE(ms_since(start), 140);
  EXPECT_EQ(is_sysflags(&info_, kSysCancelNoReset), 0u) << "the wait ended before the bit cleared";
  clearer.join();
}

TEST_F(SysFlags, WaiterWakesOnTheChange) {
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    set_sysflags(&info_, kSysClient);
  });
  auto start = Clock::now();
  EXPECT_EQ(wait_sysflags(&info_, 0, 0x39, 30, 1), 0);
  EXPECT_LT(ms_since(start), 10000);  // not the wait's 30 s
  setter.join();
}

TEST(BinarySemaphore, IsNotTiedToAThread) {
  SemObj* sem = init_critical();
  ASSERT_NE(sem, nullptr);
  enter_critical(sem);
  std::atomic<bool> entered{false};
  std::thread second([&] {
    enter_critical(sem);
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  // Released by a thread that did not take it.
  std::thread releaser([&] { leave_critical(sem); });
  releaser.join();
  second.join();
  EXPECT_TRUE(entered);
  leave_critical(sem);
  delete_critical(sem);
}

TEST(DaemonThread, RunsTheFunctionAndIsJoinedOnce) {
  static std::atomic<int> runs{0};
  auto body = [](void* arg) -> void* {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runs += *static_cast<int*>(arg);
    return nullptr;
  };
  int step = 3;
  ThreadHandle* handle = init_thread(body, &step);
  ASSERT_NE(handle, nullptr);
  join_thread(handle);  // returns only after the body ran
  EXPECT_EQ(runs.load(), 3);
}

using FatalCheckDeathTest = SysFlags;

TEST_F(FatalCheckDeathTest, MisuseEndsTheDaemon) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(enter_critical(nullptr), "zutd: fatal");
  EXPECT_DEATH(join_thread(nullptr), "zutd: fatal");
  DaemonInfo no_lock{};
  EXPECT_DEATH(set_sysflags(&no_lock, kSysQuit), "zutd: fatal");
}

}  // namespace
