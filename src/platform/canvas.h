#pragma once
// Drawing onto pixel memory laid out the Windows way (24- or 32-bit B,G,R(,A)
// pixels, rows padded to 4 bytes, bottom-up or top-down), through Cairo.
// Copies, scaled copies, parallelograms, fills and lines; the pixel-exact
// blends and key-colour work are left to the callers' own loops.
#include "platform/winTypes.h"

#include <memory>

namespace plat {

// Pixel memory owned by someone else.
struct PixelImage {
    unsigned char* bits = nullptr;  // memory row 0
    int width = 0;
    int height = 0;
    int stride = 0;         // bytes per memory row
    int bitsPerPixel = 32;  // 24 or 32
    bool topDown = false;   // false: image row y is memory row height - 1 - y
    int sharedMemory = -1;  // the SharedMemory segment holding bits, if any
};

// Scaling filter of stretched and parallelogram copies.
enum class StretchFilter { Smooth, Nearest };

class Canvas {
public:
    // The image must outlive the canvas. Sizes above 32767 or a stride too small are refused by Valid().
    explicit Canvas(const PixelImage& image);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool Valid() const;
    const PixelImage& Image() const { return m_image; }

    void SetFilter(StretchFilter filter) { m_filter = filter; }
    StretchFilter Filter() const { return m_filter; }

    // Later drawing is limited to the rectangle (image coordinates); null removes the limit.
    void SetClip(const RECT* rect);
    // The clip rectangle; false when there is none.
    bool GetClip(RECT* rect) const;

    // Each returns false when the drawing could not be done.
    bool Copy(const Canvas& source, int x, int y, int srcX, int srcY, int width, int height);
    // The whole source scaled to width x height at (x, y); negative extents mirror.
    bool Stretch(const Canvas& source, int x, int y, int width, int height);
    // The whole source onto the parallelogram of its upper-left, upper-right and lower-left corners.
    bool Parallelogram(const Canvas& source, const POINT corners[3]);
    bool Fill(int x, int y, int width, int height, COLORREF colour);
    // One-pixel lines leave out their end point, as the Windows pens do.
    bool Polyline(const POINT* points, int count, COLORREF colour, int width, bool dotted);
    bool Polygon(const POINT* points, int count, COLORREF colour);

    // For the platform's own drawing code: calls draw with a cairo_t* in image
    // coordinates, clipped to the canvas clip and box (when given).
    bool Paint(void (*draw)(void* cairoContext, void* user), void* user, const RECT* box);

    struct Surface;  // Cairo's view of the image (a 32-bit copy for 24-bit images)

private:
    bool CopyRows(const Canvas& source, int x, int y, int srcX, int srcY, int width, int height);
    void ThinLine(POINT from, POINT to, COLORREF colour, bool dotted, int& dash);

    PixelImage m_image;
    StretchFilter m_filter = StretchFilter::Smooth;
    bool m_clipped = false;
    RECT m_clip{};
    std::unique_ptr<Surface> m_surface;
};

}  // namespace plat
