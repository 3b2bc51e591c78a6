#pragma once
// A generated card for the benchmarks: continuous runs of short movies in
// NORMAL and G-sensor events in EVGS, named and dated as the recorder names
// and dates them, one run starting every `runSpacing` seconds from
// 2026-12-01. Every movie is a copy of one small made movie, so the card
// costs a copy per file.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/movieFixture.h"

namespace bench {

struct CardShape {
    int runs = 40;
    int filesPerRun = 10;
    int events = 100;
    int runSpacing = 3600;  // seconds between run starts, and between events
    // A minute of recording each, as a recorder writes it: 1,798 pictures at
    // 29.97 a second, sound, and a data frame per picture, so that the index
    // is the size of a recorder's; else ten pictures without sound.
    bool realistic = false;
};

// The movies written, in the order written.
inline std::vector<std::string> MakeBenchCard(const std::string& root, const CardShape& shape) {
    namespace fs = std::filesystem;
    // The pictures are small: only the index's size matters to a scan.
    const std::vector<std::string> options =
        shape.realistic
            ? std::vector<std::string>{"--frames", "1798", "--size", "96x64"}
            : std::vector<std::string>{"--frames", "10", "--rate", "1/6", "--size", "160x120", "--audio", "none"};
    const std::string kind = shape.realistic ? "minute" : "short";
    const std::string normal = fixtures::MakeMovie("bench_normal_" + kind + ".mp4", options);
    std::vector<std::string> eventOptions = options;
    eventOptions.insert(eventOptions.end(), {"--fname", "D:\\NORMAL\\A0001_20261201000000.mp4"});
    // an event's first 5 s, recorded before it, name the continuous file
    if (shape.realistic) eventOptions.insert(eventOptions.end(), {"--link-frames", "150"});
    const std::string event = fixtures::MakeMovie("bench_event_" + kind + ".mp4", eventOptions);

    for (const char* folder : {"NORMAL", "EVGS", "EVSW", "LOG"}) fs::create_directories(root + "/" + folder);
    auto place = [&](const std::string& from, const char* folder, int number, time_t start, time_t modified,
                     std::vector<std::string>* out) {
        std::tm t{};
        localtime_r(&start, &t);
        char name[64];
        std::snprintf(name, sizeof name, "%s/A%04d_%04d%02d%02d%02d%02d%02d.mp4", folder, number, t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        out->push_back(root + "/" + name);
        fs::copy_file(from, out->back(), fs::copy_options::overwrite_existing);
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        utimensat(AT_FDCWD, out->back().c_str(), times, 0);
    };
    std::vector<std::string> movies;
    const time_t base = 1796083200;  // 2026-12-01
    for (int r = 0; r < shape.runs; ++r) {
        const time_t start = base + static_cast<time_t>(r) * shape.runSpacing;
        for (int f = 0; f < shape.filesPerRun; ++f)
            place(normal, "NORMAL", r * shape.filesPerRun + f, start, start + 60 * (f + 1), &movies);
    }
    for (int e = 0; e < shape.events; ++e) {
        const time_t start = base + static_cast<time_t>(e) * shape.runSpacing + shape.runSpacing / 2;
        place(event, "EVGS", e, start, start + 60, &movies);
    }
    return movies;
}

// Where a benchmark writes its card: the folder after "--keep" (kept), else a
// fresh temporary folder named after the benchmark (removed by the caller).
// False when no folder could be made.
inline bool BenchCardRoot(int argc, char** argv, const char* name, std::string* root, bool* keep) {
    *keep = argc == 3 && std::strcmp(argv[1], "--keep") == 0;
    if (*keep) {
        *root = argv[2];
        return true;
    }
    std::string pattern = std::string("/tmp/travisk-") + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    *root = pattern;
    return true;
}

}  // namespace bench
