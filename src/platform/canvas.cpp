/*
 * Draws onto caller-owned pixel memory, mostly through Cairo, but with plain loops for row copies
 * and one-pixel lines. The constructor checks the layout and wraps the memory in a Cairo surface;
 * a refused layout leaves that surface null, and drawing on such a canvas returns false. A Cairo
 * drawing lives in a Painting: it refreshes Cairo's view, sets row order and clip, and its Finish
 * writes the pixels back and reports Cairo's status. Copies and stretches also pass their source
 * through SourceSnapshot and SetSourceCanvas, which handle self-drawing and the source's own row
 * order.
 */
#include "platform/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace plat {

// Cairo sees a 32-bit image directly; a 24-bit one through a 32-bit copy that
// is filled before each use and written back after each drawing.
struct Canvas::Surface {
    // Null marks a canvas whose image was refused; Valid tests just this.
    cairo_surface_t* surface = nullptr;
    // Stays empty for 32-bit images. Cairo keeps a pointer into it, so it must not be resized
    // while the surface exists.
    std::vector<uint32_t> copy;

    // The destructor body runs before the members are destroyed, so the surface is gone before the
    // copy it points into is freed.
    ~Surface() {
        if (surface) cairo_surface_destroy(surface);
    }
};

namespace {

// Cairo's own limit for the sides of an image surface. It also keeps width * 4 well within an int.
constexpr int kMaxSide = 32767;

void LoadCopy(const PixelImage& image, Canvas::Surface& s) {
    if (image.bitsPerPixel == 32) {
        // Our own loops write the memory behind Cairo's back.
        cairo_surface_mark_dirty(s.surface);
        return;
    }
    // Packs each B,G,R triple into one word with blue in the low byte, which is Cairo's RGB24
    // layout: bytes 0x10, 0x20, 0x30 become 0x00302010. Rows keep their memory order here;
    // bottom-up images are turned by the transformation instead. The image steps by its padded
    // stride, the copy by its width, as it has no padding.
    for (int row = 0; row < image.height; ++row) {
        const unsigned char* in = image.bits + static_cast<long>(row) * image.stride;
        uint32_t* out = s.copy.data() + static_cast<long>(row) * image.width;
        for (int col = 0; col < image.width; ++col, in += 3)
            out[col] = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                       (static_cast<uint32_t>(in[2]) << 16);
    }
    cairo_surface_mark_dirty(s.surface);
}

// The reverse of LoadCopy. The flush comes first because Cairo may hold drawing back until then;
// for a 32-bit image that is all, since Cairo drew straight into its bits.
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
    // Mirrors the y axis for bottom-up images. With height 10, image row 0 spans y 0 to 1 and
    // lands on 9 to 10, which is memory row 9.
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
    // Keeps references to the image and surface, so both must outlive the painting. The row order
    // is set before the clip because the clip is given in image coordinates.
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
    // Covers a painting dropped without Finish. Nothing is stored back then, so a 24-bit image
    // keeps its old pixels.
    ~Painting() {
        if (m_cr) cairo_destroy(m_cr);
    }
    cairo_t* cr() { return m_cr; }
    // Must be the last use of the painting, since the context is gone afterwards. The status is
    // read before the context is destroyed, and the pixels are stored even when Cairo reports an
    // error.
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
    // Returning early leaves the surface null, so Valid answers false. The null and size tests
    // come before any Cairo call sees the values.
    if (!image.bits || image.width <= 0 || image.height <= 0 || image.width > kMaxSide || image.height > kMaxSide ||
        (image.bitsPerPixel != 24 && image.bitsPerPixel != 32) || image.stride < image.width * bytesPerPixel)
        return;
    if (image.bitsPerPixel == 32) {
        // Cairo takes only strides that are a multiple of 4 and wide enough for its format, so
        // other 32-bit layouts are refused here.
        if (image.stride < cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, image.width) || image.stride % 4 != 0)
            return;
        m_surface->surface = cairo_image_surface_create_for_data(image.bits, CAIRO_FORMAT_RGB24, image.width,
                                                                 image.height, image.stride);
    } else {
        // The copy gets its final size before its address is handed to Cairo.
        m_surface->copy.assign(static_cast<size_t>(image.width) * image.height, 0);
        m_surface->surface =
            cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(m_surface->copy.data()),
                                                CAIRO_FORMAT_RGB24, image.width, image.height, image.width * 4);
    }
    // Cairo reports failure through a surface in an error state, not a null pointer. Turning that
    // into null lets Valid stay a simple pointer test.
    if (cairo_surface_status(m_surface->surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(m_surface->surface);
        m_surface->surface = nullptr;
    }
}

Canvas::~Canvas() = default;

bool Canvas::Valid() const { return m_surface->surface != nullptr; }

// The rectangle is copied, so the caller's need not stay alive.
void Canvas::SetClip(const RECT* rect) {
    m_clipped = rect != nullptr;
    if (rect) m_clip = *rect;
}

