/*
 * Walks the index the demultiplexer already holds in memory and fetches each entry's bytes
 * directly through the format's I/O context. Start runs Covers, picks the entry to begin at and
 * notes the file size; each Next then delivers one entry until m_next reaches m_count or a read
 * falls short. The format and stream are borrowed, so both must outlive the reading, and every
 * read moves the position of the format's own I/O context.
 */
#include "playback/indexReader.h"

#include "playback/ffmpegLibrary.h"

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"

#include <cstring>

namespace {

// The ISO/QuickTime demultiplexer, whose index entries are the samples themselves.
bool IsSampleTableFormat(const AVFormatContext* format) {
    return format && format->iformat && format->iformat->name && std::strncmp(format->iformat->name, "mov,", 4) == 0;
}

}  // namespace

bool KOV_CIndexReader::Covers(const AVFormatContext* format, const AVStream* stream) {
    if (!IsSampleTableFormat(format) || !stream || !format->pb) return false;
    if (!(format->pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
    // a sample table that lists no samples: a fragmented movie
    if (stream->nb_frames <= 0) return false;
    AVStream* st = const_cast<AVStream*>(stream);
    const int count = ffmpeg::avformat_index_get_entries_count(st);
    if (count <= 0) return false;
    // One unusable entry rules out the whole stream, because Next seeks to pos and allocates size
    // without checking their signs. An entry past the end of the file still passes here; Next
    // deals with it.
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = ffmpeg::avformat_index_get_entry(st, i);
        if (!entry || entry->pos < 0 || entry->size < 0) return false;
    }
    return true;
}

bool KOV_CIndexReader::PlacesNoneInside(const AVFormatContext* format, const AVStream* stream) {
    if (!IsSampleTableFormat(format) || !stream || !format->pb || stream->nb_frames <= 0) return false;
    const int64_t size = ffmpeg::avio_size(format->pb);
    AVStream* st = const_cast<AVStream*>(stream);
    const int count = ffmpeg::avformat_index_get_entries_count(st);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = ffmpeg::avformat_index_get_entry(st, i);
        // Only the start of a sample counts: in a file of 1000 bytes an entry at 999 is inside
        // whatever its size, one at 1000 is not. With the file size unknown, any non-negative
        // position counts as inside. An empty index never gets here, so the answer is then true.
        if (entry && entry->pos >= 0 && (size < 0 || entry->pos < size)) return false;
    }
    return true;
}

bool KOV_CIndexReader::Start(AVFormatContext* format, AVStream* stream, int64_t target) {
    // Clearing first means a refused Start leaves the reader inactive, with no failure left from
    // an earlier run.
    Stop();
    if (!Covers(format, stream)) return false;
    m_format = format;
    m_stream = stream;
    m_count = ffmpeg::avformat_index_get_entries_count(stream);
    m_fileSize = ffmpeg::avio_size(format->pb);
    // where the demultiplexer's backward seek on this stream lands
    const int at = ffmpeg::av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
    // The search gives -1 when no entry qualifies. With key frames at 100, 200 and 300, target 250
    // gives entry 1, while target 50 gives -1 and reading begins at entry 0.
    m_next = at < 0 ? 0 : at;
    return true;
}

void KOV_CIndexReader::Stop() {
    m_format = nullptr;
    m_stream = nullptr;
    m_next = m_count = 0;
    m_fileSize = -1;
    m_failure = 0;
}

bool KOV_CIndexReader::Next(AVPacket* packet) {
    if (!m_stream || m_next >= m_count) return false;
    const AVIndexEntry* entry = ffmpeg::avformat_index_get_entry(m_stream, m_next);
    if (!entry) return false;
    const int index = m_next++;
    AVIOContext* io = m_format->pb;
    // A sample the file cannot hold (a damaged index may claim 512 MB) is
    // not given its room: the file ends inside it.
    const bool inside = m_fileSize < 0 || (entry->pos <= m_fileSize && entry->size <= m_fileSize - entry->pos);
    // A sample that does not fit is never read, so this value takes it into the failure branch as
    // an end of file.
    int read = AVERROR_EOF;
    if (inside) {
        if (ffmpeg::av_new_packet(packet, entry->size) < 0) throw KOV_EGeneralException(GENERAL_ERR_NO_MEMORY);
        // Past the read buffer: a buffered read of a 200-byte sample would fill
        // the whole buffer, and a short seek would read the gap instead of seeking.
        const int buffered = io->direct;
        io->direct = 1;
        const int64_t landed = ffmpeg::avio_seek(io, entry->pos, SEEK_SET);
        // A failed seek passes its negative code on as the read result.
        read = landed == entry->pos ? ffmpeg::avio_read(io, packet->data, entry->size) : static_cast<int>(landed);
        io->direct = buffered;
    }
    if (read != entry->size) {
        // A short count is sorted by the end-of-file flag: 120 of 200 bytes with the flag set is a
        // file that ended, without it an I/O error.
        m_failure = read == AVERROR_EOF || (read >= 0 && ffmpeg::avio_feof(io)) ? AVERROR_EOF
                    : read < 0                                                  ? read
                                                                                : AVERROR(EIO);
        if (m_failure == AVERROR_EOF) {
            LOG_WARN("decoder", "%s: the file ends inside sample %d of stream %d (at byte %lld): its data ends there",
                     m_format->url, index, m_stream->index, static_cast<long long>(entry->pos));
        } else {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            ffmpeg::av_strerror(read < 0 ? read : AVERROR(EIO), text, sizeof text);
            LOG_WARN("decoder", "%s: sample %d of stream %d cannot be read (%s): its data ends there", m_format->url,
                     index, m_stream->index, text);
        }
        if (inside) ffmpeg::av_packet_unref(packet);
        // Makes every later Next return false at its first check, while m_failure keeps the cause.
        m_next = m_count;
        return false;
    }
    packet->stream_index = m_stream->index;
    packet->pts = packet->dts = entry->timestamp;
    packet->pos = entry->pos;
    if (entry->flags & AVINDEX_KEYFRAME) packet->flags |= AV_PKT_FLAG_KEY;
    if (entry->flags & AVINDEX_DISCARD_FRAME) packet->flags |= AV_PKT_FLAG_DISCARD;
    const AVIndexEntry* after = m_next < m_count ? ffmpeg::avformat_index_get_entry(m_stream, m_next) : nullptr;
    // m_next already points at the following entry. With entries at 0 and 100 and a stream
    // duration of 250, the first sample lasts 100 and the last 150; without a later end the
    // duration stays as the blank packet had it.
    const int64_t end = after ? after->timestamp : m_stream->duration;
    if (end != AV_NOPTS_VALUE && end > entry->timestamp) packet->duration = end - entry->timestamp;
    return true;
}
