// Inside the porting layer: what its test seams (port-testing.h) may change
// and the calls of the layer read.
#ifndef VRK_CORE_PORT_PORT_PRIVATE_H
#define VRK_CORE_PORT_PORT_PRIVATE_H

#include <ctime>

#include "core/port/builtin-tables.h"

namespace port {

// Which memory call fails, by its number (1 = the next call); 0 means
// never. A failing free still releases the block, so the failure can be
// tested without a leak.
struct MemFaults {
  long mem_alloc = 0;
  long mem_lock = 0;
  long mem_unlock = 0;
  long mem_free = 0;
  long calloc = 0;  // os_calloc and os_alloc
};

struct Overrides {
  const TableSet* tables = nullptr;  // null: the built-in tables
  bool clockFixed = false;           // false: the system clock
  std::time_t fixedTime = 0;
  MemFaults faults;
  long plainBytes = 0;  // bytes os_calloc and os_alloc have handed out
};

// The one set of overrides of the process.
Overrides& overrides();

}  // namespace port

#endif  // VRK_CORE_PORT_PORT_PRIVATE_H
