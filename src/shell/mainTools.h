#pragma once
// The tool dialogs the main window opens. They live in a later layer; the
// program hands in what exists. This header stays free of the command table,
// so the tools' own message names can sit beside it.
#include <functional>
#include <vector>

#include "platform/appMessages.h"
#include "platform/winTypes.h"

class KOV_CPanelOwner;
struct _KOV_SRecCalendar;
struct _KOV_SRecDayItem;
struct _KOV_SDecoderFrameNotify;

// The progress dialog's modes for the scans (the tools layer has the full list).
enum : int { MAIN_PROGRESS_NONE = 0, MAIN_PROGRESS_CARD_SCAN = 4, MAIN_PROGRESS_FOLDER_SCAN = 5 };

// What a tool dialog needs from the window that opens it.
struct KOV_SToolHost {
    void* ownerWindow = nullptr;         // a GtkWindow* or null
    plat::MessageTarget mainWindow = 0;  // takes MAIN_MSG_CARD_CHANGED before a job touches the card
    std::function<bool()> driveRemoved;  // the tool's card went away meanwhile
};

// The tool dialogs live in a later layer; the program hands in what exists.
class KOV_IMainTools {
public:
    virtual ~KOV_IMainTools() = default;
    // Runs the progress dialog modally over ownerWindow until it closes; its
    // cancel posts MAIN_MSG_TOOL_CANCEL to owner.
    virtual void RunProgress(int mode, plat::MessageTarget owner, void* ownerWindow) = 0;
    virtual bool ProgressOpen() = 0;
    virtual void NotifyProgress(WPARAM range, LPARAM position) = 0;
    virtual void CloseProgress() = 0;

    // The card tools, each run modally; false when this build has no such
    // dialog. root is the card's folder (may be empty where noted).
    virtual bool RunDeviceSettings(const wchar_t* /*root*/, const KOV_SToolHost& /*host*/) { return false; }
    virtual bool RunCardMaintenance(const wchar_t* /*root*/, const KOV_SToolHost& /*host*/) { return false; }
    // root: the loaded source when it is a card, else empty (the dialog asks).
    virtual bool RunCardUsage(const wchar_t* /*root*/, const KOV_SToolHost& /*host*/) { return false; }
    // root: the loaded source, or empty.
    virtual bool RunVersion(const wchar_t* /*root*/, const KOV_SToolHost& /*host*/) { return false; }

    // The tools on what is loaded, each run modally; false when this build
    // has no such dialog. Everything handed in lives until the call returns.
    // entry: the movie stopped on frame (its status holds the file's index).
    virtual bool RunStillPicture(const _KOV_SRecDayItem* /*entry*/, const _KOV_SDecoderFrameNotify& /*frame*/,
                                 const KOV_SToolHost& /*host*/) {
        return false;
    }
    // current: list number << 24 | position of the item played (3 << 24: none).
    virtual bool RunBackup(const _KOV_SRecCalendar* /*calendar*/, int /*current*/, const KOV_SToolHost& /*host*/) {
        return false;
    }
    // logs: the calendar's history logs; current: the one played, or -1.
    virtual bool RunLogConversion(const std::vector<_KOV_SRecDayItem*>* /*logs*/, int /*current*/,
                                  const KOV_SToolHost& /*host*/) {
        return false;
    }
    virtual bool RunRecordInformation(const _KOV_SRecDayItem* /*entry*/, const KOV_SToolHost& /*host*/) {
        return false;
    }

    // The modeless debug window of debug mode over ownerWindow, fed by a
    // debug information panel it attaches to owner; a second open keeps the
    // one window. The window must close before owner goes.
    virtual bool OpenDebugWindow(KOV_CPanelOwner* /*owner*/, void* /*ownerWindow*/) { return false; }
    // Closes the window and detaches its panel from the owner.
    virtual void CloseDebugWindow() {}
};
