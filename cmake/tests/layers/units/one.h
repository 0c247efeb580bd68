// Two units of one package that include each other.
#include "units/two.h"
