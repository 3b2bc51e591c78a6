/*
 * Checks the interface text table and the formatters that turn dates and times into text. Lookups
 * are compared with literal texts, including ids on both sides of the valid range. The formatters
 * share one table of cases, each with its call and expected text, and one parameterised test puts
 * each case through a roomy, an exact and a too small buffer. The weekday calculation is held
 * against known dates, then against the C library day by day for 1900 to 2100.
 */
#include "runtime/uiText.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "runtime/dateTime.h"

namespace {

TEST(UiText, TableEndsAndOutOfRangeIdsAreEmpty) {
    EXPECT_STREQ(GetUiText(0), L"Travisk");
    EXPECT_STREQ(GetUiText(293), L"回転を元に戻す");
    EXPECT_STREQ(GetUiText(UI_TEXT_PLAY_FAILED), L"動画ファイルを読み込めなくなったため、再生を終了しました。");
    // Ties the last entry to a named id by its text, so appending an entry with another text fails
    // here until the name is brought up to date.
    EXPECT_STREQ(GetUiText(UI_TEXT_COUNT - 1), GetUiText(UI_TEXT_FORMAT_CARD_CHANGED));
    EXPECT_STREQ(GetUiText(UI_TEXT_COUNT), L"");
    EXPECT_STREQ(GetUiText(100000), L"");
    EXPECT_STREQ(GetUiText(-1), L"");
    for (int id = 0; id < UI_TEXT_COUNT; ++id) {
        // Null has to end the test at once, because wcslen on the next line may not be given a
        // null pointer.
        ASSERT_NE(UiTextTable[id], nullptr) << id;
        EXPECT_GT(std::wcslen(UiTextTable[id]), 0u) << id;
    }
}

TEST(UiText, SharedTexts) {
    for (int id : {2, 52, 58, 79, 169, 179}) EXPECT_STREQ(GetUiText(id), L"常時録画") << id;
    for (int id : {74, 145, 157, 201, 218, 241, 258, 267}) EXPECT_STREQ(GetUiText(id), L"キャンセル") << id;
    const wchar_t* weekdays[] = {L"日", L"月", L"火", L"水", L"木", L"金", L"土"};
    const wchar_t* weekdaysEn[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    // Weekdays count from Sunday as 0. The Japanese names take ids 5 to 11 and the English ones 12
    // to 18, so Saturday, w = 6, is found at 11 and at 18.
    for (int w = 0; w < 7; ++w) {
        EXPECT_STREQ(GetUiText(5 + w), weekdays[w]);
        EXPECT_STREQ(GetUiText(12 + w), weekdaysEn[w]);
    }
    // control characters and format texts stand as they are
    EXPECT_STREQ(GetUiText(108), L"設定を変更します。\r\rSDカードに保存しますか？");
    EXPECT_STREQ(GetUiText(102), L"%d %%");
    EXPECT_STREQ(GetUiText(263), L" %s は既に存在します。\r\n上書きしますか？");
    EXPECT_STREQ(GetUiText(282), L"LOADING\uff0e\uff0e\uff0e");
}

TEST(UiText, ValuesGoInAsPlainText) {
    // The value holds %s and %d itself. They must come out untouched, which fails if the value is
    // ever used as a format or scanned again after it was put in.
    EXPECT_EQ(GetUiTextWith(263, L"100%s %d.mp4"), L" 100%s %d.mp4 は既に存在します。\r\n上書きしますか？");
    EXPECT_EQ(GetUiTextWith(UI_TEXT_LEFT_OUT_MORE, L"12"), L"ほか 12 件");
    EXPECT_EQ(GetUiTextWith(31, L"x"), L"失敗");  // a text without a slot stays as it is
    EXPECT_EQ(GetUiTextWith(UI_TEXT_COUNT, L"x"), L"");
}

// The lambda in a case binds the date values and leaves open only the buffer and its length in
// characters, so formatters with different parameter lists run through the same test.
struct FormatCase {
    const char* name;
    std::function<int(wchar_t*, int)> format;
    std::wstring expected;
};

// The fields all differ and those after the year have one digit, so both swapped fields and
// missing leading zeros show in the output.
const _KOV_SDateTime kStamp{2016, 3, 5, 7, 8, 9};

// The weekday is an argument of its own and is not derived from the date: 2016-03-05 is given as
// 6, 0 and 1 in different cases, and the text follows the argument. Hours are not cut to two
// digits, so 123 stays 123.
const FormatCase kFormatCases[] = {
    {"YearMonth", [](wchar_t* b, int n) { return FormatYearMonth(b, n, 2016, 3); }, L"2016/03"},
    {"Date", [](wchar_t* b, int n) { return FormatDate(b, n, 2016, 3, 5); }, L"2016/03/05"},
    {"DateWeekday", [](wchar_t* b, int n) { return FormatDateWeekday(b, n, 2016, 3, 5, 6); }, L"2016/03/05(土)"},
    {"DateWeekdayHour", [](wchar_t* b, int n) { return FormatDateWeekdayHour(b, n, 2016, 3, 5, 6, 7); },
     L"2016/03/05(土) 07:"},
    {"DateHour", [](wchar_t* b, int n) { return FormatDateHour(b, n, 2016, 3, 5, 7); }, L"2016/03/05 07:"},
    {"DateWeekdayLong", [](wchar_t* b, int n) { return FormatDateWeekdayLong(b, n, 2016, 3, 5, 0); },
     L"2016年 03月 05日(日)"},
    {"DateTimeWeekday", [](wchar_t* b, int n) { return FormatDateTimeWeekday(b, n, 2016, 3, 5, 6, 7, 8, 9); },
     L"2016/03/05(土) 07:08:09"},
    {"DateTimeNone", [](wchar_t* b, int n) { return FormatDateTimeNone(b, n); }, L"----/--/--(\u2015) --:--:--"},
    {"TimeLong", [](wchar_t* b, int n) { return FormatTimeLong(b, n, 1, 2, 3); }, L"01時 02分 03秒"},
    {"Time", [](wchar_t* b, int n) { return FormatTime(b, n, 1, 2, 3); }, L"01:02:03"},
    {"TimeOver99Hours", [](wchar_t* b, int n) { return FormatTime(b, n, 123, 4, 5); }, L"123:04:05"},
    {"DateTimeLong", [](wchar_t* b, int n) { return FormatDateTimeLong(b, n, &kStamp); },
     L"2016年03月05日 07時08分09秒"},
    {"FileStamp", [](wchar_t* b, int n) { return FormatFileStamp(b, n, &kStamp); }, L"20160305_070809"},
    {"DateWeekdayEn", [](wchar_t* b, int n) { return FormatDateWeekdayEn(b, n, 2016, 3, 5, 6); }, L"2016/03/05(Sat)"},
    {"DateWeekdayHourEn", [](wchar_t* b, int n) { return FormatDateWeekdayHourEn(b, n, 2016, 3, 5, 1, 23); },
     L"2016/03/05(Mon) 23:"},
    // a weekday outside 0..6 is never looked up in the table
    {"WeekdayTooLarge", [](wchar_t* b, int n) { return FormatDateWeekday(b, n, 2016, 3, 5, 7); }, L"2016/03/05()"},
    {"WeekdayNegative", [](wchar_t* b, int n) { return FormatDateWeekdayLong(b, n, 2016, 3, 5, -1); },
     L"2016年 03月 05日()"},
};

class Formatter : public testing::TestWithParam<FormatCase> {};

TEST_P(Formatter, ExactOutputAndTooSmallBuffer) {
    const FormatCase& c = GetParam();
    // The length without the closing zero, which is also the expected return value. For 2016/03 it
    // is 7: a buffer of 8 succeeds and returns 7, a buffer of 7 gives -1.
    const int n = static_cast<int>(c.expected.size());
    wchar_t buffer[64];
    EXPECT_EQ(c.format(buffer, 64), n);
    EXPECT_EQ(std::wstring(buffer), c.expected);
    // exactly enough room (the zero included)
    std::wmemset(buffer, L'x', 64);
    EXPECT_EQ(c.format(buffer, n + 1), n);
    EXPECT_EQ(std::wstring(buffer), c.expected);
    // one character short: nothing but an empty text, and nothing past the length
    std::wmemset(buffer, L'x', 64);
    EXPECT_EQ(c.format(buffer, n), -1);
    EXPECT_EQ(buffer[0], L'\0');
    // The call was told of n characters, so index n is the first one it may not touch and must
    // still hold the filler.
    EXPECT_EQ(buffer[n], L'x');
    EXPECT_EQ(c.format(buffer, 0), -1);
    EXPECT_EQ(c.format(nullptr, 64), -1);
}

// The case name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(All, Formatter, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(UiText, DayOfWeekKnownDates) {
    _KOV_SDateTime d{2000, 1, 1, 0, 0, 0};
    EXPECT_EQ(GetDayOfWeek(&d), 6);
    // A leap day and the day after it, Monday and Tuesday: a calculation that leaves out February
    // 29 gets one of the two wrong.
    d = {2016, 2, 29, 0, 0, 0};
    EXPECT_EQ(GetDayOfWeek(&d), 1);
    d = {2016, 3, 1, 0, 0, 0};
    EXPECT_EQ(GetDayOfWeek(&d), 2);
}

TEST(UiText, DayOfWeekAgreesWithTheCLibrary1900To2100) {
    int checked = 0;
    for (int year = 1900; year <= 2100; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= 31; ++day) {
                std::tm t{};
                t.tm_year = year - 1900;
                t.tm_mon = month - 1;
                t.tm_mday = day;
                t.tm_hour = 12;
                // timegm and gmtime_r work in UTC, so the machine's time zone cannot shift the
                // day.
                std::time_t when = timegm(&t);
                std::tm back{};
                gmtime_r(&when, &back);
                // timegm carries an impossible day into the next month: 2016-02-30 comes back as
                // March 1, and 1 differs from 30.
                if (back.tm_mday != day) continue;  // no such day in that month
                _KOV_SDateTime d{year, month, day, 12, 0, 0};
                ASSERT_EQ(GetDayOfWeek(&d), back.tm_wday) << year << "-" << month << "-" << day;
                ++checked;
            }
        }
    }
    // 201 years of 365 days are 73365, plus 49 leap days, as 1900 and 2100 have none. The total
    // shows that the skip above dropped no real date.
    EXPECT_EQ(checked, 73414);
}

}  // namespace
