/*
 * Turns presses, holds and drags on the bar into commands for one target player, and paints the
 * state that comes back as commands. OnCommand passes each command to Handle, which lets the
 * button set and the seek bar see it, updates the members and answers nonzero when a repaint is
 * needed. The button callbacks only post: a clicked button keeps its look until a later command
 * tells of the new state. OnInit must load the pictures before Layout, which adds up their widths,
 * and Layout in turn fixes the ends of the seek bar. The popup timer ticks on its own thread and
 * shares its slot and point with the panel under m_popupLock.
 */
#include "panels/panelMovieControl.h"

#include "panels/calendarSource.h"
#include "panels/moviePresenter.h"
#include "panels/skinIndex.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"

#include <algorithm>
#include <cwchar>

namespace {

constexpr int PIC_SEEK_POINT = 135;
// The first (normal) picture of each button, in Button order.
constexpr int kFirstPicture[KOV_CPanelMovieControl::BUTTON_COUNT] = {
    99, 136, 91, 119, 115, 111, 103, 123, 127, 131, 146, 150, 95, 107, 83, 87,
};
// The separators stop this many pixels short of the top and of the bottom edge alike.
constexpr int SEPARATOR_TOP = 7;
constexpr int BACKUP_ALL_LISTS = 0x3000000;
// Indexed by m_speedIndex, 0 to 6. Index 3 is the starting speed, for which Draw writes no label.
const wchar_t* const kSpeedLabels[] = {L"x1/8", L"x1/4", L"x1/2", L"", L"x2", L"x4", L"x8"};

// Here x counts from the bar's left edge to the button's left side; the button is centred in the
// height.
_KOV_SDrawPosition FromLeft(int x) {
    return {{x, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL},
            {50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT}};
}
// Here x counts from the bar's right edge back to the button's right side, so that these buttons
// move with the edge when the width changes.
_KOV_SDrawPosition FromRight(int x) {
    return {{x, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL},
            {50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT}};
}

// Cuts off the part below a second. For 3725000 ms the hours are 1 and the rest is 125 seconds,
// which gives 01:02:05.
void FormatTime(wchar_t* out, size_t length, int ms) {
    const int seconds = ms / 1000 % 3600;
    std::swprintf(out, length, L"%02d:%02d:%02d", ms / 3600000, seconds / 60, seconds % 60);
}

}  // namespace

KOV_CPanelMovieControl::KOV_CPanelMovieControl(KOV_CPanelOwner* owner)
    : KOV_CCommandPanel(owner, PANEL_ID_MOVIE_CONTROL) {}

// The threads are joined first, so that no command is still drawing with the pictures when Release
// gives them back.
KOV_CPanelMovieControl::~KOV_CPanelMovieControl() {
    JoinThreads("movie control");
    StopPopupTimer();
    Release();
}

// Runs from OnInit, at the stop command and in the destructor, so it has to bear being run twice;
// the thumb's pointer is cleared for that reason.
void KOV_CPanelMovieControl::Release() {
    ReleaseButtonBar(m_buttons, m_defs);
    if (m_surface && m_seekPoint) m_surface->ReleasePicture(m_seekPoint);
    m_seekPoint = nullptr;
}

