#pragma once
// The makers of the main window's panels, one per owner slot.
#include "shell/panelOwner.h"

// Every panel of the program that exists so far, in its slot.
PanelFactoryTable MainPanelFactories();

// The debug information panel beside the debug window (debug mode only; the
// owner does not make it).
KOV_CPanelBase* CreateDebugInfoPanel(KOV_CPanelOwner* owner, const _KOV_SPanelHost& debugWindow);
