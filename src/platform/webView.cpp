#include "platform/webView.h"

#include <cstdlib>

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
    // The pages' scripts run in a web process that sees none of the user's
    // files, whatever a page (or a service's script) may try; pages served
    // under an address of the program's own are read by this process.
    webkit_web_context_set_sandbox_enabled(made, TRUE);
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

// What the view's own signal handlers and its served addresses share.
constexpr const char* kNavigationKey = "travisk-navigation";

template <typename Navigation>
std::shared_ptr<Navigation>* NavigationOf(WebKitWebView* view) {
    return view ? static_cast<std::shared_ptr<Navigation>*>(g_object_get_data(G_OBJECT(view), kNavigationKey))
                : nullptr;
}

// An address under the loaded page's root, answered by the view's server
// from this process; every other address of the scheme is not found.
template <typename Navigation>
void ServeRequest(WebKitURISchemeRequest* request, gpointer) {
    const std::shared_ptr<Navigation>* navigation =
        NavigationOf<Navigation>(webkit_uri_scheme_request_get_web_view(request));
    const gchar* address = webkit_uri_scheme_request_get_uri(request);
    const std::string uri = address ? address : "";
    std::string body, type;
    if (navigation && (*navigation)->serve && uri.rfind((*navigation)->page, 0) == 0) {
        const std::string rest = uri.substr((*navigation)->page.size());
        if ((*navigation)->serve(rest.substr(0, rest.find_first_of("?#")), &body, &type)) {
            GBytes* bytes = g_bytes_new(body.data(), body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type.c_str());
            g_object_unref(stream);
            g_bytes_unref(bytes);
            return;
        }
    }
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not served", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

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

void PrepareWebEngine() {
    // The views never composite with hardware (see Create), so WebKit's
    // DMA-BUF renderer is never used; but deciding whether it could be, the
    // first context started EGL (Mesa and its configuration) in this process,
    // on the main thread, before the map page's load could start. A value the
    // user set stays.
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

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
    // the page itself.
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
    auto* navigation = new std::shared_ptr<Navigation>(m_navigation);
    g_object_set_data_full(G_OBJECT(view), kNavigationKey, navigation,
                           [](gpointer data) { delete static_cast<std::shared_ptr<Navigation>*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(DecidePolicy<Navigation>), navigation);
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
    m_navigation->serve = nullptr;
    if (m_view)
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(m_view), html.c_str(), baseUri.empty() ? nullptr : baseUri.c_str());
}

void WebView::LoadServed(const std::string& root, Server serve) {
    m_navigation->page = root;
    m_navigation->serve = std::move(serve);
    if (!m_view) return;
    // A scheme is the context's, for all its views: each asks its own server.
    WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(m_view));
    const std::string scheme = root.substr(0, root.find(':'));
    const std::string mark = "travisk-serves-" + scheme;
    if (!g_object_get_data(G_OBJECT(context), mark.c_str())) {
        using Navigation = std::remove_reference_t<decltype(*m_navigation)>;
        webkit_web_context_register_uri_scheme(context, scheme.c_str(), ServeRequest<Navigation>, nullptr, nullptr);
        g_object_set_data(G_OBJECT(context), mark.c_str(), GINT_TO_POINTER(1));
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(m_view), root.c_str());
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
