/*
 * Passes the frame interface on to the window, maps and menus that the class owns. Calls for the
 * window go straight through m_window, which is null until Create, so Create must come first.
 * Calls that name a MapView pass through Map, which picks the host. The hosts and menus are plain
 * members and exist as long as the frame does, whether or not a window was made.
 */
#pragma once
// The main window's frame on the real window system: plat::AppWindow, the
// two map hosts in its view layer and the popup menu. Main thread only.
#include "platform/appWindow.h"
#include "platform/openFile.h"
#include "platform/popupMenu.h"
#include "shell/mainFrame.h"
#include "shell/webMapHost.h"

class KOV_CMainFrameGtk : public KOV_IMainFrame {
public:
    KOV_CMainFrameGtk();
    ~KOV_CMainFrameGtk() override;

    bool Create(plat::AppWindowClient* client, const std::string& title, int minWidth, int minHeight) override;
    void Destroy() override;
    void Show(bool maximized) override { m_window->Show(maximized); }
    void Hide() override { m_window->Hide(); }
    void Minimize() override { m_window->Minimize(); }
    void Maximize() override { m_window->Maximize(); }
    void Restore() override { m_window->Restore(); }
    void BeginFrameDrag(plat::FrameDrag drag) override { m_window->BeginFrameDrag(drag); }
    void Present() override { m_window->Present(); }
    void SetFullScreen(bool on) override { m_window->SetFullScreen(on); }
    void SetTitle(const std::string& title) override { m_window->SetTitle(title); }
    std::string Title() override { return m_window->Title(); }
    void Invalidate(const RECT& area) override { m_window->Invalidate(area); }
    // The one call here that may come from any thread: it reads m_window and touches no other
    // member, so the window must be made before another thread puts pictures.
    bool PutNow(const plat::PixelImage& picture, const std::vector<RECT>& area) override {
        return m_window->PutNow(picture, area);
    }
    void SetViewArea(const std::vector<RECT>& area) override { m_window->SetViewArea(area); }
    plat::WindowPlacement Placement() override { return m_window->Placement(); }
    void SetPlacement(const plat::WindowPlacement& placement) override { m_window->SetPlacement(placement); }
    int MonitorIndex() override { return m_window->MonitorIndex(); }
    // Asks the platform, not the window, so it needs no Create first.
    std::vector<plat::MonitorInfo> Monitors() override { return plat::Monitors(); }

    bool CreatePopupMap() override;
    void ShowPopupMap(bool show) override;
    void DestroyPopupMap() override;

    void CreateMap(MapView view) override;
    void PlaceMap(MapView view, int x, int y, int width, int height) override;
    void MoveMap(MapView view, int x, int y) override;
    void ShowMap(MapView view, bool show) override;
    void CenterMap(MapView view, double lat, double lng) override { Map(view).SetCenter(lat, lng); }
    void ReloadMap(MapView view) override { Map(view).Reload(); }
    bool MapLoaded(MapView view) override { return Map(view).IsLoaded(); }
    void WhenMapLoaded(MapView view, std::function<void()> loaded) override { Map(view).WhenLoaded(std::move(loaded)); }

    void BuildMenu(const std::vector<plat::MenuRow>& rows) override;
    // Reaches the main menu only; the system menu gets its enabled states with the rows of each
    // opening.
    void EnableMenuRow(UINT id, bool enabled) override { m_menu.Enable(id, enabled); }
    void PopupMenu(int x, int y, std::function<void(UINT id)> onCommand) override;
    void PopupSystemMenu(int x, int y, const std::vector<plat::MenuRow>& rows,
                         std::function<void(UINT id)> onCommand) override;
    bool OpenAddress(const std::string& uri) override { return plat::OpenAddress(uri); }
    void* Native() override { return m_window->Native(); }

    // The reference is valid only after Create, and a further Create replaces the window behind
    // it.
    plat::AppWindow& Window() { return *m_window; }
    plat::PopupMenu& Menu() { return m_menu; }
    // Any value other than MAP_VIEW_POPUP gives the embedded map.
    KOV_CWebMapHost& Map(MapView view) { return view == MAP_VIEW_POPUP ? m_popupMap : m_embeddedMap; }

private:
    // Declared first and so destroyed last, after the maps and menus that were used with it.
    // Destroy closes the window but does not reset this pointer.
    std::unique_ptr<plat::AppWindow> m_window;
    KOV_CWebMapHost m_embeddedMap;
    KOV_CWebMapHost m_popupMap;
    plat::PopupMenu m_menu;
    plat::PopupMenu m_systemMenu;
    // The embedded map's last place, updated by PlaceMap and MoveMap. Before the first PlaceMap
    // the size is 1 x 1, so a move to (10, 20) gives {10, 20, 11, 21}.
    RECT m_embeddedBounds{0, 0, 1, 1};
};
