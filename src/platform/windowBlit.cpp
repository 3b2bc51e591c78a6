#include "platform/windowBlit.h"

#include "platform/sharedMemory.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <gdk/gdkx.h>
#include <algorithm>
#include <cstring>
#include <string>

namespace plat {

struct WindowBlit::Impl {
    GdkDisplay* gdkDisplay = nullptr;
    Display* display = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    GC gc = nullptr;
    // The shared image, as large as the largest picture put so far.
    XImage* image = nullptr;
    std::unique_ptr<SharedMemory> imageMemory;
    XShmSegmentInfo segment{};
    // A put the server may still be reading from the shared image: the next
    // one waits for it before it writes there.
    bool putInFlight = false;
    // The caller's own picture, when it lives in shared memory: attached by
    // the server once and put from without a copy.
    XImage* picture = nullptr;
    XShmSegmentInfo pictureSegment{};
    int refusedSegment = -1;  // one the server could not attach: not tried again

    ~Impl() {
        DropImage();
        DropPicture();
        if (gc) XFreeGC(display, gc);
    }

    void Detach(XShmSegmentInfo& s) {
        gdk_x11_display_error_trap_push(gdkDisplay);
        XShmDetach(display, &s);
        XSync(display, False);
        gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    }

    void DropPicture() {
        if (!picture) return;
        Detach(pictureSegment);
        picture->data = nullptr;
        XDestroyImage(picture);
        picture = nullptr;
    }

    // The server's view of the caller's picture; null when it has none (the
    // picture is not in shared memory, or its rows are not the server's) and
    // the picture is copied into the shared image instead.
    XImage* SharedPicture(const PixelImage& p) {
        if (p.sharedMemory < 0 || p.sharedMemory == refusedSegment || !p.topDown || p.stride % 4 != 0) return nullptr;
        // The server reads whole rows: the image is as wide as a row's pixels.
        const int width = p.stride / 4;
        if (picture && pictureSegment.shmid == p.sharedMemory && picture->width == width &&
            picture->height == p.height && picture->data == reinterpret_cast<char*>(p.bits))
            return picture;
        DropPicture();
        pictureSegment = XShmSegmentInfo{};
        pictureSegment.shmid = p.sharedMemory;
        pictureSegment.shmaddr = reinterpret_cast<char*>(p.bits);
        pictureSegment.readOnly = True;
        XImage* made = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &pictureSegment, unsigned(width),
                                       unsigned(p.height));
        if (!made) return nullptr;
        if (made->bytes_per_line != p.stride) {
            XDestroyImage(made);
            return nullptr;
        }
        made->data = pictureSegment.shmaddr;
        gdk_x11_display_error_trap_push(gdkDisplay);
        XShmAttach(display, &pictureSegment);
        XSync(display, False);
        if (gdk_x11_display_error_trap_pop(gdkDisplay) != 0) {
            refusedSegment = p.sharedMemory;
            made->data = nullptr;
            XDestroyImage(made);
            return nullptr;
        }
        picture = made;
        return picture;
    }

    void DropImage() {
        if (!image) return;
        Detach(segment);
        imageMemory.reset();
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
        putInFlight = false;
    }

    // A shared image of at least width x height; false with *why when the
    // server cannot attach it (a server on another machine).
    bool EnsureImage(int width, int height, std::string* why) {
        if (image && image->width >= width && image->height >= height) return true;
        const int w = std::max(width, image ? image->width : 0);
        const int h = std::max(height, image ? image->height : 0);
        DropImage();
        // The image keeps a pointer to its segment's description: the member.
        segment = XShmSegmentInfo{};
        XImage* made = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &segment, unsigned(w), unsigned(h));
        if (!made) {
            *why = "no shared image of " + std::to_string(w) + "x" + std::to_string(h);
            return false;
        }
        if (made->bits_per_pixel != 32 || made->byte_order != LSBFirst) {
            *why = "the server's 24-bit images are not 32-bit pixels in our byte order";
            XDestroyImage(made);
            return false;
        }
        imageMemory = SharedMemory::Create(size_t(made->bytes_per_line) * size_t(h), why);
        if (!imageMemory) {
            XDestroyImage(made);
            return false;
        }
        segment.shmid = imageMemory->Id();
        segment.shmaddr = reinterpret_cast<char*>(imageMemory->Data());
        segment.readOnly = True;
        made->data = segment.shmaddr;
        gdk_x11_display_error_trap_push(gdkDisplay);
        XShmAttach(display, &segment);
        XSync(display, False);
        if (gdk_x11_display_error_trap_pop(gdkDisplay) != 0) {
            *why = "the X server cannot attach the picture's shared memory";
            imageMemory.reset();
            made->data = nullptr;
            XDestroyImage(made);
            return false;
        }
        image = made;
        return true;
    }
};

