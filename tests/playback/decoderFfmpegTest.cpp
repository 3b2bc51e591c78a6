#include "playback/decoderFfmpeg.h"

#include "fixtures/movieFixture.h"
#include "playback/memoryAvDrawer.h"
#include "playback/soundSdl.h"
#include "platform/event.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/thrownCode.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <gtest/gtest.h>

#include "testSupport.h"
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const auto DecoderCode = ThrownCode<KOV_EDecoderException>;

// What the callbacks heard: (who, code, status). who = the client's user2.
struct Heard {
    int who, code, status;
    bool operator==(const Heard&) const = default;
};

// Hears the worker's answers. Pictures the engines present or find (FRAME,
// SEEK, a GRAB that succeeded) are their own work: the recorder only gives
// their frame buffers back and leaves them out of what it heard.
class Recorder {
public:
    static int Callback(int code, const void* payload, const _KOV_SDecoderClient* client) {
        auto* self = static_cast<Recorder*>(client->user);
        const int status = *static_cast<const int*>(payload);
        test::ReleaseNotifiedFrame(code, payload, client);
        const bool picture =
            code == DECODER_NOTIFY_FRAME || code == DECODER_NOTIFY_SEEK || (code == DECODER_NOTIFY_GRAB && status == 0);
        if (picture) return 0;
        {
            std::lock_guard<std::mutex> g(self->m_lock);
            self->m_heard.push_back({client->user2, code, status});
        }
        self->m_arrived.notify_all();
        if (self->onCallback) self->onCallback(code);
        return 0;
    }
    // Waits until n notifications arrived; returns them.
    std::vector<Heard> WaitFor(size_t n) {
        std::unique_lock<std::mutex> g(m_lock);
        m_arrived.wait_for(g, 30s, [&] { return m_heard.size() >= n; });
        return m_heard;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_heard.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_heard.clear();
    }
    std::function<void(int)> onCallback;

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<Heard> m_heard;
};

void WaitForState(KOV_CDecoderFfmpeg& d, int state) {
    for (int i = 0; i < 15000 && d.GetState() != state; ++i) std::this_thread::sleep_for(2ms);
}

constexpr int kClient = 1;
constexpr int kListener = 2;

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override { InitSoundSystem(); }
    void TearDown() override {
        decoder.reset();
        QuitSoundSystem();
    }

    _KOV_SDecoderClient Client(int slot, KOV_IAvDrawer* d, int mode = DECODER_SCALE_FAST) {
        return _KOV_SDecoderClient{slot, d, mode, &Recorder::Callback, &recorder, kClient, 0};
    }
    void Listen() {
        const _KOV_SDecoderClient listener{-1, nullptr, 0, &Recorder::Callback, &recorder, kListener, 0};
        decoder->SetListener(&listener);
    }
    // Opens a preset and starts it for playback.
    int OpenAndStart(const std::string& preset, int streams = DECODER_STREAM_ALL) {
        const int slot = decoder->Open(fixtures::Movie(preset).c_str(), streams);
        const _KOV_SDecoderClient client = Client(slot, &drawer);
        decoder->Start(&client, 1);
        return slot;
    }

    std::unique_ptr<KOV_CDecoderFfmpeg> decoder = std::make_unique<KOV_CDecoderFfmpeg>();
    test::MemoryAvDrawer drawer{FRAME_FORMAT_BGRA};
    Recorder recorder;

public:
    DecoderTest() { drawer.CreateFrameBuffers(320, 240); }
};

// -------------------------------------------------------------- fixtures and GetInfo

// GetInfo tells what ffprobe saw, and that a movie has nothing to show: no
// picture stream, or pictures without a size that its index places nowhere
// in the file (a header alone whose tables claim 4,294,967,295 samples); a
// movie whose pictures lie in the file, readable or not (every media byte
// zero), has pictures.
TEST_F(DecoderTest, GetInfoOfEveryFixtureMatchesFfprobe) {
    for (const char* preset :
         {"av", "data", "noaudio", "audioonly", "fps1", "fps25", "shortaudio", "bigaudio", "frag", "blank", "hollow"}) {
        SCOPED_TRACE(preset);
        const std::string path = fixtures::Movie(preset);
        const fixtures::MovieFacts facts = fixtures::ReadFacts(path);
        KOV_CDecoderFfmpeg d;
        const int slot = d.Open(path.c_str(), DECODER_STREAM_ALL);
        _KOV_SMovieInfo info{-1, -1, -1, -1, -1};
        d.GetInfo(slot, &info);
        EXPECT_EQ(info.width, facts.width);
        EXPECT_EQ(info.height, facts.height);
        EXPECT_EQ(info.fps, facts.fps);
        EXPECT_EQ(info.durationMs, facts.durationMs);
        EXPECT_EQ(info.noPicture, !facts.video || facts.width == 0);
        const ST_MEDIA_SLOT& s = d.GetSlot(slot);
        EXPECT_EQ(s.videoIndex >= 0, facts.video);
        EXPECT_EQ(s.audioIndex >= 0, facts.audio);
        EXPECT_EQ(s.dataIndex >= 0, facts.text || facts.data);
        if (facts.data) {
            EXPECT_EQ(s.dataStream->codecpar->codec_type, AVMEDIA_TYPE_DATA);
        } else if (facts.text) {
            // no data stream: the subtitle stream carries the data frames
            EXPECT_EQ(s.dataStream->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE);
        }
        EXPECT_EQ(d.GetState(), DECODER_STATE_OPENED);
        d.Close();
        EXPECT_EQ(d.GetState(), DECODER_STATE_CLOSED);
    }
}

