// Memory blocks of the colour side, through the porting layer's handles.

#include <climits>

#include "engine/colour/cmm-private.h"

namespace cmm {

int block_alloc(std::size_t size, OsMemHandle* handle, void** ptr) {
  *handle = nullptr;
  *ptr = nullptr;
  if (size == 0 || size > static_cast<std::size_t>(INT_MAX)) return kKorvAllocFailed;
  OsMemHandle h = os_mem_alloc(static_cast<int>(size));
  if (h == nullptr) return kKorvAllocFailed;
  void* p = os_mem_lock(h);
  if (p == nullptr) {
    os_mem_free(h);
    return kKorvLockFailed;
  }
  *handle = h;
  *ptr = p;
  return 0;
}

int block_release(OsMemHandle* handle, void** ptr) {
  if (*handle == nullptr) {
    *ptr = nullptr;
    return 0;
  }
  if (os_mem_unlock(*handle) != 0) return kKorvUnlockFailed;
  const int r = os_mem_free(*handle);
  *handle = nullptr;
  *ptr = nullptr;
  return r != 0 ? kKorvFreeFailed : 0;
}

int block_free(OsMemHandle* handle, void** ptr) {
  const int r = block_release(handle, ptr);
  if (r != 0) block_drop(handle, ptr);
  return r;
}

// A block whose unlock fails is still freed: on this platform unlocking
// changes nothing, and keeping the block would only lose it.
void block_drop(OsMemHandle* handle, void** ptr) {
  if (*handle != nullptr) {
    os_mem_unlock(*handle);
    os_mem_free(*handle);
  }
  *handle = nullptr;
  *ptr = nullptr;
}

}  // namespace cmm
