#pragma once
// The thin strip above the floating second view in full screen. It draws
// itself once; the owner drags the view by it.
#include "panels/commandPanel.h"

class KOV_CPanelMiniScreenBar : public KOV_CCommandPanel {
public:
    explicit KOV_CPanelMiniScreenBar(KOV_CPanelOwner* owner);
    ~KOV_CPanelMiniScreenBar() override;
    void OnInit() override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelMiniScreenBar"; }

protected:
    void OnCommand(PanelCmd, WPARAM, LPARAM) override {}
};
