// The diffusion passes of the 1:2 filter set.

#include "engine/halftone/halftone-passes-impl.h"

using ht::Plan;

HT_THREE_SIZE_PASS(kHtChoose1x2);
