// The movie probes: what they read of a movie, and what a failed read or an
// exception costs, whether they read the boxes themselves or ask the decoder.
#include "recording/recProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include "fixtures/movieFixture.h"
#include "playback/decoderFfmpeg.h"
#include "playback/memoryMovieSource.h"
#include "scanTestCard.h"

using namespace scantest;

namespace {

// The files a probe left out, and why.
struct LeftOut : KOV_ILeftOutNotes {
    struct Note {
        std::wstring path;
        int reason;
        std::string why;
    };
    std::vector<Note> notes;
    void LeaveOut(const std::wstring& path, int reason, const std::string& why) override {
        notes.push_back(Note{path, reason, why});
    }
};

// ---- Movie probes on a minute of recording: what they read ----------------

// Bytes of a movie's data samples, as its index lists them.
long long DataSampleBytes(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
    long long sum = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE && stream->codecpar->codec_type != AVMEDIA_TYPE_DATA)
            continue;
        for (int k = 0; k < avformat_index_get_entries_count(stream); ++k)
            sum += avformat_index_get_entry(stream, k)->size;
    }
    avformat_close_input(&format);
    return sum;
}

struct MinuteMovie {
    std::string path;
    long long index = 0, data = 0;
    explicit MinuteMovie(const std::string& name, std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--frames", "1800", "--size", "160x120"});
        path = fixtures::MakeMovie(name, options);
        index = fixtures::IndexBytes(path);
        data = DataSampleBytes(path);
    }
    _KOV_SRecFile File() const {
        _KOV_SRecFile file;
        file.path.assign(path.begin(), path.end());
        return file;
    }
};

// A movie's length costs its header boxes; a continuous movie's start time
// costs them, the data track's tables and a first data sample;
// an event's link costs at most its data samples besides, and stops as soon
// as the frames stop naming a continuous file.
TEST(MovieProbes, ReadTheIndexAndTheDataSamplesTheyNeed) {
    const MinuteMovie continuous("minute.mp4");
    const MinuteMovie linked("minuteLinked.mp4",
                             {"--fname", "D:\\NORMAL\\A0001_20240105123300.mp4", "--link-frames", "150"});
    const MinuteMovie parking("minuteParking.mp4", {"--fname", "D:\\EVGS\\{name}"});
    for (const MinuteMovie* m : {&continuous, &linked, &parking}) {
        ASSERT_GT(m->index, 0);
        ASSERT_GT(m->data, 1800 * 100);
    }
    LeftOut leftOut;
    KOV_CRecProbe prober(leftOut, {}, {});
    KOV_CDecoderFfmpeg decoder;

    _KOV_SRecFile file = continuous.File();
    long long before = fixtures::BytesReadSoFar();
    EXPECT_EQ(prober.ReadMovieDuration(&file, &decoder), 60060);
    // the header boxes alone
    EXPECT_LT(fixtures::BytesReadSoFar() - before, continuous.index / 20);

    _KOV_SStartTimeAnswer start;
    before = fixtures::BytesReadSoFar();
    EXPECT_EQ(prober.ReadMovieStartTime(&file, &decoder, &start), 60060);
    const long long startBytes = fixtures::BytesReadSoFar() - before;
    EXPECT_EQ(start.found, 1);
    // the header boxes and the data track's tables, not the whole index
    EXPECT_LT(startBytes, continuous.index / 2);

    file = linked.File();
    _KOV_SLinkAnswer link;
    before = fixtures::BytesReadSoFar();
    EXPECT_EQ(prober.ReadMovieLink(&file, &decoder, &link), 60060);
    const long long linkedBytes = fixtures::BytesReadSoFar() - before;
    EXPECT_EQ(link.linkFlag, 1);
    EXPECT_EQ(link.linkName, L"D:\\NORMAL\\A0001_20240105123300.mp4");
    EXPECT_EQ(link.linkOffset, 149 * 1001 / 30);
    EXPECT_LT(linkedBytes, 2 * (linked.index + linked.data));

    file = parking.File();
    before = fixtures::BytesReadSoFar();
    EXPECT_EQ(prober.ReadMovieLink(&file, &decoder, &link), 60060);
    const long long parkingBytes = fixtures::BytesReadSoFar() - before;
    EXPECT_EQ(link.linkFlag, 0);
    EXPECT_EQ(link.startFound, 1);
    EXPECT_LT(parkingBytes, 2 * (parking.index + parking.data));
    // the linked event stopped reading once its answer was known
    EXPECT_LT(linkedBytes, parkingBytes - parking.data / 2);
}

// A decoder whose movie comes from memory and whose reads fail from the
// moment it was opened on (a card pulled during the scan).
class PulledCardDecoder : public KOV_CDecoderFfmpeg {
public:
    explicit PulledCardDecoder(bool pulled) : m_pulled(pulled) {}
    int Open(const char* path, int streams) override {
        auto control = std::make_shared<test::MemoryMovieSource::Control>();
        const int slot = OpenSource(std::make_unique<test::MemoryMovieSource>(ReadFile(path), control), streams);
        if (m_pulled) control->failFrom = 0;
        return slot;
    }

private:
    bool m_pulled;
};

