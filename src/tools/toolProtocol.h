/*
 * Holds compile-time numbers alone: window messages, commands for a tool's worker, and the values
 * that dialogs hand back.
 */
#pragma once
// Messages between the tools, their workers and their progress dialogs.
#include "platform/winTypes.h"
#include "shell/panelCommand.h"

constexpr UINT TOOL_MSG_DEBUG_RECORD = WM_APP + 0x70;
constexpr UINT TOOL_MSG_RELOAD_SETTINGS = WM_APP + 0x71;
// Derived from the main window's constant so that the two cannot drift apart; a message added here
// must keep clear of this number too.
constexpr UINT TOOL_MSG_CANCEL = WindowMessage(MAIN_MSG_TOOL_CANCEL);  // 0x72, the main window takes it too
constexpr UINT TOOL_MSG_NOTIFY = WM_APP + 0x76;
constexpr UINT TOOL_MSG_NOTIFY2 = WM_APP + 0x77;
constexpr UINT TOOL_MSG_SHOW_RESULT = WM_APP + 0x78;

// KOV_CToolJob::Start posts this one first, and Finish sends TOOL_CMD_CLEANUP before it tells the
// worker to quit.
constexpr int TOOL_CMD_START = 0x8001;
constexpr int TOOL_CMD_STEP = 0x8002;
constexpr int TOOL_CMD_END = 0x8003;
constexpr int TOOL_CMD_CLEANUP = 0x8004;

constexpr int TOOL_RESULT_DONE = 101;
constexpr int TOOL_RESULT_CANCEL = 102;

enum ProgressMode {
    PROGRESS_MODE_NONE = 0,
    PROGRESS_MODE_PICTURE = 1,
    PROGRESS_MODE_BACKUP = 2,
    PROGRESS_MODE_KML = 3,
    PROGRESS_MODE_CARD_SCAN = 4,
    PROGRESS_MODE_FOLDER_SCAN = 5,
    PROGRESS_MODE_CARD_INIT = 6,
    PROGRESS_MODE_DELETE = 7,
};

enum OverwriteAnswer { OVERWRITE_YES = 0, OVERWRITE_ALL = 1, OVERWRITE_NO = 2, OVERWRITE_CANCEL = 3 };
