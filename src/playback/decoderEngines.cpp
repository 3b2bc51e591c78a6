// The playback engines' groups: the worker builds them from the listed slots
// when it starts. Slots whose frames share one period share one timed group.
#include "playback/decoderFfmpeg.h"

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"

#include <algorithm>
#include <cstdint>

namespace {

// The two kinds of timed group. The kind picks the packet reader and the tick handler, and a
// notice carries the same value, so that each dispatcher can drop the notices of the other.
constexpr int kAv = DECODER_STREAM_VIDEO | DECODER_STREAM_AUDIO;
constexpr int kVideoOnly = DECODER_STREAM_VIDEO;

// Mode 0 goes with 100 percent; with any other mode the percent lies in 1 to 1000 and is neither 0
// nor 100. Callers therefore test the mode alone and may divide by the percent.
struct Speed {
    int mode;
    int percent;
};

// percent << 16 | mode. A mode applies only with a percent other than 0 and
// 100: any other word is normal speed (mode 0, 100 %), with its sound. A
// period is never divided by zero.
Speed ParseSpeed(LPARAM word) {
    // The word 0x00C80001 is mode 1 at 200 percent: a group with a 40 ms period then ticks every
    // 20 ms. With a mode set, 5000 percent is cut to 1000.
    const Speed speed{SpeedWordMode(word), SpeedWordPercent(word)};
    if (speed.mode == 0 || speed.percent == 0 || speed.percent == 100) return Speed{0, 100};
    return Speed{speed.mode, std::clamp(speed.percent, 1, 1000)};
}

// Sound and timer steps that may fail without stopping the handler.
template <class F>
void Quietly(F step) {
    // Only coded exceptions end here. Any other kind still leaves the handler, so a step that can
    // throw something else needs its own guard.
    try {
        step();
    } catch (const KOV_ECodedException& e) {
        LOG_WARN("decoder", "a playback step failed (code %d); playback goes on", e.Code());
    }
}

// A step of a group's sound. Each wants the sound in its own state: a pause
// a playing sound, a resume, a start and a flush a paused one. The sound is
// often not in the state its group is: paused at other speeds, paused by its
// device at the sound's end, or gone to another object's device.
enum SoundStep : int { SOUND_STEP_PAUSE, SOUND_STEP_RESUME, SOUND_STEP_START, SOUND_STEP_FLUSH };

// Takes the step when the sound is in its state; otherwise there is nothing
// to do (a paused sound is not paused again, one that plays is not started
// again) and nothing is tried.
void StepSound(KOV_ISound* sound, SoundStep step) {
    if (!sound) return;
    const int status = sound->Status();
    switch (step) {
        case SOUND_STEP_PAUSE:
            if (status == SOUND_STATUS_PLAYING) Quietly([&] { sound->PausePlaying(); });
            return;
        case SOUND_STEP_RESUME:
            if (status == SOUND_STATUS_PAUSED) Quietly([&] { sound->ResumePaused(); });
            return;
        case SOUND_STEP_START:
            if (status == SOUND_STATUS_PAUSED) Quietly([&] { sound->Play(); });
            return;
        case SOUND_STEP_FLUSH:
            // A flush is tried in every state but playing, so a stopped sound is flushed too. The
            // other three steps ask for one exact state. Whoever wants a flush has to pause the
            // sound first, or the step does nothing.
            if (status != SOUND_STATUS_PLAYING) Quietly([&] { sound->Flush(); });
            return;
    }
}

// Periods are compared as whole milliseconds. Slots 0, 1 and 2 with periods 40, 33 and 40 give the
// groups {0, 2} and {1}. The slot that opens a group stays at its front, and the front slot is the
// one whose sound the group plays.
void JoinGroupWithPeriod(std::vector<ST_PLAY_GROUP>& groups, int slot, int period) {
    for (ST_PLAY_GROUP& g : groups) {
        if (g.periodMs == period) {
            g.slots.push_back(slot);
            return;
        }
    }
    // The -1 stands for "no timer": the code that ends or restarts a group kills a timer only from
    // 0 up.
    groups.push_back(ST_PLAY_GROUP{{slot}, -1, period, DECODER_STATE_READY});
}

}  // namespace

void KOV_CDecoderFfmpeg::BuildAvGroups() {
    // a data scan before may have left streams unread
    for (int slot : m_listed) {
        if (AVFormatContext* format = m_slots[slot].format) {
            for (unsigned i = 0; i < format->nb_streams; ++i) format->streams[i]->discard = AVDISCARD_DEFAULT;
        }
    }
    // Timers, sound callbacks and notices name a group by its index in this vector. Building it
    // again gives the indexes a new meaning, so none of them may still be live for the old groups.
    m_avGroups.clear();
    for (int slot : m_listed) {
        const ST_MEDIA_SLOT& s = m_slots[slot];
        if (s.videoContext && s.audioContext)
            JoinGroupWithPeriod(m_avGroups, slot, FramePeriodMs(s.format, s.videoStream));
    }
}

