#include "recording/movieBoxes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "runtime/diagLog.h"

namespace {

// Tables larger than this are no recorder's: such a movie goes to the decoder.
constexpr int64_t kMaxTableBytes = 16 << 20;
// Nor is a data track of more samples than such a table lists, whether or not
// its sizes are listed one by one.
constexpr uint32_t kMaxDataSamples = kMaxTableBytes / 4;
// A picture track's chunk table is read for where its pictures lie only
// while it is this small (a header alone, a movie of a few chunks): a
// recorder's minute lists a chunk a picture, most of the rest of the index.
constexpr int64_t kMaxPictureChunkTableBytes = 256;
// What of a sample-size table tells the sample count: version and flags,
// the size every sample has (0: listed), the count.
constexpr int64_t kSampleSizesHead = 12;
// A data sample larger than this is a damaged size, not a recorder's frame.
constexpr uint32_t kMaxSampleBytes = 1u << 30;
// A picture or sound track's time-to-sample table is read for its length
// only while it is this small (one row for a steady frame rate).
constexpr int64_t kMaxLengthTableBytes = 64 << 10;

constexpr uint32_t Tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// A box type as text for the log, whatever its bytes.
std::string TagName(uint32_t type) {
    std::string name(4, '?');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(type >> (24 - 8 * i));
        if (c >= 0x20 && c < 0x7F) name[i] = c;
    }
    return name;
}

struct Box {
    uint32_t type = 0;
    int64_t body = 0;  // where its contents start
    int64_t end = 0;
};

enum class Kind { Picture, Sound, Data };

struct Track {
    Kind kind = Kind::Data;
    uint32_t timescale = 0;
    int64_t duration = 0;     // of its media header
    bool editMoves = false;   // an edit list that moves its samples
    int64_t editLength = -1;  // the length of its one edit, in the movie's time scale
    std::vector<uint8_t> stts, stsc, stsz, stco;
    bool longOffsets = false;
};

class BoxReader {
public:
    BoxReader(KOV_IMovieSource& source, bool samples) : m_source(source), m_samples(samples) {}
    // Whether the data track's samples are asked for (else its tables are stepped over too).
    bool Samples() const { return m_samples; }

    bool Open() {
        m_size = m_source.Seek(0, AVSEEK_SIZE);
        return m_size > 0;
    }
    int64_t Size() const { return m_size; }

    // Notes the first damage met (for the caller's log) and answers false.
    bool Damaged(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (m_damage.empty()) {
            char text[256];
            va_list args;
            va_start(args, format);
            std::vsnprintf(text, sizeof text, format, args);
            va_end(args);
            m_damage = text;
        }
        return false;
    }
    const std::string& Damage() const { return m_damage; }

    bool ReadAt(int64_t at, uint8_t* out, int64_t count) {
        if (at < 0 || count < 0 || at > m_size || count > m_size - at || m_source.Seek(at, SEEK_SET) != at)
            return false;
        while (count > 0) {
            const int read = m_source.Read(out, static_cast<int>(std::min<int64_t>(count, 1 << 20)));
            if (read <= 0) return false;
            out += read;
            count -= read;
        }
        return true;
    }

    // The first bytes of a box's contents, as many as it has up to `count`.
    bool ReadHead(const Box& box, int64_t count, std::vector<uint8_t>* out) {
        out->resize(static_cast<size_t>(std::min(count, box.end - box.body)));
        return ReadAt(box.body, out->data(), static_cast<int64_t>(out->size()));
    }

    bool ReadBody(const Box& box, std::vector<uint8_t>* out) {
        const int64_t count = box.end - box.body;
        if (count > kMaxTableBytes) return false;
        out->resize(static_cast<size_t>(count));
        return ReadAt(box.body, out->data(), count);
    }

