// Media slots of the decoder: opening a file, setting it up for playback
// (decoders, scaler into the caller's frame buffers, resampler and sound
// output), and releasing it again. All of it runs while no worker runs.
#include "playback/decoderFfmpeg.h"

#include "platform/pictureTrace.h"
#include "playback/soundSdl.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <utility>

namespace {

// Bytes of one pixel of a packed output format.
int PixelBytes(AVPixelFormat format) {
    return ffmpeg::av_get_padded_bits_per_pixel(ffmpeg::av_pix_fmt_desc_get(format)) / 8;
}

// A fresh, unopened codec context for a stream: a context cannot be opened
// again once closed, so a slot that is halted gets new ones.
AVCodecContext* NewCodecContext(const AVStream* stream) {
    AVCodecContext* context = ffmpeg::avcodec_alloc_context3(nullptr);
    if (!context) throw KOV_EDecoderException(DECODER_ERR_MEMORY);
    if (ffmpeg::avcodec_parameters_to_context(context, stream->codecpar) < 0) {
        ffmpeg::avcodec_free_context(&context);
        throw KOV_EDecoderException(DECODER_ERR_FAILED);
    }
    context->pkt_timebase = stream->time_base;
    return context;
}

bool ValidRate(AVRational r) { return r.num > 0 && r.den > 0; }

bool Asked(AVMediaType type, int streams) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO: return streams & DECODER_STREAM_VIDEO;
        case AVMEDIA_TYPE_AUDIO: return streams & DECODER_STREAM_AUDIO;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_SUBTITLE: return streams & DECODER_STREAM_DATA;
        default: return false;
    }
}

// Whether the movie's index already tells what Open and GetInfo answer for
// every stream the caller may be given: sizes, frame rate, sound format and
// durations. An MP4's sample table does; the stream-info pass, which decodes
// the first pictures and reads megabytes to do so, is then left to Start.
bool IndexHasFacts(const AVFormatContext* format, int streams) {
    bool any = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVCodecParameters* p = stream->codecpar;
        if (!Asked(p->codec_type, streams)) continue;
        if (!KOV_CIndexReader::Covers(format, stream) || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
            return false;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO &&
            (p->width < 1 || p->height < 1 || !ValidRate(stream->avg_frame_rate)))
            return false;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && (p->sample_rate < 1 || p->ch_layout.nb_channels < 1)) return false;
        any = true;
    }
    return any;
}

}  // namespace

AVPixelFormat KOV_CDecoderFfmpeg::PixelFormatFor(int frameFormat) {
    switch (frameFormat) {
        case FRAME_FORMAT_BGR24: return AV_PIX_FMT_BGR24;
        case FRAME_FORMAT_BGRA: return AV_PIX_FMT_BGRA;
        case FRAME_FORMAT_RGBA: return AV_PIX_FMT_RGBA;
        case FRAME_FORMAT_RGB565: return AV_PIX_FMT_RGB565LE;
        case FRAME_FORMAT_RGB555: return AV_PIX_FMT_RGB555LE;
        default: return AV_PIX_FMT_RGB24;
    }
}

double KOV_CDecoderFfmpeg::FrameRate(AVFormatContext* format, AVStream* stream) {
    if (!stream) return 0;
    AVRational rate = stream->avg_frame_rate;
    // a stream without an average rate (0/0) falls back to the guessed one
    if (!ValidRate(rate) && format) rate = ffmpeg::av_guess_frame_rate(format, stream, nullptr);
    if (!ValidRate(rate)) return 0;
    return static_cast<double>(rate.num) / rate.den;
}

int KOV_CDecoderFfmpeg::RoundedFrameRate(AVFormatContext* format, AVStream* stream) {
    return static_cast<int>(FrameRate(format, stream) + 0.5);
}