TEST_F(DecoderTest, GeneratorKeepsWindowsPathsAndCustomFrames) {
    const std::string path = fixtures::MakeMovie(
        "A0001_20240105123400.mp4",
        {"--frames", "12", "--rate", "30000/1001", "--spd", "1500:10", "--cog", "9000000:-1000", "--gstep", "1:0:-1"});
    const fixtures::MovieFacts facts = fixtures::ReadFacts(path);
    EXPECT_EQ(facts.frames, 12);
    // the raw data frames: read the first packet of the data stream directly
    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    const int text = av_find_best_stream(format, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    ASSERT_GE(text, 0);
    AVPacket* packet = av_packet_alloc();
    std::vector<std::string> frames;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == text)
            frames.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    // the muxer may close the track with one empty sample
    if (frames.size() == 13 && frames.back().size() == 2) frames.pop_back();
    ASSERT_EQ(frames.size(), 12u);
    EXPECT_EQ(frames[0].substr(2, 8), "$ZARIRU,");
    EXPECT_NE(frames[0].find("FNAME:D:\\NORMAL\\A0001_20240105123400.mp4"), std::string::npos);
    EXPECT_NE(frames[0].find("SPD:1500,COG:9000000"), std::string::npos);
    EXPECT_NE(frames[11].find("SPD:1610,COG:8989000"), std::string::npos);
    EXPECT_NE(frames[11].find("GX:21,GY:-20,GZ:989"), std::string::npos);
}

TEST_F(DecoderTest, DamagedAndForeignFilesGiveClearErrors) {
    // no index, no bytes, not a movie, missing, not a local file
    TempFolder scratch;
    const std::string textFile = (scratch.Path() / "notamovie.mp4").string();
    WriteFile(textFile, "hello, not a movie\n");
    const std::string paths[] = {fixtures::Movie("noindex"), fixtures::Movie("zero"), textFile,
                                 "/nonexistent/movie.mp4", "http://127.0.0.1:9/movie.mp4"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(DecoderCode([&] { decoder->Open(path.c_str(), DECODER_STREAM_ALL); }), DECODER_ERR_FAILED);
        EXPECT_EQ(decoder->GetState(), DECODER_STATE_CLOSED);
        EXPECT_EQ(decoder->GetSlot(0).format, nullptr);
    }
    // a truncated movie opens (its index is whole) and can be started and closed
    const int slot = decoder->Open(fixtures::Movie("trunc").c_str(), DECODER_STREAM_ALL);
    _KOV_SMovieInfo info{};
    decoder->GetInfo(slot, &info);
    EXPECT_EQ(info.width, 320);
    const _KOV_SDecoderClient client = Client(slot, &drawer);
    decoder->Start(&client, 1);
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_READY);
    decoder->Close();
}

// A text file named .MP4 on a card is never probed into a playlist (HLS,
// concat) that would open the files it names: only the MP4/MOV demuxer reads.
TEST_F(DecoderTest, PlaylistsNamedAsMoviesAreRefusedAndLogged) {
    TempFolder scratch;
    std::filesystem::copy_file(fixtures::Movie("av"), scratch.Path() / "segment.mp4");
    const struct {
        const char* name;
        const char* text;
    } playlists[] = {
        {"HLS.MP4", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:3,\nsegment.mp4\n#EXT-X-ENDLIST\n"},
        {"CONCAT.MP4", "ffconcat version 1.0\nfile segment.mp4\n"},
    };
    for (const auto& playlist : playlists) {
        SCOPED_TRACE(playlist.name);
        const std::string path = (scratch.Path() / playlist.name).string();
        WriteFile(path, playlist.text);
        diag::Capture log(LogLevel::Warning);
        EXPECT_EQ(DecoderCode([&] { decoder->Open(path.c_str(), DECODER_STREAM_ALL); }), DECODER_ERR_FAILED);
        EXPECT_EQ(decoder->GetState(), DECODER_STATE_CLOSED);
        EXPECT_TRUE(log.Contains(path + " cannot be opened as an MP4/MOV movie")) << log.Text();
    }
    // the segment itself still opens
    const std::string segment = (scratch.Path() / "segment.mp4").string();
    EXPECT_GE(decoder->Open(segment.c_str(), DECODER_STREAM_ALL), 0);
    decoder->Close();
}

// -------------------------------------------------------------- Open and Start arguments

TEST_F(DecoderTest, OpenArgumentAndSlotErrors) {
    const std::string av = fixtures::Movie("av");
    for (int streams : {0, 8, 16, 0x70}) {
        EXPECT_EQ(DecoderCode([&] { decoder->Open(av.c_str(), streams); }), DECODER_ERR_ARGUMENT) << streams;
    }
    EXPECT_EQ(DecoderCode([&] { decoder->Open(nullptr, DECODER_STREAM_ALL); }), DECODER_ERR_ARGUMENT);
    for (int i = 0; i < DECODER_MAX_FILES; ++i) EXPECT_EQ(decoder->Open(av.c_str(), DECODER_STREAM_ALL), i);
    EXPECT_EQ(DecoderCode([&] { decoder->Open(av.c_str(), DECODER_STREAM_ALL); }), DECODER_ERR_FAILED);
    decoder->Close();

    // only the asked streams; a file without video opened with the video bit
    const std::string audioOnly = fixtures::Movie("audioonly");
    int slot = decoder->Open(audioOnly.c_str(), DECODER_STREAM_VIDEO | DECODER_STREAM_AUDIO);
    EXPECT_LT(decoder->GetSlot(slot).videoIndex, 0);
    EXPECT_GE(decoder->GetSlot(slot).audioIndex, 0);
    EXPECT_EQ(DecoderCode([&] { decoder->Open(audioOnly.c_str(), DECODER_STREAM_VIDEO); }), DECODER_ERR_FAILED);
    slot = decoder->Open(av.c_str(), DECODER_STREAM_DATA);
    EXPECT_EQ(decoder->GetSlot(slot).videoContext, nullptr);
    EXPECT_EQ(decoder->GetSlot(slot).audioContext, nullptr);
    EXPECT_GE(decoder->GetSlot(slot).dataIndex, 0);
    decoder->Close();

    // Open while a worker runs is refused
    OpenAndStart("av");
    EXPECT_EQ(DecoderCode([&] { decoder->Open(av.c_str(), DECODER_STREAM_ALL); }), DECODER_ERR_STATE);
}

TEST_F(DecoderTest, StartErrorsLeaveTheDecoderOpened) {
    const int slot = decoder->Open(fixtures::Movie("av").c_str(), DECODER_STREAM_ALL);
    const _KOV_SDecoderClient unopened = Client(2, &drawer);
    EXPECT_EQ(DecoderCode([&] { decoder->Start(&unopened, 1); }), DECODER_ERR_STATE);
    const _KOV_SDecoderClient outside = Client(9, &drawer);
    EXPECT_EQ(DecoderCode([&] { decoder->Start(&outside, 1); }), DECODER_ERR_STATE);
    const _KOV_SDecoderClient noDrawer = Client(slot, nullptr);
    EXPECT_EQ(DecoderCode([&] { decoder->Start(&noDrawer, 1); }), DECODER_ERR_ARGUMENT);
    test::MemoryAvDrawer empty(FRAME_FORMAT_BGRA);  // no frame buffers made
    const _KOV_SDecoderClient noBuffers = Client(slot, &empty);
    EXPECT_NE(DecoderCode([&] { decoder->Start(&noBuffers, 1); }), -1);
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_OPENED);
    // and a proper start still works afterwards
    const _KOV_SDecoderClient good = Client(slot, &drawer);
    decoder->Start(&good, 1);
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_READY);
}

