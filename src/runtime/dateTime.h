#pragma once
// Local date-time as the recorder and the card's file names give it.

#include <cstdint>

struct _KOV_SDateTime {
    int year = 0;    // four digits, e.g. 2016
    int month = 0;   // 1..12
    int day = 0;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59

    // The month exists, the day exists in it, and the clock fields are in range.
    // Clock fields are checked from above only (they are never negative when
    // they come from our parsers).
    bool IsValid() const;
    bool IsLeapYear() const;
    // Calendar time of the record read as local *standard* time (no daylight
    // saving), so that ordering is the same all year round. Out-of-range fields
    // are carried over. Every comparison of two date-times goes through this.
    int64_t ToTime() const;
    // Fills year, month, day, hour, minute, second in this order from the
    // successive runs of decimal digits in a NUL-terminated text; fields not
    // reached keep their values. Runs too long for an int saturate.
    void ParseDigits(const char* text);

    bool operator==(const _KOV_SDateTime& other) const = default;
};

// Days in a month of a year (0 for a month outside 1..12).
int DaysInMonth(int year, int month);
