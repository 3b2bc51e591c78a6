/*
 * Starts child processes and desktop applications through GLib. Where GLib does the fork,
 * SetUpChild runs in the child before exec, so limits and process group change there and not in
 * this process. It gets its choices through a pointer to a ChildOptions on the caller's stack.
 * Both launchers pass their GError through Failed, which turns it into the result and the caller's
 * text.
 */
#include "platform/childProcess.h"

#include "platform/thread.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

namespace plat {
namespace {

// In the child between fork and exec: async-signal-safe calls only.
void SetUpChild(gpointer data) {
    // Makes the child leader of a new group whose id equals its pid, so a signal to -pid reaches
    // its descendants in that group too.
    if (static_cast<const ChildOptions*>(data)->ownProcessGroup) setpgid(0, 0);
    RestoreStartingLimits();
}

// Takes ownership of failure and frees it, so the message is copied first; a null error just drops
// the text.
bool Failed(GError* failure, std::string* error) {
    if (!failure) return false;
    if (error) *error = failure->message;
    g_error_free(failure);
    return true;
}

}  // namespace

pid_t StartChild(const std::vector<std::string>& argv, const ChildOptions& options, std::string* error) {
    if (argv.empty()) {
        if (error) *error = "no program to start";
        return -1;
    }
    std::vector<gchar*> args;
    for (const std::string& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib puts an intermediate process between, and the caller
    // could not wait for the pid.
    const auto flags =
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                 (options.inputFromNull ? G_SPAWN_STDIN_FROM_DEV_NULL : G_SPAWN_CHILD_INHERITS_STDIN));
    ChildOptions forChild = options;
    GPid pid = 0;
    GError* failure = nullptr;
    g_spawn_async(nullptr, args.data(), nullptr, flags, SetUpChild, &forChild, &pid, &failure);
    return Failed(failure, error) ? -1 : pid;
}

bool LaunchApp(GAppInfo* app, const std::string& uri, GAppLaunchContext* context, std::string* error) {
    // A one-element list on the stack that borrows uri's characters; it must not be freed as a
    // GList.
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* failure = nullptr;
    if (G_IS_DESKTOP_APP_INFO(app)) {
        ChildOptions forChild;
        g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), &uris, context, G_SPAWN_SEARCH_PATH,
                                                  SetUpChild, &forChild, nullptr, nullptr, &failure);
    } else {
        // Not a program GIO starts itself: nothing of ours to set up.
        g_app_info_launch_uris(app, &uris, context, &failure);
    }
    return !Failed(failure, error);
}

}  // namespace plat
