#include "platform/canvas.h"

#include <cairo.h>

#include <cstring>
#include <vector>

namespace plat {

// Cairo sees a 32-bit image directly; a 24-bit one through a 32-bit copy that
// is filled before each use and written back after each drawing.
struct Canvas::Surface {
    cairo_surface_t* surface = nullptr;
    std::vector<uint32_t> copy;

    ~Surface() {
        if (surface) cairo_surface_destroy(surface);
    }
};

namespace {

constexpr int kMaxSide = 32767;

void LoadCopy(const PixelImage& image, Canvas::Surface& s) {
    if (image.bitsPerPixel == 32) {
        // Our own loops write the memory behind Cairo's back.
        cairo_surface_mark_dirty(s.surface);
        return;
    }
    for (int row = 0; row < image.height; ++row) {
        const unsigned char* in = image.bits + static_cast<long>(row) * image.stride;
        uint32_t* out = s.copy.data() + static_cast<long>(row) * image.width;
        for (int col = 0; col < image.width; ++col, in += 3)
            out[col] = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                       (static_cast<uint32_t>(in[2]) << 16);
    }
    cairo_surface_mark_dirty(s.surface);
}

void StoreCopy(const PixelImage& image, Canvas::Surface& s) {
    cairo_surface_flush(s.surface);
    if (image.bitsPerPixel == 32) return;
    for (int row = 0; row < image.height; ++row) {
        unsigned char* out = image.bits + static_cast<long>(row) * image.stride;
        const uint32_t* in = s.copy.data() + static_cast<long>(row) * image.width;
        for (int col = 0; col < image.width; ++col, out += 3) {
            out[0] = static_cast<unsigned char>(in[col]);
            out[1] = static_cast<unsigned char>(in[col] >> 8);
            out[2] = static_cast<unsigned char>(in[col] >> 16);
        }
    }
}

// Puts image coordinates (y down, row 0 on top) in place of Cairo's memory rows.
void UseImageRows(cairo_t* cr, const PixelImage& image) {
    if (!image.topDown) {
        cairo_translate(cr, 0, image.height);
        cairo_scale(cr, 1, -1);
    }
}

void SetColour(cairo_t* cr, COLORREF colour) {
    cairo_set_source_rgb(cr, GetRValue(colour) / 255.0, GetGValue(colour) / 255.0, GetBValue(colour) / 255.0);
}

}  // namespace

// One drawing onto a canvas, in image coordinates, clipped, without
// anti-aliasing (pixel-exact like the Windows calls it stands in for).
class Painting {
public:
    Painting(const PixelImage& image, Canvas::Surface& surface, bool clipped, const RECT& clip)
        : m_image(image), m_surface(surface) {
        LoadCopy(image, surface);
        m_cr = cairo_create(surface.surface);
        UseImageRows(m_cr, image);
        if (clipped) {
            cairo_rectangle(m_cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
            cairo_clip(m_cr);
        }
        cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
    }
    ~Painting() {
        if (m_cr) cairo_destroy(m_cr);
    }
    cairo_t* cr() { return m_cr; }
    bool Finish() {
        const bool ok = cairo_status(m_cr) == CAIRO_STATUS_SUCCESS;
        cairo_destroy(m_cr);
        m_cr = nullptr;
        StoreCopy(m_image, m_surface);
        return ok;
    }

private:
    const PixelImage& m_image;
    Canvas::Surface& m_surface;
    cairo_t* m_cr = nullptr;
};

Canvas::Canvas(const PixelImage& image) : m_image(image), m_surface(std::make_unique<Surface>()) {
    const int bytesPerPixel = image.bitsPerPixel / 8;
    if (!image.bits || image.width <= 0 || image.height <= 0 || image.width > kMaxSide || image.height > kMaxSide ||
        (image.bitsPerPixel != 24 && image.bitsPerPixel != 32) || image.stride < image.width * bytesPerPixel)
        return;
    if (image.bitsPerPixel == 32) {
        if (image.stride != cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, image.width)) return;
        m_surface->surface =
            cairo_image_surface_create_for_data(image.bits, CAIRO_FORMAT_RGB24, image.width, image.height, image.stride);
    } else {
        m_surface->copy.assign(static_cast<size_t>(image.width) * image.height, 0);
        m_surface->surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(m_surface->copy.data()),
                                                                 CAIRO_FORMAT_RGB24, image.width, image.height,
                                                                 image.width * 4);
    }
    if (cairo_surface_status(m_surface->surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(m_surface->surface);
        m_surface->surface = nullptr;
    }
}

Canvas::~Canvas() = default;

bool Canvas::Valid() const { return m_surface->surface != nullptr; }

void Canvas::SetClip(const RECT* rect) {
    m_clipped = rect != nullptr;
    if (rect) m_clip = *rect;
}

bool Canvas::GetClip(RECT* rect) const {
    if (m_clipped && rect) *rect = m_clip;
    return m_clipped;
}

namespace {

// Sets the source to a canvas whose image origin sits at the current user
// origin, one source pixel per user unit, in image row order.
void SetSourceCanvas(cairo_t* cr, const PixelImage& image, Canvas::Surface& surface, StretchFilter filter) {
    LoadCopy(image, surface);
    cairo_save(cr);
    UseImageRows(cr, image);
    cairo_set_source_surface(cr, surface.surface, 0, 0);
    cairo_restore(cr);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, filter == StretchFilter::Smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
}

}  // namespace

bool Canvas::Copy(const Canvas& source, int x, int y, int srcX, int srcY, int width, int height) {
    if (!Valid() || !source.Valid()) return false;
    if (width <= 0 || height <= 0) return true;
    Painting p(m_image, *m_surface, m_clipped, m_clip);
    cairo_translate(p.cr(), x - srcX, y - srcY);
    SetSourceCanvas(p.cr(), source.m_image, *source.m_surface, StretchFilter::Nearest);
    cairo_rectangle(p.cr(), srcX, srcY, width, height);
    cairo_fill(p.cr());
    return p.Finish();
}

bool Canvas::Stretch(const Canvas& source, int x, int y, int width, int height) {
    if (!Valid() || !source.Valid()) return false;
    if (width == 0 || height == 0) return true;
    Painting p(m_image, *m_surface, m_clipped, m_clip);
    cairo_translate(p.cr(), x, y);
    cairo_scale(p.cr(), static_cast<double>(width) / source.m_image.width,
                static_cast<double>(height) / source.m_image.height);
    SetSourceCanvas(p.cr(), source.m_image, *source.m_surface, m_filter);
    cairo_rectangle(p.cr(), 0, 0, source.m_image.width, source.m_image.height);
    cairo_fill(p.cr());
    return p.Finish();
}

bool Canvas::Parallelogram(const Canvas& source, const POINT corners[3]) {
    if (!Valid() || !source.Valid()) return false;
    const double w = source.m_image.width, h = source.m_image.height;
    cairo_matrix_t m;
    cairo_matrix_init(&m, (corners[1].x - corners[0].x) / w, (corners[1].y - corners[0].y) / w,
                      (corners[2].x - corners[0].x) / h, (corners[2].y - corners[0].y) / h, corners[0].x, corners[0].y);
    // A flat parallelogram covers no pixel.
    if (m.xx * m.yy - m.xy * m.yx == 0) return true;
    Painting p(m_image, *m_surface, m_clipped, m_clip);
    cairo_transform(p.cr(), &m);
    SetSourceCanvas(p.cr(), source.m_image, *source.m_surface, m_filter);
    cairo_rectangle(p.cr(), 0, 0, w, h);
    cairo_fill(p.cr());
    return p.Finish();
}

bool Canvas::Fill(int x, int y, int width, int height, COLORREF colour) {
    if (!Valid()) return false;
    if (width <= 0 || height <= 0) return true;
    Painting p(m_image, *m_surface, m_clipped, m_clip);
    cairo_set_operator(p.cr(), CAIRO_OPERATOR_SOURCE);
    SetColour(p.cr(), colour);
    cairo_rectangle(p.cr(), x, y, width, height);
    cairo_fill(p.cr());
    return p.Finish();
}

bool Canvas::Polyline(const POINT* points, int count, COLORREF colour, int width, bool dotted) {
    if (!Valid() || (count > 0 && !points) || count < 0) return false;
    if (count < 2) return true;
    Painting p(m_image, *m_surface, m_clipped, m_clip);
    cairo_t* cr = p.cr();
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetColour(cr, colour);
    const int lineWidth = dotted || width < 1 ? 1 : width;
    cairo_set_line_width(cr, lineWidth);
    // Pixel centres for odd widths; a butt cap on a thin line leaves the end point out.
    const double centre = lineWidth % 2 ? 0.5 : 0.0;
    cairo_set_line_cap(cr, lineWidth == 1 ? CAIRO_LINE_CAP_BUTT : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, lineWidth == 1 ? CAIRO_LINE_JOIN_MITER : CAIRO_LINE_JOIN_ROUND);
    if (dotted) {
        const double dash[] = {1.0, 1.0};
        cairo_set_dash(cr, dash, 2, 0);
    }
    cairo_move_to(cr, points[0].x + centre, points[0].y + centre);
    for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x + centre, points[i].y + centre);
    cairo_stroke(cr);
    return p.Finish();
}

bool Canvas::Polygon(const POINT* points, int count, COLORREF colour) {
    if (!Valid() || (count > 0 && !points) || count < 0) return false;
    if (count < 3) return true;
    Painting p(m_image, *m_surface, m_clipped, m_clip);
    cairo_t* cr = p.cr();
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    SetColour(cr, colour);
    cairo_move_to(cr, points[0].x, points[0].y);
    for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
    cairo_fill(cr);
    return p.Finish();
}

bool Canvas::Paint(void (*draw)(void* cairoContext, void* user), void* user, const RECT* box) {
    if (!Valid()) return false;
    Painting p(m_image, *m_surface, m_clipped, m_clip);
    if (box) {
        cairo_rectangle(p.cr(), box->left, box->top, box->right - box->left, box->bottom - box->top);
        cairo_clip(p.cr());
    }
    draw(p.cr(), user);
    return p.Finish();
}

}  // namespace plat