// May run again on a live panel: it drops the old pictures first and puts every shown state back
// to its start.
void KOV_CPanelMovieControl::OnInit() {
    Release();
    m_seekPoint = m_surface->LoadPicture(PIC_SEEK_POINT);
    m_buttons = std::make_unique<KOV_CPanelButtonControl>(m_surface);
    m_buttons->LoadButtonSet(m_defs, kFirstPicture);
    // Position 0 is only a placeholder, as Layout sets the real places below. Only volume and mute
    // open a popup on hover, and only previous and next repeat while held.
    m_buttons->AddButtons(m_defs, m_ids, [this](int b, _KOV_SButtonInfo* info) {
        info->position = FromLeft(0);
        info->click = &KOV_CPanelMovieControl::OnClick;
        if (b == BUTTON_VOLUME || b == BUTTON_MUTE) info->hover = &KOV_CPanelMovieControl::OnHover;
        if (b == BUTTON_PREV || b == BUTTON_NEXT) info->hold = &KOV_CPanelMovieControl::OnHold;
        info->user = this;
    });
    const _KOV_SSettings& settings = g_SettingValue.Values();
    ShowOne({BUTTON_VOLUME, BUTTON_MUTE}, settings.Mute ? BUTTON_MUTE : BUTTON_VOLUME);
    ShowOne({BUTTON_PLAY, BUTTON_PAUSE}, BUTTON_PLAY);
    ShowOne({BUTTON_FULL_SCREEN, BUTTON_NORMAL_SCREEN}, BUTTON_FULL_SCREEN);
    // Both floating-view buttons start hidden because Layout gives them a place in full screen
    // only.
    Show(BUTTON_SUB_VIEW_SHOWN, 0);
    Show(BUTTON_SUB_VIEW_HIDDEN, 0);
    // The stored mode is 1 for one time and 2 for repeat; any other value shows the continue
    // button.
    const int mode = g_SettingValue.GetPlayMode();
    ShowOne({BUTTON_REPEAT_CONTINUE, BUTTON_REPEAT_ONE_TIME, BUTTON_REPEAT}, mode == 1   ? BUTTON_REPEAT_ONE_TIME
                                                                             : mode == 2 ? BUTTON_REPEAT
                                                                                         : BUTTON_REPEAT_CONTINUE);
    // PANEL_ALL stands for no player yet, and PostToTarget then drops what it is given.
    m_target = PANEL_ALL;
    m_total = m_position = 0;
    m_speedIndex = 3;
    m_fullScreen = 0;
    m_dragging = 0;
    Layout(0);
    Draw();
    m_surface->NextBuffer();
}

// For buttons that share one place, such as play and pause: hiding the rest keeps them from being
// drawn over each other.
void KOV_CPanelMovieControl::ShowOne(std::initializer_list<Button> group, Button shown) {
    for (Button b : group) Show(b, b == shown ? 1 : 0);
}

// Adds up button widths from the left edge, then from the right edge, and leaves the room between
// for the seek bar. Each place is also kept in m_places, because ButtonRect works from there.
void KOV_CPanelMovieControl::Layout(int fullScreen) {
    auto place = [this](Button b, const _KOV_SDrawPosition& p) {
        m_places[b] = p;
        m_buttons->SetButtonPlacement(m_ids[b], &p);
    };
    int x = 5;
    place(BUTTON_MAP_SWITCH, FromLeft(x));
    x += Width(BUTTON_MAP_SWITCH);
    if (fullScreen) {
        x += 5;
        place(BUTTON_SUB_VIEW_SHOWN, FromLeft(x));
        place(BUTTON_SUB_VIEW_HIDDEN, FromLeft(x));
        x += Width(BUTTON_MAP_SWITCH) + 10;
    } else {
        x += 15;
    }
    place(BUTTON_SLOWER, FromLeft(x));
    // The line stands in the gap, 8 pixels left of the button that opens the next group.
    m_separators[0] = x - 8;
    x += Width(BUTTON_SLOWER) + 5;
    place(BUTTON_FASTER, FromLeft(x));
    x += Width(BUTTON_FASTER);
    m_fasterRight = x;
    // Leaves room for the speed label, which Draw starts just right of m_fasterRight.
    x += 45;
    place(BUTTON_PREV, FromLeft(x));
    m_separators[1] = x - 8;
    x += Width(BUTTON_PREV) + 5;
    place(BUTTON_PLAY, FromLeft(x));
    place(BUTTON_PAUSE, FromLeft(x));
    x += Width(BUTTON_PLAY) + 6;
    place(BUTTON_NEXT, FromLeft(x));

    int right = 8;
    place(BUTTON_FULL_SCREEN, FromRight(right));
    place(BUTTON_NORMAL_SCREEN, FromRight(right));
    right += Width(BUTTON_FULL_SCREEN) + 8;
    place(BUTTON_VOLUME, FromRight(right));
    place(BUTTON_MUTE, FromRight(right));
    // Puts the line in the 8 pixel gap right of the volume button. With a width of 800 and a full
    // screen button 24 wide, right is 40: the volume button ends at 760, the line is at 763 and
    // the full screen button starts at 768.
    m_separators[3] = m_width - right + 3;
    right += Width(BUTTON_VOLUME) + 8;
    for (Button b : {BUTTON_REPEAT_CONTINUE, BUTTON_REPEAT_ONE_TIME, BUTTON_REPEAT}) place(b, FromRight(right));
    m_separators[2] = m_width - right + 3;
    PlaceSeekBar();
}

