#pragma once
// The column of tool buttons at the right edge of the movie: zoom in, reset
// and out; move mode, move cancel and move reset; rotate right, reset and
// left. Zoom, move and rotation go to the movie panel, the move-mode toggle
// to the movie overlay. A hovered button's name shows in a label on its left
// for 1.5 s; with auto hide on, the bar is composed only under the pointer.
#include "panels/commandPanel.h"
#include "runtime/exclusion.h"
#include "runtime/normalTimer.h"
#include "shell/panelButtonControl.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

constexpr int MOVIE_DETAIL_HIDE_MS = 1500;
constexpr int MOVIE_DETAIL_LABEL_MS = 1500;
constexpr int MOVIE_DETAIL_LABEL_ROOM = 100;  // pixels left of the base picture

class KOV_CPanelMovieDetail : public KOV_CCommandPanel, public KOV_CNormalTimer<KOV_CPanelMovieDetail> {
public:
    enum Button : int {
        BUTTON_ZOOM_IN,
        BUTTON_ZOOM_RESET,
        BUTTON_ZOOM_OUT,
        BUTTON_MOVE_MODE,
        BUTTON_MOVE_CANCEL,
        BUTTON_MOVE_RESET,
        BUTTON_ROTATE_RIGHT,
        BUTTON_ROTATE_RESET,
        BUTTON_ROTATE_LEFT,
        BUTTON_COUNT
    };
    static constexpr PanelCmd DETAIL_CMD_HIDE = PANEL_CMD_PRIVATE, DETAIL_CMD_LABEL_END = PANEL_CMD_PRIVATE_1;

    explicit KOV_CPanelMovieDetail(KOV_CPanelOwner* owner);
    ~KOV_CPanelMovieDetail() override;

    void CreateFixedSurface(int* width, int* height) override;
    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelMovieDetail"; }

    int OneShotTick(int index, INT_PTR argument);

    // Read on the panel's thread or after a barrier.
    RECT ButtonRect(Button button);
    int IsShown(Button button) { return m_buttons && m_buttons->IsButtonShown(m_ids[button]); }
    int LabelShown() const { return m_labelShown; }
    const std::wstring& LabelText() const { return m_labelText; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    // A one-shot timer that posts `command` (with its generation) to the
    // panel; a post that arrives after the timer was stopped or restarted
    // carries an old generation and is ignored.
    struct OneShot {
        PanelCmd command;
        int slot = -1;
        int generation = 0;
    };

    int Handle(PanelCmd command, WPARAM wParam, LPARAM lParam);
    void StartOneShot(OneShot& timer, int periodMs);
    void StopOneShot(OneShot& timer);
    bool Current(const OneShot& timer, WPARAM generation);
    void SetEntryHidden(int hidden);
    void ShowLabel(Button button, int textId);
    void OnMouseMove(int x, int y);
    void Release();
    Button Find(int id) const;

    static void OnClick(void* user, int id);
    static void OnHover(void* user, int id, int entered);
    static void OnHold(void* user, int id, int count);

    std::unique_ptr<KOV_CPanelButtonControl> m_buttons;
    std::array<_KOV_SButtonDef, BUTTON_COUNT> m_defs{};
    std::array<int, BUTTON_COUNT> m_ids{};
    std::array<_KOV_SDrawPosition, BUTTON_COUNT> m_places{};
    _KOV_SPicHandle* m_base = nullptr;

    // Set by the hold callback (button set's timer thread), cleared by the
    // movie panel's acknowledgement: one rotation step in flight at a time.
    std::atomic<int> m_rotateInFlight{0};

    // Panel thread only.
    int m_autoHide = 0;
    int m_labelShown = 0;
    int m_labelX = 0;
    int m_labelY = 0;
    int m_labelButton = BUTTON_COUNT;
    std::wstring m_labelText;

    // Slots and generations: shared with the timer thread.
    KOV_CExclusion m_timerLock;
    OneShot m_hideTimer{DETAIL_CMD_HIDE};
    OneShot m_labelTimer{DETAIL_CMD_LABEL_END};
};
