/*
 * Shows recordings as bars on a vertical time axis that scrolls over three contiguous pages of
 * equal span. RequestPage stamps a page with a new ticket and posts a job; the render thread draws
 * it into the spare page without holding the page lock and swaps the result in if the ticket still
 * matches. Paint first lets PlacePages rotate the pages under the view, then copies the visible
 * slices and draws the hovered and marked bars on top. m_scroll is the distance from the current
 * page's top to the view's top; hit tests and zooming convert through it.
 */
#include "panels/mediaListControl.h"

#include "panels/panelSurface.h"
#include "panels/skinIndex.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "shell/dateTimeHelper.h"
#include "shell/panelCommand.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace {

// Seconds one row stands for, by major scale. Every unit divides a day, so
// aligning a time to its unit is rounding its time of day down.
constexpr int kRowSeconds[MEDIALIST_SCALE_COUNT] = {86400, 43200, 21600, 10800, 3600, 1800, 600, 300, 60, 30, 10, 5, 1};
constexpr int kColumnColours[REC_LIST_COUNT] = {SKIN_COLOUR_MEDIA_LIST_EVENT, SKIN_COLOUR_MEDIA_LIST_NORMAL,
                                                SKIN_COLOUR_MEDIA_LIST_LOG};
// Bars reaching far beyond their page are cut here (an absurd end second
// would overflow a coordinate); the outline still lies outside the page.
constexpr int kBarOverhang = 8;
// A parking recording's kind, which the calendar's own kinds do not name.
constexpr int kKindParking = 4;
// The panel draws its edge lines over the view's two top rows.
constexpr int kTopEdgeRows = 2;

// Rounds towards minus infinity, where plain division rounds towards zero. An offset of -50 on
// pages 1240 high must give page -1, the upper one, not page 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The sum is checked in 64 bits before it goes back into the int field, and NormalizeDateTime then
// carries it into the larger fields. A step out of range returns the time unchanged.
_KOV_SDateTime AddSeconds(_KOV_SDateTime time, int64_t seconds) {
    const int64_t second = time.second + seconds;
    if (second < INT32_MIN || second > INT32_MAX) {
        LOG_WARN("medialist", "a time step of %lld s is out of range", static_cast<long long>(seconds));
        return time;
    }
    time.second = static_cast<int>(second);
    NormalizeDateTime(&time);
    return time;
}

// Works on the seconds since midnight, so the date stays as it is. At 1800 s a row, 14:47:20 is
// 53240 s, less a remainder of 1040 gives 52200 s, which is 14:30:00.
_KOV_SDateTime AlignToRow(_KOV_SDateTime time, int major) {
    const int unit = kRowSeconds[major];
    int day = time.hour * 3600 + time.minute * 60 + time.second;
    day -= day % unit;
    time.hour = day / 3600;
    time.minute = day / 60 % 60;
    time.second = day % 60;
    return time;
}

// A time on a page: start + span x y / height, truncated.
_KOV_SDateTime TimeOnPage(const _KOV_SDateTime& start, int64_t span, int64_t y, int height) {
    return AddSeconds(start, span * y / height);
}

// y of a second count on a page of the given span and height.
int64_t YOnPage(int64_t secondsFromStart, int64_t span, int height) {
    return span > 0 ? height * secondsFromStart / span : 0;
}

// The separator after row t when the next row n starts a larger unit.
bool SeparatorText(wchar_t* text, int length, const _KOV_SDateTime& t, const _KOV_SDateTime& n, int major) {
    if (major == 0) return t.month != n.month && FormatYearMonth(text, length, n.year, n.month) >= 0;
    if (major >= 9) return t.hour != n.hour && FormatDateHour(text, length, n.year, n.month, n.day, n.hour) >= 0;
    return t.day != n.day && FormatDate(text, length, n.year, n.month, n.day) >= 0;
}

// Compares by value, not by address, so a mark can find its recording again among items that were
// built anew. The file list is left out, as MarkEntry empties it in the mark.
bool SameItem(const _KOV_SRecDayItem& a, const _KOV_SRecDayItem& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.startSecond == b.startSecond &&
           a.endSecond == b.endSecond && a.duration == b.duration && a.category == b.category && a.lane == b.lane;
}

bool InBar(const _KOV_SMediaListEntry& e, int x, int y) {
    return x >= e.left && x <= e.right && y >= e.top && y <= e.bottom;
}

void Line(KOV_IPanelDrawer* drawer, int x0, int y0, int x1, int y1, int pen) {
    const POINT points[2] = {{x0, y0}, {x1, y1}};
    drawer->Polyline(points, 2, pen);
}

}  // namespace

