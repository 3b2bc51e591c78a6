#pragma once
// Reading and writing the pixels of a drawer's pictures in tests, and a drawer
// to draw with.
#include "render/drawerGdi.h"

#include <gtest/gtest.h>

#include <ostream>

#include "runtime/thrownCode.h"

struct Bgra {
    int b, g, r, a;
    bool operator==(const Bgra&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Bgra& p) {
    return os << "(b" << p.b << " g" << p.g << " r" << p.r << " a" << p.a << ")";
}

// The pixel at image coordinates (x, y); a 24-bit picture's fourth byte is -1.
inline Bgra At(const _KOV_SPicHandle* p, int x, int y) {
    const unsigned char* px = PictureRow(p, y) + x * (p->kind == FRAME_FORMAT_BGRA ? 4 : 3);
    return {px[0], px[1], px[2], p->kind == FRAME_FORMAT_BGRA ? px[3] : -1};
}

inline void Put(_KOV_SPicHandle* p, int x, int y, Bgra v) {
    unsigned char* px = PictureRow(p, y) + x * (p->kind == FRAME_FORMAT_BGRA ? 4 : 3);
    px[0] = static_cast<unsigned char>(v.b);
    px[1] = static_cast<unsigned char>(v.g);
    px[2] = static_cast<unsigned char>(v.r);
    if (p->kind == FRAME_FORMAT_BGRA) px[3] = static_cast<unsigned char>(v.a);
}

inline void FillAll(_KOV_SPicHandle* p, Bgra v) {
    for (int y = 0; y < p->height; ++y)
        for (int x = 0; x < p->width; ++x) Put(p, x, y, v);
}

inline Bgra Rgb(COLORREF c, int a) { return {GetBValue(c), GetGValue(c), GetRValue(c), a}; }

inline int DrawCodeOf(const std::function<void()>& call) { return ThrownCode<KOV_EDrawException>(call); }

class DrawerFixture : public ::testing::Test {
protected:
    KOV_CDrawerGdi d;
};
