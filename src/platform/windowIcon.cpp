/*
 * Decodes PNG bytes held in memory into pixbufs and hands GTK the list of them as the default
 * icons of its windows. A picture that does not decode is left out and the others still count.
 */
#include "platform/windowIcon.h"

#include <gtk/gtk.h>

namespace plat {

void* PixbufFromPng(PngBytes picture) {
    if (!picture.data || picture.size == 0) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, picture.data, picture.size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf, so the caller's reference is taken before the loader goes.
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

bool SetWindowIcons(const std::vector<PngBytes>& pictures) {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    GList* icons = nullptr;
    for (const PngBytes& picture : pictures)
        if (void* pixbuf = PixbufFromPng(picture)) icons = g_list_append(icons, pixbuf);
    gtk_window_set_default_icon_list(icons);
    const bool any = icons != nullptr;
    g_list_free_full(icons, g_object_unref);
    return any;
}

}  // namespace plat
