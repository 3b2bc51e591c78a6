#include "platform/pictureTrace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/thread.h"

namespace plat {
namespace {

const char* const kPictureStepNames[] = {"decoded", "timed",    "presented", "drawn", "record",
                                         "asked",   "composed", "sent",      "put"};

// Never closed: a thread may still write a step while the program ends, and
// every line is out already.
struct PictureTraceFile {
    std::mutex lock;
    FILE* file = nullptr;

    PictureTraceFile() {
        const char* path = std::getenv("TRAVISK_TRACE_PICTURES");
        if (!path || !*path) return;
        // Appended to: each run of the program starts its part with its process id.
        file = std::fopen(path, "a");
        if (!file) {
            std::fprintf(stderr, "travisk: picture trace %s not opened\n", path);
            return;
        }
        std::setvbuf(file, nullptr, _IOLBF, 4096);
        std::fprintf(file, "start %d\n", static_cast<int>(getpid()));
    }
};

PictureTraceFile& PictureTraceState() {
    static PictureTraceFile trace;
    return trace;
}

// The environment is read once, when the program starts.
const bool g_pictureTraceOn = PictureTraceState().file != nullptr;

}  // namespace

bool PictureTraceOn() { return g_pictureTraceOn; }

void TracePicture(PictureStep step, long value, long extra) {
    if (!g_pictureTraceOn) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long micros = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    PictureTraceFile& trace = PictureTraceState();
    std::lock_guard guard(trace.lock);
    std::fprintf(trace.file, "%lld %u %s %ld %ld\n", micros, CurrentThreadId(),
                 kPictureStepNames[static_cast<int>(step)], value, extra);
}

}  // namespace plat
