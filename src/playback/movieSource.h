#pragma once
// A movie's bytes from somewhere other than a local file named by its path:
// a decoder slot reads such a source through an FFmpeg I/O context. Tests
// feed movies from memory this way and make reads fail on purpose.
extern "C" {
#include <libavformat/avio.h>
}

#include <cstdint>
#include <memory>

class KOV_IMovieSource {
public:
    virtual ~KOV_IMovieSource() = default;
    // Up to size bytes from the current position: the count read, 0 at the
    // end, or a negative AVERROR code when the read failed.
    virtual int Read(uint8_t* buffer, int size) = 0;
    // SEEK_SET, SEEK_CUR or SEEK_END: the new position; AVSEEK_SIZE: the
    // size. A negative AVERROR code on failure.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
};

// An I/O context that reads through the source (which must outlive it);
// null when memory runs out. Free it with FreeMovieIo.
AVIOContext* MakeMovieIo(KOV_IMovieSource* source);
void FreeMovieIo(AVIOContext** io);

// A local file read through the C library without a buffer of its own: each
// Read asks the system for the bytes asked, no more. Null when the file
// cannot be opened.
std::unique_ptr<KOV_IMovieSource> OpenMovieFile(const char* path);
