/*
 * Carries out the main window's frame calls on one plat::AppWindow, two web map hosts and two
 * popup menus. Create has to come before the calls that use the window, and a map can only be made
 * once the window has a view layer to hold it. BuildMenu gives the main menu its rows before
 * PopupMenu opens it, while the system menu is built and opened in one call. A map that is not
 * made or a menu that does not open is logged, not reported to the caller.
 */
#include "shell/mainFrameGtk.h"

#include "platform/windowIcon.h"
#include "render/drawerSkin.h"
#include "render/skinPng.h"
#include "runtime/diagLog.h"

namespace {

// The menu's look from the skin's menu colours.
plat::MenuLook SkinMenuLook() {
    // Keeps the low 24 bits: 0xFF102030 becomes 0x102030.
    auto colour = [](int index) { return g_SkinColours[index].colour & 0xFFFFFF; };
    plat::MenuLook look;
    look.normalBack = colour(23);
    look.selectBack = colour(24);
    look.disableBack = colour(25);
    look.normalText = colour(26);
    look.selectText = colour(27);
    look.disableText = colour(28);
    look.separator1 = colour(29);
    look.separator2 = colour(30);
    look.font = plat::CaptionFont();
    return look;
}

}  // namespace

KOV_CMainFrameGtk::KOV_CMainFrameGtk() = default;

KOV_CMainFrameGtk::~KOV_CMainFrameGtk() { Destroy(); }

bool KOV_CMainFrameGtk::Create(plat::AppWindowClient* client, const std::string& title, int minWidth, int minHeight) {
    // Set before the first window: every window and dialog of the run shows it.
    std::vector<plat::PngBytes> icons;
    for (const SkinResourceBytes& icon : FindSkinResources(SKIN_RESOURCE_APP_ICON))
        icons.push_back({icon.data, static_cast<size_t>(icon.size)});
    // A failure here costs only the icon; the window is still made.
    if (!plat::SetWindowIcons(icons)) LOG_WARN("mainwin", "the windows show no program icon");
    m_window = std::make_unique<plat::AppWindow>(client);
    return m_window->Create(title, minWidth, minHeight);
}

void KOV_CMainFrameGtk::Destroy() {
    // The menu and both maps close before the window whose view layer holds the maps. The window
    // object itself is kept, so the destructor's call may follow an earlier Destroy.
    m_menu.Close();
    DestroyPopupMap();
    m_embeddedMap.Close();
    if (m_window) m_window->Destroy();
}

// The popup map lies in the window's own view layer: the window leaves its
// place out of the picture, so the map shows and takes the clicks there
// while the panels drawn over it stay above it.
bool KOV_CMainFrameGtk::CreatePopupMap() { return m_window && m_window->Exists(); }

void KOV_CMainFrameGtk::ShowPopupMap(bool show) {
    // Hiding is left to ShowMap(MAP_VIEW_POPUP, false), which the main window calls right after
    // this.
    if (!show) return;
    const RECT r = m_window->Rect();
    m_popupMap.SetPosition(0, 0);
    m_popupMap.SetSize(r.right - r.left, r.bottom - r.top);
}

void KOV_CMainFrameGtk::DestroyPopupMap() { m_popupMap.Close(); }

void KOV_CMainFrameGtk::CreateMap(MapView view) {
    void* parent = m_window ? m_window->ViewLayer() : nullptr;
    // Create returns 0 for success; without a view layer it is not called at all.
    if (!parent || Map(view).Create(parent) != 0) LOG_WARN("mainwin", "map view %d not made", view);
}

void KOV_CMainFrameGtk::PlaceMap(MapView view, int x, int y, int width, int height) {
    KOV_CWebMapHost& map = Map(view);
    if (view == MAP_VIEW_EMBEDDED) {
        // Right and bottom are corner plus size: 300 x 200 at (10, 20) is kept as {10, 20, 310,
        // 220}. The popup map takes only the size, as ShowPopupMap puts it at (0, 0).
        m_embeddedBounds = {x, y, x + width, y + height};
        map.SetPosition(x, y);
    }
    map.SetSize(width, height);
}

void KOV_CMainFrameGtk::MoveMap(MapView view, int x, int y) {
    if (view == MAP_VIEW_EMBEDDED) {
        // Size comes from the old bounds before they are overwritten: {10, 20, 310, 220} moved to
        // (50, 60) becomes {50, 60, 350, 260}.
        const int w = m_embeddedBounds.right - m_embeddedBounds.left;
        const int h = m_embeddedBounds.bottom - m_embeddedBounds.top;
        m_embeddedBounds = {x, y, x + w, y + h};
    }
    Map(view).SetPosition(x, y);
}

void KOV_CMainFrameGtk::ShowMap(MapView view, bool show) { Map(view).SetVisible(show ? 1 : 0); }

void KOV_CMainFrameGtk::BuildMenu(const std::vector<plat::MenuRow>& rows) { m_menu.Build(rows, SkinMenuLook()); }

void KOV_CMainFrameGtk::PopupMenu(int x, int y, std::function<void(UINT id)> onCommand) {
    if (!m_menu.Popup(m_window->Native(), x, y, std::move(onCommand))) LOG_WARN("mainwin", "menu not opened");
}

void KOV_CMainFrameGtk::PopupSystemMenu(int x, int y, const std::vector<plat::MenuRow>& rows,
                                        std::function<void(UINT id)> onCommand) {
    // A menu object of its own, so building these rows leaves the main menu's rows and their
    // enabled states alone.
    m_systemMenu.Build(rows, SkinMenuLook());
    if (!m_systemMenu.Popup(m_window->Native(), x, y, std::move(onCommand)))
        LOG_WARN("mainwin", "system menu not opened");
}
