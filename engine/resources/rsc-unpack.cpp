// The unpacker of the resource store and the pull step built on it.

#include <climits>
#include <cstring>

#include "core/port/port.h"
#include "engine/base/byte-order.h"
#include "engine/resources/resources.h"

namespace {

using bytes::le32;

// Allocates and locks a zero-filled block: 0, 257, or 258 (block freed).
int alloc_locked(std::uint32_t size, OsMemHandle* handle, void** memory) {
  *handle = nullptr;
  *memory = nullptr;
  // os_mem_alloc takes an int, so a size above INT_MAX would not survive the cast; it is reported
  // like a failed allocation, and so is zero.
  if (size == 0 || size > static_cast<std::uint32_t>(INT_MAX)) return kKorvAllocFailed;
  OsMemHandle h = os_mem_alloc(static_cast<int>(size));
  if (!h) return kKorvAllocFailed;
  void* p = os_mem_lock(h);
  if (!p) {
    os_mem_free(h);
    return kKorvLockFailed;
  }
  *handle = h;
  *memory = p;
  return kKorvOk;
}

// Unlocks and frees a block. A failed unlock still frees, so nothing leaks;
// the unlock failure is the one reported.
int release(OsMemHandle handle) {
  if (!handle) return kKorvOk;
  const bool unlocked = os_mem_unlock(handle) == 0;
  const bool freed = os_mem_free(handle) == 0;
  if (!unlocked) return kKorvUnlockFailed;
  return freed ? kKorvOk : kKorvFreeFailed;
}

// The fields are cleared even when the release fails, so the handle is not released a second time,
// and the zero capacity makes the next packed block allocate anew.
int release_cache(RscDecoder* d) {
  const int r = release(d->cacheHandle);
  d->cacheHandle = nullptr;
  d->cache = nullptr;
  d->cacheCapacity = 0;
  d->cacheSize = 0;
  return r;
}

bool is_packed(const std::uint8_t* block, std::uint32_t size) {
  if (size < sizeof kRscPackMagic) return false;
  // Seven bytes are compared because the eighth tells plain data from a colour table. With another
  // eighth byte the block counts as not packed, and rsc_unpack hands it on unchanged.
  if (std::memcmp(block, kRscPackMagic, 7) != 0) return false;
  return block[7] == kRscPackPlain || block[7] == kRscPackColourTable;
}

}  // namespace

int rsc_open(RscDecoder** out) {
  if (!out) return kKorvAllocFailed;
  *out = nullptr;
  OsMemHandle h;
  void* p;
  const int r = alloc_locked(sizeof(RscDecoder), &h, &p);
  if (r != kKorvOk) return r;
  auto* d = static_cast<RscDecoder*>(p);
  // The decoder lives inside the block this handle names, so rsc_close needs nothing but d to free
  // it.
  d->ownHandle = h;
  d->cacheHandle = nullptr;
  d->cache = nullptr;
  d->cacheCapacity = 0;
  d->cacheSize = 0;
  *out = d;
  return kKorvOk;
}

// Gives a view, not a copy: *out is the caller's own block when that is not packed, otherwise the
// decoder's cache, which the next packed block overwrites or replaces and rsc_close frees.
int rsc_unpack(RscDecoder* d, const std::uint8_t* block, std::uint32_t size,
               const std::uint8_t** out, std::uint32_t* outSize) {
  if (!d || !block || !out || !outSize) return kKorvUnpackFailed;
  if (!is_packed(block, size)) {
    d->unpacked = 0;
    *out = block;
    *outSize = size;
    return kKorvOk;
  }
  const bool colour_table = block[7] == kRscPackColourTable;

  // The container's stream length must lie within the block, and the
  // stream must at least hold its size word.
  if (size < kRscPackHeader) return kKorvMalformed;
  const std::uint32_t stream_length = le32(block + 8);
  if (stream_length > size - kRscPackHeader) return kKorvMalformed;
  if (stream_length < 4) return kKorvUnpackFailed;
  const std::uint32_t n = le32(block + kRscPackHeader);
  // A size word of 0 must stop here: rsc_decompress answers it with the stream length, which would
  // pass for success with nothing written.
  if (n == 0) return kKorvUnpackFailed;

  // The cache only grows: after a block of 5,000 bytes, one of 3,000 reuses it and one of 6,000
  // replaces it.
  if (n > d->cacheCapacity) {
    const int r = release_cache(d);
    if (r != kKorvOk) return r;
    OsMemHandle h;
    void* p;
    const int a = alloc_locked(n, &h, &p);
    if (a != kKorvOk) return a;
    d->cacheHandle = h;
    d->cache = static_cast<std::uint8_t*>(p);
    d->cacheCapacity = n;
  }
  d->cacheSize = n;

  const std::uint32_t r =
      rsc_decompress(block + kRscPackHeader, static_cast<int>(stream_length), d->cache, n, d);
  // As n is not 0 here, 0 can only mean failure; a run that succeeds returns exactly n.
  if (r == 0) return kKorvUnpackFailed;
  if (colour_table) {
    const int u = rsc_unshuffle_clut(d->cache, static_cast<int>(r));
    if (u != kKorvOk) return u;
  }
  d->unpacked = 1;
  *out = d->cache;
  *outSize = r;
  return kKorvOk;
}

