// The whole program under a display, driven through its test control
// channel; each figure beside a peer's from the same run.
//   card:   a card of 1,000 recordings dropped on the window, timed to the
//           loaded path answered and the panels and the window having drawn
//           it, beside ffprobe over its movies (every 20th probed, scaled to
//           all of them);
//   play:   the 60-second 1080p30 movie of the playback benchmarks played
//           once as the card's entry: pictures drawn and dropped, frames lost,
//           picture-to-sound skew, and the travisk process's CPU per second of
//           playback beside `ffmpeg -threads 1` decoding the same file to BGRA;
//   versus: the same entry played once in a 1600x1000 window and in full
//           screen, three times each, beside `mpv --vo=x11 --ao=pulse
//           --hwdec=no` (--ao=null without a sound server) playing the movie
//           in a window of the same size on the same X server, run by run:
//           the player's CPU and the X server's CPU per second of movie; the
//           hold from the play command to the second picture's paint (the
//           first that moves; a picture of the first second painted later
//           than its periods after the second counts as that much later)
//           and to the first; pictures painted per picture
//           of the movie over the time they took (seen through X Damage, see
//           windowPaints.h), so that a play 10 % slow reads 0.91 however
//           many pictures it showed, and that time; the gaps between
//           pictures' paints over 50 ms per minute of movie and the longest,
//           and pictures dropped, and their medians. Both players stand with
//           their window shown and nothing open when told to play: ours gets
//           the entry's play command, mpv (idle, its window forced open) a
//           loadfile through its IPC socket; each then opens the movie and
//           its sound device. Without a window manager on the server, our
//           window is sized to the screen as one would;
//   memory: the same entry looped for MINUTES (default 60): resident memory
//           each minute, the last minute's against the first's.
// Sound goes to SDL's dummy driver unless SDL_AUDIODRIVER names another; in
// versus both players play into a PulseAudio server of the benchmark's own
// (see bench::SoundServer) when pulseaudio is installed; with
// TRAVISK_VERSUS_IDLE_SINK=1 its sink is left idle between plays, as a sink
// that wakes late takes a new stream only after its own long sleep.
// TRAVISK_VERSUS_RUNS sets the runs of each player (default 3; 1 for a quick
// look); TRAVISK_VERSUS_WINDOW_ONLY=1 leaves out the full-screen runs.
// With TRAVISK_TRACE_PICTURES, our player's picture paints go into its trace.
// Without DISPLAY it starts its own Xvfb (the X server's CPU is measured only
// then).
//
//   bench_program [MINUTES] [card|play|versus|memory]...   (default: all four)
#include "benchCard.h"
#include "benchMovie.h"
#include "benchProcess.h"
#include "controlClient.h"
#include "fixtures/movieFixture.h"
#include "panels/panelMovie.h"
#include "runQuiet.h"
#include "runtime/settingValue.h"
#include "windowPaints.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string TempFolder(const char* name) {
    std::string pattern = std::string("/tmp/travisk-") + name + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// User plus system seconds of a process so far; -1 when it is gone.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // After the name: state, then fields 4..; utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number >= 14) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory of a process in KiB; -1 when it is gone.
long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// travisk with fresh settings (the given PLAY_MODE) in a folder of its own,
// which goes with it.
class Program {
public:
    explicit Program(int playMode) : m_home(TempFolder("program-home")) {
        ::setenv("XDG_CONFIG_HOME", m_home.c_str(), 1);
        g_SettingValue.InitPath();
        g_SettingValue.Load();
        g_SettingValue.Values().PlayMode = playMode;
        if (!g_SettingValue.Save()) std::printf("bench_program: PLAY_MODE %d not written\n", playMode);
        app = std::make_unique<apptest::ControlClient>(m_home);
    }
    ~Program() {
        app.reset();
        // The web engine's processes may still be writing their cache here
        // as the program ends: what they leave is only reported.
        std::error_code error;
        fs::remove_all(m_home, error);
        if (error) std::printf("bench_program: %s not removed: %s\n", m_home.c_str(), error.message().c_str());
    }
    bool Ready() { return app->Connected() && app->Ok("wait-idle"); }
    // Drops the card's root and waits until the program answers it as the
    // loaded source and every panel and the window drew what followed.
    bool Open(const std::string& root) {
        return app->Ok("drop " + root) && app->Until([&] { return app->StateField("path") == root; }) &&
               app->Ok("wait-idle");
    }
    const fs::path& Home() const { return m_home; }

