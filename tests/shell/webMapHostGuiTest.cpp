#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "../platform/mainLoopPump.h"
#include "loopbackSocket.h"
#include "platform/appWindow.h"
#include "runtime/diagLog.h"
#include "shell/webMapHost.h"
#include "testSupport.h"

namespace {

// A tile server on 127.0.0.1: every request gets a one-pixel PNG, and its
// request head is kept.
class StandinTileServer {
public:
    StandinTileServer() {
        m_fd = ListenOnLoopback(&m_port);
        EXPECT_GE(m_fd, 0);
        m_thread = std::thread([this] { Serve(); });
    }
    ~StandinTileServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/{z}/{x}/{y}.png"; }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void Serve() {
        static const char kPng[] =
            "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90wS"
            "\xde\x00\x00\x00\x0cIDATx\x9c"
            "c8p\xe1\x01\x00\x04\xc4\x02q\xda\xe5\xcaZ\x00\x00\x00\x00IEND\xae"
            "B`\x82";
        while (!m_stop) {
            pollfd listening{m_fd, POLLIN, 0};
            if (::poll(&listening, 1, 20) != 1) continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const std::string request = ReadRequestHead(client, 2000);
            const std::string head =
                "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(sizeof kPng - 1) +
                "\r\nConnection: close\r\n\r\n";
            ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
            ::send(client, kPng, sizeof kPng - 1, MSG_NOSIGNAL);
            ::close(client);
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;  // under m_mutex
};

std::string StandinAddress() {
    return std::string("file://") + getenv("TRAVISK_SOURCE_DIR") + "/tests/data/map/standinMaps.js";
}

std::string Evaluate(KOV_CWebMapHost& host, const std::string& script) {
    bool done = false;
    std::string value;
    host.View()->Evaluate(script, [&](bool ok, const std::string& result) {
        done = true;
        value = ok ? result : "<failed>";
    });
    EXPECT_TRUE(PumpUntil([&] { return done; }));
    return value;
}

class WebMapHostGui : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
        ::setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", cache.Path().c_str(), 1);
        for (const char* name : {"TRAVISK_MAP_KEY", "TRAVISK_MAP_SCRIPT", "TRAVISK_MAP_TILES"}) ::unsetenv(name);
        // A window whose view layer hosts the map, as the main window's does.
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        layer = gtk_layout_new(nullptr, nullptr);
        gtk_container_add(GTK_CONTAINER(window), layer);
        gtk_widget_show_all(window);
    }
    void TearDown() override {
        host.Close();
        if (window) gtk_widget_destroy(window);
    }
    TempFolder cache;
    GtkWidget* window = nullptr;
    GtkWidget* layer = nullptr;
    KOV_CWebMapHost host;
};

// The map service's page on the stand-in for its script.
class WebMapHostStandinGui : public WebMapHostGui {
protected:
    void SetUp() override {
        WebMapHostGui::SetUp();
        host.SetScriptAddress(StandinAddress());
    }
};

TEST_F(WebMapHostStandinGui, ThePageRecordsCentresSentAfterItLoaded) {
    ASSERT_EQ(host.Create(layer), 0);
    host.SetSize(400, 300);
    host.SetVisible(1);
    host.SetCenter(1.0, 2.0);  // before the load: dropped, not queued
    ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
    EXPECT_EQ(Evaluate(host, "window.standinKey"), "");
    {
        DecimalCommaLocale comma;
        host.SetCenter(35.5, 139.25);
        host.SetCenter(0.0, 0.0);  // never sent
        host.SetCenter(-33.8688, -1.0);
        host.SetCenter(0.0, 12.5);
    }
    EXPECT_EQ(Evaluate(host, "JSON.stringify(window.standinCalls)"), "[[35.5,139.25],[-33.8688,-1],[0,12.5]]");
    EXPECT_TRUE(g_file_test((cache.Path() / "Orvanta/Travisk/webview").c_str(), G_FILE_TEST_IS_DIR))
        << "the view's data goes to the user's cache folder";
}

