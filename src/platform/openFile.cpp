#include "platform/openFile.h"

#include <gio/gio.h>

namespace plat {

bool OpenAddress(const std::string& uri) {
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return ok;
}

bool OpenWithDefaultApp(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    const bool ok = OpenAddress(uri);
    g_free(uri);
    g_object_unref(file);
    return ok;
}

}  // namespace plat
