// Rule tables of the printer.

#include "core/job/builtin-tables.h"

namespace port {

const RuleTable* builtin_rule_tables(std::size_t* count) {
  *count = 0;
  return nullptr;
}

}  // namespace port
