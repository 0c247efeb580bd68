// Test seams of the porting layer. Never called by the library itself: the
// suite uses them to supply its own tables, fix the clock and make memory
// calls fail on purpose.
#ifndef VRK_CORE_JOB_PORT_TESTING_H
#define VRK_CORE_JOB_PORT_TESTING_H

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace port {

struct ModelTable {
  int type;
  const std::int16_t* data;
  std::size_t size;
};

struct RuleTable {
  int id;
  const std::uint16_t* data;
  std::size_t size;
};

struct TableSet {
  const ModelTable* model;
  std::size_t model_count;
  const RuleTable* rule;
  std::size_t rule_count;
};

// The tables built into the library.
const TableSet& builtin_tables();

// Replaces the tables the porting layer answers from; null restores the
// built-in ones. The set must outlive its use.
void set_tables(const TableSet* tables);

// Fixes the clock seen by os_local_time; null restores the system clock.
void set_clock(void (*clock)(std::tm* out));

// Counts memory calls and fails the one with the given number (1 = the next
// call). 0 means never. A failing free still releases the block, so the
// failure can be tested without a leak.
struct MemFaults {
  long mem_alloc = 0;
  long mem_lock = 0;
  long mem_unlock = 0;
  long mem_free = 0;
  long calloc = 0;  // os_calloc and os_alloc
};
void set_mem_faults(const MemFaults& faults);
void clear_mem_faults();

}  // namespace port

#endif  // VRK_CORE_JOB_PORT_TESTING_H
