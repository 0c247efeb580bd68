// Two folders that include each other.
#include "tools/late/b/b.h"
