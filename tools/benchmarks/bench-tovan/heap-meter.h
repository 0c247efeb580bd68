// Peak heap of a benchmark program: under glibc every allocation of the
// process, the libraries' included, goes through these replacements, and
// the bytes in use are counted by usable size. Include it in exactly one
// source of a program. Sanitizer builds keep their own allocator and count
// nothing (HeapMeter::kCounting is false).
#ifndef VRK_TOOLS_BENCHMARKS_BENCH_TOVAN_HEAP_METER_H
#define VRK_TOOLS_BENCHMARKS_BENCH_TOVAN_HEAP_METER_H

#include <malloc.h>

#include <algorithm>
#include <cstddef>

namespace heapmeter {
inline std::size_t g_inUse = 0, g_peak = 0;
}  // namespace heapmeter

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
// NOLINTBEGIN(bugprone-reserved-identifier): glibc's own allocator entries
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}
// NOLINTEND(bugprone-reserved-identifier)
namespace heapmeter {
inline void* Counted(void* p) {
  if (p) g_inUse += malloc_usable_size(p), g_peak = std::max(g_peak, g_inUse);
  return p;
}
}  // namespace heapmeter
extern "C" void* malloc(std::size_t n) {
  return heapmeter::Counted(__libc_malloc(n));
}
extern "C" void* calloc(std::size_t n, std::size_t m) {
  return heapmeter::Counted(__libc_calloc(n, m));
}
extern "C" void* realloc(void* p, std::size_t n) {
  if (p) heapmeter::g_inUse -= malloc_usable_size(p);
  return heapmeter::Counted(__libc_realloc(p, n));
}
extern "C" void free(void* p) {
  if (p) heapmeter::g_inUse -= malloc_usable_size(p);
  __libc_free(p);
}
#define HEAP_METER_COUNTS 1
#endif

// Peak heap beyond what was in use when it was started.
class HeapMeter {
 public:
#ifdef HEAP_METER_COUNTS
  static constexpr bool kCounting = true;
#else
  static constexpr bool kCounting = false;
#endif
  HeapMeter() : base_(heapmeter::g_inUse) {
    heapmeter::g_peak = base_;
  }
  std::size_t Peak() const {
    return heapmeter::g_peak - base_;
  }

 private:
  std::size_t base_;
};

#endif  // VRK_TOOLS_BENCHMARKS_BENCH_TOVAN_HEAP_METER_H
