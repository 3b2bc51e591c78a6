/*
 * Connects FFmpeg's I/O callbacks to a KOV_IMovieSource and provides one such source over a C
 * FILE. MakeMovieIo stores the source pointer in the context, and the two callbacks cast it back
 * on each call. The context never owns the source: FreeMovieIo releases only the buffer and the
 * context.
 */
#include "playback/movieSource.h"

#include "playback/ffmpegLibrary.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kIoBufferBytes = 32768;

class FileMovieSource : public KOV_IMovieSource {
public:
    explicit FileMovieSource(std::FILE* file) : m_file(file) {}
    ~FileMovieSource() override { std::fclose(m_file); }
    FileMovieSource(const FileMovieSource&) = delete;
    FileMovieSource& operator=(const FileMovieSource&) = delete;

    int Read(uint8_t* buffer, int size) override {
        if (size <= 0) return 0;
        const size_t read = std::fread(buffer, 1, static_cast<size_t>(size), m_file);
        // Bytes that arrived before an error are returned as a short count; only an empty read
        // reports it. Clearing the flag keeps a later empty read at the end from reporting the
        // same error again.
        if (read == 0 && std::ferror(m_file)) {
            std::clearerr(m_file);
            return AVERROR(EIO);
        }
        return static_cast<int>(read);
    }

    int64_t Seek(int64_t offset, int whence) override {
        if (whence == AVSEEK_SIZE) {
            const long at = std::ftell(m_file);
            if (at < 0 || std::fseek(m_file, 0, SEEK_END) != 0) return AVERROR(errno);
            const long size = std::ftell(m_file);
            // A size query must not move the read position, so it goes back to where it stood.
            std::fseek(m_file, at, SEEK_SET);
            return size < 0 ? AVERROR(EIO) : size;
        }
        // With errno at 0 the result would be 0, which reads as a successful seek to the start;
        // EINVAL keeps it negative.
        if (std::fseek(m_file, static_cast<long>(offset), whence) != 0) return AVERROR(errno ? errno : EINVAL);
        const long at = std::ftell(m_file);
        return at < 0 ? AVERROR(EIO) : at;
    }

private:
    std::FILE* m_file;
};

int ReadSource(void* opaque, uint8_t* buffer, int size) {
    const int read = static_cast<KOV_IMovieSource*>(opaque)->Read(buffer, size);
    // FFmpeg takes 0 for "try again"; the end has its own code
    return read == 0 ? AVERROR_EOF : read;
}

int64_t SeekSource(void* opaque, int64_t offset, int whence) {
    // The force flag may be combined with whence; left in, it would defeat the AVSEEK_SIZE
    // comparison and reach fseek.
    return static_cast<KOV_IMovieSource*>(opaque)->Seek(offset, whence & ~AVSEEK_FORCE);
}

}  // namespace

AVIOContext* MakeMovieIo(KOV_IMovieSource* source) {
    auto* buffer = static_cast<unsigned char*>(ffmpeg::av_malloc(kIoBufferBytes));
    if (!buffer) return nullptr;
    AVIOContext* io = ffmpeg::avio_alloc_context(buffer, kIoBufferBytes, 0, source, &ReadSource, nullptr, &SeekSource);
    // The context takes the buffer over only when it was created.
    if (!io) ffmpeg::av_free(buffer);
    return io;
}

void FreeMovieIo(AVIOContext** io) {
    if (!io || !*io) return;
    // avio_context_free does not free the buffer, so it has to go first, while the context can
    // still be read.
    ffmpeg::av_freep(&(*io)->buffer);  // FFmpeg may have swapped the buffer it was given
    ffmpeg::avio_context_free(io);
}

std::unique_ptr<KOV_IMovieSource> OpenMovieFile(const char* path) {
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return nullptr;
    // Has to come before any other operation on the stream.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return std::make_unique<FileMovieSource>(file);
}
