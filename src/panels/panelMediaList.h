#pragma once
// The media list: the recording time-line in a frame with its header (the
// date at the list's top), the legend of its three columns and seven buttons
// (calendar, scale up and down, scroll by a row and by three quarters of the
// view). A click on a bar opens the thumbnail popup; while the popup shows,
// the list is greyed and its buttons are disabled.
#include "panels/commandPanel.h"
#include "panels/mediaListControl.h"
#include "shell/panelButtonControl.h"

#include <memory>

class KOV_CDataReader;

// The panel's own commands, posted to its own thread.
constexpr PanelCmd MEDIALIST_CMD_ROW_UP = PANEL_CMD_PRIVATE;  // 112
constexpr PanelCmd MEDIALIST_CMD_ROW_DOWN = PANEL_CMD_PRIVATE_1;
constexpr PanelCmd MEDIALIST_CMD_VIEW_UP = PANEL_CMD_PRIVATE_2;
constexpr PanelCmd MEDIALIST_CMD_VIEW_DOWN = PANEL_CMD_PRIVATE_3;
constexpr PanelCmd MEDIALIST_CMD_SCALE_UP = PANEL_CMD_PRIVATE_4;
constexpr PanelCmd MEDIALIST_CMD_SCALE_DOWN = PANEL_CMD_PRIVATE_5;
constexpr PanelCmd MEDIALIST_CMD_ZOOM_IN = PANEL_CMD_PRIVATE_6;
constexpr PanelCmd MEDIALIST_CMD_ZOOM_OUT = PANEL_CMD_PRIVATE_7;
constexpr PanelCmd MEDIALIST_CMD_OPEN_POPUP = PANEL_CMD_PRIVATE_8;  // 120: wParam the item, lParam the release point

enum MediaListButton : int {
    MEDIALIST_BUTTON_CALENDAR,
    MEDIALIST_BUTTON_SCALE_UP,
    MEDIALIST_BUTTON_SCALE_DOWN,
    MEDIALIST_BUTTON_ROW_UP,
    MEDIALIST_BUTTON_VIEW_UP,
    MEDIALIST_BUTTON_ROW_DOWN,
    MEDIALIST_BUTTON_VIEW_DOWN,
    MEDIALIST_BUTTON_COUNT,
};

constexpr int MEDIALIST_ROW_SCROLL = 20;  // pixels per row-scroll click or repeat

class KOV_CPanelMediaList : public KOV_CCommandPanel {
public:
    // reader: the data reader whose calendars are shown.
    KOV_CPanelMediaList(KOV_CPanelOwner* owner, KOV_CDataReader& reader);
    ~KOV_CPanelMediaList() override;

    void OnInit() override;
    void Resize(int width, int height) override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelMediaList"; }

    // Read on the panel's thread or after a barrier.
    KOV_CMediaListControl& List() { return m_list; }
    RECT View() const { return m_viewRect; }
    RECT Frame() const { return m_frame; }
    RECT ButtonRect(int button) const { return m_buttonRects[button]; }
    // Where the header may stand: between the calendar and the scale buttons,
    // above the view.
    RECT HeaderRoom() const;

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    static void OnButtonClick(void* user, int id);
    static void OnButtonHold(void* user, int id, int count);
    static void OnBarClick(void* user, _KOV_SRecDayItem* item, int x, int y);
    int ButtonOf(int id) const;
    void Release();
    void LayoutAreas();
    void DrawHeader();
    void Reset();
    void OnResize(int width, int height);
    int PopupShown() const { return m_popupShown; }
    int ListInput(PanelCmd command, WPARAM wParam, LPARAM lParam);
    int PopupInput(PanelCmd command, WPARAM wParam, LPARAM lParam);
    void OpenPopup(WPARAM item, LPARAM point);
    void ClosePopup();
    void EnableButtons(int enable);

    KOV_CDataReader& m_reader;
    KOV_CMediaListControl m_list;
    std::unique_ptr<KOV_CPanelButtonControl> m_buttons;
    _KOV_SButtonDef m_defs[MEDIALIST_BUTTON_COUNT];
    int m_buttonIds[MEDIALIST_BUTTON_COUNT] = {};
    _KOV_SDrawPosition m_places[MEDIALIST_BUTTON_COUNT] = {};
    RECT m_buttonRects[MEDIALIST_BUTTON_COUNT] = {};
    RECT m_frame{};
    RECT m_viewRect{};
    RECT m_laidOut{};  // the view the pages were last made for
    // The thumbnail's visibility as the owner last announced it. Not asked
    // of the owner: it resizes this panel while holding its layout lock.
    int m_popupShown = 0;
    int m_legendX[REC_LIST_COUNT] = {};
};
