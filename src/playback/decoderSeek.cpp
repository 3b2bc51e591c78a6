// Reading packets into a slot's lists, padding a movie whose pictures end
// before its declared duration, seeking, and decoding the one picture a seek
// or a grab shows. Everything here runs on the worker thread.
#include "playback/decoderFfmpeg.h"

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int kKeepVideo = DECODER_STREAM_VIDEO;
constexpr int kKeepAudio = DECODER_STREAM_AUDIO;
constexpr int kKeepData = DECODER_STREAM_DATA;

// A reader waiting for sound packets stops anyway once this many pictures
// wait: a sound track that ends early must not pull a whole movie into memory.
constexpr int kMaxQueuedVideo = DECODER_READ_AHEAD * 8;

// A seek that FFmpeg refuses is tried again this many times, each time
// halfway closer to the start, then once at 0.
constexpr int kSeekRetries = 24;

// Packets read ahead while looking for the data packet of a picture.
constexpr int kDataLookAhead = 64;

// Packets of pictures before a seek target decoded in search of it.
constexpr int kMaxDecodeSteps = 100000;

// A demultiplexer that asks to be called again gets this many more calls.
constexpr int kReadRetries = 16;
constexpr int kLastSystemError = 4096;

// The end of the movie, or a failed read: the stream's own error (a card
// pulled, a failed read under the demultiplexer) wins over whatever the
// demultiplexer made of it, and an end met in a file that shrank since it
// was opened is no end: it was cut under us. Damaged data with no I/O
// failure beneath ends the readable part.
int ClassifyReadEnd(const ST_MEDIA_SLOT& s, int result) {
    if (AVIOContext* io = s.format->pb) {
        if (io->error < 0 && io->error != AVERROR_EOF) return io->error;
        if (s.openedSize > 0) {
            const int64_t size = ffmpeg::avio_size(io);
            if (size < 0) return static_cast<int>(size);
            if (size < s.openedSize) return AVERROR(EIO);
        }
    }
    if (result == AVERROR_EOF) return result;
    // a system error number (FFmpeg's own codes are tags far below) is a failed read
    if (result > -kLastSystemError) return result;
    char text[AV_ERROR_MAX_STRING_SIZE];
    LOG_WARN("decoder", "damaged data ends the readable part of a movie: %s",
             ffmpeg::av_make_error_string(text, sizeof text, result));
    return AVERROR_EOF;
}

bool SeekBounded(AVFormatContext* format, int stream, int64_t target, int flags) {
    for (int i = 0; i <= kSeekRetries; ++i) {
        if (ffmpeg::av_seek_frame(format, stream, target, flags) >= 0) return true;
        if (target <= 0) return false;
        target = i == kSeekRetries - 1 ? 0 : target / 2;
    }
    return false;
}

template <class Node>
bool IsPacketNode(const Node* node) {
    return node && node->valid && !node->end && node->packet;
}

// Frees a node's packet while the node is still queued: once popped, the
// node may be reused by the very next write.
template <class Node>
void DropOldest(KOV_CFrameListExc<Node>& list, Node* node) {
    if (node->packet) ffmpeg::av_packet_unref(node->packet);
    if constexpr (requires { node->picture; }) ffmpeg::av_frame_free(&node->picture);
    list.PopOldest();
}

}  // namespace

// ---------------------------------------------------------------- reading

