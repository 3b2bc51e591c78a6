/*
 * Drives one drawer through its frame buffers, back buffers, window surface and drawing calls, and
 * checks the pixels and state that result. The fixture gives each test a fresh drawer named d with
 * nothing attached, so a test that draws calls Attach first. Pixel tests put known values into a
 * small source picture, draw it, and read the target back at image coordinates. Refusals are
 * checked by running the call in a lambda and comparing the code of the exception it throws.
 * Pictures made with CreatePicture belong to the test, which releases them; the buffers stay the
 * drawer's own.
 */
#include "render/drawnPixels.h"

#include <functional>
#include <iterator>

namespace {

using Drawer = DrawerFixture;

// ---------------------------------------------------------------- frame buffers

// The decoder's face of the drawer: the pool's buffers, and the surface layout
// while there are none.
TEST_F(Drawer, FrameBuffersAreThePoolsAndIndexesAreChecked) {
    EXPECT_EQ(FRAME_FORMAT_BGRA, d.GetFrameBufferFormat());
    // With no buffers made, a valid index gives null bits and a zero size instead of an exception.
    EXPECT_EQ(nullptr, d.GetFrameBufferBits(0));
    EXPECT_EQ(0, d.GetFrameBufferWidth(0));
    d.CreateFrameBuffers(6, 4);
    EXPECT_EQ(FRAME_FORMAT_BGRA, d.GetFrameBufferFormat());
    EXPECT_EQ(DRAWER_FRAME_BUFFER_COUNT, d.GetFrameBufferCount());
    EXPECT_EQ(0, d.AcquireFrameBuffer());
    // Releasing buffer 0 makes it free again, so the next acquire hands out 0 a second time.
    d.ReleaseFrameBuffer(0);
    EXPECT_EQ(0, d.AcquireFrameBuffer());
    const _KOV_SPicHandle* p = d.GetFrameBufferPicture(2);
    EXPECT_EQ(p->bits, d.GetFrameBufferBits(2));
    EXPECT_EQ(6, d.GetFrameBufferWidth(2));
    EXPECT_EQ(4, d.GetFrameBufferHeight(2));
    d.RecreateFrameBuffer(2, 8, 2);
    EXPECT_EQ(8, d.GetFrameBufferWidth(2));
    // The two values just outside the valid range, which runs from 0 to the count minus one. Each
    // accessor has to check both ends itself.
    for (int bad : {-1, DRAWER_FRAME_BUFFER_COUNT}) {
        EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.ReleaseFrameBuffer(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.GetFrameBufferBits(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.GetFrameBufferPicture(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.GetFrameBufferWidth(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.GetFrameBufferHeight(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.CheckFrameBufferIndex(bad); }));
        EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.RecreateFrameBuffer(bad, 2, 2); }));
    }
    d.DestroyFrameBuffers();
    // Index 1 is still in range once the pool is gone, so the answer is null and not an argument
    // error.
    EXPECT_EQ(nullptr, d.GetFrameBufferPicture(1));
}

// ---------------------------------------------------------------- back buffers and target

