// The Windows-style calls of winfunc: events, threads, sections, timed
// device reads and writes, clock and memory.
#include "daemon/winfunc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "daemon/timing.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// More than a loaded sanitizer build ever adds to a wait, far less than the
// waits it tells apart.
constexpr std::int64_t kLateMs = 10000;

static_assert(std::is_same<decltype(NowMs()), std::int64_t>::value, "64-bit milliseconds");

// Threads waiting in ObjectWait on `e`, as the event counts them.
int blocked_on(WinEvent* e) {
  pthread_mutex_lock(&e->mutex);
  const int n = e->blocked;
  pthread_mutex_unlock(&e->mutex);
  return n;
}

// Polls until `condition` holds, for at most five seconds.
template <typename Condition>
bool eventually(Condition condition) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(WinEvent, AutoResetReleasesOneWaiterPerSet) {
  WinEvent* e = EventCreate(0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(EventSet(e), 0);
  EXPECT_EQ(ObjectWait(e, 1000), kWaitSignalled);
  // The first wait cleared it: two waiters block, and each set releases
  // one of them.
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  waiters.reserve(2);
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (ObjectWait(e, 10000) == kWaitSignalled) ++released;
    });
  }
  EXPECT_TRUE(eventually([&] { return blocked_on(e) == 2; }));
  EXPECT_EQ(released.load(), 0);
  EventSet(e);
  EXPECT_TRUE(eventually([&] { return released.load() == 1; }));
  EXPECT_EQ(blocked_on(e), 1);
  EventSet(e);
  for (std::thread& t : waiters)
    t.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_EQ(blocked_on(e), 0);
  EXPECT_EQ(ObjectClose(e), 1);
}

TEST(WinEvent, TimesOutAfterTheGivenMilliseconds) {
  WinEvent* e = EventCreate(0, 0);
  auto start = Clock::now();
  EXPECT_EQ(ObjectWait(e, 1500), kWaitTimeout);
  EXPECT_GE(ms_since(start), 1500);
  EXPECT_LT(ms_since(start), 1500 + kLateMs);
  ObjectClose(e);
}

TEST(WinEvent, ManualResetStaysSignalledUntilReset) {
  WinEvent* e = EventCreate(1, 1);
  EXPECT_EQ(ObjectWait(e, 100), kWaitSignalled);
  EXPECT_EQ(ObjectWait(e, 100), kWaitSignalled);
  EXPECT_EQ(EventReset(e), 0);
  EXPECT_EQ(ObjectWait(e, 30), kWaitTimeout);
  ObjectClose(e);
}

TEST(WinEvent, SignalledAutoResetEventIsALock) {
  WinEvent* lock = EventCreate(0, 1);
  EXPECT_EQ(ObjectWait(lock, 100), kWaitSignalled);  // taken
  EXPECT_EQ(ObjectWait(lock, 30), kWaitTimeout);     // busy
  EventSet(lock);                                    // released
  EXPECT_EQ(ObjectWait(lock, 100), kWaitSignalled);
  ObjectClose(lock);
}

TEST(WinObjects, KindsDecideWaitAndClose) {
  EXPECT_EQ(EventSet(nullptr), 1);
  EXPECT_EQ(ObjectWait(nullptr, 10), kWaitFailed);
  WinSection section;
  SectionInit(&section);
  EXPECT_EQ(section.kind, kWinSection);
  EXPECT_EQ(ObjectWait(&section, 10), kWaitFailed);
  EXPECT_EQ(ObjectClose(&section), 0);
  SectionDelete(&section);
  EXPECT_EQ(section.kind, kWinDeleted);
  EXPECT_EQ(section.busy, -1);
}

// Counts its steps while it sleeps for a minute; each step is a place
// where a cancellation acts, and it holds nothing one would have to undo.
void* sleep_long(void* arg) {
  auto* steps = static_cast<std::atomic<int>*>(arg);
  for (int i = 0; i < 6000; ++i) {
    steps->fetch_add(1);
    DelayMs(10);
  }
  return nullptr;
}

TEST(WinThread, IsReadyAtOnceAndCloseCancelsAWaitingThread) {
  std::atomic<int> steps{0};
  WinThread* t = ThreadCreate(16 * 1024, sleep_long, &steps);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, kWinThread);
  EXPECT_EQ(t->word, 0);
  auto start = Clock::now();
  EXPECT_EQ(ObjectWait(t, 0), kWaitSignalled);  // even while it runs
  EXPECT_LT(ms_since(start), kLateMs);
  // Cancelled in its sleep and joined: not the minute it would sleep.
  EXPECT_EQ(ObjectClose(t), 1);
  EXPECT_LT(ms_since(start), kLateMs);
  EXPECT_LT(steps.load(), 6000);
}

