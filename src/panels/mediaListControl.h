#pragma once
// The scrolling time-line inside the media list: the recordings of a calendar
// as bars on a downward time axis in three columns (event, normal, history
// log), overlapping items side by side in lanes, thirteen scales from a day
// to a second per row refined by a fine step, hover, click and the frame of
// the entry being played.
//
// Three off-screen pages (upper, current, lower; each about four views high)
// are drawn by the control's own render thread with its own drawer; the
// panel's thread copies the visible rows out of them. The render thread draws
// into a spare picture and swaps it into its page under the page lock only
// when the page still wants that rendering, so a page is never drawn while
// the panel's thread copies or hit-tests it, and a rendering that comes too
// late for a page that moved on is dropped. Which times the pages cover is
// decided on the panel's thread alone: scrolling, zooming and the header
// never wait for a rendering.
//
// Threads: every member runs on the panel's thread except RenderThread.
#include "recording/recCalendar.h"
#include "render/panelDrawerInterface.h"
#include "runtime/exclusion.h"
#include "runtime/multiThread.h"

#include <atomic>
#include <cstdint>
#include <vector>

constexpr int MEDIALIST_SCALE_COUNT = 13;
constexpr int MEDIALIST_FINE_MAX = 40;
constexpr int MEDIALIST_ROW_MIN = 40;  // row height at fine step 0
constexpr int MEDIALIST_DEFAULT_MAJOR = 3;
constexpr int MEDIALIST_DEFAULT_FINE = 20;
constexpr int MEDIALIST_MIN_BAR = 5;  // pixels of the shortest bar
constexpr int MEDIALIST_RENDER_WAIT_MS = 1000;
constexpr int MEDIALIST_WHEEL_PIXELS = 3;  // per wheel unit (a notch is 4 units)

// What the pointer does over the bars; the values are the skin colours a
// hovered bar is painted in.
enum MediaListPointer : int {
    MEDIALIST_POINTER_NONE = 32,
    MEDIALIST_POINTER_HOVER = 12,    // MEDIA_LIST_SELECT
    MEDIALIST_POINTER_PRESSED = 13,  // MEDIA_LIST_PUSH
};

// Commands of the render thread.
enum MediaListRenderCommand : int {
    MEDIALIST_RENDER_PAGE = 0,   // data: a MediaListRenderJob
    MEDIALIST_RENDER_FLUSH = 1,  // sent: answers once every job before it is done
};

// One bar: the calendar day holding the item, the item, and its rectangle
// (page coordinates on a page, view coordinates once hovered).
struct _KOV_SMediaListEntry {
    int year = 0, month = 0, day = 0;
    _KOV_SRecDayItem* item = nullptr;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The panel's thread writes start, end and ticket, under the page lock; the
// render thread writes picture, entries, columns and ready, under the page
// lock. Either reads the other's fields only under it.
struct _KOV_SMediaListPage {
    _KOV_SPicHandle* picture = nullptr;
    std::vector<_KOV_SMediaListEntry> entries[REC_LIST_COUNT];
    RECT columns[REC_LIST_COUNT] = {};  // left and right of each column's bars; 0, 0 when none
    _KOV_SDateTime start;
    _KOV_SDateTime end;
    uint32_t ticket = 0;  // the rendering the page waits for
    int ready = 0;        // picture, entries and columns show start..end
};

// A page rendering as the panel's thread asked for it.
struct MediaListRenderJob {
    uint32_t ticket = 0;
    _KOV_SDateTime start;
    _KOV_SDateTime end;
    int width = 0;
    int height = 0;
    int major = 0;
    int fine = 0;
};

// The entry being played, matched by value so that it is found again in a
// rebuilt calendar.
struct _KOV_SMediaListMark {
    int found = 0;
    _KOV_SRecDayItem item;       // without its files
    _KOV_SMediaListEntry entry;  // as found, bar in view coordinates
};

// Called on the panel's thread with the clicked item and the release point
// (panel coordinates).
using MediaListClickFn = void (*)(void* user, _KOV_SRecDayItem* item, int x, int y);

class KOV_CMediaListControl : public KOV_CMultiThread<KOV_CMediaListControl> {
public:
    // Makes the drawer and starts the render thread (throws
    // KOV_EMultiThreadException when it does not start).
    KOV_CMediaListControl();
    // Ends and joins the render thread before the pages go.
    ~KOV_CMediaListControl() override;

    // Waits until no rendering reads the old calendar, so the caller may let
    // it be rebuilt once this returns. The pages are not rendered again.
    void SetCalendar(_KOV_SRecCalendar* calendar);
    void SetClickHandler(MediaListClickFn handler, void* user);

    // The whole set-up: a major outside 0..12 becomes the default scale, the
    // fine step is clamped to 0..40; the row holding base starts half a row
    // below the view's top.
    void SetView(const _KOV_SDateTime& base, int major, int fine, const RECT& view);
    // A new view size; the time at the view's top stays there.
    void Resize(const RECT& view);
    // The row holding time starts at the view's top.
    void SetBaseTime(const _KOV_SDateTime& time);
    // Positive moves the view down (later times); the next paint rotates or
    // re-centres the pages.
    void ScrollBy(int pixels) { m_scroll += pixels; }
    int GetScroll() const { return m_scroll; }

    // One major scale up (finer) or down; the time under view row centreY
    // stays at that row. 1 when the scale changed.
    int StepScale(int up, int centreY);
    // One fine step, into the next major scale at the ends.
    int StepZoom(int in, int centreY);
    void GetScale(int* major, int* fine) const;
    // Renders the pages again with the time under view row centreY kept at
    // that row.
    void Rescale(int centreY);

