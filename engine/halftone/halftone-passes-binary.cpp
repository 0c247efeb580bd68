// The diffusion passes of the one-size channels, with the wide and the
// narrow band limits.

#include "engine/halftone/halftone-passes-impl.h"

using ht::BinaryPlan;

HT_BINARY_PASSES(kHtChooseBinaryWide);
HT_BINARY_PASSES(kHtChooseBinaryNarrow);
