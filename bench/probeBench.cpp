// Movie probes and data scans on minute-long movies, per movie, hot cache:
// milliseconds and bytes read by our continuous-movie probe, linked-event
// probe and parking-event probe beside ffprobe -show_format -show_streams,
// and our data scan beside ffmpeg -map 0:2 -c copy -f data -. Each figure is
// also turned into the time on a 25 MB/s card reader (bytes / 25 MB/s + CPU).
//
//   probebench [--size WxH] [--rounds N]
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/movieFixture.h"
#include "playback/decoderFfmpeg.h"
#include "platform/event.h"
#include "recording/recProbe.h"
#include "runQuiet.h"

namespace {

constexpr double kCardBytesPerSecond = 25e6;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Figure {
    double ms = 0;
    long long bytes = 0;
};

template <class Work>
Figure Measure(int rounds, Work work) {
    Figure f;
    for (int r = 0; r < rounds; ++r) {
        const long long before = fixtures::BytesReadSoFar();
        const double start = Now();
        work();
        f.ms += (Now() - start) * 1000.0;
        f.bytes += fixtures::BytesReadSoFar() - before;
    }
    f.ms /= rounds;
    f.bytes /= rounds;
    return f;
}

void Print(const char* what, const Figure& f, const char* note = "") {
    std::printf("  %-34s %9.2f ms %11lld bytes  %9.2f ms at 25 MB/s %s\n", what, f.ms, f.bytes,
                f.ms + f.bytes / kCardBytesPerSecond * 1000.0, note);
}

struct ScanEnd {
    plat::Event done{true, false};
    static int Listener(int code, const void*, const _KOV_SDecoderClient* c) {
        if (code == DECODER_NOTIFY_SCAN_END) static_cast<ScanEnd*>(c->user)->done.Set();
        return 0;
    }
    static int Client(int, const void*, const _KOV_SDecoderClient*) { return 0; }
};

void DataScan(const std::string& path) {
    KOV_CDecoderFfmpeg d;
    ScanEnd end;
    const int slot = d.Open(path.c_str(), DECODER_STREAM_ALL);
    const _KOV_SDecoderClient client{slot, nullptr, 0, &ScanEnd::Client, &end, 0, 0};
    const _KOV_SDecoderClient listener{slot, nullptr, 0, &ScanEnd::Listener, &end, 0, 0};
    d.SetListener(&listener);
    d.StartDataScan(&client, 1, 0);
    end.done.Wait(plat::WAIT_INFINITE);
    d.Close();
}

// The peer runs as a child process: the kernel adds a child's reads to its
// parent's once it was waited for, so its bytes count as ours do.
Figure Peer(int rounds, const std::vector<std::string>& args) {
    return Measure(rounds, [&] { bench::RunQuiet(args); });
}

// The bench's movies are whole: one left out is a broken fixture, said beside the figures.
struct LeftOut : KOV_ILeftOutNotes {
    void LeaveOut(const std::wstring& path, int, const std::string& why) override {
        std::fprintf(stderr, "probebench: %ls left out: %s\n", path.c_str(), why.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string size = "640x360";
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) size = argv[i + 1];
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::vector<std::string> minute = {"--frames", "1800", "--size", size};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), minute.begin(), minute.end());
        return more;
    };
    const std::string continuous = fixtures::MakeMovie("benchContinuous.mp4", minute);
    const std::string linked = fixtures::MakeMovie(
        "benchLinked.mp4", with({"--fname", "D:\\NORMAL\\A0001_20240105123300.mp4", "--link-frames", "150"}));
    const std::string parking = fixtures::MakeMovie("benchParking.mp4", with({"--fname", "D:\\EVGS\\{name}"}));

    std::printf("probebench: 60 s movies at %s, %lld bytes, index %lld bytes; %d rounds each, hot cache\n",
                size.c_str(), static_cast<long long>(std::filesystem::file_size(continuous)),
                fixtures::IndexBytes(continuous), rounds);
    LeftOut leftOut;
    KOV_CRecProbe probe(leftOut, {}, {});
    KOV_CDecoderFfmpeg decoder;
    auto file = [](const std::string& path) {
        _KOV_SRecFile f;
        f.path.assign(path.begin(), path.end());
        return f;
    };
    _KOV_SRecFile f = file(continuous);
    _KOV_SStartTimeAnswer start;
    Print("continuous movie probe", Measure(rounds, [&] { probe.ReadMovieStartTime(&f, &decoder, &start); }));
    _KOV_SLinkAnswer link;
    f = file(linked);
    Print("linked event probe", Measure(rounds, [&] { probe.ReadMovieLink(&f, &decoder, &link); }));
    f = file(parking);
    Print("parking event probe (no link)", Measure(rounds, [&] { probe.ReadMovieLink(&f, &decoder, &link); }));
    Print("ffprobe -show_format -show_streams",
          Peer(rounds, {"ffprobe", "-v", "error", "-show_format", "-show_streams", continuous}));
    Print("our data scan", Measure(rounds, [&] { DataScan(continuous); }));
    Print("ffmpeg -map 0:2 -c copy -f data -",
          Peer(rounds, {"ffmpeg", "-v", "error", "-i", continuous, "-map", "0:2", "-c", "copy", "-f", "data", "-"}));
    return 0;
}