// -------------------------------------------------------------- operations by state

// A scan client that waits at its first packet until the gate opens.
int HoldScan(int code, const void*, const _KOV_SDecoderClient* client) {
    if (code == DECODER_NOTIFY_DATA) static_cast<plat::Event*>(client->user)->Wait(60000);
    return 0;
}

TEST_F(DecoderTest, OperationsByState) {
    using Op = std::function<int(KOV_CDecoderFfmpeg&)>;
    const std::vector<std::pair<const char*, Op>> posting = {
        {"PlayAtSpeed", [](auto& d) { return d.PlayAtSpeed(1, 50); }},
        {"Play", [](auto& d) { return d.Play(); }},
        {"Pause", [](auto& d) { return d.Pause(); }},
        {"ResumeAtSpeed", [](auto& d) { return d.ResumeAtSpeed(0, 100); }},
        {"Resume", [](auto& d) { return d.Resume(); }},
        {"Cue", [](auto& d) { return d.Cue(); }},
        {"SeekToPts", [](auto& d) { return d.SeekToPts(3003); }},
        {"SeekToTime", [](auto& d) { return d.SeekToTime(1000); }},
        {"SeekToPtsAndPlay", [](auto& d) { return d.SeekToPtsAndPlay(0, 0, 0); }},
        {"SeekToTimeAndPlay", [](auto& d) { return d.SeekToTimeAndPlay(0, 0, 0); }},
        {"SeekToFrame", [](auto& d) { return d.SeekToFrame(3); }},
        {"SeekToDataPacket", [](auto& d) { return d.SeekToDataPacket(3); }},
        {"SetSpeed", [](auto& d) { return d.SetSpeed(1, 25); }},
        {"Step", [](auto& d) { return d.Step(); }},
        {"Grab", [](auto& d) { return d.Grab(0, 0); }},
        {"SetOutputSize", [](auto& d) { return d.SetOutputSize(0, 320, 240); }},
    };
    const std::string av = fixtures::Movie("av");
    plat::Event scanGate{true, false};
    // how to bring a fresh decoder into each state
    const std::vector<std::pair<int, std::function<void(KOV_CDecoderFfmpeg&)>>> states = {
        {DECODER_STATE_CLOSED, [](auto&) {}},
        {DECODER_STATE_OPENED, [&](auto& d) { d.Open(av.c_str(), DECODER_STREAM_ALL); }},
        {DECODER_STATE_SCANNING,
         [&](auto& d) {
             // a scan of a short movie ends within a millisecond: its first
             // packet holds it until the decoder is closed
             scanGate.Reset();
             const _KOV_SDecoderClient c{
                 d.Open(av.c_str(), DECODER_STREAM_ALL), &drawer, 0, &HoldScan, &scanGate, 0, 0};
             d.StartDataScan(&c, 1, 0);
         }},
        {DECODER_STATE_READY,
         [&](auto& d) {
             const _KOV_SDecoderClient c = Client(d.Open(av.c_str(), DECODER_STREAM_ALL), &drawer);
             d.Start(&c, 1);
         }},
        {DECODER_STATE_PLAYING,
         [&](auto& d) {
             const _KOV_SDecoderClient c = Client(d.Open(av.c_str(), DECODER_STREAM_ALL), &drawer);
             d.Start(&c, 1);
             d.Play();
             WaitForState(d, DECODER_STATE_PLAYING);
         }},
        {DECODER_STATE_PAUSED,
         [&](auto& d) {
             const _KOV_SDecoderClient c = Client(d.Open(av.c_str(), DECODER_STREAM_ALL), &drawer);
             d.Start(&c, 1);
             d.Cue();
             WaitForState(d, DECODER_STATE_PAUSED);
         }},
    };
    for (const auto& [state, reach] : states) {
        for (const auto& [name, op] : posting) {
            SCOPED_TRACE(std::string(name) + " in state " + std::to_string(state));
            KOV_CDecoderFfmpeg d;
            reach(d);
            ASSERT_EQ(d.GetState(), state);
            const bool allowed =
                state == DECODER_STATE_READY || state == DECODER_STATE_PLAYING || state == DECODER_STATE_PAUSED;
            int posted = 0;
            const int code = DecoderCode([&] { posted = op(d); });
            if (allowed) {
                EXPECT_EQ(code, -1);
                EXPECT_EQ(posted, 1);
            } else {
                EXPECT_EQ(code, DECODER_ERR_STATE);
            }
            // these work in every state
            _KOV_SMovieInfo info{};
            EXPECT_EQ(DecoderCode([&] { d.GetInfo(0, &info); }), -1);
            EXPECT_EQ(DecoderCode([&] { d.SetListener(nullptr); }), -1);
            scanGate.Set();
            EXPECT_EQ(DecoderCode([&] { d.Close(); }), -1);
            EXPECT_EQ(d.GetState(), DECODER_STATE_CLOSED);
        }
    }
    // slot 4 is refused before any state check
    KOV_CDecoderFfmpeg d;
    _KOV_SMovieInfo info{1, 1, 1, 1, 1};
    EXPECT_EQ(DecoderCode([&] { d.GetInfo(4, &info); }), DECODER_ERR_ARGUMENT);
    EXPECT_EQ(DecoderCode([&] { d.Grab(4, 0); }), DECODER_ERR_ARGUMENT);
    EXPECT_EQ(DecoderCode([&] { d.SetOutputSize(4, 10, 10); }), DECODER_ERR_ARGUMENT);
    EXPECT_EQ(DecoderCode([&] { d.SetOutputSize(0, 0x10000, 10); }), DECODER_ERR_ARGUMENT);
    // a slot that was never opened reports zeros
    d.GetInfo(0, &info);
    EXPECT_EQ(info.width + info.height + info.fps + info.durationMs, 0);
    EXPECT_EQ(DecoderCode([&] { d.Halt(); }), DECODER_ERR_STATE);
    EXPECT_EQ(DecoderCode([&] { d.Rewind(); }), DECODER_ERR_STATE);
}