    std::unique_ptr<apptest::ControlClient> app;

private:
    fs::path m_home;
};

int CardFigure() {
    const std::string root = TempFolder("program-card");
    // 1,000 recordings over about a month: 90 runs of 10 files, 100 events.
    bench::CardShape shape;
    shape.runs = 90;
    shape.events = 100;
    shape.runSpacing = 8 * 3600;
    const std::vector<std::string> movies = bench::MakeBenchCard(root, shape);

    Program program(PLAY_MODE_CONTINUE);
    if (!program.Ready()) {
        std::printf("bench_program: travisk did not start\n");
        return 1;
    }
    const std::string before = (program.Home() / "before.png").string();
    const std::string after = (program.Home() / "after.png").string();
    program.app->Ok("dump " + before);
    const auto start = Clock::now();
    const bool opened = program.Open(root);
    const double ours = Since(start);
    program.app->Ok("dump " + after);
    const bool changed = ReadFileBytes(before) != ReadFileBytes(after);

    constexpr size_t kEvery = 20;
    size_t probed = 0;
    int failures = 0;
    const auto probeStart = Clock::now();
    for (size_t i = 0; i < movies.size(); i += kEvery, ++probed)
        if (bench::RunQuiet({"ffprobe", "-v", "error", "-show_format", "-show_streams", movies[i]}).exitCode != 0)
            ++failures;
    const double peer = Since(probeStart) * static_cast<double>(movies.size()) / static_cast<double>(probed);
    fs::remove_all(root);

    std::printf("card of %zu movies (%d runs of %d, %d events) dropped on the window\n", movies.size(), shape.runs,
                shape.filesPerRun, shape.events);
    if (!opened) {
        std::printf("  the card was not opened\n");
        return 1;
    }
    std::printf("  ours: drop to calendar drawn         %8.3f s  (window picture %s)\n", ours,
                changed ? "changed" : "UNCHANGED");
    std::printf("  ffprobe per file, scaled from %zu    %8.3f s  (%d failures)\n", probed, peer, failures);
    return changed ? 0 : 1;
}

// The card of the playback figures: one entry, the benchmark movie, played
// as its play button would.
const std::string kPlayTheEntry = "play " + std::to_string(REC_LIST_NORMAL) + " 0";

struct PlayCard {
    std::string movie;
    fixtures::MovieFacts facts;
    std::string root;
};

PlayCard MakePlayCard() {
    PlayCard card;
    card.movie = bench::BenchMovie();
    card.facts = fixtures::ReadFacts(card.movie);
    card.root = TempFolder("program-play");
    for (const char* folder : {"NORMAL", "EVGS", "EVSW", "LOG"}) fs::create_directories(card.root + "/" + folder);
    fs::copy_file(card.movie, card.root + "/NORMAL/A0001_20261201000000.mp4");
    return card;
}

