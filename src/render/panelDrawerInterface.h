// The three faces of the drawing layer: what the movie decoder sees (frame
// buffers), what a panel draws with (back buffers, pictures, text) and the
// window surface the panel owner composes into.
#pragma once

#include "platform/winTypes.h"
#include "runtime/exceptions.h"

#include <functional>

// Frame-buffer pixel layouts. Any code not listed is read as FRAME_FORMAT_RGB24.
enum {
    FRAME_FORMAT_RGB24 = 0,
    FRAME_FORMAT_BGR24 = 1,  // also picture kind 1
    FRAME_FORMAT_BGRA = 2,   // also picture kind 2
    FRAME_FORMAT_RGBA = 3,
    FRAME_FORMAT_RGB565 = 4,
    FRAME_FORMAT_RGB555 = 5,
};

enum { DRAW_ORIGIN_NEAR = 0, DRAW_ORIGIN_FAR = 1 };
enum { DRAW_ALIGN_START = 0, DRAW_ALIGN_END = 1, DRAW_ALIGN_CENTRE = 2 };
enum { DRAW_UNIT_PIXEL = 0, DRAW_UNIT_PERCENT = 1 };
enum { STRETCH_QUALITY_HIGH = 0, STRETCH_QUALITY_NORMAL = 1, STRETCH_QUALITY_LOW = 2 };

// Skin table sizes every drawing operation checks its index against.
enum {
    SKIN_COLOUR_COUNT = 32,
    SKIN_PEN_COUNT = 25,
    SKIN_FONT_COUNT = 22,
    SKIN_PICTURE_COUNT = 250,
    SKIN_PICTURE_NONE = 250,  // "no picture" in callers' tables; never passed to a drawer
};

namespace plat {
class Canvas;
}

// A picture: our own pixel memory. Rows are padded to a multiple of 4 bytes;
// every picture except a frame buffer stores its rows bottom-up (image row y at
// memory row height - 1 - y), frame buffers top-down.
struct _KOV_SPicHandle {
    plat::Canvas* canvas = nullptr;  // drawing surface around bits (owned by the picture's owner record)
    int width = 0;
    int height = 0;  // always positive, whatever the row order
    int kind = 0;    // FRAME_FORMAT_BGR24 (24-bit B,G,R) or FRAME_FORMAT_BGRA (32-bit B,G,R,A)
    int reserved = 0;
    void* bits = nullptr;  // first byte of memory row 0
    int alpha = 0;         // 1: the fourth byte is an opacity that Draw and DrawTransparent blend with
    int stride = 0;        // bytes per memory row
    int topDown = 0;       // 1: memory row y is image row y (frame buffers)
};

