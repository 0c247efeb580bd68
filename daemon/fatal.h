// The daemon's fatal check: a failed thread, mutex or condition call, or
// memory exhausted. It stays on in release builds, unlike assert().
#ifndef VRK_DAEMON_FATAL_H
#define VRK_DAEMON_FATAL_H

[[noreturn]] void zutd_fatal(const char* what, const char* file, int line);

#define ZUTD_CHECK(cond) ((cond) ? (void)0 : zutd_fatal(#cond, __FILE__, __LINE__))

#endif  // VRK_DAEMON_FATAL_H
