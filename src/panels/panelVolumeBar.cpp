/*
 * Turns mouse input on a slider into a volume from 0 to 100, passes it to the sound output and
 * hides the popup when it is left alone. OnInit reads volume and mute state from the settings and
 * the stop command writes them back; in between, changes live only in the members. The hide timer
 * is started when the popup opens and when a drag ends, and HideTick counts the idle time that
 * mouse moves set back to zero.
 */
#include "panels/panelVolumeBar.h"

#include "panels/skinIndex.h"
#include "playback/sound.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"

#include <algorithm>

namespace {
constexpr int PIC_BACK = 145;
}  // namespace

KOV_CPanelVolumeBar::KOV_CPanelVolumeBar(KOV_CPanelOwner* owner) : KOV_CCommandPanel(owner, PANEL_ID_VOLUME_BAR) {}

KOV_CPanelVolumeBar::~KOV_CPanelVolumeBar() {
    JoinThreads("volume bar");
    // The tick calls into this panel, so the timer has to end before the members go.
    StopHideTimer();
    if (m_surface && m_back) m_surface->ReleasePicture(m_back);
}

void KOV_CPanelVolumeBar::CreateFixedSurface(int* width, int* height) {
    // The surface takes the back picture's size: load it from a first drawer.
    CreateSurface(1, 1);
    _KOV_SPicHandle* back = m_surface->LoadPicture(PIC_BACK);
    const int w = back->width, h = back->height;
    m_surface->ReleasePicture(back);
    MakeFixedSurface(w, h, width, height);
}

void KOV_CPanelVolumeBar::OnInit() {
    if (m_back) m_surface->ReleasePicture(m_back);
    m_back = m_surface->LoadPicture(PIC_BACK);
    const _KOV_SSettings& settings = g_SettingValue.Values();
    const int stored = settings.Volume;
    m_volume = std::clamp(stored, 0, 100);
    if (m_volume != stored) LOG_WARN("volume", "stored volume %d is outside 0..100; %d used", stored, m_volume);
    m_muted = settings.Mute ? 1 : 0;
    // Muting sends 0 to the output but keeps m_volume, so the slider stays put and the volume can
    // come back.
    SetSoundVolume(m_muted ? 0u : static_cast<unsigned>(m_volume));
    m_track = {10, 4, m_width - 10, m_height - 4};
    m_level = m_track;
    // The level fills the track from below. A bar 108 high at volume 25 gives a top of 108 - 25 -
    // 4 = 79, which is 25 pixels above the track's bottom at 104.
    m_level.top = m_height - (m_height - 8) * m_volume / 100 - 4;
    m_dragging = 0;
    Draw();
    m_surface->NextBuffer();
}

void KOV_CPanelVolumeBar::Draw() {
    if (!m_back) return;
    m_surface->Draw(m_back, 0, 0);
    m_surface->FillRect(&m_track, SKIN_COLOUR_VOLUME_BAR_BACK);
    m_surface->FillRect(&m_level, SKIN_COLOUR_VOLUME_BAR);
}

// The caller keeps y within the track, or the volume would leave 0 to 100. With a track from 4 to
// 104, y = 79 gives (104 - 79) * 100 / 100 = 25, the reverse of the sum in OnInit.
void KOV_CPanelVolumeBar::SetThumb(int y) {
    m_level.top = y;
    const int span = m_track.bottom - m_track.top;
    m_volume = span > 0 ? (m_track.bottom - y) * 100 / span : 0;
}

// Records the state and tells the movie control; the caller sets the sound output itself.
void KOV_CPanelVolumeBar::SetMuted(int muted) {
    m_muted = muted;
    if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MOVIE_CONTROL, PANEL_CMD_MUTE_CHANGED, static_cast<WPARAM>(muted), 0);
}

void KOV_CPanelVolumeBar::StopHideTimer() {
    int slot;
    {
        ExclusionGuard guard(m_hideLock, "volume hide");
        slot = m_hideSlot;
        // A tick already under way then finds another slot than its own and gives up.
        m_hideSlot = -1;
    }
    // Outside the lock: the kill waits for a tick that may be waiting for it.
    KillTimerIfRunning(slot, "volume hide");
}

