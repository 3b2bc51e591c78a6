#include "recording/movieBoxes.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "runtime/diagLog.h"

namespace {

// Tables larger than this are no recorder's: such a movie goes to the decoder.
constexpr int64_t kMaxTableBytes = 16 << 20;
// A picture or sound track's time-to-sample table is read for its length
// only while it is this small (one row for a steady frame rate).
constexpr int64_t kMaxLengthTableBytes = 64 << 10;

constexpr uint32_t Tag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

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

    bool ReadAt(int64_t at, uint8_t* out, int64_t count) {
        if (at < 0 || count < 0 || at + count > m_size || m_source.Seek(at, SEEK_SET) != at) return false;
        while (count > 0) {
            const int read = m_source.Read(out, static_cast<int>(std::min<int64_t>(count, 1 << 20)));
            if (read <= 0) return false;
            out += read;
            count -= read;
        }
        return true;
    }

    bool ReadBody(const Box& box, std::vector<uint8_t>* out) {
        const int64_t count = box.end - box.body;
        if (count > kMaxTableBytes) return false;
        out->resize(static_cast<size_t>(count));
        return ReadAt(box.body, out->data(), count);
    }

    // Each child box of [begin, end) in turn; false when a header does not fit
    // its parent or `visit` says so.
    template <typename Visit>
    bool Children(int64_t begin, int64_t end, Visit visit) {
        for (int64_t at = begin; at + 8 <= end;) {
            uint8_t head[16];
            if (!ReadAt(at, head, 8)) return false;
            Box box;
            box.type = Be32(head + 4);
            int64_t size = Be32(head);
            int64_t headSize = 8;
            if (size == 1) {
                if (!ReadAt(at + 8, head + 8, 8)) return false;
                const uint64_t large = Be64(head + 8);
                if (large > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
                size = static_cast<int64_t>(large);
                headSize = 16;
            } else if (size == 0) {
                size = end - at;  // to its parent's end
            }
            if (size < headSize || at + size > end) return false;
            box.body = at + headSize;
            box.end = at + size;
            if (!visit(box)) return false;
            at = box.end;
        }
        return true;
    }

private:
    KOV_IMovieSource& m_source;
    const bool m_samples;
    int64_t m_size = 0;
};

// The time scale and duration of a movie or media header (versions 0 and 1).
bool ReadHeaderTimes(BoxReader& in, const Box& box, uint32_t* timescale, int64_t* duration) {
    uint8_t b[32];
    const int64_t avail = box.end - box.body;
    if (avail < 20 || !in.ReadAt(box.body, b, std::min<int64_t>(avail, 32))) return false;
    if (b[0] == 1) {
        if (avail < 32) return false;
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
    if (!in.ReadBody(box, &b) || b.size() < 8) return false;
    const bool wide = b[0] == 1;
    const size_t row = wide ? 20 : 12;
    const uint32_t count = Be32(&b[4]);
    if (count == 0) return true;
    if (b.size() < 8 + row * count) return false;
    // One edit that shows the samples from their start moves nothing; its
    // length still cuts the track's.
    const uint8_t* e = &b[8];
    const int64_t mediaTime = wide ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int32_t>(Be32(e + 4));
    track->editMoves = count != 1 || mediaTime != 0;
    if (count == 1 && mediaTime >= 0)
        track->editLength = wide ? static_cast<int64_t>(Be64(e) & 0x7FFFFFFFFFFFFFFF) : Be32(e);
    return true;
}

// The sum of a time-to-sample table's rows: samples and their time.
bool SumTimes(const std::vector<uint8_t>& stts, int64_t* samples, int64_t* time) {
    if (stts.size() < 8) return false;
    const uint32_t rows = Be32(&stts[4]);
    if (stts.size() < 8 + size_t(rows) * 8) return false;
    *samples = *time = 0;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t count = Be32(&stts[8 + size_t(i) * 8]);
        const uint32_t delta = Be32(&stts[12 + size_t(i) * 8]);
        *samples += count;
        *time += int64_t(count) * delta;
    }
    return true;
}

bool ReadSampleTables(BoxReader& in, const Box& stbl, Track* track) {
    return in.Children(stbl.body, stbl.end, [&](const Box& box) {
        const bool data = track->kind == Kind::Data && in.Samples();
        switch (box.type) {
            case Tag("stts"):
                if (!data && box.end - box.body > kMaxLengthTableBytes) return true;
                return in.ReadBody(box, &track->stts);
            case Tag("stz2"): return !data;  // compact sizes: the decoder's to read
            case Tag("stsc"): return !data || in.ReadBody(box, &track->stsc);
            case Tag("stsz"): return !data || in.ReadBody(box, &track->stsz);
            case Tag("co64"): track->longOffsets = true; [[fallthrough]];
            case Tag("stco"): return !data || in.ReadBody(box, &track->stco);
            default: return true;
        }
    });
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
                            if (m.end - m.body < 12 || !in.ReadAt(m.body, b, 12)) return false;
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
bool ListSamples(const Track& t, std::vector<_KOV_SMovieBoxSample>* out) {
    if (t.stsz.size() < 12 || t.stsc.size() < 8 || t.stco.size() < 8) return false;
    const uint32_t fixedSize = Be32(&t.stsz[4]);
    const uint32_t count = Be32(&t.stsz[8]);
    if (fixedSize == 0 && t.stsz.size() < 12 + size_t(count) * 4) return false;
    const uint32_t chunks = Be32(&t.stco[4]);
    const size_t offsetBytes = t.longOffsets ? 8 : 4;
    if (t.stco.size() < 8 + size_t(chunks) * offsetBytes) return false;
    const uint32_t runs = Be32(&t.stsc[4]);
    if (t.stsc.size() < 8 + size_t(runs) * 12) return false;
    int64_t timedSamples = 0, totalTime = 0;
    if (!SumTimes(t.stts, &timedSamples, &totalTime) || timedSamples != count) return false;

    out->clear();
    out->reserve(count);
    uint32_t sample = 0;
    for (uint32_t run = 0; run < runs && sample < count; ++run) {
        const uint8_t* r = &t.stsc[8 + size_t(run) * 12];
        const uint32_t first = Be32(r), perChunk = Be32(r + 4);
        const uint32_t next = run + 1 < runs ? Be32(r + 12) : chunks + 1;
        if (first < 1 || next < first || next > chunks + 1) return false;
        for (uint32_t chunk = first; chunk < next && sample < count; ++chunk) {
            const uint8_t* o = &t.stco[8 + size_t(chunk - 1) * offsetBytes];
            int64_t pos = t.longOffsets ? static_cast<int64_t>(Be64(o)) : Be32(o);
            for (uint32_t i = 0; i < perChunk && sample < count; ++i, ++sample) {
                const uint32_t size = fixedSize ? fixedSize : Be32(&t.stsz[12 + size_t(sample) * 4]);
                if (size == 0 || size > (1u << 30) || pos < 0) return false;
                out->push_back({pos, static_cast<int32_t>(size), 0, 0});
                pos += size;
            }
        }
    }
    if (sample != count) return false;
    // Times as the decoder tells them: the time base times the sample's time.
    const uint32_t rows = Be32(&t.stts[4]);
    const double base = 1.0 / t.timescale;
    int64_t time = 0;
    size_t index = 0;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t n = Be32(&t.stts[8 + size_t(i) * 8]), delta = Be32(&t.stts[12 + size_t(i) * 8]);
        for (uint32_t k = 0; k < n; ++k, ++index) {
            (*out)[index].time = time;
            (*out)[index].timeMs = static_cast<int>(static_cast<double>(time) * base * 1000.0);
            time += delta;
        }
    }
    return true;
}

// The length of a track's one edit in the track's time scale (rounded to the
// nearest); -1 without one.
int64_t EditLength(const Track& t, uint32_t movieTimescale) {
    if (t.editLength < 0 || movieTimescale == 0) return -1;
    return static_cast<int64_t>((static_cast<__int128>(t.editLength) * t.timescale + movieTimescale / 2) /
                                movieTimescale);
}

// A track's length as the demultiplexer gives it: its media header's, cut
// to its samples' and to its one edit's end.
int64_t TrackLength(const Track& t, uint32_t movieTimescale) {
    int64_t length = t.duration;
    int64_t samples = 0, time = 0;
    if (SumTimes(t.stts, &samples, &time) && time > 0) length = std::min(length, time);
    if (const int64_t end = EditLength(t, movieTimescale); end > 0) length = std::min(length, end);
    return length;
}

}  // namespace