    // Each child box of [begin, end) in turn (a range inside the file); false
    // when a box does not fit its parent (damage) or `visit` says so.
    template <typename Visit>
    bool Children(int64_t begin, int64_t end, Visit visit) {
        for (int64_t at = begin; end - at >= 8;) {
            uint8_t head[16];
            if (!ReadAt(at, head, 8)) return false;
            Box box;
            box.type = Be32(head + 4);
            uint64_t size = Be32(head);
            int64_t headSize = 8;
            if (size == 1) {
                if (end - at < 16) return Damaged("a '%s' box's long size is cut off", TagName(box.type).c_str());
                if (!ReadAt(at + 8, head + 8, 8)) return false;
                size = Be64(head + 8);
                headSize = 16;
            } else if (size == 0) {
                size = static_cast<uint64_t>(end - at);  // to its parent's end
            }
            if (size < static_cast<uint64_t>(headSize) || size > static_cast<uint64_t>(end - at))
                return Damaged("a '%s' box of %llu bytes at byte %lld does not fit the %lld bytes left around it",
                               TagName(box.type).c_str(), static_cast<unsigned long long>(size),
                               static_cast<long long>(at), static_cast<long long>(end - at));
            box.body = at + headSize;
            box.end = at + static_cast<int64_t>(size);
            if (!visit(box)) return false;
            at = box.end;
        }
        return true;
    }

private:
    KOV_IMovieSource& m_source;
    const bool m_samples;
    int64_t m_size = 0;
    std::string m_damage;
};

// The time scale and duration of a movie or media header (versions 0 and 1).
bool ReadHeaderTimes(BoxReader& in, const Box& box, uint32_t* timescale, int64_t* duration) {
    uint8_t b[32];
    const int64_t avail = box.end - box.body;
    const auto tooShort = [&] {
        return in.Damaged("a '%s' box of %lld bytes is too short", TagName(box.type).c_str(),
                          static_cast<long long>(avail));
    };
    if (avail < 20) return tooShort();
    if (!in.ReadAt(box.body, b, std::min<int64_t>(avail, 32))) return false;
    if (b[0] == 1) {
        if (avail < 32) return tooShort();
        *timescale = Be32(b + 20);
        *duration = static_cast<int64_t>(Be64(b + 24) & 0x7FFFFFFFFFFFFFFF);
    } else {
        *timescale = Be32(b + 12);
        *duration = Be32(b + 16);
    }
    return true;
}

bool ReadEdits(BoxReader& in, const Box& box, Track* track) {
    std::vector<uint8_t> b;
    if (!in.ReadBody(box, &b)) return false;
    if (b.size() < 8) return in.Damaged("an 'elst' box of %zu bytes is too short", b.size());
    const bool wide = b[0] == 1;
    const size_t row = wide ? 20 : 12;
    const uint32_t count = Be32(&b[4]);
    if (count == 0) return true;
    if ((b.size() - 8) / row < count) return in.Damaged("an 'elst' box claims %u edits in %zu bytes", count, b.size());
    // One edit that shows the samples from their start moves nothing; its
    // length still cuts the track's.
    const uint8_t* e = &b[8];
    const int64_t mediaTime = wide ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int32_t>(Be32(e + 4));
    track->editMoves = count != 1 || mediaTime != 0;
    if (count == 1 && mediaTime >= 0)
        track->editLength = wide ? static_cast<int64_t>(Be64(e) & 0x7FFFFFFFFFFFFFFF) : Be32(e);
    return true;
}

// The sum of a time-to-sample table's rows: samples and their time. False
// (damage) when the rows do not fit the table or their time does not fit 63 bits.
bool SumTimes(BoxReader& in, const std::vector<uint8_t>& stts, int64_t* samples, int64_t* time) {
    if (stts.size() < 8) return in.Damaged("an 'stts' box of %zu bytes is too short", stts.size());
    const uint32_t rows = Be32(&stts[4]);
    if ((stts.size() - 8) / 8 < rows) return in.Damaged("an 'stts' box claims %u rows in %zu bytes", rows, stts.size());
    *samples = *time = 0;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t count = Be32(&stts[8 + size_t(i) * 8]);
        const uint32_t delta = Be32(&stts[12 + size_t(i) * 8]);
        int64_t rowTime = 0;
        // at most 2^21 rows of 2^32 samples: the count itself cannot overflow
        *samples += count;
        if (__builtin_mul_overflow(int64_t(count), int64_t(delta), &rowTime) ||
            __builtin_add_overflow(*time, rowTime, time))
            return in.Damaged("an 'stts' box's times add up past 63 bits");
    }
    return true;
}

