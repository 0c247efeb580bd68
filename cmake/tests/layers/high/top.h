// Owned by a package of its own, one file inside another's folder.
#include "high/high.h"
