#include "panels/calendarSource.h"

#include <mutex>

#include "recording/dataReader.h"

namespace {
std::mutex g_sourceLock;
PanelCalendarSource g_source;
}  // namespace

void SetPanelCalendarSource(PanelCalendarSource source) {
    std::lock_guard lk(g_sourceLock);
    g_source = std::move(source);
}

_KOV_SRecCalendar* PanelCalendar() {
    PanelCalendarSource source;
    {
        std::lock_guard lk(g_sourceLock);
        source = g_source;
    }
    if (source) return source();
    _KOV_SRecCalendar* calendar = nullptr;
    DataReader().GetCalendar(&calendar);
    return calendar;
}
