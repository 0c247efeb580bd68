// A tool of an earlier role: allowed.
#include "tools/early/early.h"