// The three builders ask for both contexts, video alone and audio alone. A slot listed once
// therefore lands in one set of groups at most, and a slot with neither context lands in none.
void KOV_CDecoderFfmpeg::BuildVideoGroups() {
    m_videoGroups.clear();
    for (int slot : m_listed) {
        const ST_MEDIA_SLOT& s = m_slots[slot];
        if (s.videoContext && !s.audioContext)
            JoinGroupWithPeriod(m_videoGroups, slot, FramePeriodMs(s.format, s.videoStream));
    }
}

void KOV_CDecoderFfmpeg::BuildAudioGroups() {
    m_audioGroups.clear();
    for (int slot : m_listed) {
        const ST_MEDIA_SLOT& s = m_slots[slot];
        // Each audio file gets a group of its own, with period 0 and no timer: the callbacks of
        // its sound drive it, so there is no common tick to share.
        if (s.audioContext && !s.videoContext)
            m_audioGroups.push_back(ST_PLAY_GROUP{{slot}, -1, 0, DECODER_STATE_READY});
    }
}

// ---------------------------------------------------------------- dispatchers

void KOV_CDecoderFfmpeg::DispatchAvGroups(DecoderCommand command, WPARAM wParam, LPARAM lParam) {
    DispatchTimedGroups(m_avGroups, kAv, command, wParam, lParam);
}

void KOV_CDecoderFfmpeg::DispatchVideoGroups(DecoderCommand command, WPARAM wParam, LPARAM lParam) {
    DispatchTimedGroups(m_videoGroups, kVideoOnly, command, wParam, lParam);
}

bool KOV_CDecoderFfmpeg::InGroups(const GroupVector& groups, int slot) const {
    for (const ST_PLAY_GROUP& g : groups) {
        if (std::find(g.slots.begin(), g.slots.end(), slot) != g.slots.end()) return true;
    }
    return false;
}

// ---------------------------------------------------------------- slot helpers

void KOV_CDecoderFfmpeg::RefillSlot(int slot, int kind, int ahead, int readAhead) {
    // Tops the slot up to its targets and does not add a fixed amount: with a target of 20 packets
    // and 17 queued, 3 are read. Calling it again on a full slot thus reads and decodes nothing
    // more. Packets come before decoding, so that the decoder finds them in the list.
    ST_MEDIA_SLOT& s = m_slots[slot];
    // the next picture to show first: the tick waits for it
    ConvertNextShown(slot);
    if (const int queued = s.videoList.GetQueuedCount(); queued < readAhead) {
        if (kind == kAv) {
            ReadAvPackets(readAhead - queued, 0, slot);
        } else {
            ReadVideoPackets(readAhead - queued, slot);
        }
    }
    if (const int decoding = s.videoList.GetDecodingCount(); decoding < ahead) DecodeVideoAhead(ahead - decoding, slot);
}

void KOV_CDecoderFfmpeg::ResetAudioClock(ST_MEDIA_SLOT& s, bool keepClock) {
    // These fields are shared under syncLock. The mutex is not recursive, so a caller must not
    // hold it already. With keepClock the place in the sound survives, as a return to normal speed
    // needs; a start or a resume begins from 0.
    std::lock_guard<std::mutex> lock(s.syncLock);
    s.audioBytesLeft = 0;
    s.heardAt = 0;
    s.soundFirstAskedAt = 0;
    s.soundMoves = false;
    s.shownAt = 0;
    if (!keepClock) s.audioClock = 0;
}

void KOV_CDecoderFfmpeg::ResetClocks(ST_MEDIA_SLOT& s) {
    // Clears the pacing of the pictures but leaves frameTimer alone: the caller sets it, since the
    // moment from which pictures are timed differs between a start, a resume and a seek.
    s.videoClock = 0;
    s.lastFrameDelay = 0;
    s.lastFrameTime = 0;
    s.soundWaitSince = 0;
    s.workerAsked = false;
    s.conversionAsked = false;
}

// Drops the sound a picture has passed: the first packet after `time` stays.
void KOV_CDecoderFfmpeg::DropAudioBefore(ST_MEDIA_SLOT& s, double time) {
    if (!s.audioStream) return;
    const double base = av_q2d(s.audioStream->time_base);
    // With time 2.0 and packets at 1.95, 1.98 and 2.01 seconds, the first two go, the third stays
    // and audioClock becomes 2.0. A packet exactly at the time goes too.
    while (ST_AUDIO_FRAME_LIST* node = s.audioList.PeekOldest()) {
        if (!node->valid) break;
        // The end marker stays in the list, so the end of the sound is still found after
        // everything before it was dropped. audioClock keeps its value in that case.
        if (node->end) {
            if (node->end == 1) node->end = 2;
            break;
        }
        // The decoding time is preferred and the presentation time stands in for it. A packet with
        // neither cannot be placed and is dropped like one that has passed.
        const int64_t ts = node->packet && node->packet->dts != AV_NOPTS_VALUE ? node->packet->dts
                           : node->packet                                      ? node->packet->pts
                                                                               : AV_NOPTS_VALUE;
        if (ts != AV_NOPTS_VALUE && static_cast<double>(ts) * base > time) {
            std::lock_guard<std::mutex> g(s.syncLock);
            s.audioClock = time;
            break;
        }
        // The packet's data is released while the node is still at hand; after the pop the node
        // belongs to the list again.
        if (node->packet) ffmpeg::av_packet_unref(node->packet);
        s.audioList.PopOldest();
    }
}

