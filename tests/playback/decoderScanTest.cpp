// Data scans on the generated movies: one notification per data packet in
// file order, then the slot's end record, then the end of the scan; the
// files stay open and can be played afterwards.
#include "playback/decoderFfmpeg.h"

#include "fixtures/movieFixture.h"
#include "playback/memoryAvDrawer.h"
#include "playback/memoryMovieSource.h"
#include "playback/soundSdl.h"
#include "runtime/diagLog.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct ScanHeard {
    int code = 0, status = 0, slot = -1, end = 0, timeMs = 0, picNum = -1;
};

class ScanRecorder {
public:
    static int Callback(int code, const void* payload, const _KOV_SDecoderClient* client) {
        auto* self = static_cast<ScanRecorder*>(client->user);
        ScanHeard h;
        h.code = code;
        h.status = *static_cast<const int*>(payload);
        h.slot = client->slot;
        if (code == DECODER_NOTIFY_DATA) {
            const auto* d = static_cast<const _KOV_SDecoderDataNotify*>(payload);
            h.slot = d->slot;
            h.end = d->end;
            h.timeMs = d->timeMs;
            if (!d->end && d->data) {
                const std::string text(static_cast<const char*>(d->data), d->dataSize);
                const size_t at = text.find("PICNUM:");
                if (at != std::string::npos) h.picNum = std::atoi(text.c_str() + at + 7);
            }
        }
        test::ReleaseNotifiedFrame(code, payload, client);
        std::lock_guard<std::mutex> g(self->m_lock);
        self->m_heard.push_back(h);
        return self->answer ? self->answer(h) : 0;
    }
    // Waits for `count` notifications with `code`.
    std::vector<ScanHeard> WaitFor(int code, size_t count = 1) {
        for (int i = 0; i < 15000; ++i) {
            {
                std::lock_guard<std::mutex> g(m_lock);
                size_t n = 0;
                for (const ScanHeard& h : m_heard) n += h.code == code;
                if (n >= count) return m_heard;
            }
            std::this_thread::sleep_for(2ms);
        }
        std::lock_guard<std::mutex> g(m_lock);
        return m_heard;
    }
    std::function<int(const ScanHeard&)> answer;

private:
    std::mutex m_lock;
    std::vector<ScanHeard> m_heard;
};

std::vector<ScanHeard> OfSlot(const std::vector<ScanHeard>& heard, int slot, int code) {
    std::vector<ScanHeard> out;
    for (const ScanHeard& h : heard) {
        if (h.slot == slot && h.code == code) out.push_back(h);
    }
    return out;
}

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override { InitSoundSystem(); }
    void TearDown() override { QuitSoundSystem(); }
    _KOV_SDecoderClient Client(int slot) {
        return _KOV_SDecoderClient{slot, &drawer, DECODER_SCALE_FAST, &ScanRecorder::Callback, &recorder, 0, 0};
    }
    test::MemoryAvDrawer drawer{FRAME_FORMAT_BGRA};
    ScanRecorder recorder;

public:
    ScanTest() { drawer.CreateFrameBuffers(320, 240); }
};

// Every packet from the start time on, in order, with its time; the end record
// last; then the scan's end, and the decoder is back to OPENED.
TEST_F(ScanTest, ScansHandOverEveryPacketFromTheStartTime) {
    const struct {
        const char* preset;
        int startMs, perRound;
        int first, last;  // PICNUM range expected
    } cases[] = {{"av", 0, 16, 0, 89},      {"data", 0, 1, 0, 89},   {"bigaudio", 0, 16, 0, 59},
                 {"av", 1500, 16, 44, 89},  {"av", 2968, 4, 88, 89}, {"av", 2970, 4, 89, 89},
                 {"av", 99999, 16, 89, 89}, {"noaudio", 0, 0, 0, 89}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " from " + std::to_string(c.startMs) + " by " +
                     std::to_string(c.perRound));
        ScanRecorder heard;
        KOV_CDecoderFfmpeg d;
        const int slot = d.Open(fixtures::Movie(c.preset).c_str(), DECODER_STREAM_ALL);
        const _KOV_SDecoderClient client{slot, &drawer, 0, &ScanRecorder::Callback, &heard, 0, 0};
        d.StartDataScanEx(&client, 1, c.startMs, c.perRound);
        const std::vector<ScanHeard> events = heard.WaitFor(DECODER_NOTIFY_SCAN_END);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().code, DECODER_NOTIFY_SCAN_END);
        EXPECT_EQ(events.back().status, 0);
        const std::vector<ScanHeard> data = OfSlot(events, slot, DECODER_NOTIFY_DATA);
        ASSERT_EQ(static_cast<int>(data.size()), c.last - c.first + 2);  // the packets and the end record
        for (int k = c.first; k <= c.last; ++k) {
            const ScanHeard& h = data[k - c.first];
            EXPECT_EQ(h.picNum, k);
            EXPECT_EQ(h.timeMs, k * 1001 / 30);
            EXPECT_EQ(h.end, 0);
        }
        EXPECT_EQ(data.back().end, 1);
        for (int i = 0; i < 1000 && d.GetState() != DECODER_STATE_OPENED; ++i) std::this_thread::sleep_for(2ms);
        EXPECT_EQ(d.GetState(), DECODER_STATE_OPENED);
    }
}

