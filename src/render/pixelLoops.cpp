/*
 * Software pixel loops that blend, key and tint straight in picture memory. ClipToTarget cuts a
 * rectangle down to a span of target pixels plus the matching source start; AlphaBlend,
 * ConstantBlend and ColourWash take such a span ready-made, while KeyedCopy and CoverageBlend
 * compute their own. The blends look their products up in one shared set of tables instead of
 * multiplying for each pixel. Rows are addressed through helpers that honour each picture's row
 * order, so top-down and bottom-up pictures can be mixed.
 */
#include "render/pixelLoops.h"

#include "platform/canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Pixels store blue first while a COLORREF holds red in its low byte, so channels are compared one
// by one. A fourth byte is ignored.
bool IsKey(const unsigned char* pixel, COLORREF key) {
    return pixel[0] == GetBValue(key) && pixel[1] == GetGValue(key) && pixel[2] == GetRValue(key);
}

// KeyedCopy of a picture at its own size between 32-bit pictures: the window
// takes the movie panel this way with every picture, so its opaque part (the
// movie) is a copy of rows and the rest compares whole pixels.
void KeyedRows(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, const PixelSpan& s, COLORREF key,
               const RECT* opaque) {
    // The key rearranged to match a pixel loaded as a little-endian 32-bit number, with blue
    // lowest: pure red, COLORREF 0x0000FF, becomes 0xFF0000.
    const uint32_t keyPixel = GetBValue(key) | (GetGValue(key) << 8) | (GetRValue(key) << 16);
    // Source columns [from, to) of each row, outside the opaque box or inside it.
    auto keyed = [&](unsigned char* out, const unsigned char* in, int from, int to) {
        for (int col = from; col < to; ++col) {
            uint32_t pixel;
            std::memcpy(&pixel, in + col * 4, 4);
            // The mask drops the fourth byte from the comparison, and copying 3 bytes leaves the
            // target's own fourth byte alone.
            if ((pixel & 0xFFFFFF) != keyPixel) std::memcpy(out + (col - s.sx) * 4, &pixel, 3);
        }
    };
    const int cols = s.x1 - s.x0;
    for (int row = s.y0; row < s.y1; ++row) {
        const int srcRow = s.sy + row - s.y0;
        const unsigned char* in = PictureRow(source, srcRow);
        unsigned char* out = PixelAt(target, s.x0, row);
        const bool opaqueRow = opaque && srcRow >= opaque->top && srcRow < opaque->bottom;
        // Splits the row into keyed, opaque and keyed stretches. With s.sx 10, 100 columns and an
        // opaque box from 0 to 50, left is 10 and right 50: 40 columns are copied whole and 50 to
        // 110 are keyed. On a row outside the box both equal the row's end, so the first keyed
        // call covers everything. Clamping right to at least left keeps the copy length from going
        // negative.
        const int left = opaqueRow ? std::clamp<int>(opaque->left, s.sx, s.sx + cols) : s.sx + cols;
        const int right = opaqueRow ? std::clamp<int>(opaque->right, left, s.sx + cols) : s.sx + cols;
        keyed(out, in, s.sx, left);
        // the window shows no fourth byte: the movie is copied whole
        std::memcpy(out + (left - s.sx) * 4, in + left * 4, static_cast<size_t>(right - left) * 4);
        keyed(out, in, right, s.sx + cols);
    }
}

}  // namespace

// Built once on first use, which the language makes thread-safe for a local static, and never
// freed.
const BlendTables& SharedBlendTables() {
    static const BlendTables* tables = [] {
        auto* t = new BlendTables;
        for (int v = 0; v < 256; ++v) {
            for (int a = 0; a < 256; ++a) {
                // S is the source's share and D the target's, both rounded down so that their sum
                // cannot pass 255. For value 200 at opacity 128 they are 100 and 99, so blending a
                // colour onto itself can lose one step.
                t->S[v][a] = static_cast<unsigned char>(static_cast<int>((a / 255.0) * v));
                t->D[v][a] = static_cast<unsigned char>(static_cast<int>(((255 - a) / 255.0) * v));
            }
            // P is scaled in percent: 200 at 50 gives 100.
            for (int w = 0; w <= 100; ++w) t->P[v][w] = static_cast<unsigned char>(v * w / 100);
        }
        return t;
    }();
    return *tables;
}

// What is cut off at the left or top is added to the source start: x = -5 with width 20 gives x0 =
// 0, sx = 5 and x1 = 15. A rectangle wholly outside yields x1 <= x0 or y1 <= y0, on which the
// loops draw nothing. The source's size is not checked here, so the rectangle must fit it when it
// is drawn unscaled.
PixelSpan ClipToTarget(const _KOV_SPicHandle* target, bool useClip, int x, int y, int width, int height) {
    PixelSpan s;
    s.x0 = std::max(x, 0);
    s.y0 = std::max(y, 0);
    s.sx = s.x0 - x;
    s.sy = s.y0 - y;
    s.x1 = std::min(target->width, x + width);
    s.y1 = std::min(target->height, y + height);
    RECT clip;
    if (useClip && target->canvas->GetClip(&clip)) {
        if (clip.left > s.x0) {
            s.sx += clip.left - s.x0;
            s.x0 = clip.left;
        }
        if (clip.top > s.y0) {
            s.sy += clip.top - s.y0;
            s.y0 = clip.top;
        }
        s.x1 = std::min<int>(s.x1, clip.right);
        s.y1 = std::min<int>(s.y1, clip.bottom);
    }
    return s;
}

