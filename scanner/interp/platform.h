// Platform functions of the scanner interpreter: clock, sleep, zeroed
// allocation, word packers and text helpers, in the shape the device
// classes were written against.
//
// Time and allocation go through two replaceable seams. By default they
// are the real ones; tests put a simulated clock in, so that the long waits
// of the device classes (30 s, 60 s, 15 s, 1 s) cost no wall time, and an
// allocator that can fail or count.
#ifndef VRK_SCANNER_INTERP_PLATFORM_H
#define VRK_SCANNER_INTERP_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace rulak {

// The five-integer local time record.
struct LocalTime {
  std::int32_t dst_flag;
  std::int32_t millis;        // 0..999
  std::int32_t seconds_low;   // seconds since 1970
  std::int32_t seconds_high;  // sign extension of the seconds
  std::int32_t minutes_west;  // time zone, minutes west of UTC
};
static_assert(sizeof(LocalTime) == 20, "five 32-bit integers");

// Where the library reads time and sleeps.
class PlatformClock {
 public:
  virtual ~PlatformClock() = default;
  // Milliseconds of a clock that never steps; every wait measures with it.
  virtual std::uint64_t MonotonicMs() = 0;
  // Wall-clock time since 1970.
  virtual std::uint64_t WallMs() = 0;
  // Returns what nanosleep would: 0, or -1 when interrupted.
  virtual int Sleep(std::uint32_t ms) = 0;
};

// Installs `clock` (nullptr: the real one) and returns the previous one.
PlatformClock* SetPlatformClock(PlatformClock* clock);
PlatformClock& CurrentClock();

// Where AllocZeroed and FreeBlock get their memory.
class PlatformAllocator {
 public:
  virtual ~PlatformAllocator() = default;
  virtual void* Allocate(std::size_t size) = 0;  // zero-filled, or nullptr
  virtual void Release(void* block) = 0;
};

// Installs `allocator` (nullptr: malloc) and returns the previous one.
PlatformAllocator* SetPlatformAllocator(PlatformAllocator* allocator);

// The clock's monotonic milliseconds; waits take wrap-free differences of it.
inline std::uint64_t MonotonicMs() {
  return CurrentClock().MonotonicMs();
}

// Wall-clock milliseconds wrapping at 2^32. Kept for the callers that want
// a tick stamp; no wait is measured with it.
std::uint32_t TickCountMs();
// Fills `now`; a null record sets errno to EINVAL and returns -1.
int LocalTimeNow(LocalTime* now);
// Sleeps ms / 1000 seconds and the rest in nanoseconds.
int SleepMs(std::uint32_t ms);
// The nanosleep interval SleepMs asks for.
timespec SleepInterval(std::uint32_t ms);

// A zero-filled block of `size` bytes or nullptr; the other arguments are
// the flags of the interface it imitates and are ignored.
void* AllocZeroed(std::uint32_t flags, std::uint32_t size, std::uint32_t, std::uint32_t);
// Frees `block`; returns -1 (non-zero: success).
int FreeBlock(void* block, std::uint32_t, std::uint32_t);
void ZeroFill(void* block, std::uint32_t length);

constexpr std::uint32_t MakeLong(std::uint16_t low, std::uint16_t high) {
  return static_cast<std::uint32_t>(high) << 16 | low;
}
constexpr std::uint16_t MakeWord(std::uint8_t low, std::uint8_t high) {
  return static_cast<std::uint16_t>(high << 8 | low);
}
constexpr std::uint16_t LowWord(std::uint32_t v) {
  return static_cast<std::uint16_t>(v);
}
constexpr std::uint16_t HighWord(std::uint32_t v) {
  return static_cast<std::uint16_t>(v >> 16);
}
constexpr std::uint8_t LowByte(std::uint16_t v) {
  return static_cast<std::uint8_t>(v);
}
constexpr std::uint8_t HighByte(std::uint16_t v) {
  return static_cast<std::uint8_t>(v >> 8);
}

void DebugPrint(const char* text);

int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, std::uint32_t n);
int CompareText(const char* a, const char* b);
std::uint32_t TextLength(const char* text);
char* CopyText(char* dst, const char* src);
char* CopyTextN(char* dst, const char* src, std::uint32_t n);
char* AppendText(char* dst, const char* src);

// A working buffer: the caller's when it holds `need` bytes, else a zeroed
// block of its own from AllocZeroed, freed with the holder. data() is null
// when that allocation failed.
class WorkBuffer {
 public:
  WorkBuffer(std::uint8_t* buf, std::uint32_t buflen, std::uint64_t need) {
    if (buf && buflen >= need) {
      data_ = buf;
    } else if (need <= 0xFFFFFFFFu) {
      own_ = static_cast<std::uint8_t*>(AllocZeroed(0, static_cast<std::uint32_t>(need), 4096, 1));
      data_ = own_;
    }
  }
  explicit WorkBuffer(std::uint64_t need) : WorkBuffer(nullptr, 0, need) {}
  ~WorkBuffer() { FreeBlock(own_, 0, 0x8000); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  std::uint8_t* data() const { return data_; }
  bool own() const { return own_ != nullptr; }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint8_t* own_ = nullptr;
};

// Copies at most `n` bytes of `src` into `dst` (capacity `n` + 1), stopping
// at a zero byte, and terminates it. Device text has no terminating zero,
// so it is only ever copied through this.
void CopyBounded(char* dst, const std::uint8_t* src, std::size_t n);

}  // namespace rulak

#endif  // VRK_SCANNER_INTERP_PLATFORM_H
