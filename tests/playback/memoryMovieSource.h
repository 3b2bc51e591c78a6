#pragma once
// A movie read from memory through the decoder's byte-source seam, whose
// reads can be made to fail from a chosen offset on (a card pulled in the
// middle of a read).
#include "playback/movieSource.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace test {

class MemoryMovieSource : public KOV_IMovieSource {
public:
    // The shared state outlives the source, which the decoder owns.
    struct Control {
        std::atomic<int64_t> position{0};
        // reads at or past this offset fail with EIO
        std::atomic<int64_t> failFrom{std::numeric_limits<int64_t>::max()};
        std::atomic<int> failedReads{0};
    };

    MemoryMovieSource(std::string bytes, std::shared_ptr<Control> control = std::make_shared<Control>())
        : m_bytes(std::move(bytes)), m_control(std::move(control)) {}

    int Read(uint8_t* buffer, int size) override {
        const int64_t at = m_control->position.load();
        const int64_t end = std::min<int64_t>(static_cast<int64_t>(m_bytes.size()), m_control->failFrom.load());
        if (at >= end && at < static_cast<int64_t>(m_bytes.size())) {
            ++m_control->failedReads;
            return AVERROR(EIO);
        }
        const int n = static_cast<int>(std::clamp<int64_t>(end - at, 0, size));
        if (n > 0) std::memcpy(buffer, m_bytes.data() + at, static_cast<size_t>(n));
        m_control->position = at + n;
        return n;
    }

    int64_t Seek(int64_t offset, int whence) override {
        const int64_t size = static_cast<int64_t>(m_bytes.size());
        if (whence == AVSEEK_SIZE) return size;
        const int64_t base = whence == SEEK_CUR ? m_control->position.load() : whence == SEEK_END ? size : 0;
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
        if (base + offset < 0) return AVERROR(EINVAL);
        m_control->position = base + offset;
        return base + offset;
    }

private:
    std::string m_bytes;
    std::shared_ptr<Control> m_control;
};

}  // namespace test