double KOV_CDecoderFfmpeg::SyncOffsetFor(AVFormatContext* format, AVStream* video) {
    if (!video || !ValidRate(video->time_base) || RoundedFrameRate(format, video) != 1) return 0;
    // the first picture's stamp: the index's first entry, else the stream's start
    int64_t first = video->start_time;
    if (ffmpeg::avformat_index_get_entries_count(video) > 0)
        first = ffmpeg::avformat_index_get_entry(video, 0)->timestamp;
    if (first == AV_NOPTS_VALUE) return 0;
    // A movie whose pictures start earlier would have its first pictures
    // placed before the recording's start and its position held at 0. The
    // stamp is the offset rounded to a tick of the stream's own time base,
    // which may not hold 4.004 s exactly (1/600 holds 4.0033 s): it is
    // compared within half a tick.
    const double tick = av_q2d(video->time_base);
    const double firstSeconds = static_cast<double>(first) * tick;
    return firstSeconds >= DECODER_ONE_FPS_SYNC_OFFSET - tick / 2 ? DECODER_ONE_FPS_SYNC_OFFSET : 0;
}

int KOV_CDecoderFfmpeg::FramePeriodMs(AVFormatContext* format, AVStream* stream) {
    AVRational rate = format && stream ? ffmpeg::av_guess_frame_rate(format, stream, nullptr) : AVRational{0, 1};
    if (!ValidRate(rate) && stream) rate = stream->avg_frame_rate;
    // no usable rate at all: the recorder's 30 frames per second
    if (!ValidRate(rate)) rate = AVRational{30, 1};
    const int period = static_cast<int>(1000.0 * rate.den / rate.num + 0.5);
    return period < 1 ? 1 : period;
}

int KOV_CDecoderFfmpeg::DeviceChannels(int channels) {
    if (channels >= 6) return 6;
    if (channels >= 4) return 4;
    if (channels >= 2) return 2;
    return 1;
}

int KOV_CDecoderFfmpeg::FindFreeSlot() const {
    for (int i = 0; i < DECODER_MAX_FILES; ++i) {
        if (!m_slots[i].format) return i;
    }
    return -1;
}

const AVInputFormat* KOV_CDecoderFfmpeg::MovieFormat() {
    static const AVInputFormat* const mov = ffmpeg::av_find_input_format("mov");
    if (!mov) throw KOV_EDecoderException(DECODER_ERR_FAILED);
    return mov;
}

