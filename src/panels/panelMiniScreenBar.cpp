/*
 * Paints the strip in the window edge colour, draws an edge line two pixels above its bottom, and
 * then moves to the next buffer.
 */
#include "panels/panelMiniScreenBar.h"

#include "panels/panelEdgeLine.h"
#include "panels/skinIndex.h"

KOV_CPanelMiniScreenBar::KOV_CPanelMiniScreenBar(KOV_CPanelOwner* owner)
    : KOV_CCommandPanel(owner, PANEL_ID_MINI_SCREEN_BAR) {}

KOV_CPanelMiniScreenBar::~KOV_CPanelMiniScreenBar() { JoinThreads("mini screen bar"); }

void KOV_CPanelMiniScreenBar::OnInit() {
    m_surface->ClearWith(SKIN_COLOUR_WINDOW_EDGE);
    DrawEdgeLine(m_surface, 0, m_height - 2, m_width, 0);
    m_surface->NextBuffer();
}
