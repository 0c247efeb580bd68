// Monotonic time for the daemon's waits: a wall-clock jump must neither cut
// a time-out short nor stretch it.
#ifndef VRK_DAEMON_MONOTONIC_H
#define VRK_DAEMON_MONOTONIC_H

#include <pthread.h>
#include <time.h>

#include <cstdint>

#include "daemon/fatal.h"

inline std::int64_t mono_now_ms() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The absolute monotonic time `ms` milliseconds from now, for timed waits.
inline timespec mono_deadline(std::int64_t ms) {
  timespec t;
  ZUTD_CHECK(clock_gettime(CLOCK_MONOTONIC, &t) == 0);
  t.tv_sec += static_cast<time_t>(ms / 1000);
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// A condition whose timed waits run on the monotonic clock.
inline void mono_cond_init(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  ZUTD_CHECK(pthread_condattr_init(&attr) == 0);
  ZUTD_CHECK(pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0);
  ZUTD_CHECK(pthread_cond_init(cond, &attr) == 0);
  pthread_condattr_destroy(&attr);
}

#endif  // VRK_DAEMON_MONOTONIC_H
