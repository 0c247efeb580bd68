// A package by one file, above its folder's: allowed.
#include "high/high.h"
