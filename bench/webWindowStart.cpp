// The floor under the program's start: a GTK window of the main window's size
// whose drawn layer and hidden web view sit in one fixed layer as the
// program's do, loading a page with the same local map script. Says
// "first paint" and "page loaded" on standard error; bench_start times it.
// With --sandbox its web process runs in WebKit's sandbox, as the program's
// does: the same start's cost with the same confinement.
//
//   bench_webWindow [--sandbox] SCRIPT-FILE
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

gboolean OnDraw(GtkWidget*, cairo_t* cr, bool* painted) {
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_paint(cr);
    if (!*painted) {
        *painted = true;
        std::fprintf(stderr, "first paint\n");
    }
    return FALSE;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) std::fprintf(stderr, "page loaded\n");
}

}  // namespace

int main(int argc, char** argv) {
    const bool sandbox = argc == 3 && std::string(argv[1]) == "--sandbox";
    if (argc != 2 && !sandbox) {
        std::fprintf(stderr, "usage: bench_webWindow [--sandbox] SCRIPT-FILE\n");
        return 2;
    }
    const char* script = argv[argc - 1];
    gtk_init(&argc, &argv);
    // Only before the first web process starts.
    if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1152, 720);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* layer = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), layer);
    GtkWidget* picture = gtk_drawing_area_new();
    gtk_widget_set_size_request(picture, 1152, 720);
    bool painted = false;
    g_signal_connect(picture, "draw", G_CALLBACK(OnDraw), &painted);
    gtk_fixed_put(GTK_FIXED(layer), picture, 0, 0);

    GtkWidget* view = webkit_web_view_new();
    webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    gtk_widget_set_size_request(view, 1, 1);
    gtk_fixed_put(GTK_FIXED(layer), view, 0, 0);
    const std::string page = std::string("<!DOCTYPE html><html><head><script src=\"file://") + script +
                             "\"></script></head><body><div id=\"map\"></div></body></html>";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "file:///");
    gtk_widget_show_all(window);
    gtk_widget_hide(view);
    gtk_main();
    return 0;
}
