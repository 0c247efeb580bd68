// The allocator of libtovan, with the switch that lets tests exhaust it.

#include <cstdlib>

#include "scanner/imaging/imaging-private.h"

namespace tovan {
namespace {

long g_successes_left = -1;  // negative: no fault armed

bool Fails() {
  if (g_successes_left < 0) return false;
  if (g_successes_left == 0) return true;
  --g_successes_left;
  return false;
}

}  // namespace

void* Allocate(std::size_t bytes) {
  return Fails() ? nullptr : std::malloc(bytes ? bytes : 1);
}

void* AllocateZeroed(std::size_t bytes) {
  return Fails() ? nullptr : std::calloc(bytes ? bytes : 1, 1);
}

void* Reallocate(void* block, std::size_t bytes) {
  return Fails() ? nullptr : std::realloc(block, bytes ? bytes : 1);
}

void Release(void* block) {
  std::free(block);
}

void* MallocAllocated::operator new(std::size_t bytes) noexcept {
  return Allocate(bytes);
}

void MallocAllocated::operator delete(void* block) noexcept {
  Release(block);
}

void FailAllocationsAfter(long successes) {
  g_successes_left = successes;
}

void ClearAllocationFault() {
  g_successes_left = -1;
}

}  // namespace tovan
