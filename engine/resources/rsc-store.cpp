// The built-in resource store: id to block, and block to length.

#include "engine/resources/rsc-store.h"

#include <algorithm>

#include "engine/resources/resources.h"

namespace {

const RscStoreEntry* find_entry(std::uint32_t id) {
  int which;
  if (id <= kRscLowTableLast)
    which = 0;
  else if (id <= kRscMidTableLast)
    which = 1;
  else if (id <= kRscHighTableLast)
    which = 2;
  else
    return nullptr;
  const RscStoreTable& t = kRscStoreTables[which];
  const RscStoreEntry* end = t.entries + t.count;
  const RscStoreEntry* e = std::lower_bound(
      t.entries, end, id, [](const RscStoreEntry& a, std::uint32_t key) { return a.id < key; });
  return e != end && e->id == id ? e : nullptr;
}

}  // namespace

RscBlock rsc_find_block(std::uint32_t id) {
  const RscStoreEntry* e = find_entry(id);
  return e ? RscBlock{e->data, e->size} : RscBlock{nullptr, 0};
}

std::uint32_t rsc_block_size(const std::uint8_t* block) {
  if (!block) return 0;
  for (const RscStoreTable& t : kRscStoreTables) {
    for (std::size_t i = 0; i < t.count; ++i) {
      if (t.entries[i].data == block) return t.entries[i].size;
    }
  }
  return 0;
}

const std::uint8_t* GetResourceBlock(std::uint32_t id) {
  return rsc_find_block(id).data;
}

// The engine's resource hooks: the built-in store answers every id; the
// resource context is not looked at.
const std::uint8_t* KorvGetResource(void*, int id, int) {
  return id < 0 ? nullptr : GetResourceBlock(static_cast<std::uint32_t>(id));
}

void KorvReleaseResource(void*, const std::uint8_t*) {}