// ---------------------------------------------------------------- timed groups (audio+video, video only)

void KOV_CDecoderFfmpeg::PlayTimedGroup(GroupVector& groups, int kind, int index, int32_t word, bool cue) {
    // Starts a group, or with cue prepares it to stand paused until a resume. All slots are filled
    // and their clocks reset before the sound or the timer exists, so neither finds half-prepared
    // lists. The state is set last.
    ST_PLAY_GROUP& g = groups[index];
    if (g.slots.empty()) return;
    const Speed speed = ParseSpeed(word);
    const bool sound = kind == kAv;
    for (int slot : g.slots) {
        ST_MEDIA_SLOT& s = m_slots[slot];
        // The first picture is due now: only the packets that decoding it and
        // the ones kept ahead need are read before it; the rest follows once
        // it is shown. Reading all of them first held it about 40 ms on a
        // 12 Mbit/s movie.
        const int readAhead =
            cue ? DECODER_READ_AHEAD
                : std::min(DECODER_READ_AHEAD, PicturesHeldByDecoder(s.videoContext) + DECODER_DECODE_AHEAD);
        RefillSlot(slot, kind, cue ? DECODER_DECODE_AHEAD_STILL : DECODER_DECODE_AHEAD, readAhead);
        ResetClocks(s);
        s.speedMode = 0;
        s.speedPercent = 100;
        s.handedDataTs = AV_NOPTS_VALUE;
    }
    // Only the front slot gets a sound device. The other slots of the group share its timer but
    // are not heard.
    ST_MEDIA_SLOT& first = m_slots[g.slots.front()];
    if (sound) {
        ResetAudioClock(first);
        first.audioEnded = 0;
        // The device is asked for as many samples as one picture lasts: 48000 Hz at 25 pictures
        // per second gives 1920. The lower bound of 1 keeps the division defined when the frame
        // rate rounds to 0.
        const int fps = std::max(RoundedFrameRate(first.format, first.videoStream), 1);
        if (OpenSoundDevice(g.slots.front(), first.audioContext->sample_rate / fps)) {
            try {
                const _KOV_SSoundCallbacks callbacks{&AvSoundFill, &AvSoundPlayed, &AvSoundEnd};
                first.sound->SetCallbacks(&callbacks, this, index);
                // Set only after the callbacks are in place. A sound without them would have
                // nothing to fill it, so it counts as unusable and the group plays its pictures
                // without it.
                first.soundUsable = 1;
            } catch (const KOV_ECodedException&) {
                first.soundUsable = 0;
            }
        }
    }
    // A timer left from an earlier start goes first; otherwise two timers would drive the same
    // group. The id is forgotten even when the kill fails.
    if (g.timer >= 0) Quietly([&] { KillTimerNoWait(g.timer); });
    g.timer = -1;
    g.retryFromMs = g.retryMs = 0;
    const auto tick = kind == kAv ? &KOV_CDecoderFfmpeg::OnAvGroupTick : &KOV_CDecoderFfmpeg::OnVideoGroupTick;
    if (cue) {
        for (int slot : g.slots) m_slots[slot].frameTimer = DecoderNow();
        if (sound && first.soundUsable) Quietly([&] { first.sound->CheckPlayable(); });
        // The 1 is what a group that is not playing passes throughout. The timer exists but waits,
        // and a later resume restarts this same id instead of making another.
        g.timer = AddTimer(index, g.periodMs, 1, tick);
        g.state = DECODER_STATE_PAUSED;
        return;
    }
    // At another speed the scaled timer alone sets the pace and the sound is not started. A 40 ms
    // period becomes 80 ms at 50 percent; 5 ms at 1000 percent would come to 0 and is raised to 1.
    if (speed.mode) {
        for (int slot : g.slots) {
            m_slots[slot].speedMode = speed.mode;
            m_slots[slot].speedPercent = speed.percent;
        }
        g.timer = AddTimer(index, std::max(g.periodMs * 100 / speed.percent, 1), 0, tick);
    } else {
        for (int slot : g.slots) m_slots[slot].frameTimer = DecoderNow();
        if (sound && first.soundUsable) StepSound(first.sound, SOUND_STEP_START);
        g.timer = AddTimer(index, g.periodMs, 0, tick);
    }
    g.state = DECODER_STATE_PLAYING;
}

