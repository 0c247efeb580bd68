// Test seams of the porting layer. Never called by the library itself: the
// suite uses them to supply its own tables, fix the clock and make memory
// calls fail on purpose.
#ifndef VRK_CORE_PORT_PORT_TESTING_H
#define VRK_CORE_PORT_PORT_TESTING_H

#include <ctime>

#include "core/port/builtin-tables.h"
#include "core/port/port-private.h"

namespace port {

// Replaces the tables the porting layer answers from; null restores the
// built-in ones. The set must outlive its use.
void set_tables(const TableSet* tables);

// Fixes the clock seen by os_local_time at `seconds` since the epoch, told
// in UTC; null restores the system clock.
void set_clock(const std::time_t* seconds);

// Fixes the clock for its own lifetime.
class FixedClock {
 public:
  explicit FixedClock(std::time_t seconds) { set_clock(&seconds); }
  ~FixedClock() { set_clock(nullptr); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

// Counts memory calls and fails the one with the given number (MemFaults).
void set_mem_faults(const MemFaults& faults);
void clear_mem_faults();

// The bytes of plain memory (os_calloc, os_alloc) handed out so far, freed
// or not: the difference across a call is what the call allocated.
long plain_bytes_allocated();

}  // namespace port

#endif  // VRK_CORE_PORT_PORT_TESTING_H
