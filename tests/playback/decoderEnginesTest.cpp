// Playback engines on the generated movies: every presented picture comes
// with the data packet stamped with its own frame number (PICNUM), speeds,
// seeks, grabs, end-of-file padding and the sound clock.
#include "playback/decoderFfmpeg.h"

#include "fixtures/movieFixture.h"
#include "playback/clockedSound.h"
#include "playback/memoryAvDrawer.h"
#include "playback/memoryMovieSource.h"
#include "playback/soundSdl.h"
#include "runtime/exceptions.h"
#include "shell/harness/manualTimerClock.h"
#include "testSupport.h"

#include <SDL.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/cpu.h>
}

#include "testSupport.h"
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One notification as a client saw it; the frame buffer is given back at once.
struct Event {
    int code = 0;
    int status = 0;
    int slot = -1;
    int frameBuffer = -1;
    int positionMs = 0;
    int64_t pts = 0;
    std::string data;
    int dataTimeMs = 0;
    double skew = 0;
    double soundClock = 0;  // the slot's audio clock when a picture arrived, seconds
    int end = 0;
    Clock::time_point at;
    double mediaAt = 0;  // the media clock when it arrived, seconds
    int PicNum() const {
        const size_t at = data.find("PICNUM:");
        return at == std::string::npos ? -1 : std::atoi(data.c_str() + at + 7);
    }
};

class EngineRecorder {
public:
    static int Callback(int code, const void* payload, const _KOV_SDecoderClient* client) {
        auto* self = static_cast<EngineRecorder*>(client->user);
        Event e;
        e.code = code;
        e.status = *static_cast<const int*>(payload);
        e.slot = client->slot;
        e.at = Clock::now();
        e.mediaAt = DecoderNow();
        test::ReleaseNotifiedFrame(code, payload, client);
        if (code == DECODER_NOTIFY_FRAME || code == DECODER_NOTIFY_SEEK || code == DECODER_NOTIFY_GRAB ||
            code == DECODER_NOTIFY_PRESENT_AGAIN) {
            const auto* f = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
            e.slot = f->slot;
            e.frameBuffer = f->frameBuffer;
            e.positionMs = f->positionMs;
            e.pts = f->pts;
            if (f->data && f->dataSize > 0) e.data.assign(static_cast<const char*>(f->data), f->dataSize);
            e.dataTimeMs = f->dataTimeMs;
            e.skew = f->skew;
            if (self->soundClock) e.soundClock = self->soundClock(f->slot);
        } else if (code == DECODER_NOTIFY_DATA && e.status == 0) {
            const auto* d = static_cast<const _KOV_SDecoderDataNotify*>(payload);
            e.slot = d->slot;
            e.end = d->end;
            if (!d->end && d->data && d->dataSize > 0) e.data.assign(static_cast<const char*>(d->data), d->dataSize);
            e.dataTimeMs = d->timeMs;
        }
        int result = 0;
        {
            std::lock_guard<std::mutex> g(self->m_lock);
            self->m_events.push_back(e);
            self->m_changed.notify_all();
            if (self->dataAnswer) result = self->dataAnswer(e);
        }
        return result;
    }
    // Waits until `count` events with `code` arrived (or a generous time
    // passed, a hang guard) and returns every event so far.
    std::vector<Event> WaitFor(int code, size_t count = 1, std::chrono::milliseconds limit = 30s) {
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait_for(g, limit, [&] {
            return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                     [&](const Event& e) { return e.code == code; })) >= count;
        });
        return m_events;
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.clear();
    }
    // Answer to data notifications (under the recorder's lock).
    std::function<int(const Event&)> dataAnswer;
    // Read when a picture arrives, on the thread that hands it over; set
    // while no decoder runs.
    std::function<double(int slot)> soundClock;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;  // an event was added
    std::vector<Event> m_events;
};

std::vector<Event> Only(const std::vector<Event>& events, int code) {
    std::vector<Event> out;
    for (const Event& e : events) {
        if (e.code == code && (code != DECODER_NOTIFY_FRAME || e.slot >= 0)) out.push_back(e);
    }
    return out;
}

// Frame number of a picture from its time stamp.
int FrameOf(const AVStream* video, int64_t pts) {
    return static_cast<int>(
        std::llround(static_cast<double>(pts) * av_q2d(video->time_base) * av_q2d(video->avg_frame_rate)));
}

struct HeldPlay;

class EnginesTest : public ::testing::Test {
protected:
    void SetUp() override { InitSoundSystem(); }
    void TearDown() override {
        decoder.reset();
        QuitSoundSystem();
    }
    _KOV_SDecoderClient Client(int slot) {
        return _KOV_SDecoderClient{slot, &drawer, DECODER_SCALE_FAST, &EngineRecorder::Callback, &recorder, 0, 0};
    }
    // Pictures go to `pictures` when given, else to the fixture's drawer.
    int OpenAndStart(const std::string& path, int streams = DECODER_STREAM_ALL,
                     test::MemoryAvDrawer* pictures = nullptr) {
        const int slot = decoder->Open(path.c_str(), streams);
        _KOV_SDecoderClient client = Client(slot);
        if (pictures) client.drawer = pictures;
        decoder->Start(&client, 1);
        return slot;
    }
    // Plays to the end; returns the presented frames.
    std::vector<Event> PlayToEnd(std::chrono::milliseconds limit = 30s) {
        recorder.Clear();
        decoder->Play();
        const std::vector<Event> events = recorder.WaitFor(DECODER_NOTIFY_PLAY_END, 1, limit);
        EXPECT_FALSE(Only(events, DECODER_NOTIFY_PLAY_END).empty()) << "no end of play";
        return Only(events, DECODER_NOTIFY_FRAME);
    }
    // Plays the "av" movie without sound (the group keeps its own period) on
    // the hand-driven clock until the worker is held at `heldPicture`.
    void PlayUntilHeld(int heldPicture, std::unique_ptr<HeldPlay>* play);
    // As PlayToEnd, the decoder on the hand-driven clock with a sound output
    // paced by it (make both before the decoder opens): the worker has done
    // what each tick and each sound period gave it before the next comes, as
    // on an idle machine.
    std::vector<Event> PlayToEndOnClock(harness::ManualTimerClock& clock, int limitMs = 60000) {
        clock.SetSettle([this] { return WorkerSettled(); });
        recorder.Clear();
        decoder->Play();
        constexpr int kStepMs = 100;
        for (int ms = 0; ms < limitMs && clock.Advance(kStepMs); ms += kStepMs) {
            const std::vector<Event> events = recorder.Events();
            if (!Only(events, DECODER_NOTIFY_PLAY_END).empty()) return Only(events, DECODER_NOTIFY_FRAME);
        }
        ADD_FAILURE() << "no end of play within " << limitMs << " ms on the clock";
        return Only(recorder.Events(), DECODER_NOTIFY_FRAME);
    }
    // Waits until the worker has handled every command queued before.
    bool WorkerBarrier() { return decoder->SendThreadCommand(kNoCommand, 0, 0, 30000) != 0; }
    // As WorkerBarrier, and then the notices those commands queued for the
    // worker itself: a play hands its first picture over on the worker, and
    // the notice that it was shown asks the worker to decode the next one.
    bool WorkerSettled() { return WorkerBarrier() && WorkerBarrier(); }
    static constexpr int kNoCommand = 0x7F00;  // no decoder command: handling it does nothing
    const AVStream* Video(int slot) { return decoder->GetSlot(slot).videoStream; }

    std::unique_ptr<KOV_CDecoderFfmpeg> decoder = std::make_unique<KOV_CDecoderFfmpeg>();
    test::MemoryAvDrawer drawer{FRAME_FORMAT_BGRA};
    EngineRecorder recorder;

public:
    EnginesTest() { drawer.CreateFrameBuffers(320, 240); }
};

double MeanInterval(const std::vector<Event>& frames, size_t from, size_t to) {
    if (to <= from + 1) return 0;
    return std::chrono::duration<double, std::milli>(frames[to - 1].at - frames[from].at).count() / (to - 1 - from);
}

// -------------------------------------------------------------- pairing

// Frame k is handed over with the data packet stamped k, on a subtitle track,
// on a data track, on a data track with its own time base (the 96 kHz sound
// makes it finer than the video's), and without sound. At normal speed no
// picture is lost.
TEST_F(EnginesTest, EveryPictureComesWithItsOwnDataPacket) {
    const struct {
        const char* preset;
        int streams;
        int threads;  // a frame-threaded decoder gives its pictures some packets late
    } cases[] = {{"av", 7, 1},
                 {"data", 7, 1},
                 {"bigaudio", 7, 1},
                 {"av", DECODER_STREAM_VIDEO | DECODER_STREAM_DATA, 1},
                 {"av", 7, 4}};
    for (const auto& c : cases) {
#if defined(__SANITIZE_THREAD__)
        // FFmpeg's own frame threads hand pictures over through atomics that
        // the sanitizer cannot see in the uninstrumented library
        if (c.threads > 1) continue;
#endif
        SCOPED_TRACE(std::string(c.preset) + " streams " + std::to_string(c.streams) + " threads " +
                     std::to_string(c.threads));
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        const std::string path = fixtures::Movie(c.preset);
        const fixtures::MovieFacts facts = fixtures::ReadFacts(path);
        const int slot = decoder->Open(path.c_str(), c.streams);
        AVCodecContext* video = decoder->GetSlot(slot).videoContext;
        video->thread_count = c.threads;
        video->thread_type = FF_THREAD_FRAME;
        const _KOV_SDecoderClient client = Client(slot);
        decoder->Start(&client, 1);
        if (c.threads > 1) {
            EXPECT_EQ(decoder->GetSlot(slot).videoContext->active_thread_type, FF_THREAD_FRAME);
        }
        const std::vector<Event> frames = PlayToEnd();
        ASSERT_EQ(static_cast<int>(frames.size()), facts.frames);
        for (size_t k = 0; k < frames.size(); ++k) {
            const Event& f = frames[k];
            EXPECT_EQ(FrameOf(Video(slot), f.pts), static_cast<int>(k));
            EXPECT_EQ(f.PicNum(), static_cast<int>(k)) << "frame " << k << " data '" << f.data << "'";
            EXPECT_NEAR(f.dataTimeMs, f.positionMs, 1);
            EXPECT_GE(f.frameBuffer, 0);
        }
        // at the frame period on average (a liveness bound, not a timing test)
        const double mean = MeanInterval(frames, 0, frames.size());
        EXPECT_GT(mean, 20);
        EXPECT_LT(mean, 60);
        for (int i = 0; i < test::MemoryAvDrawer::kCount; ++i) EXPECT_TRUE(drawer.GuardIntact(i));
        EXPECT_EQ(decoder->GetState(), DECODER_STATE_READY);
        decoder->Close();
        EXPECT_EQ(drawer.BuffersInUse(), 0);
    }
}

