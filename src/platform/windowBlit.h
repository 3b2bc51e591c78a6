#pragma once
// Puts parts of a composed picture straight onto an X window through shared
// memory, over a connection to the X server of its own.
//
// GTK paints a window through a double buffer: the picture goes into a pixmap
// and from there onto the window, two copies in the X server for every movie
// picture. A put from shared memory is one copy, as a video player makes it.
// GTK still paints the window whenever it has to (exposure, a size change, the
// child views); the puts only carry what the program itself changed.
//
// The connection is not GDK's, so a put may come from any thread, not only
// the main loop's: a movie picture goes onto the screen from the thread that
// drew it. One thread at a time: the caller serialises Put.

#include <memory>
#include <string>

#include "platform/canvas.h"

typedef struct _GdkWindow GdkWindow;
typedef struct _cairo_region cairo_region_t;

namespace plat {

class WindowBlit {
public:
    // Main thread. Null when the window's display cannot take puts from
    // shared memory (not X11, no MIT-SHM extension, a remote server, a visual
    // other than 24-bit RGB in 32-bit pixels); *why then says which.
    static std::unique_ptr<WindowBlit> Create(GdkWindow* window, std::string* why);
    ~WindowBlit();
    WindowBlit(const WindowBlit&) = delete;
    WindowBlit& operator=(const WindowBlit&) = delete;

    // Puts the rectangles of area (picture coordinates) from the 32-bit
    // picture onto the window, whose point (x, y) is the picture's corner.
    // A top-down picture in shared memory is put from where it is; any other
    // is copied into a shared image first. The server has read the picture
    // when Put returns. False, with *why, when the shared memory for the
    // picture could not be had, the server refused a put or the connection
    // broke: the caller paints another way from then on.
    bool Put(const PixelImage& picture, const cairo_region_t* area, int x, int y, std::string* why);

    struct Impl;

private:
    explicit WindowBlit(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace plat
