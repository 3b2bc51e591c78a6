/*
 * Paints a caption band along the top of the window picture and turns mouse input over it into a
 * result code. The constructor loads the pictures and places the buttons; drawing and input then
 * go through OnWindowPicture, which points the bar's own drawer at the window picture for one
 * call. Clicks return through OnClick, which leaves a code in m_result for OnMouse to hand back.
 * The caption is shared between threads and is touched only under m_captionLock.
 */
#include "shell/titleBar.h"

#include "render/drawerSkin.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "shell/objectFactory.h"
#include "shell/panelCommand.h"
#include "shell/panelOwner.h"

#include <cwchar>

namespace {

constexpr int TITLE_LEFT_PICTURE = 248;
constexpr int TITLE_RIGHT_PICTURE = 249;
constexpr int TITLE_FILL_COLOUR = 1;  // WINDOW_EDGE
constexpr int TITLE_FONT = 21;        // TITLE_BAR
constexpr int TITLE_CAPTION_GAP = 16;

struct ButtonLook {
    int firstPicture;  // normal; hover and pressed follow
    int result;
};
// In TitleBarButton order.
constexpr ButtonLook kLooks[TITLE_BUTTON_COUNT] = {
    {0, TITLE_RESULT_CLOSE},
    {3, TITLE_RESULT_MAXIMIZE},
    {6, TITLE_RESULT_RESTORE},
    {9, TITLE_RESULT_MINIMIZE},
};

}  // namespace

// CreateButtons comes last because it needs the attached drawer and a window picture. Without that
// picture no button is added and the ids stay -1.
KOV_CTitleBar::KOV_CTitleBar(KOV_CPanelOwner* owner, KOV_IDrawer* windowDrawer)
    : m_owner(owner), m_windowDrawer(windowDrawer), m_titleHeight(g_SkinSizes[SKIN_SIZE_TITLEBAR_H].value) {
    m_drawer.reset(CreateDrawer());
    if (!m_drawer) throw KOV_EPanelException(PANEL_ERR_CREATE);
    m_drawer->Attach(8, 8, 1);
    for (auto [picture, end] :
         {std::pair{TITLE_LEFT_PICTURE, &m_leftEnd}, std::pair{TITLE_RIGHT_PICTURE, &m_rightEnd}}) {
        try {
            *end = m_drawer->LoadPicture(picture);
        } catch (const std::exception&) {
            *end = nullptr;  // the skin may leave the ends empty: the band is then filled edge to edge
        }
    }
    m_drawer->GetSmallIconSize(&m_iconWidth, &m_iconHeight);
    m_iconY = (m_titleHeight - m_iconHeight) / 2;
    CreateButtons();
}

KOV_CTitleBar::~KOV_CTitleBar() {
    // The images are unloaded while the button control still exists, and the control goes before
    // the drawer whose raw pointer it was given.
    for (_KOV_SButtonDef& def : m_defs) m_buttons->UnloadButtonImages(&def);
    m_buttons.reset();
    for (_KOV_SPicHandle* end : {m_leftEnd, m_rightEnd})
        if (end) m_drawer->ReleasePicture(end);
    m_drawer->Detach();
}

template <class Body>
void KOV_CTitleBar::OnWindowPicture(Body body) {
    // Asked for anew on every call, so a replaced picture is picked up; without one, body does not
    // run.
    _KOV_SPicHandle* window = m_windowDrawer->GetWindowPicture();
    if (!window) return;
    m_drawer->RedirectTo(window);
    try {
        // Must follow the redirect: the buttons are placed from the far edge, so they depend on
        // the picture's width.
        m_buttons->LayoutButtons();
        body(window);
    } catch (...) {
        m_drawer->RestoreTarget();
        throw;
    }
    m_drawer->RestoreTarget();
}

void KOV_CTitleBar::OnClick(void* user, int id) {
    auto* bar = static_cast<KOV_CTitleBar*>(user);
    for (int b = 0; b < TITLE_BUTTON_COUNT; ++b)
        if (bar->m_ids[b] == id) bar->m_result = kLooks[b].result;
}

