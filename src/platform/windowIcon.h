#pragma once
// The program's icon on its windows: the pictures the window manager shows
// (_NET_WM_ICON) for every window, and the same pictures for dialogs that show
// the icon themselves. Main thread only.

#include <cstddef>
#include <vector>

namespace plat {

struct PngBytes {
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// Every window made from now on, and every one without an icon of its own,
// shows these pictures (one per size). False when GTK cannot start or none
// of them decodes; the ones that decode are set all the same.
bool SetWindowIcons(const std::vector<PngBytes>& pictures);

// The picture as a GdkPixbuf with a reference for the caller, or null when the
// bytes are no PNG.
void* PixbufFromPng(PngBytes picture);

}  // namespace plat
