/*
 * Checks what the drawer's pixel loops leave in a target, one pixel at a time. Each test attaches
 * a target or makes a window, fills source and target with known colours, draws, and reads pixels
 * back. Between them they cover per-pixel alpha, one alpha for a whole picture, colour washes,
 * copies that leave out the key colour, and clipping.
 */
#include "render/drawnPixels.h"

namespace {

using DrawerPixelLoops = DrawerFixture;

// Colours are listed blue, green, red, fourth byte. An expected fourth byte of -2 means it is not
// compared.
struct BlendCase {
    const char* what;
    int sourceAlphaFlag;
    Bgra source;
    Bgra target;
    Bgra expected;
};

// The flag on the source picture, not its bytes, chooses between mixing and copying: the last case
// has alpha 0 and still replaces the target. In a mix each product loses its fraction before the
// sum, so alpha 128 turns 200 over 0 into 100, and 0 over 200 into 99. The target's fourth byte
// becomes the source alpha.
TEST_F(DrawerPixelLoops, PerPixelAlphaBlendsByTable) {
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

TEST_F(DrawerPixelLoops, ConstantAlphaSkipsKeyAndClearPixels) {
    d.Attach(4, 4, 1);
    _KOV_SPicHandle* src = d.CreatePicture(4, 4);  // key colour everywhere
    Put(src, 1, 1, {200, 100, 0, 255});
    Put(src, 2, 2, {200, 100, 0, 0});  // fourth byte 0: skipped
    FillAll(d.GetCurrentPicture(), {0, 0, 0, 9});
    // The weight is 128 / 255, so 200 over 0 gives 100 and 100 over 0 gives 50, fractions dropped.
    d.DrawBlended(src, 0, 0, 128);
    EXPECT_EQ((Bgra{0, 0, 0, 9}), At(d.GetCurrentPicture(), 0, 0)) << "key colour skipped";
    EXPECT_EQ((Bgra{100, 50, 0, 9}), At(d.GetCurrentPicture(), 1, 1)) << "mixed, fourth byte untouched";
    EXPECT_EQ((Bgra{0, 0, 0, 9}), At(d.GetCurrentPicture(), 2, 2));
    d.DrawBlended(src, 0, 0, 256);  // only the low byte counts: 0
    // Had 256 been taken as full strength, this pixel would now be 200, 100, 0.
    EXPECT_EQ((Bgra{100, 50, 0, 9}), At(d.GetCurrentPicture(), 1, 1));
    d.ReleasePicture(src);
}

TEST_F(DrawerPixelLoops, ColourWashAndKeyedCopy) {
    d.Attach(4, 4, 1);
    FillAll(d.GetCurrentPicture(), {40, 40, 40, 0});
    const RECT all{0, 0, 4, 4};
    // The last argument is the strength of the wash: 0 leaves the target as it was and 255
    // replaces it with the table colour.
    d.FillRectAlpha(&all, 2, 0);
    EXPECT_EQ((Bgra{40, 40, 40, 0}), At(d.GetCurrentPicture(), 3, 3));
    d.FillRectAlpha(&all, 2, 255);
    EXPECT_EQ(Rgb(g_SkinColours[2].colour, 0), At(d.GetCurrentPicture(), 3, 3));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.FillRectAlpha(&all, 32, 5); }));

    _KOV_SPicHandle* src = d.CreatePicture(4, 4);
    // The fourth byte is 0 on purpose. DrawBlended skips such a pixel, but DrawTransparent leaves
    // out the key colour alone and has to copy this one.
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
TEST_F(DrawerPixelLoops, KeyedPanelsReachTheWindowWholeInTheirOpaqueBox) {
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
    // Pixels whose x + y divides by 3 keep the key colour, so there are some both inside and
    // outside the box. The others carry their own coordinates, which makes a pixel taken from the
    // wrong place visible.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            if ((x + y) % 3) Put(panel, x, y, {x * 10, y * 10, 7, 1});
    for (const Case& c : cases) {
        _KOV_SPicHandle* w = d.GetWindowPicture();
        // Refilled for each case, or pixels from the case before could pass for drawn ones.
        FillAll(w, {9, 9, 9, 0});
        // A case without a box has an empty rectangle and passes null instead.
        const bool boxed = c.opaque.right > c.opaque.left;
        d.TransparentBlitToWindow(panel, c.x, c.y, c.width, c.height, boxed ? &c.opaque : nullptr);
        for (int y = 0; y < w->height; ++y)
            for (int x = 0; x < w->width; ++x) {
                Bgra want{9, 9, 9, 0};
                const int i = x - c.x, j = y - c.y;
                if (i >= 0 && j >= 0 && i < c.width && j < c.height) {
                    // Maps a window pixel back to the panel, rounding down. In the scaled case, 12
                    // wide from 6, window column 5 reads source column 5 * 6 / 12 = 2.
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

TEST_F(DrawerPixelLoops, OwnLoopsClipAtNegativeOffsetsTheRightEdgeAndTheClipRectangle) {
    d.Attach(6, 3, 1);
    _KOV_SPicHandle* src = d.CreatePicture(8, 1);
    src->alpha = 1;
    // Blue is ten times the source column, so a value read back names the column it came from.
    for (int x = 0; x < 8; ++x) Put(src, x, 0, {x * 10, 0, 0, 255});
    FillAll(d.GetCurrentPicture(), {0, 0, 0, 0});
    // Target column 0 shows source column 5 and column 2 shows the last one, 7. Column 3 lies past
    // the source and stays 0.
    d.Draw(src, -5, 0);
    EXPECT_EQ(50, At(d.GetCurrentPicture(), 0, 0).b) << "the 5 leftmost columns are lost";
    EXPECT_EQ(70, At(d.GetCurrentPicture(), 2, 0).b);
    EXPECT_EQ(0, At(d.GetCurrentPicture(), 3, 0).b);

    d.Draw(src, 0, 1);
    EXPECT_EQ(50, At(d.GetCurrentPicture(), 5, 1).b) << "cut at the target width";

    // Leaves columns 2 and 3 of row 2 open. The clip stays in force for later calls until
    // ClearClip.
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

}  // namespace
