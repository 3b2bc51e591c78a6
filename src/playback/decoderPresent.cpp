// Pictures and sound during playback: the worker decodes pictures ahead,
// the group tick (a media-timer thread) hands the oldest decoded picture to
// the client with its data packet and re-arms itself after the audio clock,
// and the sound thread pulls decoded, converted audio.
#include "playback/decoderFfmpeg.h"

#include "platform/pictureTrace.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A picture far behind its time is not chased with a burst of short periods.
constexpr double kFrameTimerResetBehind = 0.1;
constexpr double kMinDelay = 0.01;
constexpr double kNoSyncSkew = 10.0;
constexpr double kSkewSettleSeconds = 0.66;
// A picture further ahead of its sound than one doubled period makes up
// waits for the sound, at most this long: a device that never plays must
// not hold the picture for good.
constexpr double kWaitForSoundPeriods = 2;
constexpr double kWaitForSoundLimit = 3.0;
// The media timer's step, seconds.
constexpr double kTimerTick = 0.001;
// A movie with a sync offset is in step while its sound leads its pictures by
// this share of the offset.
constexpr double kSyncOffsetDivisor = 2.5;

}  // namespace

// ---------------------------------------------------------------- the group tick

void KOV_CDecoderFfmpeg::OnAvGroupTick(int timer, int group) { OnGroupTimer(timer, group, 3, m_avGroups, false); }

void KOV_CDecoderFfmpeg::OnVideoGroupTick(int timer, int group) { OnGroupTimer(timer, group, 1, m_videoGroups, false); }

void KOV_CDecoderFfmpeg::OnGroupTimer(int timer, int group, int kind, GroupVector& groups, bool forced) {
    std::unique_lock<std::mutex> turn(m_tickLock, std::defer_lock);
    if (!forced) turn.lock();
    try {
        if (group < 0 || group >= static_cast<int>(groups.size())) return;
        ST_PLAY_GROUP& g = groups[group];
        // a tick that fired while the worker stopped or replaced this timer
        if (!forced && (g.state != DECODER_STATE_PLAYING || g.timer != timer)) return;
        bool ended = true, shown = false;
        int retryMs = 0;
        for (size_t p = 0; p < g.slots.size(); ++p) {
            double soundWait = 0;
            const PresentResult result =
                PresentFrame(g.slots[p], kind, group, static_cast<int>(p), timer, forced, &soundWait);
            if (result != PRESENT_ENDED) ended = false;
            if (result == PRESENT_SHOWN) shown = true;
            // The first slot times the group: a picture being decoded is
            // looked for again soon; one early for its sound when the sound
            // reaches it, and the others' pictures wait with it. One the
            // worker was asked for comes at the next period.
            if (p == 0 && result == PRESENT_DECODING) retryMs = DECODER_RETRY_MS;
            if (p == 0 && result == PRESENT_EARLY) {
                retryMs = std::max(1, static_cast<int>(std::lround(soundWait * 1000)));
                break;
            }
        }
        if (!forced && !ended) RetryGroupTick(g, retryMs);
        if (ended) {
            // the worker kills the timer when it handles the end
            if (!forced) StopTimer(timer);
            PostTickNotice(DECODER_CMD_GROUP_END, {kind, group});
            return;
        }
        if (!shown) return;
        PostTickNotice(DECODER_CMD_FRAME_SHOWN, {kind, group});
        const _KOV_SDecoderFrameNotify frame{0, -1, -1, 0, 0, 0, nullptr, 0};
        CallClient(Listener(), DECODER_NOTIFY_FRAME, &frame);
    } catch (...) {
        NotifyFailure("the picture tick of group " + std::to_string(group));
    }
}

void KOV_CDecoderFfmpeg::RetryGroupTick(ST_PLAY_GROUP& g, int retryMs) {
    if (retryMs > 0) {
        if (g.retryFromMs == 0) g.retryFromMs = GetTimerPeriod(g.timer);
        g.retryMs = retryMs;
        SetTimerPeriod(g.timer, retryMs);
        return;
    }
    if (g.retryFromMs == 0) return;
    // unless the picture's own timing set the next period
    if (GetTimerPeriod(g.timer) == g.retryMs) SetTimerPeriod(g.timer, g.retryFromMs);
    g.retryFromMs = 0;
    g.retryMs = 0;
}