void KOV_CTitleBar::CreateButtons() {
    m_buttons = std::make_unique<KOV_CPanelButtonControl>(m_drawer.get());
    for (int b = 0; b < TITLE_BUTTON_COUNT; ++b) {
        _KOV_SButtonDef& def = m_defs[b];
        InitButtonDef(&def);
        def.normalImage = kLooks[b].firstPicture;
        def.hoverImage = kLooks[b].firstPicture + 1;
        def.pressedImage = kLooks[b].firstPicture + 2;
        m_buttons->LoadButtonImages(&def);
    }
    // Restore takes the maximise button's place; each button's left
    // neighbour starts at its own left edge.
    m_distance[TITLE_BUTTON_CLOSE] = TITLE_BUTTON_RIGHT;
    // Needs the widths from the loop above. With close 20 and maximise 18 pixels wide, the
    // distances are 10, 30, 30 for restore and 48 for minimise.
    m_distance[TITLE_BUTTON_MAXIMIZE] = TITLE_BUTTON_RIGHT + m_defs[TITLE_BUTTON_CLOSE].width;
    m_distance[TITLE_BUTTON_RESTORE] = m_distance[TITLE_BUTTON_MAXIMIZE];
    m_distance[TITLE_BUTTON_MINIMIZE] = m_distance[TITLE_BUTTON_MAXIMIZE] + m_defs[TITLE_BUTTON_MAXIMIZE].width;
    OnWindowPicture([&](_KOV_SPicHandle*) {
        for (int b = 0; b < TITLE_BUTTON_COUNT; ++b) {
            _KOV_SButtonInfo info;
            InitButtonInfo(&info);
            info.position = {{m_distance[b], DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL},
                             {TITLE_BUTTON_TOP, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL}};
            info.shown = b != TITLE_BUTTON_RESTORE;
            info.click = &KOV_CTitleBar::OnClick;
            info.user = this;
            m_ids[b] = m_buttons->AddButton(&m_defs[b], &info);
        }
    });
}

void KOV_CTitleBar::Draw() {
    // Copied before painting starts, so the lock is not held while drawing.
    const std::wstring caption = Caption();
    OnWindowPicture([&](_KOV_SPicHandle* window) {
        const int leftW = m_leftEnd ? m_leftEnd->width : 0;
        const int rightW = m_rightEnd ? m_rightEnd->width : 0;
        // The fill comes first so that the buttons, icon and text lie on top. A window 800 wide
        // with ends of 10 and 12 is filled from 10 over 778 pixels.
        m_drawer->FillBox(leftW, 0, window->width - leftW - rightW, m_titleHeight, TITLE_FILL_COLOUR);
        if (m_leftEnd) m_drawer->Draw(m_leftEnd, 0, 0);
        if (m_rightEnd) m_drawer->Draw(m_rightEnd, window->width - rightW, 0);
        m_buttons->DrawButtons();
        m_drawer->DrawAppIcon(TITLE_ICON_X, m_iconY);
        int textW = 0, textH = 0;
        m_drawer->GetTextExtent(caption.c_str(), TITLE_FONT, &textW, &textH);
        // The gap counts from the icon's width, not its right edge: a 16 pixel icon at x 8 ends at
        // 24 and the text starts at 32.
        m_drawer->Text(m_iconWidth + TITLE_CAPTION_GAP, m_titleHeight / 2 - textH / 2, caption.c_str(), TITLE_FONT);
    });
}