void KOV_CDecoderFfmpeg::SetTimedSpeed(GroupVector& groups, int kind, int32_t word) {
    const Speed speed = ParseSpeed(word);
    // The decoder's state decides, not the group's: a speed changed during a pause gets a new
    // timer that waits for the resume.
    const bool playing = GetState() == DECODER_STATE_PLAYING;
    const auto tick = kind == kAv ? &KOV_CDecoderFfmpeg::OnAvGroupTick : &KOV_CDecoderFfmpeg::OnVideoGroupTick;
    for (size_t index = 0; index < groups.size(); ++index) {
        ST_PLAY_GROUP& g = groups[index];
        if (g.slots.empty()) continue;
        ST_MEDIA_SLOT& first = m_slots[g.slots.front()];
        const bool started = g.state != DECODER_STATE_READY;
        g.retryFromMs = g.retryMs = 0;
        // A timer's period is fixed when it is made, so a change of speed replaces the timer. A
        // group that has not started only notes the speed and gets no timer here.
        if (speed.mode) {
            if (started) {
                Quietly([&] { KillTimerNoWait(g.timer); });
                g.timer = -1;
                if (kind == kAv) StepSound(first.sound, SOUND_STEP_PAUSE);
            }
            // The slots carry the new speed before the new timer exists, so that its first tick
            // already works by it.
            for (int slot : g.slots) {
                m_slots[slot].speedMode = speed.mode;
                m_slots[slot].speedPercent = speed.percent;
            }
            if (started)
                g.timer = AddTimer(static_cast<int>(index), std::max(g.periodMs * 100 / speed.percent, 1),
                                   playing ? 0 : 1, tick);
            continue;
        }
        // Already at normal speed: the timer and the sound run on undisturbed, so setting normal
        // speed twice causes no break.
        if (!first.speedMode) continue;
        if (started) {
            Quietly([&] { KillTimerNoWait(g.timer); });
            g.timer = -1;
        }
        for (int slot : g.slots) {
            ST_MEDIA_SLOT& s = m_slots[slot];
            s.speedMode = 0;
            s.speedPercent = 100;
            // Normal timing starts afresh from this moment. Without this, the time spent at the
            // other speed would count as a delay or a lead of the next picture.
            s.videoClock = 0;
            s.lastFrameDelay = 0;
            s.frameTimer = DecoderNow();
        }
        if (kind == kAv && first.sound) {
            // The flush comes before the start, since a playing sound is not flushed. What the
            // device still held dates from before the change of speed. In a pause the sound stays
            // silent until the resume.
            ResetAudioClock(first, true);
            StepSound(first.sound, SOUND_STEP_FLUSH);
            if (started && playing && first.soundUsable) StepSound(first.sound, SOUND_STEP_START);
        }
        if (started) g.timer = AddTimer(static_cast<int>(index), g.periodMs, playing ? 0 : 1, tick);
    }
}

void KOV_CDecoderFfmpeg::ResumeTimedGroups(GroupVector& groups, int kind, int32_t word) {
    const Speed speed = ParseSpeed(word);
    // The word of a resume may differ from the speed the group was paused at. The change is made
    // first, so that the timer restarted below already has the right period. One differing slot is
    // enough to apply it to all the groups.
    bool differs = false;
    for (const ST_PLAY_GROUP& g : groups) {
        for (int slot : g.slots) {
            if (m_slots[slot].speedMode != speed.mode || m_slots[slot].speedPercent != speed.percent) differs = true;
        }
    }
    if (differs) SetTimedSpeed(groups, kind, word);
    for (ST_PLAY_GROUP& g : groups) {
        if (g.slots.empty() || g.state == DECODER_STATE_READY) continue;
        for (int slot : g.slots) {
            // The order matters: the lists are filled, then the clocks and the sound's old
            // contents go, then the timer runs, and the sound follows last. A timer restarted
            // earlier could tick against the times from before the pause.
            RefillSlot(slot, kind, DECODER_DECODE_AHEAD);
            ResetClocks(m_slots[slot]);
            m_slots[slot].frameTimer = DecoderNow();
        }
        ST_MEDIA_SLOT& first = m_slots[g.slots.front()];
        if (kind == kAv && first.sound) {
            ResetAudioClock(first);
            StepSound(first.sound, SOUND_STEP_FLUSH);
        }
        g.retryFromMs = g.retryMs = 0;
        Quietly([&] { RestartTimer(g.timer); });
        // At another speed the sound stays paused, although its group plays on.
        if (kind == kAv && first.soundUsable && !first.speedMode) StepSound(first.sound, SOUND_STEP_RESUME);
        g.state = DECODER_STATE_PLAYING;
    }
}

// Playing goes on from the picture on screen at the target: the pictures
// from the key frame up to it are decoded, never shown, and the sound
// before it is dropped.
void KOV_CDecoderFfmpeg::SeekToPlayFrom(int slot, int64_t target) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    // Each step needs the one before it: there is no skipping to the target after a failed seek,
    // and without a picture to go by the sound is left alone. A slot without sound is finished
    // here.
    if (!SeekSlot(slot, target, AVSEEK_FLAG_BACKWARD) || !SkipToTarget(slot, target, true) || !s.audioContext) return;
    if (const ST_VIDEO_FRAME_LIST* node = s.videoList.PeekOldest()) {
        double pictureTime;
        {
            // The time is copied and the lock released before the sound is dropped:
            // DropAudioBefore takes the same lock, and holding it across the call would deadlock.
            std::lock_guard<std::mutex> g(s.syncLock);
            pictureTime = node->pictureTime;
        }
        DropAudioBefore(s, pictureTime);
    }
}