// A movie from memory whose media, before its index at the end, cannot be
// read (a card pulled once the probe read the boxes).
class PulledMediaSource : public KOV_IMovieSource {
public:
    PulledMediaSource(std::string bytes, int64_t indexAt) : m_bytes(std::move(bytes)), m_indexAt(indexAt) {}
    int Read(uint8_t* buffer, int size) override {
        if (m_at < m_indexAt) return AVERROR(EIO);
        const int n = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(m_bytes.size()) - m_at, 0, size));
        std::memcpy(buffer, m_bytes.data() + m_at, static_cast<size_t>(n));
        m_at += n;
        return n;
    }
    int64_t Seek(int64_t offset, int whence) override {
        if (whence == AVSEEK_SIZE) return static_cast<int64_t>(m_bytes.size());
        return m_at = (whence == SEEK_END   ? static_cast<int64_t>(m_bytes.size())
                       : whence == SEEK_CUR ? m_at
                                            : 0) +
                      offset;
    }

private:
    std::string m_bytes;
    int64_t m_indexAt;
    int64_t m_at = 0;
};

// A probe whose data scan ends on a failed read measured only the part read
// before it: the movie is left out as unreadable, never taken for a complete
// short movie; read through its boxes or through the decoder.
TEST(MovieProbes, AReadErrorDuringTheScanLeavesTheMovieOut) {
    const std::string path = fixtures::Movie("av");
    const int durationMs = fixtures::ReadFacts(path).durationMs;
    const int64_t indexAt = static_cast<int64_t>(fs::file_size(path)) - fixtures::IndexBytes(path);
    enum class Probe { StartTime, Link };
    for (const bool boxes : {true, false}) {
        for (const bool pulled : {false, true}) {
            for (const Probe probe : {Probe::StartTime, Probe::Link}) {
                SCOPED_TRACE(testing::Message()
                             << "boxes " << boxes << " pulled " << pulled << " probe " << static_cast<int>(probe));
                LeftOut leftOut;
                KOV_CRecProbe prober(leftOut, {}, {});
                prober.SetMovieSources([&](const char* moviePath) -> std::unique_ptr<KOV_IMovieSource> {
                    if (!boxes) return nullptr;
                    return std::make_unique<PulledMediaSource>(ReadFile(moviePath), pulled ? indexAt : 0);
                });
                PulledCardDecoder decoder(pulled);
                _KOV_SRecFile file;
                file.path = Wide(path);
                _KOV_SStartTimeAnswer start;
                _KOV_SLinkAnswer link;
                const int result = probe == Probe::StartTime ? prober.ReadMovieStartTime(&file, &decoder, &start)
                                                             : prober.ReadMovieLink(&file, &decoder, &link);
                EXPECT_EQ(result, pulled ? -1 : durationMs);
                if (pulled) {
                    ASSERT_EQ(leftOut.notes.size(), 1u);
                    EXPECT_EQ(leftOut.notes[0].reason, REC_LEFT_OUT_UNREADABLE);
                    EXPECT_EQ(leftOut.notes[0].why, "a read failed while its data was scanned");
                } else {
                    EXPECT_TRUE(leftOut.notes.empty());
                }
            }
        }
    }
}

// A movie source whose reads throw, as when memory runs out.
class ThrowingMovieSource : public KOV_IMovieSource {
public:
    int Read(uint8_t*, int) override { throw std::bad_alloc(); }
    int64_t Seek(int64_t offset, int whence) override { return whence == AVSEEK_SIZE ? 1 << 20 : offset; }
};

// Whatever reading a movie's boxes throws costs that movie alone: the probe
// leaves it out with the exception's text and answers, and the exception never
// reaches the day builder that probes the card's other movies.
TEST(MovieProbes, AnExceptionReadingTheBoxesLeavesThatMovieOut) {
    LeftOut leftOut;
    KOV_CRecProbe prober(leftOut, {}, {});
    prober.SetMovieSources([](const char*) { return std::make_unique<ThrowingMovieSource>(); });
    KOV_CDecoderFfmpeg decoder;
    _KOV_SRecFile file;
    file.path = Wide(fixtures::Movie("av"));
    _KOV_SStartTimeAnswer start;
    _KOV_SLinkAnswer link;
    EXPECT_EQ(prober.ReadMovieDuration(&file, &decoder), -1);
    EXPECT_EQ(prober.ReadMovieStartTime(&file, &decoder, &start), -1);
    EXPECT_EQ(prober.ReadMovieLink(&file, &decoder, &link), -1);
    ASSERT_EQ(leftOut.notes.size(), 3u);
    for (const LeftOut::Note& note : leftOut.notes) {
        EXPECT_EQ(note.path, file.path);
        EXPECT_EQ(note.why, "std::bad_alloc");
    }
}

// What the three probes answer about a movie, printed whole when two differ.
struct ProbeAnswers {
    int durationResult, startResult, linkResult, found, linkFlag, nameSeen, linkOffset;
    std::wstring linkName;
    bool operator==(const ProbeAnswers&) const = default;
};

