#include "recording/movieBoxes.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <fstream>
#include <string>
#include <vector>

#include "fixtures/movieFixture.h"
#include "playback/decoderFfmpeg.h"

namespace {

// Counts the bytes read through a movie file.
class CountingMovieFile : public KOV_IMovieSource {
public:
    explicit CountingMovieFile(const std::string& path) : m_file(OpenMovieFile(path.c_str())) {}
    bool Opened() const { return m_file != nullptr; }
    int Read(uint8_t* buffer, int size) override {
        const int read = m_file->Read(buffer, size);
        if (read > 0) bytes += read;
        return read;
    }
    int64_t Seek(int64_t offset, int whence) override { return m_file->Seek(offset, whence); }
    long long bytes = 0;

private:
    std::unique_ptr<KOV_IMovieSource> m_file;
};

struct IndexedSample {
    int64_t pos;
    int size;
    int timeMs;
};

// The data stream's samples as the demultiplexer indexes them.
std::vector<IndexedSample> DemuxedDataSamples(const std::string& path) {
    std::vector<IndexedSample> out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
    int index = av_find_best_stream(format, AVMEDIA_TYPE_DATA, -1, -1, nullptr, 0);
    if (index < 0) index = av_find_best_stream(format, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (index >= 0) {
        AVStream* stream = format->streams[index];
        for (int i = 0; i < avformat_index_get_entries_count(stream); ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(stream, i);
            AVPacket packet{};
            packet.dts = packet.pts = e->timestamp;
            out.push_back({e->pos, e->size, KOV_CDecoderFfmpeg::GetDataTimeMs(stream, &packet)});
        }
    }
    avformat_close_input(&format);
    return out;
}

int DecoderDurationMs(const std::string& path) {
    KOV_CDecoderFfmpeg decoder;
    const int slot = decoder.Open(path.c_str(), DECODER_STREAM_ALL);
    _KOV_SMovieInfo info{};
    decoder.GetInfo(slot, &info);
    decoder.Close();
    return info.durationMs;
}

// The boxes tell what the decoder tells of the same movie: its length, and
// its data samples' places, sizes and times.
TEST(MovieBoxes, TellWhatTheDecoderTells) {
    for (const char* preset :
         {"av", "data", "noaudio", "audioonly", "fps1", "fps25", "shortaudio", "bigaudio", "trunc"}) {
        SCOPED_TRACE(preset);
        const std::string path = fixtures::Movie(preset);
        auto source = OpenMovieFile(path.c_str());
        ASSERT_TRUE(source);
        _KOV_SMovieBoxFacts facts;
        ASSERT_TRUE(ReadMovieBoxes(*source, true, &facts));
        EXPECT_EQ(facts.durationMs, DecoderDurationMs(path));
        const std::vector<IndexedSample> expected = DemuxedDataSamples(path);
        ASSERT_EQ(facts.dataSamples.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const _KOV_SMovieBoxSample& got = facts.dataSamples[i];
            ASSERT_EQ(got.pos, expected[i].pos) << "sample " << i;
            ASSERT_EQ(got.size, expected[i].size) << "sample " << i;
            ASSERT_EQ(got.timeMs, expected[i].timeMs) << "sample " << i;
        }
    }
}

// A minute of recording: the header boxes and the data track's tables are a
// fraction of its index, the picture and sound tracks' tables most of it;
// its length alone costs the header boxes.
TEST(MovieBoxes, ReadAFractionOfTheIndex) {
    const std::string path = fixtures::MakeMovie("boxesMinute.mp4", {"--frames", "1800", "--size", "160x120"});
    const long long index = fixtures::IndexBytes(path);
    ASSERT_GT(index, 30000);
    const struct {
        bool samples;
        size_t listed;
        long long most;
    } cases[] = {{true, 1800, index * 2 / 5}, {false, 0, index / 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        CountingMovieFile source(path);
        ASSERT_TRUE(source.Opened());
        _KOV_SMovieBoxFacts facts;
        ASSERT_TRUE(ReadMovieBoxes(source, c.samples, &facts));
        EXPECT_EQ(facts.durationMs, DecoderDurationMs(path));
        EXPECT_EQ(facts.dataSamples.size(), c.listed);
        EXPECT_LT(source.bytes, c.most) << "of an index of " << index;
    }
}

// Fragmented, cut before the index, empty or no movie at all: the decoder's
// to read (and to refuse).
TEST(MovieBoxes, LeaveOtherLayoutsToTheDecoder) {
    std::vector<std::string> paths;
    for (const char* preset : {"frag", "noindex", "zero"}) paths.push_back(fixtures::Movie(preset));
    paths.push_back(::testing::TempDir() + "/boxesNotAMovie.mp4");
    std::ofstream(paths.back(), std::ios::binary) << std::string(5000, '\x01');
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto source = OpenMovieFile(path.c_str());
        ASSERT_TRUE(source);
        _KOV_SMovieBoxFacts facts;
        EXPECT_FALSE(ReadMovieBoxes(*source, true, &facts));
    }
    EXPECT_FALSE(OpenMovieFile((::testing::TempDir() + "/boxesNoSuchFile.mp4").c_str()));
}

// An index first and half the media after it: the samples past the file's
// end end the data; a file cut shorter since its boxes were read fails.
TEST(MovieBoxes, ASampleBeyondTheEndEndsTheDataAndAShrunkFileFails) {
    const std::string path = fixtures::Movie("trunc");
    auto source = OpenMovieFile(path.c_str());
    ASSERT_TRUE(source);
    _KOV_SMovieBoxFacts facts;
    ASSERT_TRUE(ReadMovieBoxes(*source, true, &facts));
    ASSERT_FALSE(facts.dataSamples.empty());
    std::string bytes;
    EXPECT_EQ(ReadMovieBoxSample(*source, facts, facts.dataSamples.front(), &bytes), MovieSampleRead::Read);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(facts.dataSamples.front().size));
    EXPECT_EQ(ReadMovieBoxSample(*source, facts, facts.dataSamples.back(), &bytes), MovieSampleRead::End);
    _KOV_SMovieBoxFacts grown = facts;
    grown.fileSize += 1;
    EXPECT_EQ(ReadMovieBoxSample(*source, grown, facts.dataSamples.back(), &bytes), MovieSampleRead::Failed);
}

}  // namespace
