// The porting layer's test seams: they only change its overrides.

#include "core/port/port-testing.h"

namespace port {

void set_tables(const TableSet* tables) {
  overrides().tables = tables;
}
void set_clock(const std::time_t* seconds) {
  overrides().clockFixed = seconds != nullptr;
  overrides().fixedTime = seconds != nullptr ? *seconds : 0;
}
void set_mem_faults(const MemFaults& faults) {
  overrides().faults = faults;
}
void clear_mem_faults() {
  overrides().faults = MemFaults{};
}
long plain_bytes_allocated() {
  return overrides().plainBytes;
}

}  // namespace port