TEST_F(WebMapHostStandinGui, ClosingClearsTheLoadedFlagAndANewViewLoadsThePageAgain) {
    ASSERT_EQ(host.Create(layer), 0);
    ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
    host.Close();
    EXPECT_FALSE(host.IsLoaded());
    host.SetCenter(10.0, 20.0);  // no view: nothing happens
    ASSERT_EQ(host.Create(), 0);
    ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
    host.SetCenter(10.0, 20.0);
    EXPECT_EQ(Evaluate(host, "JSON.stringify(window.standinCalls)"), "[[10,20]]");
}

// The popup map waits for its page: the wait ends once it loaded, once, and
// a view closed first drops it.
TEST_F(WebMapHostStandinGui, AWaitForThePageEndsOnceItLoadedAndGoesWithTheView) {
    ASSERT_EQ(host.Create(layer), 0);
    int loads = 0;
    host.WhenLoaded([&] { ++loads; });
    ASSERT_TRUE(PumpUntil([&] { return loads == 1; }));
    EXPECT_TRUE(host.IsLoaded());
    ASSERT_EQ(host.Create(), 0);  // a new view's load ends no wait any more
    ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
    host.WhenLoaded([&] { loads += 10; });
    host.Close();
    ASSERT_EQ(host.Create(), 0);
    ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
    EXPECT_EQ(loads, 1) << "a wait ran twice, or for a closed view";
}

// WebKit ends a failed load with a finish as well: the page stays not
// loaded, and the log tells the failure only.
TEST_F(WebMapHostStandinGui, AFailedLoadLeavesThePageNotLoaded) {
    ASSERT_EQ(host.Create(layer), 0);
    ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
    GList* children = gtk_container_get_children(GTK_CONTAINER(layer));
    ASSERT_NE(children, nullptr);
    auto* view = WEBKIT_WEB_VIEW(children->data);
    g_list_free(children);
    bool finished = false;
    const gulong handler =
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* done) {
                             if (event == WEBKIT_LOAD_FINISHED) *done = true;
                         }),
                         &finished);
    diag::Capture log;
    // What the engine signals for a load that fails (the view keeps to its own
    // page, so the test cannot send it to a missing one): the failure, then a
    // finish.
    GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "no such page");
    gboolean handled = FALSE;
    g_signal_emit_by_name(view, "load-changed", WEBKIT_LOAD_STARTED);
    g_signal_emit_by_name(view, "load-failed", WEBKIT_LOAD_STARTED, "file:///no such page.html", error, &handled);
    g_signal_emit_by_name(view, "load-changed", WEBKIT_LOAD_FINISHED);
    g_error_free(error);
    ASSERT_TRUE(finished);
    g_signal_handler_disconnect(view, handler);
    EXPECT_FALSE(host.IsLoaded());
    EXPECT_TRUE(log.Contains("the map page did not load"));
    EXPECT_FALSE(log.Contains("the map page loaded"));
}

TEST_F(WebMapHostStandinGui, TheKeyReachesTheScriptAddress) {
    ::setenv("TRAVISK_MAP_KEY", "Key_123-abc", 1);
    ASSERT_EQ(host.Create(layer), 0);
    ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
    EXPECT_EQ(Evaluate(host, "window.standinKey"), "Key_123-abc");
    ::unsetenv("TRAVISK_MAP_KEY");
}

