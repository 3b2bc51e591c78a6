/*
 * Turns a placement descriptor into pixel coordinates, one axis at a time, and shifts such
 * descriptors by pixel offsets, throwing on values it does not know.
 */
#include "render/panelDrawerInterface.h"

namespace {

// Finds the anchor point first, then moves back by the item's size as the alignment asks. For
// parent 200 and size 50, 50 percent from the near side, centred, gives 100 - 25 = 75; 10 pixels
// from the far side, end-aligned, gives 190 - 50 = 140.
int PlaceOnAxis(const _KOV_SDrawAxis& axis, int parent, int size) {
    if (axis.origin != DRAW_ORIGIN_NEAR && axis.origin != DRAW_ORIGIN_FAR) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
    if (axis.align != DRAW_ALIGN_START && axis.align != DRAW_ALIGN_END && axis.align != DRAW_ALIGN_CENTRE)
        throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
    int offset;
    if (axis.unit == DRAW_UNIT_PIXEL) offset = axis.value;
    else if (axis.unit == DRAW_UNIT_PERCENT) offset = parent * axis.value / 100;
    else throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
    int p = axis.origin == DRAW_ORIGIN_NEAR ? offset : parent - offset;
    if (axis.align == DRAW_ALIGN_END) p -= size;
    else if (axis.align == DRAW_ALIGN_CENTRE) p -= size / 2;
    return p;
}

// A percent value cannot take a pixel offset.
void CheckOffset(const _KOV_SDrawAxis& axis, int delta) {
    // A zero offset passes on either unit, so callers may shift just the other axis.
    if (delta != 0 && axis.unit == DRAW_UNIT_PERCENT) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
}

}  // namespace

void CalcDrawPosition(int parentWidth, int parentHeight, const _KOV_SDrawPosition* position, int width, int height,
                      int* x, int* y) {
    *x = PlaceOnAxis(position->x, parentWidth, width);
    *y = PlaceOnAxis(position->y, parentHeight, height);
}

_KOV_SDrawPosition* OffsetDrawPosition(_KOV_SDrawPosition* position, int dx, int dy) {
    // Both axes are checked first so a refused offset leaves the descriptor as it was.
    CheckOffset(position->x, dx);
    CheckOffset(position->y, dy);
    position->x.value += dx;
    position->y.value += dy;
    return position;
}
