// Memory wrappers that end the program, when asked to, once memory runs out.

#include <cstdlib>

#include "support/utils/utils-private.h"

namespace {

// A negative size is passed on as the allocator sees it: far too large.
std::size_t as_size(int size) {
  return static_cast<std::size_t>(static_cast<long>(size));
}

// A request for nothing may get null back (realloc to 0 frees the block);
// that is no shortage of memory.
bool out_of_memory(const void* block, bool asked_for_nothing) {
  return block == nullptr && !asked_for_nothing;
}

}  // namespace

extern "C" {

void* mem_malloc(int size, int must) {
  void* block = std::malloc(as_size(size));
  if (must != 0 && out_of_memory(block, size == 0)) err_system("mem_malloc");
  return block;
}

void* mem_calloc(int count, int size, int must) {
  void* block = std::calloc(as_size(count), as_size(size));
  if (must != 0 && out_of_memory(block, count == 0 || size == 0)) err_system("mem_calloc");
  return block;
}

void* mem_realloc(void* block, int size, int must) {
  void* grown = std::realloc(block, as_size(size));
  if (must != 0 && out_of_memory(grown, size == 0)) err_system("mem_realloc");
  return grown;
}

void mem_free(void* block) {
  std::free(block);
}

void* pf_mem_alloc(int size) {
  return std::calloc(1, as_size(size));
}

int pf_mem_free(void* block) {
  if (block == nullptr) return 1;
  std::free(block);
  return 0;
}

}  // extern "C"