void KOV_CDecoderFfmpeg::OpenSlot(int slot, const char* path, std::unique_ptr<KOV_IMovieSource> source, int streams) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    s.soundUsable = 1;
    s.stills = (streams & DECODER_STREAM_STILLS) && (streams & DECODER_STREAM_VIDEO);
    try {
        AVFormatContext* format = ffmpeg::avformat_alloc_context();
        if (!format) throw KOV_EDecoderException(DECODER_ERR_MEMORY);
        if (source) {
            s.source = std::move(source);
            s.io = MakeMovieIo(s.source.get());
            if (!s.io) {
                ffmpeg::avformat_free_context(format);
                throw KOV_EDecoderException(DECODER_ERR_MEMORY);
            }
            format->pb = s.io;
            format->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
        // local files only: a crafted name must not reach a network protocol;
        // and MP4/MOV only, never probed: a text file taken for a playlist
        // (HLS, concat) would open other files of its choosing
        AVDictionary* options = nullptr;
        ffmpeg::av_dict_set(&options, "protocol_whitelist", "file", 0);
        const int opened =
            ffmpeg::avformat_open_input(&format, s.io ? "" : path, MovieFormat(), &options);  // frees format on failure
        ffmpeg::av_dict_free(&options);
        if (opened < 0) {
            char reason[AV_ERROR_MAX_STRING_SIZE] = {};
            ffmpeg::av_strerror(opened, reason, sizeof reason);
            const std::string what = std::string(s.io ? "the movie source" : path) +
                                     " cannot be opened as an MP4/MOV movie (" + reason + ")";
            LOG_WARN("decoder", "slot %d: %s", slot, what.c_str());
            throw KOV_EDecoderException(DECODER_ERR_FAILED, what);
        }
        s.format = format;
        s.openedSize = ffmpeg::avio_size(format->pb);
        s.streamInfoPending = IndexHasFacts(format, streams);
        if (!s.streamInfoPending && ffmpeg::avformat_find_stream_info(format, nullptr) < 0)
            throw KOV_EDecoderException(DECODER_ERR_FAILED);

        if (streams & DECODER_STREAM_VIDEO) {
            s.videoIndex = ffmpeg::av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            if (s.videoIndex >= 0) {
                s.videoStream = format->streams[s.videoIndex];
                s.videoContext = NewCodecContext(s.videoStream);
                const int fps = RoundedFrameRate(format, s.videoStream);
                s.maxFrameDuration = 30.0 / (fps > 0 ? fps : 30);
                s.syncOffset = SyncOffsetFor(format, s.videoStream);
            }
        }
        if (streams & DECODER_STREAM_AUDIO) {
            s.audioIndex = ffmpeg::av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (s.audioIndex >= 0) {
                s.audioStream = format->streams[s.audioIndex];
                s.audioContext = NewCodecContext(s.audioStream);
            }
        }
        if (streams & DECODER_STREAM_DATA) {
            s.dataIndex = ffmpeg::av_find_best_stream(format, AVMEDIA_TYPE_DATA, -1, -1, nullptr, 0);
            if (s.dataIndex < 0)
                s.dataIndex = ffmpeg::av_find_best_stream(format, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
            if (s.dataIndex >= 0) {
                s.dataStream = format->streams[s.dataIndex];
                s.dataParameters = s.dataStream->codecpar;
            }
        }
        if (!s.videoContext && !s.audioContext && !s.dataParameters) throw KOV_EDecoderException(DECODER_ERR_FAILED);
    } catch (...) {
        CloseSlot(slot);
        throw;
    }
}

void KOV_CDecoderFfmpeg::StartSlot(const _KOV_SDecoderClient& client) {
    const int slot = client.slot;
    if (slot < 0 || slot >= DECODER_MAX_FILES || !m_slots[slot].format) throw KOV_EDecoderException(DECODER_ERR_STATE);
    if (!client.drawer) throw KOV_EDecoderException(DECODER_ERR_ARGUMENT);
    ST_MEDIA_SLOT& s = m_slots[slot];
    // a slot started before (a Start retried after a failure) starts afresh
    ReleaseDecoding(s);
    ReadStreamInfo(slot);
    s.client = client;
    try {
        if (s.videoContext) {
            s.videoCodec = ffmpeg::avcodec_find_decoder(s.videoContext->codec_id);
            s.videoContext->thread_count = DecodingThreads(s);
            s.videoContext->thread_type = FF_THREAD_FRAME;
            if (!s.videoCodec || ffmpeg::avcodec_open2(s.videoContext, s.videoCodec, nullptr) < 0)
                throw KOV_EDecoderException(DECODER_ERR_FAILED);
            if (!(s.videoFrame = ffmpeg::av_frame_alloc())) throw KOV_EDecoderException(DECODER_ERR_FAILED);
        }
        if (s.audioContext) {
            s.audioCodec = ffmpeg::avcodec_find_decoder(s.audioContext->codec_id);
            if (!s.audioCodec || ffmpeg::avcodec_open2(s.audioContext, s.audioCodec, nullptr) < 0)
                throw KOV_EDecoderException(DECODER_ERR_FAILED);
            if (!(s.audioFrame = ffmpeg::av_frame_alloc())) throw KOV_EDecoderException(DECODER_ERR_FAILED);
        }
        const int width = client.drawer->GetFrameBufferWidth(0);
        const int height = client.drawer->GetFrameBufferHeight(0);
        if (s.videoContext) {
            s.outputFormat = PixelFormatFor(client.drawer->GetFrameBufferFormat());
            SetupScaler(slot, width, height);
            s.pendingResize = 0;
        }
        SetupSound(slot);
    } catch (const KOV_EDecoderException&) {
        throw;
    } catch (...) {
        // the drawer's own failures (no frame buffers yet, ...)
        throw KOV_EDecoderException(DECODER_ERR_FAILED);
    }
}

void KOV_CDecoderFfmpeg::ReadStreamInfo(int slot) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.streamInfoPending) return;
    // a data scan before may have left streams unread
    for (unsigned i = 0; i < s.format->nb_streams; ++i) s.format->streams[i]->discard = AVDISCARD_DEFAULT;
    if (ffmpeg::avformat_find_stream_info(s.format, nullptr) < 0) throw KOV_EDecoderException(DECODER_ERR_FAILED);
    s.streamInfoPending = false;
    // The contexts were made before the pixel and sample formats were known;
    // what was set on them since (threads, ...) stays.
    for (auto [context, stream] :
         {std::pair{s.videoContext, s.videoStream}, std::pair{s.audioContext, s.audioStream}}) {
        if (context && ffmpeg::avcodec_parameters_to_context(context, stream->codecpar) < 0)
            throw KOV_EDecoderException(DECODER_ERR_FAILED);
    }
}

