/*
 * Runs a column of tool buttons that do not touch the movie themselves: clicks and holds become
 * commands posted to the movie panel and its overlay, which answer with an acknowledgement or the
 * new mode. OnCommand passes input first to the button set, then to Handle, and redraws if either
 * reports a change. Two one-shot timers hide the bar and end the label; their ticks only post a
 * command with a generation, which the panel's thread obeys if it is still current.
 */
#include "panels/panelMovieDetail.h"

#include "panels/movieTransform.h"
#include "panels/skinIndex.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "runtime/uiText.h"

namespace {

constexpr int PIC_BASE = 45;
// Normal picture and label text of each button, in Button order.
constexpr int kDetailFirstPicture[KOV_CPanelMovieDetail::BUTTON_COUNT] = {78, 70, 74, 46, 50, 54, 66, 58, 62};
// The text ids do not rise with the button: zoom reset is 287 and zoom out 286, rotate reset 293
// and rotate left 292.
constexpr int kLabelText[KOV_CPanelMovieDetail::BUTTON_COUNT] = {285, 287, 286, 288, 289, 290, 291, 293, 292};
constexpr int TEXT_MOVE_MODE = 288;
constexpr int TEXT_MOVE_CANCEL = 289;
constexpr int ZOOM_STEP = 10;

_KOV_SDrawPosition RightAligned(int top, int origin, int align) {
    return {{10, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL}, {top, origin, align, DRAW_UNIT_PIXEL}};
}

}  // namespace

KOV_CPanelMovieDetail::KOV_CPanelMovieDetail(KOV_CPanelOwner* owner)
    : KOV_CCommandPanel(owner, PANEL_ID_MOVIE_DETAIL) {}

KOV_CPanelMovieDetail::~KOV_CPanelMovieDetail() {
    JoinThreads("movie detail");
    StopOneShot(m_hideTimer);
    StopOneShot(m_labelTimer);
    Release();
}

void KOV_CPanelMovieDetail::CreateFixedSurface(int* width, int* height) {
    // The surface takes the base picture's size: load it from a first drawer.
    CreateSurface(1, 1);
    _KOV_SPicHandle* base = m_surface->LoadPicture(PIC_BASE);
    const int w = base->width, h = base->height;
    m_surface->ReleasePicture(base);
    MakeFixedSurface(w + MOVIE_DETAIL_LABEL_ROOM, h, width, height);
}

// Runs from OnInit, on PANEL_CMD_STOP and in the destructor; the cleared m_base keeps a second
// call from releasing the picture twice.
void KOV_CPanelMovieDetail::Release() {
    ReleaseButtonBar(m_buttons, m_defs);
    if (m_surface && m_base) m_surface->ReleasePicture(m_base);
    m_base = nullptr;
}