void KOV_CDecoderFfmpeg::ReadPackets(int slot, int keep, int videoCount, int audioCount, int dataCount, bool pad) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.format) return;
    // the reader's main list already ended
    const auto ended = [](const ST_PACKET_NODE* pending) { return pending && pending->end; };
    if ((keep & kKeepVideo) && s.videoContext   ? ended(s.videoPending)
        : (keep & kKeepAudio) && s.audioContext ? ended(s.audioPending)
                                                : ended(s.dataPending))
        return;
    const bool video = (keep & kKeepVideo) && s.videoContext;
    const bool audio = (keep & kKeepAudio) && s.audioContext;
    const bool data = (keep & kKeepData) && s.dataParameters;
    const int fps = RoundedFrameRate(s.format, s.videoStream);
    const int64_t expected = pad ? GetDurationMs(slot) / 1000 * fps : 0;
    int videos = 0, audios = 0, datas = 0;
    AVPacket* packet = ffmpeg::av_packet_alloc();
    if (!packet) throw KOV_EGeneralException(GENERAL_ERR_NO_MEMORY);
    try {
        for (;;) {
            bool isPadding = false;
            int read = ffmpeg::av_read_frame(s.format, packet);
            for (int again = 0; read == AVERROR(EAGAIN) && again < kReadRetries; ++again)
                read = ffmpeg::av_read_frame(s.format, packet);
            if (read < 0) {
                ffmpeg::av_packet_unref(packet);
                EndReading(slot, read);
                // a movie that could not be read on is not padded to its declared length
                if (s.readError == 0 && video && s.paddingFrames != 0 && s.paddingFrames < expected) {
                    MakePaddingPacket(s, packet);
                    isPadding = true;
                } else {
                    s.paddingFrames = 0;
                    if (video) {
                        // empty packets ask the decoder for the pictures it still holds
                        const int delay = PicturesHeldByDecoder(s.videoContext);
                        for (int i = 0; i < delay; ++i) {
                            ffmpeg::av_packet_unref(packet);
                            QueuePacketNode(s.videoList, s.videoPending, packet);
                        }
                        MarkListEnd(s.videoList, s.videoPending);
                    }
                    if (audio) MarkListEnd(s.audioList, s.audioPending);
                    if (data) MarkListEnd(s.dataList, s.dataPending);
                    break;
                }
            }
            const int index = packet->stream_index;
            if (isPadding || (video && index == s.videoIndex)) {
                const int64_t pts = packet->pts, dts = packet->dts, duration = packet->duration;
                const int positionMs = GetPositionMs(slot, packet);
                QueuePacketNode(s.videoList, s.videoPending, packet);
                s.lastVideoPts = pts;
                s.lastVideoDts = dts;
                if (duration > 0) s.lastVideoDuration = duration;
                s.paddingFrames = positionMs / 1000 * fps;
                if (videoCount > 0 && ++videos >= videoCount) break;
                if (videoCount == 0 && audioCount > 0 && s.videoList.GetQueuedCount() >= kMaxQueuedVideo) break;
            } else if (audio && index == s.audioIndex) {
                QueuePacketNode(s.audioList, s.audioPending, packet);
                if (audioCount > 0 && ++audios >= audioCount) break;
            } else if (data && index == s.dataIndex && (packet->flags & AV_PKT_FLAG_CORRUPT)) {
                // The file ends inside this sample: a client would read the
                // cut record as a whole one, so it ends where the reads by
                // the index end too.
                LOG_WARN("decoder", "%s: the file ends inside a sample of stream %d (at byte %lld): dropped",
                         s.format->url, index, static_cast<long long>(packet->pos));
                ffmpeg::av_packet_unref(packet);
            } else if (data && index == s.dataIndex) {
                QueuePacketNode(s.dataList, s.dataPending, packet);
                if (dataCount > 0 && ++datas >= dataCount) break;
            } else {
                ffmpeg::av_packet_unref(packet);
            }
        }
    } catch (...) {
        ffmpeg::av_packet_free(&packet);
        throw;
    }
    ffmpeg::av_packet_free(&packet);
}

void KOV_CDecoderFfmpeg::ReadAvPackets(int videoCount, int audioCount, int slot) {
    ReadPackets(slot, kKeepVideo | kKeepAudio | kKeepData, videoCount, audioCount, 0, true);
}

void KOV_CDecoderFfmpeg::ReadVideoPackets(int count, int slot) {
    ReadPackets(slot, kKeepVideo | kKeepData, std::max(count, 1), 0, 0, false);
}

