#pragma once
// Where the panels find the calendar of the loaded source. The program's data
// reader is made by whoever starts the scans; it installs its GetCalendar here
// once, and panels ask at PANEL_CMD_DATA_LOADED (or when a dialog needs it).
#include "recording/recCalendar.h"

#include <functional>

using PanelCalendarSource = std::function<_KOV_SRecCalendar*()>;

// An empty source means no calendar.
void SetPanelCalendarSource(PanelCalendarSource source);
// The calendar of the last scan, or null when no source is installed.
_KOV_SRecCalendar* PanelCalendar();
