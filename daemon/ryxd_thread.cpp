// Flag word, binary semaphores and threads of the daemon.
#include "daemon/ryxd_thread.h"

#include <cstdio>
#include <cstdlib>

#include "daemon/fatal.h"
#include "daemon/monotonic.h"
#include "daemon/ryxd_info.h"

void zutd_fatal(const char* what, const char* file, int line) {
  std::fprintf(stderr, "zutd: fatal: %s (%s:%d)\n", what, file, line);
  std::abort();
}

namespace {

// Mode 1 is the negation of mode 0 with the two masks swapped. With first = kSysLinkUp (4), second
// = kSysQuit (1) and mode 1, flags of 4 keep the caller waiting, while 0 (link lost) or 5 (quit
// asked) ends the wait.
bool flags_hold(std::uint32_t flags, std::uint32_t first, std::uint32_t second, int mode) {
  if (mode == 0) return (flags & first) == 0 && (flags & second) == second;
  return (flags & first) != first || (flags & second) != 0;
}

SemObj* checked_sem(DaemonInfo* p_info) {
  ZUTD_CHECK(p_info != nullptr && p_info->sysflags_critical != nullptr);
  return p_info->sysflags_critical;
}

}  // namespace

std::uint32_t is_sysflags(DaemonInfo* p_info, std::uint32_t mask) {
  ZUTD_CHECK(p_info != nullptr);
  return p_info->sysflags.load(std::memory_order_acquire) & mask;
}

void set_sysflags(DaemonInfo* p_info, std::uint32_t bits) {
  SemObj* sem = checked_sem(p_info);
  // The change is made under the mutex so that it cannot fall between a waiter's test and its
  // sleep, where the broadcast would be missed.
  ZUTD_CHECK(pthread_mutex_lock(&sem->mutex) == 0);
  p_info->sysflags.fetch_or(bits, std::memory_order_acq_rel);
  ZUTD_CHECK(pthread_cond_broadcast(&sem->cond) == 0);
  ZUTD_CHECK(pthread_mutex_unlock(&sem->mutex) == 0);
}

void reset_sysflags(DaemonInfo* p_info, std::uint32_t bits) {
  SemObj* sem = checked_sem(p_info);
  ZUTD_CHECK(pthread_mutex_lock(&sem->mutex) == 0);
  // Bits outside kSysAllFlags survive a reset, even one called with every bit set.
  p_info->sysflags.fetch_and(~(bits & kSysAllFlags), std::memory_order_acq_rel);
  ZUTD_CHECK(pthread_cond_broadcast(&sem->cond) == 0);
  ZUTD_CHECK(pthread_mutex_unlock(&sem->mutex) == 0);
}

int wait_sysflags(DaemonInfo* p_info, std::uint32_t first, std::uint32_t second, int seconds,
                  int mode) {
  // A negative time counts as 0 and so waits without limit. The cast comes before the
  // multiplication, which could overflow an int.
  return wait_sysflags_ms(p_info, first, second,
                          seconds > 0 ? static_cast<std::int64_t>(seconds) * 1000 : 0, mode);
}

int wait_sysflags_ms(DaemonInfo* p_info, std::uint32_t first, std::uint32_t second, std::int64_t ms,
                     int mode) {
  if (mode != 0 && mode != 1) return 1;
  SemObj* sem = checked_sem(p_info);
  const bool timed = ms > 0;
  timespec deadline{};
  // The deadline is fixed once, before the lock is taken, so neither a slow lock nor wake-ups for
  // unrelated flags lengthen the wait.
  if (timed) deadline = mono_deadline(ms);
  ZUTD_CHECK(pthread_mutex_lock(&sem->mutex) == 0);
  int result = 0;
  while (!flags_hold(p_info->sysflags.load(std::memory_order_acquire), first, second, mode)) {
    if (!timed) {
      ZUTD_CHECK(pthread_cond_wait(&sem->cond, &sem->mutex) == 0);
    } else if (pthread_cond_timedwait(&sem->cond, &sem->mutex, &deadline) != 0) {
      // A time-out, or a failed timed wait, ends the wait either way; the
      // condition may have come true at the last moment.
      if (!flags_hold(p_info->sysflags.load(std::memory_order_acquire), first, second, mode)) {
        result = 1;
      }
      break;
    }
  }
  ZUTD_CHECK(pthread_mutex_unlock(&sem->mutex) == 0);
  return result;
}

SemObj* init_critical() {
  SemObj* sem = static_cast<SemObj*>(std::calloc(1, sizeof(SemObj)));
  if (sem == nullptr) return nullptr;
  ZUTD_CHECK(pthread_mutex_init(&sem->mutex, nullptr) == 0);
  // Timed waits on this condition use deadlines from mono_deadline, so both must stay on the same
  // clock.
  mono_cond_init(&sem->cond);
  sem->busy = 0;
  return sem;
}

// The mutex is held only to test and set `busy`, not for the whole critical section. A thread that
// enters twice without a leave between sleeps until another thread leaves.
void enter_critical(SemObj* p_semobj) {
  ZUTD_CHECK(p_semobj != nullptr);
  ZUTD_CHECK(pthread_mutex_lock(&p_semobj->mutex) == 0);
  while (p_semobj->busy)
    ZUTD_CHECK(pthread_cond_wait(&p_semobj->cond, &p_semobj->mutex) == 0);
  p_semobj->busy = 1;
  ZUTD_CHECK(pthread_mutex_unlock(&p_semobj->mutex) == 0);
}

void leave_critical(SemObj* p_semobj) {
  ZUTD_CHECK(p_semobj != nullptr);
  ZUTD_CHECK(pthread_mutex_lock(&p_semobj->mutex) == 0);
  p_semobj->busy = 0;
  // One wake-up is enough, as only one waiter can take the semaphore; it tests `busy` again
  // because a newcomer may have got in first.
  ZUTD_CHECK(pthread_cond_signal(&p_semobj->cond) == 0);
  ZUTD_CHECK(pthread_mutex_unlock(&p_semobj->mutex) == 0);
}

// No thread may still hold or wait for the semaphore: its memory is gone afterwards.
void delete_critical(SemObj* p_semobj) {
  ZUTD_CHECK(p_semobj != nullptr);
  ZUTD_CHECK(pthread_cond_destroy(&p_semobj->cond) == 0);
  ZUTD_CHECK(pthread_mutex_destroy(&p_semobj->mutex) == 0);
  std::free(p_semobj);
}

ThreadHandle* init_thread(void* (*function)(void*), void* argument) {
  ZUTD_CHECK(function != nullptr);
  ThreadHandle* handle = static_cast<ThreadHandle*>(std::calloc(1, sizeof(ThreadHandle)));
  if (handle == nullptr) return nullptr;
  // Unlike a failed allocation, which returns null, a thread that cannot be started ends the
  // daemon.
  ZUTD_CHECK(pthread_create(&handle->thread, nullptr, function, argument) == 0);
  return handle;
}

// Blocks until the thread's function returns, drops its result and frees the handle, which must
// not be used again.
void join_thread(ThreadHandle* handle) {
  ZUTD_CHECK(handle != nullptr);
  ZUTD_CHECK(pthread_join(handle->thread, nullptr) == 0);
  std::free(handle);
}