void KOV_CDecoderFfmpeg::ReadAudioPackets(int count, int slot) {
    ReadPackets(slot, kKeepAudio, 0, std::max(count, 1), 0, false);
}

void KOV_CDecoderFfmpeg::ReadDataPackets(int count, int slot) {
    ReadPackets(slot, kKeepData, 0, 0, std::max(count, 1), false);
}

void KOV_CDecoderFfmpeg::EndReading(int slot, int result) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    const int end = ClassifyReadEnd(s, result);
    if (end != AVERROR_EOF && s.readError == 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        LOG_WARN("decoder", "slot %d: reading stopped by an error, not at the end: %s", slot,
                 ffmpeg::av_make_error_string(text, sizeof text, end));
        s.readError = end;
    }
}

int KOV_CDecoderFfmpeg::ListedEndStatus() const {
    for (int slot : m_listed) {
        if (const int status = EndStatus(m_slots[slot])) return status;
    }
    return 0;
}

void KOV_CDecoderFfmpeg::MakePaddingPacket(const ST_MEDIA_SLOT& s, AVPacket* packet) {
    ffmpeg::av_packet_unref(packet);
    // one frame on: the last packet's own duration, else the stream's rate
    int64_t step = s.lastVideoDuration;
    if (step <= 0 && s.videoStream && s.videoStream->avg_frame_rate.num > 0 && s.videoStream->avg_frame_rate.den > 0)
        step = ffmpeg::av_rescale_q(1, av_inv_q(s.videoStream->avg_frame_rate), s.videoStream->time_base);
    if (step <= 0) step = 0;
    packet->pts = s.lastVideoPts != AV_NOPTS_VALUE ? s.lastVideoPts + step : 0;
    packet->dts = s.lastVideoDts != AV_NOPTS_VALUE ? s.lastVideoDts + step : packet->pts;
    packet->duration = step;
    packet->stream_index = s.videoIndex;
    packet->size = 0;
    packet->data = nullptr;
}

// ---------------------------------------------------------------- positions

int KOV_CDecoderFfmpeg::GetPositionMs(int slot, const AVPacket* packet) const {
    const ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.videoStream || !packet) return 0;
    const int64_t ts = PacketTs(packet);
    if (ts == AV_NOPTS_VALUE) return 0;
    // the picture's place in the recording, from the stamps themselves: the
    // offset in seconds does not round away a millisecond
    const int t =
        static_cast<int>(static_cast<double>(PlaceOfStamp(s, ts)) * av_q2d(s.videoStream->time_base) * 1000.0);
    return t < 0 ? 0 : t;
}

int KOV_CDecoderFfmpeg::GetDataTimeMs(const AVStream* dataStream, const AVPacket* packet) {
    if (!dataStream || !packet) return 0;
    const int64_t ts = PacketTs(packet);
    if (ts == AV_NOPTS_VALUE) return 0;
    return static_cast<int>(static_cast<double>(ts) * av_q2d(dataStream->time_base) * 1000.0);
}

int64_t KOV_CDecoderFfmpeg::VideoDurationTs(int slot) const {
    const ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.videoStream) return 0;
    if (s.videoStream->duration != AV_NOPTS_VALUE && s.videoStream->duration > 0) return s.videoStream->duration;
    return ffmpeg::av_rescale_q(GetDurationMs(slot), AVRational{1, 1000}, s.videoStream->time_base);
}

int64_t KOV_CDecoderFfmpeg::MsToVideoTs(int slot, int64_t ms) const {
    const ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.videoStream) return 0;
    return StampOfPlace(s, ffmpeg::av_rescale_q(ms, AVRational{1, 1000}, s.videoStream->time_base));
}

int64_t KOV_CDecoderFfmpeg::SyncOffsetTs(const ST_MEDIA_SLOT& s) {
    if (s.syncOffset == 0 || !s.videoStream) return 0;
    return std::llround(s.syncOffset / av_q2d(s.videoStream->time_base));
}

