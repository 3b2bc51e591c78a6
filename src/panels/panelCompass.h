#pragma once
// The compass shown in the map's place while the map is offline: the rose
// turned by the current record's course.
#include "panels/commandPanel.h"
#include "recording/panelRecInfoData.h"

// The rose's corners (top-left, top-right, bottom-left) around the surface's
// centre, turned counter-clockwise on screen by the course in degrees.
void CompassCorners(int roseWidth, int roseHeight, int surfaceWidth, int surfaceHeight, double course,
                    POINT corners[3]);

class KOV_CPanelCompass : public KOV_CCommandPanel {
public:
    explicit KOV_CPanelCompass(KOV_CPanelOwner* owner);
    ~KOV_CPanelCompass() override;

    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelCompass"; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;
    bool DrawsAlike(const _KOV_SRecInfoItem& shown, const _KOV_SRecInfoItem& next) const override;

private:
    void Release();

    _KOV_SPicHandle* m_rose = nullptr;
    _KOV_SRecInfoItem m_item;
    int m_haveRecord = 0;
};
