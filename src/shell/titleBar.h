#pragma once
// The caption band across the top of the main window: the application icon,
// the caption text and the minimise, maximise/restore and close buttons. It
// is no panel (no thread, no slot): the owner draws it onto the window
// picture at the end of each composition outside full screen, and the main
// window feeds it the mouse input of the caption area.
//
// Threads: Draw, OnMouse, SetMaximized and GetCaptionRects run on the
// user-interface thread. SetCaption and Caption may run on any thread; the
// caption is copied whole under its own lock, so no reader sees half a text.
#include "platform/winTypes.h"
#include "render/panelDrawerInterface.h"
#include "runtime/exclusion.h"
#include "shell/panelButtonControl.h"

#include <memory>
#include <string>

class KOV_CPanelOwner;

constexpr int TITLE_CAPTION_LENGTH = 260;  // characters, terminating zero included
constexpr int TITLE_BUTTON_TOP = 3;
constexpr int TITLE_BUTTON_RIGHT = 10;  // the close button's distance from the right edge
constexpr int TITLE_ICON_X = 8;

// What one mouse input did.
enum TitleBarResult : int {
    TITLE_RESULT_MINIMIZE = 0,
    TITLE_RESULT_MAXIMIZE = 1,
    TITLE_RESULT_RESTORE = 2,
    TITLE_RESULT_CLOSE = 3,
    TITLE_RESULT_HOVER = 4,  // only a button's look changed
    TITLE_RESULT_NONE = 5,
};

enum TitleBarButton : int {
    TITLE_BUTTON_CLOSE = 0,
    TITLE_BUTTON_MAXIMIZE = 1,
    TITLE_BUTTON_RESTORE = 2,
    TITLE_BUTTON_MINIMIZE = 3,
    TITLE_BUTTON_COUNT = 4,
};

class KOV_CTitleBar {
public:
    // windowDrawer: the owner's, whose window picture exists already.
    KOV_CTitleBar(KOV_CPanelOwner* owner, KOV_IDrawer* windowDrawer);
    virtual ~KOV_CTitleBar();
    KOV_CTitleBar(const KOV_CTitleBar&) = delete;
    KOV_CTitleBar& operator=(const KOV_CTitleBar&) = delete;

    void Draw();
    // Shows restore in the maximise button's place while maximised.
    void SetMaximized(int maximized);
    // input: PANEL_CMD_LBUTTONDOWN, _LBUTTONUP, _MOUSEMOVE or _MOUSELEAVE;
    // lParam: the point in window coordinates. Returns a TitleBarResult.
    int OnMouse(PanelCmd input, WPARAM wParam, LPARAM lParam);
    // icon: in window coordinates. buttons: the button group as distances
    // from the window's right edge (left > right), top and bottom as they are.
    void GetCaptionRects(RECT* icon, RECT* buttons);
    // Null: back to UI text 0. Longer texts are refused (the caption stays)
    // with a warning; returns 0 then.
    int SetCaption(const wchar_t* text);
    std::wstring Caption();
    // Shown or not (tests and the window's hit testing).
    int IsButtonShown(int button);
    // The button's rectangle in window coordinates as last placed.
    RECT ButtonRect(int button);

private:
    void CreateButtons();
    // Runs body with the own drawer drawing onto the window picture and the
    // buttons placed for its size; the target is restored also on a throw.
    template <class Body>
    void OnWindowPicture(Body body);
    static void OnClick(void* user, int button);

    KOV_CPanelOwner* const m_owner;
    KOV_IDrawer* const m_windowDrawer;
    std::unique_ptr<KOV_IDrawer> m_drawer;  // only ever redirected onto the window picture
    std::unique_ptr<KOV_CPanelButtonControl> m_buttons;
    _KOV_SPicHandle* m_leftEnd = nullptr;
    _KOV_SPicHandle* m_rightEnd = nullptr;
    _KOV_SButtonDef m_defs[TITLE_BUTTON_COUNT];  // their pictures are released at the end
    int m_distance[TITLE_BUTTON_COUNT] = {};     // right edge to the window's right edge
    int m_ids[TITLE_BUTTON_COUNT] = {-1, -1, -1, -1};
    int m_result = TITLE_RESULT_NONE;  // user-interface thread
    const int m_titleHeight;
    int m_iconWidth = 16;
    int m_iconHeight = 16;
    int m_iconY = 0;

    KOV_CExclusion m_captionLock;
    wchar_t m_caption[TITLE_CAPTION_LENGTH] = {};
    bool m_ownCaption = false;  // false: UI text 0
};
