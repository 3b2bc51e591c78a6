#include "render/drawerGdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>

#include "runtime/thrownCode.h"

namespace {

struct Bgra {
    int b, g, r, a;
    bool operator==(const Bgra&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Bgra& p) {
    return os << "(b" << p.b << " g" << p.g << " r" << p.r << " a" << p.a << ")";
}

Bgra At(const _KOV_SPicHandle* p, int x, int y) {
    const unsigned char* px = PictureRow(p, y) + x * (p->kind == FRAME_FORMAT_BGRA ? 4 : 3);
    return {px[0], px[1], px[2], p->kind == FRAME_FORMAT_BGRA ? px[3] : -1};
}

void Put(_KOV_SPicHandle* p, int x, int y, Bgra v) {
    unsigned char* px = PictureRow(p, y) + x * (p->kind == FRAME_FORMAT_BGRA ? 4 : 3);
    px[0] = static_cast<unsigned char>(v.b);
    px[1] = static_cast<unsigned char>(v.g);
    px[2] = static_cast<unsigned char>(v.r);
    if (p->kind == FRAME_FORMAT_BGRA) px[3] = static_cast<unsigned char>(v.a);
}

void FillAll(_KOV_SPicHandle* p, Bgra v) {
    for (int y = 0; y < p->height; ++y)
        for (int x = 0; x < p->width; ++x) Put(p, x, y, v);
}

Bgra Rgb(COLORREF c, int a) { return {GetBValue(c), GetGValue(c), GetRValue(c), a}; }

const auto CodeOf = ThrownCode<KOV_EDrawException>;

class Drawer : public ::testing::Test {
protected:
    KOV_CDrawerGdi d;
};

// ---------------------------------------------------------------- frame buffers

TEST_F(Drawer, FrameBuffersAreAcquiredLowestFirstAndChecked) {
    d.CreateFrameBuffers(6, 4);
    EXPECT_EQ(FRAME_FORMAT_BGRA, d.GetFrameBufferFormat());
    EXPECT_EQ(3, d.GetFrameBufferCount());
    EXPECT_EQ(0, d.AcquireFrameBuffer());
    EXPECT_EQ(1, d.AcquireFrameBuffer());
    EXPECT_EQ(2, d.AcquireFrameBuffer());
    EXPECT_EQ(-1, d.AcquireFrameBuffer());
    d.ReleaseFrameBuffer(1);
    EXPECT_EQ(1, d.AcquireFrameBuffer());
    for (int bad : {-1, 3}) {
        EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.ReleaseFrameBuffer(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.GetFrameBufferBits(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.GetFrameBufferPicture(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.GetFrameBufferWidth(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.GetFrameBufferHeight(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.CheckFrameBufferIndex(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.RecreateFrameBuffer(bad, 2, 2); }));
    }
    const _KOV_SPicHandle* p = d.GetFrameBufferPicture(0);
    EXPECT_EQ(1, p->topDown);
    EXPECT_EQ(0, p->alpha);
    EXPECT_EQ(64, p->stride) << "a frame buffer's rows start on 64 bytes, for the decoder's converter";
    EXPECT_EQ(p->bits, d.GetFrameBufferBits(0));
}

TEST_F(Drawer, RecreatingKeepsTheInUseMarkAndASecondSetReplacesTheFirst) {
    EXPECT_EQ(nullptr, d.GetFrameBufferPicture(0));
    d.CreateFrameBuffers(4, 4);
    EXPECT_EQ(0, d.AcquireFrameBuffer());
    d.RecreateFrameBuffer(0, 8, 2);
    EXPECT_EQ(8, d.GetFrameBufferWidth(0));
    EXPECT_EQ(2, d.GetFrameBufferHeight(0));
    EXPECT_EQ(1, d.AcquireFrameBuffer()) << "buffer 0 stays in use";
    // A second creation frees the first set (AddressSanitizer reports a leak otherwise) and starts free.
    d.CreateFrameBuffers(3, 3);
    EXPECT_EQ(3, d.GetFrameBufferWidth(2));
    EXPECT_EQ(0, d.AcquireFrameBuffer());
    EXPECT_EQ(DRAW_ERR_FRAME_BUFFER, CodeOf([&] { d.CreateFrameBuffers(0, 5); }));
    d.DestroyFrameBuffers();
    EXPECT_EQ(nullptr, d.GetFrameBufferPicture(1));
}

TEST_F(Drawer, ASetOfTheSameSizeIsKeptWithItsPicturesAndStartsFree) {
    d.CreateFrameBuffers(4, 4);
    auto firstByte = [&](int i) { return static_cast<unsigned char*>(d.GetFrameBufferBits(i)); };
    for (int i = 0; i < 3; ++i) {
        *firstByte(i) = static_cast<unsigned char>(0x5A + i);
        EXPECT_EQ(i, d.AcquireFrameBuffer());
    }
    d.RecreateFrameBuffer(1, 2, 2);
    d.CreateFrameBuffers(4, 4);
    EXPECT_EQ(0x5A, *firstByte(0)) << "kept, not made again";
    EXPECT_EQ(0x5C, *firstByte(2));
    EXPECT_EQ(0, *firstByte(1)) << "made again at the asked size";
    EXPECT_EQ(4, d.GetFrameBufferWidth(1));
    EXPECT_EQ(0, d.AcquireFrameBuffer()) << "every buffer starts free";
}

// ---------------------------------------------------------------- back buffers and target

TEST_F(Drawer, FrontAndCurrentPicturesFollowTheBuffers) {
    d.Attach(4, 4, 1);
    EXPECT_EQ(d.GetFrontPicture(), d.GetCurrentPicture());
    d.Attach(4, 4, 2);
    _KOV_SPicHandle* first = d.GetCurrentPicture();
    d.NextBuffer();
    EXPECT_NE(first, d.GetCurrentPicture());
    EXPECT_EQ(first, d.GetFrontPicture());
    d.NextBuffer();
    EXPECT_EQ(first, d.GetCurrentPicture());

    _KOV_SPicHandle* other = d.CreatePicture(3, 3);
    d.RedirectTo(other);
    EXPECT_EQ(other, d.GetCurrentPicture());
    int w = 0, h = 0;
    d.GetTargetSize(&w, nullptr);
    d.GetTargetSize(nullptr, &h);
    EXPECT_EQ(3, w);
    EXPECT_EQ(3, h);
    d.RestoreTarget();
    EXPECT_EQ(first, d.GetCurrentPicture());
    d.RedirectTo(other);
    d.Resize(5, 6);
    EXPECT_NE(other, d.GetCurrentPicture()) << "a resize makes buffer 0 the target";
    EXPECT_EQ(5, d.GetCurrentPicture()->width);
    d.NextBuffer();
    EXPECT_EQ(6, d.GetCurrentPicture()->height) << "the count of two is kept";
    EXPECT_NE(d.GetFrontPicture(), d.GetCurrentPicture());
    d.ReleasePicture(other);
    d.Detach();
    EXPECT_EQ(nullptr, d.GetFrontPicture());
}

TEST_F(Drawer, StretchQualitySteps) {
    d.Attach(4, 4, 1);
    EXPECT_EQ(STRETCH_QUALITY_HIGH, d.GetStretchQuality());
    struct Step {
        int down, changed, quality;
    };
    const Step steps[] = {{1, 0, 0}, {0, 1, 1}, {0, 1, 2}, {0, 0, 2}, {1, 1, 1}, {1, 1, 0}};
    for (const auto& s : steps) {
        EXPECT_EQ(s.changed, d.ToggleStretchQuality(s.down));
        EXPECT_EQ(s.quality, d.GetStretchQuality());
    }
}

TEST_F(Drawer, PendingStretchModeIsAppliedOncePerBackBuffer) {
    d.Attach(8, 8, 2);
    _KOV_SPicHandle* src = d.CreatePicture(2, 2);
    d.SetStretchQuality(STRETCH_QUALITY_LOW);
    const plat::Canvas* c0 = d.GetCurrentPicture()->canvas;
    EXPECT_EQ(plat::StretchFilter::Smooth, c0->Filter());
    d.StretchSmooth(src, 0, 0, 4, 4);
    EXPECT_EQ(plat::StretchFilter::Nearest, c0->Filter());
    d.NextBuffer();
    const plat::Canvas* c1 = d.GetCurrentPicture()->canvas;
    d.StretchSmooth(src, 0, 0, 4, 4);
    EXPECT_EQ(plat::StretchFilter::Nearest, c1->Filter());
    // Nothing is pending any more: a filter set by hand stays.
    const_cast<plat::Canvas*>(c1)->SetFilter(plat::StretchFilter::Smooth);
    d.StretchSmooth(src, 0, 0, 4, 4);
    EXPECT_EQ(plat::StretchFilter::Smooth, c1->Filter());
    d.ReleasePicture(src);
}

TEST_F(Drawer, WindowSurfaceIsReplacedAndNeedsAWindow) {
    EXPECT_EQ(nullptr, d.GetWindowPicture());
    EXPECT_EQ(DRAW_ERR_GET_DC, CodeOf([&] { d.CreateWindowSurface(nullptr, 10, 10); }));
    int window = 0;
    d.CreateWindowSurface(&window, 10, 10);
    EXPECT_EQ(10, d.GetWindowPicture()->width);
    d.CreateWindowSurface(&window, 20, 5);
    EXPECT_EQ(20, d.GetWindowPicture()->width);
    EXPECT_EQ(5, d.GetWindowPicture()->height);
    d.FillWindowRect(0, 0, 20, 5, 2);
    EXPECT_EQ(Rgb(g_SkinColours[2].colour, At(d.GetWindowPicture(), 3, 3).a), At(d.GetWindowPicture(), 3, 3));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.FillWindowRect(0, 0, 1, 1, 32); }));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.DrawWindowPolyline(nullptr, 0, 25); }));
}

