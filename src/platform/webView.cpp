#include "platform/webView.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/fileSystem.h"

namespace plat {
namespace {

// One context per data folder for the whole run: each context has its own
// network process.
WebKitWebContext* ContextFor(const std::string& dataFolder) {
    static std::string* folder = new std::string;
    static WebKitWebContext* context = nullptr;
    if (context && *folder == dataFolder) return context;
    MakeFolders(dataFolder);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", (dataFolder + "/data").c_str(), "base-cache-directory",
                                        (dataFolder + "/cache").c_str(), nullptr);
    WebKitWebContext* made = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (context) g_object_unref(context);
    context = made;
    *folder = dataFolder;
    return context;
}

// What one view's load signals share. WebKit ends a failed load with
// load-failed and then load-changed FINISHED as well: the finish of a load
// that failed reports nothing more.
struct LoadWatch {
    std::shared_ptr<std::function<void(bool)>> target;
    bool failed = false;

    void Report(bool ok) {
        if (*target) (*target)(ok);
    }
    static void OnChanged(WebKitWebView*, WebKitLoadEvent event, LoadWatch* watch) {
        if (event == WEBKIT_LOAD_STARTED) watch->failed = false;
        if (event == WEBKIT_LOAD_FINISHED && !watch->failed) watch->Report(true);
    }
    static gboolean OnFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, LoadWatch* watch) {
        watch->failed = true;
        watch->Report(false);
        return FALSE;
    }
};

struct Evaluation {
    std::function<void(bool, const std::string&)> done;
};

// The loaded page (its reload too) and empty frames stay in the view; every
// other navigation is refused and told to the owner.
template <typename Navigation>
gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      std::shared_ptr<Navigation>* navigation) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = address ? address : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (uri == (*navigation)->page || uri.rfind("about:", 0) == 0)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
    if ((*navigation)->leaving) (*navigation)->leaving(uri, clicked);
    return TRUE;
}

}  // namespace

WebView::~WebView() { Close(); }

bool WebView::Create(void* layer, const std::string& dataFolder, const std::string& application) {
    Close();
    if (!layer || !gtk_init_check(nullptr, nullptr)) return false;
    GtkWidget* view = webkit_web_view_new_with_context(ContextFor(dataFolder));
    g_object_ref_sink(view);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    // The map is a small page that changes about once a second. Composited,
    // a machine without a graphics driver (a virtual machine, a remote
    // display) renders it through a software GL, and that cost more CPU than
    // the page itself: a third of a map journey's CPU went to it.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A page with a file: address still loads its own scripts and style sheets
    // from files; reading other local files from script stays closed.
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    const size_t slash = application.find('/');
    webkit_settings_set_user_agent_with_application_details(
        settings, application.substr(0, slash).c_str(),
        slash == std::string::npos ? nullptr : application.substr(slash + 1).c_str());
    // A page asking for full screen gets nothing: the top-level window is the
    // program's, and its full screen is the program's decision.
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(gtk_true), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(gtk_true), nullptr);
    // The view owns its watch: both handlers go with the view.
    auto* watch = new LoadWatch{m_loaded};
    g_object_set_data_full(G_OBJECT(view), "travisk-load-watch", watch,
                           [](gpointer data) { delete static_cast<LoadWatch*>(data); });
    g_signal_connect(view, "load-changed", G_CALLBACK(LoadWatch::OnChanged), watch);
    g_signal_connect(view, "load-failed", G_CALLBACK(LoadWatch::OnFailed), watch);
    using Navigation = std::remove_reference_t<decltype(*m_navigation)>;
    g_signal_connect_data(
        view, "decide-policy", G_CALLBACK(DecidePolicy<Navigation>), new std::shared_ptr<Navigation>(m_navigation),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Navigation>*>(data); }, GConnectFlags(0));
    gtk_layout_put(GTK_LAYOUT(layer), view, 0, 0);
    m_view = view;
    m_bounds = RECT{0, 0, 1, 1};
    gtk_widget_set_size_request(view, 1, 1);
    return true;
}

void WebView::Close() {
    if (!m_view) return;
    GtkWidget* view = static_cast<GtkWidget*>(m_view);
    m_view = nullptr;
    gtk_widget_destroy(view);
    g_object_unref(view);
}

void WebView::LoadHtml(const std::string& html, const std::string& baseUri) {
    m_navigation->page = baseUri.empty() ? "about:blank" : baseUri;
    if (m_view)
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(m_view), html.c_str(), baseUri.empty() ? nullptr : baseUri.c_str());
}

void WebView::Reload() {
    if (m_view) webkit_web_view_reload(WEBKIT_WEB_VIEW(m_view));
}

void WebView::RunScript(const std::string& script) {
    if (m_view) {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(m_view), script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
}

void WebView::Evaluate(const std::string& script, std::function<void(bool, const std::string&)> done) {
    if (!m_view) {
        done(false, "");
        return;
    }
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(m_view), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
            GError* error = nullptr;
            JSCValue* js = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (!js) {
                g_clear_error(&error);
                evaluation->done(false, "");
                return;
            }
            gchar* text = jsc_value_is_string(js) ? jsc_value_to_string(js) : jsc_value_to_json(js, 0);
            evaluation->done(true, text ? text : "");
            g_free(text);
            g_object_unref(js);
        },
        new Evaluation{std::move(done)});
}

void WebView::SetVisible(bool visible) {
    if (m_view) gtk_widget_set_visible(static_cast<GtkWidget*>(m_view), visible);
}

bool WebView::Visible() const { return m_view && gtk_widget_get_visible(static_cast<GtkWidget*>(m_view)); }

void WebView::SetBounds(int x, int y, int width, int height) {
    if (!m_view) return;
    GtkWidget* view = static_cast<GtkWidget*>(m_view);
    m_bounds = RECT{x, y, x + std::max(1, width), y + std::max(1, height)};
    GtkWidget* layer = gtk_widget_get_parent(view);
    if (layer) gtk_layout_move(GTK_LAYOUT(layer), view, x, y);
    gtk_widget_set_size_request(view, std::max(1, width), std::max(1, height));
}

RECT WebView::Bounds() const { return m_bounds; }

}  // namespace plat