TEST_F(Drawer, FrontAndCurrentPicturesFollowTheBuffers) {
    d.Attach(4, 4, 1);
    EXPECT_EQ(d.GetFrontPicture(), d.GetCurrentPicture());
    d.Attach(4, 4, 2);
    // With two buffers, drawing starts in one, and each NextBuffer makes the buffer just drawn the
    // front one and the other the target. Two turns therefore come back to first.
    _KOV_SPicHandle* first = d.GetCurrentPicture();
    d.NextBuffer();
    EXPECT_NE(first, d.GetCurrentPicture());
    EXPECT_EQ(first, d.GetFrontPicture());
    d.NextBuffer();
    EXPECT_EQ(first, d.GetCurrentPicture());

    // The redirection target stays the test's picture: the drawer draws into it for a while, but
    // it is still released by hand below, after the resize has dropped it as target.
    _KOV_SPicHandle* other = d.CreatePicture(3, 3);
    d.RedirectTo(other);
    EXPECT_EQ(other, d.GetCurrentPicture());
    int w = 0, h = 0;
    // Either pointer may be null, so a caller can ask for one dimension alone.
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
    // The quality number starts at 0 and stops at 0 and 2. A step down from 0 reports no change,
    // two steps up reach 2, a third reports no change, and two steps down return to 0.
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
    // Choosing a quality leaves the canvas filter alone. The next smooth stretch applies it to the
    // buffer it draws into, so the first canvas is still Smooth here.
    const plat::Canvas* c0 = d.GetCurrentPicture()->canvas;
    EXPECT_EQ(plat::StretchFilter::Smooth, c0->Filter());
    d.StretchSmooth(src, 0, 0, 4, 4);
    EXPECT_EQ(plat::StretchFilter::Nearest, c0->Filter());
    d.NextBuffer();
    const plat::Canvas* c1 = d.GetCurrentPicture()->canvas;
    // The second buffer has its own canvas and still owes the change; applying it to the first
    // buffer did not settle it for this one.
    d.StretchSmooth(src, 0, 0, 4, 4);
    EXPECT_EQ(plat::StretchFilter::Nearest, c1->Filter());
    // Nothing is pending any more: a filter set by hand stays.
    const_cast<plat::Canvas*>(c1)->SetFilter(plat::StretchFilter::Smooth);
    d.StretchSmooth(src, 0, 0, 4, 4);
    EXPECT_EQ(plat::StretchFilter::Smooth, c1->Filter());
    d.ReleasePicture(src);
}

// With no target (before Attach, after Detach, or restored without a
// redirection) every drawing is refused, whatever quality was chosen before.
TEST_F(Drawer, DrawingWithoutATargetIsRefused) {
    d.Attach(8, 8, 1);
    _KOV_SPicHandle* src = d.CreatePicture(2, 2);
    d.SetStretchQuality(STRETCH_QUALITY_NORMAL);
    d.StretchSmooth(src, 0, 0, 4, 4);  // the pending filter is applied and nothing stays pending
    d.Detach();
    // These arguments are valid in themselves, so the code expected below comes from the absent
    // target and not from an argument check.
    const RECT box{0, 0, 2, 2};
    const POINT corners[3] = {{0, 0}, {2, 0}, {0, 2}};
    wchar_t text[] = L"label";
    const std::function<void()> drawings[] = {
        [&] { d.StretchSmooth(src, 0, 0, 4, 4); },
        [&] { d.Stretch(src, 0, 0, 4, 4); },
        [&] { d.Draw(src, 0, 0); },
        [&] { d.DrawTransparent(src, 0, 0); },
        [&] { d.DrawBlended(src, 0, 0, 128); },
        [&] { d.DrawRotated(src, corners, 90); },
        [&] { d.FillRectAlpha(&box, 2, 128); },
        [&] { d.FillRect(&box, 2); },
        [&] { d.Clear(); },
        [&] { d.Text(0, 0, L"label", 0); },
        [&] { d.TextInRect(0, 0, 40, 10, text, 0); },
    };
    // The message gives the position in the list, counted from 0: a failure at 5 is DrawRotated.
    for (size_t i = 0; i < std::size(drawings); ++i)
        EXPECT_EQ(DRAW_ERR_CREATE, DrawCodeOf(drawings[i])) << "drawing " << i;
    d.ReleasePicture(src);
}

TEST_F(Drawer, WindowSurfaceIsReplacedAndNeedsAWindow) {
    EXPECT_EQ(nullptr, d.GetWindowPicture());
    EXPECT_EQ(DRAW_ERR_GET_DC, DrawCodeOf([&] { d.CreateWindowSurface(nullptr, 10, 10); }));
    // The address of a local int is enough as a window here; the test needs a handle that is not
    // null.
    int window = 0;
    d.CreateWindowSurface(&window, 10, 10);
    EXPECT_EQ(10, d.GetWindowPicture()->width);
    // A second call replaces the surface, with no separate call to drop the old one.
    d.CreateWindowSurface(&window, 20, 5);
    EXPECT_EQ(20, d.GetWindowPicture()->width);
    EXPECT_EQ(5, d.GetWindowPicture()->height);
    d.FillWindowRect(0, 0, 20, 5, 2);
    // The expected alpha is copied from the pixel itself, so the comparison covers blue, green and
    // red alone.
    EXPECT_EQ(Rgb(g_SkinColours[2].colour, At(d.GetWindowPicture(), 3, 3).a), At(d.GetWindowPicture(), 3, 3));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.FillWindowRect(0, 0, 1, 1, 32); }));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.DrawWindowPolyline(nullptr, 0, 25); }));
}

