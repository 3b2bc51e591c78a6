// Data scans that read the data samples where the movie's index puts them:
// the clients get exactly what demultiplexing the file gives them, for a
// fraction of the bytes; movies whose index lists no samples are
// demultiplexed, and the log says so.
#include "playback/decoderFfmpeg.h"

#include "fixtures/movieFixture.h"
#include "platform/event.h"
#include "runtime/diagLog.h"
#include "testSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mem.h>
}

#include <climits>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr uint32_t kHangGuardMs = 60000;

struct Record {
    int code, status, end, timeMs;
    std::string bytes;
    bool operator==(const Record& o) const {
        return std::tie(code, status, end, timeMs, bytes) == std::tie(o.code, o.status, o.end, o.timeMs, o.bytes);
    }
};

// What the scan's client hears; the listener (called after every client)
// marks the scan's end, also for a movie without a data track.
class ScanLog {
public:
    static int Client(int code, const void* payload, const _KOV_SDecoderClient* client) {
        auto* self = static_cast<ScanLog*>(client->user);
        Record r{code, *static_cast<const int*>(payload), 0, 0, {}};
        if (code == DECODER_NOTIFY_DATA && r.status == 0) {
            const auto* d = static_cast<const _KOV_SDecoderDataNotify*>(payload);
            r.end = d->end;
            r.timeMs = d->timeMs;
            if (!d->end && d->data) r.bytes.assign(static_cast<const char*>(d->data), d->dataSize);
        }
        std::lock_guard<std::mutex> g(self->m_lock);
        self->m_records.push_back(r);
        return 0;
    }
    static int Listener(int code, const void*, const _KOV_SDecoderClient* client) {
        if (code == DECODER_NOTIFY_SCAN_END || code == DECODER_NOTIFY_ERROR)
            static_cast<ScanLog*>(client->user)->m_ended.Set();
        return 0;
    }
    bool WaitEnd() { return m_ended.Wait(kHangGuardMs); }
    std::vector<Record> Records() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_records;
    }
    long long DataBytes() {
        long long sum = 0;
        for (const Record& r : Records()) sum += static_cast<long long>(r.bytes.size());
        return sum;
    }

private:
    std::mutex m_lock;
    std::vector<Record> m_records;
    plat::Event m_ended{true, false};
};

// Opens the movie, scans it and closes it; the bytes read meanwhile.
long long Scan(const std::string& path, bool indexReads, int startMs, int perRound, ScanLog& log) {
    const long long before = fixtures::BytesReadSoFar();
    KOV_CDecoderFfmpeg d;
    d.SetIndexReads(indexReads);
    const int slot = d.Open(path.c_str(), DECODER_STREAM_ALL);
    const _KOV_SDecoderClient client{slot, nullptr, 0, &ScanLog::Client, &log, 0, 0};
    const _KOV_SDecoderClient listener{slot, nullptr, 0, &ScanLog::Listener, &log, 0, 0};
    d.SetListener(&listener);
    d.StartDataScanEx(&client, 1, startMs, perRound);
    EXPECT_TRUE(log.WaitEnd());
    d.Close();
    return fixtures::BytesReadSoFar() - before;
}

// A minute of recording: the index and the data samples are what a reader
// of the data cannot avoid; the pictures and the sound around them it can.
std::string MinuteMovie() { return fixtures::MakeMovie("minute.mp4", {"--frames", "1800", "--size", "160x120"}); }

TEST(IndexReads, ScansHandOverWhatDemultiplexingHandsOver) {
    const struct {
        const char* preset;
        int startMs, perRound;
        bool indexed;  // the index lists the data samples
    } cases[] = {
        {"av", 0, 16, true},        {"av", 1500, 16, true},    {"av", 99999, 16, true},
        {"data", 0, 1, true},       {"bigaudio", 0, 16, true},  // text track at twice the video's time base
        {"fps1", 0, 4, true},       {"fps25", 1000, 4, true},  {"noaudio", 0, 0, true},
        {"audioonly", 0, 16, true},  // no data track
        {"trunc", 0, 16, true},      // the index names samples past the end of the file
        {"frag", 0, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " from " + std::to_string(c.startMs) + " by " +
                     std::to_string(c.perRound));
        const std::string path = fixtures::Movie(c.preset);
        ScanLog indexed, demuxed;
        diag::Capture capture(LogLevel::Info);
        Scan(path, true, c.startMs, c.perRound, indexed);
        EXPECT_EQ(capture.Contains("demultiplexing"), !c.indexed) << capture.Text();
        Scan(path, false, c.startMs, c.perRound, demuxed);
        const std::vector<Record> got = indexed.Records(), want = demuxed.Records();
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "record " << i;
        // a movie without a data track is no client of the scan
        if (std::string(c.preset) == "audioonly") continue;
        ASSERT_GT(want.size(), 2u);
        EXPECT_EQ(want.back().code, DECODER_NOTIFY_SCAN_END);
        EXPECT_EQ(want[want.size() - 2].end, 1);
    }
}

