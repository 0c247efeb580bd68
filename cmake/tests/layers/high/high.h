// A package it uses.
#include "low/low.h"
// A header includes a test seam.
#include "high/high-testing.h"