// Turns the LUT in place from planes into interleaved nodes: 2 channels of 3 nodes stored as a0 a1
// a2 b0 b1 b2 become a0 b0 a1 b1 a2 b2.
int rsc_unshuffle_clut(std::uint8_t* table, int length) {
  if (!table || length < 1) return kKorvBadColorTable;
  RscClutPlace place;
  if (rsc_locate_clut(table, static_cast<std::uint32_t>(length), &place) != 0)
    return kKorvBadColorTable;

  const std::uint32_t total = place.bytes;
  const std::uint32_t c = place.channels;
  // Divides without remainder, since rsc_locate_clut sets bytes to nodes times channels and
  // refuses zero channels.
  const std::uint32_t per = total / c;

  OsMemHandle work_handle;
  void* work_memory;
  int r = alloc_locked(total, &work_handle, &work_memory);
  if (r != kKorvOk) return r;
  OsMemHandle planes_handle;
  void* planes_memory;
  r = alloc_locked(c * sizeof(std::uint8_t*), &planes_handle, &planes_memory);
  if (r != kKorvOk) {
    release(work_handle);
    return r;
  }

  auto* work = static_cast<std::uint8_t*>(work_memory);
  auto** planes = static_cast<std::uint8_t**>(planes_memory);
  std::uint8_t* lut = table + place.offset;
  for (std::uint32_t k = 0; k < c; ++k)
    planes[k] = lut + k * per;
  // Gathered in a second buffer, because writing straight into the LUT would overwrite plane bytes
  // not read yet.
  for (std::uint32_t i = 0; i < per; ++i) {
    for (std::uint32_t k = 0; k < c; ++k)
      work[i * c + k] = planes[k][i];
  }
  std::memcpy(lut, work, total);

  const int work_result = release(work_handle);
  const int planes_result = release(planes_handle);
  return planes_result != kKorvOk ? planes_result : work_result;
}

int rsc_close(RscDecoder* d) {
  if (!d) return kKorvFreeFailed;
  // The cache goes first: its handle is stored in *d, which is gone once ownHandle is released.
  const int cache_result = release_cache(d);
  const int own_result = release(d->ownHandle);
  return own_result != kKorvOk ? own_result : cache_result;
}

int rsc_load_step(void* object, RscSizedLoader loader, const std::uint8_t* block,
                  std::uint32_t size, int* nextId) {
  if (!loader || !nextId) return kKorvBadArgument;
  // A reader that cannot learn where its block ends does not read it.
  if (block && size == 0) return kKorvMalformed;
  RscDecoder* d = nullptr;
  const int opened = rsc_open(&d);
  if (opened != kKorvOk) return opened;

  const std::uint8_t* usable = nullptr;
  std::uint32_t usable_size = 0;
  const int unpacked = rsc_unpack(d, block, size, &usable, &usable_size);
  if (unpacked != kKorvOk) {
    rsc_close(d);
    return unpacked;
  }
  // The loader must be done with the bytes when it returns, since those of a packed block lie in
  // the cache that rsc_close frees. Its own error wins over one from closing.
  const int loaded = loader(object, usable, usable_size, nextId);
  const int closed = rsc_close(d);
  return loaded != kKorvOk ? loaded : closed;
}