// ---------------------------------------------------------------- pictures and blends

TEST_F(Drawer, CreatedPicturesHoldTheKeyColour) {
    _KOV_SPicHandle* p = d.CreatePicture(10, 4);
    EXPECT_EQ(FRAME_FORMAT_BGRA, p->kind);
    EXPECT_EQ(0, p->alpha);
    EXPECT_EQ(0, p->topDown);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) {
            const Bgra v = At(p, x, y);
            ASSERT_EQ(255, v.b);
            ASSERT_EQ(0, v.g);
            ASSERT_EQ(255, v.r);
        }
    d.ReleasePicture(p);
    d.ReleasePicture(nullptr);
    EXPECT_EQ(DRAW_ERR_CREATE, CodeOf([&] { d.CreatePicture(0, 4); }));
    EXPECT_EQ(DRAW_ERR_CREATE, CodeOf([&] { d.CreatePicture(4, -4); })) << "pictures are never top-down";
}

// A 4 x 4 target and a 4 x 4 source whose pixels carry the case's values.
struct BlendCase {
    const char* what;
    int sourceAlphaFlag;
    Bgra source;
    Bgra target;
    Bgra expected;
};

TEST_F(Drawer, PerPixelAlphaBlendsByTable) {
    d.Attach(4, 4, 1);
    const BlendCase cases[] = {
        {"alpha 0 leaves the target", 1, {10, 20, 30, 0}, {100, 110, 120, 7}, {100, 110, 120, 0}},
        {"alpha 255 replaces it", 1, {10, 20, 30, 255}, {100, 110, 120, 7}, {10, 20, 30, 255}},
        {"alpha 128 mixes",
         1,
         {200, 0, 255, 128},
         {0, 200, 255, 0},
         {int(128 / 255.0 * 200), int(127 / 255.0 * 200), int(128 / 255.0 * 255) + int(127 / 255.0 * 255), 128}},
        {"no alpha flag copies", 0, {10, 20, 30, 0}, {100, 110, 120, 7}, {10, 20, 30, -2}},
    };
    for (const auto& c : cases) {
        _KOV_SPicHandle* src = d.CreatePicture(4, 4);
        src->alpha = c.sourceAlphaFlag;
        FillAll(src, c.source);
        FillAll(d.GetCurrentPicture(), c.target);
        d.Draw(src, 0, 0);
        Bgra got = At(d.GetCurrentPicture(), 2, 1);
        Bgra want = c.expected;
        if (want.a == -2) want.a = got.a;  // a plain copy's fourth byte is not specified
        EXPECT_EQ(want, got) << c.what;
        d.ReleasePicture(src);
    }
}

