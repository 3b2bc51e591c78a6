#pragma once
// Hand-made recording calendars for the media list tests: items placed at
// exact seconds and lanes, the used days and flat lists filled as a scan
// leaves them (lanes as given).
#include "recording/recCalendar.h"

#include <algorithm>
#include <memory>

namespace paneltest {

class CalendarBuilder {
public:
    // kind: REC_KIND_* (or 4 for parking); list: REC_LIST_*.
    _KOV_SRecDayItem& Add(int year, int month, int day, int list, int startSecond, int endSecond, int lane = 0,
                          int kind = REC_KIND_NORMAL, int parking = 0) {
        _KOV_SRecMonth& m = Month(year, month);
        _KOV_SRecDay& d = m.days[day - 1];
        d.year = year;
        d.month = month;
        d.day = day;
        _KOV_SRecDayItem item;
        item.year = year;
        item.month = month;
        item.day = day;
        item.startSecond = startSecond;
        item.endSecond = endSecond;
        item.duration = endSecond - startSecond;
        item.category = list;
        item.kind = kind;
        item.lane = lane;
        item.parking = parking;
        d.lists[list].push_back(item);
        return d.lists[list].back();
    }
    // Used days and flat lists; call once after the last Add.
    _KOV_SRecCalendar* Finish() {
        std::sort(calendar.months.begin(), calendar.months.end(),
                  [](const auto& a, const auto& b) { return MonthLess(*a, *b); });
        for (auto& list : calendar.items) list.clear();
        for (auto& m : calendar.months) {
            m->usedDays.clear();
            for (_KOV_SRecDay& d : m->days)
                if (!d.Empty()) m->usedDays.push_back(&d);
            for (_KOV_SRecDay* d : m->usedDays)
                for (int k = 0; k < REC_LIST_COUNT; ++k)
                    for (_KOV_SRecDayItem& item : d->lists[k]) calendar.items[k].push_back(&item);
        }
        return &calendar;
    }
    _KOV_SRecCalendar calendar;

private:
    _KOV_SRecMonth& Month(int year, int month) {
        for (auto& m : calendar.months)
            if (m->year == year && m->month == month) return *m;
        calendar.months.push_back(std::make_unique<_KOV_SRecMonth>());
        calendar.months.back()->year = year;
        calendar.months.back()->month = month;
        return *calendar.months.back();
    }
};

inline _KOV_SDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    _KOV_SDateTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

}  // namespace paneltest
