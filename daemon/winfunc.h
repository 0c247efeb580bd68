// The Windows-style calls the IEEE 1284.4 engine is written against: events
// with millisecond time-outs, thread objects, critical sections, timed
// device reads and writes, the clock and zeroed allocation, on POSIX
// threads and descriptors.
#ifndef VRK_DAEMON_WINFUNC_H
#define VRK_DAEMON_WINFUNC_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Every object starts with its kind.
enum WinKind : std::uint8_t {
  kWinEvent = 0,
  kWinThread = 1,
  kWinSection = 2,
  kWinDeleted = 255,
};

struct WinObject {
  std::uint8_t kind;
};

struct WinEvent : WinObject {
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // on the monotonic clock
  int manual_reset;     // 0 = auto-reset
  int signalled;        // 0 or 1
  int blocked;          // threads waiting in ObjectWait for the signal
};

struct WinThread : WinObject {
  pthread_t thread;
  int word;  // 0 from creation on
};

struct WinSection : WinObject {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int busy;  // 0 free, 1 taken, -1 deleted
};

// Results of ObjectWait.
constexpr int kWaitSignalled = 0;
constexpr int kWaitTimeout = 258;
constexpr int kWaitFailed = -1;

// Null when memory, the mutex or the condition cannot be had.
WinEvent* EventCreate(int manual_reset, int initially_signalled);
// Signals and wakes one waiter; 0, or 1 for a null event.
int EventSet(WinEvent* event);
int EventReset(WinEvent* event);

// Waits for an event (0 = without limit); a thread object is ready at once.
// An auto-reset event is cleared by the wait that sees it, so an event made
// signalled serves as a lock that a wait takes and a set releases.
int ObjectWait(WinObject* object, std::int64_t timeout_ms);

// Event: destroys it. Thread: cancels it (a thread that has ended, or that
// holds cancellation off, is not disturbed) and joins it. Frees the object;
// 1, or 0 for another kind.
int ObjectClose(WinObject* object);

// A joinable thread with at least `stack_size` bytes of stack; ObjectClose
// joins it exactly once.
WinThread* ThreadCreate(std::size_t stack_size, void* (*function)(void*), void* argument);
// Cancels the thread and frees its object without waiting for it (the
// thread is detached, so it leaves nothing behind once it ends); 1.
int ThreadCancelFree(WinThread* thread);
[[noreturn]] void ThreadExit();

void SectionInit(WinSection* section);
void SectionEnter(WinSection* section);
void SectionLeave(WinSection* section);
void SectionDelete(WinSection* section);

// Device reads and writes wait with poll(), never with an alarm: an alarm
// reaches some thread of the process, not necessarily the one that waits.
// The descriptor is switched to non-blocking mode.
//
// ReadDevice: up to two attempts, each waiting up to a second for data, 50 ms
// apart. With a count: bytes read go to it and the result is 1; when nothing
// came the count is 0 and the result is 1 for end of data, 0 for a failed or
// timed-out read. Without a count: 1 unless the last read failed.
int ReadDevice(int* fd, void* buffer, int size, int* count);
// WriteDevice: up to two passes, each waiting up to 5 s for the device to
// take data and writing within a second. A partial write is a success (the
// caller writes the rest); 1 and the count, or 0 when nothing was written.
int WriteDevice(int* fd, const void* data, int size, int* count);
// Waits up to `ms` for the device to have data (or to report an end or an
// error), without reading: 1 ready, 2 ready and hung up (the far end has
// gone: what it sent before may still be read), 0 not within the time, -1
// no device.
int WaitDeviceReadable(int* fd, std::int64_t ms);

// Milliseconds of the monotonic clock.
std::int64_t NowMs();
void DelayMs(std::int64_t ms);

// Zero-filled blocks; running out of memory ends the daemon.
void* LocalAlloc(unsigned flags, std::size_t size);
void* AllocBlock(unsigned flags, std::size_t size);
void ReleaseBlock(void* block);

// A seek on the descriptor (method 0 beginning, 1 current, 2 end). Distances
// beyond 32 bits are refused.
long SetFilePointer(int* fd, long distance, long* distance_high, int method);

#endif  // VRK_DAEMON_WINFUNC_H