TEST_F(Drawer, ConstantAlphaSkipsKeyAndClearPixels) {
    d.Attach(4, 4, 1);
    _KOV_SPicHandle* src = d.CreatePicture(4, 4);  // key colour everywhere
    Put(src, 1, 1, {200, 100, 0, 255});
    Put(src, 2, 2, {200, 100, 0, 0});  // fourth byte 0: skipped
    FillAll(d.GetCurrentPicture(), {0, 0, 0, 9});
    d.DrawBlended(src, 0, 0, 128);
    EXPECT_EQ((Bgra{0, 0, 0, 9}), At(d.GetCurrentPicture(), 0, 0)) << "key colour skipped";
    EXPECT_EQ((Bgra{100, 50, 0, 9}), At(d.GetCurrentPicture(), 1, 1)) << "mixed, fourth byte untouched";
    EXPECT_EQ((Bgra{0, 0, 0, 9}), At(d.GetCurrentPicture(), 2, 2));
    d.DrawBlended(src, 0, 0, 256);  // only the low byte counts: 0
    EXPECT_EQ((Bgra{100, 50, 0, 9}), At(d.GetCurrentPicture(), 1, 1));
    d.ReleasePicture(src);
}

TEST_F(Drawer, ColourWashAndKeyedCopy) {
    d.Attach(4, 4, 1);
    FillAll(d.GetCurrentPicture(), {40, 40, 40, 0});
    const RECT all{0, 0, 4, 4};
    d.FillRectAlpha(&all, 2, 0);
    EXPECT_EQ((Bgra{40, 40, 40, 0}), At(d.GetCurrentPicture(), 3, 3));
    d.FillRectAlpha(&all, 2, 255);
    EXPECT_EQ(Rgb(g_SkinColours[2].colour, 0), At(d.GetCurrentPicture(), 3, 3));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.FillRectAlpha(&all, 32, 5); }));

    _KOV_SPicHandle* src = d.CreatePicture(4, 4);
    Put(src, 0, 0, {1, 2, 3, 0});
    FillAll(d.GetCurrentPicture(), {9, 9, 9, 0});
    d.DrawTransparent(src, 0, 0);
    EXPECT_EQ((Bgra{1, 2, 3, 0}), At(d.GetCurrentPicture(), 0, 0));
    EXPECT_EQ((Bgra{9, 9, 9, 0}), At(d.GetCurrentPicture(), 1, 0)) << "key colour left out";
    d.ReleasePicture(src);
}

