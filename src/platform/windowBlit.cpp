#include "platform/windowBlit.h"

#include "platform/pictureTrace.h"
#include "platform/sharedMemory.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace plat {

namespace {
constexpr uint8_t kDepth = 24;

// Waits for the server's answer to a request: its error code, 0 for none.
int ErrorOf(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    if (!error) return 0;
    const int code = error->error_code;
    std::free(error);
    return code;
}
}  // namespace

struct WindowBlit::Impl {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    // The shared image pictures outside shared memory are copied into, as
    // large as the largest picture put so far.
    std::unique_ptr<SharedMemory> image;
    xcb_shm_seg_t imageSegment = 0;
    int imageWidth = 0, imageHeight = 0;
    // The caller's own picture's segment, attached by the server once and put
    // from without a copy.
    xcb_shm_seg_t pictureSegment = 0;
    int pictureId = -1;
    int refusedId = -1;  // one the server could not attach: not tried again

    ~Impl() {
        if (!connection) return;
        DropImage();
        DropPicture();
        if (gc) xcb_free_gc(connection, gc);
        xcb_disconnect(connection);
    }

    // The server's segment for a System V segment; 0 when it cannot attach it
    // (a server on another machine).
    xcb_shm_seg_t Attach(int shmId) {
        const xcb_shm_seg_t segment = xcb_generate_id(connection);
        return ErrorOf(connection, xcb_shm_attach_checked(connection, segment, uint32_t(shmId), 1)) ? 0 : segment;
    }

    void Detach(xcb_shm_seg_t& segment) {
        if (!segment) return;
        ErrorOf(connection, xcb_shm_detach_checked(connection, segment));
        segment = 0;
    }

    void DropPicture() {
        Detach(pictureSegment);
        pictureId = -1;
    }

    // The segment the picture lives in, or 0 when it has none the server can
    // read (the picture is not in shared memory, or its rows are not the
    // server's) and it is copied into the shared image instead.
    xcb_shm_seg_t SharedPicture(const PixelImage& p) {
        if (p.sharedMemory < 0 || p.sharedMemory == refusedId || !p.topDown || p.stride % 4 != 0) return 0;
        if (pictureSegment && pictureId == p.sharedMemory) return pictureSegment;
        DropPicture();
        pictureSegment = Attach(p.sharedMemory);
        if (!pictureSegment) {
            refusedId = p.sharedMemory;
            return 0;
        }
        pictureId = p.sharedMemory;
        return pictureSegment;
    }

    void DropImage() {
        Detach(imageSegment);
        image.reset();
        imageWidth = imageHeight = 0;
    }

    // A shared image of at least width x height; false with *why when the
    // server cannot attach it.
    bool EnsureImage(int width, int height, std::string* why) {
        if (image && imageWidth >= width && imageHeight >= height) return true;
        const int w = std::max(width, imageWidth), h = std::max(height, imageHeight);
        DropImage();
        image = SharedMemory::Create(size_t(w) * 4 * size_t(h), why);
        if (!image) return false;
        imageSegment = Attach(image->Id());
        if (!imageSegment) {
            *why = "the X server cannot attach the picture's shared memory";
            image.reset();
            return false;
        }
        imageWidth = w;
        imageHeight = h;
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
    const Window xid = GDK_WINDOW_XID(window);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, xid, &attributes)) {
        *why = "the window's attributes cannot be read";
        return nullptr;
    }
    const Visual* v = attributes.visual;
    if (attributes.depth != kDepth || v->c_class != TrueColor || v->red_mask != 0xff0000 || v->green_mask != 0xff00 ||
        v->blue_mask != 0xff) {
        *why = "the window's visual is not 24-bit RGB";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->connection = xcb_connect(DisplayString(display), nullptr);
    if (xcb_connection_has_error(impl->connection)) {
        xcb_disconnect(impl->connection);
        impl->connection = nullptr;
        *why = "no second connection to the X server";
        return nullptr;
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(impl->connection, &xcb_shm_id);
    if (!shm || !shm->present) {
        *why = "the X server has no shared memory extension";
        return nullptr;
    }
    // Its pixels are 32 bits in our byte order, as the pictures' are.
    const xcb_setup_t* setup = xcb_get_setup(impl->connection);
    bool fits = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == kDepth && f.data->bits_per_pixel != 32) fits = false;
    if (!fits) {
        *why = "the server's 24-bit images are not 32-bit pixels in our byte order";
        return nullptr;
    }
    impl->window = xcb_window_t(xid);
    impl->gc = xcb_generate_id(impl->connection);
    const uint32_t noExposures = 0;  // a put onto a covered part needs no answer
    if (ErrorOf(impl->connection, xcb_create_gc_checked(impl->connection, impl->gc, impl->window,
                                                        XCB_GC_GRAPHICS_EXPOSURES, &noExposures))) {
        impl->gc = 0;
        *why = "no graphics context for the window";
        return nullptr;
    }
    // A first small image proves the server can reach our shared memory.
    if (!impl->EnsureImage(1, 1, why)) return nullptr;
    return std::unique_ptr<WindowBlit>(new WindowBlit(std::move(impl)));
}

