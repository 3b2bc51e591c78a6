#pragma once
// The speed meter: the current record's speed in km/h as digit pictures on
// the meter picture.
#include "panels/commandPanel.h"
#include "recording/panelRecInfoData.h"

constexpr int SPEED_METER_WIDTH = 234;
constexpr int SPEED_METER_HEIGHT = 150;

// The digits shown for a speed, units first; at most three, leading zeros
// left out; a speed that is not a number or below 0 shows 0.
int SpeedDigits(double speed, int digits[3]);

class KOV_CPanelSpeedMeter : public KOV_CCommandPanel {
public:
    explicit KOV_CPanelSpeedMeter(KOV_CPanelOwner* owner);
    ~KOV_CPanelSpeedMeter() override;

    void CreateFixedSurface(int* width, int* height) override;
    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelSpeedMeter"; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;
    bool DrawsAlike(const _KOV_SRecInfoItem& shown, const _KOV_SRecInfoItem& next) const override;

private:
    void Release();

    _KOV_SRecInfoItem m_item;
    _KOV_SPicHandle* m_meter = nullptr;
    _KOV_SPicHandle* m_digits[10] = {};
    int m_digitX[3] = {};  // units, tens, hundreds
};