// The window takes a keyed panel (the movie's) at its own size or scaled, with
// the opaque box (the movie picture, source coordinates) copied whole. Every
// window pixel is checked against the rule: the nearest source pixel, unless
// it is the key colour outside the box.
TEST_F(Drawer, KeyedPanelsReachTheWindowWholeInTheirOpaqueBox) {
    struct Case {
        const char* what;
        int x, y, width, height;
        RECT opaque;  // empty: none
    };
    const Case cases[] = {
        {"own size", 1, 1, 6, 4, {1, 1, 5, 3}},
        {"own size without a box", 1, 1, 6, 4, {}},
        {"own size, cut at the window's edges", -2, -1, 6, 4, {1, 0, 6, 4}},
        {"own size, the box wider than the panel", 3, 2, 6, 4, {-3, 1, 9, 2}},
        {"scaled", 0, 0, 12, 8, {1, 1, 5, 3}},
    };
    int window = 0;
    d.CreateWindowSurface(&window, 8, 6);
    _KOV_SPicHandle* panel = d.CreatePicture(6, 4);  // the key colour everywhere
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            if ((x + y) % 3) Put(panel, x, y, {x * 10, y * 10, 7, 1});
    for (const Case& c : cases) {
        _KOV_SPicHandle* w = d.GetWindowPicture();
        FillAll(w, {9, 9, 9, 0});
        const bool boxed = c.opaque.right > c.opaque.left;
        d.TransparentBlitToWindow(panel, c.x, c.y, c.width, c.height, boxed ? &c.opaque : nullptr);
        for (int y = 0; y < w->height; ++y)
            for (int x = 0; x < w->width; ++x) {
                Bgra want{9, 9, 9, 0};
                const int i = x - c.x, j = y - c.y;
                if (i >= 0 && j >= 0 && i < c.width && j < c.height) {
                    const int sx = i * 6 / c.width, sy = j * 4 / c.height;
                    const bool inBox = boxed && sx >= c.opaque.left && sx < c.opaque.right && sy >= c.opaque.top &&
                                       sy < c.opaque.bottom;
                    const Bgra p = At(panel, sx, sy);
                    if (inBox || !(p.b == 255 && p.g == 0 && p.r == 255)) want = {p.b, p.g, p.r, 0};
                }
                Bgra got = At(w, x, y);
                got.a = 0;  // the window shows no fourth byte
                ASSERT_EQ(want, got) << c.what << " at " << x << "," << y;
            }
    }
    d.ReleasePicture(panel);
}