    // The entry a player plays, or null for none.
    void MarkEntry(const _KOV_SRecDayItem* item);
    // 1 when the control's look changed.
    int OnInput(PanelCmd code, WPARAM wParam, LPARAM lParam);
    void SetPointerState(int state) { m_pointer = state; }
    int GetPointerState() const { return m_pointer; }
    // Paints the visible rows and the decorations into view (panel
    // coordinates) of the panel's drawer. A row label cut by the view's top
    // (as the one of a time jumped to, whose line is the top) is drawn whole
    // just below it.
    void Paint(KOV_IPanelDrawer* drawer, const RECT& view);

    // The time shown at view row y (0 = the view's top).
    _KOV_SDateTime TimeAtViewRow(int y) const;
    int RowHeight() const { return MEDIALIST_ROW_MIN + m_fine; }
    int PageHeight() const { return m_pageHeight; }
    // Start and end of the page -1 (upper), 0 (current) or 1 (lower).
    void GetPageSpan(int which, _KOV_SDateTime* start, _KOV_SDateTime* end) const;
    // 1 when every rendering asked for so far was done within timeoutMs.
    int WaitForPages(int timeoutMs);
    // The marked bar as last painted (view coordinates); 0 when not framed.
    int GetMarkedBar(RECT* bar) const;
    // The part inside the view of the topmost bar of list (REC_LIST_*) that
    // starts on day (of the month; 0: any) as last painted, in view
    // coordinates; 0 when no such bar shows.
    int GetVisibleBar(int list, int day, RECT* bar);
    // Pages rendered so far (any thread).
    long RenderCount() const { return m_renderCount.load(); }

    int RenderThread(INT_PTR argument);

private:
    // The page that holds view pixel offset p from the current page's top
    // (-1 upper, 0 current, 1 lower, else null) and p on that page.
    _KOV_SMediaListPage* PageAtOffset(int p, int* pageY) const;
    // Seconds of one page's span at the current scale.
    int64_t PageSeconds() const;
    int64_t PixelOfTime(const _KOV_SDateTime& time) const;
    void Layout(const RECT& view);
    // Changes the scale keeping the time under view row centreY there.
    void ApplyScale(int major, int fine, int centreY);
    // Aligns the base time, gives the pages their spans and waits for them.
    void RenderAll();
    // Asks the render thread for the page's content from start on.
    void RequestPage(_KOV_SMediaListPage* page, const _KOV_SDateTime& start);
    // Rotates by one page when the view left the current one, re-centres
    // when it left all three.
    void PlacePages();
    // A hit at a view point (panel coordinates); bar in view coordinates.
    int HitTest(int x, int y, _KOV_SMediaListEntry* out);
    void FindMark();
    // Where a row label of that width starts on a page.
    int RowLabelLeft(int width) const;
    // Draws a row label that the view's top edge cuts whole, just below it.
    void PinTopLabel(KOV_IPanelDrawer* drawer, const RECT& view);

    // Render thread.
    void RenderPage(const MediaListRenderJob& job);
    void CollectAndDrawBars(const MediaListRenderJob& job);
    void DrawLabels(const MediaListRenderJob& job);

    KOV_IPanelDrawer* const m_drawer;  // the render thread's after construction
    int m_digitHeight = 0;             // "0" in MEDIALIST_ROW_SEPARATE
    int m_timeWidth = 0;               // "00:00" in MEDIALIST_ROW
    int m_zeroWidth = 0;               // "0" in MEDIALIST_ROW

    // Render thread only.
    _KOV_SMediaListPage m_spare;
    std::atomic<long> m_renderCount{0};

    KOV_CExclusion m_calendarLock;  // the calendar pointer; held while a rendering reads the calendar
    _KOV_SRecCalendar* m_calendar = nullptr;

    KOV_CExclusion m_pageLock;  // the pages' contents (see _KOV_SMediaListPage)
    _KOV_SMediaListPage m_pages[3];

    // Panel thread only.
    _KOV_SMediaListPage* m_upper = &m_pages[0];
    _KOV_SMediaListPage* m_current = &m_pages[1];
    _KOV_SMediaListPage* m_lower = &m_pages[2];
    uint32_t m_nextTicket = 0;
    int m_scroll = 0;
    _KOV_SDateTime m_baseTime;
    int m_major = MEDIALIST_DEFAULT_MAJOR;
    int m_fine = MEDIALIST_DEFAULT_FINE;
    int m_pageWidth = 1;
    int m_pageHeight = MEDIALIST_ROW_MIN + MEDIALIST_DEFAULT_FINE;
    RECT m_view{};
    MediaListClickFn m_click = nullptr;
    void* m_clickUser = nullptr;
    int m_pointer = MEDIALIST_POINTER_NONE;
    _KOV_SMediaListEntry m_hovered;
    int m_marked = 0;
    _KOV_SMediaListMark m_mark;
};

// The label of the row that starts at t: its day, hour, hour and minute, or
// minute and second, by major scale.
void FormatMediaListRowLabel(wchar_t* text, int length, const _KOV_SDateTime& t, int major);

// The look of a bar: a fill in colour and four outline lines in lineColour;
// without fill only the lines.
void DrawMediaListBar(KOV_IPanelDrawer* drawer, const RECT& bar, int colour, int lineColour, bool fill);