// The label names the smallest unit that changes from row to row: the day, the hour down to
// one-hour rows, hours and minutes down to one-minute rows, then minutes and seconds.
void FormatMediaListRowLabel(wchar_t* text, int length, const _KOV_SDateTime& t, int major) {
    if (major == 0) swprintf(text, length, L"%02d", t.day);
    else if (major <= 4) swprintf(text, length, L"%02d", t.hour);
    else if (major <= 8) swprintf(text, length, L"%02d:%02d", t.hour, t.minute);
    else swprintf(text, length, L"%02d:%02d", t.minute, t.second);
}

// The outline lies one pixel inside the bar's sides but on the rows just above and below the fill.
// A bar 10 wide gets a fill of 6 and an outline 8 wide, which lets bars in neighbouring lanes
// stand side by side.
void DrawMediaListBar(KOV_IPanelDrawer* drawer, const RECT& bar, int colour, int lineColour, bool fill) {
    const int width = bar.right - bar.left;
    const int height = bar.bottom - bar.top;
    if (fill) drawer->FillBox(bar.left + 2, bar.top, width - 4, height, colour);
    drawer->FillBox(bar.left + 1, bar.top - 1, 1, height + 2, lineColour);
    drawer->FillBox(bar.right - 2, bar.top - 1, 1, height + 2, lineColour);
    drawer->FillBox(bar.left + 2, bar.top - 1, width - 4, 1, lineColour);
    drawer->FillBox(bar.left + 2, bar.bottom, width - 4, 1, lineColour);
}

// The small drawer measures the fonts here and later draws the pages, redirected to their
// pictures. The measuring is finished before the thread starts, because from then on the render
// thread uses the same drawer and reads these widths.
KOV_CMediaListControl::KOV_CMediaListControl() : m_drawer(MakePanelSurface(8, 8, 1)) {
    int width = 0;
    m_drawer->GetTextExtent(L"0", SKIN_FONT_MEDIALIST_ROW_SEPARATE, &width, &m_digitHeight);
    int height = 0;
    m_drawer->GetTextExtent(L"00:00", SKIN_FONT_MEDIALIST_ROW, &m_timeWidth, &height);
    m_drawer->GetTextExtent(L"0", SKIN_FONT_MEDIALIST_ROW, &m_zeroWidth, &height);
    GetNowDateTime(&m_baseTime);
    try {
        StartThread(this, &KOV_CMediaListControl::RenderThread, 0, "timeline");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the drawer is
        // freed here.
        delete m_drawer;
        throw;
    }
}

KOV_CMediaListControl::~KOV_CMediaListControl() {
    // The thread must end first: it draws with m_drawer and swaps pictures between the pages and
    // the spare. The pictures are then released through the drawer that made them, before it goes.
    JoinThreads("media list render");
    for (_KOV_SMediaListPage* page : {&m_pages[0], &m_pages[1], &m_pages[2], &m_spare})
        if (page->picture) m_drawer->ReleasePicture(page->picture);
    m_drawer->Detach();
    delete m_drawer;
}

void KOV_CMediaListControl::SetCalendar(_KOV_SRecCalendar* calendar) {
    {
        ExclusionGuard guard(m_calendarLock, "media list calendar");
        m_calendar = calendar;
    }
    // The hovered entry points to an item of the former calendar, so the hover is dropped with it.
    // No page is rendered here; Rescale asks for them anew at the same scale.
    m_pointer = MEDIALIST_POINTER_NONE;
}

void KOV_CMediaListControl::SetClickHandler(MediaListClickFn handler, void* user) {
    m_click = handler;
    m_clickUser = user;
}

// With rows of 40 and a view 305 high, four views are 1220 pixels, which become 31 rows or 1240
// pixels. PageSeconds counts on this whole number of rows, so a change of m_fine needs a new
// Layout.
void KOV_CMediaListControl::Layout(const RECT& view) {
    m_view = view;
    const int r = RowHeight();
    const int viewHeight = view.bottom - view.top;
    // Four views rounded up to whole rows; at least one row, so a page
    // always spans time.
    m_pageHeight = std::max(r, (4 * viewHeight + r - 1) / r * r);
    m_pageWidth = std::max(1, static_cast<int>(view.right - view.left));
}

void KOV_CMediaListControl::SetView(const _KOV_SDateTime& base, int major, int fine, const RECT& view) {
    // A major step out of range resets both steps to the default, while a bad fine step alone is
    // clamped and logged.
    if (major < 0 || major >= MEDIALIST_SCALE_COUNT) {
        major = MEDIALIST_DEFAULT_MAJOR;
        fine = MEDIALIST_DEFAULT_FINE;
    }
    if (fine < 0 || fine > MEDIALIST_FINE_MAX) {
        LOG_WARN("medialist", "fine step %d clamped to 0..%d", fine, MEDIALIST_FINE_MAX);
        fine = std::clamp(fine, 0, MEDIALIST_FINE_MAX);
    }
    m_baseTime = base;
    m_major = major;
    m_fine = fine;
    Layout(view);
    RenderAll();
    // Starts half a row above the base time, so that the first row's label, which is centred on
    // its line, is not cut by the view's top. With rows of 40 the scroll is -20.
    m_scroll = RowHeight() / -2;
}