void KOV_CDecoderFfmpeg::PlayAfterSeek(GroupVector& groups, int kind, int32_t word) {
    // A decoder that is ready goes through a full start, with devices and timers. A paused one has
    // them already and only has its lists lined up before a resume. In any other state the groups
    // are left as they are.
    const DecoderState state = GetState();
    if (state == DECODER_STATE_READY) {
        for (size_t i = 0; i < groups.size(); ++i) {
            PlayTimedGroup(groups, kind, static_cast<int>(i), word, false);
            PresentAtOnce(groups, kind, static_cast<int>(i));
        }
        return;
    }
    if (state != DECODER_STATE_PAUSED) return;
    for (ST_PLAY_GROUP& g : groups) {
        for (int slot : g.slots) {
            ST_MEDIA_SLOT& s = m_slots[slot];
            RefillSlot(slot, kind, DECODER_DECODE_AHEAD);
            if (kind == kAv) {
                // the sound starts with the first picture
                for (ST_VIDEO_FRAME_LIST* node = s.videoList.PeekOldest(); node && node->valid && !node->end;
                     node = s.videoList.PeekOldest()) {
                    int nodeKind;
                    double pictureTime;
                    {
                        std::lock_guard<std::mutex> lock(s.syncLock);
                        nodeKind = node->kind;
                        pictureTime = node->pictureTime;
                    }
                    // A packet still queued has no decoded picture to line the sound up with, so
                    // the search ends there. Entries that are neither queued nor decoded are taken
                    // off, and the next one is looked at.
                    if (nodeKind == VIDEO_NODE_QUEUED) break;
                    if (nodeKind == VIDEO_NODE_DECODED) {
                        // The sound is kept from one picture's length before the picture time. A
                        // packet duration of 3600 in a 1/90000 time base is 0.04 seconds, so for a
                        // picture at 2.00 the sound up to 1.96 goes. Without a packet the length
                        // counts as 0.
                        const double duration =
                            node->packet ? node->packet->duration * av_q2d(s.videoStream->time_base) : 0;
                        DropAudioBefore(s, pictureTime - duration);
                        break;
                    }
                    if (node->packet) ffmpeg::av_packet_unref(node->packet);
                    s.videoList.PopOldest();
                }
            }
            ResetClocks(s);
            // Only a placeholder: the resume below sets the present time for every group that has
            // started.
            s.frameTimer = 0;
        }
        if (kind == kAv && !g.slots.empty()) {
            ST_MEDIA_SLOT& first = m_slots[g.slots.front()];
            ResetAudioClock(first);
            StepSound(first.sound, SOUND_STEP_FLUSH);
        }
    }
    ResumeTimedGroups(groups, kind, word);
    // Comes after the resume, since PresentAtOnce acts only on a group whose state is playing.
    for (size_t i = 0; i < groups.size(); ++i) PresentAtOnce(groups, kind, static_cast<int>(i));
}

// The first tick comes a whole frame period after a start: the first picture
// must not wait for it (seconds in a time-lapse movie).
void KOV_CDecoderFfmpeg::PresentAtOnce(GroupVector& groups, int kind, int index) {
    // Runs the tick handler directly, on the calling thread. The test passes over empty groups,
    // which a start leaves ready.
    if (groups[index].state == DECODER_STATE_PLAYING) OnGroupTimer(groups[index].timer, index, kind, groups, true);
}

void KOV_CDecoderFfmpeg::EndTimedGroup(ST_PLAY_GROUP& g, int kind) {
    // The timer goes before the files are rewound, so that no further tick is due while the lists
    // are emptied and filled again.
    if (g.timer >= 0) Quietly([&] { KillTimerNoWait(g.timer); });
    g.timer = -1;
    g.retryFromMs = g.retryMs = 0;
    g.state = DECODER_STATE_READY;
    for (int slot : g.slots) {
        // When the rewind fails, the flush still clears the slot's old contents. The packets read
        // next leave the group ready for another start.
        if (!RewindFile(slot)) FlushSlot(m_slots[slot]);
        if (kind == kAv) {
            ReadAvPackets(DECODER_READ_AHEAD, 0, slot);
        } else {
            ReadVideoPackets(DECODER_READ_AHEAD, slot);
        }
    }
}