// Polls the play state until pred holds (or the process is gone or the guard
// ran out). Polling another process: it gives no event to wait for.
template <class Pred>
bool PollPlay(Program& program, double guardSeconds, Pred pred) {
    const auto start = Clock::now();
    while (Since(start) < guardSeconds) {
        const std::string play = program.app->StateField("play");
        if (play.empty()) return false;
        if (pred(std::atoi(play.c_str()))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

int PlayFigure(const PlayCard& card) {
    Program program(PLAY_MODE_ONE_TIME);
    if (!program.Ready() || !program.Open(card.root)) {
        std::printf("bench_program: the play card was not opened\n");
        return 1;
    }
    const pid_t pid = program.app->Pid();
    const double content = card.facts.durationMs / 1000.0;
    const double cpuBefore = ProcessCpuSeconds(pid);
    const auto start = Clock::now();
    // Played once, it ends paused at its start.
    const bool played = program.app->Ok(kPlayTheEntry) &&
                        PollPlay(program, 60, [](int play) { return play == PLAY_STATE_PLAYING; }) &&
                        PollPlay(program, content * 3 + 60, [](int play) { return play == PLAY_STATE_PAUSED; });
    const double wall = Since(start);
    const double cpu = ProcessCpuSeconds(pid) - cpuBefore;
    const int drawn = std::atoi(program.app->StateField("drawn").c_str());
    const int dropped = std::atoi(program.app->StateField("dropped").c_str());
    const double skew = std::atof(program.app->StateField("skew").c_str());
    const double skewMax = std::atof(program.app->StateField("skewmax").c_str());
    program.app.reset();

    const bench::QuietRun ff = bench::RunQuiet(
        {"ffmpeg", "-nostdin", "-threads", "1", "-i", card.movie, "-pix_fmt", "bgra", "-f", "null", "-"});
    const double ffCpu = ff.exitCode == 0 ? ff.cpuSeconds : -1;

    std::printf("\nplaying %s in travisk (%d frames, %.1f s)\n", card.movie.c_str(), card.facts.frames, content);
    if (!played) {
        std::printf("  the play did not start and end\n");
        return 1;
    }
    // Drawn counts the picture of the rewind at the end too, when it came in time.
    std::printf("  pictures drawn              %d   dropped %d   frames lost %d\n", drawn, dropped,
                std::max(0, card.facts.frames - drawn));
    std::printf("  picture-sound skew ms       mean |skew| %.1f  max |skew| %.1f\n", skew, skewMax);
    std::printf("  wall time                   %.2f s (play to paused at the start)\n", wall);
    std::printf("  CPU per second of play      travisk %.3f s   ffmpeg -threads 1 to BGRA %.3f s   ratio %.2f\n",
                cpu / content, ffCpu / content, ffCpu > 0 ? cpu / ffCpu : 0.0);
    return 0;
}

// One player's play of the movie, per second of movie where it is a time.
struct VersusRun {
    bool ok = false;
    double cpu = -1;      // the player process
    double xCpu = -1;     // the X server, when it is ours
    double firstMs = -1;  // from the play command to the first picture's paint
    double holdMs = -1;   // from the play command to the second picture's paint
    double pace = -1;     // pictures painted per picture of the movie over the time they took
    double tookS = -1;    // the time the movie's pictures took on the screen
    long pictures = 0;    // shown
    long dropped = -1;
    long longGaps = -1;  // between paints, over WindowPaints::kLongGapMs
    long longestGapMs = -1;
    int width = 0, height = 0;  // the window at its last paint
};

constexpr int kVersusWidth = 1600, kVersusHeight = 1000;

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The hold and the pace of a play from its movie pictures' paints after the
// play command. The pace counts from the second picture, the first that moves,
// to the last of the movie's own count (ours shows its first picture again
// once it ends): at the movie's own rate it is 1.00, slower below, and a
// picture lost here and there hardly moves it.
void TakePictures(VersusRun& run, const bench::WindowPaints& paints, Clock::time_point played,
                  const fixtures::MovieFacts& facts) {
    std::vector<Clock::time_point> after;
    for (const Clock::time_point at : paints.Pictures())
        if (at > played) after.push_back(at);
    if (after.empty()) return;
    run.firstMs = MsBetween(played, after.front());
    if (after.size() < 2) return;
    const double period = facts.durationMs / 1000.0 / std::max(facts.frames, 1);
    // A picture held later in the first second (a sound device that took
    // its first period and then slept) holds the start as much: each counts
    // less the periods after the second picture.
    for (size_t k = 1; k < after.size() && static_cast<double>(k - 1) * period < 1.0; ++k)
        run.holdMs = std::max(run.holdMs, MsBetween(played, after[k]) - static_cast<double>(k - 1) * period * 1000);
    const size_t last = std::min(after.size(), static_cast<size_t>(std::max(facts.frames, 1))) - 1;
    if (last <= 1 || period <= 0) return;
    const double span = MsBetween(after[1], after[last]) / 1000.0;
    run.pace = static_cast<double>(last - 1) * period / span;
    // with the first picture's period and the last one's
    run.tookS = span + 2 * period;
}

VersusRun OursVersus(const PlayCard& card, bool fullScreen, pid_t xServer) {
    VersusRun run;
    Program program(PLAY_MODE_ONE_TIME);
    if (!program.Ready() || !program.Open(card.root) ||
        !program.app->Ok("place-window 0 0 " + std::to_string(kVersusWidth) + " " + std::to_string(kVersusHeight)))
        return run;
    if (fullScreen) {
        const std::string place = program.app->Send("place control full-screen");
        if (place.rfind("ok ", 0) != 0 || !program.app->Ok("click " + place.substr(3))) return run;
        // What a window manager does on the window's full-screen request:
        // bare Xvfb has none (mpv then sizes its window to the screen itself).
        Display* display = XOpenDisplay(nullptr);
        if (!display) return run;
        const std::string screen = std::to_string(DisplayWidth(display, DefaultScreen(display))) + " " +
                                   std::to_string(DisplayHeight(display, DefaultScreen(display)));
        XCloseDisplay(display);
        if (!program.app->Ok("place-window 0 0 " + screen)) return run;
    }
    if (!program.app->Ok("wait-idle")) return run;
    const pid_t pid = program.app->Pid();
    // the middle of the movie panel
    const std::string rect = program.app->Send("rect " + std::to_string(PANEL_SLOT_MOVIE));
    int left = 0, top = 0, right = 0, bottom = 0;
    if (rect.rfind("ok ", 0) != 0 || std::sscanf(rect.c_str() + 3, "%d %d %d %d", &left, &top, &right, &bottom) != 4) {
        std::printf("bench_program: the movie panel's place is not known (%s)\n", rect.c_str());
        return run;
    }
    const int movieX = (left + right) / 2, movieY = (top + bottom) / 2;
    bench::WindowPaints paints(pid, std::getenv("TRAVISK_TRACE_PICTURES"), movieX, movieY);
    const double content = card.facts.durationMs / 1000.0;
    const double cpuBefore = ProcessCpuSeconds(pid), xBefore = xServer > 0 ? ProcessCpuSeconds(xServer) : -1;
    const auto played = Clock::now();
    run.ok = program.app->Ok(kPlayTheEntry) &&
             PollPlay(program, 60, [](int play) { return play == PLAY_STATE_PLAYING; }) &&
             PollPlay(program, content * 3 + 60, [](int play) { return play == PLAY_STATE_PAUSED; });
    run.cpu = (ProcessCpuSeconds(pid) - cpuBefore) / content;
    if (xServer > 0) run.xCpu = (ProcessCpuSeconds(xServer) - xBefore) / content;
    if (paints.Stop() < 0) run.ok = false;
    TakePictures(run, paints, played, card.facts);
    run.width = paints.Width();
    run.height = paints.Height();
    run.longGaps = paints.LongGaps();
    run.longestGapMs = paints.LongestGapMs();
    run.pictures = std::atol(program.app->StateField("drawn").c_str());
    run.dropped = std::atol(program.app->StateField("dropped").c_str());
    return run;
}

// mpv tells its dropped pictures through a script, before the movie goes.
constexpr char kMpvDropScript[] = R"(mp.add_hook("on_unload", 50, function()
  local f = io.open(os.getenv("TRAVISK_MPV_DROPS"), "w")
  f:write(mp.get_property_number("frame-drop-count", 0) + mp.get_property_number("decoder-frame-drop-count", 0))
  f:close()
end))";

// Sends one line to mpv's IPC socket; false when it could not.
bool TellMpv(const std::string& socketPath, const std::string& line) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return sent;
}

