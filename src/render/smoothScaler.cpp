/*
 * Scales a picture in two steps: it first works out, for each visible target pixel, up to four
 * source pixels and their weights, then sums those pixels channel by channel. The first step is
 * skipped while the sizes and the visible part match those of the previous call, so repeated
 * frames cost only the second. The map is state of the object and is rewritten in place, so one
 * scaler must not be used by two threads at once.
 */
#include "render/smoothScaler.h"

#include "render/pixelLoops.h"

#include <algorithm>
#include <cmath>
#include <new>

bool SmoothScaler::Scale(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, int x, int y, int width, int height) {
    if (!Blendable(source) || !Blendable(target)) return false;
    if (width <= 0 || height <= 0) return true;
    const PixelSpan s = ClipToTarget(target, false, x, y, width, height);
    if (s.Empty()) return true;
    const int clippedWidth = s.x1 - s.x0, clippedHeight = s.y1 - s.y0;
    // The clipped size and offset belong to the key because the map covers only the visible part.
    // The position itself does not: a picture moved without a change in what is visible reuses the
    // map.
    const int key[8] = {source->width, source->height, width, height, clippedWidth, clippedHeight, s.sx, s.sy};
    const int sw = source->width, sh = source->height;
    if (!std::equal(key, key + 8, m_key)) {
        try {
            m_map.assign(static_cast<size_t>(clippedWidth) * clippedHeight, MapEntry{});
        } catch (const std::bad_alloc&) {
            // After a failed allocation the old key must not match again. No real width is -1, so
            // the next call rebuilds the map.
            std::fill(m_key, m_key + 8, -1);
            return false;
        }
        MapEntry* e = m_map.data();
        for (int i = s.sy; i < s.sy + clippedHeight; ++i) {
            const double gy = static_cast<double>(sh) * i / height;
            const int r = static_cast<int>(std::floor(gy));
            const int fy = static_cast<int>((gy - r) * 10);
            for (int j = s.sx; j < s.sx + clippedWidth; ++j, ++e) {
                const double gx = static_cast<double>(sw) * j / width;
                const int c = static_cast<int>(std::floor(gx));
                // The fraction is cut to tenths. Scaling 100 columns to 150, target column 50
                // gives gx = 33.33, so c = 33 and fx = 3: column 33 gets 3 tenths and column 32
                // gets 7.
                const int fx = static_cast<int>((gx - c) * 10);
                auto set = [&](int k, int row, int col, int weight) {
                    e->pixel[k] = row * sw + col;
                    e->weight[k] = weight;
                };
                // Row 0 and column 0 have no neighbour before them, so they use fewer entries. In
                // each branch the weights add up to 100; entries not set keep weight 0 and are
                // skipped when drawing.
                if (r > 0 && c > 0) {
                    set(0, r, c, fy * fx);
                    set(1, r, c - 1, fy * (10 - fx));
                    set(2, r - 1, c, (10 - fy) * fx);
                    set(3, r - 1, c - 1, (10 - fy) * (10 - fx));
                } else if (r > 0) {
                    set(0, r, 0, fy * 10);
                    set(1, r - 1, 0, (10 - fy) * 10);
                } else if (c > 0) {
                    set(0, 0, c, fx * 10);
                    set(1, 0, c - 1, 100 - fx * 10);
                } else {
                    set(0, 0, 0, 100);
                }
            }
        }
        std::copy(key, key + 8, m_key);
    }
    const BlendTables& t = SharedBlendTables();
    const int tb = BytesPerPixel(target);
    // The map is read in the order it was filled, row by row from the top left of the visible
    // part, so e must advance once per target pixel.
    const MapEntry* e = m_map.data();
    for (int row = s.y0; row < s.y1; ++row) {
        unsigned char* out = PixelAt(target, s.x0, row);
        for (int col = s.x0; col < s.x1; ++col, out += tb, ++e) {
            int sum[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                if (e->weight[k] == 0) continue;
                // The source's own row order decides where its image rows are.
                const unsigned char* p = PixelAt(source, e->pixel[k] % sw, e->pixel[k] / sw);
                for (int ch = 0; ch < 3; ++ch) sum[ch] += t.P[p[ch]][e->weight[k]];
            }
            for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<unsigned char>(std::min(sum[ch], 255));
            if (tb == 4) out[3] = 0;
        }
    }
    return true;
}