// The data packet n of a slot: its time on the picture's clock, then the
// picture at or after it, sought like any other picture.
void KOV_CDecoderFfmpeg::SeekToDataPacketAndShow(int slot, int packet) {
    const ST_MEDIA_SLOT& s = m_slots[slot];
    int64_t target = 0;
    if (s.dataStream && s.videoStream) {
        const int64_t frames = s.dataStream->nb_frames;
        const int64_t duration = s.dataStream->duration;
        int64_t dataTs = 0;
        // The packets are taken as evenly spread: with a duration of 90000 and 100 packets, packet
        // 25 lies at 22500. Multiplying before dividing keeps the whole-number result close. A
        // negative packet number counts as 0.
        if (frames > 0 && duration != AV_NOPTS_VALUE && duration > 0) {
            dataTs = duration * std::max(packet, 0) / frames;
        } else {
            // Without a packet count or a duration, one data packet per picture is assumed: packet
            // 50 at 25 pictures per second lies at 2 seconds.
            dataTs = ffmpeg::av_rescale_q(std::max(packet, 0), av_inv_q(s.videoStream->avg_frame_rate),
                                          s.dataStream->time_base);
        }
        // the picture at the data frame's place in the recording
        target = StampOfPlace(s, ffmpeg::av_rescale_q(dataTs, s.dataStream->time_base, s.videoStream->time_base));
    }
    SeekAndShow(slot, target, DECODER_SEEK_EXACT | AVSEEK_FLAG_BACKWARD);
}