// A damaged file's stamps may lie anywhere: one the offset cannot be added
// to or taken from stays where it is.
int64_t KOV_CDecoderFfmpeg::StampOfPlace(const ST_MEDIA_SLOT& s, int64_t place) {
    const int64_t offset = SyncOffsetTs(s);
    return place > std::numeric_limits<int64_t>::max() - offset ? place : place + offset;
}

int64_t KOV_CDecoderFfmpeg::PlaceOfStamp(const ST_MEDIA_SLOT& s, int64_t stamp) {
    const int64_t offset = SyncOffsetTs(s);
    return stamp < std::numeric_limits<int64_t>::min() + offset ? stamp : stamp - offset;
}

// ---------------------------------------------------------------- seeking

void KOV_CDecoderFfmpeg::FlushSlot(ST_MEDIA_SLOT& s) {
    if (s.audioContext && s.sound) {
        // the sound thread decodes from the audio list: wait until it is out
        try {
            s.sound->Stop();
        } catch (const KOV_ESoundException& e) {
            LOG_WARN("decoder", "the sound output did not stop before a seek (code %d)", e.Code());
        }
    }
    // a slot not started yet has nothing decoded to drop
    if (s.videoContext && ffmpeg::avcodec_is_open(s.videoContext)) {
        ffmpeg::avcodec_flush_buffers(s.videoContext);
        EmptyPacketList(s.videoList, s.videoPending, s.client.drawer);
        s.videoDrained = 0;
    }
    if (s.audioContext && ffmpeg::avcodec_is_open(s.audioContext)) {
        ffmpeg::avcodec_flush_buffers(s.audioContext);
        EmptyPacketList(s.audioList, s.audioPending, static_cast<KOV_IAvDrawer*>(nullptr));
        std::lock_guard<std::mutex> g(s.syncLock);
        s.audioDrained = 0;
        s.resamplerPending = 0;
        s.audioBytesLeft = 0;
        s.audioEnded = 0;
    }
    if (s.dataParameters) EmptyPacketList(s.dataList, s.dataPending, static_cast<KOV_IAvDrawer*>(nullptr));
    s.handedDataTs = AV_NOPTS_VALUE;
    // read on from the new position: a failed read may not fail again
    s.readError = 0;
    if (s.format && s.format->pb) s.format->pb->error = 0;
}

int KOV_CDecoderFfmpeg::SeekSlot(int slot, int64_t target, int flags) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.format) return 0;
    if (flags & AVSEEK_FLAG_FRAME) {
        if (s.videoStream && s.videoStream->nb_frames > 0) target = std::min(target, s.videoStream->nb_frames);
    } else if (const int64_t duration = VideoDurationTs(slot); s.videoStream && duration > 0) {
        target = std::min(target, StampOfPlace(s, duration));
    }
    target = std::max<int64_t>(target, 0);
    int stream = s.videoStream ? s.videoIndex : s.audioStream ? s.audioIndex : s.dataIndex;
    if (const int place = PlaceStream(s); place >= 0 && !(flags & AVSEEK_FLAG_FRAME)) {
        // a frame period before: the picture on screen at a time is placed up to that much before it
        const int64_t period =
            ffmpeg::av_rescale_q(FramePeriodMs(s.format, s.videoStream), AVRational{1, 1000}, s.videoStream->time_base);
        target = ffmpeg::av_rescale_q(std::max<int64_t>(PlaceOfStamp(s, target) - period, 0), s.videoStream->time_base,
                                      s.format->streams[place]->time_base);
        stream = place;
    }
    if (!SeekBounded(s.format, stream, target, flags & 0xFFFF)) return 0;
    FlushSlot(s);
    return 1;
}