void KOV_CPanelVolumeBar::StartHideTimer() {
    StopHideTimer();
    ExclusionGuard guard(m_hideLock, "volume hide");
    m_idleMs = 0;
    // Added under the lock, so an early tick waits until m_hideSlot holds its index instead of
    // taking itself for a replaced timer.
    m_hideSlot = AddTimer(this, 0, VOLUME_HIDE_TICK_MS, &KOV_CPanelVolumeBar::HideTick);
}

int KOV_CPanelVolumeBar::HideTick(int index, INT_PTR) {
    {
        ExclusionGuard guard(m_hideLock, "volume hide");
        if (m_hideSlot != index) return 1;  // being stopped or replaced
        m_idleMs += VOLUME_HIDE_TICK_MS;
        // With ticks of 250 ms the limit of 1000 is reached on the fourth tick without a mouse
        // move.
        if (m_idleMs < VOLUME_HIDE_AFTER_MS) return 0;
        // Cleared so that StopHideTimer does not try to kill a timer that is ending by itself.
        m_hideSlot = -1;
    }
    if (m_owner) {
        m_owner->PostToWindow(MAIN_MSG_RELOAD_MAP, 0, 0);
        m_owner->PostSetEntryVisible(PANEL_ID_VOLUME_BAR, 0);
    }
    return 1;
}

void KOV_CPanelVolumeBar::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    if (Handle(command, wParam, lParam)) Redraw();
}

int KOV_CPanelVolumeBar::Handle(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    // Read as signed, because a captured drag can leave the bar above or to the left: 0xFFFB is
    // -5.
    const int x = static_cast<int16_t>(lParam & 0xFFFF);
    const int y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
    switch (command) {
        case PANEL_CMD_LBUTTONDOWN:
            if (x >= m_track.left && x <= m_track.right && y >= m_track.top && y <= m_track.bottom) {
                m_dragging = 1;
                // The popup must not vanish while the button is held.
                StopHideTimer();
                SetThumb(y);
                SetSoundVolume(static_cast<unsigned>(m_volume));
                // Touching the slider ends the mute.
                if (m_muted) SetMuted(0);
                if (m_owner) m_owner->SetCapturePanel(PANEL_ID_VOLUME_BAR);
            }
            return 1;
        case PANEL_CMD_LBUTTONUP:
            if (m_dragging) {
                m_dragging = 0;
                StartHideTimer();
                if (m_owner) m_owner->SetCapturePanel(PANEL_ALL);
            }
            return 1;
        case PANEL_CMD_MOUSEMOVE: {
            {
                ExclusionGuard guard(m_hideLock, "volume hide");
                // Moving over the bar counts as use even without a drag.
                m_idleMs = 0;
            }
            if (!m_dragging) return 0;
            const int before = m_volume;
            // A drag past either end stays at 0 or 100.
            SetThumb(std::clamp(y, static_cast<int>(m_track.top), static_cast<int>(m_track.bottom)));
            if (m_volume != before) SetSoundVolume(static_cast<unsigned>(m_volume));
            return 1;
        }
        case PANEL_CMD_MOUSELEAVE: return 1;
        case PANEL_CMD_VOLUME_POPUP:
            if (wParam) {
                if (m_owner) {
                    // Centres the bar above the given point: for (300, 500) a bar of 40 x 108 goes
                    // to (280, 392).
                    m_owner->PostSetEntryPosition(PANEL_ID_VOLUME_BAR, x - m_width / 2, y - m_height);
                    m_owner->PostSetEntryVisible(PANEL_ID_VOLUME_BAR, 1);
                }
                m_dragging = 0;
                StartHideTimer();
            } else {
                if (m_owner) m_owner->PostSetEntryVisible(PANEL_ID_VOLUME_BAR, 0);
                StopHideTimer();
            }
            return 1;
        case PANEL_CMD_TOGGLE_MUTE:
            // m_muted is still the old state here, so SetMuted has to come after: a muted bar gets
            // its kept volume back, otherwise 0 goes out.
            SetSoundVolume(m_muted ? static_cast<unsigned>(m_volume) : 0u);
            SetMuted(!m_muted);
            return 1;
        case PANEL_CMD_STOP: {
            _KOV_SSettings& settings = g_SettingValue.Values();
            settings.Volume = m_volume;
            settings.Mute = m_muted;
            StopHideTimer();
            return 0;
        }
        default: return 0;
    }
}
