// The built-in table lists the porting layer answers from. Each list is
// defined next to its data (or by the generator that makes it).
#ifndef VRK_CORE_JOB_BUILTIN_TABLES_H
#define VRK_CORE_JOB_BUILTIN_TABLES_H

#include <cstddef>

#include "core/job/port-testing.h"

namespace port {

const ModelTable* builtin_model_tables(std::size_t* count);
const RuleTable* builtin_rule_tables(std::size_t* count);

}  // namespace port

#endif  // VRK_CORE_JOB_BUILTIN_TABLES_H