void KOV_CDecoderFfmpeg::SetupScaler(int slot, int width, int height) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    AVCodecContext* video = s.videoContext;
    ffmpeg::sws_freeContext(s.scaler);
    s.scaler = nullptr;
    ffmpeg::av_frame_free(&s.outputFrame);
    if (!video || width < 1 || height < 1) throw KOV_EDecoderException(DECODER_ERR_MEMORY);

    int outWidth = width, outHeight = height;
    switch (s.client.scaleMode) {
        case DECODER_SCALE_NATIVE:
            // Never enlarged: the picture keeps its size at the buffer's top-left.
            // Made smaller for the panel, bilinear costs a 1080p picture less
            // than the library's default (bicubic) or the drawer's stretch.
            s.scaleFlags = SWS_BILINEAR;
            if (width >= video->width && height >= video->height) {
                outWidth = video->width;
                outHeight = video->height;
                s.scaleFlags = 0;  // the library's default
            }
            break;
        case DECODER_SCALE_BILINEAR: s.scaleFlags = SWS_BILINEAR; break;
        default: s.scaleFlags = SWS_FAST_BILINEAR; break;
    }
    s.outputFrame = ffmpeg::av_frame_alloc();
    if (!s.outputFrame) throw KOV_EDecoderException(DECODER_ERR_MEMORY);
    s.outputFrame->format = s.outputFormat;
    s.outputFrame->width = outWidth;
    s.outputFrame->height = outHeight;
    s.outputFrame->linesize[0] = FrameBufferStride(s.client.drawer, 0, s.outputFormat);
    // A movie whose first pictures did not decode when its streams were
    // looked at has no pixel format yet: its first picture makes the scaler.
    if (video->pix_fmt != AV_PIX_FMT_NONE &&
        !MatchScaler(s, video->width, video->height, video->pix_fmt, s.outputFrame->linesize[0]))
        throw KOV_EDecoderException(DECODER_ERR_MEMORY);
}

bool KOV_CDecoderFfmpeg::MatchScaler(ST_MEDIA_SLOT& s, int width, int height, AVPixelFormat format, int stride) {
    // The library scales to packed RGB with its vector code only at an even
    // width: at an odd one it interpolates every column's colour in plain C,
    // several times the cost of decoding. A picture made smaller to an odd
    // width is converted one column wider when the buffer's rows hold it;
    // that column lies past the picture's width and is never drawn.
    int columns = s.outputFrame->width;
    if (columns % 2 != 0 && columns != width && stride >= (columns + 1) * PixelBytes(s.outputFormat)) ++columns;
    // Compared here rather than by sws_getCachedContext: the library stores
    // its default scaler in the flags of a context asked with none, so its
    // cache never matched and every picture paid for a new converter.
    if (s.scaler && width == s.scalerSourceWidth && height == s.scalerSourceHeight && format == s.scalerSourceFormat &&
        columns == s.scalerWidth)
        return true;
    ffmpeg::sws_freeContext(s.scaler);
    s.scaler = ffmpeg::sws_getContext(width, height, format, columns, s.outputFrame->height, s.outputFormat,
                                      s.scaleFlags, nullptr, nullptr, nullptr);
    if (!s.scaler) return false;
    s.scalerSourceWidth = width;
    s.scalerSourceHeight = height;
    s.scalerSourceFormat = format;
    s.scalerWidth = columns;
    ++s.scalersMade;
    return true;
}

