// Tests may include every package and every seam.
#include "side/side-testing.h"
#include "side/side.h"
