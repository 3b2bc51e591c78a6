#pragma once
// A web view (WebKit2GTK) placed in a window's view layer, main thread only.
// Its data and caches live in one folder of the caller's choosing; a page
// never takes the whole top-level window full screen, never reads local files
// from script and never navigates away from the page it was given. The web
// content runs in WebKit's sandbox.

#include <functional>
#include <memory>
#include <string>

#include "platform/winTypes.h"

namespace plat {

// Sets up this process's web engine before its first view: called once,
// before any other thread starts, since it may change the environment.
void PrepareWebEngine();

class WebView {
public:
    WebView() = default;
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // layer: the view layer of an AppWindow (a GtkFixed). dataFolder holds the
    // view's storage and caches (made when missing). application ("Name/1.2")
    // follows the engine's own user agent in every request. The view starts
    // hidden.
    bool Create(void* layer, const std::string& dataFolder, const std::string& application);
    void Close();
    bool Exists() const { return m_view != nullptr; }

    // baseUri decides what the page may load and is the one address the view
    // may navigate to.
    void LoadHtml(const std::string& html, const std::string& baseUri);
    // What an address of the program's own answers: the path after its
    // "scheme://host/" (no query), answered with the bytes and their media
    // type; false: not found.
    using Server = std::function<bool(const std::string& path, std::string* body, std::string* type)>;
    // Loads the page at `root` ("scheme://host/"), which the view asks `serve`
    // for, as everything else under `root`. `root` is then the one address
    // the view may navigate to.
    void LoadServed(const std::string& root, Server serve);
    void Reload();
    void RunScript(const std::string& script);
    // The script's value as text (JSON for objects) reaches done on the main
    // thread; ok is false when the script failed or the view closed.
    void Evaluate(const std::string& script, std::function<void(bool ok, const std::string& value)> done);
    void SetVisible(bool visible);
    bool Visible() const;
    void SetBounds(int x, int y, int width, int height);
    RECT Bounds() const;
    // Called when a page finished loading (ok false when it failed).
    void OnLoaded(std::function<void(bool ok)> loaded) { *m_loaded = std::move(loaded); }
    // Called with the address of every navigation the view refused: away from
    // the page or into a new window. clicked: a link the user clicked.
    void OnLeaving(std::function<void(const std::string& uri, bool clicked)> leaving) {
        m_navigation->leaving = std::move(leaving);
    }

private:
    void* m_view = nullptr;
    RECT m_bounds{};
    std::shared_ptr<std::function<void(bool)>> m_loaded = std::make_shared<std::function<void(bool)>>();
    struct Navigation {
        std::string page;  // the base address of the page loaded last
        std::function<void(const std::string&, bool)> leaving;
        Server serve;  // what the page's own address answers (LoadServed)
    };
    std::shared_ptr<Navigation> m_navigation = std::make_shared<Navigation>();
};

}  // namespace plat
