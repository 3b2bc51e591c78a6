#pragma once
// The raised edge line of the panels: a line in PANEL_EDGE_1 with a second
// one pixel beside it in PANEL_EDGE_2 (to the right of a vertical line, below
// a horizontal one, right and below a slanted one).
#include "render/panelDrawerInterface.h"

void DrawEdgeLine(KOV_IPanelDrawer* drawer, int x, int y, int dx, int dy);