TEST_F(Drawer, OwnLoopsClipAtNegativeOffsetsTheRightEdgeAndTheClipRectangle) {
    d.Attach(6, 3, 1);
    _KOV_SPicHandle* src = d.CreatePicture(8, 1);
    src->alpha = 1;
    for (int x = 0; x < 8; ++x) Put(src, x, 0, {x * 10, 0, 0, 255});
    FillAll(d.GetCurrentPicture(), {0, 0, 0, 0});
    d.Draw(src, -5, 0);
    EXPECT_EQ(50, At(d.GetCurrentPicture(), 0, 0).b) << "the 5 leftmost columns are lost";
    EXPECT_EQ(70, At(d.GetCurrentPicture(), 2, 0).b);
    EXPECT_EQ(0, At(d.GetCurrentPicture(), 3, 0).b);

    d.Draw(src, 0, 1);
    EXPECT_EQ(50, At(d.GetCurrentPicture(), 5, 1).b) << "cut at the target width";

    d.SetClip(2, 2, 2, 1);
    d.Draw(src, 0, 2);
    EXPECT_EQ(0, At(d.GetCurrentPicture(), 1, 2).b);
    EXPECT_EQ(20, At(d.GetCurrentPicture(), 2, 2).b);
    EXPECT_EQ(30, At(d.GetCurrentPicture(), 3, 2).b);
    EXPECT_EQ(0, At(d.GetCurrentPicture(), 4, 2).b);
    // Cairo operations honour the same clip.
    d.FillBox(0, 0, 6, 3, 14);
    EXPECT_EQ(10, At(d.GetCurrentPicture(), 1, 1).b) << "outside the clip";
    EXPECT_EQ(15, At(d.GetCurrentPicture(), 2, 2).b);
    d.ClearClip();
    d.FillBox(0, 0, 6, 3, 14);
    EXPECT_EQ(15, At(d.GetCurrentPicture(), 0, 0).b);
    d.ReleasePicture(src);
}

TEST_F(Drawer, ThinLinesLeaveOutTheirEndPoint) {
    d.Attach(10, 10, 1);
    d.ClearWith(15);  // white
    const POINT across[] = {{1, 2}, {6, 2}};
    d.Polyline(across, 2, 4);  // PANEL_EDGE_1, black, 1 pixel
    for (int x = 1; x < 6; ++x) EXPECT_EQ(0, At(d.GetCurrentPicture(), x, 2).r) << x;
    EXPECT_EQ(255, At(d.GetCurrentPicture(), 6, 2).r) << "end point left out";
    EXPECT_EQ(255, At(d.GetCurrentPicture(), 1, 3).r) << "one pixel wide";
    const POINT down[] = {{8, 1}, {8, 5}};
    d.Polyline(down, 2, 4);
    EXPECT_EQ(0, At(d.GetCurrentPicture(), 8, 4).r);
    EXPECT_EQ(255, At(d.GetCurrentPicture(), 8, 5).r);
    EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.Polyline(across, 2, 25); }));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.FillBox(0, 0, 1, 1, 32); }));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.Polygon(across, 2, 32); }));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.ClearWith(-1); }));

    const POINT square[] = {{2, 6}, {5, 6}, {5, 9}, {2, 9}};
    d.Polygon(square, 4, 4);
    EXPECT_EQ(Rgb(g_SkinColours[4].colour, 0).r, At(d.GetCurrentPicture(), 2, 6).r);
    EXPECT_EQ(Rgb(g_SkinColours[4].colour, 0).g, At(d.GetCurrentPicture(), 4, 8).g);
    EXPECT_EQ(255, At(d.GetCurrentPicture(), 5, 6).g) << "no outline past the right edge";
}

