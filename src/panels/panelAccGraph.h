#pragma once
// The G-sensor graph: the X, Y and Z readings of the playing recording as
// three curves over time, centred on the current record, with buttons for the
// G range, the time span and the switch to the plot that shares its place.
#include "panels/commandPanel.h"
#include "panels/recordBlocks.h"
#include "runtime/dateTime.h"
#include "shell/panelButtonControl.h"

#include <array>
#include <memory>

constexpr int ACC_GRAPH_HALF_POINTS = 256;
constexpr int ACC_GRAPH_POINTS = 2 * ACC_GRAPH_HALF_POINTS;
constexpr int ACC_G_SCALE_DEFAULT = 2000;
constexpr int ACC_TIME_SCALE_DEFAULT = 30;

// The switch button's place, shared by the graph (which lays it out) and the plot.
void SetAccSwitchPlace(const _KOV_SDrawPosition& place);
_KOV_SDrawPosition GetAccSwitchPlace();

// The next entry of a sorted table in one direction, staying at its ends.
int NextScale(const int* table, int count, int current, int direction);

class KOV_CPanelAccGraph : public KOV_CCommandPanel {
public:
    enum Button : int {
        BUTTON_G_DEFAULT,
        BUTTON_G_UP,
        BUTTON_G_DOWN,
        BUTTON_TIME_UP,
        BUTTON_TIME_DEFAULT,
        BUTTON_TIME_DOWN,
        BUTTON_SWITCH,
        BUTTON_COUNT
    };
    static constexpr PanelCmd ACC_GRAPH_CMD_SCALE_CHANGED = PANEL_CMD_PRIVATE;

    explicit KOV_CPanelAccGraph(KOV_CPanelOwner* owner);
    ~KOV_CPanelAccGraph() override;

    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelAccGraph"; }

    // Where a button lies on the panel (tests press them by place).
    RECT ButtonRect(Button button) const { return m_buttonRects[button]; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    static void OnButtonClick(void* user, int id);
    void Recompute();
    void Release();

    std::unique_ptr<KOV_CPanelButtonControl> m_buttons;
    std::array<_KOV_SButtonDef, BUTTON_COUNT> m_defs{};
    std::array<int, BUTTON_COUNT> m_buttonIds{};
    std::array<RECT, BUTTON_COUNT> m_buttonRects{};

    KOV_CRecordBlocks m_blocks;
    int m_gScale = ACC_G_SCALE_DEFAULT;
    int m_timeScale = ACC_TIME_SCALE_DEFAULT;
    int m_originBlock = 0;
    int m_originIndex = 0;
    int m_step = 1;
    std::array<std::array<POINT, ACC_GRAPH_POINTS>, 3> m_points{};
    int m_firstPoint = ACC_GRAPH_HALF_POINTS;
    int m_pointCount = -1;
    _KOV_SRecInfoItem m_item;  // the current record
    int m_haveRecord = 0;

    _KOV_SPicHandle* m_back = nullptr;
    _KOV_SPicHandle* m_work = nullptr;
    _KOV_SPicHandle* m_valueBack = nullptr;
    int m_gx = 0, m_gy = 0, m_bw = 0, m_bh = 0;
    int m_vx = 0, m_vy = 0;
    int m_valueY = 0;
};