// Computed from the remembered place, so it also holds for a button that is hidden at the moment.
RECT KOV_CPanelMovieControl::ButtonRect(Button button) {
    int x = 0, y = 0;
    CalcDrawPosition(m_width, m_height, &m_places[button], Width(button), m_defs[button].height, &x, &y);
    return RECT{x, y, x + Width(button), y + m_defs[button].height};
}

// Needs the places of the next and repeat buttons, so it runs at the end of Layout. The three
// repeat buttons share one place, and one of them stands for all. In a narrow window the right end
// can fall left of the left end; TimeAt, Draw and OnSeekBar allow for that. Only the thumb's top
// and bottom are set here, its sides come from SetThumbAt.
void KOV_CPanelMovieControl::PlaceSeekBar() {
    m_bar.left = ButtonRect(BUTTON_NEXT).right + 10;
    m_bar.right = ButtonRect(BUTTON_REPEAT).left - 10;
    m_bar.top = (m_height - 10) / 2;
    m_bar.bottom = m_bar.top + 10;
    const int thumbHeight = m_seekPoint ? m_seekPoint->height : 0;
    m_thumb.top = (m_height - thumbHeight) / 2;
    m_thumb.bottom = m_thumb.top + thumbHeight;
}

// The time for a window position on the bar, kept within 0 and m_total.
int KOV_CPanelMovieControl::TimeAt(int x) const {
    // A bar squeezed to nothing by a narrow window gives no time at all.
    const long long span = m_bar.right - m_bar.left;
    if (span <= 0 || m_total <= 0) return 0;
    // With a bar from 200 to 600 and a total of 60000 ms, x = 300 gives 100 * 60000 / 400 = 15000
    // ms. The product is taken in 64 bits because 400 pixels times a two hour total of 7200000 ms
    // no longer fits an int.
    const long long t = std::max(x - static_cast<int>(m_bar.left), 0) * static_cast<long long>(m_total) / span;
    return static_cast<int>(std::min<long long>(t, m_total));
}

// Centres the thumb on x, so it may stick out of the bar by half its width at either end.
void KOV_CPanelMovieControl::SetThumbAt(int x) {
    const int width = m_seekPoint ? m_seekPoint->width : 0;
    m_thumb.left = x - width / 2;
    m_thumb.right = m_thumb.left + width;
}