int KOV_CDecoderFfmpeg::FrameBufferStride(KOV_IAvDrawer* drawer, int index, AVPixelFormat format) {
    // the buffer's own row length when the drawer tells it; else rows padded to 4 bytes
    if (const _KOV_SPicHandle* picture = drawer->GetFrameBufferPicture(index); picture && picture->stride > 0)
        return picture->stride;
    return (drawer->GetFrameBufferWidth(index) * PixelBytes(format) + 3) / 4 * 4;
}

// The library's frame threads decode each picture on a thread of its own,
// started as many pictures ahead as there are threads: a key picture, which
// takes about three times an ordinary one to decode, still comes at its time,
// also when the other cores are busy. Taken one at a time, stills wait for no
// clock and get as many threads as the library picks. Playing, the threads
// span at most DECODER_THREAD_SECONDS of pictures, so that a seek reads little
// ahead: a movie of a picture a second decodes on one thread.
int KOV_CDecoderFfmpeg::DecodingThreads(const ST_MEDIA_SLOT& s) {
    if (s.stills) return 0;
    const int periodMs = std::max(1, FramePeriodMs(s.format, s.videoStream));
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(static_cast<int>(DECODER_THREAD_SECONDS * 1000 / periodMs), 1, cores + 1);
}

int KOV_CDecoderFfmpeg::PicturesHeldByDecoder(const AVCodecContext* context) {
    return context ? 1 + context->has_b_frames + std::max(0, context->thread_count - 1) : 1;
}

int KOV_CDecoderFfmpeg::ConvertPicture(int slot, const AVFrame* picture) {
    if (slot < 0 || slot >= DECODER_MAX_FILES || !picture) return -1;
    KOV_IAvDrawer* drawer = m_slots[slot].client.drawer;
    if (!drawer) return -1;
    int index = -1;
    try {
        index = drawer->AcquireFrameBuffer();
        if (index < 0) return -1;
        if (ScaleIntoFrameBuffer(picture, index, slot)) return index;
    } catch (const KOV_ECodedException&) {
        // a drawer that refused the buffer: the picture is dropped, the buffer given back
        LOG_WARN("decoder", "slot %d: the drawer refused frame buffer %d; picture dropped", slot, index);
    }
    if (index >= 0) GiveBufferBack(m_slots[slot], index);
    return -1;
}

void KOV_CDecoderFfmpeg::GiveBufferBack(ST_MEDIA_SLOT& s, int index) {
    try {
        s.client.drawer->ReleaseFrameBuffer(index);
    } catch (const KOV_ECodedException&) {
        LOG_WARN("decoder", "slot %d: frame buffer %d could not be given back", s.client.slot, index);
    }
}

bool KOV_CDecoderFfmpeg::ScaleIntoFrameBuffer(const AVFrame* picture, int index, int slot) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    KOV_IAvDrawer* drawer = s.client.drawer;
    ApplyPendingResize(slot, index);
    if (!s.outputFrame || picture->width < 1 || picture->height < 1) return false;
    const int outWidth = s.outputFrame->width, outHeight = s.outputFrame->height;
    uint8_t* bits = static_cast<uint8_t*>(drawer->GetFrameBufferBits(index));
    const int stride = FrameBufferStride(drawer, index, s.outputFormat);
    // a picture whose size or format changed mid-stream gets a matching scaler
    if (!MatchScaler(s, picture->width, picture->height, static_cast<AVPixelFormat>(picture->format), stride))
        return false;
    const int rowBytes = s.scalerWidth * PixelBytes(s.outputFormat);
    // the picture must fit the buffer as it is now (it may have been re-made)
    if (!bits || stride < rowBytes || drawer->GetFrameBufferWidth(index) < outWidth ||
        drawer->GetFrameBufferHeight(index) < outHeight)
        return false;
    uint8_t* const planes[4] = {bits, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    ffmpeg::sws_scale(s.scaler, picture->data, picture->linesize, 0, picture->height, planes, strides);
    plat::TracePicture(plat::PictureStep::Decoded, index);
    return true;
}

