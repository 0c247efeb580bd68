// Its own header: allowed.
#include "low/low.h"
// A package it does not use.
#include "side/side.h"
// Made by the build: not checked.
#include "generated.inc"
// A fragment the check does not read, alone in its folder: that folder
// and its unit are nodes only as what is included.
#include "low/data/table.inc"