TEST_F(Drawer, CopiesStretchesAndParallelogramsKeepImageOrientation) {
    d.Attach(8, 8, 1);
    d.Clear();
    _KOV_SPicHandle* src = d.CreatePicture(2, 2);
    Put(src, 0, 0, {10, 0, 0, 0});
    Put(src, 1, 0, {20, 0, 0, 0});
    Put(src, 0, 1, {30, 0, 0, 0});
    Put(src, 1, 1, {40, 0, 0, 0});
    d.Copy(src, 1, 1);
    EXPECT_EQ(10, At(d.GetCurrentPicture(), 1, 1).b);
    EXPECT_EQ(40, At(d.GetCurrentPicture(), 2, 2).b);
    d.BlitPart(src, 5, 5, 1, 1, 1, 1);
    EXPECT_EQ(40, At(d.GetCurrentPicture(), 5, 5).b);
    d.SetStretchQuality(STRETCH_QUALITY_LOW);
    d.Stretch(src, 4, 0, 4, 4);  // nearest: 2 x 2 blocks (the back buffer's filter is applied lazily)
    d.DrawRotated(src, (const POINT[]){{4, 0}, {8, 0}, {4, 4}}, 0);
    EXPECT_EQ(10, At(d.GetCurrentPicture(), 5, 1).b);
    EXPECT_EQ(40, At(d.GetCurrentPicture(), 6, 3).b);
    // Half a turn through the corners mirrors both axes.
    d.DrawRotated(src, (const POINT[]){{4, 4}, {0, 4}, {4, 0}}, 180);
    EXPECT_EQ(40, At(d.GetCurrentPicture(), 0, 0).b);
    EXPECT_EQ(10, At(d.GetCurrentPicture(), 3, 3).b);
    // A quarter turn: upper-left corner at the top right.
    const POINT turned[] = {{8, 4}, {8, 8}, {4, 4}};
    d.DrawParallelogram(src, turned, 90);
    EXPECT_EQ(10, At(d.GetCurrentPicture(), 7, 4).b);
    EXPECT_EQ(30, At(d.GetCurrentPicture(), 4, 4).b);
    EXPECT_EQ(40, At(d.GetCurrentPicture(), 4, 7).b);
    d.ReleasePicture(src);
}

// Source pixel (row, column) of a 2 x 2 frame buffer, one distinct blue value each.
constexpr int kFrame[2][2] = {{0, 100}, {200, 40}};

void CheckSmoothCase(KOV_CDrawerGdi& d, _KOV_SPicHandle* source) {
    d.StretchSmooth(source, 0, 0, 4, 4);
    const _KOV_SPicHandle* t = d.GetCurrentPicture();
    EXPECT_EQ(kFrame[0][0], At(t, 0, 0).b);
    EXPECT_EQ(kFrame[0][0], At(t, 1, 1).b);
    EXPECT_EQ(kFrame[0][0], At(t, 2, 2).b);
    EXPECT_EQ((kFrame[0][0] + kFrame[0][1] + kFrame[1][0] + kFrame[1][1]) / 4, At(t, 3, 3).b);
    EXPECT_EQ(kFrame[0][1] / 2 + kFrame[0][0] / 2, At(t, 3, 0).b) << "row 0, column 3";
    EXPECT_EQ(0, At(t, 3, 3).a);
}

TEST_F(Drawer, StretchSmoothInterpolatesInTenthsAndHonoursRowOrder) {
    d.Attach(4, 4, 1);
    d.SetStretchQuality(STRETCH_QUALITY_NORMAL);
    d.CreateFrameBuffers(2, 2);
    _KOV_SPicHandle* frame = d.GetFrameBufferPicture(0);
    _KOV_SPicHandle* bottomUp = d.CreatePicture(2, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            Put(frame, c, r, {kFrame[r][c], 0, 0, 0});
            Put(bottomUp, c, r, {kFrame[r][c], 0, 0, 0});
        }
    CheckSmoothCase(d, frame);
    CheckSmoothCase(d, frame);  // the map is reused
    CheckSmoothCase(d, bottomUp);
    // Off the target's edges nothing is written out of bounds (AddressSanitizer).
    d.StretchSmooth(frame, -3, 2, 9, 9);
    d.ReleasePicture(bottomUp);
}