void KOV_CDecoderFfmpeg::PostTickNotice(DecoderCommand command, const ST_GROUP_NOTICE& notice) {
    ++m_tickNotices;
    PostNotice(command, notice);
}

PresentResult KOV_CDecoderFfmpeg::PresentFrame(int slot, int kind, int group, int position, int timer, bool onWorker,
                                               double* soundWait) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    const ST_GROUP_NOTICE where{kind, group, position};
    // Nothing to show until the worker reads or decodes: it is asked once,
    // and the ticks come at their period meanwhile. A worker held up by a
    // slow card is not sent a notice at every tick.
    const auto askWorker = [&](DecoderCommand command) {
        if (!std::exchange(s.workerAsked, true)) PostTickNotice(command, where);
        return PRESENT_WAITING;
    };
    ST_VIDEO_FRAME_LIST* node = s.videoList.PeekOldest();
    for (;;) {
        if (!node || !node->valid) return askWorker(DECODER_CMD_VIDEO_EMPTY);
        if (node->end == 2) return PRESENT_ENDED;
        if (node->end == 1) {
            node->end = 2;
            PostTickNotice(DECODER_CMD_END_SEEN, where);
            const _KOV_SDecoderStatus end{EndStatus(s), slot};
            CallClient(s.client, DECODER_NOTIFY_END_OF_FILE, &end);
            return PRESENT_ENDED;
        }
        int nodeKind;
        {
            std::lock_guard<std::mutex> g(s.syncLock);
            nodeKind = node->kind;
        }
        if (nodeKind == VIDEO_NODE_QUEUED) {
            // taken by the worker: it is decoding the picture now
            if (s.videoList.PeekNextToDecode() != node) return PRESENT_DECODING;
            return askWorker(DECODER_CMD_FRAME_NOT_READY);
        }
        if (nodeKind == VIDEO_NODE_DECODED) break;
        // it gave no picture
        if (node->packet) ffmpeg::av_packet_unref(node->packet);
        s.videoList.PopOldest();
        s.workerAsked = false;
        node = s.videoList.PeekOldest();
    }

    double pictureTime;
    {
        std::lock_guard<std::mutex> g(s.syncLock);
        pictureTime = node->pictureTime;
    }
    if (position == 0 && !s.speedMode && (*soundWait = SoundWait(s, pictureTime)) > 0) return PRESENT_EARLY;
    // A picture decoded while the client held every buffer is converted by
    // the worker, never by the tick: the tick looks for it again soon, as for
    // a picture being decoded, with at most one request in the worker's queue.
    const bool wanted = !s.stepWithoutPicture;
    if (wanted && !onWorker) {
        bool awaits;
        {
            std::lock_guard<std::mutex> g(s.syncLock);
            awaits = AwaitsBuffer(*node);
        }
        if (awaits) {
            if (!s.conversionAsked.exchange(true)) PostTickNotice(DECODER_CMD_FRAME_NOT_READY, where);
            return PRESENT_DECODING;
        }
    }

    int frameBuffer, positionMs;
    int64_t ts, duration;
    const int handed = HandOverPicture(slot, node, wanted && onWorker);
    {
        std::lock_guard<std::mutex> g(s.syncLock);
        frameBuffer = handed;
        ts = node->packet ? PacketTs(node->packet) : AV_NOPTS_VALUE;
        duration = node->packet ? node->packet->duration : 0;
        positionMs = GetPositionMs(slot, node->packet);
    }
    double skew = std::numeric_limits<double>::quiet_NaN();
    if (position == 0) {
        if (s.speedMode) {
            // no sound at other speeds: what the picture has passed is dropped
            if (s.audioContext) DropAudioBefore(s, pictureTime);
            s.lastFrameTime = pictureTime;
        } else {
            bool restartBeat = false;
            const int period = ComputeFrameDelay(s, pictureTime, duration, &skew, &restartBeat);
            if (period != 0 && timer >= 0) {
                if (restartBeat) RestartTimerBeat(timer, period);
                else SetTimerPeriod(timer, period);
            }
        }
    }
    const ST_DATA_FRAME_LIST* data = PickDataPacket(s, ts);
    if (node->packet) ffmpeg::av_packet_unref(node->packet);
    s.videoList.PopOldest();
    s.workerAsked = false;

    const _KOV_SDecoderFrameNotify frame{0,
                                         slot,
                                         frameBuffer,
                                         positionMs,
                                         ts,
                                         data ? data->packet->size : 0,
                                         data ? data->packet->data : nullptr,
                                         data ? GetDataTimeMs(s.dataStream, data->packet) : 0,
                                         skew};
    CallClient(s.client, DECODER_NOTIFY_FRAME, &frame);
    return PRESENT_SHOWN;
}

