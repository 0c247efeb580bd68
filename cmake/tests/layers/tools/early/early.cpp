// A tool of a later role.
#include "tools/late/other.h"
// Another folder's tests.
#include "high/tests/helper.h"
// Any package.
#include "side/side.h"
