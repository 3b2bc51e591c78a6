/*
 * Converts between the program's date-time value and the C library's struct tm. The current time
 * and the normalised time both reach the caller through DateTimeFromTm, so the field offsets are
 * undone in one place.
 */
#include "shell/dateTimeHelper.h"

#include "runtime/diagLog.h"

#include <cerrno>
#include <climits>

void DateTimeFromTm(_KOV_SDateTime* out, const struct tm* time) {
    out->year = time->tm_year + 1900;
    out->month = time->tm_mon + 1;
    out->day = time->tm_mday;
    out->hour = time->tm_hour;
    out->minute = time->tm_min;
    out->second = time->tm_sec;
}

void GetNowDateTime(_KOV_SDateTime* out) {
    const time_t now = time(nullptr);
    struct tm local {};
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local)) {
        // Clearing the whole value first leaves the time at midnight, as only the date is set
        // below.
        LOG_WARN("datetime", "the local time is not known; using 2015-05-01 00:00:00");
        *out = _KOV_SDateTime{};
        out->year = 2015;
        out->month = 5;
        out->day = 1;
        return;
    }
    DateTimeFromTm(out, &local);
}

bool NormalizeDateTime(_KOV_SDateTime* value) {
    // Years far outside the calendar would overflow the tm fields.
    if (value->year < INT_MIN / 2 || value->year > INT_MAX / 2) {
        LOG_WARN("datetime", "year %d cannot be normalised", value->year);
        return false;
    }
    struct tm fields {};
    fields.tm_year = value->year - 1900;
    fields.tm_mon = value->month - 1;
    fields.tm_mday = value->day;
    fields.tm_hour = value->hour;
    fields.tm_min = value->minute;
    fields.tm_sec = value->second;
    // timegm and gmtime_r count plain calendar seconds: no time zone, no
    // daylight saving, whatever TZ says.
    errno = 0;
    // Month 13 of 2015 goes in as tm_year 115, tm_mon 12 and comes back from gmtime_r as tm_year
    // 116, tm_mon 0: January 2016.
    const time_t seconds = timegm(&fields);
    struct tm carried {};
    // -1 is also the true count for 1969-12-31 23:59:59, so only a set errno marks it as a
    // failure.
    if ((seconds == static_cast<time_t>(-1) && errno != 0) || !gmtime_r(&seconds, &carried)) {
        LOG_WARN("datetime", "%04d-%02d-%02d %02d:%02d:%02d cannot be normalised", value->year, value->month,
                 value->day, value->hour, value->minute, value->second);
        return false;
    }
    // Written only after both conversions succeeded, which keeps the value untouched on every
    // false return.
    DateTimeFromTm(value, &carried);
    return true;
}