// ---------------------------------------------------------------- text

TEST_F(Drawer, TextExtentsAndBoxes) {
    d.Attach(600, 40, 1);
    d.ClearWith(15);
    int w = 0, h = 0;
    d.GetTextExtent(L"Travisk 12:34", 13, &w, &h);
    EXPECT_GT(w, 40);
    EXPECT_GE(h, 12);
    EXPECT_LE(h, 20);
    d.GetTextExtent(L"x", 13, nullptr, nullptr);
    EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.Text(0, 0, L"x", 22); }));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, CodeOf([&] { d.GetTextExtent(L"x", 22, &w, &h); }));

    // Black text on white: something dark lands inside the measured box, nothing outside.
    d.Text(10, 10, L"Travisk", 13);
    int textW = 0, textH = 0;
    d.GetTextExtent(L"Travisk", 13, &textW, &textH);
    int dark = 0, outside = 0;
    const _KOV_SPicHandle* t = d.GetCurrentPicture();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 600; ++x) {
            const bool inBox = x >= 10 && x < 10 + textW && y >= 10 && y < 10 + textH;
            if (At(t, x, y).r < 128) (inBox ? dark : outside)++;
        }
    EXPECT_GT(dark, 20);
    EXPECT_EQ(0, outside);

    // A string much wider than the work picture still draws.
    std::wstring wide(120, L'W');
    d.ClearWith(15);
    d.Text(0, 0, wide.c_str(), 17);
    EXPECT_LT(At(t, 590, 10).r + At(t, 595, 12).r + At(t, 585, 8).r, 3 * 255);
}

TEST_F(Drawer, EllipsisIsNeverWrittenBackLongerThanTheText) {
    d.Attach(200, 30, 1);
    wchar_t longText[] = L"0123456789ABCDEFGHIJ";
    d.TextInRect(0, 0, 60, 30, longText, 1);
    const std::wstring shortened = longText;
    EXPECT_LT(shortened.size(), 20u);
    EXPECT_EQ(L"...", shortened.substr(shortened.size() - 3));
    int w = 0;
    d.GetTextExtent(longText, 1, &w, nullptr);
    EXPECT_LE(w, 60);

    wchar_t tiny[] = L"AB";
    wchar_t guard[] = L"Z";
    d.TextInRect(0, 0, 2, 30, tiny, 1);
    EXPECT_STREQ(L"AB", tiny) << "\"...\" does not fit the caller's 2 characters";
    EXPECT_STREQ(L"Z", guard);

    wchar_t fits[] = L"OK";
    d.TextInRect(0, 0, 150, 30, fits, 1);
    EXPECT_STREQ(L"OK", fits);
}