void KOV_CMediaListControl::Resize(const RECT& view) {
    // Read before SetView changes the page height and the scroll; afterwards the same time is
    // scrolled back to the view's top.
    const _KOV_SDateTime top = TimeAtViewRow(0);
    SetView(m_baseTime, m_major, m_fine, view);
    m_scroll = static_cast<int>(PixelOfTime(top));
}

void KOV_CMediaListControl::SetBaseTime(const _KOV_SDateTime& time) {
    m_baseTime = time;
    RenderAll();
    m_scroll = 0;
}

// Moves one major step, returns the fine step to its default and keeps the time at centreY in
// place. At either end of the scale it returns 0 and changes nothing.
int KOV_CMediaListControl::StepScale(int up, int centreY) {
    const int major = m_major + (up ? 1 : -1);
    if (major < 0 || major >= MEDIALIST_SCALE_COUNT) return 0;
    ApplyScale(major, MEDIALIST_DEFAULT_FINE, centreY);
    return 1;
}

// The fine step carries into the major one like a digit: one more than MEDIALIST_FINE_MAX becomes
// fine 0 of the next major step, one less than 0 becomes the maximum of the step before. The
// result is checked in local variables, so a refused step leaves the scale as it was.
int KOV_CMediaListControl::StepZoom(int in, int centreY) {
    int major = m_major;
    int fine = m_fine + (in ? 1 : -1);
    if (fine > MEDIALIST_FINE_MAX) {
        ++major;
        fine = 0;
    } else if (fine < 0) {
        --major;
        fine = MEDIALIST_FINE_MAX;
    }
    if (major < 0 || major >= MEDIALIST_SCALE_COUNT) return 0;
    ApplyScale(major, fine, centreY);
    return 1;
}

void KOV_CMediaListControl::GetScale(int* major, int* fine) const {
    *major = m_major;
    *fine = m_fine;
}

void KOV_CMediaListControl::Rescale(int centreY) { ApplyScale(m_major, m_fine, centreY); }

void KOV_CMediaListControl::ApplyScale(int major, int fine, int centreY) {
    // Must be read while the old scale, page height and scroll still belong together.
    const _KOV_SDateTime t = TimeAtViewRow(centreY);
    m_major = major;
    m_fine = fine;
    m_baseTime = t;
    Layout(m_view);
    RenderAll();
    // RenderAll has aligned the base, so t usually lies below the page's top. At one hour a row of
    // 40 pixels, 14:30 gives a base of 14:00 and pixel 20; with centreY at 100 the scroll becomes
    // -80, and view row 100 shows 14:30 again.
    m_scroll = static_cast<int>(PixelOfTime(t)) - centreY;
}

// At one hour a row, 1240 pixels in rows of 40 are 31 rows or 111600 seconds. The product is taken
// in 64 bits.
int64_t KOV_CMediaListControl::PageSeconds() const {
    return static_cast<int64_t>(m_pageHeight / RowHeight()) * kRowSeconds[m_major];
}

// Measured from the current page's top: negative for earlier times and beyond the page height for
// later ones, which is what m_scroll needs.
int64_t KOV_CMediaListControl::PixelOfTime(const _KOV_SDateTime& time) const {
    return YOnPage(time.ToTime() - m_current->start.ToTime(), PageSeconds(), m_pageHeight);
}

_KOV_SDateTime KOV_CMediaListControl::TimeAtViewRow(int y) const {
    // Pages are contiguous and of one span, so any offset maps to a time,
    // also beyond the three pages.
    const int64_t p = static_cast<int64_t>(m_scroll) + y;
    // With pages 1240 high, offset -50 gives k = -1 and leaves pixel 1190 of the page before.
    const int64_t k = FloorDiv(p, m_pageHeight);
    const int64_t span = PageSeconds();
    return TimeOnPage(AddSeconds(m_current->start, k * span), span, p - k * m_pageHeight, m_pageHeight);
}

void KOV_CMediaListControl::GetPageSpan(int which, _KOV_SDateTime* start, _KOV_SDateTime* end) const {
    const _KOV_SMediaListPage* page = which < 0 ? m_upper : which > 0 ? m_lower : m_current;
    *start = page->start;
    *end = page->end;
}

void KOV_CMediaListControl::RequestPage(_KOV_SMediaListPage* page, const _KOV_SDateTime& start) {
    MediaListRenderJob job;
    job.start = start;
    job.end = AddSeconds(start, PageSeconds());
    job.width = m_pageWidth;
    job.height = m_pageHeight;
    job.major = m_major;
    job.fine = m_fine;
    {
        ExclusionGuard guard(m_pageLock, "media list pages");
        // Each request takes a new ticket, so a job still queued or being drawn for this page no
        // longer matches and its result is not put in.
        job.ticket = ++m_nextTicket;
        page->start = job.start;
        page->end = job.end;
        page->ticket = job.ticket;
        // Until the new picture is in, Paint fills the page's area with the background and HitTest
        // finds nothing on it, as the old entries belong to another time span.
        page->ready = 0;
    }
    if (!PostThreadData(MEDIALIST_RENDER_PAGE, &job, sizeof job))
        LOG_WARN("medialist", "a page rendering could not be asked for");
}

