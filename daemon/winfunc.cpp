// Windows-style events, threads, sections and device I/O on POSIX.
#include "daemon/winfunc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "daemon/fatal.h"
#include "daemon/monotonic.h"
#include "daemon/timing.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro and Clang through __has_feature, so both tests
// lead to the same switch.
#define ZUTD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUTD_ASAN 1
#endif
#endif
#ifdef ZUTD_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

const DeviceTiming kDefaultDeviceTiming{};
const D4Timing kDefaultD4Timing{};
// The setters swap these pointers and never copy what they point to, so a timing object has to
// outlive its time in force.
std::atomic<const DeviceTiming*> g_device_timing{&kDefaultDeviceTiming};
std::atomic<const D4Timing*> g_d4_timing{&kDefaultD4Timing};
const DaemonTiming kDefaultDaemonTiming{};
std::atomic<const DaemonTiming*> g_daemon_timing{&kDefaultDaemonTiming};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds use far more stack per frame, so ThreadCreate raises every request to at least
// 1 MiB here; a value of 0 leaves the request alone.
constexpr std::size_t kMinStack = 1 << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr std::size_t kMinStack = 1 << 20;
#else
constexpr std::size_t kMinStack = 0;
#endif
#else
constexpr std::size_t kMinStack = 0;
#endif

// Carries two values through the single argument of pthread_create. ThreadCreate allocates it and
// the new thread frees it.
struct ThreadStart {
  void* (*function)(void*);
  void* argument;
};

#ifdef ZUTD_ASAN
// A cancelled thread's frames are unwound without their epilogues, which
// would have cleared the address sanitizer's marks on their locals; the
// whole stack is cleared before the unwinding goes on, so that what runs
// on it afterwards is not taken for an overflow.
void clear_stack_marks() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &base, &size) == 0) __asan_unpoison_memory_region(base, size);
  pthread_attr_destroy(&attr);
}
#else
void clear_stack_marks() {}
#endif

// The start block is copied and freed before the function runs, because the function may end by
// cancellation or ThreadExit and never return here.
void* thread_start(void* arg) {
  const ThreadStart start = *static_cast<ThreadStart*>(arg);
  std::free(arg);
  try {
    return start.function(start.argument);
  } catch (...) {  // a cancellation's unwinding: it has to go on
    clear_stack_marks();
    // With glibc, cancellation and pthread_exit unwind the stack like an exception, and swallowing
    // that aborts the process. An ordinary exception passes through here as well.
    throw;
  }
}

