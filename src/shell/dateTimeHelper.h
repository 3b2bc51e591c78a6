#pragma once
// Date-time steps for the calendar and the media list: today, and carrying
// field overflow (day 32, hour 24, month 13) into the next unit. Carrying is
// done in calendar terms, not in local time, so a daylight-saving change
// never moves a recording's time by an hour.
#include "runtime/dateTime.h"

#include <ctime>

// The current local time; 2015-05-01 00:00:00 when the system cannot tell it.
void GetNowDateTime(_KOV_SDateTime* out);
// Year + 1900, month + 1, the other fields as they are.
void DateTimeFromTm(_KOV_SDateTime* out, const struct tm* time);
// Carries every field's overflow (or underflow) into the larger units:
// 2016-02-30 becomes 2016-03-01, 2015-12-31 24:00:00 becomes 2016-01-01
// 00:00:00. False, with the value left as it was, when the result would lie
// outside the years the system can represent.
bool NormalizeDateTime(_KOV_SDateTime* value);
