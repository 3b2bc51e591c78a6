/*
 * Checks ReadMovieBoxes and ReadMovieBoxSample from two sides. Generated fixture movies are read
 * both by the box reader and by the decoder or libavformat, and the two accounts must agree. Tiny
 * movies assembled in memory as strings then carry one chosen contradiction each, and the result
 * code and the damage text are compared with what that contradiction should give. In both halves
 * the facts are filled first, and their sample entries are then passed back with a movie source to
 * fetch the bytes. The box builders nest by returning strings, so a parent's size follows from its
 * finished children.
 */
#include "recording/movieBoxes.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/movieFixture.h"
#include "playback/decoderFfmpeg.h"
#include "playback/memoryMovieSource.h"
#include "testSupport.h"

namespace {

// Counts the bytes read through a movie file.
class CountingMovieFile : public KOV_IMovieSource {
public:
    // The open can fail and leave a null file. Read and Seek use it without a test, so a caller
    // checks Opened() first.
    explicit CountingMovieFile(const std::string& path) : m_file(OpenMovieFile(path.c_str())) {}
    bool Opened() const { return m_file != nullptr; }
    int Read(uint8_t* buffer, int size) override {
        const int read = m_file->Read(buffer, size);
        // Only a positive result is a byte count; adding an error code or an end marker would
        // falsify the total.
        if (read > 0) bytes += read;
        return read;
    }
    // Moving the position costs nothing in the count, so a reader that skips over a table is seen
    // to read less than one that reads through it.
    int64_t Seek(int64_t offset, int whence) override { return m_file->Seek(offset, whence); }
    long long bytes = 0;

private:
    std::unique_ptr<KOV_IMovieSource> m_file;
};

// The three values of an index entry that a box sample is compared with: the place in the file,
// the length in bytes, and the time already converted to milliseconds.
struct IndexedSample {
    int64_t pos;
    int size;
    int timeMs;
};

// The data stream's samples as the demultiplexer indexes them.
std::vector<IndexedSample> DemuxedDataSamples(const std::string& path) {
    std::vector<IndexedSample> out;
    AVFormatContext* format = nullptr;
    // On failure libavformat frees the context itself, so returning here leaves nothing to close.
    // The caller gets an empty list, the same as for a movie without a data stream.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
    int index = av_find_best_stream(format, AVMEDIA_TYPE_DATA, -1, -1, nullptr, 0);
    // A timed text track may be exposed as a subtitle stream instead of a data stream, so that
    // type is tried when the first search gives a negative index.
    if (index < 0) index = av_find_best_stream(format, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    if (index >= 0) {
        AVStream* stream = format->streams[index];
        for (int i = 0; i < avformat_index_get_entries_count(stream); ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(stream, i);
            // The packet carries timestamps only and owns no buffer, so it needs no unref. It
            // exists because the decoder's own conversion takes a packet; using that conversion
            // makes the expected times the decoder's, not a second calculation of this test.
            AVPacket packet{};
            packet.dts = packet.pts = e->timestamp;
            out.push_back({e->pos, e->size, KOV_CDecoderFfmpeg::GetDataTimeMs(stream, &packet)});
        }
    }
    // Closing frees the stream and its index entries, which is why the values were copied out in
    // the loop.
    avformat_close_input(&format);
    return out;
}

// Opens, asks and closes within one call, so no decoder stays open on the file. The info starts
// zeroed and the slot goes to GetInfo as Open returned it, without a check.
_KOV_SMovieInfo DecoderInfo(const std::string& path) {
    KOV_CDecoderFfmpeg decoder;
    const int slot = decoder.Open(path.c_str(), DECODER_STREAM_ALL);
    _KOV_SMovieInfo info{};
    decoder.GetInfo(slot, &info);
    decoder.Close();
    return info;
}

int DecoderDurationMs(const std::string& path) { return DecoderInfo(path).durationMs; }

// The boxes tell what the decoder tells of the same movie: its length,
// whether it has a picture to show, and its data samples' places, sizes and
// times.
TEST(MovieBoxes, TellWhatTheDecoderTells) {
    for (const char* preset :
         {"av", "data", "noaudio", "audioonly", "fps1", "fps25", "shortaudio", "bigaudio", "trunc", "blank"}) {
        SCOPED_TRACE(preset);
        const std::string path = fixtures::Movie(preset);
        auto source = OpenMovieFile(path.c_str());
        ASSERT_TRUE(source);
        _KOV_SMovieBoxFacts facts;
        // The second argument asks for the list of data samples; with false only the other facts
        // are gathered, as the case with 0 listed samples below shows.
        ASSERT_EQ(ReadMovieBoxes(*source, true, &facts), MovieBoxesRead::Read);
        const _KOV_SMovieInfo info = DecoderInfo(path);
        EXPECT_EQ(facts.durationMs, info.durationMs);
        EXPECT_EQ(facts.noPicture, info.noPicture);
        const std::vector<IndexedSample> expected = DemuxedDataSamples(path);
        // This must stop the test on a mismatch: the loop runs to the expected size and indexes
        // the facts' list with the same counter.
        ASSERT_EQ(facts.dataSamples.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const _KOV_SMovieBoxSample& got = facts.dataSamples[i];
            // Asserting inside the loop ends at the first wrong sample. One shifted offset would
            // otherwise be reported again for each sample after it.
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
    // 1800 frames make the minute at 30 frames a second, and the movie has one data sample for
    // each frame, hence the 1800 listed below.
    const std::string path = fixtures::MakeMovie("boxesMinute.mp4", {"--frames", "1800", "--size", "160x120"});
    const long long index = fixtures::IndexBytes(path);
    // The limits below are fractions of the index, while the header boxes have a roughly fixed
    // size. With a very small index those headers alone could pass a twentieth of it.
    ASSERT_GT(index, 30000);
    // Each case gives the samples argument, the number of samples then listed and the limit of
    // bytes read. For an index of 40000 bytes the limits are 16000 with samples and 2000 without;
    // the multiplication comes before the division so that the integer result is not cut to 0.
    const struct {
        bool samples;
        size_t listed;
        long long most;
    } cases[] = {{true, 1800, index * 2 / 5}, {false, 0, index / 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        // A new source for each case starts the byte count at 0, so the first read does not weigh
        // on the second limit.
        CountingMovieFile source(path);
        ASSERT_TRUE(source.Opened());
        _KOV_SMovieBoxFacts facts;
        ASSERT_EQ(ReadMovieBoxes(source, c.samples, &facts), MovieBoxesRead::Read);
        EXPECT_EQ(facts.durationMs, DecoderDurationMs(path));
        EXPECT_EQ(facts.dataSamples.size(), c.listed);
        EXPECT_LT(source.bytes, c.most) << "of an index of " << index;
    }
}

// Fragmented, cut before the index, empty or no movie at all: the decoder's
// to read (and to refuse).
TEST(MovieBoxes, LeaveOtherLayoutsToTheDecoder) {
    const TempFolder temp("travisk-boxes-");
    std::vector<std::string> paths;
    for (const char* preset : {"frag", "noindex", "zero"}) paths.push_back(fixtures::Movie(preset));
    paths.push_back((temp.Path() / "notAMovie.mp4").string());
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before it is opened below. Read as a box, its first four bytes give a size of 0x01010101, or
    // 16843009, far more than the 5000 bytes there are.
    std::ofstream(paths.back(), std::ios::binary) << std::string(5000, '\x01');
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto source = OpenMovieFile(path.c_str());
        // Even the empty file has to open. The refusal is expected from reading the boxes, not
        // from opening, and only the missing file after the loop yields no source.
        ASSERT_TRUE(source);
        _KOV_SMovieBoxFacts facts;
        EXPECT_EQ(ReadMovieBoxes(*source, true, &facts), MovieBoxesRead::OtherLayout);
    }
    EXPECT_FALSE(OpenMovieFile((temp.Path() / "noSuchFile.mp4").c_str()));
}

// An index first and half the media after it: the samples past the file's
// end end the data; a file cut shorter since its boxes were read fails.
TEST(MovieBoxes, ASampleBeyondTheEndEndsTheDataAndAShrunkFileFails) {
    const std::string path = fixtures::Movie("trunc");
    auto source = OpenMovieFile(path.c_str());
    ASSERT_TRUE(source);
    _KOV_SMovieBoxFacts facts;
    ASSERT_EQ(ReadMovieBoxes(*source, true, &facts), MovieBoxesRead::Read);
    ASSERT_FALSE(facts.dataSamples.empty());
    std::string bytes;
    EXPECT_EQ(ReadMovieBoxSample(*source, facts, facts.dataSamples.front(), &bytes), MovieSampleRead::Read);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(facts.dataSamples.front().size));
    // The index was written whole, so the last sample is still listed although its bytes lie
    // beyond the cut. Reaching past the known end is an ordinary end of data.
    EXPECT_EQ(ReadMovieBoxSample(*source, facts, facts.dataSamples.back(), &bytes), MovieSampleRead::End);
    _KOV_SMovieBoxFacts grown = facts;
    // The facts now claim one byte more than the file has, as if it had lost its last byte after
    // the boxes were read. Sample and source are the same as in the check above; the remembered
    // size alone turns End into Failed.
    grown.fileSize += 1;
    EXPECT_EQ(ReadMovieBoxSample(*source, grown, facts.dataSamples.back(), &bytes), MovieSampleRead::Failed);
}

// ---- Damaged indexes: tiny movies written box by box -------------------------

constexpr uint32_t kMost = 0xFFFFFFFF;

// Writes the most significant byte first, as the movie format stores numbers, whatever the byte
// order of the machine. 512 becomes 00 00 02 00.
std::string BoxWord(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string BoxLong(uint64_t v) { return BoxWord(static_cast<uint32_t>(v >> 32)) + BoxWord(static_cast<uint32_t>(v)); }
// The size word counts its own four bytes and the four of the type besides the body: "helloworld"
// gives 18. The type must be exactly four characters, as its length is taken to be 4 and not
// measured.
std::string TinyBox(const char* type, const std::string& body) {
    return BoxWord(static_cast<uint32_t>(8 + body.size())) + type + body;
}
// A box with a version and flags (all 0) before its body.
std::string TinyFullBox(const char* type, const std::string& body) { return TinyBox(type, BoxWord(0) + body); }
// Each row gives a number of samples and the ticks each of them lasts. {{2, 500}} places two
// samples at 0 and 500 and ends at 1000.
std::string TinyStts(const std::vector<std::pair<uint32_t, uint32_t>>& rows) {
    std::string body = BoxWord(static_cast<uint32_t>(rows.size()));
    for (const auto& [count, delta] : rows) body += BoxWord(count) + BoxWord(delta);
    return TinyFullBox("stts", body);
}
// The movie header and the media header begin alike in version 0: two dates, the ticks per second
// and the duration. The padding stands for the fields after these, 80 bytes in mvhd and 4 in mdhd.
std::string TinyHeader(const char* type, uint32_t timescale, uint32_t duration, size_t padding) {
    return TinyFullBox(type,
                       BoxWord(0) + BoxWord(0) + BoxWord(timescale) + BoxWord(duration) + std::string(padding, '\0'));
}
std::string TinyTrack(const char* handler, const std::string& mdhd, const std::string& tables) {
    // The 13 zero bytes are the twelve reserved ones and the end of an empty name. The handler's
    // four characters decide which kind of track this is, "vide" or "text" here.
    const std::string hdlr = TinyFullBox("hdlr", BoxWord(0) + handler + std::string(13, '\0'));
    return TinyBox("trak", TinyBox("mdia", mdhd + hdlr + TinyBox("minf", TinyBox("stbl", tables))));
}

// A second of picture (two frames) and a data track of two 5-byte samples in
// one chunk at the start of the media; each table can be given otherwise.
struct TinyMovie {
    // An 8-byte header, two brands of 4 bytes and a version word of 4. The cases that rearrange a
    // finished movie split it at this place, so it must follow any change to the ftyp built in
    // Bytes().
    static constexpr size_t kFtypBytes = 20;
    std::string mvhd = TinyHeader("mvhd", 1000, 1000, 80);
    std::string pictureMdhd = TinyHeader("mdhd", 1000, 1000, 4);
    std::string pictureStts = TinyStts({{2, 500}});
    std::string dataStts = TinyStts({{2, 500}});
    // One run of chunks: from chunk 1 on, two samples to a chunk, using description 1.
    std::string dataStsc = TinyFullBox("stsc", BoxWord(1) + BoxWord(1) + BoxWord(2) + BoxWord(1));
    // The first word is a size common to all samples; 0 means that a list follows, here of two
    // sizes of 5 bytes. Cases that put a size there need no list, so a huge count still fits in a
    // short box.
    std::string dataStsz = TinyFullBox("stsz", BoxWord(0) + BoxWord(2) + BoxWord(5) + BoxWord(5));
    std::string dataOffsets;  // empty: one chunk at the media's start
    std::string moreTracks;   // after the two
    // The picture track's sizes and chunks (none: where its pictures lie is
    // not told) from the media's start.
    std::function<std::string(uint32_t mediaAt)> pictureChunks = [](uint32_t) { return std::string(); };

    // Builds the index for media starting at the given file offset. Chunk offsets count from the
    // start of the file, so they depend on how long this very box is; Bytes() resolves that by
    // calling it twice.
    std::string Moov(uint32_t mediaAt) const {
        const std::string offsets =
            dataOffsets.empty() ? TinyFullBox("stco", BoxWord(1) + BoxWord(mediaAt)) : dataOffsets;
        return TinyBox(
            "moov", mvhd + TinyTrack("vide", pictureMdhd, pictureStts + pictureChunks(mediaAt)) +
                        TinyTrack("text", TinyHeader("mdhd", 1000, 1000, 4), dataStts + dataStsc + dataStsz + offsets) +
                        moreTracks);
    }
    std::string Bytes() const {
        const std::string ftyp = TinyBox("ftyp", "isom" + BoxWord(512) + "isom");  // kFtypBytes
        // The first build, with offset 0, only measures. An offset takes four bytes whatever its
        // value, so the second build has the same length, and anything returned by pictureChunks
        // must keep to that too. The 8 skips the header of the mdat box, so the offset points at
        // the "h" of "helloworld".
        const size_t mediaAt = ftyp.size() + Moov(0).size() + 8;
        return ftyp + Moov(static_cast<uint32_t>(mediaAt)) + TinyBox("mdat", "helloworld");
    }
};

// Always asks for the data samples, so their tables are checked in each tiny movie. The source
// lives only for this call; a test that goes on to fetch a sample opens its own over the same
// bytes.
MovieBoxesRead ReadTinyMovie(const std::string& bytes, _KOV_SMovieBoxFacts* facts, std::string* damage = nullptr) {
    test::MemoryMovieSource source(bytes);
    return ReadMovieBoxes(source, true, facts, damage);
}

// The other cases rely on this one: it shows that the unchanged movie is accepted, so a refusal
// elsewhere comes from the one table that was changed.
TEST(MovieBoxesDamaged, TheTinyMovieIsRead) {
    const std::string bytes = TinyMovie{}.Bytes();
    _KOV_SMovieBoxFacts facts;
    ASSERT_EQ(ReadTinyMovie(bytes, &facts), MovieBoxesRead::Read);
    EXPECT_EQ(facts.durationMs, 1000);
    ASSERT_EQ(facts.dataSamples.size(), 2u);
    // The first sample lasts 500 ticks at 1000 ticks a second, so the second starts at 500 ms.
    EXPECT_EQ(facts.dataSamples[1].timeMs, 500);
    test::MemoryMovieSource source(bytes);
    std::string sample;
    EXPECT_EQ(ReadMovieBoxSample(source, facts, facts.dataSamples[1], &sample), MovieSampleRead::Read);
    EXPECT_EQ(sample, "world");
}

// One row of the damage table. The movie is a function rather than a string, so the larger ones
// are built only when their row is run.
struct TinyDamage {
    const char* what;
    std::function<std::string()> bytes;
    MovieBoxesRead read;
    // Searched for as a part of the text, so an empty string accepts any wording.
    const char* damage;  // what the damage text names
};

TinyMovie TinyMovieWith(const std::function<void(TinyMovie&)>& change) {
    TinyMovie movie;
    change(movie);
    return movie;
}

// A picture track that lists no samples, or whose chunks all start at or
// past the file's end, has nothing to show; one with a chunk inside the file
// has. One that claims more samples than the file has bytes contradicts the
// file: its index is damaged, and the decoder has its say.
TEST(MovieBoxes, TellAMovieThatPlacesNoPictureInsideTheFile) {
    // Makes a builder for the picture track's sizes and chunk offsets. The offsets are given
    // relative to the media because its place is known only when the movie is put together. The
    // inner function copies both arguments, as it is called after this one has returned.
    const auto chunks = [](uint32_t count, std::vector<int64_t> fromMedia) {
        return [count, fromMedia](uint32_t mediaAt) {
            std::string offsets = BoxWord(static_cast<uint32_t>(fromMedia.size()));
            // The media holds 10 bytes and is the last thing in the file, so a distance of 5 lies
            // inside it, while 1000 and 2000 lie past the end.
            for (int64_t at : fromMedia) offsets += BoxWord(static_cast<uint32_t>(mediaAt + at));
            // A common size of 1 lets the count be any number without a list of sizes, so the box
            // stays well formed and only its claim can be at odds with the file.
            return TinyFullBox("stsz", BoxWord(1) + BoxWord(count)) + TinyFullBox("stco", offsets);
        };
    };
    const struct {
        const char* what;
        std::function<std::string(uint32_t)> pictureChunks;
        MovieBoxesRead read;
        bool noPicture;
    } cases[] = {
        {"where its pictures lie not told", [](uint32_t) { return std::string(); }, MovieBoxesRead::Read, false},
        {"a chunk in the media", chunks(2, {0}), MovieBoxesRead::Read, false},
        {"a chunk past the end and one in the media", chunks(2, {1000, 5}), MovieBoxesRead::Read, false},
        {"chunks past the end", chunks(2, {1000, 2000}), MovieBoxesRead::Read, true},
        {"no chunk", chunks(2, {}), MovieBoxesRead::Read, true},
        {"no samples", chunks(0, {0}), MovieBoxesRead::Read, true},
        {"4294967295 samples", chunks(kMost, {0}), MovieBoxesRead::Damaged, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = TinyMovieWith([&](TinyMovie& m) { m.pictureChunks = c.pictureChunks; }).Bytes();
        _KOV_SMovieBoxFacts facts;
        std::string damage;
        ASSERT_EQ(ReadTinyMovie(bytes, &facts, &damage), c.read) << damage;
        // The picture flag is compared only after a successful read; for the damaged case the text
        // has to name the track and the count.
        if (c.read == MovieBoxesRead::Read) EXPECT_EQ(facts.noPicture, c.noPicture);
        else EXPECT_NE(damage.find("picture track claims 4294967295 samples"), std::string::npos) << damage;
    }
}

// Counts and sizes the bytes cannot hold, sums and places past 63 bits, boxes
// past their parent's end: each movie is refused (the decoder then has its
// say), as damaged when its index contradicts itself or the file, and never
// costs more memory than its bytes. A movie cut or laid out before its index
// is no damage of the index: the decoder tells what it is.
TEST(MovieBoxesDamaged, EachIsRefusedCleanly) {
    // Puts off both the change and the assembly until the row runs. A changed table is put
    // together with correct parent sizes, so the fault stays where it was planted.
    const auto movie = [](const std::function<void(TinyMovie&)>& change) {
        return [change] { return TinyMovieWith(change).Bytes(); };
    };
    // Works on the finished bytes instead, for faults that no table can express: something before
    // the index, or a movie that stops within it.
    const auto cut = [](const std::function<std::string(std::string)>& damage) {
        return [damage] { return damage(TinyMovie{}.Bytes()); };
    };
    const TinyDamage cases[] = {
        {"4294967295 samples of one byte", movie([](TinyMovie& m) {
             // The size table needs no list for a common size, and the time table is raised to the
             // same count. The two agree with each other, which leaves the length of the file as
             // what they contradict.
             m.dataStsz = TinyFullBox("stsz", BoxWord(1) + BoxWord(kMost));
             m.dataStts = TinyStts({{kMost, 1}});
         }),
         MovieBoxesRead::Damaged, "4294967295 samples"},
        {"4294967295 samples of one byte in two time rows", movie([](TinyMovie& m) {
             m.dataStsz = TinyFullBox("stsz", BoxWord(1) + BoxWord(kMost));
             // 2147483648 and 2147483647 add up to 4294967295, so the total still matches the size
             // table when it is gathered over several rows.
             m.dataStts = TinyStts({{0x80000000, 1}, {0x7FFFFFFF, 1}});
         }),
         MovieBoxesRead::Damaged, "4294967295 samples"},
        {"stsz sizes past its box",
         movie([](TinyMovie& m) { m.dataStsz = TinyFullBox("stsz", BoxWord(0) + BoxWord(kMost) + BoxWord(5)); }),
         MovieBoxesRead::Damaged, "'stsz'"},
        {"stts rows past its box",
         movie([](TinyMovie& m) { m.dataStts = TinyFullBox("stts", BoxWord(kMost) + BoxWord(2) + BoxWord(500)); }),
         MovieBoxesRead::Damaged, "'stts'"},
        {"picture stts rows past its box",
         movie([](TinyMovie& m) { m.pictureStts = TinyFullBox("stts", BoxWord(kMost) + BoxWord(2) + BoxWord(500)); }),
         MovieBoxesRead::Damaged, "'stts'"},
        {"count times delta past 63 bits", movie([](TinyMovie& m) {
             // 4294967295 squared is just under 2^64, so a single row already passes the signed
             // 64-bit range.
             m.pictureStts = TinyStts({{kMost, kMost}});
         }),
         MovieBoxesRead::Damaged, "63 bits"},
        {"a sum of times past 63 bits", movie([](TinyMovie& m) {
             // Each row alone gives 2^63 - 2^31 and still fits; only adding the second goes over.
             // This tests the sum, where the case above tests the product.
             m.pictureStts = TinyStts({{0x80000000, kMost}, {0x80000000, kMost}});
         }),
         MovieBoxesRead::Damaged, "63 bits"},
        {"a data sample's time past 2^31 ms", movie([](TinyMovie& m) {
             // The first sample starts at 0 and the second at 4294967295 ticks, which at 1000
             // ticks a second is as many milliseconds and more than 2147483648.
             m.dataStts = TinyStts({{1, kMost}, {1, kMost}});
         }),
         MovieBoxesRead::Damaged, "2^31 ms"},
        {"stco chunks past its box",
         movie([](TinyMovie& m) { m.dataOffsets = TinyFullBox("stco", BoxWord(kMost) + BoxWord(0)); }),
         MovieBoxesRead::Damaged, "'stco'"},
        {"co64 chunks past its box",
         movie([](TinyMovie& m) { m.dataOffsets = TinyFullBox("co64", BoxWord(kMost) + BoxLong(0)); }),
         MovieBoxesRead::Damaged, "'co64'"},
        {"a co64 chunk past 63 bits",
         movie([](TinyMovie& m) { m.dataOffsets = TinyFullBox("co64", BoxWord(1) + BoxLong(0xFFFFFFFFFFFFFFF0)); }),
         MovieBoxesRead::Damaged, "'co64'"},
        {"a co64 chunk whose samples run past 63 bits",
         movie([](TinyMovie& m) { m.dataOffsets = TinyFullBox("co64", BoxWord(1) + BoxLong(0x7FFFFFFFFFFFFFFD)); }),
         MovieBoxesRead::Damaged, "'co64'"},
        {"stsc runs past its box", movie([](TinyMovie& m) {
             m.dataStsc = TinyFullBox("stsc", BoxWord(kMost) + BoxWord(1) + BoxWord(2) + BoxWord(1));
         }),
         MovieBoxesRead::Damaged, "'stsc'"},
        {"stsc naming a chunk that is not there", movie([](TinyMovie& m) {
             // The only run starts at chunk 4294967295, while the offsets list a single chunk.
             m.dataStsc = TinyFullBox("stsc", BoxWord(1) + BoxWord(kMost) + BoxWord(2) + BoxWord(1));
         }),
         MovieBoxesRead::Damaged, "'stsc'"},
        {"stsc placing too few samples", movie([](TinyMovie& m) {
             // One chunk of one sample places only the first of the two samples that the size
             // table counts.
             m.dataStsc = TinyFullBox("stsc", BoxWord(1) + BoxWord(1) + BoxWord(1) + BoxWord(1));
         }),
         MovieBoxesRead::Damaged, "'stsc'"},
        // runs of no samples over every chunk: the loops end with the tables
        {"stsc runs of no samples", movie([](TinyMovie& m) {
             // 60000 offsets of four bytes fill the 240000 bytes exactly, so the offset box is
             // sound in itself and the runs are what fails.
             m.dataOffsets = TinyFullBox("stco", BoxWord(60000) + std::string(240000, '\0'));
             m.dataStsc = TinyFullBox("stsc", BoxWord(1) + BoxWord(1) + BoxWord(0) + BoxWord(1));
         }),
         MovieBoxesRead::Damaged, "'stsc'"},
        {"a data sample of 4 GB",
         movie([](TinyMovie& m) { m.dataStsz = TinyFullBox("stsz", BoxWord(kMost) + BoxWord(2)); }),
         MovieBoxesRead::Damaged, "4294967295 bytes"},
        {"a length past 2^63 ms", movie([](TinyMovie& m) {
             // version 1: 64-bit times; no table of times to cut the length
             m.pictureMdhd = TinyBox(
                 "mdhd", BoxWord(1u << 24) + BoxLong(0) + BoxLong(0) + BoxWord(1) + BoxLong(1ull << 62) + BoxWord(0));
             // The header's 2^62 ticks at one tick a second are left to give the length, and
             // turning seconds into milliseconds multiplies them by 1000.
             m.pictureStts.clear();
         }),
         MovieBoxesRead::Damaged, "2^63 ms"},
        {"a 64-bit box size past 63 bits in the index", movie([](TinyMovie& m) {
             // A size word of 1 says that the real size follows the type as a 64-bit number. All
             // bits set cannot be held as a positive signed value.
             m.moreTracks = BoxWord(1) + "trak" + BoxLong(0xFFFFFFFFFFFFFFFF) + std::string(8, '\0');
         }),
         MovieBoxesRead::Damaged, "'trak'"},
        {"a 64-bit box size that overflows the file offset", movie([](TinyMovie& m) {
             // This size does fit in 63 bits, but the box does not start at offset 0, so start
             // plus size goes over.
             m.moreTracks = BoxWord(1) + "trak" + BoxLong(0x7FFFFFFFFFFFFFFF) + std::string(8, '\0');
         }),
         MovieBoxesRead::Damaged, "'trak'"},
        {"a 64-bit box size smaller than its header",
         movie([](TinyMovie& m) { m.moreTracks = BoxWord(1) + "trak" + BoxLong(8) + std::string(8, '\0'); }),
         MovieBoxesRead::Damaged, "'trak'"},
        {"a 64-bit size cut off", movie([](TinyMovie& m) { m.moreTracks = BoxWord(1) + "free"; }),
         MovieBoxesRead::Damaged, "'free'"},
        {"a box past its parent's end", movie([](TinyMovie& m) {
             // The box really takes 28 bytes, and the size of the stbl around it is computed from
             // those, so 4000 reaches far past the parent.
             m.dataStsc = BoxWord(4000) + "stsc" + BoxWord(0) + BoxWord(1) + BoxWord(1) + BoxWord(2) + BoxWord(1);
         }),
         MovieBoxesRead::Damaged, "'stsc'"},
        {"a box smaller than its header", movie([](TinyMovie& m) { m.moreTracks = BoxWord(4) + "free"; }),
         MovieBoxesRead::Damaged, "'free'"},
        {"a handler box cut short",
         movie([](TinyMovie& m) { m.moreTracks = TinyBox("trak", TinyBox("mdia", TinyFullBox("hdlr", "vi"))); }),
         MovieBoxesRead::Damaged, "'hdlr'"},
        {"a media header cut short", movie([](TinyMovie& m) { m.pictureMdhd = TinyFullBox("mdhd", BoxWord(0)); }),
         MovieBoxesRead::Damaged, "'mdhd'"},
        {"an edit list past its box", movie([](TinyMovie& m) {
             // The list claims 4294967295 entries and holds the 12 bytes of one.
             m.moreTracks = TinyBox(
                 "trak", TinyBox("edts", TinyFullBox("elst", BoxWord(kMost) + BoxWord(0) + BoxWord(0) + BoxWord(0))));
         }),
         MovieBoxesRead::Damaged, "'elst'"},
        {"an empty time-to-sample box", movie([](TinyMovie& m) { m.dataStts = TinyBox("stts", ""); }),
         MovieBoxesRead::Damaged, "'stts'"},
        // a zero size runs to the parent's end: the data track's offsets
        // swallow the tracks after them
        {"a zero-size box in the index", movie([](TinyMovie& m) {
             m.dataStsc = BoxWord(0) + "stsc" + BoxWord(0) + BoxWord(1) + BoxWord(1) + BoxWord(2) + BoxWord(1);
         }),
         MovieBoxesRead::Damaged, ""},
        {"many empty tracks", movie([](TinyMovie& m) {
             // Each empty track is a bare 8-byte header, so this adds 800000 bytes of well-formed
             // boxes. The answer is another layout and not damage, although the two usual tracks
             // are there.
             for (int i = 0; i < 100000; ++i) m.moreTracks += TinyBox("trak", "");
         }),
         MovieBoxesRead::OtherLayout, ""},
        {"a 64-bit box size past the end before the index", cut([](std::string b) {
             // Only the ftyp is kept, and the media box after it claims to run past the end, so no
             // index can be reached.
             return b.substr(0, TinyMovie::kFtypBytes) + BoxWord(1) + "mdat" + BoxLong(0x7FFFFFFFFFFFFFFF);
         }),
         MovieBoxesRead::OtherLayout, ""},
        {"a zero-size media box before the index", cut([](std::string b) {
             // A size of 0 at the top level runs to the end of the file, so the index that follows
             // counts as part of the media.
             return b.substr(0, TinyMovie::kFtypBytes) + BoxWord(0) + "mdat" + b.substr(TinyMovie::kFtypBytes);
         }),
         MovieBoxesRead::OtherLayout, ""},
        {"cut inside its index", cut([](std::string b) { return b.substr(0, b.size() / 2); }),
         MovieBoxesRead::OtherLayout, ""},
    };
    for (const TinyDamage& c : cases) {
        SCOPED_TRACE(c.what);
        _KOV_SMovieBoxFacts facts;
        // A starting text that no case expects shows that the reader clears it when there is no
        // damage to tell, instead of leaving it as it was.
        std::string damage = "unchanged";
        const MovieBoxesRead read = ReadTinyMovie(c.bytes(), &facts, &damage);
        EXPECT_EQ(read, c.read) << damage;
        if (c.read == MovieBoxesRead::Damaged) EXPECT_NE(damage.find(c.damage), std::string::npos) << damage;
        else EXPECT_EQ(damage, "");
    }
}

// A data sample the file cannot hold is not given its claimed room: the file
// ends inside it.
TEST(MovieBoxesDamaged, ASampleLargerThanTheFileIsNotGivenRoom) {
    const std::string bytes = TinyMovieWith([](TinyMovie& m) {
                                  // The second sample claims 1 GB where only the 5 bytes of
                                  // "world" remain. The index is still accepted, as its tables
                                  // agree on two samples and the chunk starts inside the file.
                                  m.dataStsz =
                                      TinyFullBox("stsz", BoxWord(0) + BoxWord(2) + BoxWord(5) + BoxWord(1u << 30));
                              }).Bytes();
    _KOV_SMovieBoxFacts facts;
    ASSERT_EQ(ReadTinyMovie(bytes, &facts), MovieBoxesRead::Read);
    ASSERT_EQ(facts.dataSamples.size(), 2u);
    test::MemoryMovieSource source(bytes);
    std::string sample;
    EXPECT_EQ(ReadMovieBoxSample(source, facts, facts.dataSamples[0], &sample), MovieSampleRead::Read);
    EXPECT_EQ(ReadMovieBoxSample(source, facts, facts.dataSamples[1], &sample), MovieSampleRead::End);
    // The capacity shows whether memory was reserved for the claim: under 1 MB is allowed, against
    // the 1 GB a reader trusting the size would take.
    EXPECT_LT(sample.capacity(), 1u << 20);
}

}  // namespace