void KOV_CDecoderFfmpeg::DispatchTimedGroups(GroupVector& groups, int kind, DecoderCommand command, WPARAM wParam,
                                             LPARAM lParam) {
    // Checks the kind before the index counts for anything, since each kind numbers its own groups
    // from 0. An index outside the present groups is dropped as well.
    const auto tickArgs = [&](int& group) {
        const ST_GROUP_NOTICE notice = UnpackNotice(wParam, lParam);
        group = notice.group;
        return notice.kind == kind && group >= 0 && group < static_cast<int>(groups.size());
    };
    int group = -1;
    // refills only add packets and decode ahead through the locked lists
    switch (command) {
        // All three ask for the same work. Several in a row do no harm, because a refill only tops
        // up, and one that arrives after a pause or an end finds the group not playing and is
        // ignored.
        case DECODER_CMD_FRAME_SHOWN:
        case DECODER_CMD_VIDEO_EMPTY:
        case DECODER_CMD_FRAME_NOT_READY:
            // a picture went, or the tick waits for one that is not read, not decoded or not converted
            if (tickArgs(group) && groups[group].state == DECODER_STATE_PLAYING)
                for (int slot : groups[group].slots) RefillSlot(slot, kind, DECODER_DECODE_AHEAD);
            return;
        case DECODER_CMD_AUDIO_REFILL:
            if (kind == kAv && tickArgs(group) && !groups[group].slots.empty()) {
                // Only the front slot is heard, so only its sound is filled up. The counts stand
                // the other way round than in RefillSlot: no pictures, only sound packets.
                const int slot = groups[group].slots.front();
                if (const int queued = m_slots[slot].audioList.GetQueuedCount(); queued < DECODER_READ_AHEAD)
                    ReadAvPackets(0, DECODER_READ_AHEAD - queued, slot);
            }
            return;
        case DECODER_CMD_SET_OUTPUT_SIZE: {
            const int slot = static_cast<int>(wParam);
            // The slot number is checked before it indexes the array. The size is only noted here;
            // groups that do not play have no next picture coming, so theirs is presented again
            // under the tick lock.
            if (slot < 0 || slot >= DECODER_MAX_FILES || !InGroups(groups, slot)) return;
            ST_MEDIA_SLOT& s = m_slots[slot];
            s.pendingWidth = OutputSizeWidth(lParam);
            s.pendingHeight = OutputSizeHeight(lParam);
            s.pendingResize = 1;
            // a picture that stands on screen is not left enlarged or shrunk by the drawer
            std::lock_guard<std::mutex> turn(m_tickLock);
            for (const ST_PLAY_GROUP& g : groups)
                if (g.state != DECODER_STATE_PLAYING &&
                    std::find(g.slots.begin(), g.slots.end(), slot) != g.slots.end())
                    PresentAgain(slot);
            return;
        }
        case DECODER_CMD_GRAB: {
            const int slot = static_cast<int>(wParam);
            if (InGroups(groups, slot)) GrabFrame(slot, static_cast<int>(lParam));
            return;
        }
        default: break;
    }

    // everything else runs between ticks
    std::lock_guard<std::mutex> turn(m_tickLock);
    switch (command) {
        case DECODER_CMD_PLAY:
            for (size_t i = 0; i < groups.size(); ++i) {
                PlayTimedGroup(groups, kind, static_cast<int>(i), static_cast<int32_t>(lParam), false);
                PresentAtOnce(groups, kind, static_cast<int>(i));
            }
            return;
        case DECODER_CMD_CUE:
            // The word 0 means normal speed; the resume that follows a cue brings the speed to
            // play at.
            for (size_t i = 0; i < groups.size(); ++i) PlayTimedGroup(groups, kind, static_cast<int>(i), 0, true);
            return;
        case DECODER_CMD_PAUSE:
            for (ST_PLAY_GROUP& g : groups) {
                if (g.state == DECODER_STATE_READY) continue;
                // The timer is stopped and not killed: its id stays in the group for the resume to
                // restart. A ready group has none and is passed over.
                Quietly([&] { StopTimer(g.timer); });
                if (kind == kAv && !g.slots.empty()) StepSound(m_slots[g.slots.front()].sound, SOUND_STEP_PAUSE);
                g.state = DECODER_STATE_PAUSED;
            }
            return;
        case DECODER_CMD_RESUME: return ResumeTimedGroups(groups, kind, static_cast<int32_t>(lParam));
        case DECODER_CMD_SET_SPEED: return SetTimedSpeed(groups, kind, static_cast<int32_t>(lParam));
        case DECODER_CMD_STEP:
            for (size_t i = 0; i < groups.size(); ++i) {
                ST_PLAY_GROUP& g = groups[i];
                if (g.slots.empty() || g.state == DECODER_STATE_READY) continue;
                // A speed is given to all slots of a group together, so the front slot's mode
                // stands for every one of them.
                const int mode = m_slots[g.slots.front()].speedMode;
                for (int slot : g.slots) {
                    RefillSlot(slot, kind, DECODER_DECODE_AHEAD_STILL);
                    // One tick is run by hand. Mode 1 is lent to the slots for its length, so that
                    // the tick does not hold the picture back by the clocks of normal speed;
                    // afterwards the old mode returns. The percent is not touched.
                    m_slots[slot].speedMode = 1;
                    m_slots[slot].stepWithoutPicture = wParam != 0;
                }
                OnGroupTimer(g.timer, static_cast<int>(i), kind, groups, true);
                for (int slot : g.slots) {
                    m_slots[slot].speedMode = mode;
                    m_slots[slot].stepWithoutPicture = false;
                }
            }
            return;
        case DECODER_CMD_SEEK_TIME:
            for (const ST_PLAY_GROUP& g : groups) {
                for (int slot : g.slots) {
                    const int64_t target = MsToVideoTs(slot, static_cast<uint32_t>(wParam));
                    // A time in milliseconds often falls between two pictures: at 25 per second
                    // they stand at 40 and 80, and 50 hits neither. So this seek asks for COVER,
                    // where the seeks by stamp or number ask for EXACT.
                    SeekAndShow(slot, target, DECODER_SEEK_COVER | AVSEEK_FLAG_BACKWARD);
                }
            }
            return;
        case DECODER_CMD_SEEK_PTS: {
            // The payload is read in place and not freed here. It has to stay valid until the
            // command is done.
            const auto* payload = reinterpret_cast<const ST_SEEK_PAYLOAD*>(wParam);
            if (!payload) return;
            for (const ST_PLAY_GROUP& g : groups) {
                for (int slot : g.slots) SeekAndShow(slot, payload->pts, DECODER_SEEK_EXACT | AVSEEK_FLAG_BACKWARD);
            }
            return;
        }
        case DECODER_CMD_SEEK_FRAME:
            for (const ST_PLAY_GROUP& g : groups) {
                for (int slot : g.slots) {
                    const ST_MEDIA_SLOT& s = m_slots[slot];
                    const int64_t frames = s.videoStream ? s.videoStream->nb_frames : 0;
                    const int64_t n = static_cast<int64_t>(static_cast<uint32_t>(wParam));
                    // Picture 100 of 250 in a stream lasting 900000 ticks of 1/90000 second lies
                    // at 360000, which is 4 seconds. Without a picture count the average frame
                    // rate gives the place. StampOfPlace then turns the place into the stamp to
                    // seek.
                    const int64_t place =
                        frames > 0 ? VideoDurationTs(slot) * n / frames
                        : s.videoStream
                            ? ffmpeg::av_rescale_q(n, av_inv_q(s.videoStream->avg_frame_rate), s.videoStream->time_base)
                            : 0;
                    const int64_t target = StampOfPlace(s, place);
                    SeekAndShow(slot, target, DECODER_SEEK_EXACT | AVSEEK_FLAG_BACKWARD);
                }
            }
            return;
        case DECODER_CMD_SEEK_DATA:
            for (const ST_PLAY_GROUP& g : groups) {
                for (int slot : g.slots) SeekToDataPacketAndShow(slot, static_cast<int>(wParam));
            }
            return;
        case DECODER_CMD_SEEK_TIME_PLAY:
            // All slots are sought before any group starts, so the first group does not run ahead
            // while the others are still seeking.
            for (const ST_PLAY_GROUP& g : groups) {
                for (int slot : g.slots) SeekToPlayFrom(slot, MsToVideoTs(slot, static_cast<uint32_t>(wParam)));
            }
            return PlayAfterSeek(groups, kind, static_cast<int32_t>(lParam));
        case DECODER_CMD_SEEK_PTS_PLAY: {
            const auto* payload = reinterpret_cast<const ST_SEEK_PAYLOAD*>(wParam);
            if (!payload) return;
            for (const ST_PLAY_GROUP& g : groups) {
                for (int slot : g.slots) SeekToPlayFrom(slot, payload->pts);
            }
            // The speed comes from the payload here, not from lParam as in the seek by time.
            return PlayAfterSeek(groups, kind, payload->speed);
        }
        case DECODER_CMD_GROUP_END:
            // Ends just the group that reported its end; groups with other periods may still be
            // playing.
            if (tickArgs(group)) EndTimedGroup(groups[group], kind);
            return;
        case DECODER_CMD_STOP:
            for (ST_PLAY_GROUP& g : groups) EndTimedGroup(g, kind);
            return;
        case DECODER_CMD_SHUTDOWN:
            for (ST_PLAY_GROUP& g : groups) {
                // Unlike a stop, this neither rewinds nor reads ahead, as nothing is to play
                // again. Stop and Reset are guarded one by one, so that a failing Stop does not
                // keep the Reset from being tried.
                if (g.timer >= 0) Quietly([&] { KillTimerNoWait(g.timer); });
                g.timer = -1;
                if (kind == kAv && !g.slots.empty()) {
                    if (KOV_ISound* sound = m_slots[g.slots.front()].sound) {
                        Quietly([&] { sound->Stop(); });
                        Quietly([&] { sound->Reset(); });
                    }
                }
                g.state = DECODER_STATE_READY;
            }
            return;
        default: return;
    }
}

