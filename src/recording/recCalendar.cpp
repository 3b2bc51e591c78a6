/*
 * Empties, tests and orders the parts of a scanned calendar, and turns an item's start second back
 * into a clock time. The sorts are stable, so entries that compare equal keep the order they were
 * found in. Day lists hold items by value while the calendar's flat lists point at them, so
 * SortDayLists has to run before those pointers are taken; SortMonths moves only the owning
 * pointers and disturbs none.
 */
#include "recording/recCalendar.h"

#include <algorithm>

void _KOV_SRecDay::Clear() {
    for (auto& list : lists) list.clear();
}

bool _KOV_SRecDay::Empty() const {
    return std::all_of(std::begin(lists), std::end(lists), [](const auto& l) { return l.empty(); });
}

void _KOV_SRecMonth::Clear() {
    for (auto& day : days) day.Clear();
    // The day slots stay in place, but their lists are now empty, so none counts as used.
    usedDays.clear();
}

void _KOV_SRecCalendar::Clear() {
    // The flat lists point into the months: drop them first.
    for (auto& list : items) list.clear();
    months.clear();
    leftOut.clear();
}

_KOV_SDateTime DayItemStartToDateTime(const _KOV_SRecDayItem& item) {
    _KOV_SDateTime t;
    t.year = item.year;
    t.month = item.month;
    t.day = item.day;
    // A startSecond of 45296 gives hour 12, minute 2096 / 60 = 34 and second 56.
    t.hour = item.startSecond / 3600;
    t.minute = item.startSecond % 3600 / 60;
    t.second = item.startSecond % 60;
    return t;
}

void SortGroupFiles(_KOV_SRecFileGroup& group) {
    auto& files = group.files;
    if (files.empty()) return;
    // The first file decides for the whole group, so this is read before anything is moved.
    if (files.front().orderMode == 1) {
        // mktime is not cheap: take each file's time once.
        std::vector<std::pair<int64_t, _KOV_SRecFile>> keyed;
        keyed.reserve(files.size());
        for (auto& f : files) keyed.emplace_back(f.writeTime.ToTime(), std::move(f));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < files.size(); ++i) files[i] = std::move(keyed[i].second);
        return;
    }
    std::stable_sort(files.begin(), files.end(), [](const _KOV_SRecFile& a, const _KOV_SRecFile& b) {
        // Letters outrank numbers: A9999 comes before B0001.
        return a.letter != b.letter ? a.letter < b.letter : a.number < b.number;
    });
}

bool GroupLess(const _KOV_SRecFileGroup& a, const _KOV_SRecFileGroup& b) {
    if (a.dateTime.year != b.dateTime.year) return a.dateTime.year < b.dateTime.year;
    return a.dateTime.month < b.dateTime.month;
}

bool MonthLess(const _KOV_SRecMonth& a, const _KOV_SRecMonth& b) {
    return a.year != b.year ? a.year < b.year : a.month < b.month;
}

void SortMonths(_KOV_SRecCalendar& calendar) {
    std::stable_sort(calendar.months.begin(), calendar.months.end(),
                     [](const auto& a, const auto& b) { return MonthLess(*a, *b); });
}

bool DayItemLess(const _KOV_SRecDayItem& a, const _KOV_SRecDayItem& b) {
    return a.startSecond != b.startSecond ? a.startSecond < b.startSecond : a.endSecond < b.endSecond;
}

void SortDayLists(_KOV_SRecDay& day) {
    for (auto& list : day.lists) std::stable_sort(list.begin(), list.end(), DayItemLess);
}
