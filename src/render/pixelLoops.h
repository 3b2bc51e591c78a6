// The drawer's own pixel loops: what Cairo does not do for pictures in the
// Windows layout (unpremultiplied alpha, key colour, colour washes by table).
#pragma once

#include "platform/winTypes.h"
#include "render/panelDrawerInterface.h"

// Byte tables that replace every multiplication in the blending loops:
// S[v][a] = v * a / 255, D[v][a] = v * (255 - a) / 255 (both truncated, so
// S + D never exceeds v) and P[v][w] = v * w / 100 for weights in percent.
struct BlendTables {
    unsigned char S[256][256];
    unsigned char D[256][256];
    unsigned char P[256][101];
};

// The process's tables, built on first use (from any thread).
const BlendTables& SharedBlendTables();

inline int BytesPerPixel(const _KOV_SPicHandle* picture) { return picture->kind == FRAME_FORMAT_BGRA ? 4 : 3; }

inline unsigned char* PixelAt(const _KOV_SPicHandle* picture, int x, int y) {
    return PictureRow(picture, y) + x * BytesPerPixel(picture);
}

// Whether the loops can read or write the picture's pixels.
inline bool Blendable(const _KOV_SPicHandle* picture) {
    return picture->kind == FRAME_FORMAT_BGR24 || picture->kind == FRAME_FORMAT_BGRA;
}

// The part of a destination box that lies on the target (and inside its clip
// rectangle when the drawer has set one), with the matching source offsets.
struct PixelSpan {
    int x0, y0, x1, y1;  // target columns x0..x1-1, rows y0..y1-1
    int sx, sy;          // source position of (x0, y0)
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

PixelSpan ClipToTarget(const _KOV_SPicHandle* target, bool useClip, int x, int y, int width, int height);

// Per-pixel alpha: the source's fourth byte is the opacity.
void AlphaBlend(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, const PixelSpan& s);

// The source mixed in at a constant opacity (0-255), leaving out its pixels of
// the key colour and, for a 32-bit source, those of opacity 0.
void ConstantBlend(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, const PixelSpan& s, int alpha, COLORREF key);

// Every source pixel that is not the key colour, scaled by nearest pixel from
// the whole source onto width x height at (x, y).
// Pixels of the key colour are left out, except inside opaque (source
// coordinates, when given).
void KeyedCopy(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, bool useClip, int x, int y, int width,
               int height, COLORREF key, const RECT* opaque = nullptr);

// Mixes a colour into the span at a constant opacity (0-255).
void ColourWash(_KOV_SPicHandle* target, const PixelSpan& s, COLORREF colour, int alpha);

// Mixes a colour into the box by a coverage mask (the blue byte of mask).
void CoverageBlend(_KOV_SPicHandle* target, const _KOV_SPicHandle* mask, bool useClip, int x, int y, int width,
                   int height, COLORREF colour);