WindowBlit::WindowBlit(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

WindowBlit::~WindowBlit() = default;

std::unique_ptr<WindowBlit> WindowBlit::Create(GdkWindow* window, std::string* why) {
    GdkDisplay* gdkDisplay = gdk_window_get_display(window);
    if (!GDK_IS_X11_DISPLAY(gdkDisplay)) {
        *why = "the display is not an X server";
        return nullptr;
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    if (!XShmQueryExtension(display)) {
        *why = "the X server has no shared memory extension";
        return nullptr;
    }
    const Window xid = GDK_WINDOW_XID(window);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, xid, &attributes)) {
        *why = "the window's attributes cannot be read";
        return nullptr;
    }
    const Visual* v = attributes.visual;
    if (attributes.depth != 24 || v->c_class != TrueColor || v->red_mask != 0xff0000 || v->green_mask != 0xff00 ||
        v->blue_mask != 0xff) {
        *why = "the window's visual is not 24-bit RGB";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->gdkDisplay = gdkDisplay;
    impl->display = display;
    impl->window = xid;
    impl->visual = attributes.visual;
    XGCValues values{};
    values.graphics_exposures = False;  // a put onto a covered part needs no answer
    impl->gc = XCreateGC(display, xid, GCGraphicsExposures, &values);
    // A first small image proves the server can reach our shared memory.
    if (!impl->EnsureImage(1, 1, why)) return nullptr;
    return std::unique_ptr<WindowBlit>(new WindowBlit(std::move(impl)));
}

bool WindowBlit::Put(const PixelImage& picture, const cairo_region_t* area, int x, int y, std::string* why) {
    Impl& s = *m_impl;
    XImage* const direct = s.SharedPicture(picture);
    if (!direct && !s.EnsureImage(picture.width, picture.height, why)) return false;
    if (s.putInFlight) XSync(s.display, False);
    gdk_x11_display_error_trap_push(s.gdkDisplay);
    const int count = cairo_region_num_rectangles(area);
    for (int i = 0; i < count; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(area, i, &r);
        const int left = std::max(r.x, 0), top = std::max(r.y, 0);
        const int right = std::min(r.x + r.width, picture.width), bottom = std::min(r.y + r.height, picture.height);
        if (right <= left || bottom <= top) continue;
        for (int row = top; !direct && row < bottom; ++row) {
            const unsigned char* from =
                picture.bits + size_t(picture.topDown ? row : picture.height - 1 - row) * size_t(picture.stride);
            std::memcpy(s.image->data + size_t(row) * size_t(s.image->bytes_per_line) + size_t(left) * 4,
                        from + size_t(left) * 4, size_t(right - left) * 4);
        }
        XShmPutImage(s.display, s.window, s.gc, direct ? direct : s.image, left, top, x + left, y + top,
                     unsigned(right - left), unsigned(bottom - top), False);
        s.putInFlight = !direct;
    }
    // The caller writes its picture again as soon as we return: the server
    // has to have read it by then.
    if (direct) XSync(s.display, False);
    else XFlush(s.display);
    gdk_x11_display_error_trap_pop_ignored(s.gdkDisplay);
    return true;
}

}  // namespace plat
