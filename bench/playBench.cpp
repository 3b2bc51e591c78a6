// Playback benchmark: a 60-second 1080p30 movie with sound played at normal
// speed into a memory drawer (SDL's dummy sound driver paces the sound in
// real time). Prints the frame-interval jitter, the picture-to-sound skew,
// the frames presented, our CPU per second of playback beside a
// single-threaded `ffmpeg -f null` decode of the same file, and our data scan
// beside `ffmpeg -map 0:s -c copy -f null`.
//
// usage: playbench [seconds]   (default 60; the movie is made on first use)
#include "playback/decoderFfmpeg.h"

#include "benchMovie.h"
#include "fixtures/movieFixture.h"
#include "playback/memoryAvDrawer.h"
#include "playback/soundSdl.h"
#include "runQuiet.h"

extern "C" {
#include <libavutil/time.h>
}

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using bench::CpuSeconds;
using bench::Percentile;

namespace {

using Clock = std::chrono::steady_clock;

// Runs a command quietly; its CPU seconds (-1 when it failed) and wall seconds.
void RunMeasured(const std::vector<std::string>& args, double* cpu, double* wall) {
    const bench::QuietRun run = bench::RunQuiet(args);
    *wall = run.wallSeconds;
    *cpu = run.exitCode == 0 ? run.cpuSeconds : -1;
}

struct Run {
    std::mutex lock;
    std::condition_variable done;
    bool ended = false;
    KOV_CDecoderFfmpeg* decoder = nullptr;
    std::vector<Clock::time_point> shown;
    std::vector<double> skews;  // seconds, picture minus audible sound
    // (wall, audible sound) at the first and the last skew sample: the device's own pace
    double firstWall = 0, firstAudio = 0, lastWall = 0, lastAudio = 0;
    long dataPackets = 0;
};

int Callback(int code, const void* payload, const _KOV_SDecoderClient* client) {
    Run& run = *static_cast<Run*>(client->user);
    if (code == DECODER_NOTIFY_FRAME) {
        const auto* f = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
        if (f->slot < 0) return 0;
        if (f->frameBuffer >= 0) client->drawer->ReleaseFrameBuffer(f->frameBuffer);
        auto& s = const_cast<ST_MEDIA_SLOT&>(run.decoder->GetSlot(f->slot));
        const double now = ffmpeg::av_gettime_relative() / 1e6;
        double audible;
        {
            std::lock_guard<std::mutex> g(s.syncLock);
            audible = KOV_CDecoderFfmpeg::HeardSound(s, now);
        }
        std::lock_guard<std::mutex> g(run.lock);
        run.shown.push_back(Clock::now());
        if (!std::isnan(audible) && !s.audioEnded) {
            run.skews.push_back(static_cast<double>(f->pts) * av_q2d(s.videoStream->time_base) - audible);
            if (run.firstWall == 0) {
                run.firstWall = now;
                run.firstAudio = audible;
            }
            run.lastWall = now;
            run.lastAudio = audible;
        }
    } else if (code == DECODER_NOTIFY_DATA) {
        std::lock_guard<std::mutex> g(run.lock);
        ++run.dataPackets;
    } else if (code == DECODER_NOTIFY_PLAY_END || code == DECODER_NOTIFY_SCAN_END) {
        std::lock_guard<std::mutex> g(run.lock);
        run.ended = true;
        run.done.notify_all();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    // PLAYBENCH_DRIVER=none plays without a sound device (pictures on the frame timer alone)
    const char* driver = std::getenv("PLAYBENCH_DRIVER");
    setenv("SDL_AUDIODRIVER", driver && *driver ? driver : "dummy", 1);
    const std::string movie = bench::BenchMovie(seconds);
    const fixtures::MovieFacts facts = fixtures::ReadFacts(movie);
    InitSoundSystem();
    test::MemoryAvDrawer drawer(FRAME_FORMAT_BGRA);
    drawer.CreateFrameBuffers(1920, 1080);

    // ---- playback
    Run play;
    KOV_CDecoderFfmpeg decoder;
    play.decoder = &decoder;
    const int slot = decoder.Open(movie.c_str(), DECODER_STREAM_ALL);
    const _KOV_SDecoderClient client{slot, &drawer, DECODER_SCALE_FAST, &Callback, &play, 0, 0};
    decoder.Start(&client, 1);
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    decoder.Play();
    {
        std::unique_lock<std::mutex> g(play.lock);
        play.done.wait_for(g, std::chrono::seconds(seconds * 3 + 30), [&] { return play.ended; });
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    decoder.Close();

    std::vector<double> jitter;
    const double period = 1001.0 / 30.0;
    for (size_t i = 1; i < play.shown.size(); ++i)
        jitter.push_back(
            std::fabs(std::chrono::duration<double, std::milli>(play.shown[i] - play.shown[i - 1]).count() - period));
    double jitterMean = 0, skewMean = 0, skewMax = 0;
    for (double j : jitter) jitterMean += j;
    if (!jitter.empty()) jitterMean /= jitter.size();
    for (double s : play.skews) {
        skewMean += std::fabs(s);
        skewMax = std::max(skewMax, std::fabs(s));
    }
    if (!play.skews.empty()) skewMean /= play.skews.size();

    double ffCpu = 0, ffWall = 0;
    RunMeasured({"ffmpeg", "-nostdin", "-threads", "1", "-i", movie, "-f", "null", "-"}, &ffCpu, &ffWall);
    const double content = facts.durationMs / 1000.0;

    std::printf("\nplayback of %s (%d frames, %.1f s)\n", movie.c_str(), facts.frames, content);
    std::printf("  frames presented          %zu of %d\n", play.shown.size(), facts.frames);
    std::printf("  frame-interval jitter ms  mean %.2f  p99 %.2f  max %.2f   (target p99 < 4)\n", jitterMean,
                Percentile(jitter, 0.99), jitter.empty() ? 0.0 : *std::max_element(jitter.begin(), jitter.end()));
    const long off = std::count_if(jitter.begin(), jitter.end(), [](double j) { return j > 5; });
    std::printf("  intervals off by > 5 ms   %ld\n", off);
    if (std::getenv("PLAYBENCH_LIST")) {
        for (size_t i = 1; i < play.shown.size(); ++i) {
            const double ms = std::chrono::duration<double, std::milli>(play.shown[i] - play.shown[i - 1]).count();
            if (std::fabs(ms - period) > 5) std::printf("    frame %zu interval %.1f ms\n", i, ms);
        }
    }
    std::printf("  picture-sound skew ms     mean %.1f  max %.1f   (target mean < 30)\n", skewMean * 1000,
                skewMax * 1000);
    if (play.lastWall > play.firstWall) {
        // SDL's dummy driver sleeps whole milliseconds per period, so its sound runs a little
        // fast; the pictures follow it by skipping a period now and then, which shows as jitter
        std::printf("  sound device pace         %+.2f %% against the wall clock\n",
                    ((play.lastAudio - play.firstAudio) / (play.lastWall - play.firstWall) - 1) * 100);
    }
    std::printf("  wall time                 %.2f s\n", wall);
    std::printf("  CPU per second of play    ours %.3f s   ffmpeg -threads 1 decode %.3f s   ratio %.2f (target < 2)\n",
                cpu / content, ffCpu / content, ffCpu > 0 ? cpu / ffCpu : 0.0);

    // ---- data scan
    Run scan;
    KOV_CDecoderFfmpeg scanner;
    scan.decoder = &scanner;
    const int scanSlot = scanner.Open(movie.c_str(), DECODER_STREAM_ALL);
    const _KOV_SDecoderClient scanClient{scanSlot, &drawer, 0, &Callback, &scan, 0, 0};
    const double scanCpuBefore = CpuSeconds();
    const auto scanStart = Clock::now();
    scanner.StartDataScan(&scanClient, 1, 0);
    {
        std::unique_lock<std::mutex> g(scan.lock);
        scan.done.wait_for(g, std::chrono::seconds(120), [&] { return scan.ended; });
    }
    const double scanWall = std::chrono::duration<double>(Clock::now() - scanStart).count();
    const double scanCpu = CpuSeconds() - scanCpuBefore;
    scanner.Close();
    double ffScanCpu = 0, ffScanWall = 0;
    RunMeasured({"ffmpeg", "-nostdin", "-i", movie, "-map", "0:s", "-c", "copy", "-f", "null", "-"}, &ffScanCpu,
                &ffScanWall);
    std::printf("\ndata scan\n");
    std::printf("  data notifications        %ld (packets and the end record)\n", scan.dataPackets);
    std::printf("  wall s                    ours %.3f   ffmpeg -map 0:s -c copy %.3f\n", scanWall, ffScanWall);
    std::printf("  CPU s                     ours %.3f   ffmpeg -map 0:s -c copy %.3f\n", scanCpu, ffScanCpu);
    QuitSoundSystem();
    return 0;
}