void KOV_CPanelMovieDetail::OnInit() {
    Release();
    m_base = m_surface->LoadPicture(PIC_BASE);
    m_buttons = std::make_unique<KOV_CPanelButtonControl>(m_surface);
    m_buttons->LoadButtonSet(m_defs, kDetailFirstPicture);
    auto h = [this](Button b) { return m_defs[b].height; };
    // Zoom buttons stack from the top, rotate buttons from the bottom, with gaps of 5. If each is
    // 30 high, the zoom tops are 5, 40 and 75, and rotate left, reset and right end 5, 40 and 75
    // above the lower edge.
    const int zoomResetTop = 5 + h(BUTTON_ZOOM_IN) + 5;
    const int rotateResetBottom = 5 + h(BUTTON_ROTATE_RIGHT) + 5;
    // In Button order, and filled before AddButtons, whose callback reads it. Move mode and move
    // cancel share one place, since one of them is hidden at a time.
    m_places = {
        RightAligned(5, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START),
        RightAligned(zoomResetTop, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START),
        RightAligned(zoomResetTop + h(BUTTON_ZOOM_RESET) + 5, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START),
        RightAligned(m_height / 2, DRAW_ORIGIN_NEAR, DRAW_ALIGN_END),
        RightAligned(m_height / 2, DRAW_ORIGIN_NEAR, DRAW_ALIGN_END),
        RightAligned(m_height / 2 + 5, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START),
        RightAligned(rotateResetBottom + h(BUTTON_ROTATE_RESET) + 5, DRAW_ORIGIN_FAR, DRAW_ALIGN_END),
        RightAligned(rotateResetBottom, DRAW_ORIGIN_FAR, DRAW_ALIGN_END),
        RightAligned(5, DRAW_ORIGIN_FAR, DRAW_ALIGN_END),
    };
    m_buttons->AddButtons(m_defs, m_ids, [this](int b, _KOV_SButtonInfo* info) {
        info->position = m_places[b];
        info->hover = &KOV_CPanelMovieDetail::OnHover;
        // A rotate button that is held turns in small steps instead of clicking.
        if (b == BUTTON_ROTATE_RIGHT || b == BUTTON_ROTATE_LEFT) info->hold = &KOV_CPanelMovieDetail::OnHold;
        info->click = &KOV_CPanelMovieDetail::OnClick;
        info->user = this;
    });
    m_buttons->ShowButton(m_ids[BUTTON_MOVE_CANCEL], 0);
    m_rotateInFlight = 0;
    m_labelShown = 0;
    m_labelButton = BUTTON_COUNT;
    if (m_owner) m_owner->SetDrawFlags(PANEL_SLOT_MOVIE_DETAIL, DRAW_FLAG_KEY_COLOUR);
    m_autoHide = g_SettingValue.Values().MovieDetail ? 1 : 0;
    if (m_autoHide) StartOneShot(m_hideTimer, MOVIE_DETAIL_HIDE_MS);
    Draw();
    m_surface->NextBuffer();
}

RECT KOV_CPanelMovieDetail::ButtonRect(Button button) {
    int x = 0, y = 0;
    const int w = m_defs[button].width, h = m_defs[button].height;
    CalcDrawPosition(m_width, m_height, &m_places[button], w, h, &x, &y);
    return RECT{x, y, x + w, y + h};
}

// An unknown id gives BUTTON_COUNT, which is no valid index: a caller that indexes with the result
// must check first, as OnHover does.
KOV_CPanelMovieDetail::Button KOV_CPanelMovieDetail::Find(int id) const {
    int b = 0;
    while (b < BUTTON_COUNT && m_ids[b] != id) ++b;
    return static_cast<Button>(b);
}

void KOV_CPanelMovieDetail::StartOneShot(OneShot& timer, int periodMs) {
    StopOneShot(timer);
    // Held until the slot is stored: a tick that fires at once waits here, where it would
    // otherwise compare its index with -1 and drop the post.
    ExclusionGuard guard(m_timerLock, "movie detail timers");
    timer.slot = AddTimer(this, reinterpret_cast<INT_PTR>(&timer), periodMs, &KOV_CPanelMovieDetail::OneShotTick);
}

void KOV_CPanelMovieDetail::StopOneShot(OneShot& timer) {
    int slot;
    {
        ExclusionGuard guard(m_timerLock, "movie detail timers");
        slot = timer.slot;
        timer.slot = -1;
        ++timer.generation;  // a post already on its way is now stale
    }
    // Outside the lock: the kill waits for a tick that may be waiting for it.
    KillTimerIfRunning(slot, "movie detail");
}

// Runs on the timer thread; the argument is the address of the OneShot, so one function serves
// both timers. The tick clears the slot itself, which leaves a later StopOneShot no timer to kill.
int KOV_CPanelMovieDetail::OneShotTick(int index, INT_PTR argument) {
    OneShot& timer = *reinterpret_cast<OneShot*>(argument);
    int generation;
    {
        ExclusionGuard guard(m_timerLock, "movie detail timers");
        if (timer.slot != index) return 1;  // being stopped or replaced
        timer.slot = -1;
        generation = timer.generation;
    }
    // Posted with the lock released, so a stop can still come in between; then generation 3
    // arrives when the timer is at 4, and Current refuses it.
    PostThreadCommand(timer.command, static_cast<WPARAM>(generation), 0);
    return 1;
}

bool KOV_CPanelMovieDetail::Current(const OneShot& timer, WPARAM generation) {
    ExclusionGuard guard(m_timerLock, "movie detail timers");
    return static_cast<int>(generation) == timer.generation;
}

