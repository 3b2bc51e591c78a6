#pragma once
// The map: a web page in a web view, centred on the recording's position by
// calls to the page's ChangeCenterPosition. Main thread only.
//
// Two pages are compiled in. With a map service's access key (TRAVISK_MAP_KEY,
// else the first line of "mapkey" in the settings folder) the service's page
// loads, the key put after "key=" of its script address. TRAVISK_MAP_SCRIPT,
// or SetScriptAddress, replaces that script address (tests load a local
// stand-in) and also chooses the service's page. Otherwise the open map page
// loads: Leaflet from the distribution's installed files with OpenStreetMap's
// tiles; TRAVISK_MAP_TILES, or SetTileAddress, names another tile server
// ("{z}/{x}/{y}" in its address). Both pages offer the same functions.
//
// The open map page, and the service's page with a local script, are served
// from the map's own address (MAP_PAGE_ADDRESS), never from file: addresses:
// the page at its root, Leaflet's files under "leaflet/", a local script's
// folder under "script/". The view goes nowhere else.

#include <functional>
#include <memory>
#include <string>

#include "platform/webView.h"

constexpr int MAP_PAGE_RESOURCE = 129;
constexpr const char* MAP_PAGE_ADDRESS = "travisk://map/";
constexpr const char* MAP_LEAFLET_FOLDER = "/usr/share/javascript/leaflet";

// What the map's own address serves.
struct KOV_SMapFiles {
    std::string page;                                // at the root
    std::string scriptFolder;                        // under "script/"; empty: nothing
    std::string leafletFolder = MAP_LEAFLET_FOLDER;  // under "leaflet/"
};

class KOV_CWebMapHost {
public:
    KOV_CWebMapHost();
    ~KOV_CWebMapHost();
    KOV_CWebMapHost(const KOV_CWebMapHost&) = delete;
    KOV_CWebMapHost& operator=(const KOV_CWebMapHost&) = delete;

    // parent: a view layer (a GtkFixed, plat::AppWindow's).
    void SetParent(void* parent) { m_parent = parent; }
    void SetScriptAddress(const std::string& address) { m_scriptAddress = address; }
    void SetTileAddress(const std::string& address) { m_tileAddress = address; }
    // Closes an earlier view, makes a new one (hidden) and loads the page.
    // 0, or -1 without a parent or web view.
    int Create();
    int Create(void* parent);
    void Close();

    void SetCenter(double lat, double lng);
    void SetVisible(int visible);
    void SetSize(int width, int height);
    void SetPosition(int x, int y);
    void Reload();
    bool IsLoaded() const { return *m_loaded; }
    // loaded runs once the page of the view as it is now has loaded; a later
    // call replaces it, and a closed view drops it.
    void WhenLoaded(std::function<void()> loaded) { *m_whenLoaded = std::move(loaded); }
    bool HasView() const { return m_view != nullptr; }
    plat::WebView* View() const { return m_view.get(); }

    // The script text for a centre, its numbers in the C locale's form
    // whatever the user's locale; empty for a value that is no finite number.
    static std::string CenterScript(double lat, double lng);
    // The page with key and script address filled in; empty when the key holds
    // characters a URL parameter cannot carry as they are.
    static std::string MapPage(const std::string& key, const std::string& scriptAddress);
    // The open map page with its tile address (empty: OpenStreetMap's); empty
    // when the address holds characters that could break out of the page's text.
    static std::string OpenMapPage(const std::string& tileAddress);
    static std::string ReadAccessKey();
    // The answer to `path` (after MAP_PAGE_ADDRESS, no query) with its media
    // type; false for a path outside what is served, ".." and the like among
    // them.
    static bool ServeMapFile(const KOV_SMapFiles& files, const std::string& path, std::string* body, std::string* type);

private:
    void* m_parent = nullptr;
    std::unique_ptr<plat::WebView> m_view;
    std::shared_ptr<bool> m_loaded = std::make_shared<bool>(false);
    std::shared_ptr<std::function<void()>> m_whenLoaded = std::make_shared<std::function<void()>>();
    std::string m_scriptAddress;
    std::string m_tileAddress;
    RECT m_bounds{0, 0, 1, 1};
};