double KOV_CDecoderFfmpeg::SkewToSound(ST_MEDIA_SLOT& s, double pictureTime, double now, bool* timesPictures) {
    double heard, written;
    bool moves;
    {
        std::lock_guard<std::mutex> g(s.syncLock);
        heard = HeardSound(s, now);
        written = s.audioClock;
        moves = s.soundMoves;
    }
    const bool heardToEnd = s.audioEnded && (std::isnan(heard) || heard >= written);
    const bool times = s.audioContext && s.soundUsable && !heardToEnd && moves;
    if (timesPictures) *timesPictures = times;
    if (!times) return std::numeric_limits<double>::quiet_NaN();
    return s.syncOffset / kSyncOffsetDivisor + pictureTime - heard;
}

// A device that falls behind while it plays (its thread waiting for a core)
// leaves the sound behind the pictures. The sync rule would make that up one
// doubled period at a time, the pictures walking at half their pace for
// twice as long as the sound was late; instead the picture waits until the
// sound has reached it, and its tick comes back when the sound will have.
// A device that starts late never holds a picture: until its clock is known
// to move the pictures keep their own period, and the sound they passed
// meanwhile is dropped (SkipSoundBehindPictures).
double KOV_CDecoderFfmpeg::SoundWait(ST_MEDIA_SLOT& s, double pictureTime) {
    if (s.lastFrameTime == 0) return 0;
    const double now = DecoderNow();
    bool timed = false;
    const double skew = SkewToSound(s, pictureTime, now, &timed);
    const double period = std::max(s.lastFrameDelay, kMinDelay);
    // once waiting, until the sound is within a period of the picture
    const double wait = s.soundWaitSince != 0 ? period : kWaitForSoundPeriods * period;
    const bool early = timed && skew >= wait && skew < kNoSyncSkew;
    if (!early) {
        s.soundWaitSince = 0;
        return 0;
    }
    if (s.soundWaitSince < 0) return 0;  // it waited its limit: the sync rule takes it from here
    if (s.soundWaitSince == 0) s.soundWaitSince = now;
    // the limit is reached within the timer's rounding of it
    const double left = kWaitForSoundLimit - (now - s.soundWaitSince);
    if (left > kTimerTick / 2) return std::min(skew - period, left);
    LOG_WARN("decoder", "the sound stayed %.0f ms behind the pictures for %.1f s; the pictures go on without it",
             std::isnan(skew) ? -1.0 : skew * 1000, now - s.soundWaitSince);
    s.soundWaitSince = -1;
    return 0;
}

