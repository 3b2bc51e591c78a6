// The movie picture's fit and its zoom, rotation and move stack.
#include "panels/movieTransform.h"

#include <gtest/gtest.h>

namespace {

// Builds the common start of the tests. The panel size is set before the fit, which places the
// video inside it. A failed fit is reported with EXPECT because ASSERT can't be used in a function
// that returns a value.
KOV_CMovieTransform Fitted(int pw, int ph, int vw, int vh) {
    KOV_CMovieTransform t;
    t.SetPanelSize(pw, ph);
    EXPECT_TRUE(t.FitPicture(vw, vh));
    return t;
}

// The sides are whole pixels, cut down rather than rounded. With 640x360 in 800x300 the width is
// 300 * 640 / 360 = 533, centred from 133 to 666, and the height that belongs to 533 is 299, so
// the bottom is one short of the panel.
TEST(MovieTransform, FitKeepsTheVideoAspect) {
    struct Case {
        int pw, ph, vw, vh;
        RECT expected;
    } cases[] = {
        {800, 450, 640, 360, {0, 0, 800, 450}},     {800, 600, 640, 360, {0, 75, 800, 525}},
        {800, 300, 640, 360, {133, 0, 666, 299}},   {400, 450, 640, 360, {0, 112, 400, 337}},
        {360, 640, 1920, 1080, {0, 219, 359, 421}},
    };
    for (const Case& c : cases) {
        const RECT r = Fitted(c.pw, c.ph, c.vw, c.vh).PictureRect();
        EXPECT_EQ(r.left, c.expected.left) << c.pw << "x" << c.ph;
        EXPECT_EQ(r.top, c.expected.top) << c.pw << "x" << c.ph;
        EXPECT_EQ(r.right, c.expected.right) << c.pw << "x" << c.ph;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.pw << "x" << c.ph;
    }
}

// A refused fit must leave the previous rectangle as it was, hence the right edge still at 800.
TEST(MovieTransform, AVideoWithoutSizeIsNotFitted) {
    KOV_CMovieTransform t = Fitted(800, 450, 640, 360);
    EXPECT_FALSE(t.FitPicture(0, 360));
    EXPECT_FALSE(t.FitPicture(640, 0));
    EXPECT_EQ(t.PictureRect().right, 800);
}

TEST(MovieTransform, ZoomInTwiceStopsBelowFourTimes) {
    KOV_CMovieTransform t = Fitted(640, 360, 640, 360);
    ASSERT_TRUE(t.ZoomIn());
    // Twice the size about the centre.
    EXPECT_EQ(t.Corners()[0].x, -320);
    EXPECT_EQ(t.Corners()[0].y, -180);
    EXPECT_EQ(t.Corners()[1].x, 960);
    // The result isn't checked here; what counts is that the stack and the corners stay as the
    // first zoom left them.
    t.ZoomIn();
    EXPECT_EQ(t.Stack().size(), 1u);
    EXPECT_EQ(t.Corners()[1].x, 960);
    // A rubber band may reach any factor below four.
    EXPECT_TRUE(t.AddZoomRect(100, 50, 420, 230));
    EXPECT_EQ(t.Stack().size(), 1u);  // 2 x 2 = 4 is refused
    // The band is 390 x 290, a factor of about 1.64 across, so the total is about 3.3 and the
    // entry is stored.
    EXPECT_TRUE(t.AddZoomRect(10, 10, 400, 300));
    EXPECT_EQ(t.Stack().size(), 2u);
}

TEST(MovieTransform, EmptyZoomRectanglesAreRefusedAndNeverDividedBy) {
    KOV_CMovieTransform t = Fitted(640, 360, 640, 360);
    EXPECT_FALSE(t.AddZoomRect(100, 100, 100, 200));
    EXPECT_FALSE(t.AddZoomRect(100, 100, 200, 100));
    EXPECT_FALSE(t.AddZoomRect(200, 100, 100, 200));
    EXPECT_EQ(t.Flags(), 0);
    // A stored empty rectangle is dropped when the corners are computed.
    const unsigned char blob[20] = {1, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 50, 0, 0, 0};
    // The record has left and right both 10, so its width is zero. Restore still reports success,
    // since the sizes agree, but no entry remains and the picture keeps its fitted corners.
    EXPECT_TRUE(t.Restore(DRAW_INFO_ZOOM, blob, 20, 20));
    EXPECT_TRUE(t.Stack().empty());
    EXPECT_EQ(t.Corners()[1].x, 640);
}

// Returns the total angle after one step from a given start. A start of 0 restores nothing, so the
// step then acts on an empty stack.
int RotationAfter(int start, int step) {
    KOV_CMovieTransform t = Fitted(640, 360, 640, 360);
    if (start != 0) {
        // One entry of the start angle, then a move so the step appends its own entry.
        const unsigned char blob[] = {2,
                                      0,
                                      0,
                                      0,
                                      static_cast<unsigned char>(start),
                                      static_cast<unsigned char>(start >> 8),
                                      static_cast<unsigned char>(start >> 16),
                                      static_cast<unsigned char>(start >> 24),
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0};
        t.Restore(DRAW_INFO_ROTATE, blob, 20, 20);
    }
    t.Rotate(step);
    return t.TotalRotation();
}

// An angle already on a quarter moves a full one, 90 to 180. Negative angles need rounding down,
// not towards zero: -100 clockwise gives -90, while cutting -100 / 90 to -1 and adding one would
// give 0.
TEST(MovieTransform, RotationSnapsToTheNextQuarterInThePressedDirection) {
    struct Case {
        int start, step, expected;
    } cases[] = {
        {45, ROTATE_SNAP_CW, 90},   {45, ROTATE_SNAP_CCW, 0},     {0, ROTATE_SNAP_CCW, -90},
        {0, ROTATE_SNAP_CW, 90},    {90, ROTATE_SNAP_CW, 180},    {-100, ROTATE_SNAP_CW, -90},
        {100, ROTATE_SNAP_CCW, 90}, {-90, ROTATE_SNAP_CCW, -180}, {-45, ROTATE_SNAP_CW, 0},
        {10, ROTATE_STEP_CW, 11},   {10, ROTATE_STEP_CCW, 9},
    };
    for (const Case& c : cases) EXPECT_EQ(RotationAfter(c.start, c.step), c.expected) << c.start << " step " << c.step;
}

TEST(MovieTransform, MoveLimitKeepsHalfThePictureInTheFrame) {
    KOV_CMovieTransform t = Fitted(640, 360, 640, 360);
    ASSERT_TRUE(t.ZoomIn());  // flags set: moves are checked
    // Zoomed twice: right edge at 960; pushing it left of 320 is refused, back is fine.
    EXPECT_FALSE(t.Move(-700, 0));
    // The right edge goes from 960 to 360, still past 320. The next -50 would bring it to 310 and
    // is refused without changing the stored move.
    EXPECT_TRUE(t.Move(-600, 0));
    EXPECT_FALSE(t.Move(-50, 0));
    EXPECT_TRUE(t.Move(50, 0));
    EXPECT_EQ(t.Stack().back().type, DRAW_INFO_MOVE);
    EXPECT_EQ(t.Stack().back().v[0], -550);  // the two moves were merged
}

TEST(MovieTransform, TurnedPictureIsClampedByAllFourCorners) {
    KOV_CMovieTransform t = Fitted(640, 360, 640, 360);
    t.Rotate(ROTATE_SNAP_CW);  // 90 degrees: the lower-right corner lands at the top-left
    const RECT clamp = t.ClampRect();
    const POINT* c = t.Corners();
    // The fourth corner isn't stored; in a parallelogram it is the sum of the two neighbours of
    // the first corner minus that corner.
    const LONG fourthX = c[1].x + c[2].x - c[0].x;
    EXPECT_EQ(clamp.left, std::max<LONG>(0, std::min({c[0].x, c[1].x, c[2].x, fourthX})));
    // Turned about the centre at 320, the picture is 360 wide, so it reaches from 320 - 180 to 320
    // + 180.
    EXPECT_EQ(clamp.left, 140);
    EXPECT_EQ(clamp.right, 500);
}

// Stored entries are in panel pixels, so doubling the panel must double each of their coordinates.
// They are read after the new fit.
TEST(MovieTransform, ResizeRescalesZoomsAndMoves) {
    KOV_CMovieTransform t = Fitted(800, 450, 800, 450);
    ASSERT_TRUE(t.AddZoomRect(100, 50, 500, 350));
    ASSERT_TRUE(t.Move(10, -6));
    t.SetPanelSize(1600, 900);
    ASSERT_TRUE(t.FitPicture(800, 450));
    const auto& s = t.Stack();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].v[0], 200);
    EXPECT_EQ(s[0].v[1], 100);
    EXPECT_EQ(s[0].v[2], 1000);
    EXPECT_EQ(s[0].v[3], 700);
    EXPECT_EQ(s[1].v[0], 20);
    EXPECT_EQ(s[1].v[1], -12);
}

