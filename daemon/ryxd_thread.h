// Flag word and locks shared by the daemon's threads.
//
// `sysflags` lives in DaemonInfo and changes only under `sysflags_critical`;
// every change wakes all waiters, which re-test their condition. The binary
// semaphore is not tied to a thread: one thread may take it, another release
// it. Misuse (a null lock, a failed pthread call) ends the daemon.
#ifndef VRK_DAEMON_RYXD_THREAD_H
#define VRK_DAEMON_RYXD_THREAD_H

#include <pthread.h>

#include <cstdint>

struct DaemonInfo;

// Binary semaphore; `sysflags_critical` is one too and uses only its mutex
// and condition.
struct SemObj {
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // on the monotonic clock
  int busy;             // 0 free, 1 taken
};

struct ThreadHandle {
  pthread_t thread;
};

// The bits of `sysflags`.
enum SysFlag : std::uint32_t {
  kSysQuit = 1,
  kSysDeviceCycle = 2,
  kSysLinkUp = 4,
  kSysClient = 8,
  kSysPrinting = 16,
  kSysJobEnd = 32,
  kSysCancelNoReset = 64,
  // A printer command waits for the server's printer thread: set by the
  // server, cleared by that thread.
  kSysPrinterCommand = 128,
  // The FIFO door has handed a job's FIFO to the pump: set by the door,
  // cleared by the pump as it takes the FIFOs.
  kSysFifoJob = 256,
  // The job in front waits for a job end's window to end: work for the
  // device loop, so that the window's link stays for it. Set and cleared
  // by the pump.
  kSysJobHeld = 512,
  // A job's stream stopped short of its end: the printer is to be reset
  // before the next job. Set by the pump with the job end, taken by the
  // server's printer thread, which joins it to the reset of a cancel.
  kSysResetOwed = 1024,
  // A printer reset waits to be written: set and cleared by the server's
  // printer thread. No job's bytes go meanwhile, or the reset would land
  // inside them.
  kSysResetPending = 2048,
};

// Every bit the daemon uses: what a reset can clear.
constexpr std::uint32_t kSysAllFlags = kSysQuit | kSysDeviceCycle | kSysLinkUp | kSysClient |
                                       kSysPrinting | kSysJobEnd | kSysCancelNoReset |
                                       kSysPrinterCommand | kSysFifoJob | kSysJobHeld |
                                       kSysResetOwed | kSysResetPending;

// The job end and what a cancel adds to it: cleared together when the job
// end is over.
constexpr std::uint32_t kSysJobEndBits = kSysJobEnd | kSysCancelNoReset;

// The bits of `mask` that are set, read without the lock.
std::uint32_t is_sysflags(DaemonInfo* p_info, std::uint32_t mask);
void set_sysflags(DaemonInfo* p_info, std::uint32_t bits);
void reset_sysflags(DaemonInfo* p_info, std::uint32_t bits);

// Mode 0 waits until no bit of `first` is set and every bit of `second` is;
// mode 1 until not every bit of `first` is set or some bit of `second` is.
// `seconds` 0 waits without limit. Returns 0 when the condition holds, 1 on
// time-out, on a failed timed wait and at once for any other mode.
int wait_sysflags(DaemonInfo* p_info, std::uint32_t first, std::uint32_t second, int seconds,
                  int mode);
// The same with the time in milliseconds (0 = without limit).
int wait_sysflags_ms(DaemonInfo* p_info, std::uint32_t first, std::uint32_t second, std::int64_t ms,
                     int mode);

SemObj* init_critical();  // null when memory is short
void enter_critical(SemObj* p_semobj);
void leave_critical(SemObj* p_semobj);
void delete_critical(SemObj* p_semobj);

// Starts `function(argument)` on a joinable thread; null when the handle
// cannot be allocated. Each handle must be given to join_thread once.
ThreadHandle* init_thread(void* (*function)(void*), void* argument);
void join_thread(ThreadHandle* handle);

#endif  // VRK_DAEMON_RYXD_THREAD_H
