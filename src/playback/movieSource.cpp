#include "playback/movieSource.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kIoBufferBytes = 32768;

int ReadSource(void* opaque, uint8_t* buffer, int size) {
    const int read = static_cast<KOV_IMovieSource*>(opaque)->Read(buffer, size);
    // FFmpeg takes 0 for "try again"; the end has its own code
    return read == 0 ? AVERROR_EOF : read;
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
    return static_cast<KOV_IMovieSource*>(opaque)->Seek(offset, whence & ~AVSEEK_FORCE);
}

}  // namespace

AVIOContext* MakeMovieIo(KOV_IMovieSource* source) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer) return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, kIoBufferBytes, 0, source, &ReadSource, nullptr, &SeekSource);
    if (!io) av_free(buffer);
    return io;
}

void FreeMovieIo(AVIOContext** io) {
    if (!io || !*io) return;
    av_freep(&(*io)->buffer);  // FFmpeg may have swapped the buffer it was given
    avio_context_free(io);
}
