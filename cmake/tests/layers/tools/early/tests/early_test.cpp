// A tool's test may include the tools of every role.
#include "tools/late/other.h"
// Its tool.
#include "tools/early/early.h"
// But not another folder's tests.
#include "high/tests/helper.h"
