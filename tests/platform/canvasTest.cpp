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