TEST(IndexReads, AScanReadsTheIndexAndTheDataSamplesOnly) {
    const std::string path = MinuteMovie();
    const long long index = fixtures::IndexBytes(path);
    ASSERT_GT(index, 0);
    ScanLog indexed, demuxed;
    const long long indexedBytes = Scan(path, true, 0, DECODER_SCAN_PACKETS_PER_ROUND, indexed);
    const long long demuxedBytes = Scan(path, false, 0, DECODER_SCAN_PACKETS_PER_ROUND, demuxed);
    const long long data = indexed.DataBytes();
    ASSERT_EQ(data, demuxed.DataBytes());
    ASSERT_GT(data, 1800 * 100);
    EXPECT_LT(indexedBytes, (index + data) * 12 / 10) << "index " << index << ", data " << data;
    // the measure sees what demultiplexing drags through the read buffer
    EXPECT_GT(demuxedBytes, 2 * indexedBytes);
}

// The facts GetInfo answers come from the index: opening reads the index,
// not the first pictures.
TEST(IndexReads, OpenReadsOnlyTheIndex) {
    const std::string path = MinuteMovie();
    const long long index = fixtures::IndexBytes(path);
    const fixtures::MovieFacts facts = fixtures::ReadFacts(path);
    KOV_CDecoderFfmpeg d;
    const long long before = fixtures::BytesReadSoFar();
    const int slot = d.Open(path.c_str(), DECODER_STREAM_ALL);
    _KOV_SMovieInfo info{};
    d.GetInfo(slot, &info);
    EXPECT_LT(fixtures::BytesReadSoFar() - before, 2 * index);
    EXPECT_EQ(info.width, facts.width);
    EXPECT_EQ(info.height, facts.height);
    EXPECT_EQ(info.fps, facts.fps);
    EXPECT_EQ(info.durationMs, facts.durationMs);
}

// A damaged index may claim a data sample of half a gigabyte in a small file: the
// scan ends the data at the file's end, as for a cut file, without making
// room for the claim (here FFmpeg refuses any block over 64 MB).
TEST(IndexReads, ASampleTheFileCannotHoldIsNotGivenItsRoom) {
    const std::string intactPath = fixtures::Movie("av");
    std::string movie = ReadFile(intactPath);
    std::map<std::string, size_t> data = fixtures::DataTrackBodies(movie);
    ASSERT_TRUE(data.count("stsz"));
    constexpr size_t kRead = 3;  // samples before the damaged one
    fixtures::PutBe32(movie, data["stsz"] + 12 + 4 * kRead, 0x1FFFFFF0);
    const TempFolder temp("travisk-index-");
    const std::string path = (temp.Path() / "hugeSample.mp4").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << movie;

    ScanLog intact, damaged;
    Scan(intactPath, true, 0, 16, intact);
    {
        struct AllocLimit {
            AllocLimit() { av_max_alloc(64 << 20); }
            ~AllocLimit() { av_max_alloc(INT_MAX); }  // FFmpeg's own limit
        } limit;
        diag::Capture capture(LogLevel::Warning);
        Scan(path, true, 0, 16, damaged);
        EXPECT_TRUE(capture.Contains("the file ends inside sample 3")) << capture.Text();
    }
    const std::vector<Record> got = damaged.Records(), whole = intact.Records();
    ASSERT_EQ(got.size(), kRead + 2);  // then the data's end and the scan's
    for (size_t i = 0; i < kRead; ++i) EXPECT_EQ(got[i], whole[i]) << "record " << i;
    EXPECT_EQ(got[kRead].end, 1);
    EXPECT_EQ(got[kRead + 1].code, DECODER_NOTIFY_SCAN_END);
}

}  // namespace
