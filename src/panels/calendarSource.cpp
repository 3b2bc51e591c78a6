#include "panels/calendarSource.h"

#include <mutex>

#include "recording/dataReader.h"
#include "runtime/diagLog.h"
#include "shell/panelOwner.h"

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

void LeaveOutOfPanelCalendar(KOV_CPanelOwner* owner, const std::wstring& path, int reason, const char* why) {
    LOG_WARN("movie", "%ls is left out: %s", path.c_str(), why);
    // The window takes every file the reader holds at once: movies found
    // damaged one after another go into one notice, and the later messages
    // find nothing to tell.
    if (DataReader().LeaveOutAtPlay(path, reason) && owner)
        owner->PostToWindow(MAIN_MSG_FILES_LEFT_OUT, reinterpret_cast<WPARAM>(&DataReader()), 0);
}