// ---------------------------------------------------------------- audio-only groups

void KOV_CDecoderFfmpeg::DispatchAudioGroups(DecoderCommand command, WPARAM wParam, LPARAM lParam) {
    const auto restart = [&](ST_PLAY_GROUP& g) {
        const int slot = g.slots.front();
        // The sound is stopped before the file is rewound, so that the device does not draw on the
        // list while it is emptied and filled again.
        if (KOV_ISound* sound = m_slots[slot].sound) Quietly([&] { sound->Stop(); });
        if (!RewindFile(slot)) FlushSlot(m_slots[slot]);
        ReadAudioPackets(DECODER_READ_AHEAD, slot);
        g.state = DECODER_STATE_READY;
    };
    // Every command goes through all the groups, and commands without a case leave a group as it
    // is. A group here holds one slot, so its front is the whole group.
    for (size_t index = 0; index < m_audioGroups.size(); ++index) {
        ST_PLAY_GROUP& g = m_audioGroups[index];
        if (g.slots.empty()) continue;
        const int slot = g.slots.front();
        ST_MEDIA_SLOT& s = m_slots[slot];
        switch (command) {
            case DECODER_CMD_PLAY: {
                ReadAudioPackets(DECODER_READ_AHEAD, slot);
                ResetAudioClock(s);
                s.audioEnded = 0;
                // without a device an audio-only file cannot play at all
                if (!OpenSoundDevice(slot, SOUND_DEFAULT_SAMPLES)) throw KOV_EDecoderException(DECODER_ERR_FAILED);
                const _KOV_SSoundCallbacks callbacks{&AudioSoundFill, &AudioSoundPlayed, &AudioSoundEnd};
                // The index handed over is the number by which the refill and end notices below
                // are matched to their group.
                s.sound->SetCallbacks(&callbacks, this, static_cast<int>(index));
                StepSound(s.sound, SOUND_STEP_START);
                g.state = DECODER_STATE_PLAYING;
                break;
            }
            case DECODER_CMD_PAUSE:
                if (g.state == DECODER_STATE_READY) break;
                StepSound(s.sound, SOUND_STEP_PAUSE);
                g.state = DECODER_STATE_PAUSED;
                break;
            case DECODER_CMD_RESUME:
                if (g.state == DECODER_STATE_READY) break;
                // Nothing is flushed or reset, unlike in the timed groups: there are no pictures
                // to line up with, and the sound goes on from where it paused.
                StepSound(s.sound, SOUND_STEP_RESUME);
                g.state = DECODER_STATE_PLAYING;
                break;
            case DECODER_CMD_AUDIO_REFILL:
                // The notice reaches every group in turn, and only the one it names reads, up to
                // the read-ahead target.
                if (const ST_GROUP_NOTICE n = UnpackNotice(wParam, lParam);
                    n.kind == DECODER_STREAM_AUDIO && n.group == static_cast<int>(index)) {
                    if (const int queued = s.audioList.GetQueuedCount(); queued < DECODER_READ_AHEAD)
                        ReadAudioPackets(DECODER_READ_AHEAD - queued, slot);
                }
                break;
            case DECODER_CMD_GROUP_END:
                if (const ST_GROUP_NOTICE n = UnpackNotice(wParam, lParam);
                    n.kind == DECODER_STREAM_AUDIO && n.group == static_cast<int>(index))
                    restart(g);
                break;
            case DECODER_CMD_STOP: restart(g); break;
            case DECODER_CMD_SHUTDOWN:
                if (s.sound) {
                    Quietly([&] { s.sound->Stop(); });
                    Quietly([&] { s.sound->Reset(); });
                }
                g.state = DECODER_STATE_READY;
                break;
            default: break;
        }
    }
}