// The three probes of a movie, each on its own, reading its boxes themselves
// or (boxes false) asking the decoder; the files they left out in `leftOut`.
ProbeAnswers ProbeAll(const std::string& path, bool boxes, LeftOut* leftOut) {
    KOV_CRecProbe prober(*leftOut, {}, {});
    if (!boxes) prober.SetMovieSources([](const char*) { return std::unique_ptr<KOV_IMovieSource>(); });
    KOV_CDecoderFfmpeg decoder;
    _KOV_SRecFile file;
    file.path = Wide(path);
    _KOV_SStartTimeAnswer start;
    _KOV_SLinkAnswer link;
    ProbeAnswers a{};
    a.durationResult = prober.ReadMovieDuration(&file, &decoder);
    a.startResult = prober.ReadMovieStartTime(&file, &decoder, &start);
    a.linkResult = prober.ReadMovieLink(&file, &decoder, &link);
    a.found = start.found;
    a.linkFlag = link.linkFlag;
    a.nameSeen = link.nameSeen;
    a.linkOffset = link.linkOffset;
    a.linkName = link.linkName;
    return a;
}

void PrintTo(const ProbeAnswers& a, std::ostream* out) {
    *out << "{duration " << a.durationResult << ", start " << a.startResult << " found " << a.found << ", link "
         << a.linkResult << " flag " << a.linkFlag << " name seen " << a.nameSeen << " offset " << a.linkOffset
         << " name " << testing::PrintToString(a.linkName) << "}";
}

// Whether a movie's boxes are read by the probe itself or, laid out
// otherwise (fragmented, cut, empty), by the decoder, every probe answers
// what the decoder alone answers: for whole movies and for damaged ones,
// whose data frames name the movie itself or a continuous file it follows.
TEST(MovieProbes, ReadingTheBoxesAnswersWhatTheDecoderAnswers) {
    auto probe = [](const std::string& path, bool boxes) {
        LeftOut leftOut;
        return ProbeAll(path, boxes, &leftOut);
    };
    // A movie whose first frames name the continuous file it follows, whole
    // or damaged as the generator damages its presets.
    auto linked = [](const std::string& damage) {
        std::vector<std::string> options{"--fname", "D:\\NORMAL\\A0001_20240105123300.mp4", "--link-frames", "20"};
        if (!damage.empty()) options.insert(options.end(), {"--damage", damage});
        return options;
    };
    const struct {
        std::string file;
        std::vector<std::string> options;
    } kMovies[] = {
        {"av.mp4", {"--preset", "av"}},
        {"data.mp4", {"--preset", "data"}},
        {"audioonly.mp4", {"--preset", "audioonly"}},
        {"fps1.mp4", {"--preset", "fps1"}},
        {"frag.mp4", {"--preset", "frag"}},
        {"trunc.mp4", {"--preset", "trunc"}},
        {"noindex.mp4", {"--preset", "noindex"}},
        {"zero.mp4", {"--preset", "zero"}},
        {"hollow.mp4", {"--preset", "hollow"}},
        {"blank.mp4", {"--preset", "blank"}},
        {"boxesLinked.mp4", linked("")},
        {"boxesLinkedFrag.mp4", linked("frag")},
        {"boxesLinkedTrunc.mp4", linked("trunc")},
        {"boxesLinkedNoindex.mp4", linked("noindex")},
    };
    for (const auto& movie : kMovies) {
        const std::string path = fixtures::MakeMovie(movie.file, movie.options);
        SCOPED_TRACE(path);
        EXPECT_EQ(probe(path, true), probe(path, false));
    }
}

// A movie header alone (the tables of its one picture track claim 4,294,967,295
// samples, an erased card's value, and hold no picture), and a movie of sound
// alone, have nothing to show: every probe leaves them out as damaged,
// whether it reads the boxes itself or asks the decoder, and never lists the
// header's claimed second. A movie whose media bytes are all zero places its
// pictures inside the file: the probes cannot tell cheaply that none
// decodes, and list it.
TEST(MovieProbes, AMovieWithNothingToShowIsLeftOutAsDamaged) {
    const struct {
        const char* preset;
        bool leftOut;
    } movies[] = {{"hollow", true}, {"audioonly", true}, {"blank", false}};
    for (const auto& movie : movies) {
        const std::string path = fixtures::Movie(movie.preset);
        const int listed = movie.leftOut ? -1 : fixtures::ReadFacts(path).durationMs;
        for (const bool boxes : {true, false}) {
            SCOPED_TRACE(testing::Message() << movie.preset << (boxes ? ", boxes" : ", decoder"));
            LeftOut leftOut;
            const ProbeAnswers a = ProbeAll(path, boxes, &leftOut);
            EXPECT_EQ(a.durationResult, listed);
            EXPECT_EQ(a.startResult, listed);
            EXPECT_EQ(a.linkResult, listed);
            ASSERT_EQ(leftOut.notes.size(), movie.leftOut ? 3u : 0u);
            for (const LeftOut::Note& note : leftOut.notes) {
                EXPECT_EQ(note.path, Wide(path));
                EXPECT_EQ(note.reason, REC_LEFT_OUT_DAMAGED);
            }
        }
    }
}

}  // namespace
