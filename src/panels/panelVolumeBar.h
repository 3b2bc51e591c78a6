#pragma once
// The volume popup above the movie control's volume button: a vertical slider
// for the output volume, the mute state, and a hide about a second after the
// last use.
#include "panels/commandPanel.h"
#include "runtime/exclusion.h"
#include "runtime/normalTimer.h"

constexpr int VOLUME_HIDE_TICK_MS = 250;
constexpr int VOLUME_HIDE_AFTER_MS = 1000;

class KOV_CPanelVolumeBar : public KOV_CCommandPanel, public KOV_CNormalTimer<KOV_CPanelVolumeBar> {
public:
    explicit KOV_CPanelVolumeBar(KOV_CPanelOwner* owner);
    ~KOV_CPanelVolumeBar() override;

    void CreateFixedSurface(int* width, int* height) override;
    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelVolumeBar"; }

    int HideTick(int index, INT_PTR);

    // Read on the panel's thread or after a barrier.
    int Volume() const { return m_volume; }
    int Muted() const { return m_muted; }
    RECT Track() const { return m_track; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    int Handle(PanelCmd command, WPARAM wParam, LPARAM lParam);
    void SetThumb(int y);
    void StartHideTimer();
    void StopHideTimer();
    void SetMuted(int muted);

    _KOV_SPicHandle* m_back = nullptr;
    RECT m_track{};
    RECT m_level{};
    int m_dragging = 0;
    int m_volume = 0;
    int m_muted = 0;

    // Shared by the panel's thread and the hide timer's.
    KOV_CExclusion m_hideLock;
    int m_hideSlot = -1;
    int m_idleMs = 0;
};
