#pragma once
// A frame-buffer drawer in plain memory for decoder tests: as many top-down
// buffers as the program's drawer has, with rows padded to 4 bytes (or more,
// as the program's drawer pads them), each followed by guard bytes that a
// test can check to catch writes past the end.
#include "playback/decoderInterface.h"
#include "render/frameBufferPool.h"
#include "render/panelDrawerInterface.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace test {

class MemoryAvDrawer : public KOV_IAvDrawer {
public:
    static constexpr int kCount = DRAWER_FRAME_BUFFER_COUNT;
    static constexpr int kGuardBytes = 4096;
    static constexpr uint8_t kGuard = 0xA5;

    explicit MemoryAvDrawer(int format, int rowAlign = 4) : m_format(format), m_rowAlign(rowAlign) {}

    static int BytesPerPixel(int format) {
        switch (format) {
            case FRAME_FORMAT_BGRA:
            case FRAME_FORMAT_RGBA: return 4;
            case FRAME_FORMAT_RGB565:
            case FRAME_FORMAT_RGB555: return 2;
            default: return 3;
        }
    }
    static int Stride(int format, int width) { return (width * BytesPerPixel(format) + 3) / 4 * 4; }

    void CreateFrameBuffers(int width, int height) override {
        std::lock_guard<std::mutex> g(m_lock);
        for (int i = 0; i < kCount; ++i) Make(i, width, height);
        std::fill(std::begin(m_inUse), std::end(m_inUse), false);
    }
    void DestroyFrameBuffers() override {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& b : m_buffers) b = Buffer{};
    }
    int GetFrameBufferFormat() override { return m_format; }
    int AcquireFrameBuffer() override {
        std::lock_guard<std::mutex> g(m_lock);
        for (int i = 0; i < kCount; ++i) {
            if (!m_inUse[i]) {
                m_inUse[i] = true;
                return i;
            }
        }
        return -1;
    }
    void ReleaseFrameBuffer(int index) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_inUse[CheckFrameBufferIndex(index)] = false;
    }
    void* GetFrameBufferBits(int index) override { return m_buffers[CheckFrameBufferIndex(index)].bytes.data(); }
    int CheckFrameBufferIndex(int index) override {
        if (index < 0 || index >= kCount) throw KOV_EDrawException(DRAW_ERR_ARGUMENT);
        return index;
    }
    _KOV_SPicHandle* GetFrameBufferPicture(int index) override {
        Buffer& b = m_buffers[CheckFrameBufferIndex(index)];
        return b.bytes.empty() ? nullptr : &b.picture;
    }
    int GetFrameBufferCount() override { return kCount; }
    int GetFrameBufferWidth(int index) override { return m_buffers[CheckFrameBufferIndex(index)].picture.width; }
    int GetFrameBufferHeight(int index) override { return m_buffers[CheckFrameBufferIndex(index)].picture.height; }
    void RecreateFrameBuffer(int index, int width, int height) override {
        std::lock_guard<std::mutex> g(m_lock);
        Make(CheckFrameBufferIndex(index), width, height);
    }

    int BuffersInUse() {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<int>(std::count(std::begin(m_inUse), std::end(m_inUse), true));
    }
    // True when nothing was written past the end of the buffer.
    bool GuardIntact(int index) {
        const Buffer& b = m_buffers[index];
        const size_t size = static_cast<size_t>(b.picture.stride) * b.picture.height;
        return std::all_of(b.bytes.begin() + size, b.bytes.end(), [](uint8_t v) { return v == kGuard; });
    }
    // The pixel bytes at (x, y) of a buffer.
    const uint8_t* Pixel(int index, int x, int y) {
        const Buffer& b = m_buffers[index];
        return b.bytes.data() + static_cast<size_t>(y) * b.picture.stride + x * BytesPerPixel(m_format);
    }
    void Fill(int index, uint8_t value) {
        Buffer& b = m_buffers[index];
        std::fill(b.bytes.begin(), b.bytes.begin() + static_cast<size_t>(b.picture.stride) * b.picture.height, value);
    }

private:
    struct Buffer {
        std::vector<uint8_t> bytes;
        _KOV_SPicHandle picture;
    };

    void Make(int index, int width, int height) {
        Buffer& b = m_buffers[index];
        const int stride = (Stride(m_format, width) + m_rowAlign - 1) / m_rowAlign * m_rowAlign;
        b.bytes.assign(static_cast<size_t>(stride) * height + kGuardBytes, kGuard);
        b.picture = _KOV_SPicHandle{};
        b.picture.width = width;
        b.picture.height = height;
        b.picture.kind = m_format;
        b.picture.bits = b.bytes.data();
        b.picture.stride = stride;
        b.picture.topDown = 1;
    }

    const int m_format;
    const int m_rowAlign;
    std::mutex m_lock;
    Buffer m_buffers[kCount];
    bool m_inUse[kCount] = {};
};

// Gives back the frame buffer a picture notification (FRAME, SEEK, GRAB)
// carries. Only a client with a drawer does it: the listener hears the same
// payload and has none, so each buffer goes back once.
inline void ReleaseNotifiedFrame(int code, const void* payload, const _KOV_SDecoderClient* client) {
    if (code != DECODER_NOTIFY_FRAME && code != DECODER_NOTIFY_SEEK && code != DECODER_NOTIFY_GRAB &&
        code != DECODER_NOTIFY_PRESENT_AGAIN)
        return;
    const auto* f = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
    if (f->frameBuffer >= 0 && client->drawer) client->drawer->ReleaseFrameBuffer(f->frameBuffer);
}

}  // namespace test