TEST_F(ScanTest, NegativeAnswerEndsAOneSlotScan) {
    KOV_CDecoderFfmpeg d;
    const int slot = d.Open(fixtures::Movie("av").c_str(), DECODER_STREAM_DATA);
    recorder.answer = [](const ScanHeard& h) { return h.code == DECODER_NOTIFY_DATA ? -1 : 0; };
    const _KOV_SDecoderClient client = Client(slot);
    d.StartDataScanEx(&client, 1, 0, 1);
    const std::vector<ScanHeard> events = recorder.WaitFor(DECODER_NOTIFY_SCAN_END);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, DECODER_NOTIFY_DATA);
    EXPECT_EQ(events[0].picNum, 0);
    EXPECT_EQ(events[1].code, DECODER_NOTIFY_SCAN_END);
}

// Two files: the scan ends only when both have reported their end; a slot
// that stopped for a round goes on with the following packets.
TEST_F(ScanTest, TwoSlotsEndTogether) {
    KOV_CDecoderFfmpeg d;
    const int a = d.Open(fixtures::Movie("av").c_str(), DECODER_STREAM_ALL);
    const int b = d.Open(fixtures::Movie("fps25").c_str(), DECODER_STREAM_ALL);
    // a stops twice early on, while the other file still has packets
    int stops = 0;
    recorder.answer = [&](const ScanHeard& h) {
        if (h.slot != a || (h.picNum != 3 && h.picNum != 13)) return 0;
        ++stops;
        return -1;
    };
    const _KOV_SDecoderClient clients[] = {Client(a), Client(b)};
    d.StartDataScan(clients, 2, 0);
    const std::vector<ScanHeard> events = recorder.WaitFor(DECODER_NOTIFY_SCAN_END, 2);
    const std::vector<ScanHeard> dataA = OfSlot(events, a, DECODER_NOTIFY_DATA);
    const std::vector<ScanHeard> dataB = OfSlot(events, b, DECODER_NOTIFY_DATA);
    ASSERT_EQ(dataA.size(), 91u);
    ASSERT_EQ(dataB.size(), 51u);
    for (int k = 0; k < 90; ++k) EXPECT_EQ(dataA[k].picNum, k);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(dataB[k].picNum, k);
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(OfSlot(events, a, DECODER_NOTIFY_SCAN_END).size(), 1u);
    EXPECT_EQ(OfSlot(events, b, DECODER_NOTIFY_SCAN_END).size(), 1u);
}

// A round that fails (here: the second file's packet list taken away by the
// first file's client, on the worker thread, once the first file ended) ends
// the scan with status -1; the files stay open and play afterwards.
TEST_F(ScanTest, AFailingScanEndsAndLeavesTheFilesUsable) {
    KOV_CDecoderFfmpeg d;
    const int a = d.Open(fixtures::Movie("fps25").c_str(), DECODER_STREAM_ALL);
    const int b = d.Open(fixtures::Movie("av").c_str(), DECODER_STREAM_ALL);
    recorder.answer = [&](const ScanHeard& h) {
        if (h.code == DECODER_NOTIFY_DATA && h.slot == a && h.end == 1)
            const_cast<ST_MEDIA_SLOT&>(d.GetSlot(b)).dataList.FreeNodes();
        return 0;
    };
    const _KOV_SDecoderClient clients[] = {Client(a), Client(b)};
    d.StartDataScan(clients, 2, 0);
    const std::vector<ScanHeard> events = recorder.WaitFor(DECODER_NOTIFY_SCAN_END, 2);
    const std::vector<ScanHeard> ends = OfSlot(events, a, DECODER_NOTIFY_SCAN_END);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].status, -1);
    EXPECT_LT(OfSlot(events, b, DECODER_NOTIFY_DATA).size(), 91u);
    for (int i = 0; i < 1000 && d.GetState() != DECODER_STATE_OPENED; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(d.GetState(), DECODER_STATE_OPENED);
    recorder.answer = nullptr;
    d.Start(clients, 2);
    d.Grab(b, 50);
    const std::vector<ScanHeard> grabs = OfSlot(recorder.WaitFor(DECODER_NOTIFY_GRAB), b, DECODER_NOTIFY_GRAB);
    ASSERT_EQ(grabs.size(), 1u);
    EXPECT_EQ(grabs[0].status, 0);
}