bool ReadMovieBoxes(KOV_IMovieSource& source, bool samples, _KOV_SMovieBoxFacts* facts) {
    BoxReader in(source, samples);
    if (!in.Open()) return false;
    std::vector<Track> tracks;
    uint32_t movieTimescale = 0;
    int64_t movieDuration = 0;
    bool haveMovie = false, fragmented = false;
    // The walk ends at the index: what follows it (a cut media box of a movie
    // whose index comes first) is the samples' reads' to meet.
    in.Children(0, in.Size(), [&](const Box& top) {
        if (top.type != Tag("moov")) return true;
        haveMovie = in.Children(top.body, top.end, [&](const Box& box) {
            switch (box.type) {
                case Tag("mvex"): fragmented = true; return true;
                case Tag("mvhd"): return ReadHeaderTimes(in, box, &movieTimescale, &movieDuration);
                case Tag("trak"): tracks.emplace_back(); return ReadTrack(in, box, &tracks.back());
                default: return true;
            }
        });
        return false;
    });
    if (!haveMovie || fragmented) return false;

    const Track* picture = nullptr;
    const Track* sound = nullptr;
    const Track* data = nullptr;
    for (const Track& t : tracks) {
        const Track** slot = t.kind == Kind::Picture ? &picture : t.kind == Kind::Sound ? &sound : &data;
        if (*slot) return false;  // which of two the decoder takes is its own choice
        *slot = &t;
    }
    const Track* main = picture ? picture : sound ? sound : data;
    // several edits make a length of their own
    if (!main || main->timescale == 0 || (main->editMoves && main->editLength < 0)) return false;
    const int64_t length = TrackLength(*main, movieTimescale);
    if (length <= 0) return false;

    _KOV_SMovieBoxFacts out;
    out.fileSize = in.Size();
    const double ms = 1.0 / main->timescale * static_cast<double>(length) * 1000.0;
    out.durationMs = static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(ms) & 0xFFFFFFFF));
    if (data && samples) {
        if (data->timescale == 0 || data->editMoves || !ListSamples(*data, &out.dataSamples)) return false;
        // the samples that start at or after the end of its edit are not shown
        const int64_t end = EditLength(*data, movieTimescale);
        if (end >= 0) {
            const auto shown = std::find_if(out.dataSamples.begin(), out.dataSamples.end(),
                                            [&](const _KOV_SMovieBoxSample& s) { return s.time >= end; });
            out.dataSamples.erase(shown, out.dataSamples.end());
        }
    }
    *facts = std::move(out);
    return true;
}

MovieSampleRead ReadMovieBoxSample(KOV_IMovieSource& source, const _KOV_SMovieBoxFacts& facts,
                                   const _KOV_SMovieBoxSample& sample, std::string* bytes) {
    bytes->resize(static_cast<size_t>(sample.size));
    const int64_t landed = source.Seek(sample.pos, SEEK_SET);
    int64_t got = 0;
    int read = 0;
    while (landed == sample.pos && got < sample.size) {
        read = source.Read(reinterpret_cast<uint8_t*>(bytes->data()) + got, static_cast<int>(sample.size - got));
        if (read <= 0) break;
        got += read;
    }
    if (got == sample.size) return MovieSampleRead::Read;
    const int64_t size = source.Seek(0, AVSEEK_SIZE);
    if (landed == sample.pos && read >= 0 && size == facts.fileSize) {
        LOG_WARN("cardScan", "the file ends inside a data sample (at byte %lld): its data ends there",
                 static_cast<long long>(sample.pos));
        return MovieSampleRead::End;
    }
    LOG_WARN("cardScan", "a data sample at byte %lld cannot be read", static_cast<long long>(sample.pos));
    return MovieSampleRead::Failed;
}