// The worker's answers and state changes (the engines' own work aside).
TEST_F(DecoderTest, WorkerAnswersByState) {
    Listen();
    const int slot = OpenAndStart("av");
    auto expect = [&](const std::function<void()>& act, std::vector<Heard> wanted, int state) {
        recorder.Clear();
        act();
        EXPECT_EQ(recorder.WaitFor(wanted.size()), wanted);
        EXPECT_EQ(decoder->GetState(), state);
    };
    auto both = [](int code, int status) {
        return std::vector<Heard>{{kClient, code, status}, {kListener, code, status}};
    };
    auto rewind = [&] { return DecoderCode([&] { decoder->Rewind(); }); };
    expect([&] { decoder->Step(); }, both(DECODER_NOTIFY_CUE, 0), DECODER_STATE_PAUSED);  // STEP from READY cues
    expect([&] { decoder->Step(); }, both(DECODER_NOTIFY_STEP, 0), DECODER_STATE_PAUSED);
    expect([&] { decoder->Pause(); }, both(DECODER_NOTIFY_PAUSE, -1), DECODER_STATE_PAUSED);
    expect([&] { decoder->Cue(); }, both(DECODER_NOTIFY_CUE, -1), DECODER_STATE_PAUSED);
    expect([&] { decoder->Play(); }, both(DECODER_NOTIFY_RESUME, 0),
           DECODER_STATE_PLAYING);  // PLAY when paused resumes
    expect([&] { decoder->Play(); }, both(DECODER_NOTIFY_PLAY, -1), DECODER_STATE_PLAYING);
    expect([&] { decoder->Resume(); }, both(DECODER_NOTIFY_RESUME, -1), DECODER_STATE_PLAYING);
    expect([&] { decoder->Step(); }, both(DECODER_NOTIFY_STEP, -1), DECODER_STATE_PLAYING);
    expect([&] { decoder->Grab(slot, 0); }, both(DECODER_NOTIFY_GRAB, -1), DECODER_STATE_PLAYING);
    expect([&] { decoder->SetSpeed(1, 50); }, both(DECODER_NOTIFY_SPEED, 0), DECODER_STATE_PLAYING);
    expect([&] { decoder->SeekToTime(500); }, both(DECODER_NOTIFY_PAUSE, 0), DECODER_STATE_PAUSED);  // then the seek
    expect([&] { decoder->SeekToPtsAndPlay(0, 0, 0); }, both(DECODER_NOTIFY_PLAY, 0), DECODER_STATE_PLAYING);
    expect([&] { decoder->Pause(); }, both(DECODER_NOTIFY_PAUSE, 0), DECODER_STATE_PAUSED);
    expect([&] { decoder->Resume(); }, both(DECODER_NOTIFY_RESUME, 0), DECODER_STATE_PLAYING);
    ASSERT_EQ(rewind(), -1);
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_READY);
    expect([&] { decoder->SeekToTimeAndPlay(1000, 0, 0); }, both(DECODER_NOTIFY_PLAY, 0), DECODER_STATE_PLAYING);
    ASSERT_EQ(rewind(), -1);
    expect([&] { decoder->Resume(); }, both(DECODER_NOTIFY_PLAY, 0), DECODER_STATE_PLAYING);  // RESUME from READY plays
    ASSERT_EQ(rewind(), -1);
    // a seek while READY: no pause answer, the state stays
    recorder.Clear();
    decoder->SeekToPts(3003);
    decoder->SetSpeed(0, 0);
    EXPECT_EQ(recorder.WaitFor(2), both(DECODER_NOTIFY_SPEED, 0));
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_READY);
}