// ---------------------------------------------------------------- pictures, lines and copies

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
    // Releasing null is accepted and does nothing the test has to undo.
    d.ReleasePicture(nullptr);
    EXPECT_EQ(DRAW_ERR_CREATE, DrawCodeOf([&] { d.CreatePicture(0, 4); }));
    EXPECT_EQ(DRAW_ERR_CREATE, DrawCodeOf([&] { d.CreatePicture(4, -4); })) << "pictures are never top-down";
}

// A 4 x 4 target and a 4 x 4 source whose pixels carry the case's values.
TEST_F(Drawer, ThinLinesLeaveOutTheirEndPoint) {
    d.Attach(10, 10, 1);
    d.ClearWith(15);  // white
    const POINT across[] = {{1, 2}, {6, 2}};
    d.Polyline(across, 2, 4);  // PANEL_EDGE_1, black, 1 pixel
    // The line from x = 1 to x = 6 paints columns 1 to 5.
    for (int x = 1; x < 6; ++x) EXPECT_EQ(0, At(d.GetCurrentPicture(), x, 2).r) << x;
    EXPECT_EQ(255, At(d.GetCurrentPicture(), 6, 2).r) << "end point left out";
    EXPECT_EQ(255, At(d.GetCurrentPicture(), 1, 3).r) << "one pixel wide";
    const POINT down[] = {{8, 1}, {8, 5}};
    d.Polyline(down, 2, 4);
    EXPECT_EQ(0, At(d.GetCurrentPicture(), 8, 4).r);
    EXPECT_EQ(255, At(d.GetCurrentPicture(), 8, 5).r);
    // Each index is one step outside its table: pens end at 24, and colours run from 0 to 31.
    EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.Polyline(across, 2, 25); }));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.FillBox(0, 0, 1, 1, 32); }));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.Polygon(across, 2, 32); }));
    EXPECT_EQ(DRAW_ERR_ARGUMENT, DrawCodeOf([&] { d.ClearWith(-1); }));

    // The corners span 2 to 5 across and 6 to 9 down, but the fill covers columns 2 to 4 and rows
    // 6 to 8. Pixel (5, 6) therefore keeps the white background.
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
    // Blue alone tells the pixels apart: 10 and 20 in the top row, 30 and 40 in the bottom row. A
    // flipped or mirrored copy puts the wrong number at a checked position.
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
    // The corners are the images of the source's upper left, upper right and lower left. With no
    // turn this covers the same square as the stretch before it, so (5, 1) falls in the block of
    // 10 and (6, 3) in the block of 40.
    d.DrawRotated(src, (const POINT[]){{4, 0}, {8, 0}, {4, 4}}, 0);
    EXPECT_EQ(10, At(d.GetCurrentPicture(), 5, 1).b);
    EXPECT_EQ(40, At(d.GetCurrentPicture(), 6, 3).b);
    // Half a turn through the corners mirrors both axes.
    d.DrawRotated(src, (const POINT[]){{4, 4}, {0, 4}, {4, 0}}, 180);
    EXPECT_EQ(40, At(d.GetCurrentPicture(), 0, 0).b);
    EXPECT_EQ(10, At(d.GetCurrentPicture(), 3, 3).b);
    // A quarter turn: upper-left corner at the top right.
    const POINT turned[] = {{8, 4}, {8, 8}, {4, 4}};
    // The top edge of the source now runs down the right side, from (8, 4) to (8, 8). So 10 lands
    // at the top right, 30 at the top left and 40 at the bottom left.
    d.DrawParallelogram(src, turned, 90);
    EXPECT_EQ(10, At(d.GetCurrentPicture(), 7, 4).b);
    EXPECT_EQ(30, At(d.GetCurrentPicture(), 4, 4).b);
    EXPECT_EQ(40, At(d.GetCurrentPicture(), 4, 7).b);
    d.ReleasePicture(src);
}

// Source pixel (row, column) of a 2 x 2 frame buffer, one distinct blue value each.

}  // namespace