VersusRun MpvVersus(const PlayCard& card, bool fullScreen, pid_t xServer, const fs::path& folder,
                    const std::string& soundOutput) {
    VersusRun run;
    const std::string script = (folder / "drops.lua").string(), drops = (folder / "drops.txt").string();
    const std::string ipc = (folder / "mpv.socket").string();
    std::ofstream(script) << kMpvDropScript;
    fs::remove(drops);
    ::setenv("TRAVISK_MPV_DROPS", drops.c_str(), 1);
    std::vector<std::string> args = {
        "mpv",
        "--no-config",
        "--vo=x11",
        "--ao=" + soundOutput,
        "--hwdec=no",
        "--really-quiet",
        "--no-keepaspect-window",
        "--geometry=" + std::to_string(kVersusWidth) + "x" + std::to_string(kVersusHeight) + "+0+0",
        "--script=" + script,
        "--idle=once",
        "--force-window=yes",
        "--input-ipc-server=" + ipc};
    if (fullScreen) args.push_back("--fs");
    const double xBefore = xServer > 0 ? ProcessCpuSeconds(xServer) : -1;
    const pid_t pid = bench::Spawn(args, -1);
    if (pid < 0) return run;
    bench::WindowPaints paints(pid);
    // Polling another process's window: it gives no event to wait for.
    const auto shown = Clock::now();
    while (paints.PaintsSoFar() == 0 && Since(shown) < 60 && ::waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // its empty window settles first, as ours has drawn its window before its play command
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto played = Clock::now();
    const bool told = TellMpv(ipc, R"({"command": ["loadfile", ")" + card.movie + "\"]}\n");
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {}
    const double content = card.facts.durationMs / 1000.0;
    if (xServer > 0) run.xCpu = (ProcessCpuSeconds(xServer) - xBefore) / content;
    const bool found = paints.Stop() >= 0;
    TakePictures(run, paints, played, card.facts);
    run.width = paints.Width();
    run.height = paints.Height();
    run.longGaps = paints.LongGaps();
    run.longestGapMs = paints.LongestGapMs();
    run.cpu = bench::CpuSecondsOf(usage) / content;
    const std::string dropped = ReadFileBytes(drops);
    run.ok = told && found && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !dropped.empty();
    run.dropped = std::atol(dropped.c_str());
    run.pictures = card.facts.frames - run.dropped;
    return run;
}