// Stepping presents one picture per step, each with its own packet.
TEST_F(EnginesTest, StepsPresentOnePictureEach) {
    const int slot = OpenAndStart(fixtures::Movie("av"));
    decoder->Cue();
    recorder.WaitFor(DECODER_NOTIFY_CUE);
    for (int k = 0; k < 10; ++k) {
        recorder.Clear();
        decoder->Step();
        const std::vector<Event> events = recorder.WaitFor(DECODER_NOTIFY_STEP);
        const std::vector<Event> frames = Only(events, DECODER_NOTIFY_FRAME);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].PicNum(), k);
        EXPECT_EQ(FrameOf(Video(slot), frames[0].pts), k);
    }
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_PAUSED);
}

// Movies are decoded on the library's frame threads: a played one on as many
// as it has pictures in 0.3 s (one a second: on one thread), one opened for
// stills on as many as the library picks. Steps hand every picture over in
// order to the last; a step without its picture converts none.
TEST_F(EnginesTest, StillsStepInOrderOnFrameThreadsConvertingOnlyWhenAsked) {
    int slot = OpenAndStart(fixtures::Movie("noaudio"), DECODER_STREAM_VIDEO | DECODER_STREAM_DATA);
    EXPECT_EQ(decoder->GetSlot(slot).videoContext->active_thread_type, FF_THREAD_FRAME);
    EXPECT_GT(decoder->GetSlot(slot).videoContext->thread_count, 1);
    EXPECT_LE(decoder->GetSlot(slot).videoContext->thread_count, 10);
    decoder->Close();
    slot = OpenAndStart(fixtures::Movie("fps1"), DECODER_STREAM_VIDEO | DECODER_STREAM_DATA);
    EXPECT_EQ(decoder->GetSlot(slot).videoContext->active_thread_type, 0);
    decoder->Close();
    {
        // The library picks a thread per core it may run on, and one alone
        // (a run pinned to one core) decodes on no frame threads at all: it
        // is shown four, so that the steps below go through frame threads
        // wherever the test runs.
        struct LibraryCores {
            LibraryCores() { av_cpu_force_count(4); }
            ~LibraryCores() { av_cpu_force_count(0); }
        } cores;
        slot = OpenAndStart(fixtures::Movie("noaudio"),
                            DECODER_STREAM_VIDEO | DECODER_STREAM_DATA | DECODER_STREAM_STILLS);
    }
    EXPECT_EQ(decoder->GetSlot(slot).videoContext->active_thread_type, FF_THREAD_FRAME);
    EXPECT_GT(decoder->GetSlot(slot).videoContext->thread_count, 1);
    const int frames = fixtures::ReadFacts(fixtures::Movie("noaudio")).frames;
    decoder->Cue();
    recorder.WaitFor(DECODER_NOTIFY_CUE);
    for (int k = 0; k <= frames; ++k) {
        recorder.Clear();
        const bool picture = k % 3 == 0;
        if (picture) {
            decoder->Step();
        } else {
            decoder->StepWithoutPicture();
        }
        const std::vector<Event> events = recorder.WaitFor(DECODER_NOTIFY_STEP);
        const std::vector<Event> shown = Only(events, DECODER_NOTIFY_FRAME);
        if (k == frames) {
            EXPECT_TRUE(shown.empty());
            EXPECT_FALSE(Only(events, DECODER_NOTIFY_END_OF_FILE).empty()) << "no end after the last picture";
            break;
        }
        ASSERT_EQ(shown.size(), 1u) << "step " << k;
        EXPECT_EQ(shown[0].PicNum(), k);
        EXPECT_EQ(FrameOf(Video(slot), shown[0].pts), k);
        EXPECT_EQ(shown[0].frameBuffer >= 0, picture) << "step " << k;
    }
    decoder->Close();
    EXPECT_EQ(drawer.BuffersInUse(), 0);
}

// A new output size re-makes each frame buffer when it is next taken, and
// no picture is written past a buffer meanwhile.
TEST_F(EnginesTest, OutputSizeChangesBufferByBuffer) {
    OpenAndStart(fixtures::Movie("av"));
    decoder->Cue();
    recorder.WaitFor(DECODER_NOTIFY_CUE);  // picture 0 is decoded at the old size
    decoder->SetOutputSize(0, 160, 120);
    std::vector<int> used;
    for (int k = 0; k < 8; ++k) {
        recorder.Clear();
        decoder->Step();
        const std::vector<Event> frames = Only(recorder.WaitFor(DECODER_NOTIFY_STEP), DECODER_NOTIFY_FRAME);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].PicNum(), k);
        ASSERT_GE(frames[0].frameBuffer, 0);
        if (k > 0) used.push_back(frames[0].frameBuffer);
        for (int i = 0; i < test::MemoryAvDrawer::kCount; ++i) EXPECT_TRUE(drawer.GuardIntact(i));
    }
    for (int i : used) {
        EXPECT_EQ(drawer.GetFrameBufferWidth(i), 160);
        EXPECT_EQ(drawer.GetFrameBufferHeight(i), 120);
    }
    EXPECT_EQ(decoder->GetSlot(0).outputFrame->width, 160);
    EXPECT_EQ(decoder->GetSlot(0).outputFrame->height, 120);
}

// A picture that stands still is presented again at a new output size, by
// one new converter that the next pictures keep using.
TEST_F(EnginesTest, AStillPictureIsPresentedAgainAtANewOutputSize) {
    const int slot = OpenAndStart(fixtures::Movie("av"));
    decoder->Cue();
    recorder.WaitFor(DECODER_NOTIFY_CUE);
    decoder->Step();
    ASSERT_EQ(Only(recorder.WaitFor(DECODER_NOTIFY_STEP), DECODER_NOTIFY_FRAME).size(), 1u);
    const int made = decoder->GetSlot(slot).scalersMade;
    recorder.Clear();
    decoder->SetOutputSize(slot, 160, 120);
    const std::vector<Event> again = Only(recorder.WaitFor(DECODER_NOTIFY_PRESENT_AGAIN), DECODER_NOTIFY_PRESENT_AGAIN);
    ASSERT_EQ(again.size(), 1u);
    ASSERT_GE(again[0].frameBuffer, 0);
    EXPECT_EQ(drawer.GetFrameBufferWidth(again[0].frameBuffer), 160);
    EXPECT_EQ(drawer.GetFrameBufferHeight(again[0].frameBuffer), 120);
    for (int k = 1; k < 4; ++k) {
        recorder.Clear();
        decoder->Step();
        const std::vector<Event> frames = Only(recorder.WaitFor(DECODER_NOTIFY_STEP), DECODER_NOTIFY_FRAME);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].PicNum(), k) << "the steps go on from the picture shown";
        ASSERT_GE(frames[0].frameBuffer, 0);
        EXPECT_EQ(drawer.GetFrameBufferWidth(frames[0].frameBuffer), 160);
    }
    EXPECT_EQ(decoder->GetSlot(slot).scalersMade, made + 1);
    decoder->Close();
    EXPECT_EQ(drawer.BuffersInUse(), 0);
}