TEST(MovieTransform, StoredStackRoundTripsAndBadSizesAreIgnored) {
    KOV_CMovieTransform t = Fitted(640, 360, 640, 360);
    t.ZoomIn();
    t.Rotate(ROTATE_SNAP_CCW);
    t.Move(-5, 7);
    const std::vector<unsigned char> bytes = t.Save();
    // Three records of 20 bytes, a type and four values each. ASSERT stops the test here, before a
    // shorter buffer is indexed.
    ASSERT_EQ(bytes.size(), 60u);
    EXPECT_EQ(bytes[20], 2);     // second record: rotation
    EXPECT_EQ(bytes[24], 0xA6);  // -90 little-endian
    EXPECT_EQ(bytes[27], 0xFF);

    // Fitted to the same size as the source, so no rescaling can change the values before the
    // bytes are compared.
    KOV_CMovieTransform back = Fitted(640, 360, 640, 360);
    ASSERT_TRUE(back.Restore(t.Flags(), bytes.data(), 60, 60));
    EXPECT_EQ(back.Flags(), t.Flags());
    EXPECT_EQ(back.Save(), bytes);
    EXPECT_EQ(back.TotalRotation(), -90);

    KOV_CMovieTransform bad = Fitted(640, 360, 640, 360);
    // 40 bytes are two whole records, so only the disagreement with 60 refuses them. In the next
    // call the sizes agree, but 30 isn't a whole number of records. Neither call may leave entries
    // or the passed flags behind.
    EXPECT_FALSE(bad.Restore(7, bytes.data(), 40, 60));
    EXPECT_FALSE(bad.Restore(7, bytes.data(), 30, 30));
    EXPECT_TRUE(bad.Stack().empty());
    EXPECT_EQ(bad.Flags(), 0);
}

}  // namespace
