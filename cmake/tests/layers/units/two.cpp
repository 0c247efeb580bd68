#include "units/two.h"

#include "units/one.h"
// The source that implements its seam: the seam is no unit.
#include "units/two-testing.h"