// A panel busy with a new window size keeps its pictures a while and gives
// them back from its own thread: pictures decoded ahead find every buffer
// taken, while the output size changes again and again. Nothing is written
// into a buffer the panel reads or that is being made anew, no picture is
// lost for want of a buffer, and the play goes on to its end.
TEST_F(EnginesTest, OutputSizesChangingWhileThePanelHoldsItsPicturesPlayToTheEnd) {
    // Draws each picture handed to it on a thread of its own, as the movie
    // panel does, and gives the one before back once the next is drawn.
    struct SlowPanel {
        EngineRecorder* recorder = nullptr;  // hears everything but the pictures
        KOV_IAvDrawer* drawer = nullptr;
        std::mutex lock;
        std::condition_variable handed;
        std::vector<int> waiting;  // handed over, not drawn yet
        bool closing = false;
        int pictures = 0, lost = 0;  // handed over with and without a buffer
        unsigned checksum = 0;
        std::thread thread;

        static int Callback(int code, const void* payload, const _KOV_SDecoderClient* client) {
            auto* self = static_cast<SlowPanel*>(client->user);
            if (code != DECODER_NOTIFY_FRAME && code != DECODER_NOTIFY_PRESENT_AGAIN) {
                _KOV_SDecoderClient told = *client;
                told.user = self->recorder;
                return EngineRecorder::Callback(code, payload, &told);
            }
            const auto* f = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
            std::lock_guard<std::mutex> g(self->lock);
            if (f->slot < 0) return 0;  // the tick's own notice that it showed its pictures
            if (f->frameBuffer < 0) {
                ++self->lost;
                return 0;
            }
            ++self->pictures;
            self->waiting.push_back(f->frameBuffer);
            self->handed.notify_all();
            return 0;
        }
        void Draw() {
            int shown = -1;
            for (int drawn = 0;; ++drawn) {
                int next;
                std::vector<int> late;
                {
                    std::unique_lock<std::mutex> g(lock);
                    handed.wait(g, [&] { return closing || !waiting.empty(); });
                    if (waiting.empty()) break;
                    // behind after laying out: only the newest picture is drawn
                    next = waiting.back();
                    waiting.pop_back();
                    late.swap(waiting);
                }
                for (int buffer : late) drawer->ReleaseFrameBuffer(buffer);
                // reads the whole picture, as a copy into the panel's surface does
                const _KOV_SPicHandle* picture = drawer->GetFrameBufferPicture(next);
                const auto* bytes = static_cast<const unsigned char*>(picture->bits);
                for (size_t i = 0; i < static_cast<size_t>(picture->stride) * picture->height; i += 64)
                    checksum += bytes[i];
                // now and then laying out a new size takes the panel a few periods
                if (drawn % 4 == 3) std::this_thread::sleep_for(120ms);
                if (shown >= 0) drawer->ReleaseFrameBuffer(shown);
                shown = next;
            }
            if (shown >= 0) drawer->ReleaseFrameBuffer(shown);
        }
    };
    SlowPanel panel;
    panel.recorder = &recorder;
    panel.drawer = &drawer;
    panel.thread = std::thread([&panel] { panel.Draw(); });
    const int slot = decoder->Open(fixtures::Movie("av").c_str(), DECODER_STREAM_VIDEO | DECODER_STREAM_DATA);
    _KOV_SDecoderClient client = Client(slot);
    client.callback = &SlowPanel::Callback;
    client.user = &panel;
    decoder->Start(&client, 1);
    recorder.Clear();
    decoder->Play();
    constexpr int kSizes[][2] = {{160, 120}, {321, 241}, {99, 75}, {320, 240}, {241, 181}, {200, 150}};
    for (int i = 0; i < 60; ++i) {
        decoder->SetOutputSize(slot, kSizes[i % 6][0], kSizes[i % 6][1]);
        std::this_thread::sleep_for(10ms);  // the pace of a window edge dragged
    }
    const std::vector<Event> events = recorder.WaitFor(DECODER_NOTIFY_PLAY_END);
    EXPECT_EQ(Only(events, DECODER_NOTIFY_PLAY_END).size(), 1u) << "the play did not end";
    decoder->Close();
    {
        std::lock_guard<std::mutex> g(panel.lock);
        panel.closing = true;
        panel.handed.notify_all();
    }
    panel.thread.join();
    for (int b = 0; b < test::MemoryAvDrawer::kCount; ++b) EXPECT_TRUE(drawer.GuardIntact(b)) << b;
    EXPECT_EQ(panel.lost, 0) << "pictures handed over without a buffer";
    EXPECT_EQ(panel.pictures, 90);
    EXPECT_EQ(drawer.BuffersInUse(), 0);
}

// -------------------------------------------------------------- speeds

// Each slower speed stretches the period and keeps the sound paused, a pause
// and a resume at a slow speed too, and back at normal speed the sound plays
// again; no step of the sound is taken in a state it is not for (the log
// tells of none that failed).
TEST_F(EnginesTest, SlowSpeedsStretchThePeriodAndKeepTheSoundPaused) {
    diag::Capture log(LogLevel::Warning);
    OpenAndStart(fixtures::Movie("av"));
    const struct { int percent, frames; } speeds[] = {{50, 7}, {25, 5}, {12, 4}};
    bool first = true;
    for (const auto& sp : speeds) {
        SCOPED_TRACE(sp.percent);
        recorder.Clear();
        if (first) {
            decoder->PlayAtSpeed(1, sp.percent);
            first = false;
        } else {
            decoder->SetSpeed(1, sp.percent);
        }
        const std::vector<Event> frames =
            Only(recorder.WaitFor(DECODER_NOTIFY_FRAME, static_cast<size_t>(sp.frames + 1)), DECODER_NOTIFY_FRAME);
        ASSERT_GT(static_cast<int>(frames.size()), sp.frames);
        EXPECT_NE(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
        const double period = 33.0 * 100 / sp.percent;
        const double mean = MeanInterval(frames, 1, frames.size());
        EXPECT_GT(mean, period * 0.7);
        EXPECT_LT(mean, period * 1.6);
        for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].PicNum(), frames[i - 1].PicNum() + 1);
    }
    decoder->Pause();
    decoder->ResumeAtSpeed(1, 12);
    recorder.WaitFor(DECODER_NOTIFY_RESUME);
    // back to normal speed: the sound plays again (the device restarts on the
    // decoder's own thread, after the speed is answered)
    decoder->SetSpeed(0, 100);
    recorder.WaitFor(DECODER_NOTIFY_SPEED);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (SDL_GetAudioStatus() != SDL_AUDIO_PLAYING && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
    EXPECT_FALSE(log.Contains("playback step failed")) << log.Text();
}

// A sound that ended before its pictures paused its device itself: a pause
// and a resume of the play then leave it be (the log tells of no step that
// failed), and the pictures go on to their end.
TEST_F(EnginesTest, APlayWhoseSoundEndedPausesAndResumesWithoutIt) {
    diag::Capture log(LogLevel::Warning);
    OpenAndStart(fixtures::Movie("shortaudio"));  // the sound ends a second before the pictures
    recorder.Clear();
    decoder->Play();
    recorder.WaitFor(DECODER_NOTIFY_FRAME, 75);  // two and a half seconds in
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (SDL_GetAudioStatus() == SDL_AUDIO_PLAYING && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    ASSERT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED) << "the sound's end did not pause its device";
    decoder->Pause();
    decoder->Resume();
    EXPECT_FALSE(Only(recorder.WaitFor(DECODER_NOTIFY_PLAY_END), DECODER_NOTIFY_PLAY_END).empty());
    EXPECT_FALSE(log.Contains("playback step failed")) << log.Text();
}

// A speed word of mode 1 with 100 percent, or with 0 percent, is normal
// speed, whichever operation carries it: the pictures come a frame period
// apart and the sound plays and times them (a picture the sound timed has a
// skew). The clock is moved by hand, with the sound on it.
TEST_F(EnginesTest, SpeedWordsOfANormalSpeedPlayAtItsPaceWithSound) {
    const std::string path = fixtures::Movie("av");
    const struct {
        const char* what;
        std::function<void(KOV_CDecoderFfmpeg&, int mode, int percent)> start;
    } ways[] = {
        {"play", [](KOV_CDecoderFfmpeg& d, int mode, int percent) { d.PlayAtSpeed(mode, percent); }},
        {"speed after a slow play",
         [](KOV_CDecoderFfmpeg& d, int mode, int percent) {
             d.PlayAtSpeed(1, 50);
             d.SetSpeed(mode, percent);
         }},
        {"resume after a pause",
         [](KOV_CDecoderFfmpeg& d, int mode, int percent) {
             d.Play();
             d.Pause();
             d.ResumeAtSpeed(mode, percent);
         }},
        {"seek and play", [](KOV_CDecoderFfmpeg& d, int mode, int percent) { d.SeekToTimeAndPlay(0, mode, percent); }},
    };
    for (const auto& [mode, percent] : {std::pair{1, 100}, std::pair{1, 0}}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(testing::Message() << way.what << ", mode " << mode << " percent " << percent);
            decoder.reset();
            harness::ManualTimerClock clock;
            decoder = std::make_unique<KOV_CDecoderFfmpeg>();
            decoder->SetSoundMaker([] { return new test::ClockedSound(); });
            const int slot = OpenAndStart(path);
            const double period = 1 / av_q2d(Video(slot)->avg_frame_rate);
            clock.SetSettle([this] { return WorkerSettled(); });
            way.start(*decoder, mode, percent);
            ASSERT_TRUE(WorkerSettled());
            recorder.Clear();
            ASSERT_TRUE(clock.Advance(1000));
            const std::vector<Event> frames = Only(recorder.Events(), DECODER_NOTIFY_FRAME);
            decoder.reset();
            ASSERT_GE(frames.size(), 20u) << "the pictures came slower than their period";
            EXPECT_NEAR((frames.back().mediaAt - frames.front().mediaAt) / (frames.size() - 1), period, 0.002);
            EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const Event& e) { return !std::isnan(e.skew); }))
                << "no picture was timed by the sound";
        }
    }
}