void KOV_CMediaListControl::RenderAll() {
    // The base must lie on a row boundary, because rows and labels are counted from the page's
    // top.
    m_baseTime = AlignToRow(m_baseTime, m_major);
    m_upper = &m_pages[0];
    m_current = &m_pages[1];
    m_lower = &m_pages[2];
    const int64_t span = PageSeconds();
    RequestPage(m_current, m_baseTime);
    RequestPage(m_upper, AddSeconds(m_baseTime, -span));
    RequestPage(m_lower, AddSeconds(m_baseTime, span));
    if (!WaitForPages(MEDIALIST_RENDER_WAIT_MS))
        LOG_WARN("medialist", "pages not rendered within %d ms; shown once done", MEDIALIST_RENDER_WAIT_MS);
}

int KOV_CMediaListControl::WaitForPages(int timeoutMs) {
    // RenderThread does no work for this command. It is queued behind the page jobs, so an answer
    // means the thread has got past them.
    return SendThreadCommand(MEDIALIST_RENDER_FLUSH, 0, 0, timeoutMs);
}

void KOV_CMediaListControl::PlacePages() {
    const int h = m_view.bottom - m_view.top;
    const int H = m_pageHeight;
    // With pages 1240 high and a view of 305, scrolls from -1240 to 2175 keep the view on the
    // three pages.
    if (m_scroll < -H || m_scroll + h > 2 * H) {
        // Left all three pages in one step: start again around the time at
        // the view's top rather than show rows that were never rendered.
        const _KOV_SDateTime top = TimeAtViewRow(0);
        m_baseTime = top;
        RenderAll();
        m_scroll = static_cast<int>(PixelOfTime(top));
        return;
    }
    const int64_t span = PageSeconds();
    // Turns back once the whole view lies on the upper page: with a view of 305 and pages of 1240,
    // scroll -305 becomes 935. The two swaps rotate the pointers, so two pages keep their pictures
    // and one is rendered.
    if (m_scroll < 0 && h <= -m_scroll) {
        m_scroll += H;
        std::swap(m_current, m_upper);  // old upper is current
        std::swap(m_upper, m_lower);    // old lower is upper, old current lower
        // The page now above held the latest span, which is out of reach, so it is asked for again
        // with the span before the current page.
        RequestPage(m_upper, AddSeconds(m_current->start, -span));
    } else if (m_scroll > H) {
        m_scroll -= H;
        std::swap(m_current, m_lower);  // old lower is current
        std::swap(m_upper, m_lower);    // old current is upper, old upper lower
        RequestPage(m_lower, AddSeconds(m_current->start, span));
    }
}

// Gives null beyond the three pages, but sets pageY, from 0 to the page height less one, in either
// case.
_KOV_SMediaListPage* KOV_CMediaListControl::PageAtOffset(int p, int* pageY) const {
    const int64_t k = FloorDiv(p, m_pageHeight);
    *pageY = static_cast<int>(p - k * m_pageHeight);
    return k == -1 ? m_upper : k == 0 ? m_current : k == 1 ? m_lower : nullptr;
}

// Takes panel coordinates and searches in page coordinates; the entry returned has its top and
// bottom in view rows, ready for Paint.
int KOV_CMediaListControl::HitTest(int x, int y, _KOV_SMediaListEntry* out) {
    int pageY = 0;
    const int p = m_scroll + (y - static_cast<int>(m_view.top));
    _KOV_SMediaListPage* page = PageAtOffset(p, &pageY);
    if (!page) return 0;
    const int px = x - static_cast<int>(m_view.left);
    ExclusionGuard guard(m_pageLock, "media list pages");
    if (!page->ready) return 0;
    for (int k = 0; k < REC_LIST_COUNT; ++k) {
        const RECT& column = page->columns[k];
        // Equal sides mark a list without bars on this page.
        if (column.left == column.right || px < column.left || px > column.right) continue;
        for (const _KOV_SMediaListEntry& e : page->entries[k]) {
            if (!InBar(e, px, pageY)) continue;
            *out = e;
            // With scroll 1000 and pages 1240 high, view row 300 is offset 1300, row 60 of the
            // lower page. The page's top is then at 1300 - 60 - 1000 = 240, and a bar at page row
            // 50 is reported at 290.
            const int offset = p - pageY - m_scroll;  // the page's top in view rows
            out->top += offset;
            out->bottom += offset;
            return 1;
        }
        // The first column that spans the pointer settles the search, so a gap between its bars is
        // a miss.
        return 0;
    }
    return 0;
}