int KOV_CDecoderFfmpeg::ComputeFrameDelay(ST_MEDIA_SLOT& s, double pictureTime, int64_t packetDuration, double* skewOut,
                                          bool* restartBeat) {
    double delay;
    const bool firstPicture = s.lastFrameTime == 0;
    if (!firstPicture) {
        delay = pictureTime - s.lastFrameTime;
        if (!(delay > 0 && delay < s.maxFrameDuration)) delay = s.lastFrameDelay;
    } else {
        delay = s.videoStream ? static_cast<double>(packetDuration) * av_q2d(s.videoStream->time_base) : 0;
        if (delay <= 0) delay = FramePeriodMs(s.format, s.videoStream) / 1000.0;
    }
    s.lastFrameDelay = delay;
    s.lastFrameTime = pictureTime;
    const double now = DecoderNow();
    {
        std::lock_guard<std::mutex> g(s.syncLock);
        s.shownTime = pictureTime;
        s.shownPeriod = delay;
        s.shownAt = now;
    }

    // The sound leads while it plays; without it (no device, or one whose
    // clock is not known to move yet, or the sound track ended and was heard
    // to its end) the pictures keep their own period on the frame timer.
    double behindSound = -1;  // how late the sound shows the picture, when the sound times it
    if (const double skew = SkewToSound(s, pictureTime, now); !std::isnan(skew)) {
        *skewOut = skew;
        if (std::fabs(skew) < kNoSyncSkew) {
            behindSound = std::max(-skew, 0.0);
            const double threshold = std::max(delay, kMinDelay);
            if (skew <= -threshold) {
                delay = 0;
            } else if (skew >= threshold) {
                delay = 2 * delay;
            } else {
                // a device whose clock runs a little fast or slow is followed
                // a fraction at a time, not by skipping a whole period now
                // and then; the same time to settle at any frame rate, so a
                // picture a second is in step with the next one
                delay += std::min(delay / kSkewSettleSeconds, 1.0) * skew;
            }
        }
    }
    // The first picture after a start or a seek is due now, one period
    // after the timer was armed; so is one far behind its time. A picture
    // the clock shows later than the sound does is only as late as the
    // sound shows: the sound stalled with it (the whole machine did), and
    // chasing the clock would show a burst of pictures and then hold them
    // twice as long for the sound to catch up.
    if (firstPicture || s.frameTimer < now - kFrameTimerResetBehind) {
        s.frameTimer = now;
        *restartBeat = true;
    } else if (behindSound >= 0 && s.frameTimer < now - behindSound - kMinDelay) {
        s.frameTimer = now - behindSound;
        *restartBeat = true;
    }
    s.frameTimer += delay;
    double actual = s.frameTimer - now;
    if (actual < kMinDelay) actual = kMinDelay;
    plat::TracePicture(plat::PictureStep::Timed, std::lround(delay * 1e6),
                       std::isnan(*skewOut) ? 0 : std::lround(*skewOut * 1e6));
    return static_cast<int>(actual * 1000.0 + 0.5);
}

// The data packet of a picture is the newest one not after it (both compared
// in their own time bases). Each packet goes out once; it stays queued, so
// its bytes live until a later picture moves past it.
ST_DATA_FRAME_LIST* KOV_CDecoderFfmpeg::PickDataPacket(ST_MEDIA_SLOT& s, int64_t pictureTs) {
    if (!s.dataStream || !s.videoStream || pictureTs == AV_NOPTS_VALUE) return nullptr;
    // data frames are stamped with the picture's place in the recording
    pictureTs = PlaceOfStamp(s, pictureTs);
    const AVRational dataBase = s.dataStream->time_base, videoBase = s.videoStream->time_base;
    const auto isPacket = [](const ST_DATA_FRAME_LIST* n) { return n && n->valid && !n->end && n->packet; };
    const auto notAfter = [&](const ST_DATA_FRAME_LIST* n) {
        return ffmpeg::av_compare_ts(PacketTs(n->packet), dataBase, pictureTs, videoBase) <= 0;
    };
    while (s.dataList.GetQueuedCount() >= 2) {
        ST_DATA_FRAME_LIST* oldest = s.dataList.PeekOldest();
        ST_DATA_FRAME_LIST* second = oldest->next;
        if (!isPacket(oldest) || !isPacket(second) || !notAfter(second)) break;
        ffmpeg::av_packet_unref(oldest->packet);
        s.dataList.PopOldest();
    }
    ST_DATA_FRAME_LIST* oldest = s.dataList.PeekOldest();
    if (!isPacket(oldest) || !notAfter(oldest)) return nullptr;
    const int64_t ts = PacketTs(oldest->packet);
    if (s.handedDataTs != AV_NOPTS_VALUE && ts <= s.handedDataTs) return nullptr;
    s.handedDataTs = ts;
    return oldest;
}