TEST(WinThread, CloseJoinsAThreadThatHoldsCancellationOff) {
  static std::atomic<bool> release{false};
  static std::atomic<int> ended{0};
  release = false;
  ended = 0;
  WinThread* t = ThreadCreate(
      16 * 1024,
      [](void*) -> void* {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        while (!release)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ended;
        return nullptr;
      },
      nullptr);
  ASSERT_NE(t, nullptr);
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  EXPECT_EQ(ObjectClose(t), 1);  // waits for the thread's own end
  EXPECT_EQ(ended.load(), 1);
  releaser.join();
}

TEST(WinThread, CancelFreeEndsTheThreadWithoutWaitingForIt) {
  static std::atomic<int> steps{0};  // the detached thread may outlive a local
  steps = 0;
  WinThread* t = ThreadCreate(16 * 1024, sleep_long, &steps);
  ASSERT_NE(t, nullptr);
  while (steps.load() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto start = Clock::now();
  const int at_cancel = steps.load();
  EXPECT_EQ(ThreadCancelFree(t), 1);
  EXPECT_LT(ms_since(start), kLateMs);  // not the minute it would sleep
  // The thread stops at its next sleep: it counts no more, but for the step
  // it may have been in.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int stopped = steps.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(steps.load(), stopped);
  EXPECT_LE(stopped, at_cancel + 1);
}

TEST(WinSection, ExcludesOtherThreads) {
  WinSection section;
  SectionInit(&section);
  long counter = 0;
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        SectionEnter(&section);
        long v = counter;
        counter = v + 1;
        SectionLeave(&section);
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(counter, 8000);
  SectionDelete(&section);
}

// A pair of connected sockets: [0] is the device, [1] the far end.
struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
};

class DeviceIo : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    timing_.read_wait_ms = 100;
    timing_.read_pause_ms = 20;
    timing_.write_ready_ms = 150;
    timing_.write_wait_ms = 50;
    set_device_timing(&timing_);
  }
  void TearDown() override { set_device_timing(nullptr); }
  DeviceTiming timing_;
};

