// Includes a package above it.
#include "high/high.h"