void KOV_CDecoderFfmpeg::SetupSound(int slot) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.audioContext) return;
    delete s.sound;
    s.sound = m_makeSound ? m_makeSound() : new (std::nothrow) KOV_CSoundSdl();
    if (!s.sound) throw KOV_EDecoderException(DECODER_ERR_MEMORY);
    try {
        s.sound->CheckInit();
        s.soundUsable = 1;
    } catch (const KOV_ESoundException& e) {
        LOG_WARN("decoder", "slot %d: no sound output (code %d); the file plays without sound", slot, e.Code());
        s.soundUsable = 0;
    }
    SetupResampler(slot, s.audioContext->sample_rate, s.audioContext->ch_layout.nb_channels);
}

void KOV_CDecoderFfmpeg::SetupResampler(int slot, int rate, int channels) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    AVCodecContext* audio = s.audioContext;
    ffmpeg::swr_free(&s.resampler);
    if (!audio || audio->ch_layout.nb_channels < 1 || audio->sample_rate < 1 || rate < 1 || channels < 1)
        throw KOV_EDecoderException(DECODER_ERR_FAILED);
    AVChannelLayout in{}, out{};
    if (audio->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && ffmpeg::av_channel_layout_check(&audio->ch_layout)) {
        ffmpeg::av_channel_layout_copy(&in, &audio->ch_layout);
    } else {
        ffmpeg::av_channel_layout_default(&in, audio->ch_layout.nb_channels);
    }
    if (channels == in.nb_channels) {
        ffmpeg::av_channel_layout_copy(&out, &in);
    } else {
        ffmpeg::av_channel_layout_default(&out, channels);
    }
    const int made = ffmpeg::swr_alloc_set_opts2(&s.resampler, &out, AV_SAMPLE_FMT_S16, rate, &in, audio->sample_fmt,
                                                 audio->sample_rate, 0, nullptr);
    ffmpeg::av_channel_layout_uninit(&in);
    ffmpeg::av_channel_layout_uninit(&out);
    if (made < 0 || !s.resampler) throw KOV_EDecoderException(DECODER_ERR_MEMORY);
    if (ffmpeg::swr_init(s.resampler) < 0) {
        ffmpeg::swr_free(&s.resampler);
        throw KOV_EDecoderException(DECODER_ERR_FAILED);
    }
    s.resampleRate = rate;
    s.resampleChannels = channels;
}

bool KOV_CDecoderFfmpeg::OpenSoundDevice(int slot, int samplesHint) {
    if (slot < 0 || slot >= DECODER_MAX_FILES) return false;
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.sound || !s.audioContext) return false;
    try {
        s.sound->Open(s.audioContext->sample_rate, DeviceChannels(s.audioContext->ch_layout.nb_channels), samplesHint);
        // the samples must be in the format the device granted, not the one asked for
        if (s.sound->GetFrequency() != s.resampleRate || s.sound->GetChannels() != s.resampleChannels)
            SetupResampler(slot, s.sound->GetFrequency(), s.sound->GetChannels());
    } catch (const KOV_ESoundException& e) {
        LOG_WARN("decoder", "slot %d: the sound device cannot be opened (code %d)", slot, e.Code());
        s.soundUsable = 0;
        return false;
    }
    s.soundUsable = 1;
    return true;
}

int64_t KOV_CDecoderFfmpeg::GetDurationMs(int slot) const {
    const ST_MEDIA_SLOT& s = m_slots[slot];
    const AVStream* stream = s.videoStream ? s.videoStream : s.audioStream ? s.audioStream : s.dataStream;
    return stream ? StreamDurationMs(s.format, stream) : 0;
}

int64_t KOV_CDecoderFfmpeg::StreamDurationMs(const AVFormatContext* format, const AVStream* stream) {
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && ValidRate(stream->time_base)) {
        const double ms = static_cast<double>(stream->time_base.num) / stream->time_base.den *
                          static_cast<double>(stream->duration) * 1000.0;
        // A damaged header may claim a length no integer holds: that stream's
        // length is unknown, not a wrapped number.
        if (ms < 9.0e18) return static_cast<int64_t>(ms);
    }
    // no stream duration (fragmented or damaged files): the container's
    if (format && format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return format->duration / (AV_TIME_BASE / 1000);
    return 0;
}

