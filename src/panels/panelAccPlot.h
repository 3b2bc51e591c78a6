#pragma once
// The G-sensor plot: the current reading as a pointer on a round scope with a
// fading trail of the readings before it, two axes chosen by the plane mode
// and the third as a segmented bar, with the values printed beside them.
#include "panels/commandPanel.h"
#include "panels/recordBlocks.h"
#include "shell/panelButtonControl.h"

#include <array>
#include <deque>
#include <memory>

constexpr int ACC_PLOT_TRAIL = 20;

enum AccPlane : int {
    ACC_PLANE_YX = 0,  // horizontal Y, vertical X, bar Z
    ACC_PLANE_ZX = 1,  // horizontal Z, vertical X, bar Y
    ACC_PLANE_YZ = 2,  // horizontal Y, vertical Z, bar X
};

struct _KOV_SAccReading {
    int16_t gx, gy, gz;
};

class KOV_CPanelAccPlot : public KOV_CCommandPanel {
public:
    enum Button : int {
        BUTTON_G_DEFAULT,
        BUTTON_G_UP,
        BUTTON_G_DOWN,
        BUTTON_XZ,
        BUTTON_YZ,
        BUTTON_SWITCH,
        BUTTON_COUNT
    };
    static constexpr PanelCmd ACC_PLOT_CMD_PLANE_CHANGED = PANEL_CMD_PRIVATE;

    explicit KOV_CPanelAccPlot(KOV_CPanelOwner* owner);
    ~KOV_CPanelAccPlot() override;

    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelAccPlot"; }

    RECT ButtonRect(Button button) const { return m_buttonRects[button]; }
    // The scope's top-left and size, and the bar's (tests probe them).
    RECT ScopeRect() const { return {m_sx, m_sy, m_sx + m_sw, m_sy + m_sh}; }
    RECT BarRect() const { return {m_zx, m_zy, m_zx + m_zw, m_zy + m_zh}; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    static void OnButtonClick(void* user, int id);
    void RebuildTrail();
    void Release();
    void DrawBar(int value, int colour);

    std::unique_ptr<KOV_CPanelButtonControl> m_buttons;
    std::array<_KOV_SButtonDef, BUTTON_COUNT> m_defs{};
    std::array<int, BUTTON_COUNT> m_buttonIds{};
    std::array<RECT, BUTTON_COUNT> m_buttonRects{};

    KOV_CRecordBlocks m_blocks;
    std::deque<_KOV_SAccReading> m_trail;  // oldest first
    _KOV_SRecInfoItem m_pointed;           // the trail's newest record
    int m_gScale = 2000;
    int m_plane = ACC_PLANE_YX;

    _KOV_SPicHandle* m_scopes[4] = {};
    _KOV_SPicHandle* m_barBack = nullptr;
    _KOV_SPicHandle* m_trailPointer = nullptr;
    _KOV_SPicHandle* m_pointer = nullptr;
    _KOV_SPicHandle* m_valueBack = nullptr;
    int m_sx = 0, m_sy = 0, m_sw = 0, m_sh = 0;
    int m_zx = 0, m_zy = 0, m_zw = 0, m_zh = 0;
    int m_vx = 0, m_vy = 0;
    int m_textHeight = 0;
    int m_segment = 1;
};
