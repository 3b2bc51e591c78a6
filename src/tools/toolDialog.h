#pragma once
// Pieces the tool dialogs share: what the main window hands a tool, UI texts
// in UTF-8, result boxes, the starting folder, the folder chooser and the
// line that names a calendar item in the tools' lists.

#include <atomic>
#include <string>

#include "platform/fileSystem.h"
#include "platform/messageBox.h"
#include "platform/toolForm.h"
#include "recording/recCalendar.h"

// What every tool gets from the window that opens it.
struct ToolContext {
  void* ownerWindow = nullptr;  // the GtkWindow the dialog stands over, or null
  // Set by the main window when the card the tool works on goes away; null
  // when nothing watches the drive.
  const std::atomic<bool>* driveRemoved = nullptr;

  bool DriveRemoved() const { return driveRemoved && driveRemoved->load(); }
};

std::string UiUtf8(int id);
std::string WideToUtf8Text(const std::wstring& text);
// A box with UI texts; answers as plat::MessageBox.
int ToolMessage(void* owner, int textId, int captionId, UINT type);
// The stored folder when it is an existing folder, else the user's folder.
std::wstring ToolStartFolder(const wchar_t* stored, plat::UserFolder fallback);
// The folder chooser over the dialog, opened on *folder. True when the user
// chose one (then *folder and the edit editId hold it).
bool BrowseToolFolder(plat::ToolForm& form, int editId, std::wstring* folder);
// "date time [minutes分]" of a calendar item, as the tool lists show it.
std::wstring DayItemLine(const _KOV_SRecDayItem& item);
// Minutes taken upward, as the lists count a duration.
inline int DurationMinutes(int seconds) { return (seconds + 59) / 60; }
