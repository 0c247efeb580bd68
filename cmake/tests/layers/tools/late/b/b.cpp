#include "tools/late/a/a.h"