// A play shows its first picture at once, not one frame period later: in a
// time-lapse movie (a picture a minute here) that period is the whole wait.
// The play is answered after its command is handled, so the first picture
// must already be there then, handed over at the play's own time, with or
// without sound; the next one comes exactly one period after it. The clock
// is moved by hand, so a loaded machine changes nothing.
TEST_F(EnginesTest, PlayShowsTheFirstPictureAtOnce) {
    for (const char* audio : {"none", "aac"}) {
        SCOPED_TRACE(audio);
        decoder.reset();
        harness::ManualTimerClock clock;
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        decoder->SetSoundMaker([] { return new test::ClockedSound(); });
        const std::string movie = fixtures::MakeMovie(std::string("timelapse-") + audio + ".mp4",
                                                      {"--frames", "2", "--rate", "1/60", "--audio", audio});
        const ST_MEDIA_SLOT& s = decoder->GetSlot(OpenAndStart(movie));
        const int periodMs = KOV_CDecoderFfmpeg::FramePeriodMs(s.format, s.videoStream);
        clock.SetSettle([this] { return WorkerSettled(); });
        recorder.Clear();
        const double playedAt = DecoderNow();
        decoder->Play();
        const std::vector<Event> events = recorder.WaitFor(DECODER_NOTIFY_PLAY);
        ASSERT_FALSE(Only(events, DECODER_NOTIFY_PLAY).empty()) << "the play was never answered";
        const std::vector<Event> frames = Only(events, DECODER_NOTIFY_FRAME);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].PicNum(), 0);
        EXPECT_EQ(frames[0].positionMs, 0);
        EXPECT_EQ(frames[0].mediaAt, playedAt);
        ASSERT_TRUE(clock.Advance(periodMs - 1));
        EXPECT_EQ(Only(recorder.Events(), DECODER_NOTIFY_FRAME).size(), 1u) << "the second picture came early";
        ASSERT_TRUE(clock.Advance(1));
        const std::vector<Event> next = Only(recorder.Events(), DECODER_NOTIFY_FRAME);
        decoder.reset();
        ASSERT_EQ(next.size(), 2u) << "the second picture did not come at its time";
        EXPECT_EQ(next[1].PicNum(), 1);
        EXPECT_DOUBLE_EQ(next[1].mediaAt - playedAt, periodMs / 1000.0);
    }
}

// After the sound ends, or without a sound device, the pictures keep the
// frame period instead of waiting for a sound clock that stands still: each
// picture after one the sound did not time comes one period after it, and
// from the first such picture to the last they neither race nor drag. The
// clock is moved by hand, with a sound output on it, so a loaded machine
// changes nothing.
TEST_F(EnginesTest, PicturesKeepTheirPeriodWithoutSound) {
    constexpr double kOnTime = 0.002;  // seconds: the timer keeps whole milliseconds
    const std::string shortAudio = fixtures::Movie("shortaudio");
    const std::string av = fixtures::Movie("av");
    for (bool noDevice : {false, true}) {
        SCOPED_TRACE(noDevice ? "no sound device" : "sound ends a second early");
        decoder.reset();
        harness::ManualTimerClock clock;
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        if (noDevice) {
            // the program's own sound output, which finds no device
            QuitSoundSystem();
            setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        } else {
            decoder->SetSoundMaker([] { return new test::ClockedSound(); });
        }
        const int slot = OpenAndStart(noDevice ? av : shortAudio);
        const double period = 1.0 / av_q2d(Video(slot)->avg_frame_rate);
        // the device takes its first period a period after the start; its
        // clock is known to move once it took the second, a period later
        const int rate = decoder->GetSlot(slot).audioContext->sample_rate;
        const double soundMoves =
            2.0 * KOV_CSoundSdl::SamplesForHint(rate / static_cast<int>(std::lround(1 / period))) / rate;
        const std::vector<Event> frames = PlayToEndOnClock(clock);
        decoder.reset();
        if (noDevice) {
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            InitSoundSystem();
        }
        ASSERT_EQ(frames.size(), 90u);
        // the preset's sound stops a second before its pictures
        const double soundEnds = static_cast<double>(frames.size()) * period - 1.0;
        const size_t unheard = noDevice ? 0 : static_cast<size_t>(soundEnds / period) + 1;
        // Only pictures the sound clock timed tell their skew against it: while
        // the sound plays, every one from when the device's clock is known to
        // move; once it has ended, none.
        for (size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(std::isnan(frames[k].skew), static_cast<double>(k) * period < soundMoves || k >= unheard)
                << "picture " << k;
        }
        const size_t last = frames.size() - 1;
        for (size_t k = 1; k <= last; ++k) {
            if (!std::isnan(frames[k - 1].skew)) continue;
            EXPECT_NEAR(frames[k].mediaAt - frames[k - 1].mediaAt, period, kOnTime) << "picture " << k;
        }
        EXPECT_NEAR(frames[last].mediaAt - frames[unheard].mediaAt, static_cast<double>(last - unheard) * period,
                    kOnTime)
            << "from picture " << unheard;
    }
}

