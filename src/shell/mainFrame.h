#pragma once
// What the main window needs of the window system: its own window, the
// two map views (the one in the map's place, the popup one filling the
// window) and the popup menu (message boxes and
// the folder chooser have their own test hooks). The GTK frame (mainFrameGtk)
// is the program's; tests pass a recording frame, so the main window's logic
// runs without a display.
// Main thread only.
#include "platform/appWindow.h"
#include "platform/popupMenu.h"

#include <string>
#include <vector>

enum MapView : int { MAP_VIEW_EMBEDDED = 0, MAP_VIEW_POPUP = 1 };

class KOV_IMainFrame {
public:
    virtual ~KOV_IMainFrame() = default;

    // --- the main window ---
    // Makes the window hidden and realized. The embedded map view is made
    // after the window's first paint (CreateMap): made before, the web
    // engine's start holds that paint back.
    virtual bool Create(plat::AppWindowClient* client, const std::string& title, int minWidth, int minHeight) = 0;
    virtual void Destroy() = 0;
    virtual void Show(bool maximized) = 0;
    virtual void Hide() = 0;
    virtual void Minimize() = 0;
    virtual void Maximize() = 0;
    virtual void Restore() = 0;
    virtual void BeginFrameDrag(plat::FrameDrag drag) = 0;
    virtual void Present() = 0;  // de-iconify and raise
    virtual void SetFullScreen(bool on) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual std::string Title() = 0;
    // The composed picture changed in area (window coordinates).
    virtual void Invalidate(const RECT& area) = 0;
    // Any thread (plat::AppWindow::PutNow): false where the window takes no
    // put at once.
    virtual bool PutNow(const plat::PixelImage& picture, const std::vector<RECT>& area) = 0;
    // Where a map view shows (window coordinates): the picture is left out
    // there and the input goes to the view. Empty: nowhere.
    virtual void SetViewArea(const std::vector<RECT>& area) = 0;
    virtual plat::WindowPlacement Placement() = 0;
    virtual void SetPlacement(const plat::WindowPlacement& placement) = 0;
    // The monitor the window overlaps most, or -1.
    virtual int MonitorIndex() = 0;
    virtual std::vector<plat::MonitorInfo> Monitors() = 0;

    // --- the popup map: a view as large as the window, under its picture ---
    virtual bool CreatePopupMap() = 0;
    // Showing sizes it to the window as it is now.
    virtual void ShowPopupMap(bool show) = 0;
    virtual void DestroyPopupMap() = 0;

    // --- the map views: the embedded one in the map's place, the popup one ---
    virtual void CreateMap(MapView view) = 0;
    // x, y: window coordinates (ignored for the popup map, which fills the window).
    virtual void PlaceMap(MapView view, int x, int y, int width, int height) = 0;
    virtual void MoveMap(MapView view, int x, int y) = 0;
    virtual void ShowMap(MapView view, bool show) = 0;
    virtual void CenterMap(MapView view, double lat, double lng) = 0;
    virtual void ReloadMap(MapView view) = 0;
    // Whether the view's page has loaded: until then a shown view is blank.
    virtual bool MapLoaded(MapView view) = 0;
    // loaded runs (on the main thread) once the view's page has loaded, unless
    // a later call replaced it or the view closed first.
    virtual void WhenMapLoaded(MapView view, std::function<void()> loaded) = 0;

    // --- menus and boxes ---
    virtual void BuildMenu(const std::vector<plat::MenuRow>& rows) = 0;
    virtual void EnableMenuRow(UINT id, bool enabled) = 0;
    // Opens at the window point; a chosen row reaches onCommand later.
    virtual void PopupMenu(int x, int y, std::function<void(UINT id)> onCommand) = 0;
    // The window's own menu (move, size, minimise...), built anew each time
    // since its rows follow the window's state.
    virtual void PopupSystemMenu(int x, int y, const std::vector<plat::MenuRow>& rows,
                                 std::function<void(UINT id)> onCommand) = 0;
    // Opens a web address in the user's browser; false when none could start.
    virtual bool OpenAddress(const std::string& uri) = 0;
    // The GtkWindow* that dialogs stand over, or null.
    virtual void* Native() = 0;
};