void KOV_CPanelMovieControl::Draw() {
    if (!m_buttons) return;  // stopped: the pictures are gone
    m_surface->ClearWith(SKIN_COLOUR_WINDOW_EDGE);
    m_buttons->DrawButtons();
    for (int x : m_separators) {
        const POINT dark[2] = {{x, SEPARATOR_TOP}, {x, m_height - SEPARATOR_TOP}};
        const POINT light[2] = {{x + 1, SEPARATOR_TOP}, {x + 1, m_height - SEPARATOR_TOP}};
        m_surface->Polyline(dark, 2, SKIN_PEN_PANEL_EDGE_1);
        m_surface->Polyline(light, 2, SKIN_PEN_PANEL_EDGE_2);
    }
    // Only the movie has its speed written out. The range check guards the label table, since the
    // index is stored unchecked from the speed command.
    if (m_target == PANEL_ID_MOVIE && m_speedIndex != 3 && m_speedIndex >= 0 && m_speedIndex <= 6) {
        const _KOV_SDrawPosition place = {
            {m_fasterRight + (m_fullScreen ? 2 : 4), DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL},
            {60, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT}};
        m_surface->TextAt(&place, kSpeedLabels[m_speedIndex], SKIN_FONT_MOVIE_PLAY_SPEED);
    }
    if (m_total != 0) {
        wchar_t text[32];
        FormatTime(text, 32, m_total);
        // Counted from the far edge, this ends the total time at the bar's right end. The same
        // place with a new x then starts the position at the bar's left end.
        _KOV_SDrawPosition place = {
            {m_width - static_cast<int>(m_bar.right), DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL},
            {1, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL}};
        m_surface->TextAt(&place, text, SKIN_FONT_MOVIE_PROGRESS);
        FormatTime(text, 32, m_position.load());
        place.x = {static_cast<int>(m_bar.left), DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL};
        m_surface->TextAt(&place, text, SKIN_FONT_MOVIE_PROGRESS);
    }
    // During a drag the thumb stays under the pointer, whatever play times arrive. Otherwise this
    // is TimeAt the other way round: 15000 of 60000 ms on a bar from 200 to 600 puts it at 300.
    // Without a total, or with no room for the bar, the thumb rests with its left side on the
    // bar's start.
    if (!m_dragging) {
        const long long span = m_bar.right - m_bar.left;
        if (m_total > 0 && span > 0) SetThumbAt(static_cast<int>(m_bar.left + span * m_position / m_total));
        else SetThumbAt(m_bar.left + (m_seekPoint ? m_seekPoint->width / 2 : 0));
    }
    // The track is three rows, each one pen line, around the middle of the height. Adding i to the
    // first pen relies on the three pens having consecutive numbers.
    const int y0 = m_height / 2 - 1;
    for (int i = 0; i < 3; ++i) {
        const POINT track[2] = {{m_bar.left, y0 + i}, {m_bar.right, y0 + i}};
        m_surface->Polyline(track, 2, SKIN_PEN_MOVIE_PROGRESS_1 + i);
    }
    // The played part goes over the track and ends at the thumb's left side, so it needs the thumb
    // placed above. The thumb is drawn last to lie on top of both.
    for (int i = 0; i < 3; ++i) {
        const POINT past[2] = {{m_bar.left, y0 + i}, {m_thumb.left, y0 + i}};
        m_surface->Polyline(past, 2, SKIN_PEN_MOVIE_PAST_1 + i);
    }
    if (m_seekPoint) m_surface->Draw(m_seekPoint, m_thumb.left, m_thumb.top);
}

// Answers BUTTON_COUNT for an id that is not in the set; OnClick and OnHold then do nothing.
KOV_CPanelMovieControl::Button KOV_CPanelMovieControl::Find(int id) const {
    int b = 0;
    while (b < BUTTON_COUNT && m_ids[b] != id) ++b;
    return static_cast<Button>(b);
}

// Reads the target once, so that the check and the post use the same player even if another one
// announces itself in between.
void KOV_CPanelMovieControl::PostToTarget(PanelCmd code, WPARAM wParam, LPARAM lParam) {
    const int target = m_target.load();
    if (target == PANEL_ALL || !m_owner) return;
    m_owner->PostToPanel(PanelIdSlot(target), code, wParam, lParam);
}