// The timed loops below depend on this: on a blocking descriptor, read or write could sleep past
// the deadline instead of returning EAGAIN.
void make_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Waits up to `ms` for `events`: 1 ready, 0 time-out, -1 failure; the
// events that came go to `revents` when it is given.
int wait_ready(int fd, short events, std::int64_t ms, short* revents = nullptr) {
  // The deadline is fixed once, so a signal that interrupts poll does not start the wait afresh.
  // Even with no time left, poll still runs once with 0 and reports what is ready now.
  std::int64_t deadline = mono_now_ms() + ms;
  for (;;) {
    std::int64_t left = deadline - mono_now_ms();
    if (left < 0) left = 0;
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (revents != nullptr) *revents = p.revents;
    // A hang-up or error also counts as ready; the caller's next read or write, or its look at
    // `revents`, finds out which. Only an invalid descriptor is a failure here.
    if (r > 0) return (p.revents & POLLNVAL) ? -1 : 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// One read attempt: bytes read, 0 at end of data, -1 failed or timed out.
long read_within(int fd, void* buffer, int size, std::int64_t ms) {
  std::int64_t deadline = mono_now_ms() + ms;
  for (;;) {
    ssize_t n = read(fd, buffer, static_cast<size_t>(size));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    std::int64_t left = deadline - mono_now_ms();
    if (left <= 0 || wait_ready(fd, POLLIN, left) <= 0) return -1;
  }
}

// One write attempt: bytes written (at least one), or -1.
long write_within(int fd, const void* data, int size, std::int64_t ms) {
  std::int64_t deadline = mono_now_ms() + ms;
  for (;;) {
    ssize_t n = write(fd, data, static_cast<size_t>(size));
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    std::int64_t left = deadline - mono_now_ms();
    if (left <= 0 || wait_ready(fd, POLLOUT, left) <= 0) return -1;
  }
}

}  // namespace

const DeviceTiming& device_timing() {
  // The acquire load pairs with the setter's release store, so a thread that sees the new pointer
  // also sees the values filled in before it was set.
  return *g_device_timing.load(std::memory_order_acquire);
}

void set_device_timing(const DeviceTiming* timing) {
  g_device_timing.store(timing ? timing : &kDefaultDeviceTiming, std::memory_order_release);
}

const D4Timing& d4_timing() {
  return *g_d4_timing.load(std::memory_order_acquire);
}

void set_d4_timing(const D4Timing* timing) {
  g_d4_timing.store(timing ? timing : &kDefaultD4Timing, std::memory_order_release);
}

const DaemonTiming& daemon_timing() {
  return *g_daemon_timing.load(std::memory_order_acquire);
}

void set_daemon_timing(const DaemonTiming* timing) {
  g_daemon_timing.store(timing ? timing : &kDefaultDaemonTiming, std::memory_order_release);
}

// Returns null on failure, after undoing the steps already made. The caller owns the event and
// gives it back through ObjectClose.
WinEvent* EventCreate(int manual_reset, int initially_signalled) {
  WinEvent* event = static_cast<WinEvent*>(std::calloc(1, sizeof(WinEvent)));
  if (event == nullptr) return nullptr;
  if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
    std::free(event);
    return nullptr;
  }
  pthread_condattr_t attr;
  bool cond_made = pthread_condattr_init(&attr) == 0;
  if (cond_made) {
    // Timed waits use the monotonic clock, so setting the system time neither shortens nor
    // stretches them; the deadline in ObjectWait has to come from the same clock.
    cond_made = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
                pthread_cond_init(&event->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
  }
  if (!cond_made) {
    pthread_mutex_destroy(&event->mutex);
    std::free(event);
    return nullptr;
  }
  event->kind = kWinEvent;
  event->manual_reset = manual_reset ? 1 : 0;
  event->signalled = initially_signalled ? 1 : 0;
  return event;
}

// Returns 0 on success and 1 on failure. The flag keeps the signal for a later wait when nobody is
// waiting, but it does not count: two sets before a wait release one auto-reset wait. The pthread
// calls stand inside ZUTD_CHECK, so that macro must evaluate its argument in every build.
int EventSet(WinEvent* event) {
  if (event == nullptr || pthread_mutex_lock(&event->mutex) != 0) return 1;
  event->signalled = 1;
  ZUTD_CHECK(pthread_cond_signal(&event->cond) == 0);
  ZUTD_CHECK(pthread_mutex_unlock(&event->mutex) == 0);
  return 0;
}

int EventReset(WinEvent* event) {
  if (event == nullptr || pthread_mutex_lock(&event->mutex) != 0) return 1;
  event->signalled = 0;
  ZUTD_CHECK(pthread_mutex_unlock(&event->mutex) == 0);
  return 0;
}

// A timeout of zero or less waits without limit; it is not a quick look at the state. A thread
// object reports signalled at once, whether or not the thread has ended; ObjectClose does the
// joining.
int ObjectWait(WinObject* object, std::int64_t timeout_ms) {
  if (object == nullptr) return kWaitFailed;
  if (object->kind == kWinThread) return kWaitSignalled;
  if (object->kind != kWinEvent) return kWaitFailed;
  WinEvent* event = static_cast<WinEvent*>(object);
  timespec deadline{};
  // Taken before the lock, so time spent getting the mutex counts towards the timeout.
  if (timeout_ms > 0) deadline = mono_deadline(timeout_ms);
  if (pthread_mutex_lock(&event->mutex) != 0) return kWaitFailed;
  int result = kWaitSignalled;
  ++event->blocked;
  // The flag is tested again after each wake-up, because condition variables can wake for no
  // reason and another waiter may have consumed an auto-reset signal first.
  while (!event->signalled) {
    int rc = timeout_ms > 0 ? pthread_cond_timedwait(&event->cond, &event->mutex, &deadline)
                            : pthread_cond_wait(&event->cond, &event->mutex);
    if (rc == ETIMEDOUT) {
      result = kWaitTimeout;
      break;
    }
    if (rc != 0) {
      result = kWaitFailed;
      break;
    }
  }
  --event->blocked;
  // Consumed under the same mutex that guards the test, so one signal of an auto-reset event
  // satisfies one waiter. A manual-reset event stays set until EventReset.
  if (result == kWaitSignalled && !event->manual_reset) event->signalled = 0;
  ZUTD_CHECK(pthread_mutex_unlock(&event->mutex) == 0);
  return result;
}

// Returns 1 when something was closed, 0 for null or another kind. The object is freed, so no
// thread may still be using or waiting on an event. For a thread, the call blocks until the thread
// has acted on the cancellation and ended, so a thread cannot close itself this way.
int ObjectClose(WinObject* object) {
  if (object == nullptr) return 0;
  if (object->kind == kWinEvent) {
    WinEvent* event = static_cast<WinEvent*>(object);
    ZUTD_CHECK(pthread_cond_destroy(&event->cond) == 0);
    ZUTD_CHECK(pthread_mutex_destroy(&event->mutex) == 0);
    event->kind = kWinDeleted;
    std::free(event);
    return 1;
  }
  if (object->kind == kWinThread) {
    WinThread* thread = static_cast<WinThread*>(object);
    // A thread that has ended but is not joined yet is still there to be
    // cancelled, so the request cannot fail for a valid thread object.
    pthread_cancel(thread->thread);
    ZUTD_CHECK(pthread_join(thread->thread, nullptr) == 0);
    thread->kind = kWinDeleted;
    std::free(thread);
    return 1;
  }
  return 0;
}

WinThread* ThreadCreate(std::size_t stack_size, void* (*function)(void*), void* argument) {
  ZUTD_CHECK(function != nullptr);
  WinThread* thread = static_cast<WinThread*>(std::calloc(1, sizeof(WinThread)));
  if (thread == nullptr) return nullptr;
  thread->kind = kWinThread;
  thread->word = 0;

  // Never below what the platform and the sanitizers need.
  long platform_min = sysconf(_SC_THREAD_STACK_MIN);
  std::size_t size = stack_size;
  if (platform_min > 0 && size < static_cast<std::size_t>(platform_min)) {
    size = static_cast<std::size_t>(platform_min);
  }
  if (size < kMinStack) size = kMinStack;
  long page = sysconf(_SC_PAGESIZE);
  // Rounds up to whole pages, as some systems refuse other stack sizes: with 4096-byte pages,
  // 20000 becomes 24095 / 4096 = 5 pages, or 20480 bytes.
  if (page > 0) size = (size + page - 1) / page * page;

  auto* start = static_cast<ThreadStart*>(std::calloc(1, sizeof(ThreadStart)));
  if (start == nullptr) {
    std::free(thread);
    return nullptr;
  }
  start->function = function;
  start->argument = argument;
  pthread_attr_t attr;
  ZUTD_CHECK(pthread_attr_init(&attr) == 0);
  ZUTD_CHECK(pthread_attr_setstacksize(&attr, size) == 0);
  // From here on the new thread owns `start`, which may already be freed when this call returns.
  ZUTD_CHECK(pthread_create(&thread->thread, &attr, thread_start, start) == 0);
  pthread_attr_destroy(&attr);
  return thread;
}

// Unlike ObjectClose, this does not wait: the thread may run on to its next cancellation point
// after the return, so whatever it uses has to stay valid until then. The handle itself is gone.
int ThreadCancelFree(WinThread* thread) {
  ZUTD_CHECK(thread != nullptr && thread->kind == kWinThread);
  pthread_cancel(thread->thread);
  ZUTD_CHECK(pthread_detach(thread->thread) == 0);
  thread->kind = kWinDeleted;
  std::free(thread);
  return 1;
}

void ThreadExit() {
  pthread_exit(nullptr);
}

void SectionInit(WinSection* section) {
  ZUTD_CHECK(section != nullptr);
  ZUTD_CHECK(pthread_mutex_init(&section->mutex, nullptr) == 0);
  ZUTD_CHECK(pthread_cond_init(&section->cond, nullptr) == 0);
  section->kind = kWinSection;
  section->busy = 0;
}

// The mutex only guards `busy` and is released before returning; the flag is what holds the
// section. It records no owner, so a thread that enters twice waits for itself.
void SectionEnter(WinSection* section) {
  ZUTD_CHECK(section != nullptr && section->kind == kWinSection);
  ZUTD_CHECK(pthread_mutex_lock(&section->mutex) == 0);
  while (section->busy)
    ZUTD_CHECK(pthread_cond_wait(&section->cond, &section->mutex) == 0);
  section->busy = 1;
  ZUTD_CHECK(pthread_mutex_unlock(&section->mutex) == 0);
}

void SectionLeave(WinSection* section) {
  ZUTD_CHECK(section != nullptr && section->kind == kWinSection);
  ZUTD_CHECK(pthread_mutex_lock(&section->mutex) == 0);
  section->busy = 0;
  // One wake-up is enough, since only one thread can enter. A newcomer may get in before the woken
  // thread, which then finds `busy` set and waits again.
  ZUTD_CHECK(pthread_cond_signal(&section->cond) == 0);
  ZUTD_CHECK(pthread_mutex_unlock(&section->mutex) == 0);
}

// No thread may be inside or waiting. The storage stays with the caller, and the changed kind
// makes a later enter or leave fail its check.
void SectionDelete(WinSection* section) {
  ZUTD_CHECK(section != nullptr && section->kind == kWinSection);
  ZUTD_CHECK(pthread_cond_destroy(&section->cond) == 0);
  ZUTD_CHECK(pthread_mutex_destroy(&section->mutex) == 0);
  section->kind = kWinDeleted;
  section->busy = -1;
}

// Returns 1 with the bytes read, 1 with a count of 0 when the second attempt meets end of data,
// and 0 on failure or time-out. With the default timings a silent device takes about 1000 + 50 +
// 1000 = 2050 ms.
int ReadDevice(int* fd, void* buffer, int size, int* count) {
  if (count != nullptr) *count = 0;
  if (fd == nullptr || *fd < 0 || buffer == nullptr || size < 0) return 0;
  const DeviceTiming& timing = device_timing();
  make_nonblocking(*fd);
  long last = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    last = read_within(*fd, buffer, size, timing.read_wait_ms);
    if (last > 0) {
      if (count != nullptr) *count = static_cast<int>(last);
      return 1;
    }
    if (attempt == 0) DelayMs(timing.read_pause_ms);
  }
  return last == 0 ? 1 : 0;
}