// rect may be null when the caller only asks whether a clip is set; it is left untouched when
// there is none.
bool Canvas::GetClip(RECT* rect) const {
    if (m_clipped && rect) *rect = m_clip;
    return m_clipped;
}

namespace {

// Sets the source to a canvas whose image origin sits at the current user
// origin, one source pixel per user unit, in image row order.
void SetSourceCanvas(cairo_t* cr, const PixelImage& image, Canvas::Surface& surface, StretchFilter filter) {
    // The source may have been drawn on by plain loops since its last use, so its copy is
    // refreshed for every drawing.
    LoadCopy(image, surface);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface.surface);
    if (!image.topDown) {
        // Memory row 0 holds the bottom image row.
        cairo_matrix_t flip;
        // A pattern matrix maps user space to the pattern, so user y becomes height - y: with
        // height 10, the centre of row 0 at 0.5 reads memory at 9.5, row 9.
        cairo_matrix_init(&flip, 1, 0, 0, -1, 0, image.height);
        cairo_pattern_set_matrix(pattern, &flip);
    }
    // Bilinear, not cairo's "good": its downscaling convolution took a whole
    // core to fit a playing 1080p movie into its panel, and frames were lost.
    cairo_pattern_set_filter(pattern, filter == StretchFilter::Smooth ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_NEAREST);
    // Repeats the edge pixels outwards. Without it, smooth scaling would mix the transparent
    // outside into the border of the result.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // Cairo fixes the pattern to the transformation in force at this call, so callers must
    // translate and scale before they set the source. The context takes its own reference, which
    // allows the destroy below.
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
}

}  // namespace

// A canvas drawn onto itself reads from a snapshot, so overlapping parts are
// copied as they were before the drawing.
class SourceSnapshot {
public:
    // For two different canvases this only keeps a pointer. For the same one it duplicates the
    // whole memory with stride and row order unchanged, and builds a second canvas on it. It must
    // be made before the drawing starts.
    SourceSnapshot(const Canvas& source, const Canvas& target) : m_source(&source) {
        if (&source != &target) return;
        const PixelImage& image = source.Image();
        m_memory.assign(image.bits, image.bits + static_cast<size_t>(image.stride) * image.height);
        PixelImage copy = image;
        copy.bits = m_memory.data();
        m_copy = std::make_unique<Canvas>(copy);
        m_source = m_copy.get();
    }
    const Canvas& Get() const { return *m_source; }

private:
    // Declared before m_copy so that it is destroyed after the canvas that points into it.
    std::vector<unsigned char> m_memory;
    std::unique_ptr<Canvas> m_copy;
    const Canvas* m_source;
};

namespace {

unsigned char* ImageRow(const PixelImage& image, int y) {
    return image.bits + static_cast<long>(image.topDown ? y : image.height - 1 - y) * image.stride;
}

}  // namespace

// Between two 32-bit images whose box lies inside the source, a copy is a
// copy of rows. Cairo takes its general path when the two keep their rows in
// opposite orders (a decoded movie picture into a panel), and that cost twice
// a memcpy for every picture played.
bool Canvas::CopyRows(const Canvas& source, int x, int y, int srcX, int srcY, int width, int height) {
    const PixelImage& in = source.m_image;
    if (&source == this || in.bitsPerPixel != 32 || m_image.bitsPerPixel != 32 || srcX < 0 || srcY < 0 ||
        srcX + width > in.width || srcY + height > in.height)
        return false;
    // Cuts the target box to the image and the clip, then shifts the source start by the same
    // amount. With x -3, srcX 10 and width 8, columns 0 to 4 are written and reading starts at
    // source column 13.
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + width, m_image.width), y1 = std::min(y + height, m_image.height);
    if (m_clipped) {
        x0 = std::max<int>(x0, m_clip.left);
        y0 = std::max<int>(y0, m_clip.top);
        x1 = std::min<int>(x1, m_clip.right);
        y1 = std::min<int>(y1, m_clip.bottom);
    }
    // Plain memory access next to Cairo needs a flush before it and a dirty mark after it, or
    // Cairo could work with outdated pixels.
    cairo_surface_flush(source.m_surface->surface);
    cairo_surface_flush(m_surface->surface);
    for (int row = y0; row < y1 && x0 < x1; ++row)
        std::memcpy(ImageRow(m_image, row) + x0 * 4, ImageRow(in, srcY + row - y) + (srcX + x0 - x) * 4,
                    static_cast<size_t>(x1 - x0) * 4);
    cairo_surface_mark_dirty(m_surface->surface);
    return true;
}