// Play, pause and the other player buttons go to the target, while screen and view changes go to
// the owner. Volume and mute go to the volume bar whether or not there is a player.
void KOV_CPanelMovieControl::OnClick(void* user, int id) {
    auto* self = static_cast<KOV_CPanelMovieControl*>(user);
    KOV_CPanelOwner* owner = self->m_owner;
    if (!owner) return;
    switch (self->Find(id)) {
        case BUTTON_MAP_SWITCH: owner->PostOwnerCommand(OWNER_CMD_SWAP_MOVIE_MAP, 0, 0); break;
        case BUTTON_SLOWER: self->PostToTarget(PANEL_CMD_CHANGE_SPEED, 0, 0); break;
        case BUTTON_FASTER: self->PostToTarget(PANEL_CMD_CHANGE_SPEED, 1, 0); break;
        case BUTTON_PREV: self->PostToTarget(PANEL_CMD_PREV_ENTRY, 0, 0); break;
        case BUTTON_PLAY: self->PostToTarget(PANEL_CMD_PLAY, 0, 0); break;
        case BUTTON_PAUSE: self->PostToTarget(PANEL_CMD_PAUSE, 0, 0); break;
        case BUTTON_NEXT: self->PostToTarget(PANEL_CMD_NEXT_ENTRY, 0, 0); break;
        // The button shown is the mode in force, so a click asks for the one after it: continue to
        // one time (1), one time to repeat (2), repeat back to continue (0).
        // PANEL_CMD_REPEAT_CHANGED then swaps the button.
        case BUTTON_REPEAT_CONTINUE: self->PostToTarget(PANEL_CMD_SET_REPEAT, 1, 0); break;
        case BUTTON_REPEAT_ONE_TIME: self->PostToTarget(PANEL_CMD_SET_REPEAT, 2, 0); break;
        case BUTTON_REPEAT: self->PostToTarget(PANEL_CMD_SET_REPEAT, 0, 0); break;
        case BUTTON_VOLUME:
        case BUTTON_MUTE: owner->PostToPanel(PANEL_SLOT_VOLUME_BAR, PANEL_CMD_TOGGLE_MUTE, 0, 0); break;
        case BUTTON_FULL_SCREEN: owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 1, 0); break;
        case BUTTON_NORMAL_SCREEN: owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 0, 0); break;
        // The button stands for the present state and asks for the opposite: 0 while the view is
        // shown, 1 while it is hidden.
        case BUTTON_SUB_VIEW_SHOWN: owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN_SUB_VIEW, 0, 0); break;
        case BUTTON_SUB_VIEW_HIDDEN: owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN_SUB_VIEW, 1, 0); break;
        default: break;
    }
}

// Comes on the button set's timer thread, which is why the target it posts to is atomic. The count
// goes along as the command's wParam.
void KOV_CPanelMovieControl::OnHold(void* user, int id, int count) {
    auto* self = static_cast<KOV_CPanelMovieControl*>(user);
    const Button b = self->Find(id);
    if (b == BUTTON_PREV) self->PostToTarget(PANEL_CMD_SKIP_BACK, static_cast<WPARAM>(count), 0);
    if (b == BUTTON_NEXT) self->PostToTarget(PANEL_CMD_SKIP_FORWARD, static_cast<WPARAM>(count), 0);
}

// Entering starts the delay for the volume popup afresh, and leaving before it has passed cancels
// the popup.
void KOV_CPanelMovieControl::OnHover(void* user, int id, int entered) {
    auto* self = static_cast<KOV_CPanelMovieControl*>(user);
    if (!entered) {
        self->StopPopupTimer();
        return;
    }
    const RECT button = self->ButtonRect(self->Find(id));
    const RECT entry = self->m_owner ? self->m_owner->GetEntryRect(PANEL_SLOT_MOVIE_CONTROL) : RECT{};
    // The old timer is stopped before the lock is taken here, because StopPopupTimer takes the
    // same lock and then waits for a running tick.
    self->StopPopupTimer();
    {
        ExclusionGuard guard(self->m_popupLock, "volume popup");
        // Turns the button's place in the panel into a window point: the middle of the button, 5
        // pixels above the bar. For a panel at 0, 600 and a button from 740 to 764 this is 752,
        // 595.
        self->m_popupX = entry.left + button.left + (button.right - button.left) / 2;
        self->m_popupY = entry.top - 5;
    }
    self->StartPopupTimer();
}

// The lock is held across AddTimer so that a tick coming at once waits until m_popupSlot holds its
// slot. Without that it would take itself for a replaced timer and show no popup.
void KOV_CPanelMovieControl::StartPopupTimer() {
    ExclusionGuard guard(m_popupLock, "volume popup");
    m_popupSlot = AddTimer(this, 0, MOVIE_CONTROL_POPUP_DELAY_MS, &KOV_CPanelMovieControl::PopupTick);
}

// Clearing the slot under the lock makes a tick that has started but not yet got the lock find a
// foreign slot and post nothing.
void KOV_CPanelMovieControl::StopPopupTimer() {
    int slot;
    {
        ExclusionGuard guard(m_popupLock, "volume popup");
        slot = m_popupSlot;
        m_popupSlot = -1;
    }
    // Outside the lock: the kill waits for a tick that may be waiting for it.
    KillTimerIfRunning(slot, "volume popup");
}

