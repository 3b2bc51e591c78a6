#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 24-bit image is drawn through a 32-bit copy: what Cairo paints must land
// in the 3-byte pixels, rows padded, in the image's row order.
TEST(Canvas, TwentyFourBitImagesTakeFillsCopiesAndStretches) {
    const int w = 3, h = 3, stride = 12;
    std::vector<unsigned char> memory(stride * h + 4, 0xEE);  // 4 guard bytes
    plat::Canvas canvas({memory.data(), w, h, stride, 24, false});
    ASSERT_TRUE(canvas.Valid());
    ASSERT_TRUE(canvas.Fill(0, 0, 3, 1, RGB(1, 2, 3)));  // image row 0 = memory row 2
    EXPECT_EQ(3, memory[2 * stride + 0]);
    EXPECT_EQ(2, memory[2 * stride + 1]);
    EXPECT_EQ(1, memory[2 * stride + 2]);
    EXPECT_EQ(0xEE, memory[0]) << "image row 2 untouched";
    EXPECT_EQ(0xEE, memory[stride * h]) << "nothing written past the image";

    std::vector<unsigned char> source(8, 0);
    source[0] = 50;  // 1 x 2, 32-bit, top-down: image row 0 blue 50, row 1 blue 0
    plat::Canvas src({source.data(), 1, 2, 4, 32, true});
    src.SetFilter(plat::StretchFilter::Nearest);
    canvas.SetFilter(plat::StretchFilter::Nearest);
    ASSERT_TRUE(canvas.Stretch(src, 0, 1, 2, 2));  // rows 1 and 2, columns 0 and 1
    EXPECT_EQ(50, memory[1 * stride + 0]) << "image row 1 takes source row 0";
    EXPECT_EQ(0, memory[0 * stride + 3]) << "image row 2 takes source row 1";
    EXPECT_EQ(0xEE, memory[1 * stride + 6]) << "column 2 untouched";
}

TEST(Canvas, RefusesImpossibleImages) {
    unsigned char pixel[16] = {};
    EXPECT_FALSE(plat::Canvas({nullptr, 1, 1, 4, 32, false}).Valid());
    EXPECT_FALSE(plat::Canvas({pixel, 0, 1, 4, 32, false}).Valid());
    EXPECT_FALSE(plat::Canvas({pixel, 2, 1, 4, 32, false}).Valid()) << "stride too small";
    EXPECT_FALSE(plat::Canvas({pixel, 1, 1, 4, 16, false}).Valid());
    plat::Canvas bad({nullptr, 1, 1, 4, 32, false});
    EXPECT_FALSE(bad.Fill(0, 0, 1, 1, 0));
}

TEST(Canvas, DottedAndClippedThinLines) {
    const int w = 8, h = 2, stride = 32;
    std::vector<unsigned char> memory(stride * h, 0);
    plat::Canvas canvas({memory.data(), w, h, stride, 32, true});
    const POINT line[] = {{0, 0}, {8, 0}};
    ASSERT_TRUE(canvas.Polyline(line, 2, RGB(255, 255, 255), 1, true));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(x % 2 == 0 ? 255 : 0, memory[x * 4]) << x;
    const RECT clip{2, 0, 4, 2};
    canvas.SetClip(&clip);
    const POINT second[] = {{0, 1}, {8, 1}};
    ASSERT_TRUE(canvas.Polyline(second, 2, RGB(255, 255, 255), 1, false));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(x >= 2 && x < 4 ? 255 : 0, memory[stride + x * 4]) << x;
}

}  // namespace

namespace {

// Copying a part of a picture onto an overlapping part of itself reads the
// pixels as they were before.
TEST(Canvas, OverlappingCopyWithinOneImage) {
    std::vector<unsigned char> memory(4 * 4, 0);
    for (int x = 0; x < 4; ++x) memory[x * 4] = static_cast<unsigned char>(x + 1);
    plat::Canvas canvas({memory.data(), 4, 1, 16, 32, true});
    ASSERT_TRUE(canvas.Copy(canvas, 1, 0, 0, 0, 3, 1));
    const int expected[] = {1, 1, 2, 3};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(expected[x], memory[x * 4]) << x;
}

}  // namespace

namespace {

// A copy between 32-bit images is checked pixel by pixel against the rule:
// target (x + i, y + j) takes source (srcX + i, srcY + j) inside the target,
// its clip and the box; everything else keeps its value. The cases mix row
// orders, boxes cut by the target's edges and by the clip.
TEST(Canvas, CopiesBetweenRowOrdersKeepEveryPixelInPlace) {
    struct Case {
        const char* what;
        bool sourceTopDown, targetTopDown;
        int x, y, srcX, srcY, width, height;
        RECT clip;  // empty: none
    };
    const Case cases[] = {
        {"same order, whole", false, false, 0, 0, 0, 0, 5, 4, {}},
        {"opposite orders, whole", true, false, 0, 0, 0, 0, 5, 4, {}},
        {"opposite orders, part", false, true, 2, 1, 1, 2, 3, 2, {}},
        {"cut at the left and top", true, false, -2, -1, 0, 0, 5, 4, {}},
        {"cut at the right and bottom", false, true, 3, 2, 0, 0, 5, 4, {}},
        {"clipped", true, false, 0, 0, 0, 0, 5, 4, {1, 1, 3, 3}},
    };
    const int w = 5, h = 4, stride = 24;  // rows padded
    for (const Case& c : cases) {
        std::vector<unsigned char> in(stride * h), out(stride * h, 0xEE);
        for (int i = 0; i < stride * h; ++i) in[i] = static_cast<unsigned char>(i);
        plat::Canvas source({in.data(), w, h, stride, 32, c.sourceTopDown});
        plat::Canvas target({out.data(), w, h, stride, 32, c.targetTopDown});
        const bool clipped = c.clip.right > c.clip.left;
        if (clipped) target.SetClip(&c.clip);
        ASSERT_TRUE(target.Copy(source, c.x, c.y, c.srcX, c.srcY, c.width, c.height)) << c.what;
        auto row = [&](bool topDown, int y) { return (topDown ? y : h - 1 - y) * stride; };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int i = x - c.x, j = y - c.y;
                const bool inBox = i >= 0 && j >= 0 && i < c.width && j < c.height;
                const bool inClip =
                    !clipped || (x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom);
                for (int b = 0; b < 3; ++b) {
                    const int want =
                        inBox && inClip ? in[row(c.sourceTopDown, c.srcY + j) + (c.srcX + i) * 4 + b] : 0xEE;
                    ASSERT_EQ(want, out[row(c.targetTopDown, y) + x * 4 + b]) << c.what << " at " << x << "," << y;
                }
            }
        EXPECT_EQ(0xEE, out[row(c.targetTopDown, 0) + w * 4]) << c.what << ": the row padding is not written";
    }
}

}  // namespace