// Returns 1 when the event was used or the highlight changed, so leaving a bar reports a change
// once and further moves over empty space report none.
int KOV_CMediaListControl::OnInput(PanelCmd code, WPARAM wParam, LPARAM lParam) {
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    const int before = m_pointer;
    switch (code) {
        case PANEL_CMD_LBUTTONDOWN:
            if (m_pointer == MEDIALIST_POINTER_NONE) return 0;
            m_pointer = MEDIALIST_POINTER_PRESSED;
            return 1;
        case PANEL_CMD_LBUTTONUP:
            if (m_pointer == MEDIALIST_POINTER_NONE) return 0;
            m_pointer = MEDIALIST_POINTER_HOVER;
            if (m_click) m_click(m_clickUser, m_hovered.item, x, y);
            return 1;
        case PANEL_CMD_MOUSEMOVE:
            if (HitTest(x, y, &m_hovered)) {
                m_pointer = MEDIALIST_POINTER_HOVER;
                return 1;
            }
            m_pointer = MEDIALIST_POINTER_NONE;
            return before != MEDIALIST_POINTER_NONE;
        case PANEL_CMD_MOUSELEAVE: m_pointer = MEDIALIST_POINTER_NONE; return before != MEDIALIST_POINTER_NONE;
        case PANEL_CMD_MOUSEWHEEL: {
            if (x < m_view.left || x > m_view.right || y < m_view.top || y > m_view.bottom) return 0;
            // HIWORD yields an unsigned value; without the cast a wheel step of -120 would read as
            // 65416 and scroll the wrong way.
            const int units = static_cast<int16_t>(HIWORD(wParam));
            if (LOWORD(wParam) & MK_CONTROL) StepZoom(units > 0, y - static_cast<int>(m_view.top));
            else m_scroll -= MEDIALIST_WHEEL_PIXELS * units;
            // Scrolling or zooming moves the bars under a pointer that stands still, so the hover
            // is worked out again without waiting for a mouse move.
            if (HitTest(x, y, &m_hovered)) m_pointer = MEDIALIST_POINTER_HOVER;
            else m_pointer = MEDIALIST_POINTER_NONE;
            return 1;
        }
        default: return 0;
    }
}

void KOV_CMediaListControl::MarkEntry(const _KOV_SRecDayItem* item) {
    m_marked = item != nullptr;
    m_mark = _KOV_SMediaListMark{};
    if (!item) return;
    // A copy, so the mark itself does not point into the calendar. Its place is unknown until the
    // next Paint runs FindMark.
    m_mark.item = *item;
    m_mark.item.files.clear();
}

// Under the page lock.
void KOV_CMediaListControl::FindMark() {
    m_mark.found = 0;
    const int list = m_mark.item.category;
    if (!m_marked || list < 0 || list >= REC_LIST_COUNT) return;
    // The tops of the pages in view rows. With scroll 1000 and pages 1240 high, the current page
    // starts at -1000, the upper at -2240 and the lower at 240. The current page comes first, so a
    // bar crossing a page boundary is taken from there if that page is ready.
    const int offsets[3] = {-m_scroll, -m_scroll - m_pageHeight, m_pageHeight - m_scroll};
    const _KOV_SMediaListPage* pages[3] = {m_current, m_upper, m_lower};
    for (int i = 0; i < 3; ++i) {
        if (!pages[i]->ready) continue;
        for (const _KOV_SMediaListEntry& e : pages[i]->entries[list]) {
            if (!SameItem(*e.item, m_mark.item)) continue;
            m_mark.found = 1;
            m_mark.entry = e;
            m_mark.entry.top += offsets[i];
            m_mark.entry.bottom += offsets[i];
            return;
        }
    }
}

// Gives the place found at the last Paint, in view coordinates; it may lie outside the visible
// rows, as FindMark searches whole pages.
int KOV_CMediaListControl::GetMarkedBar(RECT* bar) const {
    if (!m_marked || !m_mark.found) return 0;
    *bar = {m_mark.entry.left, m_mark.entry.top, m_mark.entry.right, m_mark.entry.bottom};
    return 1;
}

// Finds the topmost bar of the list that shows in the view, cut to the view's rows; day 0 accepts
// every day. Pages that are not ready are passed over.
int KOV_CMediaListControl::GetVisibleBar(int list, int day, RECT* bar) {
    if (list < 0 || list >= REC_LIST_COUNT) return 0;
    const int height = m_view.bottom - m_view.top;
    const int offsets[3] = {-m_scroll, -m_scroll - m_pageHeight, m_pageHeight - m_scroll};
    const _KOV_SMediaListPage* pages[3] = {m_current, m_upper, m_lower};
    int found = 0;
    ExclusionGuard guard(m_pageLock, "media list pages");
    for (int i = 0; i < 3; ++i) {
        if (!pages[i]->ready) continue;
        for (const _KOV_SMediaListEntry& e : pages[i]->entries[list]) {
            const int top = std::max(e.top + offsets[i], 0), bottom = std::min(e.bottom + offsets[i], height);
            // The short-circuit on found matters: bar->top holds nothing of ours until the first
            // match is stored.
            if (bottom <= top || (day != 0 && e.day != day) || (found && top >= bar->top)) continue;
            *bar = RECT{e.left, top, e.right, bottom};
            found = 1;
        }
    }
    return found;
}

