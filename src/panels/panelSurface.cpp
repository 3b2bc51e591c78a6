/*
 * Hands out panel drawers, from the installed maker if there is one and otherwise from
 * CreateDrawer, which it attaches itself.
 */
#include "panels/panelSurface.h"

#include "shell/objectFactory.h"

#include <memory>
#include <mutex>

namespace {
std::mutex g_makerLock;
PanelSurfaceMaker g_maker;
}  // namespace

void SetPanelSurfaceMaker(PanelSurfaceMaker maker) {
    std::lock_guard lk(g_makerLock);
    g_maker = std::move(maker);
}

KOV_IPanelDrawer* MakePanelSurface(int width, int height, int buffers) {
    PanelSurfaceMaker maker;
    {
        // The maker is copied and then called outside the lock, so it may call these functions
        // without a deadlock.
        std::lock_guard lk(g_makerLock);
        maker = g_maker;
    }
    if (maker) {
        KOV_IPanelDrawer* drawer = maker(width, height, buffers);
        if (!drawer) throw KOV_EPanelException(PANEL_ERR_CREATE);
        return drawer;
    }
    // Frees the drawer should Attach throw.
    std::unique_ptr<KOV_IDrawer> drawer(CreateDrawer());
    if (!drawer) throw KOV_EPanelException(PANEL_ERR_CREATE);
    drawer->Attach(width, height, buffers);
    return drawer.release();
}
