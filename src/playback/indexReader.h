#pragma once
// Reads the samples of one stream straight from the positions and sizes the
// movie's sample table gives, in time order. Demultiplexing a sparse stream
// (one small data frame per picture) drags every picture and sound packet
// between two of its samples through the read buffer; reading the samples
// themselves costs their own bytes and no more.
//
// Only ISO/QuickTime movies qualify: their index names every sample's own
// bytes. Fragmented movies list no samples in their sample table (their index
// is put together from the fragments), and other containers' index entries
// point at chunk headers or key frames only; those are demultiplexed.
extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>

class KOV_CIndexReader {
public:
    // Whether the movie's sample table lists every sample of `stream` with
    // its position and size, on a file that can be read at any position.
    static bool Covers(const AVFormatContext* format, const AVStream* stream);
    // Whether the sample table claims samples of `stream` and the index
    // places none of them inside the file: a header alone, or one whose count
    // is past what the demultiplexer indexes (an erased card's 0xFFFFFFFF).
    // False where the table lists no samples (a fragmented movie's).
    static bool PlacesNoneInside(const AVFormatContext* format, const AVStream* stream);

    // Reads from the last sample at or before `target` (the stream's time
    // base; the first sample when the target lies before it). False, and
    // nothing to read, when the index does not cover the stream.
    bool Start(AVFormatContext* format, AVStream* stream, int64_t target);
    void Stop();
    bool Active() const { return m_stream != nullptr; }

    // The next sample into `packet` (blank on entry): its bytes, time stamps,
    // position, duration and stream index as the demultiplexer gives them.
    // False at the end of the stream, and where the file ends or fails before
    // a sample's last byte (logged; the stream ends there, as it would when
    // demultiplexed). Throws GENERAL_ERR_NO_MEMORY.
    bool Next(AVPacket* packet);
    // What ended the stream before its last sample: AVERROR_EOF where the
    // file ended inside a sample, the failed read's AVERROR otherwise; 0 at
    // the index's own end.
    int Failure() const { return m_failure; }

private:
    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
    int m_next = 0;           // index entry read next
    int m_count = 0;          // index entries of the stream
    int64_t m_fileSize = -1;  // the file's, when the reads started; -1 unknown
    int m_failure = 0;
};