void KOV_CMediaListControl::Paint(KOV_IPanelDrawer* drawer, const RECT& view) {
    m_view = view;
    // Comes before the page lock is taken: it may render anew and wait for the render thread,
    // which needs that lock to finish a page.
    PlacePages();
    const int vl = view.left;
    const int vt = view.top;
    const int vw = view.right - view.left;
    const int vh = view.bottom - view.top;
    drawer->SetClip(vl, vt, vw, vh);
    {
        ExclusionGuard guard(m_pageLock, "media list pages");
        for (int y = 0; y < vh;) {
            int pageY = 0;
            const _KOV_SMediaListPage* page = PageAtOffset(m_scroll + y, &pageY);
            // A slice ends at the view's foot or the page's foot. With scroll 1000, pages of 1240
            // and a view of 305, the current page gives 240 rows and the lower one 65.
            const int rows = std::min(vh - y, m_pageHeight - pageY);
            if (page && page->ready && page->picture)
                drawer->BlitPart(page->picture, vl, vt + y, 0, pageY, std::min(vw, page->picture->width), rows);
            else drawer->FillBox(vl, vt + y, vw, rows, SKIN_COLOUR_MEDIA_LIST_BACK);
            y += rows;
        }
        // Runs after PlacePages has settled the scroll and the page order, and under the same
        // lock, so the mark matches the slices just copied.
        FindMark();
    }
    PinTopLabel(drawer, view);
    if (m_pointer != MEDIALIST_POINTER_NONE) {
        const _KOV_SMediaListEntry& e = m_hovered;
        const RECT bar{e.left + vl, e.top + vt, e.right + vl, e.bottom + vt};
        // The pointer state doubles as the fill colour, so hovered and pressed bars differ without
        // another lookup.
        DrawMediaListBar(drawer, bar, m_pointer, SKIN_COLOUR_MEDIA_LIST_SHADOW, true);
        const int kind = e.item ? e.item->kind : -1;
        if (kind == REC_KIND_SWITCH || kind == REC_KIND_GSENSOR || kind == kKindParking) {
            const bool parked = e.item->parking != 0;
            const int switchText = parked ? UI_TEXT_KIND_SWITCH_PARKED : UI_TEXT_KIND_SWITCH;
            const int gsensorText = parked ? UI_TEXT_KIND_GSENSOR_PARKED : UI_TEXT_KIND_GSENSOR;
            const int textId = kind == kKindParking      ? UI_TEXT_KIND_PARKING
                               : kind == REC_KIND_SWITCH ? switchText
                                                         : gsensorText;
            const wchar_t* text = GetUiText(textId);
            int tw = 0, th = 0;
            drawer->GetTextExtent(text, SKIN_FONT_MEDIALIST_TYPE, &tw, &th);
            int x = bar.left - tw - 2;
            if (vw < bar.left - tw) x -= tw;
            // The kind's label goes to the left of the bar but stays inside the view's left edge;
            // below, its text is kept at least 10 pixels under the view's top.
            if (x < vl) x = vl + 2;
            int y = vh < bar.top - th + 4 ? bar.top - th : bar.top - th + 2;
            if (y < vt + 10) y = vt + 10;
            drawer->FillBox(x - 2, y - 2, tw + 4, th + 4, SKIN_COLOUR_MEDIA_LIST_TYPE);
            drawer->Text(x, y, text, SKIN_FONT_MEDIALIST_TYPE);
        }
    }
    if (m_marked && m_mark.found) {
        const _KOV_SMediaListEntry& e = m_mark.entry;
        const RECT bar{e.left + vl, e.top + vt, e.right + vl, e.bottom + vt};
        DrawMediaListBar(drawer, bar, 0, SKIN_COLOUR_MEDIA_LIST_PLAYING, false);
    }
    drawer->ClearClip();
}

// If "00:00" is 40 wide and a digit 8, a label 16 wide starts at 40 - 8 - 16 = 16, while one of 40
// would start at -8 and is put at 0.
int KOV_CMediaListControl::RowLabelLeft(int width) const {
    // Two-digit labels end one digit short of the axis; a five-character one
    // is as wide as that room plus a digit and would lose its first digit
    // ("2:00" for 12:00), so it starts at the page's edge instead.
    return std::max(0, m_timeWidth - m_zeroWidth - width);
}

