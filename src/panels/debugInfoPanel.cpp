/*
 * Relays between the debug window and the movie panel on the panel's own thread: a step request is
 * posted on to the movie panel, and a record update sends the current frame's text to the window.
 */
#include "panels/debugInfoPanel.h"

#include "recording/panelRecInfoData.h"

KOV_CDebugInfoPanel::KOV_CDebugInfoPanel(KOV_CPanelOwner* owner, const _KOV_SPanelHost& debugWindow)
    : KOV_CCommandPanel(owner, PANEL_SLOT_DEBUG_INFO, 1), m_debugWindow(debugWindow) {}

// Joined here, as the thread uses m_debugWindow and m_text, which are gone by the time the base
// destructors run.
KOV_CDebugInfoPanel::~KOV_CDebugInfoPanel() { JoinThreads("debug information"); }

void KOV_CDebugInfoPanel::CreateFixedSurface(int* width, int* height) { MakeFixedSurface(8, 8, width, height); }

void KOV_CDebugInfoPanel::OnCommand(PanelCmd command, WPARAM, LPARAM) {
    switch (command) {
        case PANEL_CMD_STEP_FRAME:
            if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_STEP_FRAME, 0, 0);
            break;
        case PANEL_CMD_UPDATE_RECORD: {
            // Synchronous: the window has taken the text before the buffer is used again.
            const int length = PanelRecInfoData().GetCurrentFrameText(m_text);
            if (m_debugWindow.SendToWindow)
                m_debugWindow.SendToWindow(DEBUG_INFO_RECORD_CODE, reinterpret_cast<WPARAM>(m_text), length);
            break;
        }
        default: break;
    }
}