bool WindowBlit::Put(const PixelImage& picture, const cairo_region_t* area, int x, int y, std::string* why) {
    Impl& s = *m_impl;
    if (xcb_connection_has_error(s.connection)) {
        *why = "the connection to the X server broke";
        return false;
    }
    const xcb_shm_seg_t direct = s.SharedPicture(picture);
    if (!direct && !s.EnsureImage(picture.width, picture.height, why)) return false;
    // The server reads whole rows: the image is as wide as a row's pixels.
    const int imageWidth = direct ? picture.stride / 4 : s.imageWidth;
    const int imageHeight = direct ? picture.height : s.imageHeight;
    unsigned char* const copy = direct ? nullptr : s.image->Data();
    std::vector<xcb_void_cookie_t> puts;
    const int count = cairo_region_num_rectangles(area);
    for (int i = 0; i < count; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(area, i, &r);
        const int left = std::max(r.x, 0), top = std::max(r.y, 0);
        const int right = std::min(r.x + r.width, picture.width), bottom = std::min(r.y + r.height, picture.height);
        if (right <= left || bottom <= top) continue;
        for (int row = top; copy && row < bottom; ++row) {
            const unsigned char* from =
                picture.bits + size_t(picture.topDown ? row : picture.height - 1 - row) * size_t(picture.stride);
            std::memcpy(copy + (size_t(row) * size_t(imageWidth) + size_t(left)) * 4, from + size_t(left) * 4,
                        size_t(right - left) * 4);
        }
        puts.push_back(xcb_shm_put_image_checked(
            s.connection, s.window, s.gc, uint16_t(imageWidth), uint16_t(imageHeight), uint16_t(left), uint16_t(top),
            uint16_t(right - left), uint16_t(bottom - top), int16_t(x + left), int16_t(y + top), kDepth,
            XCB_IMAGE_FORMAT_Z_PIXMAP, 0, direct ? direct : s.imageSegment, 0));
    }
    // A trace tells the server's time from ours: out now (marked first, so
    // that the server never drew it before), done at the answer.
    long pixels = 0;
    if (PictureTraceOn()) {
        cairo_rectangle_int_t extents;
        cairo_region_get_extents(area, &extents);
        pixels = static_cast<long>(extents.width) * extents.height;
        TracePicture(PictureStep::Sent, pixels);
        xcb_flush(s.connection);
    }
    // The first answer waits for the server to have done every put: the
    // caller writes its picture again as soon as we return.
    int refused = 0;
    for (xcb_void_cookie_t put : puts)
        if (const int error = ErrorOf(s.connection, put); error && !refused) refused = error;
    TracePicture(PictureStep::Put, pixels);
    if (refused) {
        *why = "the X server refused a put (error " + std::to_string(refused) + ")";
        return false;
    }
    return true;
}

}  // namespace plat