bool ReadSampleTables(BoxReader& in, const Box& stbl, Track* track) {
    return in.Children(stbl.body, stbl.end, [&](const Box& box) {
        const bool data = track->kind == Kind::Data && in.Samples();
        // of a picture track, its sample count and its chunks while they are
        // few: whether any of its pictures lies inside the file
        const bool picture = track->kind == Kind::Picture;
        const int64_t bytes = box.end - box.body;
        switch (box.type) {
            case Tag("stts"): return (!data && bytes > kMaxLengthTableBytes) || in.ReadBody(box, &track->stts);
            case Tag("stz2"): return !data;  // compact sizes: the decoder's to read
            case Tag("stsc"): return !data || in.ReadBody(box, &track->stsc);
            case Tag("stsz"):
                if (picture) return in.ReadHead(box, kSampleSizesHead, &track->stsz);
                return !data || in.ReadBody(box, &track->stsz);
            case Tag("co64"): track->longOffsets = true; [[fallthrough]];
            case Tag("stco"):
                return (!data && !(picture && bytes <= kMaxPictureChunkTableBytes)) || in.ReadBody(box, &track->stco);
            default: return true;
        }
    });
}

// Whether none of the picture track's pictures lies inside the file: it has
// no samples, or every chunk it lists starts at or past the file's end (a
// chunk table too large to read is taken to place some inside). A track
// that claims more samples than the file has bytes is damaged (false).
bool PlacesNoPicture(BoxReader& in, const Track& t, bool* none) {
    *none = false;
    if (t.stsz.size() < kSampleSizesHead) return true;  // not read: taken to have pictures
    const uint32_t count = Be32(&t.stsz[8]);
    if (count > in.Size())
        return in.Damaged("the picture track claims %u samples in a file of %lld bytes", count,
                          static_cast<long long>(in.Size()));
    if (count == 0 || t.stco.size() < 8) {
        *none = count == 0;
        return true;
    }
    const size_t offsetBytes = t.longOffsets ? 8 : 4;
    const uint32_t chunks = Be32(&t.stco[4]);
    if ((t.stco.size() - 8) / offsetBytes < chunks)
        return in.Damaged("the picture track's chunk table claims %u chunks in %zu bytes", chunks, t.stco.size());
    *none = true;
    for (uint32_t chunk = 0; chunk < chunks && *none; ++chunk) {
        const uint8_t* o = &t.stco[8 + size_t(chunk) * offsetBytes];
        const uint64_t offset = t.longOffsets ? Be64(o) : Be32(o);
        *none = offset >= static_cast<uint64_t>(in.Size());
    }
    return true;
}

bool ReadTrack(BoxReader& in, const Box& trak, Track* track) {
    return in.Children(trak.body, trak.end, [&](const Box& box) {
        switch (box.type) {
            case Tag("edts"):
                return in.Children(box.body, box.end,
                                   [&](const Box& e) { return e.type != Tag("elst") || ReadEdits(in, e, track); });
            case Tag("mdia"):
                // the handler comes before the media information, whose sample
                // tables are read only for the data track
                return in.Children(box.body, box.end, [&](const Box& m) {
                    switch (m.type) {
                        case Tag("mdhd"): return ReadHeaderTimes(in, m, &track->timescale, &track->duration);
                        case Tag("hdlr"): {
                            uint8_t b[12];
                            if (m.end - m.body < 12)
                                return in.Damaged("an 'hdlr' box of %lld bytes is too short",
                                                  static_cast<long long>(m.end - m.body));
                            if (!in.ReadAt(m.body, b, 12)) return false;
                            const uint32_t handler = Be32(b + 8);
                            // what the demultiplexer makes a picture or sound stream of;
                            // every other track is a data (or timed-text) stream
                            track->kind = handler == Tag("vide")                             ? Kind::Picture
                                          : handler == Tag("soun") || handler == Tag("m1a ") ? Kind::Sound
                                                                                             : Kind::Data;
                            return true;
                        }
                        case Tag("minf"):
                            return in.Children(m.body, m.end, [&](const Box& s) {
                                return s.type != Tag("stbl") || ReadSampleTables(in, s, track);
                            });
                        default: return true;
                    }
                });
            default: return true;
        }
    });
}

