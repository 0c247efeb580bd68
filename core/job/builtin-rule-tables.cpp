// Rule tables of the printer. The arrays are generated at build time from
// data/rules.txt by tools/gen-rules.

#include <cstdint>
#include <iterator>

#include "core/job/builtin-tables.h"
#include "rule-tables-data.inc"

namespace port {

const RuleTable* builtin_rule_tables(std::size_t* count) {
  *count = std::size(kRuleTables);
  return kRuleTables;
}

}  // namespace port