// Each picture is handed over at its own time: its position is its own time
// stamp, it comes with its own data packet, and it is heard with its sound:
// the sound clock never reaches a picture before the sound was written, and
// once the first pictures it timed have brought the two in step, every
// picture is in step with it and comes one frame period after the one
// before. The clock is moved by hand, with a sound output on it, so that
// holds however loaded the machine is. That holds for a movie of one picture a second
// (parking and time-lapse recordings), whose device periods are long, as for
// any other. The recorder stamps the pictures of its movies of one picture a
// second 4.004 s ahead of their place in the recording, where their sound and
// data frames are: a picture's time and position are its place, and it is in
// step with its sound while the sound leads it by 1.6 s. Once the sound has
// ended (here after 21 ms) its clock stands at the end of the sound, and the
// pictures and their positions go on by the frame period to the movie's end.
TEST_F(EnginesTest, EveryPictureIsHandedOverAtItsOwnTime) {
    constexpr double kInStep = 0.002;  // seconds: the timer's millisecond, and the sound's sample
    const struct {
        const char* movie;
        std::vector<std::string> options;
        double soundSeconds;
        int inStep;        // pictures at least in step with the sound
        double soundLead;  // how far the sound runs ahead of a picture in step with it
    } cases[] = {{"one-a-second.mp4", {"--frames", "8", "--rate", "1000/1001"}, 8.008, 4, 0},
                 {"one-a-second-recorder.mp4",
                  {"--frames", "10", "--rate", "1000/1001", "--picture-offset-ms", "4004"},
                  10.01,
                  4,
                  DECODER_ONE_FPS_SYNC_OFFSET / 2.5},
                 {"sound-21ms.mp4", {"--frames", "25", "--rate", "10", "--audio-ms", "21"}, 0.021, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        decoder.reset();
        harness::ManualTimerClock clock;
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        decoder->SetSoundMaker([] { return new test::ClockedSound(); });
        std::vector<std::string> options{"--size", "160x120"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const std::string path = fixtures::MakeMovie(c.movie, options);
        const fixtures::MovieFacts facts = fixtures::ReadFacts(path);
        recorder.soundClock = [this](int s) {
            auto& slot = const_cast<ST_MEDIA_SLOT&>(decoder->GetSlot(s));
            std::lock_guard<std::mutex> g(slot.syncLock);
            return slot.audioClock;
        };
        const int slot = OpenAndStart(path);
        const double period = 1.0 / av_q2d(Video(slot)->avg_frame_rate);
        const std::vector<Event> frames = PlayToEndOnClock(clock);
        decoder.reset();
        recorder.soundClock = nullptr;
        ASSERT_EQ(static_cast<int>(frames.size()), facts.frames);
        int inStep = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE(k);
            const Event& f = frames[k];
            const double time = static_cast<double>(k) * period;
            EXPECT_EQ(f.PicNum(), static_cast<int>(k));
            EXPECT_NEAR(f.positionMs, time * 1000, 1);
            EXPECT_EQ(f.dataTimeMs, f.positionMs);
            EXPECT_GT(f.soundClock, std::min(time, c.soundSeconds) - period) << "picture before its sound";
            EXPECT_LE(f.soundClock, c.soundSeconds + 0.025) << "the clock counted past the sound";
            if (time > c.soundSeconds + 1) {
                EXPECT_TRUE(std::isnan(f.skew)) << "timed by a sound that ended";
            }
            // a picture after one on its time comes a period later (the
            // timer keeps whole milliseconds)
            if (k > 0 && (std::isnan(frames[k - 1].skew) || std::fabs(frames[k - 1].skew) < kInStep)) {
                EXPECT_NEAR(f.mediaAt - frames[k - 1].mediaAt, period, kInStep) << "handed over off its time";
            }
            if (std::isnan(f.skew)) continue;
            EXPECT_LE(time + c.soundLead - f.skew, f.soundClock + 1e-6) << "heard before it was written";
            // the first pictures the sound times bring the two in step; from
            // then on they stay so
            const bool near = std::fabs(f.skew) < kInStep;
            if (inStep > 0) {
                EXPECT_TRUE(near) << "picture " << f.skew << " s off its sound";
            }
            if (near || inStep > 0) ++inStep;
        }
        EXPECT_GE(inStep, c.inStep);
    }
}

// A stall of the whole machine holds the sound as long as the pictures: after
// it the pictures go on a period apart from the one it held, in step with the
// sound, neither chasing the time the stall took with a burst of pictures nor
// then held twice as long for the sound to catch up with them.
TEST_F(EnginesTest, AfterAStallThePicturesGoOnWithTheirSound) {
    const std::string path = fixtures::MakeMovie("stall.mp4", {"--size", "160x120", "--frames", "150"});
    for (const int stallMs : {40, 80, 150}) {
        SCOPED_TRACE(stallMs);
        decoder.reset();
        harness::ManualTimerClock clock;
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        decoder->SetSoundMaker([] { return new test::ClockedSound(); });
        const int slot = OpenAndStart(path);
        const double period = 1.0 / av_q2d(Video(slot)->avg_frame_rate);
        clock.SetSettle([this] { return WorkerSettled(); });
        recorder.Clear();
        decoder->Play();
        ASSERT_TRUE(clock.Advance(1500));
        const size_t held = Only(recorder.Events(), DECODER_NOTIFY_FRAME).size();
        ASSERT_TRUE(clock.Stall(stallMs));
        ASSERT_TRUE(clock.Advance(1500));
        const std::vector<Event> frames = Only(recorder.Events(), DECODER_NOTIFY_FRAME);
        decoder.reset();
        ASSERT_GT(frames.size(), held + 30);
        for (size_t k = held; k + 1 < held + 30; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(frames[k + 1].mediaAt - frames[k].mediaAt, period, 0.002);
            EXPECT_LT(std::fabs(frames[k].skew), period) << "off its sound";
        }
    }
}

// A sound device that starts late (a sound server waking from a long sleep,
// one that took its first period at once and then slept, a headset waking
// up, one that never plays) holds no picture: the second picture comes one
// period after the first and every one after it a period later, and once the
// device plays, the sound the pictures passed meanwhile was dropped and
// every picture is in step with the sound heard.
TEST_F(EnginesTest, PicturesKeepTheirPeriodWhileASoundDeviceStartsLate) {
    const std::string path = fixtures::MakeMovie("late-sound.mp4", {"--size", "160x120", "--frames", "240"});
    // SDL over PulseAudio fills the server's buffer with two periods at once
    const test::LateStart cases[] = {{0, 0}, {1000, 1}, {1000, 2}, {1000, 0}, {60000, 0}};
    for (const test::LateStart& late : cases) {
        SCOPED_TRACE(std::to_string(late.lateMs) + " ms, " + std::to_string(late.periodsAtOnce) + " periods at once");
        decoder.reset();
        harness::ManualTimerClock clock;
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        decoder->SetSoundMaker([late] { return new test::ClockedSound(nullptr, late); });
        recorder.soundClock = [this](int s) {
            auto& slot = const_cast<ST_MEDIA_SLOT&>(decoder->GetSlot(s));
            std::lock_guard<std::mutex> g(slot.syncLock);
            return slot.audioClock;
        };
        const int slot = OpenAndStart(path);
        const double period = 1.0 / av_q2d(Video(slot)->avg_frame_rate);
        const int rate = decoder->GetSlot(slot).audioContext->sample_rate;
        const double devicePeriod =
            KOV_CSoundSdl::SamplesForHint(rate / static_cast<int>(std::lround(1 / period))) / static_cast<double>(rate);
        // the device has played a few periods from then on
        const double plays = late.lateMs / 1000.0 + 4 * devicePeriod;
        clock.SetSettle([this] { return WorkerSettled(); });
        recorder.Clear();
        decoder->Play();
        ASSERT_TRUE(clock.Advance(3000));
        const std::vector<Event> frames = Only(recorder.Events(), DECODER_NOTIFY_FRAME);
        // a picture that waits for its sound wakes the worker for nothing
        EXPECT_LE(decoder->TickNotices(), static_cast<int>(frames.size()) + 2);
        decoder.reset();
        recorder.soundClock = nullptr;
        ASSERT_GT(frames.size(), 85u);
        size_t timed = 0;
        for (size_t k = 1; k < frames.size(); ++k) {
            SCOPED_TRACE(k);
            const Event& f = frames[k];
            EXPECT_EQ(f.PicNum(), static_cast<int>(k));
            EXPECT_NEAR(f.mediaAt - frames[k - 1].mediaAt, period, 0.002) << "not a period after the one before";
            const double time = static_cast<double>(k) * period;
            if (time < plays) continue;
            // written up to the picture, not seconds behind it
            EXPECT_GT(f.soundClock, time - period);
            ASSERT_FALSE(std::isnan(f.skew)) << "the sound that plays does not time the picture";
            EXPECT_LT(std::fabs(f.skew), period) << "off its sound";
            ++timed;
        }
        if (late.lateMs < 3000) {
            EXPECT_GT(timed, 30u);
        }
    }
}

// Holds the worker at a step of its own until the test lets it go. The test
// learns that it holds, or waits for a barrier on the worker that comes back
// unless the worker is held first.
class WorkerHold {
public:
    ~WorkerHold() { LetGo(); }
    // On the worker: waits until the test lets it go (within a hang guard).
    void Hold() {
        std::unique_lock<std::mutex> g(m_holdLock);
        m_holding = true;
        m_changed.notify_all();
        m_changed.wait_for(g, 30s, [&] { return !m_holding; });
        m_holding = false;
    }
    // Waits until `barrier` (on the worker) came back, or the worker is held;
    // false when neither happened within the hang guard.
    bool SettledOrHeld(const std::function<bool()>& barrier) {
        if (m_barrier.joinable()) return true;  // still held
        auto answered = std::make_shared<std::atomic<bool>>(false);
        m_barrier = std::thread([this, barrier, answered] {
            *answered = barrier();
            std::lock_guard<std::mutex> g(m_holdLock);
            m_changed.notify_all();
        });
        std::unique_lock<std::mutex> g(m_holdLock);
        const bool done = m_changed.wait_for(g, 30s, [&] { return *answered || m_holding; });
        if (m_holding) return true;
        g.unlock();
        m_barrier.join();
        return done;
    }
    bool Holding() {
        std::lock_guard<std::mutex> g(m_holdLock);
        return m_holding;
    }
    // Lets the held worker go on, and waits for a barrier that it held.
    void LetGo() {
        {
            std::lock_guard<std::mutex> g(m_holdLock);
            m_holding = false;
            m_changed.notify_all();
        }
        if (m_barrier.joinable()) m_barrier.join();
    }

private:
    std::mutex m_holdLock;
    std::condition_variable m_changed;
    bool m_holding = false;
    std::thread m_barrier;  // a barrier sent while the worker was held
};

// Holds the worker as it takes a frame buffer for the picture `held`
// (counted from 0, one buffer per picture): a picture decoded late, as on a
// loaded machine.
class HoldingDrawer : public test::MemoryAvDrawer, public WorkerHold {
public:
    explicit HoldingDrawer(int heldPicture) : MemoryAvDrawer(FRAME_FORMAT_BGRA), held(heldPicture) {
        CreateFrameBuffers(320, 240);
    }
    ~HoldingDrawer() override { LetGo(); }
    int AcquireFrameBuffer() override {
        if (m_acquired++ == held) Hold();
        return MemoryAvDrawer::AcquireFrameBuffer();
    }
    const int held;

private:
    std::atomic<int> m_acquired{0};
};

// A movie from memory whose first read of its bytes from `from` up to `to`
// holds the worker: a card that stalls.
class HoldingSource : public test::MemoryMovieSource {
public:
    HoldingSource(std::string bytes, int64_t from, int64_t to, std::shared_ptr<WorkerHold> hold,
                  std::shared_ptr<Control> control = std::make_shared<Control>())
        : MemoryMovieSource(std::move(bytes), control),
          m_control(std::move(control)),
          m_from(from),
          m_to(to),
          m_hold(std::move(hold)) {}
    int Read(uint8_t* buffer, int size) override {
        const int64_t at = m_control->position.load();
        if (!m_held && at < m_to && at + size > m_from) {
            m_held = true;
            m_hold->Hold();
        }
        return MemoryMovieSource::Read(buffer, size);
    }

private:
    const std::shared_ptr<Control> m_control;
    const int64_t m_from, m_to;
    const std::shared_ptr<WorkerHold> m_hold;
    bool m_held = false;
};

// The clock and the drawer of PlayUntilHeld, made before its decoder.
struct HeldPlay {
    explicit HeldPlay(int heldPicture) : holding(heldPicture) {}
    harness::ManualTimerClock clock;
    HoldingDrawer holding;
    int periodMs = 0;
    double framePeriod = 0;
};

void EnginesTest::PlayUntilHeld(int heldPicture, std::unique_ptr<HeldPlay>* play) {
    decoder.reset();
    *play = std::make_unique<HeldPlay>(heldPicture);
    HeldPlay& p = **play;
    decoder = std::make_unique<KOV_CDecoderFfmpeg>();
    const ST_MEDIA_SLOT& s =
        decoder->GetSlot(OpenAndStart(fixtures::Movie("av"), DECODER_STREAM_VIDEO | DECODER_STREAM_DATA, &p.holding));
    p.periodMs = KOV_CDecoderFfmpeg::FramePeriodMs(s.format, s.videoStream);
    p.framePeriod = 1 / av_q2d(s.videoStream->avg_frame_rate);
    p.clock.SetSettle([this, &p] { return p.holding.SettledOrHeld([this] { return WorkerBarrier(); }); });
    recorder.Clear();
    decoder->Play();
    ASSERT_TRUE(WorkerBarrier());
    for (int ms = 0; ms < 10 * (heldPicture + 1) * p.periodMs && !p.holding.Holding(); ++ms)
        ASSERT_TRUE(p.clock.Advance(1));
    ASSERT_TRUE(p.holding.Holding());
}

// A tick that finds its picture still being decoded does not wait a whole
// period for the next tick: the picture is handed over as soon as it is
// decoded, and the pictures after it come a period apart again.
TEST_F(EnginesTest, APictureDecodedLateIsHandedOverOnceDecoded) {
    constexpr int kHeld = 5;
    constexpr int kLateMs = 5;  // past the picture's tick when its decoding ends
    std::unique_ptr<HeldPlay> play;
    ASSERT_NO_FATAL_FAILURE(PlayUntilHeld(kHeld, &play));
    const int periodMs = play->periodMs;
    const double framePeriod = play->framePeriod;
    const auto handedAt = [&](int picture) {
        for (const Event& e : Only(recorder.Events(), DECODER_NOTIFY_FRAME))
            if (e.PicNum() == picture) return e.mediaAt;
        return 0.0;
    };
    // the pictures decoded before the held one go on at their times
    for (int ms = 0; ms < 10 * periodMs && handedAt(kHeld - 1) == 0; ++ms) ASSERT_TRUE(play->clock.Advance(1));
    ASSERT_NE(handedAt(kHeld - 1), 0.0);
    const double due = handedAt(kHeld - 1) + periodMs / 1000.0;
    ASSERT_TRUE(play->clock.Advance(static_cast<int>(std::lround((due - DecoderNow()) * 1000)) + kLateMs));
    ASSERT_EQ(handedAt(kHeld), 0.0);
    const double decodedAt = DecoderNow();
    play->holding.LetGo();
    ASSERT_TRUE(WorkerBarrier());
    for (int ms = 0; ms < 10 * periodMs && handedAt(kHeld + 2) == 0; ++ms) ASSERT_TRUE(play->clock.Advance(1));
    decoder.reset();
    ASSERT_NE(handedAt(kHeld + 2), 0.0);
    // a tick a few milliseconds on, not the next period
    EXPECT_LT(handedAt(kHeld) - decodedAt, periodMs / 4 / 1000.0)
        << "handed over " << handedAt(kHeld) - due << " s after its time";
    // the pictures after it are back on their own times
    EXPECT_NEAR(handedAt(kHeld + 2) - handedAt(kHeld - 1), 3 * framePeriod, 0.002);
}

// A decoding held up for a period and a half, as by busy cores, holds no
// picture on the screen: the worker keeps pictures decoded ahead, so the
// held one was started early enough and every picture comes at its time.
TEST_F(EnginesTest, ADecodingHeldUpForMoreThanAPeriodKeepsThePicturesOnTime) {
    constexpr int kHeld = 6;
    std::unique_ptr<HeldPlay> play;
    ASSERT_NO_FATAL_FAILURE(PlayUntilHeld(kHeld, &play));
    const int periodMs = play->periodMs;
    const double framePeriod = play->framePeriod;
    ASSERT_TRUE(play->clock.Advance(periodMs * 3 / 2));
    play->holding.LetGo();
    ASSERT_TRUE(WorkerBarrier());
    const auto handed = [&] { return Only(recorder.Events(), DECODER_NOTIFY_FRAME); };
    for (int ms = 0; ms < 10 * periodMs && static_cast<int>(handed().size()) < kHeld + 3; ++ms)
        ASSERT_TRUE(play->clock.Advance(1));
    const std::vector<Event> frames = handed();
    decoder.reset();
    ASSERT_GE(frames.size(), static_cast<size_t>(kHeld + 3));
    for (int k = 1; k < kHeld + 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(frames[k].PicNum(), k);
        EXPECT_NEAR(frames[k].mediaAt - frames[k - 1].mediaAt, framePeriod, 0.002) << "a picture held on the screen";
    }
}

// A picture decoded late while its sound plays on is behind the sound: the
// pictures after it catch up with the sound at once, and then go on a period
// apart again.
TEST_F(EnginesTest, PicturesDecodedLateCatchUpWithTheSoundThatWentOn) {
    constexpr int kHeld = 30;
    constexpr int kHoldMs = 133;  // a period of it goes by on the picture decoded before
    decoder.reset();
    harness::ManualTimerClock clock;
    HoldingDrawer holding{kHeld};
    decoder = std::make_unique<KOV_CDecoderFfmpeg>();
    decoder->SetSoundMaker([] { return new test::ClockedSound(); });
    const int slot = OpenAndStart(fixtures::Movie("av"), DECODER_STREAM_ALL, &holding);
    const double period = 1 / av_q2d(decoder->GetSlot(slot).videoStream->avg_frame_rate);
    clock.SetSettle([&] { return holding.SettledOrHeld([&] { return WorkerSettled(); }); });
    recorder.Clear();
    decoder->Play();
    for (int ms = 0; ms < 2000 && !holding.Holding(); ++ms) ASSERT_TRUE(clock.Advance(1));
    ASSERT_TRUE(holding.Holding());
    ASSERT_TRUE(clock.Advance(kHoldMs));
    holding.LetGo();
    ASSERT_TRUE(WorkerSettled());
    ASSERT_TRUE(clock.Advance(1000));
    const std::vector<Event> frames = Only(recorder.Events(), DECODER_NOTIFY_FRAME);
    decoder.reset();
    ASSERT_GT(frames.size(), static_cast<size_t>(kHeld + 20));
    // the sound went on while the picture waited: it comes behind its sound
    EXPECT_LT(frames[kHeld].skew, -period);
    size_t inStep = kHeld;
    while (inStep < frames.size() && !(std::fabs(frames[inStep].skew) < 0.002)) ++inStep;
    EXPECT_LE(inStep, kHeld + static_cast<size_t>(kHoldMs / 1000.0 / period) + 1) << "caught up too slowly";
    for (size_t k = inStep; k + 1 < std::min(frames.size(), inStep + 20); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(frames[k + 1].mediaAt - frames[k].mediaAt, period, 0.002);
        EXPECT_LT(std::fabs(frames[k + 1].skew), 0.002) << "off its sound";
    }
}

// A reader held up by a card that stalls leaves the pictures after the ones
// decoded ahead unread: the tick asks the worker for them once instead of at
// every tick, and once the reader goes on they come at their period again.
TEST_F(EnginesTest, AStalledReaderIsAskedForItsPicturesOnce) {
    const std::string path =
        fixtures::MakeMovie("stalled-reader.mp4", {"--frames", "300", "--size", "160x120", "--audio", "none"});
    const std::string bytes = ReadFile(path);
    const int64_t index = static_cast<int64_t>(bytes.size()) - fixtures::IndexBytes(path);  // after the media
    decoder.reset();
    harness::ManualTimerClock clock;
    const auto hold = std::make_shared<WorkerHold>();
    decoder = std::make_unique<KOV_CDecoderFfmpeg>();
    // the media well past what the play reads ahead at its start
    const int slot = decoder->OpenSource(std::make_unique<HoldingSource>(bytes, index * 3 / 4, index, hold),
                                         DECODER_STREAM_VIDEO | DECODER_STREAM_DATA);
    const _KOV_SDecoderClient client = Client(slot);
    decoder->Start(&client, 1);
    const int periodMs =
        KOV_CDecoderFfmpeg::FramePeriodMs(decoder->GetSlot(slot).format, decoder->GetSlot(slot).videoStream);
    clock.SetSettle([&] { return hold->SettledOrHeld([this] { return WorkerBarrier(); }); });
    recorder.Clear();
    decoder->Play();
    for (int ms = 0; ms < 20000 && !hold->Holding(); ms += periodMs) ASSERT_TRUE(clock.Advance(periodMs));
    ASSERT_TRUE(hold->Holding()) << "the reader never came to the stall";
    // the pictures decoded ahead go first; then the tick waits for the worker
    const size_t shown = Only(recorder.Events(), DECODER_NOTIFY_FRAME).size();
    const int notices = decoder->TickNotices();
    ASSERT_TRUE(clock.Advance(1000));
    EXPECT_LE(decoder->TickNotices() - notices, 4);
    EXPECT_LE(Only(recorder.Events(), DECODER_NOTIFY_FRAME).size(), shown + 2);
    hold->LetGo();
    ASSERT_TRUE(WorkerSettled());
    const size_t before = Only(recorder.Events(), DECODER_NOTIFY_FRAME).size();
    ASSERT_TRUE(clock.Advance(10 * periodMs));
    const std::vector<Event> frames = Only(recorder.Events(), DECODER_NOTIFY_FRAME);
    decoder.reset();
    ASSERT_GE(frames.size(), before + 9) << "the pictures did not go on";
    for (size_t k = before + 1; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k].PicNum(), frames[k - 1].PicNum() + 1);
        EXPECT_NEAR(frames[k].mediaAt - frames[k - 1].mediaAt, periodMs / 1000.0, 0.002);
    }
}

