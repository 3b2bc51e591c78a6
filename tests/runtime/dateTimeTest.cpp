/*
 * Checks the date-time record against tables of known answers: field validity, leap years,
 * equality, conversion to seconds since 1970, and parsing digits out of text. Conversion depends
 * on the process's time zone, so those tests hold a TimeZoneScope while they call ToTime. Two of
 * them also run the shared ExpectOrdering table, which looks at differences between two times
 * instead of absolute values.
 */
#include "runtime/dateTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/dateTimeMaker.h"
#include "testSupport.h"

namespace {

struct ValidCase {
    _KOV_SDateTime t;
    bool valid;
};

TEST(DateTime, IsValidTable) {
    // The February rows cover the century rule: 2000 divides by 400 and has a 29th, while 1900
    // divides by 100 but not by 400 and has none. The time rows sit at the upper limits, so
    // 23:59:59 passes and 24, 60 and 60 each fail alone.
    const ValidCase cases[] = {
        {Dt(2000, 2, 29), true},           {Dt(2016, 2, 29), true},           {Dt(1900, 2, 29), false},
        {Dt(2015, 2, 29), false},          {Dt(2015, 2, 28), true},           {Dt(2016, 4, 31), false},
        {Dt(2016, 4, 30), true},           {Dt(2016, 1, 31), true},           {Dt(2016, 12, 31), true},
        {Dt(2016, 0, 1), false},           {Dt(2016, 13, 1), false},          {Dt(2016, 6, 0), false},
        {Dt(2016, 6, 31), false},          {Dt(2016, 7, 31), true},           {Dt(2016, 9, 31), false},
        {Dt(2016, 11, 31), false},         {Dt(2016, 8, 31), true},           {Dt(2016, 5, 5, 23, 59, 59), true},
        {Dt(2016, 5, 5, 24, 0, 0), false}, {Dt(2016, 5, 5, 0, 60, 0), false}, {Dt(2016, 5, 5, 0, 0, 60), false},
        {_KOV_SDateTime{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.t.IsValid(), c.valid) << c.t.year << "-" << c.t.month << "-" << c.t.day << " " << c.t.hour << ":"
                                          << c.t.minute << ":" << c.t.second;
    }
}

TEST(DateTime, LeapYears) {
    const std::pair<int, bool> cases[] = {{2000, true},  {1900, false}, {2016, true},
                                          {2015, false}, {2100, false}, {2400, true}};
    for (auto [year, leap] : cases) EXPECT_EQ(Dt(year, 1, 1).IsLeapYear(), leap) << year;
}

TEST(DateTime, EqualityComparesAllFields) {
    const _KOV_SDateTime a = Dt(2016, 5, 6, 7, 8, 9);
    EXPECT_TRUE(a == Dt(2016, 5, 6, 7, 8, 9));
    EXPECT_FALSE(a == Dt(2016, 5, 6, 7, 8, 10));
    EXPECT_FALSE(a == Dt(2017, 5, 6, 7, 8, 9));
}

// Pairs whose distance must be the plain wall-clock distance in every zone,
// including across daylight-saving changes (ToTime ignores daylight saving).
void ExpectOrdering() {
    struct Step {
        _KOV_SDateTime from, to;
        int64_t seconds;
    };
    // The last row spans the first half of a leap year: 31+29+31+30+31+30 = 182 days, with no hour
    // lost to summer time.
    const Step steps[] = {
        {Dt(2016, 3, 27, 1, 59, 59), Dt(2016, 3, 27, 2, 0, 0), 1},    // Europe springs forward
        {Dt(2016, 3, 27, 2, 30, 0), Dt(2016, 3, 27, 3, 0, 0), 1800},  // inside the gap
        {Dt(2016, 3, 13, 1, 0, 0), Dt(2016, 3, 13, 4, 0, 0), 10800},  // America springs forward
        {Dt(2016, 10, 30, 2, 30, 0), Dt(2016, 10, 30, 2, 30, 1), 1},  // the doubled hour
        {Dt(2016, 10, 30, 1, 0, 0), Dt(2016, 10, 30, 4, 0, 0), 10800},
        {Dt(2016, 12, 31, 23, 59, 59), Dt(2017, 1, 1, 0, 0, 0), 1},
        {Dt(2016, 2, 28, 12, 0, 0), Dt(2016, 2, 29, 12, 0, 0), 86400},
        {Dt(2016, 1, 1), Dt(2016, 7, 1), 182 * 86400LL},
    };
    for (const auto& s : steps) {
        // Subtracting two results cancels the zone's fixed offset, which is why one table serves
        // for every zone.
        EXPECT_EQ(s.to.ToTime() - s.from.ToTime(), s.seconds)
            << s.from.month << "/" << s.from.day << " " << s.from.hour << ":" << s.from.minute;
    }
}

TEST(DateTime, ToTimeTokyo) {
    TimeZoneScope zone("Asia/Tokyo");
    // Tokyo is nine hours ahead of UTC, so 09:00 there on the first day of 1970 is second zero.
    EXPECT_EQ(Dt(1970, 1, 1, 9, 0, 0).ToTime(), 0);
    EXPECT_EQ(Dt(2016, 1, 1).ToTime(), 1451574000);  // 2015-12-31 15:00 UTC
    ExpectOrdering();
}

TEST(DateTime, ToTimeIsStandardTimeInDaylightSavingZones) {
    {
        TimeZoneScope zone("America/New_York");
        EXPECT_EQ(Dt(2016, 7, 1).ToTime(), 1467349200);  // 05:00 UTC, not 04:00
        ExpectOrdering();
    }
    TimeZoneScope zone("Europe/Berlin");
    // Summer or winter, the record is read as standard time (UTC+1).
    EXPECT_EQ(Dt(2016, 1, 1).ToTime(), 1451602800);
    EXPECT_EQ(Dt(2016, 7, 1).ToTime(), 1467327600);  // 2016-06-30 23:00 UTC
    ExpectOrdering();
}

TEST(DateTime, ToTimeCarriesOutOfRangeFields) {
    TimeZoneScope zone("Asia/Tokyo");
    EXPECT_EQ(Dt(2016, 1, 31, 24, 0, 0).ToTime(), Dt(2016, 2, 1).ToTime());
    // 86400 + 600 seconds are one day and ten minutes, so the carry runs from the seconds up into
    // the day.
    EXPECT_EQ(Dt(2016, 1, 1, 0, 0, 86400 + 600).ToTime(), Dt(2016, 1, 2, 0, 10, 0).ToTime());
    // Absurd fields from a damaged file give some time, never undefined arithmetic.
    (void)Dt(INT_MIN, INT_MIN, 1).ToTime();
    (void)Dt(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX).ToTime();
}

struct DigitsCase {
    const char* text;
    _KOV_SDateTime expected;
};

TEST(DateTime, ParseDigitsTable) {
    // Six different values, so a field that the text should leave alone shows up if it is
    // overwritten.
    const _KOV_SDateTime start = Dt(1, 2, 3, 4, 5, 6);
    // Numbers fill the fields from the year onwards, whatever separates them, and those after the
    // sixth are ignored. In the last row the year stops at the largest int, the 1 goes to the
    // month, and the other four fields keep their starting values.
    const DigitsCase cases[] = {
        {"2016/05/06 07:08:09", Dt(2016, 5, 6, 7, 8, 9)},
        {"  2016-5-6T7.8.9 trailing", Dt(2016, 5, 6, 7, 8, 9)},
        {"2016 05 06", Dt(2016, 5, 6, 4, 5, 6)},  // time fields keep their values
        {"", start},
        {"no digits at all", start},
        {"1 2 3 4 5 6 7 8", Dt(1, 2, 3, 4, 5, 6)},
        {"99999999999999999999/1", Dt(2147483647, 1, 3, 4, 5, 6)},  // saturates
    };
    for (const auto& c : cases) {
        _KOV_SDateTime t = start;
        t.ParseDigits(c.text);
        EXPECT_TRUE(t == c.expected) << c.text;
    }
    _KOV_SDateTime t = start;
    t.ParseDigits(nullptr);
    EXPECT_TRUE(t == start);
}

TEST(DateTime, DaysInMonth) {
    EXPECT_EQ(DaysInMonth(2016, 2), 29);
    EXPECT_EQ(DaysInMonth(2015, 2), 28);
    EXPECT_EQ(DaysInMonth(2015, 4), 30);
    // Months outside 1 to 12 give 0 days.
    EXPECT_EQ(DaysInMonth(2015, 0), 0);
    EXPECT_EQ(DaysInMonth(2015, 13), 0);
}

}  // namespace
