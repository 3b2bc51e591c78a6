#pragma once
// Where every panel of this layer gets its drawer: the program's drawer, or
// the one a test installs (a recording drawer, a drawer on a test skin).
#include "render/panelDrawerInterface.h"

#include <functional>

// Returns a drawer attached at width x height with that many back buffers;
// the caller owns it.
using PanelSurfaceMaker = std::function<KOV_IPanelDrawer*(int width, int height, int buffers)>;

// Tests only; an empty maker restores the program's drawer.
void SetPanelSurfaceMaker(PanelSurfaceMaker maker);
// Throws KOV_EPanelException(PANEL_ERR_CREATE) when no drawer can be made.
KOV_IPanelDrawer* MakePanelSurface(int width, int height, int buffers);