void KOV_CDecoderFfmpeg::EmptyLists(ST_MEDIA_SLOT& s) {
    EmptyPacketList(s.videoList, s.videoPending, s.client.drawer);
    EmptyPacketList(s.audioList, s.audioPending, static_cast<KOV_IAvDrawer*>(nullptr));
    EmptyPacketList(s.dataList, s.dataPending, static_cast<KOV_IAvDrawer*>(nullptr));
    s.videoList.FreeNodes();
    s.audioList.FreeNodes();
    s.dataList.FreeNodes();
    s.readError = 0;  // lists read afresh try the file again
}

void KOV_CDecoderFfmpeg::FreeConversion(ST_MEDIA_SLOT& s) {
    ffmpeg::swr_free(&s.resampler);
    ffmpeg::sws_freeContext(s.scaler);
    s.scaler = nullptr;
    ffmpeg::av_frame_free(&s.videoFrame);
    ffmpeg::av_frame_free(&s.audioFrame);
    ffmpeg::av_frame_free(&s.outputFrame);
    ffmpeg::av_frame_free(&s.shownPicture);
}

void KOV_CDecoderFfmpeg::ReleaseDecoding(ST_MEDIA_SLOT& s) {
    // the sound output goes first: its device callbacks read the slot
    delete s.sound;
    s.sound = nullptr;
    FreeConversion(s);
    for (auto [context, stream] :
         {std::pair{&s.videoContext, s.videoStream}, std::pair{&s.audioContext, s.audioStream}}) {
        if (*context && ffmpeg::avcodec_is_open(*context)) {
            ffmpeg::avcodec_free_context(context);
            *context = NewCodecContext(stream);
        }
    }
    s.videoCodec = nullptr;
    s.audioCodec = nullptr;
    s.resampleRate = 0;
    s.resampleChannels = 0;
    s.audioBytesLeft = 0;
    s.pendingResize = 0;
}

void KOV_CDecoderFfmpeg::CloseSlot(int slot) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    try {
        delete s.sound;
        s.sound = nullptr;
        EmptyLists(s);
    } catch (...) {
        LOG_WARN("decoder", "slot %d: its sound output or lists failed to close; freed anyway", slot);
    }
    FreeConversion(s);
    ffmpeg::avcodec_free_context(&s.videoContext);
    ffmpeg::avcodec_free_context(&s.audioContext);
    ffmpeg::avformat_close_input(&s.format);
    FreeMovieIo(&s.io);
    s.source.reset();
    s.openedSize = -1;
    s.readError = 0;
    s.videoCodec = s.audioCodec = nullptr;
    s.videoStream = s.audioStream = s.dataStream = nullptr;
    s.dataParameters = nullptr;
    s.dataSamples.Stop();
    s.streamInfoPending = false;
    s.stills = false;
    s.videoIndex = s.audioIndex = s.dataIndex = -1;
    std::free(s.keptData);
    s.keptData = nullptr;
    s.keptDataSize = s.keptDataCapacity = s.keptDataTimeMs = 0;
    s.client = _KOV_SDecoderClient{};
    s.resampleRate = s.resampleChannels = 0;
    s.audioBytesLeft = 0;
    s.videoClock = s.audioClock = 0;
    s.syncOffset = 0;
    s.heardClock = s.heardAt = 0;
    s.maxFrameDuration = s.lastFrameDelay = s.lastFrameTime = s.frameTimer = s.soundWaitSince = 0;
    s.pendingResize = s.pendingWidth = s.pendingHeight = 0;
    s.speedMode = 0;
    s.speedPercent = 100;
    s.soundUsable = 0;
    s.lastVideoPts = AV_NOPTS_VALUE;
    s.lastVideoDuration = 0;
    s.paddingFrames = 0;
}

void KOV_CDecoderFfmpeg::RewindSlot(int slot) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.format) return;
    s.dataSamples.Stop();
    try {
        SeekToStart(s);
        EmptyLists(s);
        ReleaseDecoding(s);
    } catch (...) {
        // a slot that cannot be made fresh contexts stays open; Close frees it
        LOG_WARN("decoder", "slot %d: cannot be made ready to play again after its scan", slot);
    }
}
