/*
 * Checks date-times, turns them into a number that can be compared, and reads them from text.
 * Parsing does not check ranges, so callers that need a real date call IsValid afterwards.
 */
#include "runtime/dateTime.h"

#include <climits>
#include <ctime>

namespace {

bool LeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // By the century rule, 2000 has 29 days in February and 1900 has 28.
    if (month == 2 && LeapYear(year)) return 29;
    return kDays[month - 1];
}

bool _KOV_SDateTime::IsLeapYear() const { return LeapYear(year); }

bool _KOV_SDateTime::IsValid() const {
    if (month < 1 || month > 12) return false;
    if (day < 1 || day > DaysInMonth(year, month)) return false;
    return hour <= 23 && minute < 60 && second < 60;
}

int64_t _KOV_SDateTime::ToTime() const {
    // Fields come from files; keep the offsets from overflowing on absurd values.
    auto offset = [](int value, int by) {
        // The subtraction is done in 64 bits because INT_MIN - 1 does not fit an int.
        const int64_t v = static_cast<int64_t>(value) - by;
        return static_cast<int>(v < INT_MIN ? INT_MIN : v);
    };
    std::tm tm{};
    tm.tm_year = offset(year, 1900);
    tm.tm_mon = offset(month, 1);
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = 0;
    return static_cast<int64_t>(std::mktime(&tm));
}

void _KOV_SDateTime::ParseDigits(const char* text) {
    if (!text) return;
    int* const fields[] = {&year, &month, &day, &hour, &minute, &second};
    const char* p = text;
    for (int* field : fields) {
        while (*p && (*p < '0' || *p > '9')) ++p;
        if (!*p) return;
        int value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            const int digit = *p - '0';
            // The test comes before the multiplication, which could overflow. At 214748364 a
            // further 7 still fits, giving INT_MAX exactly, while an 8 saturates.
            value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
        }
        *field = value;
    }
}