// The demultiplexer puts every other stream where the stream it seeks landed.
// Sought by the pictures' stamps, a movie with a sync offset would have its
// sound and data frames start seconds past the place sought; sought by a
// stream stamped with the place, its pictures start at a key frame before
// the one wanted, and are decoded on from there, and the sound and data
// frames before the picture shown are dropped.
int KOV_CDecoderFfmpeg::PlaceStream(const ST_MEDIA_SLOT& s) {
    if (s.syncOffset == 0 || !s.format) return -1;
    return s.audioStream ? s.audioIndex : s.dataStream ? s.dataIndex : -1;
}

int KOV_CDecoderFfmpeg::SeekDataStream(int slot, int64_t target) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.format || !s.dataStream) return 0;
    if (s.dataStream->duration != AV_NOPTS_VALUE && s.dataStream->duration > 0)
        target = std::min(target, s.dataStream->duration);
    if (!SeekBounded(s.format, s.dataIndex, std::max<int64_t>(target, 0), AVSEEK_FLAG_BACKWARD)) return 0;
    EmptyPacketList(s.dataList, s.dataPending, static_cast<KOV_IAvDrawer*>(nullptr));
    s.handedDataTs = AV_NOPTS_VALUE;
    return 1;
}

int KOV_CDecoderFfmpeg::RewindFile(int slot) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.format) return 0;
    if (!SeekToStart(s)) return 0;
    FlushSlot(s);
    return 1;
}

bool KOV_CDecoderFfmpeg::SeekToStart(ST_MEDIA_SLOT& s) {
    // a movie with a sync offset by its place, so that its sound and data frames start at 0 too
    const int place = PlaceStream(s);
    return (place >= 0 && ffmpeg::av_seek_frame(s.format, place, 0, AVSEEK_FLAG_BACKWARD) >= 0) ||
           ffmpeg::av_seek_frame(s.format, -1, 0, AVSEEK_FLAG_BACKWARD) >= 0 ||
           ffmpeg::av_seek_frame(s.format, -1, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) >= 0;
}

// ---------------------------------------------------------------- the picture a seek shows

namespace {

// The first two decoded pictures among the queued video nodes, from the
// oldest on; the walk stops at a node not decoded yet or at the list's end.
struct ST_QUEUED_PICTURES {
    ST_VIDEO_FRAME_LIST* first = nullptr;
    ST_VIDEO_FRAME_LIST* second = nullptr;
    bool ended = false;  // the list ends before a second picture
};

ST_QUEUED_PICTURES QueuedPictures(ST_MEDIA_SLOT& s) {
    ST_QUEUED_PICTURES found;
    ST_VIDEO_FRAME_LIST* node = s.videoList.PeekOldest();
    for (int i = s.videoList.GetQueuedCount(); i > 0 && node && node->valid; --i, node = node->next) {
        if (node->end) {
            found.ended = true;
            break;
        }
        int kind;
        {
            std::lock_guard<std::mutex> g(s.syncLock);
            kind = node->kind;
        }
        if (kind == VIDEO_NODE_QUEUED) break;
        if (kind != VIDEO_NODE_DECODED) continue;
        if (found.first) {
            found.second = node;
            break;
        }
        found.first = node;
    }
    return found;
}

int64_t PictureTs(const ST_VIDEO_FRAME_LIST* node) { return node->packet ? PacketTs(node->packet) : AV_NOPTS_VALUE; }

}  // namespace

