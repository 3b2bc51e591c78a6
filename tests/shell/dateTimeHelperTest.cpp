/*
 * Checks the calendar helpers: carrying out-of-range fields into a real date, converting from
 * struct tm, and reading the current local time. Normalising runs the same table under several
 * time zones, because its result must not depend on daylight saving. The current time cannot be
 * known beforehand, so it is bracketed between two readings of the C library clock.
 */
#include "shell/dateTimeHelper.h"

#include "runtime/diagLog.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>

#include "testSupport.h"

namespace {

_KOV_SDateTime Make(int y, int mo, int d, int h, int mi, int s) {
    _KOV_SDateTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    return t;
}

struct Carry {
    _KOV_SDateTime in;
    _KOV_SDateTime out;
};

class NormalizeDateTimeIn : public ::testing::TestWithParam<const char*> {};

// Daylight saving begins in New York on 2016-03-13 at 02:00 and ends on
// 2016-11-06 at 02:00: neither the missing nor the doubled hour moves a value.
TEST_P(NormalizeDateTimeIn, CarriesInCalendarTermsWhateverTheZone) {
    TimeZoneScope zone(GetParam());
    // Fields may be too large, zero or negative. Hour 26:30 on March 12 is 02:30 on March 13, an
    // hour New York skips, and it must stay 02:30. On November 6, 01:30 plus 3600 seconds is
    // 02:30, not the repeated 01:30. Day 0 of March is the last of February, the 29th in 2016.
    const Carry cases[] = {
        {Make(2016, 2, 30, 0, 0, 0), Make(2016, 3, 1, 0, 0, 0)},
        {Make(2015, 12, 31, 24, 0, 0), Make(2016, 1, 1, 0, 0, 0)},
        {Make(2016, 3, 13, 2, 30, 0), Make(2016, 3, 13, 2, 30, 0)},
        {Make(2016, 3, 12, 26, 30, 0), Make(2016, 3, 13, 2, 30, 0)},
        {Make(2016, 3, 12, 12, 0, 0 + 86400), Make(2016, 3, 13, 12, 0, 0)},
        {Make(2016, 11, 6, 1, 30, 3600), Make(2016, 11, 6, 2, 30, 0)},
        {Make(2016, 11, 5, 0, 0, 0), Make(2016, 11, 5, 0, 0, 0)},
        {Make(2016, 13, 1, 0, 0, 0), Make(2017, 1, 1, 0, 0, 0)},
        {Make(2016, 3, 0, 0, 0, 0), Make(2016, 2, 29, 0, 0, 0)},
        {Make(2016, 1, 1, 0, 0, -1), Make(2015, 12, 31, 23, 59, 59)},
    };
    for (const Carry& c : cases) {
        // NormalizeDateTime changes its argument in place, so it gets a copy and the input stays
        // at hand for the failure message.
        _KOV_SDateTime value = c.in;
        EXPECT_TRUE(NormalizeDateTime(&value));
        EXPECT_EQ(c.out, value) << c.in.year << "-" << c.in.month << "-" << c.in.day << " " << c.in.hour << ":"
                                << c.in.minute << ":" << c.in.second << " -> " << value.year << "-" << value.month
                                << "-" << value.day << " " << value.hour << ":" << value.minute << ":" << value.second;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, NormalizeDateTimeIn,
                         ::testing::Values("Asia/Tokyo", "America/New_York", "Europe/London"));

TEST(NormalizeDateTime, AYearBeyondTheCalendarIsRefusedAndLeftAlone) {
    // Made before the call, so that the message the refusal logs is caught.
    diag::Capture log;
    _KOV_SDateTime value = Make(INT_MAX, 1, 1, 0, 0, 0);
    EXPECT_FALSE(NormalizeDateTime(&value));
    EXPECT_EQ(Make(INT_MAX, 1, 1, 0, 0, 0), value);
    EXPECT_TRUE(log.Contains("cannot be normalised"));
}

TEST(DateTimeFromTm, ShiftsYearAndMonth) {
    struct tm t {};
    t.tm_year = 116;
    t.tm_mon = 1;
    t.tm_mday = 29;
    t.tm_hour = 23;
    t.tm_min = 58;
    t.tm_sec = 60;
    _KOV_SDateTime out;
    // The tm year counts from 1900 and its month from 0: 116 and 1 become 2016 and 2. Second 60,
    // which tm allows for a leap second, passes through without a carry.
    DateTimeFromTm(&out, &t);
    EXPECT_EQ(Make(2016, 2, 29, 23, 58, 60), out);
}

// Tuples compare from the first element on, so year down to second gives the order in time.
// std::tie holds references, so the value must outlive the comparison.
auto Fields(const _KOV_SDateTime& t) { return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second); }

TEST(GetNowDateTime, IsTheLocalTimeOfTheMoment) {
    // With two zones on opposite sides of UTC, a result in UTC falls outside the bracket: in Tokyo
    // it would be nine hours early.
    for (const char* zone : {"Asia/Tokyo", "America/New_York"}) {
        TimeZoneScope tz(zone);
        const time_t before = time(nullptr);
        _KOV_SDateTime now;
        GetNowDateTime(&now);
        const time_t after = time(nullptr);
        struct tm tb {
        }, ta{};
        localtime_r(&before, &tb);
        localtime_r(&after, &ta);
        _KOV_SDateTime low, high;
        DateTimeFromTm(&low, &tb);
        DateTimeFromTm(&high, &ta);
        // Both ends are inclusive, since the three readings often fall within the same second.
        EXPECT_TRUE(Fields(low) <= Fields(now) && Fields(now) <= Fields(high)) << zone;
    }
}

}  // namespace