// The source must be 32-bit, as the loop steps 4 bytes through it. Its colours must not be
// premultiplied, because the S table applies the opacity.
void AlphaBlend(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, const PixelSpan& s) {
    const BlendTables& t = SharedBlendTables();
    const int tb = BytesPerPixel(target);
    for (int row = s.y0; row < s.y1; ++row) {
        unsigned char* out = PixelAt(target, s.x0, row);
        const unsigned char* in = PixelAt(source, s.sx, s.sy + row - s.y0);
        for (int col = s.x0; col < s.x1; ++col, out += tb, in += 4) {
            // Most pixels of a skin picture are wholly clear or wholly opaque:
            // the tables give the target or the source for those.
            const int a = in[3];
            if (a == 255) std::memcpy(out, in, 3);
            else if (a != 0)
                for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(t.S[in[c]][a] + t.D[out[c]][a]);
            // The target takes over the source's opacity even where a clear pixel left its colour
            // alone.
            if (tb == 4) out[3] = static_cast<unsigned char>(a);
        }
    }
}

void ConstantBlend(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, const PixelSpan& s, int alpha,
                   COLORREF key) {
    const BlendTables& t = SharedBlendTables();
    // Only the low 8 bits count, so 256 acts as 0.
    const int a = alpha & 0xFF;
    const int tb = BytesPerPixel(target), sb = BytesPerPixel(source);
    for (int row = s.y0; row < s.y1; ++row) {
        unsigned char* out = PixelAt(target, s.x0, row);
        const unsigned char* in = PixelAt(source, s.sx, s.sy + row - s.y0);
        for (int col = s.x0; col < s.x1; ++col, out += tb, in += sb) {
            // A 32-bit source's fourth byte only decides whether a pixel is skipped; other values
            // do not weaken the blend.
            if (IsKey(in, key) || (sb == 4 && in[3] == 0)) continue;
            for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(t.D[out[c]][a] + t.S[in[c]][a]);
        }
    }
}

void KeyedCopy(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, bool useClip, int x, int y, int width,
               int height, COLORREF key, const RECT* opaque) {
    // Also keeps the scaling below from dividing by zero.
    if (width <= 0 || height <= 0) return;
    const PixelSpan s = ClipToTarget(target, useClip, x, y, width, height);
    if (s.Empty()) return;
    const int tb = BytesPerPixel(target), sb = BytesPerPixel(source);
    // Unscaled 32-bit pairs take the faster row routine, which follows the same key and opaque
    // rules.
    if (width == source->width && height == source->height && tb == 4 && sb == 4)
        return KeyedRows(target, source, s, key, opaque);
    for (int row = s.y0; row < s.y1; ++row) {
        // Nearest-neighbour scaling, measured from the unclipped y so that clipping does not shift
        // the image. Since row - y stays below height, the result stays below the source height:
        // row 51 of 200 reads row 25 of 100.
        const int srcRow = static_cast<int>(static_cast<long long>(row - y) * source->height / height);
        const unsigned char* in = PictureRow(source, srcRow);
        unsigned char* out = PixelAt(target, s.x0, row);
        const bool opaqueRow = opaque && srcRow >= opaque->top && srcRow < opaque->bottom;
        for (int col = s.x0; col < s.x1; ++col, out += tb) {
            const int srcCol = static_cast<int>(static_cast<long long>(col - x) * source->width / width);
            const unsigned char* p = in + srcCol * sb;
            if (!IsKey(p, key) || (opaqueRow && srcCol >= opaque->left && srcCol < opaque->right))
                std::memcpy(out, p, 3);
        }
    }
}

// Opacity 0 keeps the target and 255 replaces it with the colour; a fourth byte is not written.
void ColourWash(_KOV_SPicHandle* target, const PixelSpan& s, COLORREF colour, int alpha) {
    const BlendTables& t = SharedBlendTables();
    const int a = alpha & 0xFF;
    const unsigned char rgb[3] = {GetBValue(colour), GetGValue(colour), GetRValue(colour)};
    const int tb = BytesPerPixel(target);
    for (int row = s.y0; row < s.y1; ++row) {
        unsigned char* out = PixelAt(target, s.x0, row);
        for (int col = s.x0; col < s.x1; ++col, out += tb)
            for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<unsigned char>(t.S[rgb[ch]][a] + t.D[out[ch]][a]);
    }
}

void CoverageBlend(_KOV_SPicHandle* target, const _KOV_SPicHandle* mask, bool useClip, int x, int y, int width,
                   int height, COLORREF colour) {
    const PixelSpan s = ClipToTarget(target, useClip, x, y, width, height);
    if (s.Empty() || !Blendable(target)) return;
    const BlendTables& t = SharedBlendTables();
    const unsigned char rgb[3] = {GetBValue(colour), GetGValue(colour), GetRValue(colour)};
    const int tb = BytesPerPixel(target), mb = BytesPerPixel(mask);
    for (int row = s.y0; row < s.y1; ++row) {
        unsigned char* out = PixelAt(target, s.x0, row);
        const unsigned char* in = PixelAt(mask, s.sx, s.sy + row - s.y0);
        for (int col = s.x0; col < s.x1; ++col, out += tb, in += mb) {
            // Only the mask pixel's first byte is read as coverage. The mask is not scaled, so it
            // must be at least width x height.
            const int a = in[0];
            for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(t.D[out[c]][a] + t.S[rgb[c]][a]);
        }
    }
}