TEST_F(EnginesTest, AudioOnlyMoviePlaysToItsEnd) {
    const int slot = OpenAndStart(fixtures::Movie("audioonly"));
    const auto start = Clock::now();
    recorder.Clear();
    decoder->PlayAtSpeed(1, 50);  // the speed is not for sound alone
    const std::vector<Event> events = recorder.WaitFor(DECODER_NOTIFY_PLAY_END);
    const std::vector<Event> ends = Only(events, DECODER_NOTIFY_END_OF_FILE);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].slot, slot);
    EXPECT_EQ(Only(events, DECODER_NOTIFY_PLAY_END).size(), 1u);
    // paced by the device: not instantly
    EXPECT_GT(Clock::now() - start, 1500ms);
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_READY);
}

// Every decoded sample reaches the device, once and in one piece: the sound
// output on the hand-driven clock keeps what it played (silence where a fill
// came short), and the worker reads ahead before each device period as on an
// idle machine, so a gap is the decoder's, never the machine's load. The
// 8-channel sound comes in 32768-sample frames, each larger than the sound
// buffer, so a frame is finished over several fills.
TEST_F(EnginesTest, EverySoundSampleIsPlayedOnce) {
    const struct {
        const char* preset;
        int64_t tolerance;  // samples per channel
    } cases[] = {{"bigaudio", 64},
                 {"audioonly", 1024}};  // its last AAC frame is heard whole, the encoder's padding too
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        const std::string path = fixtures::Movie(c.preset);
        decoder.reset();
        harness::ManualTimerClock clock;
        auto played = std::make_shared<std::vector<uint8_t>>();
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        decoder->SetSoundMaker([played] { return new test::ClockedSound(played); });
        const int slot = OpenAndStart(path);
        PlayToEndOnClock(clock);
        const int channels = decoder->GetSlot(slot).resampleChannels;
        const int rate = decoder->GetSlot(slot).resampleRate;
        const int sourceRate = decoder->GetSlot(slot).audioContext->sample_rate;
        decoder.reset();
        std::vector<int16_t> pcm(played->size() / sizeof(int16_t));
        std::memcpy(pcm.data(), played->data(), pcm.size() * sizeof(int16_t));
        ASSERT_GT(channels, 0);
        ASSERT_EQ(rate, sourceRate);
        // from the first sound to the last, no gap and nothing more
        const int64_t frames = static_cast<int64_t>(pcm.size()) / channels;
        const auto silent = [&](int64_t i) {
            for (int ch = 0; ch < channels; ++ch) {
                if (pcm[i * channels + ch] != 0) return false;
            }
            return true;
        };
        int64_t first = 0, last = frames - 1;
        while (first < frames && silent(first)) ++first;
        while (last > first && silent(last)) --last;
        const int64_t samples = static_cast<int64_t>(fixtures::ReadFacts(path).durationMs) * rate / 1000;
        EXPECT_NEAR(static_cast<double>(last - first + 1), static_cast<double>(samples),
                    static_cast<double>(c.tolerance));
    }
}

