// The frame buffers a drawer keeps for its decoder: the picture on screen,
// the one handed over to be drawn, which the drawer's panel takes before it
// gives the one on screen back, and two decoded ahead. The drawer's owner
// makes and frees them while no decoder fills them. While one plays, a
// buffer's geometry changes only in the hands of its holder: the decoder's
// worker makes a buffer it took anew at a new output size, and a buffer the
// panel holds keeps its size until it comes back. The decoder and the
// presenting thread take and give back buffers under the pool's lock.
#pragma once

#include "render/gdiPicture.h"
#include "runtime/exclusion.h"

constexpr int DRAWER_FRAME_BUFFER_COUNT = 4;

class FrameBufferPool {
public:
    // Every buffer at width x height in the drawer's surface layout, all free.
    // DRAW_ERR_FRAME_BUFFER (and no buffers) when one cannot be made.
    void Create(int width, int height);
    void Free();
    // One buffer made anew at another size; its in-use mark stays.
    void Recreate(int index, int width, int height);

    // The lowest free buffer, marked in use; -1 when all are.
    int Acquire();
    void Release(int index);

    // The index itself; DRAW_ERR_ARGUMENT when it names no buffer.
    static int CheckIndex(int index);
    // Null when the buffers are not made.
    _KOV_SPicHandleGdi* Picture(int index) { return m_buffers[CheckIndex(index)].get(); }

private:
    GdiPicture m_buffers[DRAWER_FRAME_BUFFER_COUNT];
    KOV_CExclusion m_lock;
    int m_inUse[DRAWER_FRAME_BUFFER_COUNT] = {};
};
