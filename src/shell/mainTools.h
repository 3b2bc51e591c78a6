#pragma once
// The tool dialogs the main window opens. They live in a later layer; the
// program hands in what exists. This header stays free of the command table,
// so the tools' own message names can sit beside it.
#include "platform/appMessages.h"
#include "platform/winTypes.h"

// The progress dialog's modes for the scans (the tools layer has the full list).
enum : int { MAIN_PROGRESS_NONE = 0, MAIN_PROGRESS_CARD_SCAN = 4, MAIN_PROGRESS_FOLDER_SCAN = 5 };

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
};