// -------------------------------------------------------------- seeks and grabs

struct SeekCase {
    const char* what;
    std::function<void(KOV_CDecoderFfmpeg&)> seek;
    int picNum;  // expected picture (key frames every 30 pictures)
};

TEST_F(EnginesTest, SeeksShowTheExpectedPicture) {
    const SeekCase cases[] = {
        {"time 0", [](auto& d) { d.SeekToTime(0); }, 0},
        // a time shows the picture on screen then, decoded on from its key frame
        {"time 1000 (just before key frame 30)", [](auto& d) { d.SeekToTime(1000); }, 29},
        {"time 1001 (on key frame 30)", [](auto& d) { d.SeekToTime(1001); }, 30},
        {"time 1500", [](auto& d) { d.SeekToTime(1500); }, 44},
        {"time 2500", [](auto& d) { d.SeekToTime(2500); }, 74},
        {"time past the end", [](auto& d) { d.SeekToTime(99999); }, 89},
        {"pts of 45", [](auto& d) { d.SeekToPts(45 * 3003); }, 45},
        {"pts just after 45", [](auto& d) { d.SeekToPts(45 * 3003 + 1); }, 46},
        {"pts past the end", [](auto& d) { d.SeekToPts(1000000); }, 89},
        {"frame 45", [](auto& d) { d.SeekToFrame(45); }, 45},
        {"frame 89", [](auto& d) { d.SeekToFrame(89); }, 89},
        {"frame 5", [](auto& d) { d.SeekToFrame(5); }, 5},
        {"data packet 30", [](auto& d) { d.SeekToDataPacket(30); }, 30},
        {"data packet 45", [](auto& d) { d.SeekToDataPacket(45); }, 45},
        {"data packet 89", [](auto& d) { d.SeekToDataPacket(89); }, 89},
        {"time 0 again", [](auto& d) { d.SeekToTime(0); }, 0},
    };
    for (int streams : {DECODER_STREAM_ALL, DECODER_STREAM_VIDEO | DECODER_STREAM_DATA}) {
        SCOPED_TRACE(streams == DECODER_STREAM_ALL ? "audio+video" : "video only");
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        const int slot = OpenAndStart(fixtures::Movie("av"), streams);
        for (const SeekCase& c : cases) {
            SCOPED_TRACE(c.what);
            recorder.Clear();
            c.seek(*decoder);
            const std::vector<Event> seeks = Only(recorder.WaitFor(DECODER_NOTIFY_SEEK), DECODER_NOTIFY_SEEK);
            ASSERT_EQ(seeks.size(), 1u);
            const Event& s = seeks[0];
            EXPECT_EQ(s.status, 0);
            EXPECT_EQ(s.slot, slot);
            EXPECT_EQ(FrameOf(Video(slot), s.pts), c.picNum);
            EXPECT_EQ(s.PicNum(), c.picNum) << s.data;
            EXPECT_EQ(s.positionMs, c.picNum * 1001 / 30);
            EXPECT_EQ(s.dataTimeMs, s.positionMs);
        }
        EXPECT_EQ(decoder->GetState(), DECODER_STATE_READY);
        decoder->Close();
        EXPECT_EQ(drawer.BuffersInUse(), 0);
    }
}

// A seek while playing pauses; a seek-and-play goes on from the picture on
// screen at its time (the pictures from the key frame up to it are decoded,
// not shown) with every following picture paired with its packet.
TEST_F(EnginesTest, SeekAndPlayGoesOnFromThePictureAtItsTime) {
    const int slot = OpenAndStart(fixtures::Movie("av"));
    recorder.Clear();
    decoder->SeekToTimeAndPlay(2100, 0, 100);  // picture 62 (key frame 60)
    const std::vector<Event> events = recorder.WaitFor(DECODER_NOTIFY_PLAY_END);
    EXPECT_TRUE(Only(events, DECODER_NOTIFY_SEEK).empty());
    ASSERT_EQ(Only(events, DECODER_NOTIFY_PLAY).size(), 1u);
    const std::vector<Event> frames = Only(events, DECODER_NOTIFY_FRAME);
    ASSERT_EQ(frames.size(), 28u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(FrameOf(Video(slot), frames[i].pts), 62 + static_cast<int>(i));
        EXPECT_EQ(frames[i].PicNum(), 62 + static_cast<int>(i));
    }
    EXPECT_EQ(drawer.BuffersInUse(), 0) << "the skipped pictures keep their buffers";
    // playing, then a seek: PAUSE first, then the picture
    recorder.Clear();
    decoder->Play();
    recorder.WaitFor(DECODER_NOTIFY_FRAME);
    decoder->SeekToFrame(10);
    const std::vector<Event> after = recorder.WaitFor(DECODER_NOTIFY_SEEK);
    const std::vector<Event> seeks = Only(after, DECODER_NOTIFY_SEEK);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].PicNum(), 10);
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_PAUSED);
    // resuming goes on after the shown picture
    recorder.Clear();
    decoder->Resume();
    const std::vector<Event> resumed = Only(recorder.WaitFor(DECODER_NOTIFY_PLAY_END), DECODER_NOTIFY_FRAME);
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(resumed.front().PicNum(), 11);
    EXPECT_EQ(resumed.back().PicNum(), 89);
}

// A movie of one picture a second goes by the pictures' place in the
// recording, whether the recorder stamped them 4.004 s ahead of it (its own
// layout, with the sound and data frames stamped from 0) or stamps them from
// 0 too: a time seek shows the picture on screen then, with the data frame
// of its time and the sound from there, and so does a seek to a frame or a
// data frame; a seek-and-play goes on from there, and the end rewinds it all.
TEST_F(EnginesTest, OneFrameASecondGoesByThePlaceInTheRecording) {
    const struct {
        const char* preset;
        double syncOffset;
    } movies[] = {{"fps1", 0}, {"fps1offset", DECODER_ONE_FPS_SYNC_OFFSET}};
    const SeekCase seeks[] = {
        {"time 0", [](auto& d) { d.SeekToTime(0); }, 0},
        {"time 3003", [](auto& d) { d.SeekToTime(3003); }, 3},
        {"time 3002", [](auto& d) { d.SeekToTime(3002); }, 2},
        {"time 5500", [](auto& d) { d.SeekToTime(5500); }, 5},
        {"time past the end", [](auto& d) { d.SeekToTime(99999); }, 9},
        {"frame 4", [](auto& d) { d.SeekToFrame(4); }, 4},
        {"data packet 6", [](auto& d) { d.SeekToDataPacket(6); }, 6},
        {"time 0 again", [](auto& d) { d.SeekToTime(0); }, 0},
    };
    for (const auto& m : movies) {
        for (int streams : {DECODER_STREAM_ALL, DECODER_STREAM_VIDEO | DECODER_STREAM_DATA}) {
            SCOPED_TRACE(std::string(m.preset) + (streams == DECODER_STREAM_ALL ? " audio+video" : " video only"));
            decoder = std::make_unique<KOV_CDecoderFfmpeg>();
            const int slot = OpenAndStart(fixtures::Movie(m.preset), streams);
            EXPECT_EQ(decoder->GetSlot(slot).syncOffset, m.syncOffset);
            for (const SeekCase& c : seeks) {
                SCOPED_TRACE(c.what);
                recorder.Clear();
                c.seek(*decoder);
                const std::vector<Event> shown = Only(recorder.WaitFor(DECODER_NOTIFY_SEEK), DECODER_NOTIFY_SEEK);
                ASSERT_EQ(shown.size(), 1u);
                EXPECT_EQ(shown[0].status, 0);
                EXPECT_EQ(shown[0].PicNum(), c.picNum) << shown[0].data;
                EXPECT_EQ(shown[0].positionMs, c.picNum * 1001);
                EXPECT_EQ(shown[0].dataTimeMs, shown[0].positionMs);
                if (streams != DECODER_STREAM_ALL) continue;
                // the sound read so far goes on from the picture's place
                auto& s = const_cast<ST_MEDIA_SLOT&>(decoder->GetSlot(slot));
                const ST_AUDIO_FRAME_LIST* sound = s.audioList.PeekOldest();
                if (!sound || !sound->valid || sound->end || !sound->packet) continue;
                EXPECT_NEAR(static_cast<double>(sound->packet->pts) * av_q2d(s.audioStream->time_base),
                            c.picNum * 1.001, 0.05);
            }
            recorder.Clear();
            decoder->SeekToTimeAndPlay(6006, 0, 100);
            const std::vector<Event> frames = Only(recorder.WaitFor(DECODER_NOTIFY_PLAY_END), DECODER_NOTIFY_FRAME);
            ASSERT_EQ(frames.size(), 4u);
            for (size_t i = 0; i < frames.size(); ++i) {
                const int k = 6 + static_cast<int>(i);
                EXPECT_EQ(frames[i].PicNum(), k);
                EXPECT_EQ(frames[i].positionMs, k * 1001);
                EXPECT_EQ(frames[i].dataTimeMs, frames[i].positionMs);
            }
            // at the end the movie is back at its start, its sound too
            if (streams == DECODER_STREAM_ALL) {
                auto& s = const_cast<ST_MEDIA_SLOT&>(decoder->GetSlot(slot));
                const ST_AUDIO_FRAME_LIST* sound = s.audioList.PeekOldest();
                ASSERT_TRUE(sound && sound->valid && !sound->end && sound->packet);
                EXPECT_LT(static_cast<double>(sound->packet->pts) * av_q2d(s.audioStream->time_base), 0.05);
            }
            decoder->Close();
            EXPECT_EQ(drawer.BuffersInUse(), 0);
        }
    }
}