// ---------------------------------------------------------------- decoding ahead

int KOV_CDecoderFfmpeg::DecodeVideoAhead(int count, int slot) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.videoContext || !s.videoFrame) return -1;
    int decoded = 0;
    for (;;) {
        ST_VIDEO_FRAME_LIST* node = s.videoList.PeekNextToDecode();
        if (!node || !node->valid || node->end || !node->packet) return -1;
        s.videoList.TakeNextToDecode();
        AVPacket* packet = node->packet;
        const int64_t pts = packet->pts;
        int result;
        if (packet->size == 0 && !packet->data) {
            // an empty packet: the pictures the decoder still holds, one each
            result = s.videoDrained ? 0 : ffmpeg::avcodec_send_packet(s.videoContext, nullptr);
            s.videoDrained = 1;
        } else {
            if (s.videoDrained) {
                ffmpeg::avcodec_flush_buffers(s.videoContext);
                s.videoDrained = 0;
            }
            result = ffmpeg::avcodec_send_packet(s.videoContext, packet);
        }
        if (result >= 0 || result == AVERROR(EAGAIN))
            result = ffmpeg::avcodec_receive_frame(s.videoContext, s.videoFrame);
        if (result < 0) {
            std::lock_guard<std::mutex> g(s.syncLock);
            node->kind = VIDEO_NODE_NO_PICTURE;
            continue;
        }
        // a stills slot converts the picture only if it is wanted; any keeps
        // it to present it again at another size
        AVFrame* kept = ffmpeg::av_frame_clone(s.videoFrame);
        const int index = s.stills ? -1 : ConvertPicture(slot, s.videoFrame);
        {
            std::lock_guard<std::mutex> g(s.syncLock);
            // the picture's own time: with a decoder delay it is not the packet's
            if (s.videoFrame->best_effort_timestamp != AV_NOPTS_VALUE) {
                packet->pts = packet->dts = s.videoFrame->best_effort_timestamp;
                if (s.videoFrame->pkt_duration > 0) packet->duration = s.videoFrame->pkt_duration;
            }
            UpdateVideoClock(node, s, s.videoFrame, pts);
            node->frameBuffer = index;
            ffmpeg::av_frame_free(&node->picture);
            node->picture = kept;
            node->kind = VIDEO_NODE_DECODED;
        }
        ffmpeg::av_frame_unref(s.videoFrame);
        if (++decoded >= count) return 0;
    }
}

int KOV_CDecoderFfmpeg::HandOverPicture(int slot, ST_VIDEO_FRAME_LIST* node, bool convert) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    AVFrame* picture;
    int index;
    {
        std::lock_guard<std::mutex> g(s.syncLock);
        picture = std::exchange(node->picture, nullptr);
        index = node->frameBuffer;
    }
    // A picture decoded ahead while every buffer was taken gets its buffer now.
    if (picture && index == -1 && convert) index = ConvertPicture(slot, picture);
    std::lock_guard<std::mutex> g(s.syncLock);
    node->frameBuffer = index;
    if (index == -1) {
        ffmpeg::av_frame_free(&picture);
    } else if (picture) {
        ffmpeg::av_frame_free(&s.shownPicture);
        s.shownPicture = picture;
    }
    return index;
}

void KOV_CDecoderFfmpeg::ConvertNextShown(int slot) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    // the tick may ask again from here on
    s.conversionAsked = false;
    ST_VIDEO_FRAME_LIST* node = s.videoList.PeekOldest();
    if (!node) return;
    AVFrame* picture = nullptr;
    {
        std::lock_guard<std::mutex> g(s.syncLock);
        if (!AwaitsBuffer(*node)) return;
        // a reference of our own: a step without picture may free the node's meanwhile
        picture = ffmpeg::av_frame_clone(node->picture);
    }
    if (!picture) return;
    const int index = ConvertPicture(slot, picture);
    ffmpeg::av_frame_free(&picture);
    if (index == -1) return;
    bool taken = false;
    {
        std::lock_guard<std::mutex> g(s.syncLock);
        if (AwaitsBuffer(*node)) {
            node->frameBuffer = index;
            taken = true;
        }
    }
    if (!taken) GiveBufferBack(s, index);
}

