#pragma once
// Where the player panels find the calendar of the loaded source: the
// program's data reader, unless a test installs a source of its own. Panels
// ask at PANEL_CMD_DATA_LOADED (or when a dialog needs it).
#include "recording/recCalendar.h"

#include <functional>
#include <string>

class KOV_CPanelOwner;

using PanelCalendarSource = std::function<_KOV_SRecCalendar*()>;

// An empty source goes back to the data reader's calendar.
void SetPanelCalendarSource(PanelCalendarSource source);
// The calendar of the last scan (null before any).
_KOV_SRecCalendar* PanelCalendar();
// A file of the calendar that a player found it cannot show (reason
// REC_LEFT_OUT_*, why for the log): the main window names it as it names the
// files the scan left out. Any thread.
void LeaveOutOfPanelCalendar(KOV_CPanelOwner* owner, const std::wstring& path, int reason, const char* why);