// The data track's samples from its tables; false when the tables do not
// agree with each other.
bool ListSamples(BoxReader& in, const Track& t, std::vector<_KOV_SMovieBoxSample>* out) {
    if (t.stsz.size() < 12 || t.stsc.size() < 8 || t.stco.size() < 8)
        return in.Damaged("the data track's sample tables are missing or too short");
    const uint32_t fixedSize = Be32(&t.stsz[4]);
    const uint32_t count = Be32(&t.stsz[8]);
    if (fixedSize == 0 && (t.stsz.size() - 12) / 4 < count)
        return in.Damaged("an 'stsz' box claims %u sizes in %zu bytes", count, t.stsz.size());
    // Each sample takes a byte of the file at least; a cut file's index may
    // list samples past its end, but never more than it has bytes.
    if (count > in.Size())
        return in.Damaged("the data track claims %u samples in a file of %lld bytes", count,
                          static_cast<long long>(in.Size()));
    if (count > kMaxDataSamples) return false;
    const char* offsetBox = t.longOffsets ? "co64" : "stco";
    const uint32_t chunks = Be32(&t.stco[4]);
    const size_t offsetBytes = t.longOffsets ? 8 : 4;
    if ((t.stco.size() - 8) / offsetBytes < chunks)
        return in.Damaged("an '%s' box claims %u chunks in %zu bytes", offsetBox, chunks, t.stco.size());
    const uint32_t runs = Be32(&t.stsc[4]);
    if ((t.stsc.size() - 8) / 12 < runs)
        return in.Damaged("an 'stsc' box claims %u runs in %zu bytes", runs, t.stsc.size());
    int64_t timedSamples = 0, totalTime = 0;
    if (!SumTimes(in, t.stts, &timedSamples, &totalTime)) return false;
    if (timedSamples != count)
        return in.Damaged("the data track times %lld samples and sizes %u", static_cast<long long>(timedSamples),
                          count);

    out->clear();
    out->reserve(count);
    uint32_t sample = 0;
    for (uint32_t run = 0; run < runs && sample < count; ++run) {
        const uint8_t* r = &t.stsc[8 + size_t(run) * 12];
        const uint32_t first = Be32(r), perChunk = Be32(r + 4);
        const uint64_t next = run + 1 < runs ? Be32(r + 12) : uint64_t(chunks) + 1;
        if (first < 1 || next < first || next > uint64_t(chunks) + 1)
            return in.Damaged("an 'stsc' box's run %u names chunks %u to %llu of %u", run, first,
                              static_cast<unsigned long long>(next), chunks);
        for (uint32_t chunk = first; chunk < next && sample < count; ++chunk) {
            const uint8_t* o = &t.stco[8 + size_t(chunk - 1) * offsetBytes];
            const uint64_t offset = t.longOffsets ? Be64(o) : Be32(o);
            if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return in.Damaged("an '%s' box's chunk %u lies past 63 bits", offsetBox, chunk);
            int64_t pos = static_cast<int64_t>(offset);
            for (uint32_t i = 0; i < perChunk && sample < count; ++i, ++sample) {
                const uint32_t size = fixedSize ? fixedSize : Be32(&t.stsz[12 + size_t(sample) * 4]);
                if (size == 0) return false;  // the decoder's to tell
                if (size > kMaxSampleBytes) return in.Damaged("a data sample claims %u bytes", size);
                out->push_back({pos, static_cast<int32_t>(size), 0, 0});
                if (__builtin_add_overflow(pos, int64_t(size), &pos))
                    return in.Damaged("an '%s' box's chunk %u runs past 63 bits", offsetBox, chunk);
            }
        }
    }
    if (sample != count) return in.Damaged("an 'stsc' box places %u of the data track's %u samples", sample, count);
    // Times as the decoder tells them: the time base times the sample's time
    // (which fits 63 bits: SumTimes), in milliseconds that must fit an int.
    const uint32_t rows = Be32(&t.stts[4]);
    const double base = 1.0 / t.timescale;
    int64_t time = 0;
    size_t index = 0;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t n = Be32(&t.stts[8 + size_t(i) * 8]), delta = Be32(&t.stts[12 + size_t(i) * 8]);
        for (uint32_t k = 0; k < n; ++k, ++index) {
            const double ms = static_cast<double>(time) * base * 1000.0;
            if (ms >= 2147483648.0) return in.Damaged("a data sample's time lies past 2^31 ms");
            (*out)[index].time = time;
            (*out)[index].timeMs = static_cast<int>(ms);
            time += delta;
        }
    }
    return true;
}

