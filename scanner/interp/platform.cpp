// Platform functions of the scanner interpreter on Linux.

#include "scanner/interp/platform.h"

#include <strings.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rulak {
namespace {

// The interface these functions imitate read a switch from the environment
// on every call; its value changes nothing here.
inline void read_silence_switch() {
  (void)std::getenv("SILENCE_WRAPPER");
}

// The default clock. Waits use the monotonic reading because the wall clock can jump when the
// system time is set.
class RealClock final : public PlatformClock {
 public:
  std::uint64_t MonotonicMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  }
  std::uint64_t WallMs() override {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<std::uint64_t>(tv.tv_sec) * 1000u +
           static_cast<std::uint64_t>(tv.tv_usec) / 1000u;
  }
  int Sleep(std::uint32_t ms) override {
    const timespec ts = SleepInterval(ms);
    // The remaining time is not asked for, so a signal ends the sleep early with -1 and the caller
    // cannot tell how much was left.
    return nanosleep(&ts, nullptr);
  }
};

// The default allocator. It clears each block itself because AllocZeroed passes the block on
// without zeroing it.
class MallocAllocator final : public PlatformAllocator {
 public:
  void* Allocate(std::size_t size) override {
    void* p = std::malloc(size);
    if (p) std::memset(p, 0, size);
    return p;
  }
  void Release(void* block) override { std::free(block); }
};

RealClock g_real_clock;
MallocAllocator g_malloc;
// These pointers are never null, as the setters put the default back for nullptr, so callers use
// them unchecked. Installed objects are not owned and must outlive their use.
PlatformClock* g_clock = &g_real_clock;
PlatformAllocator* g_allocator = &g_malloc;

}  // namespace

PlatformClock* SetPlatformClock(PlatformClock* clock) {
  PlatformClock* old = g_clock;
  g_clock = clock ? clock : &g_real_clock;
  // The default is reported as nullptr, so handing the returned value back to the setter restores
  // whatever was there before.
  return old == &g_real_clock ? nullptr : old;
}

PlatformClock& CurrentClock() {
  return *g_clock;
}

// Blocks go to the allocator installed when they are freed, not the one that made them, so swap
// only while no block is outstanding.
PlatformAllocator* SetPlatformAllocator(PlatformAllocator* allocator) {
  PlatformAllocator* old = g_allocator;
  g_allocator = allocator ? allocator : &g_malloc;
  return old == &g_malloc ? nullptr : old;
}

std::uint32_t TickCountMs() {
  read_silence_switch();
  return static_cast<std::uint32_t>(g_clock->WallMs());
}

int LocalTimeNow(LocalTime* now) {
  read_silence_switch();
  if (!now) {
    errno = EINVAL;
    return -1;
  }
  // One reading supplies both seconds and milliseconds, so the two cannot disagree across a second
  // boundary.
  const std::uint64_t ms = g_clock->WallMs();
  const auto seconds = static_cast<std::int64_t>(ms / 1000u);
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&t, &local);
  // A negative tm_isdst means unknown and counts as no daylight time.
  now->dst_flag = local.tm_isdst > 0 ? 1 : 0;
  now->millis = static_cast<std::int32_t>(ms % 1000u);
  now->seconds_low = static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds));
  // Taken from the 64-bit value, not from seconds_low: at 2^31 seconds the low part reads as
  // negative while this stays 0.
  now->seconds_high = seconds < 0 ? -1 : static_cast<std::int32_t>(seconds >> 32);
  // tm_gmtoff is seconds east of UTC and already includes daylight time.
  now->minutes_west = static_cast<std::int32_t>(-local.tm_gmtoff / 60);
  return 0;
}

timespec SleepInterval(std::uint32_t ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000u);
  // The remainder keeps tv_nsec below one second, as nanosleep requires: 1500 ms gives 1 s and
  // 500000000 ns.
  ts.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  return ts;
}

int SleepMs(std::uint32_t ms) {
  read_silence_switch();
  return g_clock->Sleep(ms);
}

void* AllocZeroed(std::uint32_t, std::uint32_t size, std::uint32_t, std::uint32_t) {
  read_silence_switch();
  return g_allocator->Allocate(size);
}

int FreeBlock(void* block, std::uint32_t, std::uint32_t) {
  read_silence_switch();
  // WorkBuffer's destructor passes null when it used the caller's buffer; that skips the release
  // and still returns -1.
  if (block) g_allocator->Release(block);
  return -1;
}

void ZeroFill(void* block, std::uint32_t length) {
  read_silence_switch();
  if (block) std::memset(block, 0, length);
}

void DebugPrint(const char* text) {
  read_silence_switch();
  if (text) std::fputs(text, stderr);
}

// Only the sign of the result has meaning. Unlike ZeroFill and DebugPrint, the comparisons do not
// accept null.
int CompareNoCase(const char* a, const char* b) {
  read_silence_switch();
  return strcasecmp(a, b);
}

int CompareNoCaseN(const char* a, const char* b, std::uint32_t n) {
  read_silence_switch();
  return strncasecmp(a, b, n);
}

int CompareText(const char* a, const char* b) {
  read_silence_switch();
  return std::strcmp(a, b);
}

std::uint32_t TextLength(const char* text) {
  read_silence_switch();
  return static_cast<std::uint32_t>(std::strlen(text));
}

// Nothing limits the copy, so dst needs room for src and its terminating zero.
char* CopyText(char* dst, const char* src) {
  read_silence_switch();
  return std::strcpy(dst, src);
}

char* CopyTextN(char* dst, const char* src, std::uint32_t n) {
  read_silence_switch();
  // With n = 4, "ab" is padded with two zeros, but "abcd" fills dst and leaves no terminator.
  return std::strncpy(dst, src, n);
}

// dst must already be terminated and have room for both texts and one zero.
char* AppendText(char* dst, const char* src) {
  read_silence_switch();
  return std::strcat(dst, src);
}

void CopyBounded(char* dst, const std::uint8_t* src, std::size_t n) {
  std::size_t i = 0;
  // The bound is tested before src[i] is read, so src[n] is never touched. With n = 4 and the
  // bytes A, B, 0, C the loop stops at i = 2 and dst holds "AB".
  for (; i < n && src[i]; ++i)
    dst[i] = static_cast<char>(src[i]);
  dst[i] = '\0';
}

}  // namespace rulak
