#pragma once
// The bar of playback buttons under the movie: play and pause, previous and
// next with held skips, slower and faster, the repeat mode, volume and mute,
// full screen, the movie/map exchange and the floating-view buttons, and the
// seek bar with its thumb and times. It drives whichever player announced
// itself last with PANEL_CMD_PLAYING; before that its player buttons and the
// seek bar send nothing.
#include "panels/commandPanel.h"
#include "runtime/exclusion.h"
#include "runtime/normalTimer.h"
#include "shell/panelButtonControl.h"

#include <array>
#include <atomic>
#include <memory>

constexpr int MOVIE_CONTROL_POPUP_DELAY_MS = 500;

class KOV_CPanelMovieControl : public KOV_CCommandPanel, public KOV_CNormalTimer<KOV_CPanelMovieControl> {
public:
    enum Button : int {
        BUTTON_MAP_SWITCH,
        BUTTON_SLOWER,
        BUTTON_FASTER,
        BUTTON_PREV,
        BUTTON_PLAY,
        BUTTON_PAUSE,
        BUTTON_NEXT,
        BUTTON_REPEAT_CONTINUE,
        BUTTON_REPEAT_ONE_TIME,
        BUTTON_REPEAT,
        BUTTON_VOLUME,
        BUTTON_MUTE,
        BUTTON_FULL_SCREEN,
        BUTTON_NORMAL_SCREEN,
        BUTTON_SUB_VIEW_SHOWN,
        BUTTON_SUB_VIEW_HIDDEN,
        BUTTON_COUNT
    };

    explicit KOV_CPanelMovieControl(KOV_CPanelOwner* owner);
    ~KOV_CPanelMovieControl() override;

    void Resize(int width, int height) override { PostResize(width, height); }
    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelMovieControl"; }

    int PopupTick(int index, INT_PTR);

    // Read on the panel's thread or after a barrier.
    RECT ButtonRect(Button button);
    int IsShown(Button button) { return m_buttons && m_buttons->IsButtonShown(m_ids[button]); }
    RECT SeekBar() const { return m_bar; }
    RECT Thumb() const { return m_thumb; }
    int Target() const { return m_target.load(); }
    int Dragging() const { return m_dragging; }
    int Position() const { return m_position; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    int Handle(PanelCmd command, WPARAM wParam, LPARAM lParam);
    int OnSeekBar(PanelCmd command, int x, int y);
    void EndDrag();
    void SetThumbAt(int x);
    int TimeAt(int x) const;
    void Layout(int fullScreen);
    void PlaceSeekBar();
    void ShowOne(std::initializer_list<Button> group, Button shown);
    void Show(Button button, int show) { m_buttons->ShowButton(m_ids[button], show); }
    void PostToTarget(PanelCmd code, WPARAM wParam, LPARAM lParam);
    void OnBackup(WPARAM wParam, LPARAM lParam);
    void Release();
    void StartPopupTimer();
    void StopPopupTimer();
    int Width(Button button) const { return m_defs[button].width; }

    static void OnClick(void* user, int id);
    static void OnHover(void* user, int id, int entered);
    static void OnHold(void* user, int id, int count);
    Button Find(int id) const;

    std::unique_ptr<KOV_CPanelButtonControl> m_buttons;
    std::array<_KOV_SButtonDef, BUTTON_COUNT> m_defs{};
    std::array<int, BUTTON_COUNT> m_ids{};
    std::array<_KOV_SDrawPosition, BUTTON_COUNT> m_places{};
    _KOV_SPicHandle* m_seekPoint = nullptr;

    // Read by the hold callback on the button set's timer thread.
    std::atomic<int> m_target{PANEL_ALL};
    // The play time shown; read by the test control's state.
    std::atomic<int> m_position{0};
    // Panel thread only.
    int m_total = 0;
    LPARAM m_movieUser = 0;  // the playing movie's, for its paints (KOV_CMoviePresenter::OnPanelDrawn)
    int m_speedIndex = 3;
    int m_fullScreen = 0;
    int m_fasterRight = 0;
    int m_separators[4] = {};
    RECT m_bar{};
    RECT m_thumb{};
    int m_dragging = 0;

    // Shared with the popup timer's thread.
    KOV_CExclusion m_popupLock;
    int m_popupSlot = -1;
    int m_popupX = 0;  // window point of the popup
    int m_popupY = 0;
};
