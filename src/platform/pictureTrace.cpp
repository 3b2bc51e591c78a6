#include "platform/pictureTrace.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/thread.h"
#include "platform/traceRing.h"

namespace plat {

namespace {

const char* const kPictureStepNames[] = {"decoded", "timed",    "presented", "drawn", "record",
                                         "asked",   "composed", "sent",      "put",   "soundskipped"};
// Half a minute of steps at a few hundred a second, should the writer stall.
constexpr size_t kTraceCapacity = 1 << 14;
constexpr auto kWriteEvery = std::chrono::milliseconds(50);

struct PictureTraceFile;
PictureTraceFile& Trace();

// Made once and never freed: a thread may still add a step while the
// program ends. The steps go into the ring; a thread of the trace's own
// writes them out every kWriteEvery, and once more when the program exits.
struct PictureTraceFile {
    FILE* file = nullptr;
    TraceRing ring{kTraceCapacity};
    uint64_t droppedWritten = 0;  // under the ring's reader side, as the file is

    PictureTraceFile() {
        const char* path = std::getenv("TRAVISK_TRACE_PICTURES");
        if (!path || !*path) return;
        // Appended to: each run of the program starts its part with its process id.
        file = std::fopen(path, "a");
        if (!file) {
            std::fprintf(stderr, "travisk: picture trace %s not opened\n", path);
            return;
        }
        std::fprintf(file, "start %d\n", static_cast<int>(getpid()));
        std::fflush(file);
        std::thread([this] {
            for (;;) {
                std::this_thread::sleep_for(kWriteEvery);
                Write();
            }
        }).detach();
        std::atexit([] { Trace().Write(); });
    }

    void Write() {
        ring.Drain([this](const TraceRecord& r) {
            std::fprintf(file, "%lld %u %s %ld %ld\n", r.micros, r.thread, kPictureStepNames[r.step], r.value, r.extra);
            // a line the reader skips, so that a trace with holes says so
            if (const uint64_t dropped = ring.Dropped(); dropped != droppedWritten) {
                std::fprintf(file, "dropped %llu steps: the trace's writer fell behind\n",
                             static_cast<unsigned long long>(dropped));
                droppedWritten = dropped;
            }
        });
        std::fflush(file);
    }
};

PictureTraceFile& Trace() {
    static PictureTraceFile* const trace = new PictureTraceFile;
    return *trace;
}

// The environment is read once, when the program starts.
const bool g_pictureTraceOn = Trace().file != nullptr;

}  // namespace

bool PictureTraceOn() { return g_pictureTraceOn; }

void TracePicture(PictureStep step, long value, long extra) {
    if (!g_pictureTraceOn) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    Trace().ring.Add({static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000, CurrentThreadId(),
                      static_cast<int>(step), value, extra});
}

}  // namespace plat