void KOV_CDecoderFfmpeg::PresentAgain(int slot) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    AVFrame* shown;
    {
        std::lock_guard<std::mutex> g(s.syncLock);
        shown = s.shownPicture;
    }
    // Between ticks on the worker: no hand-over replaces the picture meanwhile.
    if (!shown) return;
    const int index = ConvertPicture(slot, shown);
    if (index == -1) {
        LOG_WARN("decoder", "slot %d: the picture on screen could not be presented at the new size", slot);
        return;
    }
    const _KOV_SDecoderFrameNotify again{0, slot, index, 0, 0, 0, nullptr, 0};
    CallClient(s.client, DECODER_NOTIFY_PRESENT_AGAIN, &again);
}

void KOV_CDecoderFfmpeg::UpdateVideoClock(ST_VIDEO_FRAME_LIST* node, ST_MEDIA_SLOT& s, const AVFrame* picture,
                                          int64_t pts) {
    const AVPacket* packet = node->packet;
    int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : pts;
    if (ts == AV_NOPTS_VALUE) ts = 0;
    // the picture's place in the recording, where its sound is
    double t = static_cast<double>(PlaceOfStamp(s, ts)) * av_q2d(s.videoStream->time_base);
    if (t == 0) {
        t = s.videoClock;
    } else {
        s.videoClock = t;
    }
    double frameDelay = packet->duration > 0 ? packet->duration * av_q2d(s.videoStream->time_base) : 0;
    if (frameDelay <= 0) frameDelay = FramePeriodMs(s.format, s.videoStream) / 1000.0;
    s.videoClock += frameDelay * (1.0 + picture->repeat_pict / 2.0);
    node->pictureTime = t;
}

void KOV_CDecoderFfmpeg::ApplyPendingResize(int slot, int index) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.pendingResize) return;
    KOV_IAvDrawer* drawer = s.client.drawer;
    const auto sized = [&](int i) {
        return drawer->GetFrameBufferWidth(i) == s.pendingWidth && drawer->GetFrameBufferHeight(i) == s.pendingHeight;
    };
    if (!sized(index)) drawer->RecreateFrameBuffer(index, s.pendingWidth, s.pendingHeight);
    // the converter follows at once, also when this buffer had the size already
    if (s.pendingResize == 1) {
        SetupScaler(slot, s.pendingWidth, s.pendingHeight);
        s.pendingResize = 2;
    }
    bool all = true;
    for (int i = 0; i < drawer->GetFrameBufferCount(); ++i) all = all && sized(i);
    if (all) s.pendingResize = 0;
}

// ---------------------------------------------------------------- sound

int KOV_CDecoderFfmpeg::AvSoundFill(void* decoder, int group, _KOV_SSoundFill* fill) {
    auto* self = static_cast<KOV_CDecoderFfmpeg*>(decoder);
    return self->OnSoundFill(group, fill, 3, self->m_avGroups);
}
void KOV_CDecoderFfmpeg::AvSoundPlayed(void* decoder, int group, int bytes) {
    auto* self = static_cast<KOV_CDecoderFfmpeg*>(decoder);
    self->OnSoundPlayed(group, bytes, self->m_avGroups);
}
void KOV_CDecoderFfmpeg::AvSoundEnd(void* decoder, int group) {
    auto* self = static_cast<KOV_CDecoderFfmpeg*>(decoder);
    self->OnSoundEnd(group, 3, self->m_avGroups);
}
int KOV_CDecoderFfmpeg::AudioSoundFill(void* decoder, int group, _KOV_SSoundFill* fill) {
    auto* self = static_cast<KOV_CDecoderFfmpeg*>(decoder);
    return self->OnSoundFill(group, fill, 2, self->m_audioGroups);
}
void KOV_CDecoderFfmpeg::AudioSoundPlayed(void* decoder, int group, int bytes) {
    auto* self = static_cast<KOV_CDecoderFfmpeg*>(decoder);
    self->OnSoundPlayed(group, bytes, self->m_audioGroups);
}
void KOV_CDecoderFfmpeg::AudioSoundEnd(void* decoder, int group) {
    auto* self = static_cast<KOV_CDecoderFfmpeg*>(decoder);
    self->OnSoundEnd(group, 2, self->m_audioGroups);
}