// Returns 1 once at least one byte was taken, so callers have to look at `count` and send the rest
// themselves. A size of 0 is refused, unlike in ReadDevice.
int WriteDevice(int* fd, const void* data, int size, int* count) {
  if (count != nullptr) *count = 0;
  if (fd == nullptr || *fd < 0 || data == nullptr || size <= 0) return 0;
  const DeviceTiming& timing = device_timing();
  make_nonblocking(*fd);
  long written = 0;
  for (int pass = 0; pass < 2 && written <= 0; ++pass) {
    int ready = wait_ready(*fd, POLLOUT, timing.write_ready_ms);
    if (ready < 0) break;
    // A time-out uses up one of the two passes, so a device that never becomes ready costs 2 *
    // 5000 ms by default; a failed wait ends the loop at once.
    if (ready == 0) continue;
    written = write_within(*fd, data, size, timing.write_wait_ms);
  }
  if (written <= 0) return 0;
  // Printer devices, ptys and sockets refuse fsync (EINVAL); the bytes are
  // written all the same, so its result does not decide.
  (void)fsync(*fd);
  if (count != nullptr) *count = static_cast<int>(written);
  return 1;
}

// Returns -1 for a bad descriptor, 0 on time-out, 1 when a read should be tried and 2 on a hang-up
// or error, which wins even if data is also waiting. A negative `ms` checks once without waiting.
int WaitDeviceReadable(int* fd, std::int64_t ms) {
  if (fd == nullptr || *fd < 0) return -1;
  short revents = 0;
  const int r = wait_ready(*fd, POLLIN, ms < 0 ? 0 : ms, &revents);
  if (r == 0) return 0;
  // A printer that was unplugged or reset, or a terminal whose other end
  // closed, says so with a hang-up; a device that only has no data to give
  // (a read finds end of data) does not.
  if (r > 0 && (revents & (POLLHUP | POLLERR)) != 0) return 2;
  // A failed wait is left to the read, which reports it.
  return 1;
}