// Decodes on from where a seek landed (a key frame, often well before the
// target) until the oldest queued picture is the one to show for the target:
// with `cover` the last at or before it, the picture on screen at that time;
// else the first at or after it. A target past the last picture keeps the
// last one. The pictures before it are decoded but never shown: their
// buffers go back. False when no picture is left.
bool KOV_CDecoderFfmpeg::SkipToTarget(int slot, int64_t target, bool cover) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.videoContext) return false;
    for (int step = 0; step < kMaxDecodeSteps; ++step) {
        ST_VIDEO_FRAME_LIST* oldest = s.videoList.PeekOldest();
        if (oldest && oldest->valid && !oldest->end && oldest->kind == VIDEO_NODE_NO_PICTURE) {
            DropOldest(s.videoList, oldest);
            continue;
        }
        const ST_QUEUED_PICTURES queued = QueuedPictures(s);
        if (!queued.first && queued.ended) return false;
        if (queued.first) {
            const int64_t ts = PictureTs(queued.first);
            if (target == AV_NOPTS_VALUE || ts == AV_NOPTS_VALUE || ts >= target || queued.ended) return true;
            if (queued.second) {
                const int64_t next = PictureTs(queued.second);
                if (cover && (next == AV_NOPTS_VALUE || next > target)) return true;
                int frameBuffer;
                {
                    std::lock_guard<std::mutex> g(s.syncLock);
                    frameBuffer = queued.first->frameBuffer;
                }
                if (frameBuffer >= 0) GiveBufferBack(s, frameBuffer);
                DropOldest(s.videoList, queued.first);
                continue;
            }
        }
        if (s.audioContext) {
            ReadAvPackets(1, 0, slot);
        } else {
            ReadVideoPackets(1, slot);
        }
        DecodeVideoAhead(1, slot);
    }
    return false;
}

// Takes the picture SkipToTarget chose out of the list.
bool KOV_CDecoderFfmpeg::DecodeToTarget(int slot, ST_SHOWN_FRAME* out, int64_t target, bool cover) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    *out = ST_SHOWN_FRAME{};
    if (!SkipToTarget(slot, target, cover)) return false;
    ST_VIDEO_FRAME_LIST* node = s.videoList.PeekOldest();
    const int frameBuffer = HandOverPicture(slot, node, true);
    {
        std::lock_guard<std::mutex> g(s.syncLock);
        *out = ST_SHOWN_FRAME{frameBuffer, GetPositionMs(slot, node->packet), PictureTs(node), node->pictureTime};
    }
    DropOldest(s.videoList, node);
    return true;
}

bool KOV_CDecoderFfmpeg::DecodeFirstFrame(int slot, ST_SHOWN_FRAME* out) {
    return DecodeToTarget(slot, out, AV_NOPTS_VALUE, false);
}

int KOV_CDecoderFfmpeg::KeepDataPacket(int slot, int64_t pictureTs) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    s.keptDataSize = 0;
    s.keptDataTimeMs = 0;
    if (!s.dataStream || !s.videoStream || pictureTs == AV_NOPTS_VALUE) return 0;
    const AVRational dataBase = s.dataStream->time_base, videoBase = s.videoStream->time_base;
    // The data packet of a picture is the newest one not after it. It may
    // still be unread: read on (keeping every packet for playback) until a
    // later one shows up, instead of seeking, which would move the pictures'
    // read position too.
    // Data frames are stamped with the picture's place in the recording.
    pictureTs = PlaceOfStamp(s, pictureTs);
    ST_DATA_FRAME_LIST* chosen = nullptr;
    const auto notAfter = [&](const ST_DATA_FRAME_LIST* node) {
        return ffmpeg::av_compare_ts(PacketTs(node->packet), dataBase, pictureTs, videoBase) <= 0;
    };
    for (int read = 0; read <= kDataLookAhead; ++read) {
        // queued nodes follow each other from the oldest on
        while (s.dataList.GetQueuedCount() >= 2) {
            ST_DATA_FRAME_LIST* oldest = s.dataList.PeekOldest();
            ST_DATA_FRAME_LIST* second = oldest->next;
            if (!IsPacketNode(oldest) || !IsPacketNode(second) || !notAfter(second)) break;
            DropOldest(s.dataList, oldest);
        }
        ST_DATA_FRAME_LIST* oldest = s.dataList.PeekOldest();
        if (oldest && oldest->valid && oldest->end) break;  // no data left
        if (IsPacketNode(oldest)) {
            if (!notAfter(oldest)) break;  // the first data packet is after the picture
            // a successor (a later packet or the end) settles it
            if (s.dataList.GetQueuedCount() >= 2 || (s.dataPending && s.dataPending->end)) {
                chosen = oldest;
                break;
            }
        } else if (s.dataPending && s.dataPending->end) {
            break;
        }
        if (read == kDataLookAhead) {
            chosen = IsPacketNode(oldest) ? oldest : nullptr;
            break;
        }
        if (s.videoPending && s.videoPending->end) {
            ReadDataPackets(1, slot);
        } else if (s.audioContext) {
            ReadAvPackets(1, 0, slot);
        } else {
            ReadVideoPackets(1, slot);
        }
    }
    if (!chosen || ffmpeg::av_compare_ts(PacketTs(chosen->packet), dataBase, pictureTs, videoBase) > 0) return 0;
    const int size = chosen->packet->size;
    if (!s.keptData || s.keptDataCapacity < size) {
        std::free(s.keptData);
        s.keptDataCapacity = 0;
        s.keptData = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
        if (!s.keptData) return 0;
        s.keptDataCapacity = size;
    }
    if (size > 0) std::memcpy(s.keptData, chosen->packet->data, size);
    s.keptDataSize = size;
    s.keptDataTimeMs = GetDataTimeMs(s.dataStream, chosen->packet);
    // playback goes on with the packets after this one
    s.handedDataTs = PacketTs(chosen->packet);
    return 1;
}

