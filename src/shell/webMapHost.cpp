/*
 * Shows a map page in a web view and moves its centre by running a script in it. Create picks one
 * of two embedded pages from the key, script and tile settings, fills in the addresses and loads
 * it, either as text or through ServeMapFile, which answers the page's requests for its own
 * address. Load results come back through callbacks that hold only weak pointers to m_loaded and
 * m_whenLoaded. SetCenter sends nothing until that flag is set, whereas size and position are
 * remembered even without a view.
 */
#include "shell/webMapHost.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/fileSystem.h"
#include "platform/formWindow.h"
#include "platform/openFile.h"
#include "runtime/diagLog.h"

extern const unsigned char g_mapPageHtml[];
extern const unsigned long g_mapPageHtml_size;
extern const unsigned char g_openMapPageHtml[];
extern const unsigned long g_openMapPageHtml_size;

namespace {

constexpr const char* kDefaultScriptAddress = "https://maps.googleapis.com/maps/api/js";
constexpr const char* kDefaultTileAddress = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
constexpr size_t kMaxKey = 256;
constexpr size_t kMaxTileAddress = 1024;

bool AppendFixed(std::string* out, double value) {
    if (!std::isfinite(value)) return false;
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    if (error != std::errc()) return false;
    out->append(buffer, end);
    return true;
}

// An empty key passes, which lets MapPage build a page without one.
bool KeyIsPlain(const std::string& key) {
    if (key.size() > kMaxKey) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool TileAddressIsPlain(const std::string& address) {
    if (address.size() > kMaxTileAddress) return false;
    // Taken as unsigned so that bytes of 0x80 and above fall under the 0x7F test; the address must
    // be plain ASCII without blanks.
    for (unsigned char c : address)
        if (c <= ' ' || c >= 0x7F || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>') return false;
    return true;
}

std::string PageText(const unsigned char* bytes, unsigned long size) {
    std::string page(reinterpret_cast<const char*>(bytes), size);
    // Drops a leading UTF-8 byte order mark, so the text begins with the markup itself.
    if (page.compare(0, 3, "\xEF\xBB\xBF") == 0) page.erase(0, 3);
    return page;
}

void ReplaceFirst(std::string* page, std::string_view from, const std::string& to) {
    size_t at = page->find(from);
    if (at != std::string::npos) page->replace(at, from.size(), to);
}

bool OpensOutside(const std::string& uri) { return uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0; }

// Keeps the first line only, without blanks at either end: "  abc \r\nxyz" gives "abc". If the
// first line is empty the result is empty, whatever follows.
std::string Trimmed(std::string text) {
    size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    size_t start = text.find_first_not_of(" \t");
    return start == std::string::npos ? "" : text.substr(start);
}

std::string DataFolder() { return plat::UserCacheHome() + "/Orvanta/Travisk/webview"; }

constexpr size_t kMaxServedFile = 4 << 20;  // Leaflet's script, the largest, is 0.4 MB
constexpr std::string_view kLeafletPrefix = "leaflet/";
constexpr std::string_view kScriptPrefix = "script/";

// Names below a folder, never above it or beside it.
bool PlainRelativePath(std::string_view path) {
    if (path.empty()) return false;
    size_t start = 0;
    for (;;) {
        // find returns npos for the last part, and min turns that into the end of the path.
        // "images/a.png" passes as two parts; "a//b" and "a/" fail on an empty part, "../a" on the
        // dots.
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == path.size()) break;
        start = end + 1;
    }
    // A zero byte would end the name early once it is used as a C string, so the file opened would
    // not be the one checked.
    return path.find('\\') == std::string_view::npos && path.find('\0') == std::string_view::npos;
}

// Goes by the ending alone and is case-sensitive: "A.PNG" counts as application/octet-stream.
std::string MediaType(std::string_view path) {
    const auto endsWith = [&](std::string_view end) {
        return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
    };
    if (endsWith(".js")) return "text/javascript";
    if (endsWith(".css")) return "text/css";
    if (endsWith(".png")) return "image/png";
    if (endsWith(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace

KOV_CWebMapHost::KOV_CWebMapHost() = default;

KOV_CWebMapHost::~KOV_CWebMapHost() { Close(); }

std::string KOV_CWebMapHost::CenterScript(double lat, double lng) {
    std::string script = "ChangeCenterPosition( ";
    if (!AppendFixed(&script, lat)) return "";
    script += ", ";
    if (!AppendFixed(&script, lng)) return "";
    script += " )";
    return script;
}

std::string KOV_CWebMapHost::MapPage(const std::string& key, const std::string& scriptAddress) {
    if (!KeyIsPlain(key)) return "";
    std::string page = PageText(g_mapPageHtml, g_mapPageHtml_size);
    if (!scriptAddress.empty()) ReplaceFirst(&page, kDefaultScriptAddress, scriptAddress);
    // Searched after the address was replaced, since the replacement can move the text. The 4
    // below is the length of "key="; without that marker the key is left out.
    size_t keyAt = page.find("key=");
    if (keyAt != std::string::npos) page.insert(keyAt + 4, key);
    return page;
}

std::string KOV_CWebMapHost::OpenMapPage(const std::string& tileAddress) {
    if (!TileAddressIsPlain(tileAddress)) return "";
    std::string page = PageText(g_openMapPageHtml, g_openMapPageHtml_size);
    if (!tileAddress.empty()) ReplaceFirst(&page, kDefaultTileAddress, tileAddress);
    return page;
}

std::string KOV_CWebMapHost::ReadAccessKey() {
    const char* fromEnvironment = std::getenv("TRAVISK_MAP_KEY");
    std::string key;
    // A non-empty variable wins outright: if it holds only blanks the key is empty and the file is
    // not read.
    if (fromEnvironment && *fromEnvironment) {
        key = Trimmed(fromEnvironment);
    } else {
        std::string text;
        if (plat::ReadWholeFile(plat::UserConfigHome() + "/Orvanta/Travisk/mapkey", 4096, &text)) key = Trimmed(text);
    }
    if (!KeyIsPlain(key)) {
        LOG_WARN("map", "the map access key holds characters a URL cannot carry; the map loads without a key");
        return "";
    }
    return key;
}

bool KOV_CWebMapHost::ServeMapFile(const KOV_SMapFiles& files, const std::string& path, std::string* body,
                                   std::string* type) {
    if (path.empty()) {
        *body = files.page;
        *type = "text/html";
        return true;
    }
    // Maps a request to a file, or to an empty string when the prefix, the folder or the name does
    // not fit. With the default folder, "leaflet/leaflet.js" becomes
    // "/usr/share/javascript/leaflet/leaflet.js".
    const auto under = [&](std::string_view prefix, const std::string& folder) -> std::string {
        if (folder.empty() || path.compare(0, prefix.size(), prefix) != 0) return "";
        const std::string name = path.substr(prefix.size());
        return PlainRelativePath(name) ? folder + "/" + name : "";
    };
    std::string file = under(kLeafletPrefix, files.leafletFolder);
    if (file.empty()) file = under(kScriptPrefix, files.scriptFolder);
    if (file.empty() || !plat::ReadWholeFile(file, kMaxServedFile, body)) {
        LOG_INFO("map", "the map page asked for %s, which is not served", path.c_str());
        return false;
    }
    *type = MediaType(file);
    return true;
}

int KOV_CWebMapHost::Create(void* parent) {
    m_parent = parent;
    return Create();
}

int KOV_CWebMapHost::Create() {
    Close();
    if (!m_parent) {
        LOG_WARN("map", "no parent for the map view");
        return -1;
    }
    // Held locally until the end, so a failed creation leaves no half-made view in m_view. The
    // callbacks are set before the page is loaded, so its result cannot arrive unheard.
    auto view = std::make_unique<plat::WebView>();
    // The tile servers' usage policy asks every program to name itself.
    if (!view->Create(m_parent, DataFolder(), "Travisk/" TRAVISK_VERSION)) {
        LOG_WARN("map", "the map view could not be made");
        return -1;
    }
    view->SetVisible(false);
    // Applies what SetSize and SetPosition recorded before the view existed.
    view->SetBounds(m_bounds.left, m_bounds.top, m_bounds.right - m_bounds.left, m_bounds.bottom - m_bounds.top);
    // A fresh flag per view: a late load of a closed view cannot mark a new one.
    m_loaded = std::make_shared<bool>(false);
    m_whenLoaded = std::make_shared<std::function<void()>>();
    std::weak_ptr<bool> loaded = m_loaded;
    std::weak_ptr<std::function<void()>> whenLoaded = m_whenLoaded;
    view->OnLoaded([loaded, whenLoaded](bool ok) {
        if (auto flag = loaded.lock()) *flag = ok;
        if (ok) LOG_INFO("map", "the map page loaded");
        else LOG_WARN("map", "the map page did not load");
        auto then = whenLoaded.lock();
        // exchange empties the slot before the call, so the callback runs once and may itself
        // register another or close the view without destroying the function that is running.
        if (ok && then && *then) std::exchange(*then, nullptr)();
    });
    // A link on the map (the tiles' copyright, the service's terms) opens in
    // the user's browser; the view itself stays on the map page.
    view->OnLeaving([](const std::string& uri, bool clicked) {
        // Only a link the user clicked, and only http or https, reaches the browser; a move
        // started by the page itself is just logged.
        if (!clicked || !OpensOutside(uri)) {
            LOG_INFO("map", "the map page may not go to %s", uri.c_str());
        } else if (!plat::OpenLink(nullptr, uri)) {
            LOG_WARN("map", "the browser could not open %s", uri.c_str());
        }
    });
    const char* address = std::getenv("TRAVISK_MAP_SCRIPT");
    // The address from SetScriptAddress goes before the environment variable; the tile address
    // below is chosen in the same order.
    std::string scriptAddress = !m_scriptAddress.empty() ? m_scriptAddress : (address ? address : "");
    std::string key = ReadAccessKey();
    KOV_SMapFiles files;
    constexpr std::string_view kLocal = "file://";
    if (scriptAddress.rfind(kLocal, 0) == 0) {
        // A local script (the tests' stand-in) is served from its folder.
        const std::string file = scriptAddress.substr(kLocal.size());
        const size_t slash = file.rfind('/');
        files.scriptFolder = file.substr(0, slash == std::string::npos ? 0 : slash);
        scriptAddress = std::string(MAP_PAGE_ADDRESS) + std::string(kScriptPrefix) + file.substr(slash + 1);
        files.page = MapPage(key, scriptAddress);
    } else if (!key.empty() || !scriptAddress.empty()) {
        // The service's page with its remote script keeps an https address
        // of its own (not tried with a real key).
        view->LoadHtml(MapPage(key, scriptAddress), "https://travisk.invalid/");
    } else {
        const char* tiles = std::getenv("TRAVISK_MAP_TILES");
        files.page = OpenMapPage(!m_tileAddress.empty() ? m_tileAddress : (tiles ? tiles : ""));
        if (files.page.empty()) {
            LOG_WARN("map", "the tile address holds characters a page cannot carry; OpenStreetMap's tiles are used");
            files.page = OpenMapPage("");
        }
    }
    // Still empty when the remote service's page was loaded above, so a page is loaded only once.
    // The lambda keeps its own copy of files, because it is called after Create has returned.
    if (!files.page.empty()) {
        view->LoadServed(MAP_PAGE_ADDRESS, [files](const std::string& path, std::string* body, std::string* type) {
            return ServeMapFile(files, path, body, type);
        });
    }
    m_view = std::move(view);
    return 0;
}

// Works without a view too, as Create and the destructor call it in any state. Clearing the slot
// drops a callback still waiting for a load.
void KOV_CWebMapHost::Close() {
    *m_loaded = false;
    *m_whenLoaded = nullptr;
    if (m_view) m_view->Close();
    m_view.reset();
}

void KOV_CWebMapHost::SetCenter(double lat, double lng) {
    if (!m_view || !*m_loaded) return;  // dropped, not queued: the next position follows soon
    // Only the exact pair 0, 0 is left out; a single zero coordinate is sent.
    if (lat == 0.0 && lng == 0.0) return;
    std::string script = CenterScript(lat, lng);
    if (script.empty()) {
        LOG_WARN("map", "a map position that is no number was not sent");
        return;
    }
    m_view->RunScript(script);
}

// Without a view the request is lost, and Create hides each new view, so callers show it after
// creating it.
void KOV_CWebMapHost::SetVisible(int visible) {
    if (m_view) m_view->SetVisible(visible != 0);
}

void KOV_CWebMapHost::SetSize(int width, int height) {
    m_bounds.right = m_bounds.left + width;
    m_bounds.bottom = m_bounds.top + height;
    if (m_view) m_view->SetBounds(m_bounds.left, m_bounds.top, width, height);
}

void KOV_CWebMapHost::SetPosition(int x, int y) {
    // The size is read before m_bounds is overwritten: a 300 by 200 map moved to 10, 20 gets the
    // bounds 10, 20, 310, 220.
    int width = m_bounds.right - m_bounds.left, height = m_bounds.bottom - m_bounds.top;
    m_bounds = RECT{x, y, x + width, y + height};
    if (m_view) m_view->SetBounds(x, y, width, height);
}

void KOV_CWebMapHost::Reload() {
    if (m_view) m_view->Reload();
}
