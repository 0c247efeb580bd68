// The source that implements its folder's seam: allowed.
#include "high/high-testing.h"
// A seam of another folder.
#include "side/side-testing.h"
// Tests stand above every package.
#include "high/tests/helper.h"
