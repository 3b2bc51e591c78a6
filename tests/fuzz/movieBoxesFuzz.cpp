// A movie's boxes as a card scan reads them, before any decoder: whatever the
// bytes, the reader answers without throwing or reading outside them, says
// why when it calls the index damaged, and what it lists can be read where it
// lies (or ends the data at the file's end).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzCheck.h"
#include "playback/memoryMovieSource.h"
#include "recording/movieBoxes.h"
#include "runtime/diagLog.h"

namespace {

// Samples read back of one input: enough to meet the file's end.
constexpr size_t kSamplesRead = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // a sample cut by the file's end is a warning each time
    static const bool quiet = [] {
        setenv("TRAVISK_LOG", "error", 0);
        diag::Configure();
        return true;
    }();
    (void)quiet;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const bool samples : {false, true}) {
        test::MemoryMovieSource source(bytes);
        _KOV_SMovieBoxFacts facts;
        std::string damage;
        const MovieBoxesRead read = ReadMovieBoxes(source, samples, &facts, &damage);
        Require((read == MovieBoxesRead::Damaged) == !damage.empty());
        if (read != MovieBoxesRead::Read) continue;
        Require(facts.fileSize == static_cast<int64_t>(size));
        Require(samples || facts.dataSamples.empty());
        // every sample takes a byte of the file at least
        Require(facts.dataSamples.size() <= size);
        int64_t time = 0;
        for (const _KOV_SMovieBoxSample& s : facts.dataSamples) {
            Require(s.pos >= 0 && s.size > 0 && s.time >= time && s.timeMs >= 0);
            time = s.time;
        }
        std::string sample;
        for (size_t i = 0; i < facts.dataSamples.size() && i < kSamplesRead; ++i) {
            const _KOV_SMovieBoxSample& s = facts.dataSamples[i];
            const MovieSampleRead got = ReadMovieBoxSample(source, facts, s, &sample);
            // the bytes stay as they were: a read ends at the file's end, never fails
            Require(got != MovieSampleRead::Failed);
            if (got == MovieSampleRead::End) {
                Require(s.pos + s.size > facts.fileSize);
                break;
            }
            Require(sample.size() == static_cast<size_t>(s.size));
            Require(sample == bytes.substr(static_cast<size_t>(s.pos), static_cast<size_t>(s.size)));
        }
    }
    return 0;
}