// Redraws in full a row label that the view's top edge cuts. Pages are whole rows high, so row
// lines can be counted from m_scroll alone, whichever page they lie on.
void KOV_CMediaListControl::PinTopLabel(KOV_IPanelDrawer* drawer, const RECT& view) {
    const int r = RowHeight();
    // The last row line at or above the view's top, and the next one.
    const int above = static_cast<int>(FloorDiv(m_scroll, r) * r - m_scroll);
    for (const int line : {above, above + r}) {
        wchar_t text[64];
        FormatMediaListRowLabel(text, 64, TimeAtViewRow(line), m_major);
        int tw = 0, th = 0;
        drawer->GetTextExtent(text, SKIN_FONT_MEDIALIST_ROW, &tw, &th);
        const int top = line - th / 2;  // as the page has it
        // Passes over labels that are clear of the edge or wholly above the view. With rows of 40,
        // scroll 45 puts a line at -5; a label 16 high then spans -13 to 3 and is pinned.
        if (top >= kTopEdgeRows || top + th <= 0) continue;
        const int x = static_cast<int>(view.left) + RowLabelLeft(tw);
        drawer->FillBox(x, view.top, tw, kTopEdgeRows + th, SKIN_COLOUR_MEDIA_LIST_BACK);
        drawer->Text(x, view.top + kTopEdgeRows, text, SKIN_FONT_MEDIALIST_ROW);
    }
}

int KOV_CMediaListControl::RenderThread(INT_PTR) {
    int command = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    while (GetThreadCommand(&command, &wParam, &lParam) != MT_RESULT_QUIT) {
        if (command != MEDIALIST_RENDER_PAGE || !wParam) continue;
        try {
            RenderPage(*reinterpret_cast<const MediaListRenderJob*>(wParam));
        } catch (const std::exception& e) {
            // The page stays not ready, so its area shows the background until another request
            // succeeds; the thread goes on with the next job.
            LOG_WARN("medialist", "a page rendering failed: %s", e.what());
        }
    }
    return 0;
}

void KOV_CMediaListControl::RenderPage(const MediaListRenderJob& job) {
    {
        // A page that wants another rendering by now is not drawn at all.
        ExclusionGuard guard(m_pageLock, "media list pages");
        bool wanted = false;
        for (const _KOV_SMediaListPage& page : m_pages) wanted |= page.ticket == job.ticket;
        if (!wanted) return;
    }
    _KOV_SPicHandle*& picture = m_spare.picture;
    if (picture && (picture->width != job.width || picture->height != job.height)) {
        m_drawer->ReleasePicture(picture);
        // Cleared before CreatePicture, so that if it throws the spare does not keep a released
        // handle.
        picture = nullptr;
    }
    if (!picture) picture = m_drawer->CreatePicture(job.width, job.height);
    m_drawer->RedirectTo(picture);
    try {
        m_drawer->FillBox(0, 0, job.width, job.height, SKIN_COLOUR_MEDIA_LIST_BACK);
        const int axis = m_timeWidth + 5;
        Line(m_drawer, axis, 0, axis, job.height, SKIN_PEN_MEDIA_LIST_EDGE);
        const int r = MEDIALIST_ROW_MIN + job.fine;
        for (int y = 0; y <= job.height; y += r)
            Line(m_drawer, m_timeWidth, y, job.width - 10, y, SKIN_PEN_MEDIA_LIST_ROW);
        CollectAndDrawBars(job);
        DrawLabels(job);
    } catch (...) {
        // The drawer serves later jobs too, so a failed page must not leave it directed at the
        // spare picture.
        m_drawer->RestoreTarget();
        throw;
    }
    m_drawer->RestoreTarget();
    ++m_renderCount;
    ExclusionGuard guard(m_pageLock, "media list pages");
    // Pages are found by ticket in the array, not through m_upper, m_current and m_lower, which
    // PlacePages swaps without this lock. If no ticket matches by now, the finished picture stays
    // in the spare and is drawn over by the next job.
    for (_KOV_SMediaListPage& page : m_pages) {
        if (page.ticket != job.ticket) continue;
        // The page's former picture becomes the spare, so pages of an unchanged size need no new
        // pictures.
        std::swap(page.picture, m_spare.picture);
        for (int k = 0; k < REC_LIST_COUNT; ++k) {
            std::swap(page.entries[k], m_spare.entries[k]);
            page.columns[k] = m_spare.columns[k];
        }
        page.ready = 1;
    }
}