TEST_F(EnginesTest, GrabsGiveTheExpectedPictureAndStopAtTheEnd) {
    const struct {
        int percent;
        int picNum;  // -1: no picture
    } grabs[] = {{0, 0}, {50, 30}, {150, 60}, {-1, 61}, {-1, 62}, {100, 60}, {-5, 61}};
    for (int streams : {DECODER_STREAM_ALL, DECODER_STREAM_VIDEO | DECODER_STREAM_DATA}) {
        SCOPED_TRACE(streams);
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        const int slot = OpenAndStart(fixtures::Movie("av"), streams);
        for (const auto& g : grabs) {
            SCOPED_TRACE(g.percent);
            recorder.Clear();
            decoder->Grab(slot, g.percent);
            const std::vector<Event> got = Only(recorder.WaitFor(DECODER_NOTIFY_GRAB), DECODER_NOTIFY_GRAB);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].status, 0);
            EXPECT_EQ(FrameOf(Video(slot), got[0].pts), g.picNum);
            EXPECT_EQ(got[0].PicNum(), g.picNum);
        }
        // the next pictures one by one up to the end, then no picture
        int last = 61, answers = 0;
        for (;;) {
            recorder.Clear();
            decoder->Grab(slot, -1);
            const std::vector<Event> got = Only(recorder.WaitFor(DECODER_NOTIFY_GRAB), DECODER_NOTIFY_GRAB);
            ASSERT_EQ(got.size(), 1u);
            if (got[0].status != 0) break;
            EXPECT_EQ(got[0].PicNum(), ++last);
            ASSERT_LT(++answers, 40);
        }
        EXPECT_EQ(last, 89);
        EXPECT_EQ(decoder->GetState(), DECODER_STATE_READY);
    }
}

// FFmpeg refuses byte seeks in MP4 files: the seek gives up after a bounded
// number of tries, reports failure, and the slot still seeks normally.
TEST_F(EnginesTest, RefusedSeekGivesUpAndLeavesTheSlotUsable) {
    const int slot = decoder->Open(fixtures::Movie("av").c_str(), DECODER_STREAM_ALL);
    const auto start = Clock::now();
    EXPECT_EQ(decoder->SeekSlot(slot, 200000, AVSEEK_FLAG_BYTE), 0);
    EXPECT_LT(Clock::now() - start, 5s);
    const _KOV_SDecoderClient client = Client(slot);
    decoder->Start(&client, 1);
    recorder.Clear();
    decoder->SeekToFrame(45);
    const std::vector<Event> seeks = Only(recorder.WaitFor(DECODER_NOTIFY_SEEK), DECODER_NOTIFY_SEEK);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].PicNum(), 45);
}

// -------------------------------------------------------------- padding

// A movie whose last picture ends short of the whole second it declares is
// padded with empty packets one frame apart, then the end follows.
TEST_F(EnginesTest, PaddingFillsUpToTheDeclaredSecond) {
    const struct {
        const char* preset;
        std::vector<int64_t> padding;  // time stamps of the empty packets with a time
    } cases[] = {{"av", {270270}}, {"fps25", {180000}}, {"fps1", {900900}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        const std::string path = fixtures::Movie(c.preset);
        const int slot = OpenAndStart(path, DECODER_STREAM_VIDEO | DECODER_STREAM_AUDIO);
        recorder.Clear();
        decoder->Cue();  // fills the lists: these movies are shorter than the read-ahead
        recorder.WaitFor(DECODER_NOTIFY_CUE);
        auto& s = const_cast<ST_MEDIA_SLOT&>(decoder->GetSlot(slot));
        std::vector<int64_t> padding;
        int real = 0, drains = 0, ends = 0;
        while (ST_VIDEO_FRAME_LIST* node = s.videoList.PeekOldest()) {
            if (node->end) {
                ++ends;
            } else if (node->kind == VIDEO_NODE_DECODED || node->packet->size > 0) {
                ++real;
            } else if (node->packet->pts == AV_NOPTS_VALUE) {
                ++drains;
            } else {
                padding.push_back(node->packet->pts);
            }
            if (node->kind == VIDEO_NODE_DECODED && node->frameBuffer >= 0)
                drawer.ReleaseFrameBuffer(node->frameBuffer);
            if (node->packet) av_packet_unref(node->packet);
            s.videoList.PopOldest();
            if (ends) break;
        }
        EXPECT_EQ(real, fixtures::ReadFacts(path).frames);
        EXPECT_EQ(padding, c.padding);
        EXPECT_GE(drains, 1);
        EXPECT_EQ(ends, 1);
        decoder.reset();
    }
}

// A read that fails during playback (a card pulled) ends the slot and the
// play with a status of their own once what was read has played; the movie
// is not padded out to its declared length.
TEST_F(EnginesTest, AReadErrorEndsPlaybackWithItsOwnStatus) {
    for (const char* preset : {"av", "audioonly"}) {
        SCOPED_TRACE(preset);
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        const std::string bytes = ReadFile(fixtures::Movie(preset));
        auto control = std::make_shared<test::MemoryMovieSource::Control>();
        const int slot =
            decoder->OpenSource(std::make_unique<test::MemoryMovieSource>(bytes, control), DECODER_STREAM_ALL);
        // the index is read: everything past two thirds of the file fails from here on
        control->failFrom = static_cast<int64_t>(bytes.size()) * 2 / 3;
        const _KOV_SDecoderClient client = Client(slot);
        decoder->Start(&client, 1);
        const std::vector<Event> frames = PlayToEnd();
        const std::vector<Event> events = recorder.Events();
        const std::vector<Event> ends = Only(events, DECODER_NOTIFY_END_OF_FILE);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].status, DECODER_STATUS_READ_ERROR);
        const std::vector<Event> playEnds = Only(events, DECODER_NOTIFY_PLAY_END);
        ASSERT_FALSE(playEnds.empty());
        EXPECT_EQ(playEnds[0].status, DECODER_STATUS_READ_ERROR);
        EXPECT_GT(control->failedReads.load(), 0);
        if (decoder->GetSlot(slot).videoStream) {
            EXPECT_GT(frames.size(), 10u);
            EXPECT_LT(frames.size(), 80u);
            for (const Event& f : frames) EXPECT_LT(f.positionMs, 2500);
        }
        decoder.reset();
    }
}

TEST(EnginesPadding, StepFromTheLastPacketOrTheRate) {
    AVFormatContext* format = avformat_alloc_context();
    AVStream* stream = avformat_new_stream(format, nullptr);
    stream->time_base = AVRational{1, 90000};
    stream->avg_frame_rate = AVRational{25, 1};
    ST_MEDIA_SLOT s;
    s.videoStream = stream;
    s.videoIndex = 0;
    AVPacket* packet = av_packet_alloc();
    const struct {
        int64_t lastPts, lastDuration;
        AVRational rate;
        int64_t pts;
    } cases[] = {{1000, 3003, {25, 1}, 4003},          // the last packet's own duration
                 {1000, 0, {25, 1}, 4600},             // else one frame at the stream's rate
                 {1000, 0, {0, 0}, 1000},              // no rate known: the same time stamp
                 {AV_NOPTS_VALUE, 3003, {25, 1}, 0}};  // no packet read yet
    for (const auto& c : cases) {
        s.lastVideoPts = s.lastVideoDts = c.lastPts;
        s.lastVideoDuration = c.lastDuration;
        stream->avg_frame_rate = c.rate;
        KOV_CDecoderFfmpeg::MakePaddingPacket(s, packet);
        EXPECT_EQ(packet->pts, c.pts);
        EXPECT_EQ(packet->size, 0);
        EXPECT_EQ(packet->data, nullptr);
    }
    av_packet_free(&packet);
    avformat_free_context(format);
}

// -------------------------------------------------------------- damaged movies

// Cut, fragmented, or with every media byte zero (no picture decodes, so its
// pixel format is never known): each grabs, seeks and plays to its end
// without hanging and without an error.
TEST_F(EnginesTest, DamagedMoviesPlaySeekAndGrabWithoutHanging) {
    for (const char* preset : {"trunc", "frag", "blank"}) {
        SCOPED_TRACE(preset);
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        const int slot = OpenAndStart(fixtures::Movie(preset));
        recorder.Clear();
        decoder->Grab(slot, 90);
        EXPECT_EQ(Only(recorder.WaitFor(DECODER_NOTIFY_GRAB), DECODER_NOTIFY_GRAB).size(), 1u);
        recorder.Clear();
        decoder->SeekToTime(2500);
        EXPECT_EQ(Only(recorder.WaitFor(DECODER_NOTIFY_SEEK), DECODER_NOTIFY_SEEK).size(), 1u);
        recorder.Clear();
        decoder->SeekToTimeAndPlay(1000, 0, 100);
        const std::vector<Event> events = recorder.WaitFor(DECODER_NOTIFY_PLAY_END);
        EXPECT_EQ(Only(events, DECODER_NOTIFY_PLAY_END).size(), 1u);
        EXPECT_TRUE(Only(events, DECODER_NOTIFY_ERROR).empty());
        decoder->Close();
    }
}

}  // namespace
