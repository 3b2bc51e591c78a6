#pragma once
// Where the player panels find the calendar of the loaded source: the
// program's data reader, unless a test installs a source of its own. Panels
// ask at PANEL_CMD_DATA_LOADED (or when a dialog needs it).
#include "recording/recCalendar.h"

#include <functional>

using PanelCalendarSource = std::function<_KOV_SRecCalendar*()>;

// An empty source goes back to the data reader's calendar.
void SetPanelCalendarSource(PanelCalendarSource source);
// The calendar of the last scan (null before any).
_KOV_SRecCalendar* PanelCalendar();
