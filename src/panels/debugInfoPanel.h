#pragma once
// The debug information panel (debug mode only): passes the text of the
// current raw data frame to the debug window on every record update, and the
// debug window's single-step request to the movie panel. It has no picture.
#include "panels/commandPanel.h"

constexpr int DEBUG_INFO_TEXT_SIZE = 512;
// The debug window takes the panel's text on the window road, as TOOL_MSG_DEBUG_RECORD.
constexpr MainMsg DEBUG_INFO_RECORD_CODE{112};

class KOV_CDebugInfoPanel : public KOV_CCommandPanel {
public:
    // debugWindow: the debug window's host record, its side of the messages.
    KOV_CDebugInfoPanel(KOV_CPanelOwner* owner, const _KOV_SPanelHost& debugWindow);
    ~KOV_CDebugInfoPanel() override;

    void CreateFixedSurface(int* width, int* height) override;
    void OnInit() override {}
    const wchar_t* GetPanelName() override { return L"KOV_CDebugInfoPanel"; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;

private:
    const _KOV_SPanelHost m_debugWindow;
    char m_text[DEBUG_INFO_TEXT_SIZE] = {};
};