int KOV_CPanelMovieControl::PopupTick(int index, INT_PTR) {
    LPARAM point;
    {
        ExclusionGuard guard(m_popupLock, "volume popup");
        if (m_popupSlot != index) return 1;  // being stopped or replaced
        // Makes the popup a single one: a further tick of this timer no longer matches the slot.
        m_popupSlot = -1;
        point = PackPoint(m_popupX, m_popupY);
    }
    // Posted after the lock is let go, with the point already copied, so the panel's thread is not
    // held up by the post.
    if (m_owner) m_owner->PostToPanel(PANEL_SLOT_VOLUME_BAR, PANEL_CMD_VOLUME_POPUP, 1, point);
    return 1;
}

// Does nothing without a drag, so any command that may cut one short can call it. It only ends the
// bar's own state and the capture; the time of a finished drag is sent by OnSeekBar before it.
void KOV_CPanelMovieControl::EndDrag() {
    if (!m_dragging) return;
    m_dragging = 0;
    if (m_owner) m_owner->SetCapturePanel(PANEL_ALL);
}

// A player sees one grab, then any number of drags, then a release with the final time. Input that
// belongs to no drag answers 0 and causes no repaint.
int KOV_CPanelMovieControl::OnSeekBar(PanelCmd command, int x, int y) {
    // std::clamp needs its lower bound not above its upper one. For a squeezed bar from 310 to 290
    // both bounds become 310.
    const int barRight = std::max(m_bar.left, m_bar.right);
    const int clamped = std::clamp(x, static_cast<int>(m_bar.left), barRight);
    // The position is stored as well as sent, so the written time follows the pointer without
    // waiting for the player's answer.
    auto sendTime = [&](PanelCmd code) {
        m_position = TimeAt(clamped);
        PostToTarget(code, static_cast<WPARAM>(m_position.load()), 0);
    };
    switch (command) {
        case PANEL_CMD_LBUTTONDOWN: {
            const bool onThumb = x >= m_thumb.left && x <= m_thumb.right && y >= m_thumb.top && y <= m_thumb.bottom;
            const bool onBar = x >= m_bar.left && x <= m_bar.right && y >= m_bar.top && y <= m_bar.bottom;
            if (!onThumb && !onBar) return 0;
            m_dragging = 1;
            PostToTarget(PANEL_CMD_SEEK_GRAB, 0, 0);
            // With the capture the moves and the release keep coming here when the pointer leaves
            // the bar.
            if (m_owner) m_owner->SetCapturePanel(PANEL_SLOT_MOVIE_CONTROL);
            // A press on the thumb only grabs it, so the play does not jump by the few pixels
            // between the pointer and the thumb's middle. A press elsewhere on the bar goes to
            // that time at once.
            if (!onThumb) {
                SetThumbAt(clamped);
                sendTime(PANEL_CMD_SEEK_DRAG);
            }
            return 1;
        }
        case PANEL_CMD_MOUSEMOVE:
            if (!m_dragging) return 0;
            SetThumbAt(clamped);
            sendTime(PANEL_CMD_SEEK_DRAG);
            return 1;
        case PANEL_CMD_LBUTTONUP:
            if (!m_dragging) return 0;
            SetThumbAt(clamped);
            sendTime(PANEL_CMD_SEEK_RELEASE);
            EndDrag();
            return 1;
        default: return 0;
    }
}

// A player handles its own backup. Without one, the parameters are optional pointers to the
// sender's variables, which must live until this command has been handled.
void KOV_CPanelMovieControl::OnBackup(WPARAM wParam, LPARAM lParam) {
    if (m_target != PANEL_ALL) {
        PostToTarget(PANEL_CMD_BACKUP, wParam, lParam);
        return;
    }
    _KOV_SRecCalendar* calendar = PanelCalendar();
    if (wParam) *reinterpret_cast<const void**>(wParam) = calendar;
    bool any = false;
    for (int k = 0; calendar && k < REC_LIST_COUNT; ++k) any = any || !calendar->items[k].empty();
    // Written only when some list has an item; otherwise the sender's value stays as it was.
    if (any && lParam) *reinterpret_cast<int*>(lParam) = BACKUP_ALL_LISTS;
    if (m_owner) m_owner->PostToWindow(MAIN_MSG_BACKUP_DIALOG, any ? 1 : 0, 0);
}

