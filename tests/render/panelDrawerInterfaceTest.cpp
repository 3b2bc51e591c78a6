/*
 * Checks the arithmetic that places an item inside a parent area and finds rows inside a picture.
 * A position holds two independent axes, each with a value, the edge it counts from, the part of
 * the item it fixes and a unit. The tests run such descriptors through CalcDrawPosition, shift
 * them with OffsetDrawPosition, and compare row sizes and addresses with hand-worked numbers.
 */
#include "render/panelDrawerInterface.h"

#include <gtest/gtest.h>

namespace {

struct PlaceCase {
    const char* what;
    _KOV_SDrawPosition position;
    int parentWidth, parentHeight, width, height;
    int x, y;
};

// The value, or that percentage of the parent, is measured from the near edge or back from the far
// one; then nothing, half the item or the whole item is subtracted. Far end pixel gives 100 - 10 -
// 20 = 70. Percentages and halves drop their fraction: 10% of 55 is 5, and half of 7 is 3, so the
// odd centre lands at 10 - 3 = 7. A negative value from the far edge goes past it: 30 + 2 = 32.
const PlaceCase kPlaceCases[] = {
    {"percent centre",
     {{50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT},
      {50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT}},
     100,
     60,
     20,
     10,
     40,
     25},
    {"far end pixel",
     {{10, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL}, {0, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL}},
     100,
     60,
     20,
     10,
     70,
     0},
    {"near start pixel",
     {{7, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL},
      {3, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL}},
     100,
     60,
     20,
     10,
     7,
     3},
    {"far start percent truncates",
     {{33, DRAW_ORIGIN_FAR, DRAW_ALIGN_START, DRAW_UNIT_PERCENT},
      {10, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PERCENT}},
     101,
     55,
     5,
     5,
     101 - 33,
     55 - 5 - 5},
    {"odd centre truncates",
     {{10, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PIXEL},
      {10, DRAW_ORIGIN_FAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PIXEL}},
     50,
     50,
     7,
     9,
     7,
     36},
    {"negative value",
     {{-4, DRAW_ORIGIN_NEAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL},
      {-2, DRAW_ORIGIN_FAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL}},
     30,
     30,
     6,
     6,
     -10,
     32},
};

TEST(CalcDrawPosition, PlacesItemsByTable) {
    for (const auto& c : kPlaceCases) {
        // A start value that no case expects, so a result that was not stored shows up.
        int x = -999, y = -999;
        CalcDrawPosition(c.parentWidth, c.parentHeight, &c.position, c.width, c.height, &x, &y);
        EXPECT_EQ(c.x, x) << c.what;
        EXPECT_EQ(c.y, y) << c.what;
    }
}

TEST(CalcDrawPosition, RefusesFieldsOutsideTheirValues) {
    const _KOV_SDrawAxis good{0, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL};
    // Each entry has a single field outside its range: the origin twice, then the alignment, then
    // the unit.
    const _KOV_SDrawAxis bad[] = {{0, 2, DRAW_ALIGN_START, DRAW_UNIT_PIXEL},
                                  {0, -1, DRAW_ALIGN_START, DRAW_UNIT_PIXEL},
                                  {0, DRAW_ORIGIN_NEAR, 3, DRAW_UNIT_PIXEL},
                                  {0, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, 2}};
    for (const auto& axis : bad) {
        int x = -999, y = -999;
        const _KOV_SDrawPosition onX{axis, good};
        try {
            CalcDrawPosition(100, 100, &onX, 1, 1, &x, &y);
            ADD_FAILURE() << "x axis accepted";
        } catch (const KOV_EDrawException& e) {
            EXPECT_EQ(DRAW_ERR_ARGUMENT, e.Code());
        }
        EXPECT_EQ(-999, x);
        // On the y axis the x result is stored before the failure.
        const _KOV_SDrawPosition onY{{5, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL}, axis};
        EXPECT_THROW(CalcDrawPosition(100, 100, &onY, 1, 1, &x, &y), KOV_EDrawException);
        EXPECT_EQ(5, x);
        EXPECT_EQ(-999, y);
    }
}

TEST(OffsetDrawPosition, AddsPixelsAndRefusesPercentOffsets) {
    _KOV_SDrawPosition p{{10, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL},
                         {50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PERCENT}};
    EXPECT_EQ(&p, OffsetDrawPosition(&p, 5, 0));
    EXPECT_EQ(15, p.x.value);
    EXPECT_EQ(50, p.y.value);
    // The x part alone would be accepted. The 1 on the percent axis refuses the whole call, so
    // both axes have to be checked before either is changed.
    EXPECT_THROW(OffsetDrawPosition(&p, 1, 1), KOV_EDrawException);
    EXPECT_EQ(15, p.x.value) << "a refused offset leaves the descriptor unchanged";

    _KOV_SDrawPosition percent{{50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PERCENT},
                               {1, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL}};
    // A zero offset is allowed on a percent axis, so the pixel axis can still be moved.
    EXPECT_NO_THROW(OffsetDrawPosition(&percent, 0, -1));
    EXPECT_EQ(0, percent.y.value);
    EXPECT_THROW(OffsetDrawPosition(&percent, 1, 0), KOV_EDrawException);
}

TEST(PictureRows, PadToFourBytesAndFollowRowOrder) {
    // Three pixels take 9 bytes and pad to 12, one pixel takes 3 and pads to 4; four-byte pixels
    // need no padding.
    EXPECT_EQ(12, PictureRowBytes(FRAME_FORMAT_BGR24, 3));
    EXPECT_EQ(4, PictureRowBytes(FRAME_FORMAT_BGR24, 1));
    EXPECT_EQ(12, PictureRowBytes(FRAME_FORMAT_BGRA, 3));
    unsigned char memory[3 * 8] = {};
    _KOV_SPicHandle bottomUp;
    bottomUp.bits = memory;
    bottomUp.width = 2;
    bottomUp.height = 3;
    bottomUp.stride = 8;
    // In a bottom-up picture the top row is last in memory: (3 - 1 - 0) * 8 = 16 bytes in.
    EXPECT_EQ(memory + 16, PictureRow(&bottomUp, 0));
    EXPECT_EQ(memory, PictureRow(&bottomUp, 2));
    bottomUp.topDown = 1;
    EXPECT_EQ(memory, PictureRow(&bottomUp, 0));
}

}  // namespace