void KOV_CMediaListControl::CollectAndDrawBars(const MediaListRenderJob& job) {
    // These entries came from a page in an earlier swap and belong to another span.
    for (auto& entries : m_spare.entries) entries.clear();
    const int64_t start = job.start.ToTime();
    const int64_t end = job.end.ToTime();
    const int64_t span = end - start;
    const int a = m_timeWidth + 5;
    // Held until the bars are drawn, so SetCalendar cannot change the calendar pointer in the
    // middle of the walk.
    ExclusionGuard guard(m_calendarLock, "media list calendar");
    if (m_calendar) {
        for (const auto& month : m_calendar->months) {
            for (_KOV_SRecDay* day : month->usedDays) {
                _KOV_SDateTime midnight;
                midnight.year = day->year;
                midnight.month = day->month;
                midnight.day = day->day;
                const int64_t base = midnight.ToTime();
                for (int k = 0; k < REC_LIST_COUNT; ++k) {
                    for (_KOV_SRecDayItem& item : day->lists[k]) {
                        const int64_t v = base + item.startSecond;
                        const int64_t u = base + item.endSecond;
                        // Starts on the page, ends on it, or covers it whole. A recording across a
                        // page boundary gets an entry on both pages.
                        const bool meets =
                            (v >= start && v <= end) || (u >= start && u <= end) || (v <= start && u >= end);
                        if (!meets) continue;
                        _KOV_SMediaListEntry e;
                        e.year = day->year;
                        e.month = day->month;
                        e.day = day->day;
                        e.item = &item;
                        // On a page of 1240 pixels for 111600 s, a pixel is 90 s: a recording from
                        // 1800 s to 2400 s after the page's start runs from 20 to 26.
                        int64_t top = YOnPage(v - start, span, job.height);
                        int64_t bottom = YOnPage(u - start, span, job.height);
                        if (bottom - top < MEDIALIST_MIN_BAR) bottom = top + MEDIALIST_MIN_BAR;
                        e.top = static_cast<int>(std::clamp<int64_t>(top, -kBarOverhang, job.height + kBarOverhang));
                        e.bottom =
                            static_cast<int>(std::clamp<int64_t>(bottom, -kBarOverhang, job.height + kBarOverhang));
                        // The columns stand at the quarters of the room right of the axis: with
                        // the axis at 45 and a width of 445, at 145, 245 and 345.
                        const int c = a + (k + 1) * (job.width - a) / 4;
                        const int lane = std::clamp(item.lane, 0, 31);
                        // Lanes go out from the centre by turns: lane 0 starts at c - 5, lane 1 at
                        // c + 3, lane 2 at c - 13, lane 3 at c + 11. The boxes of neighbours
                        // overlap by two pixels, but the outlines drawn inside them just touch.
                        const int step = (lane / 2) * 8;
                        e.left = lane % 2 ? c + 3 + step : c - 5 - step;
                        e.right = e.left + 10;
                        m_spare.entries[k].push_back(e);
                    }
                }
            }
        }
    }
    for (int k = 0; k < REC_LIST_COUNT; ++k) {
        RECT& column = m_spare.columns[k];
        // A list without bars keeps both sides at zero, which HitTest takes as an empty column.
        column = {};
        bool first = true;
        for (const _KOV_SMediaListEntry& e : m_spare.entries[k]) {
            DrawMediaListBar(m_drawer, RECT{e.left, e.top, e.right, e.bottom}, kColumnColours[k],
                             SKIN_COLOUR_MEDIA_LIST_SHADOW, true);
            column.left = first ? e.left : std::min<int>(column.left, e.left);
            column.right = first ? e.right : std::max<int>(column.right, e.right);
            first = false;
        }
    }
}

void KOV_CMediaListControl::DrawLabels(const MediaListRenderJob& job) {
    const int r = MEDIALIST_ROW_MIN + job.fine;
    _KOV_SDateTime t = job.start;
    wchar_t text[64];
    // The line at the page's foot is included: its label is centred there, so this page shows the
    // upper half and the next page's first label the lower half.
    for (int y = 0; y <= job.height; y += r) {
        FormatMediaListRowLabel(text, 64, t, job.major);
        int tw = 0, th = 0;
        m_drawer->GetTextExtent(text, SKIN_FONT_MEDIALIST_ROW, &tw, &th);
        m_drawer->Text(RowLabelLeft(tw), y - th / 2, text, SKIN_FONT_MEDIALIST_ROW);
        const _KOV_SDateTime n = AddSeconds(t, kRowSeconds[job.major]);
        if (SeparatorText(text, 64, t, n, job.major)) {
            const int b = y + job.fine + 32;  // the row's bottom less 8 pixels
            // Breaks the axis line, which runs at m_timeWidth + 5, beside the separator text.
            m_drawer->FillBox(m_timeWidth + 3, b - m_digitHeight, 4, m_digitHeight, SKIN_COLOUR_MEDIA_LIST_BACK);
            m_drawer->GetTextExtent(text, SKIN_FONT_MEDIALIST_ROW_SEPARATE, &tw, &th);
            m_drawer->Text(3, b - th, text, SKIN_FONT_MEDIALIST_ROW_SEPARATE);
        }
        t = n;
    }
}