// Bytes per memory row of a picture of this kind and width (rows padded to 4 bytes).
inline int PictureRowBytes(int kind, int width) {
    const int bitsPerPixel = kind == FRAME_FORMAT_BGRA ? 32 : 24;
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// Address of image row y of a picture, honouring its row order.
inline unsigned char* PictureRow(const _KOV_SPicHandle* picture, int y) {
    const int memoryRow = picture->topDown ? y : picture->height - 1 - y;
    return static_cast<unsigned char*>(picture->bits) + static_cast<long>(memoryRow) * picture->stride;
}

// Placement of an item inside its parent, per axis: value, origin, align, unit.
struct _KOV_SDrawAxis {
    int value;
    int origin;
    int align;
    int unit;
};

struct _KOV_SDrawPosition {
    _KOV_SDrawAxis x;
    _KOV_SDrawAxis y;
};

// Where an item of width x height goes in a parent of parentWidth x parentHeight.
// A field outside its values raises KOV_EDrawException(DRAW_ERR_ARGUMENT); the x
// result is stored before the y axis is examined.
void CalcDrawPosition(int parentWidth, int parentHeight, const _KOV_SDrawPosition* position, int width, int height,
                      int* x, int* y);

// Adds dx and dy to the values; a nonzero offset on a percent axis raises DRAW_ERR_ARGUMENT.
_KOV_SDrawPosition* OffsetDrawPosition(_KOV_SDrawPosition* position, int dx, int dy);

// The face the movie decoder writes decoded pictures through: a set of frame
// buffers (GetFrameBufferCount).
class KOV_IAvDrawer {
public:
    virtual ~KOV_IAvDrawer() = default;
    virtual void CreateFrameBuffers(int width, int height) = 0;
    virtual void DestroyFrameBuffers() = 0;
    virtual int GetFrameBufferFormat() = 0;
    // Lowest-numbered free buffer, now in use; -1 when all are in use.
    virtual int AcquireFrameBuffer() = 0;
    virtual void ReleaseFrameBuffer(int index) = 0;
    virtual void* GetFrameBufferBits(int index) = 0;
    virtual int CheckFrameBufferIndex(int index) = 0;
    virtual _KOV_SPicHandle* GetFrameBufferPicture(int index) = 0;
    virtual int GetFrameBufferCount() = 0;
    virtual int GetFrameBufferWidth(int index) = 0;
    virtual int GetFrameBufferHeight(int index) = 0;
    virtual void RecreateFrameBuffer(int index, int width, int height) = 0;
};

// The face a panel draws with. The target is the current back buffer or the
// picture set by RedirectTo; coordinates are pixels of the target.
class KOV_IPanelDrawer {
public:
    virtual ~KOV_IPanelDrawer() = default;
    virtual void Attach(int width, int height, int bufferCount) = 0;
    virtual void Detach() = 0;
    virtual void Resize(int width, int height) = 0;
    virtual void NextBuffer() = 0;
    virtual _KOV_SPicHandle* GetCurrentPicture() = 0;
    virtual _KOV_SPicHandle* GetFrontPicture() = 0;
    // Calls read with the front picture while the drawing thread cannot turn
    // it into its target (its NextBuffer waits): a composition reading the
    // pixels sees one whole picture.
    virtual void ReadFront(const std::function<void(_KOV_SPicHandle*)>& read) = 0;
    virtual void ClearWith(int colour) = 0;
    virtual void Clear() = 0;
    virtual _KOV_SPicHandle* LoadPicture(int skinPicture) = 0;
    virtual void ReleasePicture(_KOV_SPicHandle* picture) = 0;
    virtual _KOV_SPicHandle* CreatePicture(int width, int height) = 0;
    virtual void BlitPart(_KOV_SPicHandle* picture, int x, int y, int srcX, int srcY, int width, int height) = 0;
    virtual void DrawAt(_KOV_SPicHandle* picture, const _KOV_SDrawPosition* position) = 0;
    virtual void Stretch(_KOV_SPicHandle* picture, int x, int y, int width, int height) = 0;
    virtual void Draw(_KOV_SPicHandle* picture, int x, int y) = 0;
    virtual void Copy(_KOV_SPicHandle* picture, int x, int y) = 0;
    virtual void DrawParallelogram(_KOV_SPicHandle* picture, const POINT corners[3], int course) = 0;
    virtual void DrawTransparentAt(_KOV_SPicHandle* picture, const _KOV_SDrawPosition* position) = 0;
    virtual void DrawTransparent(_KOV_SPicHandle* picture, int x, int y) = 0;
    virtual void DrawBlended(_KOV_SPicHandle* picture, int x, int y, int alpha) = 0;
    virtual void StretchSmooth(_KOV_SPicHandle* picture, int x, int y, int width, int height) = 0;
    virtual void DrawRotated(_KOV_SPicHandle* picture, const POINT corners[3], int degrees) = 0;
    virtual void Polyline(const POINT* points, int count, int pen) = 0;
    virtual void Polygon(const POINT* points, int count, int colour) = 0;
    virtual void FillRectAlpha(const RECT* rect, int colour, int alpha) = 0;
    virtual void FillRect(const RECT* rect, int colour) = 0;
    virtual void FillBox(int x, int y, int width, int height, int colour) = 0;
    virtual void TextAt(const _KOV_SDrawPosition* position, const wchar_t* text, int font) = 0;
    virtual void TextCentred(int x, int y, int width, int height, const wchar_t* text, int font) = 0;
    virtual void Text(int x, int y, const wchar_t* text, int font) = 0;
    // The shortened text is written back into text, never longer than it was.
    virtual void TextInRect(int x, int y, int width, int height, wchar_t* text, int font) = 0;
    virtual void GetTextExtent(const wchar_t* text, int font, int* width, int* height) = 0;
    virtual void DrawAppIcon(int x, int y) = 0;
    virtual void GetSmallIconSize(int* width, int* height) = 0;
    virtual void SetClip(int x, int y, int width, int height) = 0;
    virtual void ClearClip() = 0;
    virtual void SetStretchQuality(int quality) = 0;
    // Returns 1 when the quality changed, 0 at the end of the range.
    virtual int ToggleStretchQuality(int down) = 0;
    virtual void RedirectTo(_KOV_SPicHandle* picture) = 0;
    virtual void RestoreTarget() = 0;
    virtual void GetTargetSize(int* width, int* height) = 0;
};

// Both faces plus the window surface the owner composes all panels into.
class KOV_IDrawer : public KOV_IAvDrawer, public KOV_IPanelDrawer {
public:
    // window: the platform's handle of the window shown on screen; null cannot
    // give a surface (DRAW_ERR_GET_DC). The surface itself is ordinary memory.
    virtual void CreateWindowSurface(const void* window, int width, int height) = 0;
    virtual _KOV_SPicHandle* GetWindowPicture() = 0;
    virtual void BlitToWindow(_KOV_SPicHandle* picture, int x, int y, int width, int height) = 0;
    // Pixels of the key colour leave the window as it was, except inside
    // opaque (picture coordinates; null for none), which is copied as it is.
    virtual void TransparentBlitToWindow(_KOV_SPicHandle* picture, int x, int y, int width, int height,
                                         const RECT* opaque) = 0;
    virtual void FillWindowRect(int x, int y, int width, int height, int colour) = 0;
    virtual void DrawWindowPolyline(const POINT* points, int count, int pen) = 0;
};
