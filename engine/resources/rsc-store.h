// The tables of built-in blocks, written by the resource generator
// (tools/generators/gen-resources) into builtin-resources.cpp at build time.
#ifndef VRK_ENGINE_RESOURCES_RSC_STORE_H
#define VRK_ENGINE_RESOURCES_RSC_STORE_H

#include <cstddef>
#include <cstdint>

struct RscStoreEntry {
  std::uint32_t id;
  const std::uint8_t* data;
  std::uint32_t size;
};

// One table per id range (up to 204, 205 to 309, 310 to 999), each sorted
// by id.
struct RscStoreTable {
  const RscStoreEntry* entries;
  std::size_t count;
};
extern const RscStoreTable kRscStoreTables[3];

#endif  // VRK_ENGINE_RESOURCES_RSC_STORE_H
