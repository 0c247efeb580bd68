// A fuzz target may include every package, not another folder's tests.
#include "high/high.h"
#include "high/tests/helper.h"