int KOV_CDecoderFfmpeg::OnSoundFill(int group, _KOV_SSoundFill* fill, int kind, GroupVector& groups) {
    try {
        fill->bytes = 0;
        if (group < 0 || group >= static_cast<int>(groups.size()) || groups[group].slots.empty()) return 1;
        if (kind & DECODER_STREAM_VIDEO) SkipSoundBehindPictures(m_slots[groups[group].slots.front()]);
        if (DecodeAudio(groups[group].slots.front(), kind, group, fill) == -1) return 1;
        PostNotice(DECODER_CMD_AUDIO_REFILL, {kind, group});
    } catch (...) {
        NotifyFailure("the sound of group " + std::to_string(group));
    }
    return 0;
}

void KOV_CDecoderFfmpeg::OnSoundPlayed(int group, int bytes, GroupVector& groups) {
    if (group < 0 || group >= static_cast<int>(groups.size()) || groups[group].slots.empty()) return;
    ST_MEDIA_SLOT& s = m_slots[groups[group].slots.front()];
    const double bytesPerSecond = 2.0 * s.resampleChannels * s.resampleRate;
    std::lock_guard<std::mutex> g(s.syncLock);
    s.heardClock = s.audioClock - (bytesPerSecond > 0 ? bytes / bytesPerSecond : 0);
    s.heardAt = DecoderNow();
    if (s.soundFirstAskedAt == 0) s.soundFirstAskedAt = s.heardAt;
    else if (s.heardAt - s.soundFirstAskedAt >= DECODER_SOUND_MOVES_AFTER) s.soundMoves = true;
}

// A device that starts late (a sound server waking from a long sleep after
// the device filled its buffer at once, a headset waking up) finds the
// pictures gone on at their own pace: the sound up to the one in step with
// the picture on the screen is dropped, and both run in step from the
// device's start on, rather than the pictures waiting seconds for it (or
// walking at half their pace until it caught up). A lag the picture would
// not wait for is left to the sync rule.
void KOV_CDecoderFfmpeg::SkipSoundBehindPictures(ST_MEDIA_SLOT& s) {
    double inStep, written;
    {
        std::lock_guard<std::mutex> g(s.syncLock);
        if (s.soundMoves || s.shownAt == 0) return;
        // the picture on the screen stands for its own period at most
        const double shown = s.shownTime + std::clamp(DecoderNow() - s.shownAt, 0.0, s.shownPeriod);
        inStep = shown + s.syncOffset / kSyncOffsetDivisor;
        written = s.audioClock;
        if (inStep - written < kWaitForSoundPeriods * std::max(s.shownPeriod, kMinDelay)) return;
    }
    plat::TracePicture(plat::PictureStep::SoundSkipped, std::lround(written * 1e6), std::lround(inStep * 1e6));
    DropAudioBefore(s, inStep);
}

double KOV_CDecoderFfmpeg::HeardSound(const ST_MEDIA_SLOT& s, double now) {
    if (s.heardAt == 0) return std::numeric_limits<double>::quiet_NaN();
    return std::min(s.heardClock + (now - s.heardAt), s.audioClock);
}

void KOV_CDecoderFfmpeg::OnSoundEnd(int group, int kind, GroupVector& groups) {
    if ((kind & DECODER_STREAM_VIDEO) || !(kind & DECODER_STREAM_AUDIO)) return;
    try {
        if (group < 0 || group >= static_cast<int>(groups.size()) || groups[group].slots.empty()) return;
        const int slot = groups[group].slots.front();
        const _KOV_SDecoderStatus end{EndStatus(m_slots[slot]), slot};
        CallClient(m_slots[slot].client, DECODER_NOTIFY_END_OF_FILE, &end);
        PostNotice(DECODER_CMD_GROUP_END, {kind, group});
    } catch (...) {
        NotifyFailure("the end of the sound of group " + std::to_string(group));
    }
}

