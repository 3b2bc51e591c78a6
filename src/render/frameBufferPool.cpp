#include "render/frameBufferPool.h"

namespace {

GdiPicture MakeFrameBuffer(int width, int height) {
    GdiPicture buffer = MakePicture(width, height, PictureRequest::Surface, true);
    if (buffer) buffer->alpha = 0;
    return buffer;
}

}  // namespace

void FrameBufferPool::Free() {
    for (GdiPicture& buffer : m_buffers) buffer.reset();
}

void FrameBufferPool::Create(int width, int height) {
    // A buffer that already has the size is kept: a movie's next entry, or
    // the same one looping, mostly has the last one's size, and a 1080p set
    // is 25 MB to allocate and clear. Every buffer starts free either way.
    for (int i = 0; i < DRAWER_FRAME_BUFFER_COUNT; ++i) {
        m_inUse[i] = 0;
        const GdiPicture& kept = m_buffers[i];
        if (kept && kept->width == width && kept->height == height) continue;
        m_buffers[i] = MakeFrameBuffer(width, height);
        if (!m_buffers[i]) {
            Free();
            throw KOV_EDrawException(DRAW_ERR_FRAME_BUFFER);
        }
    }
}

void FrameBufferPool::Recreate(int index, int width, int height) {
    m_buffers[CheckIndex(index)] = MakeFrameBuffer(width, height);
    if (!m_buffers[index]) throw KOV_EDrawException(DRAW_ERR_FRAME_BUFFER);
}

int FrameBufferPool::Acquire() {
    ExclusionGuard hold(m_lock, "frame buffers");
    for (int i = 0; i < DRAWER_FRAME_BUFFER_COUNT; ++i) {
        if (!m_inUse[i]) {
            m_inUse[i] = 1;
            return i;
        }
    }
    return -1;
}

void FrameBufferPool::Release(int index) {
    CheckIndex(index);
    ExclusionGuard hold(m_lock, "frame buffers");
    m_inUse[index] = 0;
}

int FrameBufferPool::CheckIndex(int index) {
    if (index < 0 || index >= DRAWER_FRAME_BUFFER_COUNT) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
    return index;
}