void KOV_CPanelMovieDetail::SetEntryHidden(int hidden) {
    if (!m_owner) return;
    const int slot = PANEL_SLOT_MOVIE_DETAIL;
    const int flags = m_owner->GetDrawFlags(slot);
    m_owner->SetDrawFlags(slot, hidden ? flags | DRAW_FLAG_SKIP : flags & ~DRAW_FLAG_SKIP);
    RequestOwnRedraw();
}

void KOV_CPanelMovieDetail::ShowLabel(Button button, int textId) {
    const RECT r = ButtonRect(button);
    m_labelShown = 1;
    m_labelX = r.left;
    m_labelY = r.top;
    m_labelButton = button;
    m_labelText = GetUiText(textId);
    StartOneShot(m_labelTimer, MOVIE_DETAIL_LABEL_MS);
}

void KOV_CPanelMovieDetail::OnClick(void* user, int id) {
    auto* self = static_cast<KOV_CPanelMovieDetail*>(user);
    KOV_CPanelOwner* owner = self->m_owner;
    if (!owner) return;
    const int movie = PANEL_SLOT_MOVIE;
    switch (self->Find(id)) {
        case BUTTON_ZOOM_IN: owner->PostToPanel(movie, PANEL_CMD_ZOOM, ZOOM_IN, ZOOM_STEP); break;
        case BUTTON_ZOOM_RESET: owner->PostToPanel(movie, PANEL_CMD_ZOOM, ZOOM_RESET, 0); break;
        case BUTTON_ZOOM_OUT: owner->PostToPanel(movie, PANEL_CMD_ZOOM, ZOOM_OUT, ZOOM_STEP); break;
        // Both buttons send the same toggle, because the overlay holds the mode. They are swapped
        // only when its PANEL_CMD_MOVE_MODE_CHANGED comes back.
        case BUTTON_MOVE_MODE:
        case BUTTON_MOVE_CANCEL: owner->PostToPanel(PANEL_SLOT_MOVIE_OVERLAP, PANEL_CMD_TOGGLE_MOVE_MODE, 0, 0); break;
        case BUTTON_MOVE_RESET: owner->PostToPanel(movie, PANEL_CMD_MOVE, MOVE_RESET, 0); break;
        case BUTTON_ROTATE_RIGHT: owner->PostToPanel(movie, PANEL_CMD_ROTATE, ROTATE_SNAP_CW, 0); break;
        case BUTTON_ROTATE_RESET: owner->PostToPanel(movie, PANEL_CMD_ROTATE, ROTATE_RESET, 0); break;
        case BUTTON_ROTATE_LEFT: owner->PostToPanel(movie, PANEL_CMD_ROTATE, ROTATE_SNAP_CCW, 0); break;
        default: break;
    }
}

void KOV_CPanelMovieDetail::OnHold(void* user, int id, int) {
    auto* self = static_cast<KOV_CPanelMovieDetail*>(user);
    if (!self->m_owner) return;
    const WPARAM step = self->Find(id) == BUTTON_ROTATE_LEFT ? ROTATE_STEP_CCW : ROTATE_STEP_CW;
    int idle = 0;
    // Only the call that turns 0 into 1 may post. Hold calls before the acknowledgement are
    // dropped, so steps do not pile up in front of a slow movie panel.
    if (!self->m_rotateInFlight.compare_exchange_strong(idle, 1)) return;
    // A failed post brings no acknowledgement, so the flag is cleared here; otherwise holding
    // would stay blocked.
    if (!self->m_owner->PostToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_ROTATE, step, 0)) self->m_rotateInFlight = 0;
}

void KOV_CPanelMovieDetail::OnHover(void* user, int id, int entered) {
    auto* self = static_cast<KOV_CPanelMovieDetail*>(user);
    const Button button = self->Find(id);
    if (button == BUTTON_COUNT) return;
    if (entered) {
        self->ShowLabel(button, kLabelText[button]);
    } else if (self->m_labelButton == button) {
        // Reached only if this button still owns the label, so a late leave cannot remove the
        // label of the button entered after it.
        self->StopOneShot(self->m_labelTimer);
        self->m_labelShown = 0;
    }
}