// Rewind waits for the worker's stop however busy the worker is, saying each
// second that it still waits; it never gives up and reports a failure.
TEST_F(DecoderTest, RewindWaitsForABusyWorker) {
    diag::Capture log(LogLevel::Warning);
    plat::Event release{true, false};
    // Set before the worker runs: it reads it on every answer.
    recorder.onCallback = [&](int code) {
        if (code == DECODER_NOTIFY_SPEED) release.Wait(60000);  // hang guard only
    };
    OpenAndStart("av");
    decoder->SetSpeed(0, 0);
    ASSERT_EQ(recorder.WaitFor(1).size(), 1u);  // the worker is in the client's answer now
    auto rewound = std::async(std::launch::async, [&] { return DecoderCode([&] { decoder->Rewind(); }); });
    // Held until the wait said that it stalls (a second: ten times what it
    // used to give the worker), or until it ended without.
    const std::string stalled = "decoder rewind: command " + std::to_string(DECODER_CMD_STOP);
    for (int i = 0; i < 600 && !log.Contains(stalled); ++i)  // hang guard only
        if (rewound.wait_for(100ms) == std::future_status::ready) break;
    release.Set();
    EXPECT_TRUE(log.Contains(stalled)) << log.Text();
    EXPECT_EQ(rewound.get(), -1);
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_READY);
}

TEST_F(DecoderTest, ListenerMayChangeWhileTheWorkerNotifies) {
    OpenAndStart("av");
    Recorder other;
    const _KOV_SDecoderClient listeners[2] = {{-1, nullptr, 0, &Recorder::Callback, &recorder, kListener, 0},
                                              {-1, nullptr, 0, &Recorder::Callback, &other, kListener, 0}};
    // a listener from the start: the first answer may come before the first change
    decoder->SetListener(&listeners[1]);
    for (int i = 0; i < 200; ++i) {
        decoder->SetSpeed(0, 0);
        decoder->SetListener(&listeners[i % 2]);
    }
    // every answer reached the client; the listener calls went to either recorder
    for (int i = 0; i < 15000 && recorder.Count() + other.Count() < 400; ++i) std::this_thread::sleep_for(2ms);
    decoder->Close();  // joins the worker: its last call into `other` is over before `other` goes
    EXPECT_EQ(recorder.Count() + other.Count(), 400u);
    EXPECT_GE(recorder.Count(), 200u);
}

TEST_F(DecoderTest, GrabOfAnAudioOnlySlotIsRefused) {
    Listen();
    const int slot = OpenAndStart("audioonly");
    decoder->Grab(slot, 50);
    EXPECT_EQ(recorder.WaitFor(2),
              (std::vector<Heard>{{kClient, DECODER_NOTIFY_GRAB, -1}, {kListener, DECODER_NOTIFY_GRAB, -1}}));
}

// A command that fails on the worker is answered with DECODER_NOTIFY_ERROR
// and leaves a line naming the command and the exception's code: an
// audio-only movie cannot play without a sound device.
TEST_F(DecoderTest, AFailedCommandIsLoggedWithItsCode) {
    QuitSoundSystem();
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    Listen();
    OpenAndStart("audioonly");
    diag::Capture log(LogLevel::Warning);
    decoder->Play();
    const std::vector<Heard> heard = recorder.WaitFor(2);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(heard, (std::vector<Heard>{{kClient, DECODER_NOTIFY_ERROR, -1}, {kListener, DECODER_NOTIFY_ERROR, -1}}));
    EXPECT_TRUE(log.Contains("decoder: command " + std::to_string(DECODER_CMD_PLAY) + " failed (decoder error " +
                             std::to_string(DECODER_ERR_FAILED) + ")"))
        << log.Text();
    decoder.reset();
    InitSoundSystem();
}

TEST_F(DecoderTest, HaltKeepsTheFilesAndAllowsAnotherStart) {
    const int slot = OpenAndStart("av");
    decoder->Play();
    decoder->Halt();
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_OPENED);
    EXPECT_NE(decoder->GetSlot(slot).format, nullptr);
    EXPECT_EQ(decoder->GetSlot(slot).scaler, nullptr);
    const _KOV_SDecoderClient client = Client(slot, &drawer);
    decoder->Start(&client, 1);  // decoders open again on fresh contexts
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_READY);
    decoder->Halt();
    // the scan of a short movie ends at once: its first packet holds it
    plat::Event scanGate{true, false};
    const _KOV_SDecoderClient holding{slot, &drawer, 0, &HoldScan, &scanGate, 0, 0};
    decoder->StartDataScan(&holding, 1, 0);
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_SCANNING);
    EXPECT_EQ(DecoderCode([&] { decoder->Rewind(); }), DECODER_ERR_STATE);
    scanGate.Set();
    decoder->Close();
    EXPECT_EQ(decoder->GetSlot(slot).format, nullptr);
}