// The page is served from the map's own address: it reads no local file, and
// goes to no file: address, the root of the file system included, nor to any
// other address.
TEST_F(WebMapHostStandinGui, ThePageNeitherReadsLocalFilesNorNavigatesAway) {
    ASSERT_EQ(host.Create(layer), 0);
    ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
    EXPECT_EQ(Evaluate(host, "document.URL"), MAP_PAGE_ADDRESS);
    GList* children = gtk_container_get_children(GTK_CONTAINER(layer));
    ASSERT_NE(children, nullptr);
    EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(webkit_web_view_get_context(WEBKIT_WEB_VIEW(children->data))))
        << "the page's scripts run in WebKit's sandbox";
    g_list_free(children);
    const std::string localFile = StandinAddress();
    EXPECT_EQ(Evaluate(host, "(function () { try { var r = new XMLHttpRequest(); r.open('GET', '" + localFile +
                                 "', false); r.send(); return 'read ' + r.responseText.length; }"
                                 " catch (e) { return 'refused'; } })()"),
              "refused");
    // Nor does it show a local file as a part of itself.
    const std::string localPicture = "file:///usr/share/javascript/leaflet/images/marker-icon.png";
    ASSERT_TRUE(g_file_test(localPicture.c_str() + 7, G_FILE_TEST_EXISTS)) << "needs Debian's libjs-leaflet";
    Evaluate(host,
             "var picture = new Image(); picture.onload = function () { window.probe = 'shown'; };"
             " picture.onerror = function () { window.probe = 'refused'; }; picture.src = '" +
                 localPicture + "'; 0");
    std::string probe;
    ASSERT_TRUE(PumpUntil([&] { return (probe = Evaluate(host, "String(window.probe)")) != "undefined"; }));
    EXPECT_EQ(probe, "refused");
    Evaluate(host, "window.pageMark = 7");
    for (const std::string& away : {localFile, std::string("file:///"), std::string("https://travisk.invalid/away")}) {
        SCOPED_TRACE(away);
        diag::Capture log(LogLevel::Info);
        host.View()->RunScript("location.href = '" + away + "'");
        // The view tells every navigation it refuses; one told after this one
        // comes once this one was refused or never asked for.
        host.View()->RunScript("location.href = 'https://travisk.invalid/after'");
        ASSERT_TRUE(
            PumpUntil([&] { return log.Contains("the map page may not go to https://travisk.invalid/after"); }));
        EXPECT_EQ(Evaluate(host, "String(window.pageMark) + ' ' + document.URL"), "7 " + std::string(MAP_PAGE_ADDRESS))
            << "the page is still the one loaded";
    }
}

// Without a key or a script address: Leaflet from the installed files, the
// tiles from the stand-in server.
TEST_F(WebMapHostGui, TheOpenMapLoadsLeafletFromItsFilesAndItsMarkerFollowsTheCentre) {
    ASSERT_TRUE(g_file_test("/usr/share/javascript/leaflet/leaflet.js", G_FILE_TEST_EXISTS))
        << "needs Debian's libjs-leaflet";
    StandinTileServer tiles;
    host.SetTileAddress(tiles.Address());
    ASSERT_EQ(host.Create(layer), 0);
    host.SetSize(400, 300);
    host.SetVisible(1);
    ASSERT_TRUE(PumpUntil([&] { return host.IsLoaded(); }));
    EXPECT_EQ(Evaluate(host, "typeof L.map"), "function");
    EXPECT_EQ(Evaluate(host, "Marker.getElement().src"),
              std::string(MAP_PAGE_ADDRESS) + "leaflet/images/marker-icon.png");
    host.SetCenter(35.5, 139.25);
    EXPECT_EQ(Evaluate(host, "Marker.getLatLng().lat + ' ' + Marker.getLatLng().lng"), "35.5 139.25");
    EXPECT_EQ(Evaluate(host, "map_canvas.getCenter().lat + ' ' + map_canvas.getCenter().lng"), "35.5 139.25");
    EXPECT_EQ(Evaluate(host, "String(ChangeCenterPosition(-33.8688, 151.2093))"), "151.2093");
    EXPECT_EQ(Evaluate(host, "Marker.getLatLng().lat + ' ' + Marker.getLatLng().lng"), "-33.8688 151.2093");
    // A right click closes an open popup.
    EXPECT_EQ(Evaluate(host, "Marker.bindPopup('here').openPopup(); String(InfoWindow !== null)"), "true");
    EXPECT_EQ(Evaluate(host,
                       "map_canvas.fire('contextmenu', { originalEvent: new MouseEvent('contextmenu') });"
                       " String(InfoWindow) + ' ' + Marker.isPopupOpen()"),
              "null false");
    EXPECT_NE(Evaluate(host, "document.querySelector('.leaflet-control-attribution').textContent")
                  .find("OpenStreetMap contributors"),
              std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return !tiles.Requests().empty(); }));
    const std::string request = tiles.Requests().front();
    EXPECT_EQ(request.rfind("GET /14/", 0), 0u) << request;
    EXPECT_NE(request.find("Travisk/" + std::string(TRAVISK_VERSION)), std::string::npos) << request;
}

}  // namespace
