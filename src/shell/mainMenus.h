#pragma once
// The main window's one menu: a tree of rows with UI-text labels, letters
// and command ids 104..123 given in building order (children before their
// parent), and the enabled state of each row. The rows are shown by the
// frame's popup menu; the state lives here, so it holds whether or not a
// display is there. Main thread only.
#include "platform/popupMenu.h"
#include "platform/winTypes.h"

#include <vector>

enum : UINT {
    MENU_ID_BAR = 104,
    MENU_ID_STILL_PICTURE = 105,
    MENU_ID_BACKUP = 106,
    MENU_ID_MOVIE = 107,
    MENU_ID_LOG_CONVERSION = 108,
    MENU_ID_HISTORY = 109,
    MENU_ID_SD_FORMAT = 110,
    MENU_ID_SD_USAGE = 111,
    MENU_ID_SD_CARD = 112,
    MENU_ID_AUTO_HIDE = 113,
    MENU_ID_ALWAYS_SHOW = 114,
    MENU_ID_SCREEN_TOOLS = 115,
    MENU_ID_REC_INFO = 116,
    MENU_ID_INFO_SEPARATOR_1 = 117,
    MENU_ID_VERSION = 118,
    MENU_ID_INFO_SEPARATOR_2 = 119,
    MENU_ID_HOME_PAGE = 120,
    MENU_ID_INFORMATION = 121,
    MENU_ID_SEPARATOR = 122,
    MENU_ID_EXIT = 123,
    MENU_ID_FIRST = MENU_ID_BAR,
    MENU_ID_LAST = MENU_ID_EXIT,
};

// UI text ids of the labels that messages enable and disable.
enum : int {
    MENU_TEXT_STILL_PICTURE = 119,
    MENU_TEXT_BACKUP = 120,
    MENU_TEXT_LOG_CONVERSION = 121,
    MENU_TEXT_SD_FORMAT = 122,
    MENU_TEXT_SD_USAGE = 123,
    MENU_TEXT_REC_INFO = 126,
};

struct _KOV_SMenuItem {
    int label = 0;  // UI text id; 0 for a separator
    bool separator = false;
    bool enabled = true;
    wchar_t accelerator = 0;
    std::vector<_KOV_SMenuItem> children;
    UINT id = 0;  // given when built
};

class KOV_CMainMenus {
public:
    // Builds the tree and numbers it; every row in its initial state.
    void Create();
    // The rows as the popup menu shows them (labels "text" + "(X)").
    std::vector<plat::MenuRow> Rows() const;
    // Every row labelled text id, enabled or not; false when none has it.
    bool EnableByText(int textId, bool enable);
    // 1 enabled, 0 disabled, -1 no such id.
    int IsEnabled(UINT id) const;
    const _KOV_SMenuItem* Find(UINT id) const;
    // The id of the first row whose label is textId, or 0.
    UINT IdOfText(int textId) const;

private:
    std::vector<_KOV_SMenuItem> m_top;  // the main popup menu's rows
};