// A client that closes the decoder from its callback runs on the worker: the
// close cannot wait for that thread, so it is finished by the next call.
TEST_F(DecoderTest, CloseFromACallbackIsDeferred) {
    OpenAndStart("av");
    // Set before the worker runs and left alone until the next Open has
    // joined it: the worker reads it on every answer.
    std::atomic<int> closes{0};
    std::promise<void> closed;
    recorder.onCallback = [&](int code) {
        if (code != DECODER_NOTIFY_PLAY || closes++ != 0) return;
        decoder->Close();
        closed.set_value();
    };
    decoder->Play();
    // the state is read once the callback's Close has returned, not when its answer was heard
    ASSERT_EQ(closed.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(decoder->GetState(), DECODER_STATE_CLOSED);
    // the next Open finishes the close first, then opens slot 0 again
    EXPECT_EQ(decoder->Open(fixtures::Movie("av").c_str(), DECODER_STREAM_ALL), 0);
    EXPECT_EQ(decoder->GetSlot(1).format, nullptr);
    EXPECT_EQ(closes.load(), 1);
}

// -------------------------------------------------------------- scaler

TEST(DecoderTables, PixelFormatsAndFrameRates) {
    const struct {
        int code;
        AVPixelFormat format;
    } formats[] = {{FRAME_FORMAT_RGB24, AV_PIX_FMT_RGB24},
                   {FRAME_FORMAT_BGR24, AV_PIX_FMT_BGR24},
                   {FRAME_FORMAT_BGRA, AV_PIX_FMT_BGRA},
                   {FRAME_FORMAT_RGBA, AV_PIX_FMT_RGBA},
                   {FRAME_FORMAT_RGB565, AV_PIX_FMT_RGB565LE},
                   {FRAME_FORMAT_RGB555, AV_PIX_FMT_RGB555LE},
                   {7, AV_PIX_FMT_RGB24},
                   {-1, AV_PIX_FMT_RGB24}};
    for (const auto& f : formats) EXPECT_EQ(KOV_CDecoderFfmpeg::PixelFormatFor(f.code), f.format) << f.code;

    // rates: average, real; no usable rate never divides by zero
    const struct {
        AVRational avg, real;
        int fps, period;
    } rates[] = {{{30000, 1001}, {30000, 1001}, 30, 33}, {{0, 0}, {25, 1}, 25, 40}, {{0, 0}, {0, 0}, 0, 33},
                 {{1000, 1001}, {1000, 1001}, 1, 1001},  {{0, 1}, {0, 1}, 0, 33},   {{-5, 1}, {15, 1}, 15, 67}};
    for (const auto& r : rates) {
        AVFormatContext* format = avformat_alloc_context();
        AVStream* stream = avformat_new_stream(format, nullptr);
        stream->avg_frame_rate = r.avg;
        stream->r_frame_rate = r.real;
        EXPECT_EQ(KOV_CDecoderFfmpeg::RoundedFrameRate(format, stream), r.fps) << r.avg.num << "/" << r.avg.den;
        EXPECT_EQ(KOV_CDecoderFfmpeg::FramePeriodMs(format, stream), r.period) << r.real.num << "/" << r.real.den;
        avformat_free_context(format);
    }
    // durations: the stream's, else the container's, else 0
    const struct {
        AVRational base;
        int64_t stream, container, ms;
    } durations[] = {{{1, 90000}, 270270, 5000000, 3003},
                     {{1, 90000}, AV_NOPTS_VALUE, 5000000, 5000},
                     {{0, 0}, 270270, 4000000, 4000},
                     {{1, 1000}, 0, AV_NOPTS_VALUE, 0},
                     {{1, 48000}, 144000, AV_NOPTS_VALUE, 3000}};
    for (const auto& t : durations) {
        AVFormatContext* format = avformat_alloc_context();
        AVStream* stream = avformat_new_stream(format, nullptr);
        stream->time_base = t.base;
        stream->duration = t.stream;
        format->duration = t.container;
        EXPECT_EQ(KOV_CDecoderFfmpeg::StreamDurationMs(format, stream), t.ms) << t.stream << " " << t.container;
        avformat_free_context(format);
    }
    const int channels[][2] = {{1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 6}, {8, 6}};
    for (const auto& c : channels) EXPECT_EQ(KOV_CDecoderFfmpeg::DeviceChannels(c[0]), c[1]);
}

// A black 320x240 picture with a red 8x8 square at (x, y).
AVFrame* MarkedPicture(int x, int y) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 320;
    f->height = 240;
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    for (int row = 0; row < 240; ++row) memset(f->data[0] + row * f->linesize[0], 16, 320);
    for (int row = 0; row < 120; ++row) {
        memset(f->data[1] + row * f->linesize[1], 128, 160);
        memset(f->data[2] + row * f->linesize[2], 128, 160);
    }
    for (int row = y; row < y + 8; ++row) memset(f->data[0] + row * f->linesize[0] + x, 81, 8);
    for (int row = y / 2; row < (y + 8) / 2; ++row) {
        memset(f->data[1] + row * f->linesize[1] + x / 2, 90, 4);
        memset(f->data[2] + row * f->linesize[2] + x / 2, 240, 4);
    }
    return f;
}

// Red, green and blue of a pixel of a frame-buffer format, 0..255.
void Channels(int format, const uint8_t* p, int rgb[3]) {
    switch (format) {
        case FRAME_FORMAT_BGR24:
        case FRAME_FORMAT_BGRA: rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0]; break;
        case FRAME_FORMAT_RGB565: {
            const int v = p[0] | p[1] << 8;
            rgb[0] = (v >> 11) << 3, rgb[1] = ((v >> 5) & 63) << 2, rgb[2] = (v & 31) << 3;
            break;
        }
        case FRAME_FORMAT_RGB555: {
            const int v = p[0] | p[1] << 8;
            rgb[0] = ((v >> 10) & 31) << 3, rgb[1] = ((v >> 5) & 31) << 3, rgb[2] = (v & 31) << 3;
            break;
        }
        default: rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2]; break;  // RGB24, RGBA
    }
}