TEST_F(DeviceIo, ReadReturnsWhatIsThere) {
  SocketPair p;
  ASSERT_EQ(write(p.fd[1], "abcdef", 6), 6);
  char buffer[4];
  int count = -1;
  EXPECT_EQ(ReadDevice(&p.fd[0], buffer, 4, &count), 1);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(ReadDevice(&p.fd[0], buffer, 4, &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  // Without a count: success unless the read failed.
  ASSERT_EQ(write(p.fd[1], "g", 1), 1);
  EXPECT_EQ(ReadDevice(&p.fd[0], buffer, 4, nullptr), 1);
}

TEST_F(DeviceIo, ReadOfSilentDeviceFailsAfterTwoAttempts) {
  // Attempts long enough that a third one stands out of a loaded machine's
  // delays.
  timing_.read_wait_ms = 1000;
  timing_.read_pause_ms = 200;
  SocketPair p;
  char buffer[16];
  int count = -1;
  auto start = Clock::now();
  EXPECT_EQ(ReadDevice(&p.fd[0], buffer, 16, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_GE(ms_since(start), 2 * 1000 + 200 - 5);  // poll() counts whole milliseconds
  EXPECT_LT(ms_since(start), 3 * 1000 + 200);
  EXPECT_EQ(ReadDevice(&p.fd[0], buffer, 16, nullptr), 0);
}

TEST_F(DeviceIo, ReadAtEndOfDataSucceedsWithNothing) {
  SocketPair p;
  shutdown(p.fd[1], SHUT_WR);
  char buffer[16];
  int count = -1;
  EXPECT_EQ(ReadDevice(&p.fd[0], buffer, 16, &count), 1);
  EXPECT_EQ(count, 0);
}

TEST_F(DeviceIo, ReadOfBadDescriptorFails) {
  int bad = -1;
  char buffer[4];
  int count = -1;
  EXPECT_EQ(ReadDevice(&bad, buffer, 4, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ReadDevice(nullptr, buffer, 4, &count), 0);
}

// A read in a second thread times out by itself while the main thread sits
// in a wait of its own: no signal has to find the reader. Real timing.
TEST(DeviceIoRealTiming, SilentReadInAThreadTimesOutAfterAbout2050Ms) {
  SocketPair p;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int result = -1;
  int count = -1;
  std::int64_t took = 0;
  std::thread reader([&] {
    char buffer[16];
    auto start = Clock::now();
    int r = ReadDevice(&p.fd[0], buffer, 16, &count);
    took = ms_since(start);
    std::lock_guard<std::mutex> lock(m);
    result = r;
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(4), [&] { return done; }));
  }
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(count, 0);
  EXPECT_GE(took, 2045);
  EXPECT_LT(took, 3000);  // not a third attempt's 3.1 s
}

TEST_F(DeviceIo, WriteToDeviceThatNeverTakesDataFailsAfterTwoPasses) {
  SocketPair p;
  int one = 4096;
  setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &one, sizeof one);
  fcntl(p.fd[0], F_SETFL, O_NONBLOCK);
  std::vector<char> fill(4096, 'x');
  while (write(p.fd[0], fill.data(), fill.size()) > 0) {
  }
  // Passes long enough that a third one stands out of a loaded machine's
  // delays.
  timing_.write_ready_ms = 1000;
  int count = -1;
  auto start = Clock::now();
  EXPECT_EQ(WriteDevice(&p.fd[0], "abc", 3, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_GE(ms_since(start), 2 * 1000 - 5);
  EXPECT_LT(ms_since(start), 3 * 1000);
}

TEST_F(DeviceIo, PartialWriteIsASuccess) {
  SocketPair p;
  int small = 4096;
  setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<char> big(1 << 20, 'y');
  int count = -1;
  EXPECT_EQ(WriteDevice(&p.fd[0], big.data(), static_cast<int>(big.size()), &count), 1);
  EXPECT_GT(count, 0);
  EXPECT_LT(count, static_cast<int>(big.size()));
}

TEST_F(DeviceIo, FsyncRefusedByTheDeviceIsNotAFailedWrite) {
  SocketPair p;
  ASSERT_EQ(fsync(p.fd[0]), -1);  // sockets refuse it
  ASSERT_EQ(errno, EINVAL);
  int count = -1;
  EXPECT_EQ(WriteDevice(&p.fd[0], "abc", 3, &count), 1);
  EXPECT_EQ(count, 3);

  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios tio;
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  ASSERT_EQ(fsync(slave), -1);  // so do ptys
  EXPECT_EQ(WriteDevice(&slave, "abc", 3, &count), 1);
  EXPECT_EQ(count, 3);
  char back[3];
  EXPECT_EQ(read(master, back, 3), 3);
  close(master);
  close(slave);
}

TEST(Clock, NowIsMonotonicAndDelaySleeps) {
  std::int64_t before = NowMs();
  DelayMs(30);
  std::int64_t after = NowMs();
  EXPECT_GE(after - before, 30);
  EXPECT_LT(after - before, kLateMs);  // not seconds
  DelayMs(0);
  DelayMs(-5);
}

TEST(Memory, BlocksAreZeroFilled) {
  auto* p = static_cast<unsigned char*>(AllocBlock(0, 4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; ++i)
    ASSERT_EQ(p[i], 0) << i;
  ReleaseBlock(p);
  void* empty = LocalAlloc(0, 0);
  EXPECT_NE(empty, nullptr);
  ReleaseBlock(empty);
}

TEST(FilePointer, SeeksOnTheDescriptor) {
  char path[] = "/tmp/winfunc-seek-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "0123456789", 10), 10);
  EXPECT_EQ(SetFilePointer(&fd, 4, nullptr, 0), 4);
  EXPECT_EQ(SetFilePointer(&fd, 2, nullptr, 1), 6);
  long high = 0;
  EXPECT_EQ(SetFilePointer(&fd, -1, &high, 2), 9);
  close(fd);
  unlink(path);
}

TEST(WinFuncDeathTest, FatalChecksStayOnInRelease) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Out of memory ends the daemon (the sanitizers' allocator may report it
  // first, in its own words).
  EXPECT_DEATH(LocalAlloc(0, static_cast<std::size_t>(-1) / 2),
               "zutd: fatal|allocation-size-too-big|requested allocation size");
  int fd = 0;
  long high = 1;
  EXPECT_DEATH(SetFilePointer(&fd, 0, &high, 0), "zutd: fatal");
  EXPECT_DEATH(SectionEnter(nullptr), "zutd: fatal");
}

}  // namespace
