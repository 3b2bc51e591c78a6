// Card scan against ffprobe: a generated card of 500 short movies (40 runs
// of 10 continuous files and 100 G-sensor events), scanned once by our
// reader with the program's own decoder and probed file by file by ffprobe. Also the bytes we read per file
// beside the size of each movie's index, which a scan cannot avoid reading.
//
//   scanbench [--keep FOLDER]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchCard.h"
#include "fixtures/movieFixture.h"
#include "recording/dataReader.h"
#include "runQuiet.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    bool keep = false;
    if (!bench::BenchCardRoot(argc, argv, "scanbench", &root, &keep)) return 1;
    const bench::CardShape shape;
    const std::vector<std::string> movies = bench::MakeBenchCard(root, shape);

    // The product's own probes: the default decoder and log player.
    KOV_CDataReader reader;

    struct Done {
        plat::Event event{true, false};
        int code = -1;
        static void Call(void* user, int code) {
            auto* self = static_cast<Done*>(user);
            self->code = code;
            self->event.Set();
        }
    } done;
    const long long readBefore = fixtures::BytesReadSoFar();
    const auto scanStart = std::chrono::steady_clock::now();
    const std::wstring wideRoot(root.begin(), root.end());
    reader.StartRead(wideRoot.c_str(), &Done::Call, nullptr, &done);
    done.event.Wait(plat::WAIT_INFINITE);
    const double ours = Seconds(std::chrono::steady_clock::now() - scanStart);
    const long long readBytes = fixtures::BytesReadSoFar() - readBefore;
    _KOV_SRecCalendar* calendar = nullptr;
    reader.GetCalendar(&calendar);
    size_t normalItems = calendar->items[REC_LIST_NORMAL].size(), eventItems = calendar->items[REC_LIST_EVENT].size();

    const auto probeStart = std::chrono::steady_clock::now();
    int failures = 0;
    for (const std::string& movie : movies)
        if (bench::RunQuiet({"ffprobe", "-v", "error", "-show_format", "-show_streams", movie}).exitCode != 0)
            ++failures;
    const double peer = Seconds(std::chrono::steady_clock::now() - probeStart);

    const long long index = fixtures::IndexBytes(movies.front());
    std::printf("scanbench: %zu movies (%d runs of %d, %d events), %lld bytes each, index %lld bytes\n", movies.size(),
                shape.runs, shape.filesPerRun, shape.events, static_cast<long long>(fs::file_size(movies.front())),
                index);
    std::printf("  our scan:          %8.3f s  (done code %d, %zu runs, %zu events; %lld bytes read per file)\n", ours,
                done.code, normalItems, eventItems, readBytes / static_cast<long long>(movies.size()));
    std::printf("  ffprobe per file:  %8.3f s  (%d failures)\n", peer, failures);
    std::printf("  speed-up:          %8.1fx\n", ours > 0 ? peer / ours : 0.0);
    if (!keep) fs::remove_all(root);
    return done.code == DATAREADER_DONE_OK ? 0 : 1;
}
