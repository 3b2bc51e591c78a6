// The movie panel playing the 60-second 1080p30 movie of the playback
// benchmark (with its data track) at normal speed, with the record panels
// live on their real drawers: movie information, speed meter, compass, G
// graph and G plot, held by the stand-in owner; sound on SDL's dummy driver.
// Prints the frames shown, dropped and lost, the picture-to-sound skew the
// panel kept, the frame-interval p99 and our CPU per second of playback beside
// a single-threaded ffmpeg decode of the same file to BGRA.
//
// usage: bench_moviePanel [seconds]   (default 60; the movie is made on first use)
#include "benchMovie.h"
#include "fixtures/movieFixture.h"
#include "panels/panelAccGraph.h"
#include "panels/panelAccPlot.h"
#include "panels/panelCompass.h"
#include "panels/panelHarness.h"
#include "panels/panelMovie.h"
#include "panels/panelMovieInfo.h"
#include "panels/panelSpeedMeter.h"
#include "playback/soundSdl.h"
#include "runQuiet.h"
#include "runtime/settingValue.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using namespace paneltest;

using bench::CpuSeconds;
using bench::Percentile;

namespace {

using Clock = std::chrono::steady_clock;

// The stand-in owner, timing each repaint the movie panel asks for (it asks
// once per picture drawn, with its record panels when the picture has a record).
class TimingOwner : public RecordingOwner {
public:
    int RequestRedraw(int id) override {
        if (id == PANEL_ID_MOVIE) NoteShown();
        return RecordingOwner::RequestRedraw(id);
    }
    int RequestRedraws(const std::vector<int>& ids) override {
        if (std::find(ids.begin(), ids.end(), PANEL_ID_MOVIE) != ids.end()) NoteShown();
        return RecordingOwner::RequestRedraws(ids);
    }
    std::vector<Clock::time_point> Shown() {
        std::lock_guard<std::mutex> g(m_shownLock);
        return m_shown;
    }
    void ClearShown() {
        std::lock_guard<std::mutex> g(m_shownLock);
        m_shown.clear();
    }

private:
    void NoteShown() {
        std::lock_guard<std::mutex> g(m_shownLock);
        m_shown.push_back(Clock::now());
    }

    std::mutex m_shownLock;
    std::vector<Clock::time_point> m_shown;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string movie = bench::BenchMovie(seconds);
    const fixtures::MovieFacts facts = fixtures::ReadFacts(movie);
    InitSoundSystem();
    g_SettingValue.Values().PlayMode = PLAY_MODE_ONE_TIME;

    TimingOwner owner;
    {
        RunningPanel<KOV_CPanelMovieInfo> info(owner, 0, 0, true);
        RunningPanel<KOV_CPanelSpeedMeter> meter(owner, 0, 0, true);
        RunningPanel<KOV_CPanelCompass> compass(owner, 200, 200, true);
        RunningPanel<KOV_CPanelAccGraph> graph(owner, 520, 150, true);
        RunningPanel<KOV_CPanelAccPlot> plot(owner, 200, 200, true);
        owner.Hold(PANEL_SLOT_MOVIE_INFO, info.get());
        owner.Hold(PANEL_SLOT_SPEED_METER, meter.get());
        owner.Hold(PANEL_SLOT_COMPASS, compass.get());
        owner.Hold(PANEL_SLOT_ACC_GRAPH, graph.get());
        owner.Hold(PANEL_SLOT_ACC_PLOT, plot.get());
        RunningPanel<KOV_CPanelMovie> panel(owner, 1280, 720, true);

        _KOV_SRecDayItem item;
        item.files.push_back({std::wstring(movie.begin(), movie.end()), facts.durationMs, 0, 0});
        item.duration = facts.durationMs / 1000;
        owner.ClearShown();
        const double cpuBefore = CpuSeconds();
        const auto start = Clock::now();
        panel->PostThreadCommand(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(&item), 0);
        // One play: it starts, then pauses at its end (played once).
        bool ended = owner.WaitFor("broadcast", PANEL_CMD_PLAYING);
        const auto guardEnd = Clock::now() + std::chrono::seconds(seconds * 3 + 60);
        while (ended && !owner.WaitFor("broadcast", PANEL_CMD_PAUSED)) ended = Clock::now() < guardEnd;
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds() - cpuBefore;
        const std::vector<Clock::time_point> shown = owner.Shown();
        const MoviePlayFigures figures = panel->PlayFigures();
        for (int id :
             {PANEL_ID_MOVIE_INFO, PANEL_ID_SPEED_METER, PANEL_ID_COMPASS, PANEL_ID_ACC_GRAPH, PANEL_ID_ACC_PLOT})
            owner.Hold(PanelIdSlot(id), nullptr);
        panel.Stop();
        if (!ended) {
            std::printf("bench_moviePanel: the play did not end\n");
            QuitSoundSystem();
            return 1;
        }

        const double period = 1001.0 / 30.0;
        std::vector<double> intervals;
        for (size_t i = 1; i < shown.size(); ++i)
            intervals.push_back(std::chrono::duration<double, std::milli>(shown[i] - shown[i - 1]).count());
        std::vector<double> off;
        for (double ms : intervals) off.push_back(std::fabs(ms - period));
        const bench::QuietRun ff = bench::RunQuiet({"ffmpeg", "-nostdin", "-threads", "1", "-i", movie, "-f",
                                                    "rawvideo", "-pix_fmt", "bgra", "-y", "/dev/null"});
        const double ffCpu = ff.exitCode == 0 ? ff.cpuSeconds : -1;
        const double content = facts.durationMs / 1000.0;

        std::printf("\nmovie panel with 5 record panels, %s (%d frames, %.1f s)\n", movie.c_str(), facts.frames,
                    content);
        std::printf("  frames shown              %zu of %d   dropped %d   lost %d\n", shown.size(), facts.frames,
                    figures.dropped, std::max(0, facts.frames - static_cast<int>(shown.size())));
        std::printf("  frame interval ms         p99 %.2f  max %.2f   (period %.2f)\n", Percentile(intervals, 0.99),
                    intervals.empty() ? 0.0 : *std::max_element(intervals.begin(), intervals.end()), period);
        std::printf("  off the period ms         p99 %.2f   intervals off by > 5 ms %ld\n", Percentile(off, 0.99),
                    static_cast<long>(std::count_if(off.begin(), off.end(), [](double j) { return j > 5; })));
        std::printf("  picture-sound skew ms     mean |skew| %.1f  max |skew| %.1f   (%d samples)\n",
                    figures.skewSamples ? figures.skewAbsSum / figures.skewSamples * 1000 : 0.0,
                    figures.skewAbsMax * 1000, figures.skewSamples);
        std::printf("  wall time                 %.2f s (open to end)\n", wall);
        std::printf("  CPU per second of play    ours %.3f s   ffmpeg -threads 1 to BGRA %.3f s   ratio %.2f\n",
                    cpu / content, ffCpu / content, ffCpu > 0 ? cpu / ffCpu : 0.0);
    }
    QuitSoundSystem();
    return 0;
}
