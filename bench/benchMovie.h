#pragma once
// The movie every playback benchmark plays, made in one place so that the
// cached file always matches its recipe: 1080p at 29.97 pictures a second,
// H.264 at 12 Mbit/s of a busy picture (as a recorder writes a road), sound,
// and the data frames on a data track.
#include <cstdio>
#include <string>

#include "fixtures/movieFixture.h"

namespace bench {

// SECONDS long (60 for the figures in the README); made on the first call,
// cached in the build tree after that.
inline std::string BenchMovie(int seconds = 60) {
    std::printf("making the %d-second 1080p29.97 12 Mbit/s movie (cached after the first run)...\n", seconds);
    std::fflush(stdout);
    return fixtures::MakeMovie("bench_1080p30_12M_" + std::to_string(seconds) + "s.mp4",
                               {"--frames", std::to_string(seconds * 30000 / 1001), "--size", "1920x1080", "--picture",
                                "busy", "--video-rate", "12M", "--data-track"});
}

}  // namespace bench
