// The tables built into the library, as the porting layer answers from
// them: model tables (signed 16-bit arrays selected by a type number) and
// rule tables (16-bit arrays selected by an id). Both lists are generated
// from the readable sources in core/port/data/.
#ifndef VRK_CORE_PORT_BUILTIN_TABLES_H
#define VRK_CORE_PORT_BUILTIN_TABLES_H

#include <cstddef>
#include <cstdint>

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

const ModelTable* builtin_model_tables(std::size_t* count);
const RuleTable* builtin_rule_tables(std::size_t* count);

}  // namespace port

#endif  // VRK_CORE_PORT_BUILTIN_TABLES_H