std::int64_t NowMs() {
  return mono_now_ms();
}

void DelayMs(std::int64_t ms) {
  if (ms <= 0) return;
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the time left back into `t`, so an interrupted sleep resumes with the
  // remainder: 1500 ms starts as 1 s and 500000000 ns.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The block is zeroed and the result is never null. A size of 0 still asks for one byte, because
// calloc may return null for an empty request and the check would take that for a failure.
void* LocalAlloc(unsigned /*flags*/, std::size_t size) {
  void* block = std::calloc(1, size != 0 ? size : 1);
  ZUTD_CHECK(block != nullptr);
  return block;
}

void* AllocBlock(unsigned /*flags*/, std::size_t size) {
  return LocalAlloc(0, size);
}

void ReleaseBlock(void* block) {
  std::free(block);
}

// Method 1 moves from the current position, 2 from the end, and any other value from the start.
// The high half of a distance has to be absent or zero. Returns the new offset, or -1 on failure.
long SetFilePointer(int* fd, long distance, long* distance_high, int method) {
  ZUTD_CHECK(distance_high == nullptr || *distance_high == 0);
  if (fd == nullptr) return -1;
  int whence = method == 1 ? SEEK_CUR : method == 2 ? SEEK_END : SEEK_SET;
  return static_cast<long>(lseek(*fd, static_cast<off_t>(distance), whence));
}