// The length of a track's one edit in the track's time scale (rounded to the
// nearest); -1 without one.
int64_t EditLength(const Track& t, uint32_t movieTimescale) {
    if (t.editLength < 0 || movieTimescale == 0) return -1;
    const __int128 length = (static_cast<__int128>(t.editLength) * t.timescale + movieTimescale / 2) / movieTimescale;
    // longer than any track can be: it cuts nothing
    return static_cast<int64_t>(std::min<__int128>(length, std::numeric_limits<int64_t>::max()));
}

// A track's length as the demultiplexer gives it: its media header's, cut
// to its samples' and to its one edit's end; -1 when its time-to-sample
// table is damaged.
int64_t TrackLength(BoxReader& in, const Track& t, uint32_t movieTimescale) {
    int64_t length = t.duration;
    int64_t samples = 0, time = 0;
    // a table too large to read for the length alone is not there
    if (!t.stts.empty() && !SumTimes(in, t.stts, &samples, &time)) return -1;
    if (time > 0) length = std::min(length, time);
    if (const int64_t end = EditLength(t, movieTimescale); end > 0) length = std::min(length, end);
    return length;
}

// Why the boxes were not read: damage when the reader met some.
MovieBoxesRead Refusal(const BoxReader& in) {
    return in.Damage().empty() ? MovieBoxesRead::OtherLayout : MovieBoxesRead::Damaged;
}

