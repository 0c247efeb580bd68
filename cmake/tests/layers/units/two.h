// Its private header belongs to its unit.
#include "units/two-private.h"
