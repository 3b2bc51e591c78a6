// Bilinear scaling in tenths, the drawer's smooth stretch at normal quality.
#pragma once

#include "render/panelDrawerInterface.h"

#include <vector>

class SmoothScaler {
public:
    // Draws the whole source scaled to width x height at (x, y) on the target
    // (not clipped by its clip rectangle); false when either picture's pixels
    // are of a kind the loops do not read, or memory for the map is short.
    bool Scale(_KOV_SPicHandle* target, const _KOV_SPicHandle* source, int x, int y, int width, int height);

private:
    struct MapEntry {
        int pixel[4];
        int weight[4];
    };

    // The interpolation map is kept while the sizes stay the same (a movie at
    // a fixed panel size builds it once): the key holds the sizes it was built for.
    std::vector<MapEntry> m_map;
    int m_key[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};