// A white 24-bit picture of the drawer's, made through the in-memory
// bitmap-file path.
_KOV_SPicHandle* WhiteTwentyFourBitPicture(KOV_CDrawerGdi& d, int width, int height) {
    const int rowBytes = PictureRowBytes(FRAME_FORMAT_BGR24, width);
    std::vector<unsigned char> bmp(54 + rowBytes * height, 255);
    std::fill(bmp.begin(), bmp.begin() + 54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    auto le32 = [&](int at, int v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    le32(10, 54);
    le32(14, 40);
    le32(18, width);
    le32(22, height);
    bmp[26] = 1;
    bmp[28] = 24;
    le32(30, 0);
    le32(34, rowBytes * height);
    _KOV_SSkinImage row{
        SKIN_IMAGE_FORMAT_BITMAP, SKIN_IMAGE_STORAGE_MEMORY, 0, bmp.data(), static_cast<int>(bmp.size()), "T"};
    return d.LoadPictureFromRow(row);
}

TEST_F(Drawer, TwentyFourBitTargetsGetTextWithoutTheWorkPicture) {
    d.Attach(4, 4, 1);
    _KOV_SPicHandle* p = nullptr;
    ASSERT_EQ(-1, CodeOf([&] { p = WhiteTwentyFourBitPicture(d, 80, 20); }));
    EXPECT_EQ(FRAME_FORMAT_BGR24, p->kind);
    d.RedirectTo(p);
    EXPECT_EQ(-1, CodeOf([&] { d.Text(2, 2, L"漢字", 13); }));
    int dark = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x) dark += At(p, x, y).r < 128;
    EXPECT_GT(dark, 10);
    d.RestoreTarget();
    d.ReleasePicture(p);
}

// Every way of drawing a label on a 32-bit target (smoothed) and on a 24-bit
// one (sharp), the sharp one first or last: the bytes of both pictures.
std::vector<unsigned char> DrawnLabels(KOV_CDrawerGdi& d, bool sharpFirst) {
    d.Attach(320, 120, 1);
    _KOV_SPicHandle* sharp = WhiteTwentyFourBitPicture(d, 320, 120);
    auto labels = [&] {
        d.ClearWith(15);
        for (int font : {1, 13, 17}) {
            const _KOV_SDrawPosition place{{10, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL},
                                           {50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT}};
            d.TextAt(&place, L"00:12:34", font);
            d.Text(5, 5 + font, L"Travisk 漢字 km/h", font);
            d.TextCentred(0, 80, 320, 40, L"Speed 123", font);
            wchar_t clipped[] = L"A label too long for its box";
            d.TextInRect(200, 30, 90, 20, clipped, font);
        }
    };
    for (bool sharpNow : {sharpFirst, !sharpFirst}) {
        if (sharpNow) d.RedirectTo(sharp);
        labels();
        if (sharpNow) d.RestoreTarget();
    }
    std::vector<unsigned char> bytes;
    for (const _KOV_SPicHandle* p :
         {static_cast<const _KOV_SPicHandle*>(d.GetCurrentPicture()), static_cast<const _KOV_SPicHandle*>(sharp)}) {
        const auto* first = static_cast<const unsigned char*>(p->bits);
        bytes.insert(bytes.end(), first, first + p->stride * p->height);
    }
    d.ReleasePicture(sharp);
    return bytes;
}

// Labels come out the same drawn first or again, and whichever mode came
// first on the drawer.
// A drawer keeps the text it drew: each label, drawn after others that share
// its text, font or box (fonts 1 and 2 differ only in weight), is the one a
// drawer that never drew text makes.
TEST_F(Drawer, AKeptTextIsTheOneDrawnFresh) {
    struct Label {
        const wchar_t* text;
        int font, x, y, width, height;  // width 0: Text at (x, y), else TextInRect
    };
    const Label labels[] = {
        {L"1.0", 1, 4, 4, 0, 0},    {L"1.0", 13, 4, 4, 0, 0},      {L"1.0", 1, 4, 4, 60, 20},
        {L"1.0", 2, 4, 4, 60, 20},  {L"1.0", 2, 4, 4, 60, 30},     {L"1.0", 2, 4, 4, 80, 30},
        {L"-1.0", 2, 4, 4, 80, 30}, {L"08:30:06", 17, 2, 2, 0, 0}, {L"08:30:07", 17, 2, 2, 0, 0},
        {L"1.0", 1, 4, 4, 0, 0},
    };
    auto draw = [](KOV_CDrawerGdi& drawer, const Label& l) {
        drawer.ClearWith(15);
        wchar_t text[16];
        std::wcscpy(text, l.text);
        if (l.width == 0) drawer.Text(l.x, l.y, text, l.font);
        else drawer.TextInRect(l.x, l.y, l.width, l.height, text, l.font);
        const _KOV_SPicHandle* p = drawer.GetCurrentPicture();
        const auto* first = static_cast<const unsigned char*>(p->bits);
        return std::vector<unsigned char>(first, first + p->stride * p->height);
    };
    d.Attach(100, 40, 1);
    for (const Label& l : labels) {
        KOV_CDrawerGdi fresh;
        fresh.Attach(100, 40, 1);
        EXPECT_EQ(draw(fresh, l), draw(d, l)) << "font " << l.font << " box " << l.width << "x" << l.height;
    }
}

TEST_F(Drawer, LabelsAreTheSameDrawnFreshAgainOrAfterTheOtherMode) {
    const std::vector<unsigned char> fresh = DrawnLabels(d, false);
    EXPECT_EQ(fresh, DrawnLabels(d, false)) << "drawn again";
    KOV_CDrawerGdi other;
    EXPECT_EQ(fresh, DrawnLabels(other, true)) << "sharp first";
}

}  // namespace
