// Opening a card of 1,000 recordings the way a user does it: a drive dropped
// on the menu bar, which resets the panels and scans the card; the calendar
// draws the newest month and moves the timeline, which renders its pages and
// draws. Timed from the drop to the calendar's and the timeline's first
// pictures, beside ffprobe over every movie of the same card. Then the
// timeline's page rendering at each of its scales, beside copying a page of
// the same size (the floor of any page rendering).
//
//   bench_cardOpen [--keep FOLDER]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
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

constexpr int kRowSeconds[MEDIALIST_SCALE_COUNT] = {86400, 43200, 21600, 10800, 3600, 1800, 600,
                                                    300,   60,    30,    10,    5,     1};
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

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  bool keep = false;
  if (!bench::BenchCardRoot(argc, argv, "cardopen", &root, &keep)) return 1;
  // 1,000 recordings over about a month: 90 runs of 10 files, 100 events.
  bench::CardShape shape;
  shape.runs = 90;
  shape.events = 100;
  shape.runSpacing = 8 * 3600;
  const std::vector<std::string> movies = bench::MakeBenchCard(root, shape);

  RecordingOwner owner;
  owner.SetEntry(PanelIdSlot(PANEL_ID_MEDIA_LIST), kListEntry, 1);
  RunningPanel<KOV_CPanelMenuBar> bar(owner, 400, 40, true);
  RunningPanel<KOV_CPanelCalendar> calendar(owner, 210, 200, true);
  RunningPanel<KOV_CPanelMediaList> list(owner, kListEntry.right - kListEntry.left,
                                         kListEntry.bottom - kListEntry.top, true, DataReader());
  owner.Hold(PanelIdSlot(PANEL_ID_MENU_BAR), bar.get());
  owner.Hold(PanelIdSlot(PANEL_ID_CALENDAR), calendar.get());
  owner.Hold(PanelIdSlot(PANEL_ID_MEDIA_LIST), list.get());
  if (!list.Barrier()) return 1;

  const auto start = Clock::now();
  bar->PostThreadCommand(OWNER_CMD_DROP_DRIVE, reinterpret_cast<WPARAM>(Allocated(fs::path(root).wstring())), 0);
  if (!owner.WaitFor("broadcast", PANEL_CMD_DATA_LOADED)) {
    std::printf("bench_cardOpen: the scan did not finish\n");
    return 1;
  }
  const auto scanned = Clock::now();
  // The calendar moves the timeline once it drew; the timeline renders its
  // pages and draws while handling that move, before it answers a barrier.
  if (!owner.WaitFor("data", PANEL_CMD_GOTO_TIME) || !list.Barrier() || !list.Barrier() || !calendar.Barrier())
    return 1;
  const auto drawn = Clock::now();

  _KOV_SRecCalendar* loaded = nullptr;
  DataReader().GetCalendar(&loaded);
  size_t items = 0;
  for (const auto& kind : loaded->items) items += kind.size();

  const auto probeStart = Clock::now();
  int failures = 0;
  for (const std::string& movie : movies)
    if (bench::RunQuiet({"ffprobe", "-v", "error", "-show_format", "-show_streams", movie}).exitCode != 0) ++failures;
  const double peer = Ms(Clock::now() - probeStart);

  std::printf("bench_cardOpen: %zu movies (%d runs of %d, %d events), %zu calendar items\n", movies.size(),
              shape.runs, shape.filesPerRun, shape.events, items);
  std::printf("  drop to scan done:              %9.1f ms\n", Ms(scanned - start));
  std::printf("  drop to calendar and timeline:  %9.1f ms\n", Ms(drawn - start));
  std::printf("  ffprobe per file:               %9.1f ms  (%d failures)\n", peer, failures);
  TimelineScales(loaded, list->View());
  bar.Stop();
  calendar.Stop();
  list.Stop();
  if (!keep) fs::remove_all(root);
  return 0;
}