void KOV_CPanelMovieDetail::OnMouseMove(int x, int y) {
    if (!m_autoHide || !m_owner) return;
    if (x >= MOVIE_DETAIL_LABEL_ROOM && x < m_width && y >= 0 && y < m_height) {
        StopOneShot(m_hideTimer);
        // Capture lets this panel see the pointer after it has left; the branch below then hides
        // the bar and gives the capture up.
        m_owner->SetCapturePanel(PANEL_SLOT_MOVIE_DETAIL);
        SetEntryHidden(0);
    } else {
        m_owner->SetCapturePanel(PANEL_ALL);
        SetEntryHidden(1);
    }
}

void KOV_CPanelMovieDetail::Draw() {
    if (!m_buttons) return;  // stopped: the pictures are gone
    m_surface->Clear();
    if (m_base) m_surface->Draw(m_base, MOVIE_DETAIL_LABEL_ROOM, 0);
    m_buttons->DrawButtons();
    if (!m_labelShown) return;
    int w = 0, h = 0;
    m_surface->GetTextExtent(m_labelText.c_str(), SKIN_FONT_MEDIALIST_TYPE, &w, &h);
    // The label grows leftwards from the button's left edge. Text of 60 x 12 at 105, 40 gets a box
    // from 45, 38 to 109, 54 and starts at x 47, leaving 2 pixels on each side.
    const RECT box{m_labelX - w, m_labelY - 2, m_labelX + 4, m_labelY + h + 2};
    m_surface->FillRect(&box, SKIN_COLOUR_MOVIE_DETAIL_NAME);
    m_surface->TextCentred(m_labelX - w + 2, m_labelY, w, h, m_labelText.c_str(), SKIN_FONT_MOVIE_DETAIL_NAME);
}

void KOV_CPanelMovieDetail::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    const int changed = m_buttons ? m_buttons->OnInput(command, wParam, lParam) : 0;
    // Handle stands first so that it runs even if the button set already reported a change.
    // m_buttons is tested after it because PANEL_CMD_STOP releases the buttons.
    if ((Handle(command, wParam, lParam) || changed) && m_buttons) Redraw();
}

int KOV_CPanelMovieDetail::Handle(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    switch (command) {
        case PANEL_CMD_LBUTTONDOWN:
        case PANEL_CMD_LBUTTONUP: return 1;
        case PANEL_CMD_MOUSEMOVE:
            // The halves are signed: a captured pointer can be left of or above the panel, and
            // 0xFFFF must read as -1, not 65535.
            OnMouseMove(static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF));
            return 1;
        case PANEL_CMD_MOVIE_DETAIL_MODE:
            m_autoHide = g_SettingValue.Values().MovieDetail ? 1 : 0;
            if (!m_autoHide) StopOneShot(m_hideTimer);
            SetEntryHidden(m_autoHide);
            return 1;
        case PANEL_CMD_MOVE_MODE_CHANGED: {
            if (!m_buttons) return 0;
            const int on = wParam ? 1 : 0;
            m_buttons->ShowButton(m_ids[BUTTON_MOVE_CANCEL], on);
            m_buttons->ShowButton(m_ids[BUTTON_MOVE_MODE], !on);
            ShowLabel(on ? BUTTON_MOVE_CANCEL : BUTTON_MOVE_MODE, on ? TEXT_MOVE_CANCEL : TEXT_MOVE_MODE);
            return 1;
        }
        case PANEL_CMD_ROTATE_ACK: m_rotateInFlight = 0; return 0;
        case PANEL_CMD_STOP:
            StopOneShot(m_hideTimer);
            StopOneShot(m_labelTimer);
            Release();
            return 0;
        case DETAIL_CMD_HIDE:
            if (!Current(m_hideTimer, wParam)) return 0;
            SetEntryHidden(1);
            return 1;
        case DETAIL_CMD_LABEL_END:
            if (!Current(m_labelTimer, wParam)) return 0;
            m_labelShown = 0;
            return 1;
        default: return 0;
    }
}
