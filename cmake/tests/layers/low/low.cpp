// Its own header: allowed.
#include "low/low.h"
// A package it does not use.
#include "side/side.h"
// Made by the build: not checked.
#include "generated.inc"