// The machine's 1-minute load average (other work beside the players).
double LoadAverage() {
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int VersusFigure(const PlayCard& card, pid_t xServer) {
    const char* runs = std::getenv("TRAVISK_VERSUS_RUNS");
    const int kRuns = runs && std::atoi(runs) > 0 ? std::atoi(runs) : 3;
    const std::string folder = TempFolder("program-versus");
    // Both players play into one sound server of ours when there is one;
    // the environment is the one our player starts with.
    const bool idleSink = std::getenv("TRAVISK_VERSUS_IDLE_SINK") != nullptr;
    std::optional<bench::SoundServer> sound(std::in_place, folder, !idleSink);
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    const std::optional<std::string> driverBefore = driver ? std::optional<std::string>(driver) : std::nullopt;
    const bool served = sound->Up();
    const std::string mpvSound = served ? "pulse" : "null";
    if (served) {
        ::setenv("SDL_AUDIODRIVER", "pulse", 1);
        ::setenv("PULSE_SERVER", sound->Address().c_str(), 1);
    }
    std::printf(
        "\nplaying %s (%d frames) in travisk and in mpv --vo=x11 --ao=%s --hwdec=no, %d runs each, "
        "alternating; per second of movie\n",
        card.movie.c_str(), card.facts.frames, mpvSound.c_str(), kRuns);
    std::printf("  sound: %s%s\n",
                served ? "a PulseAudio server of our own with a null sink, for both players"
                       : "no PulseAudio (install pulseaudio): SDL's dummy driver and mpv's null output, which keep "
                         "time apart",
                served && idleSink ? ", left idle (it wakes late for a new stream)" : "");
    if (xServer <= 0) std::printf("  (DISPLAY was set: the X server is not ours, its CPU is not measured)\n");
    std::printf(
        "  hold: play command to the second picture's paint, or to a later one of the first second less its "
        "periods after the second (1st: to the first); paints/pic: pictures painted per picture of the movie over the time they took; load: the "
        "machine's 1-minute load average after the run\n");
    int failed = 0;
    const bool windowOnly = std::getenv("TRAVISK_VERSUS_WINDOW_ONLY") != nullptr;
    for (bool fullScreen : {false, true}) {
        if (fullScreen && windowOnly) break;
        std::printf("  %s\n", fullScreen ? "full screen" : "1600x1000 window");
        std::printf("    %-8s %-4s %7s %7s %7s %7s %10s %7s %6s %8s %9s %8s %6s  %s\n", "player", "run", "CPU", "X CPU",
                    "1st ms", "hold ms", "paints/pic", "took s", "shown", "dropped", "gaps/min", "longest", "load",
                    "window");
        struct Column {
            std::vector<double> cpu, xCpu, hold, pace, dropped, gaps, longest;
        } columns[2];
        for (int r = 1; r <= kRuns; ++r) {
            for (int who = 0; who < 2; ++who) {
                const VersusRun run = who == 0 ? OursVersus(card, fullScreen, xServer)
                                               : MpvVersus(card, fullScreen, xServer, folder, mpvSound);
                const double gapsPerMinute = run.longGaps >= 0 ? run.longGaps * 60000.0 / card.facts.durationMs : -1;
                std::printf(
                    "    %-8s %-4d %7.3f %7.3f %7.0f %7.0f %10.3f %7.2f %6ld %8ld %9.1f %6ldms %6.2f  %dx%d%s\n",
                    who == 0 ? "travisk" : "mpv", r, run.cpu, run.xCpu, run.firstMs, run.holdMs, run.pace, run.tookS,
                    run.pictures, run.dropped, gapsPerMinute, run.longestGapMs, LoadAverage(), run.width, run.height,
                    run.ok ? "" : "  (FAILED)");
                std::fflush(stdout);
                if (!run.ok) {
                    failed = 1;
                    continue;
                }
                columns[who].cpu.push_back(run.cpu);
                columns[who].xCpu.push_back(run.xCpu);
                columns[who].hold.push_back(run.holdMs);
                columns[who].pace.push_back(run.pace);
                columns[who].dropped.push_back(static_cast<double>(run.dropped));
                columns[who].gaps.push_back(gapsPerMinute);
                columns[who].longest.push_back(static_cast<double>(run.longestGapMs));
            }
        }
        const Column& ours = columns[0];
        const Column& mpv = columns[1];
        std::printf(
            "    medians: travisk CPU %.3f, X %.3f, hold %.0f ms, paints/picture %.3f, dropped %.0f, gaps/min %.1f, "
            "longest %.0f ms;  mpv CPU %.3f, X %.3f, hold %.0f ms, paints/picture %.3f, dropped %.0f, gaps/min %.1f, "
            "longest %.0f ms;  ratios CPU %.2fx, X %.2fx, hold %.2fx\n",
            Median(ours.cpu), Median(ours.xCpu), Median(ours.hold), Median(ours.pace), Median(ours.dropped),
            Median(ours.gaps), Median(ours.longest), Median(mpv.cpu), Median(mpv.xCpu), Median(mpv.hold),
            Median(mpv.pace), Median(mpv.dropped), Median(mpv.gaps), Median(mpv.longest),
            Median(ours.cpu) / Median(mpv.cpu), Median(ours.xCpu) / Median(mpv.xCpu),
            Median(ours.hold) / Median(mpv.hold));
    }
    if (served) {
        if (driverBefore) ::setenv("SDL_AUDIODRIVER", driverBefore->c_str(), 1);
        else ::unsetenv("SDL_AUDIODRIVER");
        ::unsetenv("PULSE_SERVER");
    }
    sound.reset();  // its socket is in the folder
    fs::remove_all(folder);
    return failed;
}

int MemoryFigure(const PlayCard& card, int minutes) {
    Program program(PLAY_MODE_REPEAT);
    if (!program.Ready() || !program.Open(card.root) || !program.app->Ok(kPlayTheEntry) ||
        !PollPlay(program, 60, [](int play) { return play == PLAY_STATE_PLAYING; })) {
        std::printf("bench_program: the looped play did not start\n");
        return 1;
    }
    const pid_t pid = program.app->Pid();
    std::printf("\nresident memory of travisk looping the %.0f-second entry for %d minutes\n",
                card.facts.durationMs / 1000.0, minutes);
    std::printf("  at start of play %ld KiB\n", ResidentKb(pid));
    std::fflush(stdout);
    const auto start = Clock::now();
    long first = -1, last = -1, peak = 0;
    for (int minute = 1; minute <= minutes; ++minute) {
        std::this_thread::sleep_until(start + std::chrono::minutes(minute));
        last = ResidentKb(pid);
        const std::string play = program.app->StateField("play");
        if (last < 0 || play.empty()) {
            std::printf("  travisk went away at minute %d\n", minute);
            return 1;
        }
        if (first < 0) first = last;
        peak = std::max(peak, last);
        std::printf("  minute %3d  %ld KiB  (play state %s, position %s ms)\n", minute, last, play.c_str(),
                    program.app->StateField("position").c_str());
        std::fflush(stdout);
    }
    std::printf("  after %d min %ld KiB against %ld KiB after 1 min: %+ld KiB (%+.1f %%), peak %ld KiB\n", minutes,
                last, first, last - first, first > 0 ? 100.0 * (last - first) / first : 0.0, peak);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int minutes = 60;
    std::vector<std::string> parts;
    for (int i = 1; i < argc; ++i) {
        if (std::atoi(argv[i]) > 0) minutes = std::atoi(argv[i]);
        else parts.push_back(argv[i]);
    }
    if (parts.empty()) parts = {"card", "play", "versus", "memory"};
    auto wanted = [&](const char* part) { return std::find(parts.begin(), parts.end(), part) != parts.end(); };
    ::setenv("TRAVISK_BUILD_DIR", TRAVISK_BUILD_DIR, 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    const pid_t xvfb = bench::EnsureDisplay();
    if (xvfb < 0) {
        std::fprintf(stderr, "bench_program: no DISPLAY and Xvfb did not start\n");
        return 1;
    }
    std::printf("bench_program on display %s\n", std::getenv("DISPLAY"));
    int failed = 0;
    if (wanted("card")) failed |= CardFigure();
    if (wanted("play") || wanted("versus") || wanted("memory")) {
        const PlayCard card = MakePlayCard();
        if (wanted("play")) failed |= PlayFigure(card);
        if (wanted("versus")) failed |= VersusFigure(card, xvfb);
        if (wanted("memory")) failed |= MemoryFigure(card, minutes);
        fs::remove_all(card.root);
    }
    if (xvfb > 0) bench::Stop(xvfb);
    return failed;
}