MovieBoxesRead ReadBoxes(BoxReader& in, _KOV_SMovieBoxFacts* facts) {
    if (!in.Open()) return MovieBoxesRead::OtherLayout;
    // The walk ends at the index: what follows it (a cut media box of a movie
    // whose index comes first) is the samples' reads' to meet. A box before
    // it that runs past the end is a movie cut before its index was written.
    Box movie;
    bool haveMovie = false;
    in.Children(0, in.Size(), [&](const Box& top) {
        haveMovie = top.type == Tag("moov");
        if (haveMovie) movie = top;
        return !haveMovie;
    });
    if (!haveMovie) return MovieBoxesRead::OtherLayout;

    // Each track has a kind of its own, of three: a fourth means two of a kind.
    constexpr size_t kMostTracks = 3;
    std::vector<Track> tracks;
    uint32_t movieTimescale = 0;
    int64_t movieDuration = 0;
    bool fragmented = false;
    const bool walked = in.Children(movie.body, movie.end, [&](const Box& box) {
        switch (box.type) {
            case Tag("mvex"): fragmented = true; return true;
            case Tag("mvhd"): return ReadHeaderTimes(in, box, &movieTimescale, &movieDuration);
            case Tag("trak"):
                if (tracks.size() == kMostTracks) return false;
                tracks.emplace_back();
                return ReadTrack(in, box, &tracks.back());
            default: return true;
        }
    });
    if (!walked || fragmented) return Refusal(in);

    const Track* picture = nullptr;
    const Track* sound = nullptr;
    const Track* data = nullptr;
    for (const Track& t : tracks) {
        const Track** slot = t.kind == Kind::Picture ? &picture : t.kind == Kind::Sound ? &sound : &data;
        if (*slot) return MovieBoxesRead::OtherLayout;  // which of two the decoder takes is its own choice
        *slot = &t;
    }
    const Track* main = picture ? picture : sound ? sound : data;
    // several edits make a length of their own
    if (!main || main->timescale == 0 || (main->editMoves && main->editLength < 0)) return MovieBoxesRead::OtherLayout;
    const int64_t length = TrackLength(in, *main, movieTimescale);
    if (length <= 0) return Refusal(in);

    _KOV_SMovieBoxFacts out;
    out.fileSize = in.Size();
    out.noPicture = !picture;
    if (picture && !PlacesNoPicture(in, *picture, &out.noPicture)) return Refusal(in);
    const double ms = 1.0 / main->timescale * static_cast<double>(length) * 1000.0;
    if (ms >= 0x1p63) {
        in.Damaged("its length of %lld in a time scale of %u lies past 2^63 ms", static_cast<long long>(length),
                   main->timescale);
        return MovieBoxesRead::Damaged;
    }
    out.durationMs = static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(ms) & 0xFFFFFFFF));
    if (data && in.Samples()) {
        if (data->timescale == 0 || data->editMoves) return MovieBoxesRead::OtherLayout;
        if (!ListSamples(in, *data, &out.dataSamples)) return Refusal(in);
        // the samples that start at or after the end of its edit are not shown
        const int64_t end = EditLength(*data, movieTimescale);
        if (end >= 0) {
            const auto shown = std::find_if(out.dataSamples.begin(), out.dataSamples.end(),
                                            [&](const _KOV_SMovieBoxSample& s) { return s.time >= end; });
            out.dataSamples.erase(shown, out.dataSamples.end());
        }
    }
    *facts = std::move(out);
    return MovieBoxesRead::Read;
}

}  // namespace

MovieBoxesRead ReadMovieBoxes(KOV_IMovieSource& source, bool samples, _KOV_SMovieBoxFacts* facts, std::string* damage) {
    BoxReader in(source, samples);
    const MovieBoxesRead read = ReadBoxes(in, facts);
    if (damage) *damage = read == MovieBoxesRead::Damaged ? in.Damage() : std::string();
    return read;
}

MovieSampleRead ReadMovieBoxSample(KOV_IMovieSource& source, const _KOV_SMovieBoxFacts& facts,
                                   const _KOV_SMovieBoxSample& sample, std::string* bytes) {
    // A sample past the end of the file its boxes were read from is neither
    // read nor given room: the file ends inside it.
    const bool inside = sample.pos >= 0 && sample.size >= 0 && sample.pos <= facts.fileSize &&
                        sample.size <= facts.fileSize - sample.pos;
    bool readFailed = false;
    if (inside) {
        bytes->resize(static_cast<size_t>(sample.size));
        int64_t got = 0;
        if (source.Seek(sample.pos, SEEK_SET) != sample.pos) readFailed = true;
        while (!readFailed && got < sample.size) {
            const int read =
                source.Read(reinterpret_cast<uint8_t*>(bytes->data()) + got, static_cast<int>(sample.size - got));
            if (read <= 0) {
                readFailed = read < 0;
                break;
            }
            got += read;
        }
        if (!readFailed && got == sample.size) return MovieSampleRead::Read;
    }
    bytes->clear();
    if (!readFailed && source.Seek(0, AVSEEK_SIZE) == facts.fileSize) {
        LOG_WARN("cardScan", "the file ends inside a data sample (at byte %lld): its data ends there",
                 static_cast<long long>(sample.pos));
        return MovieSampleRead::End;
    }
    LOG_WARN("cardScan", "a data sample at byte %lld cannot be read", static_cast<long long>(sample.pos));
    return MovieSampleRead::Failed;
}
