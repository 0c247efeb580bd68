// A test seam that shows the unit's header: no circle.
#include "units/two.h"
