#pragma once
// A date-time record in one expression, for tables of test cases.
#include "runtime/dateTime.h"

inline _KOV_SDateTime Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return {y, mo, d, h, mi, s}; }
