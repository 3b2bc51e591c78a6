// Opening a card of 1,000 recordings the way a user does it: a drive dropped
// on the menu bar, which resets the panels and scans the card; the calendar
// draws the newest month and moves the timeline, which renders its pages and
// draws. Timed from the drop to the calendar's and the timeline's first
// pictures, beside ffprobe over the movies of the same card (every 20th,
// scaled). Then the timeline's page rendering at each of its scales, beside
// copying a page of the same size (the floor of any page rendering).
//
// The same for a card of 1,000 minutes of recording, whose movies' indexes
// are the size of a recorder's, with the bytes read per movie beside what
// the scan needs of each: the header boxes and the data track's tables.
//
//   bench_cardOpen [--keep FOLDER]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "benchCard.h"
#include "panels/mediaListControl.h"
#include "panels/panelCalendar.h"
#include "panels/panelHarness.h"
#include "panels/panelMediaList.h"
#include "panels/panelMenuBar.h"
#include "recording/dataReader.h"
#include "runQuiet.h"

namespace fs = std::filesystem;
using namespace paneltest;

namespace {

constexpr int kRowSeconds[MEDIALIST_SCALE_COUNT] = {86400, 43200, 21600, 10800, 3600, 1800, 600, 300, 60, 30, 10, 5, 1};
constexpr int kRendersPerScale = 20;
const RECT kListEntry{700, 100, 1200, 800};

// Keeps the page copies from being optimised away.
volatile unsigned g_sink = 0;

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

wchar_t* Allocated(const std::wstring& text) {
    auto* out = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Milliseconds per page of the control's renderings at every scale, over the
// busiest stretch of the card, and the page-sized copy beside each.
void TimelineScales(_KOV_SRecCalendar* calendar, const RECT& view) {
    SurfaceCapture realDrawers(true);
    KOV_CMediaListControl control;
    control.SetCalendar(calendar);
    const _KOV_SDateTime base{2026, 12, 10, 12, 0, 0};
    std::printf("  timeline pages, %dx%d view, fine step %d, %d renderings of 3 pages per scale:\n",
                view.right - view.left, view.bottom - view.top, MEDIALIST_DEFAULT_FINE, kRendersPerScale);
    std::printf("    scale  row      page px   ms/page   copy ms/page\n");
    for (int major = 0; major < MEDIALIST_SCALE_COUNT; ++major) {
        control.SetView(base, major, MEDIALIST_DEFAULT_FINE, view);
        const int centre = (view.bottom - view.top) / 2;
        const auto start = Clock::now();
        for (int i = 0; i < kRendersPerScale; ++i) control.Rescale(centre);
        const double perPage = Ms(Clock::now() - start) / (3.0 * kRendersPerScale);

        const size_t bytes = static_cast<size_t>(view.right - view.left) * control.PageHeight() * 4;
        std::vector<unsigned char> from(bytes, 1), to(bytes);
        const auto copyStart = Clock::now();
        for (int i = 0; i < kRendersPerScale; ++i) {
            from[i % bytes] = static_cast<unsigned char>(i);
            std::memcpy(to.data(), from.data(), bytes);
            g_sink = g_sink + to[bytes - 1 - i % bytes];
        }
        const double copy = Ms(Clock::now() - copyStart) / kRendersPerScale;
        std::printf("    %5d  %6ds  %7d   %7.3f   %7.3f\n", major, kRowSeconds[major], control.PageHeight(), perPage,
                    copy);
    }
}

struct CardOpen {
    double scanMs = -1, drawnMs = -1;
    long long bytesPerMovie = 0;
    size_t items = 0;
    _KOV_SRecCalendar* calendar = nullptr;
    RECT view{};  // the timeline's
};

// The drop of a card on a fresh set of panels, to the scan's end and to the
// calendar and timeline drawn; false when the scan did not finish.
bool OpenCard(const std::string& root, size_t movies, CardOpen* out) {
    RecordingOwner owner;
    owner.SetEntry(PANEL_SLOT_MEDIA_LIST, kListEntry, 1);
    RunningPanel<KOV_CPanelMenuBar> bar(owner, 400, 40, true);
    RunningPanel<KOV_CPanelCalendar> calendar(owner, 210, 200, true);
    RunningPanel<KOV_CPanelMediaList> list(owner, kListEntry.right - kListEntry.left,
                                           kListEntry.bottom - kListEntry.top, true, DataReader());
    owner.Hold(PANEL_SLOT_MENU_BAR, bar.get());
    owner.Hold(PANEL_SLOT_CALENDAR, calendar.get());
    owner.Hold(PANEL_SLOT_MEDIA_LIST, list.get());
    if (!list.Barrier()) return false;

    const long long bytesBefore = fixtures::BytesReadSoFar();
    const auto start = Clock::now();
    bar->PostThreadCommand(OWNER_CMD_DROP_DRIVE, reinterpret_cast<WPARAM>(Allocated(fs::path(root).wstring())), 0);
    if (!owner.WaitFor("broadcast", PANEL_CMD_DATA_LOADED)) return false;
    const auto scanned = Clock::now();
    const long long bytes = fixtures::BytesReadSoFar() - bytesBefore;
    // The calendar moves the timeline once it drew; the timeline renders its
    // pages and draws while handling that move, before it answers a barrier.
    if (!owner.WaitFor("data", PANEL_CMD_GOTO_TIME) || !list.Barrier() || !list.Barrier() || !calendar.Barrier())
        return false;
    const auto drawn = Clock::now();
    out->scanMs = Ms(scanned - start);
    out->drawnMs = Ms(drawn - start);
    out->bytesPerMovie = bytes / static_cast<long long>(std::max<size_t>(movies, 1));
    DataReader().GetCalendar(&out->calendar);
    out->items = 0;
    for (const auto& kind : out->calendar->items) out->items += kind.size();
    out->view = list->View();
    bar.Stop();
    calendar.Stop();
    list.Stop();
    return true;
}

uint32_t BoxWord(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}

// What a scan cannot do without: the movie's index less the sample tables
// of its picture and sound tracks (the boxes under their "stbl" but the
// sample descriptions). Walked here on its own, from the file's bytes.
long long HeaderAndDataTables(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long long total = 0;
    std::string handler;
    const std::function<void(size_t, size_t, int)> walk = [&](size_t at, size_t end, int depth) {
        while (at + 8 <= end) {
            const size_t size = BoxWord(b, at);
            const std::string type = b.substr(at + 4, 4);
            if (size < 8 || at + size > end) return;
            if (depth == 0 && type == "moov") total += static_cast<long long>(size);
            if (type == "hdlr" && size >= 20) handler = b.substr(at + 16, 4);
            if (type == "trak") handler.clear();
            if (depth > 0 && type == "stbl") {
                for (size_t c = at + 8; c + 8 <= at + size;) {
                    const size_t child = BoxWord(b, c);
                    if (child < 8) break;
                    if ((handler == "vide" || handler == "soun") && b.compare(c + 4, 4, "stsd") != 0)
                        total -= static_cast<long long>(child);
                    c += child;
                }
            } else if (type == "moov" || type == "trak" || type == "mdia" || type == "minf") {
                walk(at + 8, at + size, depth + 1);
            }
            at += size;
        }
    };
    walk(0, b.size(), 0);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    bool keep = false;
    if (!bench::BenchCardRoot(argc, argv, "cardopen", &root, &keep)) return 1;
    // 1,000 recordings over about a month: 90 runs of 10 files, 100 events;
    // of short movies, then of minutes of recording.
    bench::CardShape shape;
    shape.runs = 90;
    shape.events = 100;
    shape.runSpacing = 8 * 3600;
    for (const bool realistic : {false, true}) {
        shape.realistic = realistic;
        const std::string card = root + (realistic ? "/minutes" : "/short");
        const std::vector<std::string> movies = bench::MakeBenchCard(card, shape);
        CardOpen opened;
        if (!OpenCard(card, movies.size(), &opened)) {
            std::printf("bench_cardOpen: the scan did not finish\n");
            return 1;
        }
        // ffprobe over every 20th file, scaled to the card.
        const size_t step = 20;
        const auto probeStart = Clock::now();
        int failures = 0;
        size_t probed = 0;
        for (size_t i = 0; i < movies.size(); i += step, ++probed)
            if (bench::RunQuiet({"ffprobe", "-v", "error", "-show_format", "-show_streams", movies[i]}).exitCode != 0)
                ++failures;
        const double peer =
            Ms(Clock::now() - probeStart) * static_cast<double>(movies.size()) / std::max<size_t>(probed, 1);

        std::printf("bench_cardOpen: %zu %s (%d runs of %d, %d events), %zu calendar items, index %lld bytes each\n",
                    movies.size(), realistic ? "minutes of recording" : "short movies", shape.runs, shape.filesPerRun,
                    shape.events, opened.items, fixtures::IndexBytes(movies.front()));
        std::printf("  drop to scan done:              %9.1f ms\n", opened.scanMs);
        std::printf("  drop to calendar and timeline:  %9.1f ms\n", opened.drawnMs);
        std::printf("  bytes read per movie:           %9lld      (header boxes + data track tables: %lld)\n",
                    opened.bytesPerMovie, HeaderAndDataTables(movies.front()));
        std::printf("  ffprobe per file (every 20th, scaled): %9.1f ms  (%d failures)\n", peer, failures);
        if (!realistic) TimelineScales(opened.calendar, opened.view);
    }
    if (!keep) fs::remove_all(root);
    return 0;
}
