// The table set built into the library. The model tables come from
// data/model-tables.txt (tools/generators/gen-model-tables), the rule tables from
// data/rules.txt (tools/generators/gen-rules), both generated at build time.

#include "core/port/builtin-tables.h"

#include <cstdint>
#include <iterator>

#include "rule-tables-data.inc"

namespace port {

const RuleTable* builtin_rule_tables(std::size_t* count) {
  *count = std::size(kRuleTables);
  return kRuleTables;
}

const TableSet& builtin_tables() {
  static const TableSet set = [] {
    TableSet s{};
    s.model = builtin_model_tables(&s.model_count);
    s.rule = builtin_rule_tables(&s.rule_count);
    return s;
  }();
  return set;
}

}  // namespace port