// The sync offset belongs to the recorder's movies of one frame a second,
// whose first picture is stamped 4.004 s into the file, in whatever ticks the
// picture track counts (1/600 s rounds the stamp to 4.0033 s); a movie whose
// first picture comes earlier, another frame rate, or a slot without pictures
// keeps its stamps as the pictures' place.
TEST_F(DecoderTest, TheSyncOffsetIsTheRecordersOneFrameASecondLayoutOnly) {
    const struct {
        const char* movie;
        const char* rate;
        const char* pictureOffsetMs;
        const char* timescale;
        int streams;
        double syncOffset;
    } cases[] = {
        {"offset0-1fps.mp4", "1000/1001", "0", "90000", DECODER_STREAM_ALL, 0},
        {"offset4004-1fps.mp4", "1000/1001", "4004", "90000", DECODER_STREAM_ALL, DECODER_ONE_FPS_SYNC_OFFSET},
        {"offset4004-1fps.mp4", "1000/1001", "4004", "90000", DECODER_STREAM_VIDEO | DECODER_STREAM_DATA,
         DECODER_ONE_FPS_SYNC_OFFSET},
        {"offset4004-1fps.mp4", "1000/1001", "4004", "90000", DECODER_STREAM_DATA, 0},
        {"offset4004-1fps-600.mp4", "1000/1001", "4004", "600", DECODER_STREAM_ALL, DECODER_ONE_FPS_SYNC_OFFSET},
        {"offset4004-1fps-600.mp4", "1000/1001", "4004", "600", DECODER_STREAM_VIDEO | DECODER_STREAM_DATA,
         DECODER_ONE_FPS_SYNC_OFFSET},
        {"offset4002-1fps-600.mp4", "1000/1001", "4002", "600", DECODER_STREAM_ALL, 0},
        {"offset4003-1fps.mp4", "1000/1001", "4003", "90000", DECODER_STREAM_ALL, 0},
        {"offset5005-1fps.mp4", "1000/1001", "5005", "90000", DECODER_STREAM_ALL, DECODER_ONE_FPS_SYNC_OFFSET},
        {"offset2002-1fps.mp4", "1000/1001", "2002", "90000", DECODER_STREAM_ALL, 0},
        {"offset4004-10fps.mp4", "10", "4004", "90000", DECODER_STREAM_ALL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.movie << " streams " << c.streams);
        decoder = std::make_unique<KOV_CDecoderFfmpeg>();
        const std::string path =
            fixtures::MakeMovie(c.movie, {"--frames", "6", "--rate", c.rate, "--size", "160x120", "--picture-offset-ms",
                                          c.pictureOffsetMs, "--video-timescale", c.timescale});
        const int slot = decoder->Open(path.c_str(), c.streams);
        ASSERT_TRUE(c.streams == DECODER_STREAM_DATA ||
                    decoder->GetSlot(slot).videoStream->time_base.den == std::atoi(c.timescale));
        EXPECT_EQ(decoder->GetSlot(slot).syncOffset, c.syncOffset);
        decoder->Close();
        EXPECT_EQ(decoder->GetSlot(slot).syncOffset, 0);
    }
}

TEST_F(DecoderTest, MarkerPixelLandsWhereExpectedInEveryFormatAndMode) {
    const std::string av = fixtures::Movie("av");
    const struct {
        int mode, width, height;
        int markerX, markerY;  // where the centre of the red square must land
        bool untouchedRight;   // columns right of the video stay as they were
    } modes[] = {
        {DECODER_SCALE_NATIVE, 401, 301, 164, 124, true},   // larger buffer: never enlarged, top-left
        {DECODER_SCALE_NATIVE, 320, 240, 164, 124, false},  // exact
        {DECODER_SCALE_NATIVE, 161, 121, 82, 62, false},    // smaller buffer: scaled down
        {DECODER_SCALE_FAST, 641, 481, 328, 248, false},    // stretched, odd sizes (24-bit rows padded)
        {DECODER_SCALE_BILINEAR, 643, 479, 329, 247, false}, {5, 640, 480, 328, 248, false},  // unknown mode: fast
    };
    // Rows padded to 4 bytes, and to 64 as the program's frame buffers are: a
    // picture made smaller to an odd width is then converted a column wider,
    // into the padding (the library's exact odd-width path costs several
    // times as much), and still lands where it should.
    for (const auto& [format, rowAlign] : std::initializer_list<std::pair<int, int>>{{FRAME_FORMAT_RGB24, 4},
                                                                                     {FRAME_FORMAT_BGR24, 4},
                                                                                     {FRAME_FORMAT_BGRA, 4},
                                                                                     {FRAME_FORMAT_RGBA, 4},
                                                                                     {FRAME_FORMAT_RGB565, 4},
                                                                                     {FRAME_FORMAT_RGB555, 4},
                                                                                     {7, 4},
                                                                                     {FRAME_FORMAT_BGRA, 64},
                                                                                     {FRAME_FORMAT_BGR24, 64}}) {
        for (const auto& m : modes) {
            SCOPED_TRACE("format " + std::to_string(format) + " rows of " + std::to_string(rowAlign) + " mode " +
                         std::to_string(m.mode) + " " + std::to_string(m.width) + "x" + std::to_string(m.height));
            test::MemoryAvDrawer buffers(format, rowAlign);
            buffers.CreateFrameBuffers(m.width, m.height);
            for (int i = 0; i < test::MemoryAvDrawer::kCount; ++i) buffers.Fill(i, 0x11);
            KOV_CDecoderFfmpeg d;
            const int slot = d.Open(av.c_str(), DECODER_STREAM_ALL);
            const _KOV_SDecoderClient client{slot, &buffers, m.mode, nullptr, nullptr, 0, 0};
            d.Start(&client, 1);
            AVFrame* picture = MarkedPicture(160, 120);
            const int index = d.ConvertPicture(slot, picture);
            av_frame_free(&picture);
            ASSERT_EQ(index, 0);
            EXPECT_TRUE(buffers.GuardIntact(index));
            const int shownWidth = d.GetSlot(slot).outputFrame->width;
            if (rowAlign == 64 && shownWidth != 320) {
                EXPECT_EQ(d.GetSlot(slot).scalerWidth % 2, 0);
            }
            int rgb[3];
            Channels(format, buffers.Pixel(index, m.markerX, m.markerY), rgb);
            EXPECT_GT(rgb[0], 180);
            EXPECT_LT(rgb[1], 60);
            EXPECT_LT(rgb[2], 60);
            Channels(format, buffers.Pixel(index, m.markerX / 4, m.markerY / 4), rgb);
            EXPECT_LT(rgb[0], 40);  // black away from the marker
            if (m.untouchedRight) {
                EXPECT_EQ(*buffers.Pixel(index, 330, 10), 0x11);
                EXPECT_EQ(*buffers.Pixel(index, 10, 250), 0x11);
            }
            d.Close();
        }
    }
}

