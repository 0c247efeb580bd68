// The table set built into the library: model tables and rule tables.

#include "core/job/builtin-tables.h"

namespace port {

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