// Commands that change nothing visible end here, and so do all commands after the pictures have
// been released.
void KOV_CPanelMovieControl::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    if (!Handle(command, wParam, lParam) || !m_buttons) return;
    // A movie tells the time with a picture: a paint of the bar's own just
    // before the picture's would hold the picture back a frame of the window,
    // so the movie lets the time ride with a picture's paint due soon.
    if (command == PANEL_CMD_PLAY_TIME && m_target == PANEL_ID_MOVIE && m_movieUser) {
        DrawAndPresent();
        if (KOV_CMoviePresenter::OnPanelDrawn(PanelId(), m_movieUser)) RequestOwnRedraw();
    } else {
        Redraw();
    }
}

// Answers nonzero when the bar must be painted again. Cases that touch the button set check it
// first, as commands may come before OnInit or after the stop.
int KOV_CPanelMovieControl::Handle(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    const int slot = PANEL_SLOT_MOVIE_CONTROL;
    // In full screen the owner may stop composing the bar; the pointer's
    // first move brings it back, and presses meanwhile are not acted on.
    if (m_fullScreen && m_owner && (m_owner->GetDrawFlags(slot) & DRAW_FLAG_SKIP)) {
        if (command == PANEL_CMD_LBUTTONDOWN || command == PANEL_CMD_LBUTTONUP) return 0;
        if (command == PANEL_CMD_MOUSEMOVE) {
            m_owner->SetDrawFlags(slot, m_owner->GetDrawFlags(slot) & ~DRAW_FLAG_SKIP);
            return 1;
        }
    }
    // The button set sees the command first, for its own pressed and hovered looks. Its answer
    // counts for pointer input and for commands without a case below; the other cases decide for
    // themselves.
    int changed = m_buttons ? m_buttons->OnInput(command, wParam, lParam) : 0;
    switch (command) {
        case PANEL_CMD_LBUTTONDOWN:
        case PANEL_CMD_LBUTTONUP:
        case PANEL_CMD_MOUSEMOVE:
            // The coordinates are signed 16 bit halves: during a captured drag the pointer can be
            // left of the window, and 0xFFF6 must then read as -10, not 65526.
            changed |= OnSeekBar(command, static_cast<int16_t>(lParam & 0xFFFF),
                                 static_cast<int16_t>((lParam >> 16) & 0xFFFF));
            return changed;
        case PANEL_CMD_FULL_SCREEN_CHANGED:
            if (!m_buttons) return 0;
            m_fullScreen = wParam ? 1 : 0;
            Layout(m_fullScreen);
            ShowOne({BUTTON_FULL_SCREEN, BUTTON_NORMAL_SCREEN},
                    m_fullScreen ? BUTTON_NORMAL_SCREEN : BUTTON_FULL_SCREEN);
            Show(BUTTON_SUB_VIEW_SHOWN, m_fullScreen);
            Show(BUTTON_SUB_VIEW_HIDDEN, 0);
            // A bar left out of the composing when full screen ends would otherwise stay away,
            // since the check above brings it back in full screen only.
            if (!m_fullScreen && m_owner) m_owner->SetDrawFlags(slot, m_owner->GetDrawFlags(slot) & ~DRAW_FLAG_SKIP);
            return 1;
        case PANEL_CMD_MAP_BUTTON_SELECT:
            if (!m_buttons) return 0;
            Show(BUTTON_SUB_VIEW_SHOWN, wParam ? 1 : 0);
            Show(BUTTON_SUB_VIEW_HIDDEN, wParam ? 0 : 1);
            return 1;
        // Two separate switches: wParam 1 makes the pair clickable, and lParam 1 picks the button
        // for a shown view.
        case PANEL_CMD_MAP_BUTTON_STATE:
            if (!m_buttons) return 0;
            m_buttons->EnableButton(m_ids[BUTTON_SUB_VIEW_SHOWN], wParam == 1);
            m_buttons->EnableButton(m_ids[BUTTON_SUB_VIEW_HIDDEN], wParam == 1);
            Show(BUTTON_SUB_VIEW_SHOWN, lParam == 1);
            Show(BUTTON_SUB_VIEW_HIDDEN, lParam != 1);
            return 1;
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED:
        case PANEL_CMD_RESET_SOURCE:
            m_total = m_position = 0;
            EndDrag();
            // Only a changed source forgets the player. After the other two the target stays, so
            // the play button still reaches it.
            if (command == PANEL_CMD_RESET_SOURCE) m_target = PANEL_ALL;
            // A reset player stops without saying it paused: pause would stand
            // for nothing that plays.
            if (m_buttons) ShowOne({BUTTON_PLAY, BUTTON_PAUSE}, BUTTON_PLAY);
            return 1;
        case PANEL_CMD_BACKUP: OnBackup(wParam, lParam); return 0;
        case PANEL_CMD_REC_INFO:
            if (m_target != PANEL_ALL) PostToTarget(command, wParam, lParam);
            else if (m_owner) m_owner->PostToWindow(MAIN_MSG_REC_INFO_DIALOG, 0, 0);
            return 0;
        case PANEL_CMD_PLAYING: {
            if (!m_buttons) return 0;
            // From here on the player buttons and the seek bar drive the announcing panel. The
            // lParam is kept for the movie only, as OnCommand hands it to the movie's presenter.
            m_target = static_cast<int>(wParam);
            m_movieUser = m_target == PANEL_ID_MOVIE ? lParam : 0;
            ShowOne({BUTTON_PLAY, BUTTON_PAUSE}, BUTTON_PAUSE);
            // A new player cuts a drag short: the pointer is let go as well.
            EndDrag();
            // The log player gets no speed buttons.
            const int speed = m_target != PANEL_ID_LOG_PLAY;
            m_buttons->EnableButton(m_ids[BUTTON_SLOWER], speed);
            m_buttons->EnableButton(m_ids[BUTTON_FASTER], speed);
            return 1;
        }
        case PANEL_CMD_PAUSED:
            if (!m_buttons) return 0;
            ShowOne({BUTTON_PLAY, BUTTON_PAUSE}, BUTTON_PLAY);
            return 1;
        case PANEL_CMD_PLAY_TIME:
            m_total = static_cast<int>(wParam);
            m_position = static_cast<int>(lParam);
            return 1;
        case PANEL_CMD_SPEED_CHANGED: m_speedIndex = static_cast<int>(wParam); return 1;
        case PANEL_CMD_REPEAT_CHANGED:
            // wParam is unsigned, so this also turns away a negative value. The sum below needs
            // the three repeat buttons to follow each other in the enum in the order of the modes:
            // 1 gives one time, 2 repeat.
            if (!m_buttons || wParam > 2) return 0;
            ShowOne({BUTTON_REPEAT_CONTINUE, BUTTON_REPEAT_ONE_TIME, BUTTON_REPEAT},
                    static_cast<Button>(BUTTON_REPEAT_CONTINUE + static_cast<int>(wParam)));
            // Saved so that OnInit shows the same mode the next time.
            g_SettingValue.SetPlayMode(static_cast<int>(wParam));
            return 1;
        case PANEL_CMD_MUTE_CHANGED:
            if (!m_buttons) return 0;
            ShowOne({BUTTON_VOLUME, BUTTON_MUTE}, wParam ? BUTTON_MUTE : BUTTON_VOLUME);
            return 1;
        // Release comes last, after the drag and the timer are ended. Answering 0 avoids a paint
        // with pictures that are gone.
        case PANEL_CMD_STOP:
            EndDrag();
            StopPopupTimer();
            Release();
            return 0;
        // The size is taken over even without buttons, so that a later OnInit lays out for the
        // right width. With buttons, Layout also moves the separators and the seek bar, which hang
        // on the width.
        case PANEL_CMD_RESIZE: {
            UnpackSize(wParam, &m_width, &m_height);
            m_surface->Resize(m_width, m_height);
            if (!m_buttons) return 0;
            m_buttons->LayoutButtons();
            Layout(m_fullScreen);
            return 1;
        }
        default: return changed;
    }
}