TEST_F(DecoderTest, ConvertNeverWritesPastABufferMadeSmallerOrWhenAllAreInUse) {
    const int slot = OpenAndStart("av");
    AVFrame* picture = MarkedPicture(0, 0);
    EXPECT_EQ(decoder->ConvertPicture(slot, picture), 0);
    EXPECT_EQ(decoder->ConvertPicture(slot, picture), 1);
    drawer.RecreateFrameBuffer(2, 100, 50);  // smaller than the scaler's output
    EXPECT_EQ(decoder->ConvertPicture(slot, picture), -1);
    EXPECT_TRUE(drawer.GuardIntact(2));
    drawer.RecreateFrameBuffer(2, 320, 240);
    EXPECT_EQ(decoder->ConvertPicture(slot, picture), 2);
    for (int i = 3; i < test::MemoryAvDrawer::kCount; ++i) EXPECT_EQ(decoder->ConvertPicture(slot, picture), i);
    EXPECT_EQ(decoder->ConvertPicture(slot, picture), -1);  // all in use
    av_frame_free(&picture);
    for (int i = 0; i < test::MemoryAvDrawer::kCount; ++i) EXPECT_TRUE(drawer.GuardIntact(i));
}

// A run of pictures of one size and format is converted by one converter in
// every scale mode (the exact-size one included); a picture of another size
// gets its own.
TEST_F(DecoderTest, ConverterIsMadeOncePerSourceSize) {
    for (int mode : {DECODER_SCALE_NATIVE, DECODER_SCALE_FAST, DECODER_SCALE_BILINEAR}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        KOV_CDecoderFfmpeg d;
        const int slot = d.Open(fixtures::Movie("av").c_str(), DECODER_STREAM_ALL);
        const _KOV_SDecoderClient client = Client(slot, &drawer, mode);
        d.Start(&client, 1);
        AVFrame* picture = MarkedPicture(0, 0);
        for (int k = 0; k < 5; ++k) {
            const int index = d.ConvertPicture(slot, picture);
            ASSERT_GE(index, 0);
            drawer.ReleaseFrameBuffer(index);
        }
        EXPECT_EQ(d.GetSlot(slot).scalersMade, 1);
        av_frame_free(&picture);
        AVFrame* smaller = av_frame_alloc();
        smaller->format = AV_PIX_FMT_YUV420P;
        smaller->width = 160;
        smaller->height = 120;
        ASSERT_EQ(av_frame_get_buffer(smaller, 0), 0);
        for (int k = 0; k < 2; ++k) {
            const int index = d.ConvertPicture(slot, smaller);
            ASSERT_GE(index, 0);
            drawer.ReleaseFrameBuffer(index);
        }
        av_frame_free(&smaller);
        EXPECT_EQ(d.GetSlot(slot).scalersMade, 2);
        d.Close();
    }
}

// -------------------------------------------------------------- sound set-up

TEST_F(DecoderTest, SoundSetUpFollowsTheGrantedDeviceFormat) {
    for (const char* preset : {"av", "bigaudio"}) {
        SCOPED_TRACE(preset);
        KOV_CDecoderFfmpeg d;
        const int slot = d.Open(fixtures::Movie(preset).c_str(), DECODER_STREAM_ALL);
        const _KOV_SDecoderClient client = Client(slot, &drawer);
        d.Start(&client, 1);
        const ST_MEDIA_SLOT& s = d.GetSlot(slot);
        ASSERT_NE(s.sound, nullptr);
        ASSERT_NE(s.resampler, nullptr);
        EXPECT_EQ(s.soundUsable, 1);
        // set up for the stream's own format first
        EXPECT_EQ(s.resampleChannels, s.audioContext->ch_layout.nb_channels);
        ASSERT_TRUE(d.OpenSoundDevice(slot, 1024));
        EXPECT_EQ(s.resampleRate, s.sound->GetFrequency());
        EXPECT_EQ(s.resampleChannels, s.sound->GetChannels());
        EXPECT_LE(s.resampleChannels, 6);
        d.Close();
    }
    // without the audio subsystem the file still starts, without sound
    QuitSoundSystem();
    const int slot = decoder->Open(fixtures::Movie("av").c_str(), DECODER_STREAM_ALL);
    const _KOV_SDecoderClient client = Client(slot, &drawer);
    decoder->Start(&client, 1);
    EXPECT_EQ(decoder->GetSlot(slot).soundUsable, 0);
    InitSoundSystem();
}

// -------------------------------------------------------------- lifetime

TEST_F(DecoderTest, HundredOpenStartCloseCycles) {
    const std::string av = fixtures::Movie("av");
    const std::string audioOnly = fixtures::Movie("audioonly");
    for (int round = 0; round < 100; ++round) {
        auto d = std::make_unique<KOV_CDecoderFfmpeg>();
        const _KOV_SDecoderClient listener{-1, nullptr, 0, &Recorder::Callback, &recorder, kListener, 0};
        d->SetListener(&listener);
        const int slot = d->Open(round % 5 == 4 ? audioOnly.c_str() : av.c_str(), DECODER_STREAM_ALL);
        const _KOV_SDecoderClient client = Client(slot, &drawer);
        if (round % 7 == 3) {
            d->StartDataScan(&client, 1, 0);
        } else {
            d->Start(&client, 1);
            d->Play();
            if (round % 2) d->Pause();
            if (round % 3 == 0) d->SeekToPts(3003);
        }
        if (round % 4 != 0) d->Close();  // else the destructor does it
        d.reset();
    }
    EXPECT_EQ(drawer.BuffersInUse(), 0);
}

}  // namespace