bool Canvas::Copy(const Canvas& original, int x, int y, int srcX, int srcY, int width, int height) {
    if (!Valid() || !original.Valid()) return false;
    if (width <= 0 || height <= 0) return true;
    if (CopyRows(original, x, y, srcX, srcY, width, height)) return true;
    const SourceSnapshot snapshot(original, *this);
    const Canvas& source = snapshot.Get();
    Painting p(m_image, *m_surface, m_clipped, m_clip);
    // Shifts user space so that source coordinates fall on the target: with x 20 and srcX 5 the
    // shift is 15, and the rectangle starting at 5 lands on 20.
    cairo_translate(p.cr(), x - srcX, y - srcY);
    SetSourceCanvas(p.cr(), source.m_image, *source.m_surface, StretchFilter::Nearest);
    cairo_rectangle(p.cr(), srcX, srcY, width, height);
    cairo_fill(p.cr());
    return p.Finish();
}

bool Canvas::Stretch(const Canvas& original, int x, int y, int width, int height) {
    if (!Valid() || !original.Valid()) return false;
    // Only zero is turned away, as negative extents mirror. A zero scale could not be inverted and
    // would put the context into an error state.
    if (width == 0 || height == 0) return true;
    const SourceSnapshot snapshot(original, *this);
    const Canvas& source = snapshot.Get();
    Painting p(m_image, *m_surface, m_clipped, m_clip);
    // With x 300, width -100 and a source 50 wide, the scale is -2: source column 0 covers 298 to
    // 300 and the picture runs left to 200.
    cairo_translate(p.cr(), x, y);
    cairo_scale(p.cr(), static_cast<double>(width) / source.m_image.width,
                static_cast<double>(height) / source.m_image.height);
    SetSourceCanvas(p.cr(), source.m_image, *source.m_surface, m_filter);
    cairo_rectangle(p.cr(), 0, 0, source.m_image.width, source.m_image.height);
    cairo_fill(p.cr());
    return p.Finish();
}

bool Canvas::Parallelogram(const Canvas& original, const POINT corners[3]) {
    if (!Valid() || !original.Valid()) return false;
    const SourceSnapshot snapshot(original, *this);
    const Canvas& source = snapshot.Get();
    const double w = source.m_image.width, h = source.m_image.height;
    cairo_matrix_t m;
    // Maps source (w, 0) to the second corner and (0, h) to the third. The fourth follows as
    // second plus third minus first.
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

// Thin lines are stepped pixel by pixel (Bresenham) so that each segment
// leaves out its end point, as the Windows pens do; Cairo's sampling rule would
// keep or drop an end depending on the direction.
void Canvas::ThinLine(POINT from, POINT to, COLORREF colour, bool dotted, int& dash) {
    // err holds the Bresenham balance, with dy kept negative. From (0,0) to (4,2) it starts at 2
    // and the pixels are (0,0), (1,1), (2,1), (3,2); the loop stops on reaching (4,2) without
    // drawing it.
    const int dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
    const int stepX = from.x < to.x ? 1 : -1, stepY = from.y < to.y ? 1 : -1;
    int err = dx + dy, x = from.x, y = from.y;
    const int bytes = m_image.bitsPerPixel / 8;
    while (x != to.x || y != to.y) {
        // dash counts hidden pixels too, so clipping does not shift the dots.
        const bool on = !dotted || (dash++ % 2) == 0;
        const bool inside =
            x >= 0 && y >= 0 && x < m_image.width && y < m_image.height &&
            (!m_clipped || (x >= m_clip.left && x < m_clip.right && y >= m_clip.top && y < m_clip.bottom));
        if (on && inside) {
            const int row = m_image.topDown ? y : m_image.height - 1 - y;
            unsigned char* p = m_image.bits + static_cast<long>(row) * m_image.stride + x * bytes;
            p[0] = GetBValue(colour);
            p[1] = GetGValue(colour);
            p[2] = GetRValue(colour);
        }
        // Both tests use the same doubled value taken before either change, which lets one step
        // move diagonally.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += stepX;
        }
        if (e2 <= dx) {
            err += dx;
            y += stepY;
        }
    }
}

bool Canvas::Polyline(const POINT* points, int count, COLORREF colour, int width, bool dotted) {
    if (!Valid() || (count > 0 && !points) || count < 0) return false;
    if (count < 2) return true;
    if (dotted || width <= 1) {
        // Shared by all segments, so the dots run on evenly round corners. A joint is drawn once,
        // by the segment that starts there.
        int dash = 0;
        for (int i = 1; i < count; ++i) ThinLine(points[i - 1], points[i], colour, dotted, dash);
        return true;
    }
    Painting p(m_image, *m_surface, m_clipped, m_clip);
    cairo_t* cr = p.cr();
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetColour(cr, colour);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Pixel centres for odd widths.
    const double centre = width % 2 ? 0.5 : 0.0;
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
    // Parts that a self-crossing outline encloses twice stay unpainted.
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
    // Cairo intersects clips, so the box can only narrow the canvas clip.
    if (box) {
        cairo_rectangle(p.cr(), box->left, box->top, box->right - box->left, box->bottom - box->top);
        cairo_clip(p.cr());
    }
    // The context belongs to the painting, so draw must not destroy it. An error draw leaves in it
    // makes Paint return false.
    draw(p.cr(), user);
    return p.Finish();
}

}  // namespace plat
