/*
 * Draws one segment twice with two pens, the second copy shifted by one pixel.
 */
#include "panels/panelEdgeLine.h"

#include "panels/skinIndex.h"

void DrawEdgeLine(KOV_IPanelDrawer* drawer, int x, int y, int dx, int dy) {
    POINT line[2] = {{x, y}, {x + dx, y + dy}};
    drawer->Polyline(line, 2, SKIN_PEN_PANEL_EDGE_1);
    // A horizontal line has dy 0, so only y moves: (0, 0)-(10, 0) is repeated as (0, 1)-(10, 1).
    const int sx = dy == 0 ? 0 : 1;
    const int sy = dx == 0 ? 0 : 1;
    for (POINT& p : line) p = {p.x + sx, p.y + sy};
    drawer->Polyline(line, 2, SKIN_PEN_PANEL_EDGE_2);
}