_KOV_SDecoderFrameNotify KOV_CDecoderFfmpeg::ShownFrameNotify(int slot, const ST_SHOWN_FRAME* shown) const {
    if (!shown) return _KOV_SDecoderFrameNotify{-1, slot, -1, 0, 0, 0, nullptr, 0};
    const ST_MEDIA_SLOT& s = m_slots[slot];
    return _KOV_SDecoderFrameNotify{0,
                                    slot,
                                    shown->frameBuffer,
                                    shown->positionMs,
                                    shown->ts,
                                    s.keptDataSize,
                                    s.keptDataSize > 0 ? s.keptData : nullptr,
                                    s.keptDataTimeMs};
}

void KOV_CDecoderFfmpeg::SeekAndShow(int slot, int64_t target, int flags) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    ST_SHOWN_FRAME shown;
    bool found = false;
    if (SeekSlot(slot, target, flags)) {
        const bool exact = (flags & (DECODER_SEEK_EXACT | DECODER_SEEK_COVER)) && !(flags & AVSEEK_FLAG_FRAME);
        found = DecodeToTarget(slot, &shown, exact ? target : AV_NOPTS_VALUE, flags & DECODER_SEEK_COVER);
        if (found) {
            KeepDataPacket(slot, shown.ts);
            // the sound resumes with the picture, not with the key frame before it
            if (s.audioContext) DropAudioBefore(s, shown.pictureTime);
        }
    }
    const _KOV_SDecoderFrameNotify frame = ShownFrameNotify(slot, found ? &shown : nullptr);
    CallClient(s.client, DECODER_NOTIFY_SEEK, &frame);
}

void KOV_CDecoderFfmpeg::GrabFrame(int slot, int percent) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    ST_SHOWN_FRAME shown;
    bool found = false;
    if (percent < 0) {
        found = DecodeFirstFrame(slot, &shown);
    } else {
        const int64_t target =
            StampOfPlace(s, static_cast<int64_t>(std::min(percent, 100)) * VideoDurationTs(slot) / 100);
        found = SeekSlot(slot, target, AVSEEK_FLAG_BACKWARD) && DecodeFirstFrame(slot, &shown);
    }
    if (found) KeepDataPacket(slot, shown.ts);
    const _KOV_SDecoderFrameNotify frame = ShownFrameNotify(slot, found ? &shown : nullptr);
    CallClient(s.client, DECODER_NOTIFY_GRAB, &frame);
}
