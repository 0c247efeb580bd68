// The diffusion passes of the 4:1 filter set.

#include "engine/halftone/halftone-passes-impl.h"

using ht::Plan;

HT_THREE_SIZE_PASS(kHtChoose4x1);
HT_TWO_SIZE_PASS(kHtChoose4x1);
