#pragma once
// The texts the user sees, addressed by number, and the date and time
// formatters. Everything here is constant and initialised before main, so it
// may be used from any thread at any time.

#include <string>

struct _KOV_SDateTime;

constexpr int UI_TEXT_COUNT = 304;

// The texts this program adds to the recorder maker's table.
constexpr int UI_TEXT_PLAY_FAILED = 294;          // a movie could no longer be read: its play ended
constexpr int UI_TEXT_LEFT_OUT = 295;             // heads the list of files a scan left out
constexpr int UI_TEXT_LEFT_OUT_MORE = 296;        // "and %s more" after the names shown
constexpr int UI_TEXT_LEFT_OUT_REASON = 297;      // + REC_LEFT_OUT_*: why a file was left out
constexpr int UI_TEXT_WRITE_NOT_PERMITTED = 303;  // the user may not write the folder %s

// Text id -> text. Several ids share one text.
extern const wchar_t* const UiTextTable[UI_TEXT_COUNT];

// The text of `id`, or "" for an id outside the table.
const wchar_t* GetUiText(int id);
// The text of `id` with its "%s" replaced by value, taken as plain text.
std::wstring GetUiTextWith(int id, const std::wstring& value);

// Weekday number (0 Sunday .. 6 Saturday) of a date. Only year, month and
// day are read.
int GetDayOfWeek(const _KOV_SDateTime* date);

// The formatters write into `buffer` (`length` characters, terminating zero
// included) and return the number of characters written without the zero.
// Text that does not fit is not written: the buffer holds "" and the result
// is -1. A weekday is 0..6 and shows as UI text 5 + weekday (12 + weekday for
// the English forms); a weekday outside 0..6 shows as an empty name.
int FormatYearMonth(wchar_t* buffer, int length, int year, int month);
int FormatDate(wchar_t* buffer, int length, int year, int month, int day);
int FormatDateWeekday(wchar_t* buffer, int length, int year, int month, int day, int weekday);
int FormatDateWeekdayHour(wchar_t* buffer, int length, int year, int month, int day, int weekday, int hour);
int FormatDateHour(wchar_t* buffer, int length, int year, int month, int day, int hour);
int FormatDateWeekdayLong(wchar_t* buffer, int length, int year, int month, int day, int weekday);
int FormatDateTimeWeekday(wchar_t* buffer, int length, int year, int month, int day, int weekday, int hour,
                          int minute, int second);
// The placeholder shown while no time is known; it takes no values.
int FormatDateTimeNone(wchar_t* buffer, int length);
int FormatTimeLong(wchar_t* buffer, int length, int hours, int minutes, int seconds);
int FormatTime(wchar_t* buffer, int length, int hours, int minutes, int seconds);
int FormatDateTimeLong(wchar_t* buffer, int length, const _KOV_SDateTime* dateTime);
// yyyymmdd_hhmmss, for default file names.
int FormatFileStamp(wchar_t* buffer, int length, const _KOV_SDateTime* dateTime);
// English weekday names (Sun .. Sat).
int FormatDateWeekdayEn(wchar_t* buffer, int length, int year, int month, int day, int weekday);
int FormatDateWeekdayHourEn(wchar_t* buffer, int length, int year, int month, int day, int weekday, int hour);
