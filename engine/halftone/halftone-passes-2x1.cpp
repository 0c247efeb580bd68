// The diffusion passes of the 2:1 filter set.

#include "engine/halftone/halftone-passes-impl.h"

using ht::Plan;

HT_THREE_SIZE_PASS(kHtChoose2x1);
HT_TWO_SIZE_PASS(kHtChoose2x1);