// One decoded frame per call (a packet may hold several; the rest follow in
// the next calls), converted to what the device plays and never more than
// the sound buffer holds: a larger frame is finished in the next calls.
int KOV_CDecoderFfmpeg::DecodeAudio(int slot, int kind, int group, _KOV_SSoundFill* fill) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    fill->bytes = 0;
    if (!s.audioContext || !s.audioFrame || !s.resampler) return -1;
    if (s.resamplerPending) {
        if (ConvertAudio(s, nullptr, fill) > 0) return 0;
        s.resamplerPending = 0;
    }
    for (;;) {
        const int received = ffmpeg::avcodec_receive_frame(s.audioContext, s.audioFrame);
        if (received >= 0) {
            ConvertAudio(s, s.audioFrame, fill);
            ffmpeg::av_frame_unref(s.audioFrame);
            return 0;
        }
        if (received == AVERROR_EOF) {
            s.audioEnded = 1;
            return -1;
        }
        if (received != AVERROR(EAGAIN)) return 0;
        ST_AUDIO_FRAME_LIST* node = s.audioList.PeekOldest();
        if (!node || !node->valid) {
            PostNotice(DECODER_CMD_AUDIO_EMPTY, {kind, group});
            return 0;
        }
        if (node->end) {
            if (node->end == 1) node->end = 2;
            if (s.audioDrained) {
                s.audioEnded = 1;
                return -1;
            }
            // the frames the decoder still holds come out before the end
            s.audioDrained = 1;
            if (ffmpeg::avcodec_send_packet(s.audioContext, nullptr) < 0) {
                s.audioEnded = 1;
                return -1;
            }
            continue;
        }
        const int sent = node->packet ? ffmpeg::avcodec_send_packet(s.audioContext, node->packet) : AVERROR_INVALIDDATA;
        {
            std::lock_guard<std::mutex> g(s.syncLock);
            s.audioBytesLeft = sent >= 0 && node->packet ? node->packet->size : 0;
        }
        if (node->packet) ffmpeg::av_packet_unref(node->packet);
        s.audioList.PopOldest();
        // a packet that does not decode is dropped: nothing is written for it
        if (sent < 0) return 0;
    }
}

int KOV_CDecoderFfmpeg::ConvertAudio(ST_MEDIA_SLOT& s, const AVFrame* frame, _KOV_SSoundFill* fill) {
    const int frameBytes = 2 * std::max(s.resampleChannels, 1);
    const int capacity = SOUND_BUFFER_BYTES / frameBytes;
    uint8_t* out[1] = {static_cast<uint8_t*>(fill->buffer)};
    // no new input: what the resampler still holds
    const uint8_t* noInput[AV_NUM_DATA_POINTERS] = {};
    const int converted =
        frame ? ffmpeg::swr_convert(s.resampler, out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples)
              : ffmpeg::swr_convert(s.resampler, out, capacity, noInput, 0);
    const int written = converted > 0 ? converted : 0;
    fill->bytes = written * frameBytes;
    s.resamplerPending = converted == capacity ? 1 : 0;
    std::lock_guard<std::mutex> g(s.syncLock);
    if (frame && frame->best_effort_timestamp != AV_NOPTS_VALUE && s.audioStream) {
        // the clock stands at the end of what was just written
        s.audioClock = static_cast<double>(frame->best_effort_timestamp) * av_q2d(s.audioStream->time_base);
        if (frame->sample_rate > 0) s.audioClock += static_cast<double>(frame->nb_samples) / frame->sample_rate;
        s.audioClock -= ffmpeg::swr_get_delay(s.resampler, 1000) / 1000.0;
    } else if (s.resampleRate > 0) {
        s.audioClock += static_cast<double>(written) / s.resampleRate;
    }
    s.audioBytesLeft = 0;
    return written;
}
