/*
 * Checks smooth enlargement of a 2 by 2 picture to 4 by 4 against hand-worked values. The same
 * image is drawn from a frame buffer and from a picture with the opposite row order, and both must
 * give the same result.
 */
#include "render/drawnPixels.h"

namespace {

using DrawerSmoothScaling = DrawerFixture;

// Blue values by row, then column. All four differ, so mixed-up rows or axes show: target column 3
// of row 0 is 50, but would be 120 with the rows flipped.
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

TEST_F(DrawerSmoothScaling, StretchSmoothInterpolatesInTenthsAndHonoursRowOrder) {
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

}  // namespace