// After a scan the same files start for playback without being opened again,
// and every stream is read again.
TEST_F(ScanTest, PlaybackAfterAScan) {
    KOV_CDecoderFfmpeg d;
    const int slot = d.Open(fixtures::Movie("av").c_str(), DECODER_STREAM_ALL);
    const _KOV_SDecoderClient client = Client(slot);
    d.StartDataScan(&client, 1, 0);
    recorder.WaitFor(DECODER_NOTIFY_SCAN_END);
    for (int i = 0; i < 1000 && d.GetState() != DECODER_STATE_OPENED; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(d.GetState(), DECODER_STATE_OPENED);
    d.Start(&client, 1);
    d.SeekToFrame(40);
    const std::vector<ScanHeard> events = recorder.WaitFor(DECODER_NOTIFY_SEEK);
    const std::vector<ScanHeard> seeks = OfSlot(events, slot, DECODER_NOTIFY_SEEK);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].status, 0);
    // a halted scan leaves the files playable too
    d.Halt();
    d.StartDataScan(&client, 1, 0);
    d.Halt();
    d.Start(&client, 1);
    d.Grab(slot, 0);
    const std::vector<ScanHeard> grabs = OfSlot(recorder.WaitFor(DECODER_NOTIFY_GRAB), slot, DECODER_NOTIFY_GRAB);
    ASSERT_EQ(grabs.size(), 1u);
    EXPECT_EQ(grabs[0].status, 0);
}

TEST_F(ScanTest, DamagedMoviesEndTheirScan) {
    for (const char* preset : {"trunc", "frag"}) {
        SCOPED_TRACE(preset);
        ScanRecorder heard;
        KOV_CDecoderFfmpeg d;
        const int slot = d.Open(fixtures::Movie(preset).c_str(), DECODER_STREAM_ALL);
        const _KOV_SDecoderClient client{slot, &drawer, 0, &ScanRecorder::Callback, &heard, 0, 0};
        d.StartDataScan(&client, 1, 0);
        const std::vector<ScanHeard> events = heard.WaitFor(DECODER_NOTIFY_SCAN_END);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().code, DECODER_NOTIFY_SCAN_END);
        const std::vector<ScanHeard> data = OfSlot(events, slot, DECODER_NOTIFY_DATA);
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(data.back().end, 1);
        // what there is comes in order
        for (size_t i = 1; i + 1 < data.size(); ++i) {
            if (data[i].picNum >= 0 && data[i - 1].picNum >= 0) {
                EXPECT_GT(data[i].picNum, data[i - 1].picNum);
            }
        }
    }
}

// A read that fails before the real end (a card pulled, a file cut while it
// is open) ends the slot's data and the scan with a status of its own, after
// every packet read before it; a source read to its end ends normally.
TEST_F(ScanTest, AReadErrorEndsTheScanWithItsOwnStatus) {
    const std::string path = fixtures::Movie("av");
    enum class Fault { None, FailingRead, FileCut };
    for (const Fault fault : {Fault::None, Fault::FailingRead, Fault::FileCut}) {
        SCOPED_TRACE(static_cast<int>(fault));
        TempFolder folder;
        const std::filesystem::path copy = folder.Path() / "cut.mp4";
        std::filesystem::copy_file(path, copy);
        auto control = std::make_shared<test::MemoryMovieSource::Control>();
        ScanRecorder heard;  // outlives the decoder's worker
        KOV_CDecoderFfmpeg d;
        const int slot =
            fault == Fault::FileCut
                ? d.Open(copy.c_str(), DECODER_STREAM_ALL)
                : d.OpenSource(std::make_unique<test::MemoryMovieSource>(ReadFile(path), control), DECODER_STREAM_ALL);
        heard.answer = [&](const ScanHeard& h) {
            if (h.picNum != 1) return 0;
            if (fault == Fault::FailingRead) control->failFrom = control->position.load();
            if (fault == Fault::FileCut) std::filesystem::resize_file(copy, std::filesystem::file_size(copy) / 2);
            return 0;
        };
        diag::Capture log(LogLevel::Warning);
        const _KOV_SDecoderClient client{slot, &drawer, 0, &ScanRecorder::Callback, &heard, 0, 0};
        d.StartDataScanEx(&client, 1, 0, 1);
        const std::vector<ScanHeard> events = heard.WaitFor(DECODER_NOTIFY_SCAN_END);
        ASSERT_FALSE(events.empty());
        const int expected = fault == Fault::None ? 0 : DECODER_STATUS_READ_ERROR;
        EXPECT_EQ(events.back().code, DECODER_NOTIFY_SCAN_END);
        EXPECT_EQ(events.back().status, expected);
        const std::vector<ScanHeard> data = OfSlot(events, slot, DECODER_NOTIFY_DATA);
        ASSERT_GE(data.size(), 3u);
        EXPECT_EQ(data.back().end, 1);
        EXPECT_EQ(data.back().status, expected);
        for (size_t k = 0; k + 1 < data.size(); ++k) EXPECT_EQ(data[k].picNum, static_cast<int>(k));
        if (fault == Fault::None) {
            EXPECT_EQ(data.size(), 91u);
        } else {
            EXPECT_LT(data.size(), 91u);
        }
        EXPECT_EQ(log.Contains("reading stopped by an error"), fault != Fault::None);
    }
}

}  // namespace
