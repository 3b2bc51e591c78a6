// Start-up of the program under a display: from the start to the main
// window's first paint and to the map page loaded with the local stand-in map
// script, beside bench_webWindow (a bare GTK window with a web view loading
// the same script) timed the same way, once as it is and once with its web
// process in WebKit's sandbox, as the program's runs. Both are read from their standard
// error: the program's info-level log lines, the bare window's own lines.
// Each start has fresh settings and caches. Without DISPLAY it starts its own
// Xvfb, and without a session bus its own, as a desktop has.
//
//   bench_start [RUNS]
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "benchProcess.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kGuard = std::chrono::seconds(60);

struct Marks {
    double paint = -1;  // seconds from the start; -1 when never seen
    double loaded = -1;
};

// Starts args with fresh settings and caches and notes when its standard
// error first holds each marker; stops it when both were seen or the guard ran out.
Marks TimeStart(const std::vector<std::string>& args, const char* paintMarker, const char* loadedMarker,
                const fs::path& home) {
    fs::remove_all(home);
    fs::create_directories(home);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        ::setenv(name, (home / name).c_str(), 1);
    Marks marks;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return marks;
    const auto start = Clock::now();
    const pid_t pid = bench::Spawn(args, fds[1]);
    ::close(fds[1]);
    if (pid <= 0) {
        ::close(fds[0]);
        return marks;
    }
    std::string text;
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    while ((marks.paint < 0 || marks.loaded < 0) && Clock::now() - start < kGuard) {
        pollfd poller{fds[0], POLLIN, 0};
        if (::poll(&poller, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;  // it ended
        text.append(buffer, size_t(got));
        if (marks.paint < 0 && text.find(paintMarker) != std::string::npos) marks.paint = since();
        if (marks.loaded < 0 && text.find(loadedMarker) != std::string::npos) marks.loaded = since();
    }
    ::close(fds[0]);
    bench::Stop(pid);
    return marks;
}

double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Print(const char* name, const std::vector<Marks>& runs) {
    std::vector<double> paints, loads;
    std::printf("  %-22s", name);
    for (const Marks& m : runs) {
        std::printf("  %6.3f/%6.3f", m.paint, m.loaded);
        if (m.paint >= 0) paints.push_back(m.paint);
        if (m.loaded >= 0) loads.push_back(m.loaded);
    }
    std::printf("   median %6.3f s paint %6.3f s map page\n", Median(paints), Median(loads));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const pid_t xvfb = bench::EnsureDisplay();
    if (xvfb < 0) {
        std::fprintf(stderr, "bench_start: no DISPLAY and Xvfb did not start\n");
        return 1;
    }
    const pid_t bus = bench::EnsureSessionBus();
    if (bus < 0) {
        std::fprintf(stderr, "bench_start: no session bus and dbus-daemon did not start\n");
        return 1;
    }
    char pattern[] = "/tmp/travisk-startbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    ::setenv("TRAVISK_LOG", "info", 1);
    ::setenv("TRAVISK_MAP_KEY", "", 1);
    ::setenv("TRAVISK_MAP_SCRIPT", "file://" TRAVISK_STANDIN_SCRIPT, 1);
    ::setenv("TRAVISK_INSTANCE_NAME", ("travisk-startbench-" + std::to_string(::getpid())).c_str(), 1);

    std::vector<Marks> ours, peer, sandboxed;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(
            TimeStart({TRAVISK_PROGRAM}, "first paint of the main window", "the map page loaded", root / "ours"));
        peer.push_back(
            TimeStart({TRAVISK_WEB_WINDOW, TRAVISK_STANDIN_SCRIPT}, "first paint", "page loaded", root / "peer"));
        sandboxed.push_back(TimeStart({TRAVISK_WEB_WINDOW, "--sandbox", TRAVISK_STANDIN_SCRIPT}, "first paint",
                                      "page loaded", root / "sandboxed"));
    }
    std::printf("bench_start: start to first paint / to map page loaded (s), %d runs, display %s\n", runs,
                std::getenv("DISPLAY"));
    Print("ours (travisk):", ours);
    Print("bare GTK + web view:", peer);
    Print("the same, sandboxed:", sandboxed);
    fs::remove_all(root);
    if (bus > 0) bench::Stop(bus);
    if (xvfb > 0) bench::Stop(xvfb);
    const bool seen =
        std::all_of(ours.begin(), ours.end(), [](const Marks& m) { return m.paint >= 0 && m.loaded >= 0; });
    return seen ? 0 : 1;
}