void KOV_CTitleBar::SetMaximized(int maximized) {
    // Whether restore is shown is the bar's only record of the mode, so a repeated call with the
    // same value just redraws.
    const bool restoreShown = m_buttons->IsButtonShown(m_ids[TITLE_BUTTON_RESTORE]);
    if (maximized && !restoreShown) {
        m_buttons->ShowButton(m_ids[TITLE_BUTTON_RESTORE], 1);
        m_buttons->ShowButton(m_ids[TITLE_BUTTON_MAXIMIZE], 0);
    } else if (!maximized && restoreShown) {
        m_buttons->ShowButton(m_ids[TITLE_BUTTON_MAXIMIZE], 1);
        m_buttons->ShowButton(m_ids[TITLE_BUTTON_RESTORE], 0);
    }
    OnWindowPicture([&](_KOV_SPicHandle*) { m_buttons->DrawButtons(); });
}

int KOV_CTitleBar::OnMouse(PanelCmd input, WPARAM wParam, LPARAM lParam) {
    // Reset first, because OnClick writes only on a click; a changed look without a click then
    // becomes TITLE_RESULT_HOVER.
    m_result = TITLE_RESULT_NONE;
    int changed = 0;
    OnWindowPicture([&](_KOV_SPicHandle*) { changed = m_buttons->OnInput(input, wParam, lParam); });
    if (changed) {
        if (m_result == TITLE_RESULT_NONE) m_result = TITLE_RESULT_HOVER;
        m_owner->RequestRedraw(PANEL_ID_TITLE_BAR);
    }
    return m_result;
}

void KOV_CTitleBar::GetCaptionRects(RECT* icon, RECT* buttons) {
    if (icon) *icon = {TITLE_ICON_X, m_iconY, TITLE_ICON_X + m_iconWidth, m_iconY + m_iconHeight};
    if (buttons) {
        const _KOV_SButtonDef& min = m_defs[TITLE_BUTTON_MINIMIZE];
        const _KOV_SButtonDef& close = m_defs[TITLE_BUTTON_CLOSE];
        *buttons = {m_distance[TITLE_BUTTON_MINIMIZE] + min.width, TITLE_BUTTON_TOP, TITLE_BUTTON_RIGHT,
                    TITLE_BUTTON_TOP + close.height};
    }
}

int KOV_CTitleBar::SetCaption(const wchar_t* text) {
    // The longest text taken is 259 characters, which leaves wcsncpy room for the terminating
    // zero.
    if (text && std::wcslen(text) >= TITLE_CAPTION_LENGTH) {
        LOG_WARN("titlebar", "caption of %zu characters refused", std::wcslen(text));
        return 0;
    }
    {
        ExclusionGuard guard(m_captionLock, "title caption");
        // Tells null from an empty string: null brings back the application name, an empty text
        // gives an empty caption.
        m_ownCaption = text != nullptr;
        std::wcsncpy(m_caption, text ? text : L"", TITLE_CAPTION_LENGTH);
    }
    m_owner->RequestRedraw(PANEL_ID_TITLE_BAR);
    // The window reads the caption back through Caption(): a pointer to our
    // buffer would be read while the next SetCaption writes it.
    m_owner->PostToWindow(MAIN_MSG_SET_CAPTION, 0, 0);
    return 1;
}

std::wstring KOV_CTitleBar::Caption() {
    ExclusionGuard guard(m_captionLock, "title caption");
    return m_ownCaption ? std::wstring(m_caption) : std::wstring(GetUiText(UI_TEXT_APP_NAME));
}

int KOV_CTitleBar::IsButtonShown(int button) {
    if (button < 0 || button >= TITLE_BUTTON_COUNT) return 0;
    return m_buttons->IsButtonShown(m_ids[button]);
}

RECT KOV_CTitleBar::ButtonRect(int button) {
    if (button < 0 || button >= TITLE_BUTTON_COUNT) return {};
    _KOV_SPicHandle* window = m_windowDrawer->GetWindowPicture();
    // Worked out from the stored distance, so a hidden button has a rectangle too. In a window 800
    // wide, distance 10 and width 20 give 770 to 790.
    const int right = (window ? window->width : 0) - m_distance[button];
    return {right - m_defs[button].width, TITLE_BUTTON_TOP, right, TITLE_BUTTON_TOP + m_defs[button].height};
}
