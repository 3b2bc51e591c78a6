/*
 * Opens addresses and files through GIO: OpenWithDefaultApp makes a path into a file address, and
 * each entry ends in OpenLink, which looks up the application and starts it with LaunchApp.
 */
#include "platform/openFile.h"

#include "platform/childProcess.h"

#include <gtk/gtk.h>

namespace plat {
namespace {

// As GIO picks it: the scheme's handler, else the one for the type of the
// file the address names.
GAppInfo* DefaultAppFor(const std::string& uri) {
    // The caller gets a reference of its own and must unref it; null when neither lookup finds an
    // application.
    GAppInfo* app = nullptr;
    gchar* scheme = g_uri_parse_scheme(uri.c_str());
    if (scheme && *scheme) app = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
    if (app) return app;
    GFile* file = g_file_new_for_uri(uri.c_str());
    app = g_file_query_default_handler(file, nullptr, nullptr);
    g_object_unref(file);
    return app;
}

}  // namespace

bool OpenLink(void* owner, const std::string& uri) {
    GAppInfo* app = DefaultAppFor(uri);
    if (!app) return false;
    GdkDisplay* display = owner ? gtk_widget_get_display(GTK_WIDGET(owner)) : gdk_display_get_default();
    // Without a display the context stays null and the launch goes on without one.
    GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    const bool ok = LaunchApp(app, uri, context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, nullptr);
    if (context) g_object_unref(context);
    g_object_unref(app);
    return ok;
}

bool OpenAddress(const std::string& uri) { return OpenLink(nullptr, uri); }

bool OpenWithDefaultApp(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    // The address form is escaped: a space in the path becomes %20.
    gchar* uri = g_file_get_uri(file);
    const bool ok = OpenAddress(uri);
    g_free(uri);
    g_object_unref(file);
    return ok;
}

}  // namespace plat
