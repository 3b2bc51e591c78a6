/*
 * Tests the media list's timeline control: scaling, scrolling, marking, pointer input and the
 * pixels of its bars. The control keeps three adjoining pages of time rows that are rendered in
 * the background, and Paint() shows the part under the current scroll position. Make() must run
 * first, because it installs the surface capture before it creates the control and chooses between
 * a recording drawer and a real GDI one. A test then sets the calendar, view and base time, and
 * calls WaitForPages() before it reads render counts, drawn text or pixels. Times are compared
 * with a tolerance of one pixel at the current scale.
 */
#include "panels/mediaListControl.h"
#include "panels/mediaListCalendar.h"
#include "panels/panelHarness.h"
#include "panels/skinIndex.h"
#include "shell/dateTimeHelper.h"
#include "shell/harness/pixelProbe.h"
#include "shell/panelCommand.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace paneltest;

// Seconds covered by one row, indexed by major scale from coarse to fine: index 0 is a day, 4 an
// hour and 12 a second. The fine step changes the row's height in pixels, not its time span.
constexpr int kRowSeconds[MEDIALIST_SCALE_COUNT] = {86400, 43200, 21600, 10800, 3600, 1800, 600, 300, 60, 30, 10, 5, 1};
const int kWaitMs = static_cast<int>(kHangGuard.count() * 1000);

// Positive when b is the later time, so the order of the arguments matters to the signed checks
// below.
int64_t Seconds(const _KOV_SDateTime& a, const _KOV_SDateTime& b) { return b.ToTime() - a.ToTime(); }

// The control with its drawer; painted into a drawer of its own size. On the
// recording drawer the control paints into its own drawer (pictures it made).
class Timeline : public ::testing::Test {
protected:
    // The capture must exist before the control, since Last() picks up the surface that the
    // control's construction made. The view starts at 0,0, so its right and bottom edges serve as
    // the paint drawer's width and height.
    void Make(bool real, RECT view = {0, 0, 300, 200}) {
        m_real = real;
        m_view = view;
        surfaces = std::make_unique<SurfaceCapture>(real);
        control = std::make_unique<KOV_CMediaListControl>();
        m_renderDrawer = surfaces->Last();
        if (real) {
            m_paint = std::make_unique<KOV_CDrawerGdi>();
            m_paint->Attach(view.right, view.bottom, 1);
        }
    }
    KOV_IPanelDrawer* PaintDrawer() { return m_real ? m_paint.get() : m_renderDrawer; }
    harness::RecordingDrawer* Recording() { return surfaces->Recording(); }
    void Paint() { control->Paint(PaintDrawer(), m_view); }
    // Pages -1, 0 and 1 must join without gap or overlap. The assertions leave only this helper
    // when they fail, so a long loop has to ask HasFatalFailure() itself.
    void ExpectContiguous() {
        _KOV_SDateTime us, ue, cs, ce, ls, le;
        control->GetPageSpan(-1, &us, &ue);
        control->GetPageSpan(0, &cs, &ce);
        control->GetPageSpan(1, &ls, &le);
        ASSERT_EQ(ue, cs);
        ASSERT_EQ(ce, ls);
        const int h = m_view.bottom - m_view.top;
        // Scroll 0 is the top of the middle page, so the view must stay between one page above it
        // and the end of the page below. With a page height of 900 and a view of 200, scroll may
        // run from -900 to 1600.
        ASSERT_GE(control->GetScroll(), -control->PageHeight());
        ASSERT_LE(control->GetScroll() + h, 2 * control->PageHeight());
    }
    // Seconds of one pixel at the current scale, rounded up.
    int64_t PixelSeconds() {
        int major = 0, fine = 0;
        control->GetScale(&major, &fine);
        // An hour in a 60-pixel row gives (3600 + 59) / 60 = 60 seconds. At one second per row the
        // result is 1 rather than 0, so the tolerance never vanishes.
        return (kRowSeconds[major] + control->RowHeight() - 1) / control->RowHeight();
    }

    // Declared before the control, so the capture outlives it on destruction.
    std::unique_ptr<SurfaceCapture> surfaces;
    std::unique_ptr<KOV_CMediaListControl> control;
    std::unique_ptr<KOV_CDrawerGdi> m_paint;
    KOV_IPanelDrawer* m_renderDrawer = nullptr;
    RECT m_view{};
    bool m_real = false;
};

TEST_F(Timeline, AtItsScaleLimitsNothingChangesAndNothingRenders) {
    Make(false);
    struct Case {
        int major, fine;
        bool zoom;  // StepZoom, else StepScale
        // Zoom steps are stopped at both limits together, 12/40 and 0/0. Scale steps depend on the
        // major scale alone, so the fine values 7 and 33 are there to show that they are left as
        // they were.
        int towardFiner;
    } cases[] = {{12, 40, true, 1}, {0, 0, true, 0}, {12, 7, false, 1}, {0, 33, false, 0}};
    for (const Case& c : cases) {
        control->SetView(At(2024, 3, 10, 10), c.major, c.fine, m_view);
        // SetView may still have pages being rendered. Waiting here keeps them out of the count,
        // and the second wait gives a wrongly started render time to show up.
        ASSERT_TRUE(control->WaitForPages(kWaitMs));
        const long renders = control->RenderCount();
        const int scroll = control->GetScroll();
        const int changed = c.zoom ? control->StepZoom(c.towardFiner, 50) : control->StepScale(c.towardFiner, 50);
        ASSERT_TRUE(control->WaitForPages(kWaitMs));
        int major = -1, fine = -1;
        control->GetScale(&major, &fine);
        EXPECT_EQ(changed, 0) << c.major << "/" << c.fine;
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(fine, c.fine);
        EXPECT_EQ(control->GetScroll(), scroll);
        EXPECT_EQ(control->RenderCount(), renders);
    }
}

TEST_F(Timeline, FineStepIsClampedAndABadMajorFallsBackToTheDefault) {
    Make(false);
    const struct {
        int major, fine, wantMajor, wantFine;
    } cases[] = {{5, -7, 5, 0}, {5, 400, 5, 40}, {13, 99, 3, 20}, {-1, 0, 3, 20}};
    // A fine step out of range is clamped to 0..40 and its major scale kept. A bad major, such as
    // 13, one past the last index, replaces both values: 99 becomes the default 20, not the
    // clamped 40.
    for (const auto& c : cases) {
        control->SetView(At(2024, 3, 10, 10), c.major, c.fine, m_view);
        int major = 0, fine = 0;
        control->GetScale(&major, &fine);
        EXPECT_EQ(major, c.wantMajor);
        EXPECT_EQ(fine, c.wantFine);
        EXPECT_GE(control->RowHeight(), MEDIALIST_ROW_MIN);
    }
}

TEST_F(Timeline, TheTimeUnderTheCentreRowIsKeptThroughScaleStepsAndWheelZoom) {
    Make(false);
    control->SetView(At(2024, 3, 10, 13, 47, 11), 0, 0, m_view);
    // Moves the view off a row boundary, so the kept time falls inside a row and rounding is put
    // to the test.
    control->ScrollBy(37);
    const int centre = 100;
    auto expectKept = [&](const _KOV_SDateTime& before, int y, const char* what) {
        const _KOV_SDateTime after = control->TimeAtViewRow(y);
        // The time after the step may be earlier than before, by at most one pixel, but not later.
        // PixelSeconds() is read after the step, so the tolerance belongs to the new scale.
        const int64_t lag = Seconds(after, before);
        EXPECT_GE(lag, 0) << what;
        EXPECT_LE(lag, PixelSeconds()) << what;
        ExpectContiguous();
    };
    // Twelve steps lead from scale 0 to scale 12, and the zoom-out loop below starts from there.
    for (int step = 0; step < 12; ++step) {
        const _KOV_SDateTime before = control->TimeAtViewRow(centre);
        ASSERT_EQ(control->StepScale(1, centre), 1);
        expectKept(before, centre, "scale up");
    }
    for (int step = 0; step < 30; ++step) {
        const _KOV_SDateTime before = control->TimeAtViewRow(centre);
        ASSERT_EQ(control->StepZoom(0, centre), 1);
        expectKept(before, centre, "zoom out");
    }
    // Ctrl + wheel at a point zooms around the point's row.
    const RECT view = {0, 0, 300, 200};
    for (int notch : {120, -120, 120, 120}) {
        // Well away from the centre row at 100, so a zoom that kept the centre instead of the
        // pointer's row would fail.
        const int y = 37;
        const _KOV_SDateTime before = control->TimeAtViewRow(y);
        // The key flag sits in the low word and the signed notch in the high word. Going through
        // int16_t keeps the sign bits: -120 is stored as 0xFF88.
        const WPARAM wParam = MAKEWPARAM(static_cast<WORD>(MK_CONTROL), static_cast<WORD>(static_cast<int16_t>(notch)));
        EXPECT_EQ(control->OnInput(PANEL_CMD_MOUSEWHEEL, wParam, PackPoint(150, view.top + y)), 1);
        expectKept(before, y, "wheel zoom");
    }
}

TEST_F(Timeline, LongScrollsKeepThePagesContiguousAndTheRowsInTime) {
    Make(false);
    control->SetView(At(2024, 3, 10), 4, 20, m_view);  // one hour per 60-pixel row
    control->SetBaseTime(At(2024, 3, 10, 10));
    Paint();
    _KOV_SDateTime top = control->TimeAtViewRow(0);
    ASSERT_EQ(top, At(2024, 3, 10, 10));
    // A fixed seed gives the same engine output on each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(7);
    const long rendersBefore = control->RenderCount();
    // Up to three pages per step in either direction, in whole rows.
    for (int step = 0; step < 200; ++step) {
        // Whole rows make the expected time exact: -45 rows must move the top by -162000 seconds,
        // with no pixel rounding to allow for.
        const int rows = std::uniform_int_distribution<int>(-45, 45)(random);
        control->ScrollBy(rows * control->RowHeight());
        // Painting does not wait for the background renders here; the times and page spans must be
        // right even while pages are still being drawn.
        Paint();
        ExpectContiguous();
        const _KOV_SDateTime now = control->TimeAtViewRow(0);
        ASSERT_EQ(Seconds(top, now), static_cast<int64_t>(rows) * 3600) << "step " << step;
        top = now;
    }
    // Shows that the scrolling really left the first pages and had new ones rendered.
    EXPECT_GT(control->RenderCount(), rendersBefore);
    ASSERT_TRUE(control->WaitForPages(kWaitMs));
}

TEST_F(Timeline, TheMarkFollowsItsEntryAcrossScalesAndANewCalendarAndGoesOffThePages) {
    Make(false);
    CalendarBuilder first;
    first.Add(2024, 3, 10, REC_LIST_NORMAL, 10 * 3600 + 1800, 11 * 3600 + 1800);
    // Add() returns a reference into the day's vector for that list, and a later Add() to the same
    // list and day could move the item. This one is the last of its list, so the reference stays
    // good.
    _KOV_SRecDayItem& marked = first.Add(2024, 3, 10, REC_LIST_EVENT, 12 * 3600, 12 * 3600 + 600, 1);
    control->SetCalendar(first.Finish());
    control->SetView(At(2024, 3, 10), 4, 20, m_view);
    control->SetBaseTime(At(2024, 3, 10, 11));
    control->MarkEntry(&marked);
    auto expectMarkedAt = [&](const _KOV_SDateTime& start, const char* what) {
        Paint();
        RECT bar{};
        ASSERT_TRUE(control->GetMarkedBar(&bar)) << what;
        // The bar's top may lie up to one pixel before the entry's start, never after it, hence a
        // difference between -PixelSeconds() and 0.
        const int64_t off = Seconds(start, control->TimeAtViewRow(bar.top));
        EXPECT_LE(off, 0) << what;
        EXPECT_GE(off, -PixelSeconds()) << what;
    };
    expectMarkedAt(At(2024, 3, 10, 12), "first paint");
    ASSERT_EQ(control->StepScale(1, 100), 1);
    expectMarkedAt(At(2024, 3, 10, 12), "finer scale");
    ASSERT_EQ(control->StepZoom(0, 10), 1);
    expectMarkedAt(At(2024, 3, 10, 12), "zoomed out");

    // The calendar is built again (other addresses, same values).
    CalendarBuilder second;
    // An extra day before the marked one changes the calendar's layout, so the entry must be found
    // by its values. The first calendar is still alive, which guarantees different addresses.
    second.Add(2024, 3, 9, REC_LIST_NORMAL, 0, 60);
    second.Add(2024, 3, 10, REC_LIST_EVENT, 12 * 3600, 12 * 3600 + 600, 1);
    control->SetCalendar(second.Finish());
    control->SetBaseTime(At(2024, 3, 10, 11, 30));
    expectMarkedAt(At(2024, 3, 10, 12), "new calendar");

    // Weeks away from the entry at one hour per row, so no page reaches it and no bar may be
    // reported.
    control->SetBaseTime(At(2024, 5, 1));
    Paint();
    RECT bar{};
    EXPECT_FALSE(control->GetMarkedBar(&bar));
    // Back to a time where the mark was visible before, so the missing bar below can only come
    // from clearing the mark.
    control->SetBaseTime(At(2024, 3, 10, 11));
    control->MarkEntry(nullptr);
    Paint();
    EXPECT_FALSE(control->GetMarkedBar(&bar));
}

TEST_F(Timeline, HoverPressAndReleaseCallTheHandlerWithTheItemOnlyOverABar) {
    Make(false);
    CalendarBuilder cal;
    // The last Add() for this list, so the address compared in the click check below remains
    // valid.
    _KOV_SRecDayItem& item = cal.Add(2024, 3, 10, REC_LIST_LOG, 10 * 3600, 11 * 3600, 0, REC_KIND_LOG);
    control->SetCalendar(cal.Finish());
    control->SetView(At(2024, 3, 10), 4, 20, m_view);
    control->SetBaseTime(At(2024, 3, 10, 9));
    Paint();
    // Starts with values that no click would deliver, and counts calls so that a second or a
    // missing call is noticed.
    struct Click {
        _KOV_SRecDayItem* item = nullptr;
        int x = -1, y = -1, count = 0;
    } click;
    control->SetClickHandler(
        [](void* user, _KOV_SRecDayItem* it, int x, int y) {
            auto* c = static_cast<Click*>(user);
            c->item = it;
            c->x = x;
            c->y = y;
            ++c->count;
        },
        &click);
    int w5 = 0, h = 0;
    m_renderDrawer->GetTextExtent(L"00:00", SKIN_FONT_MEDIALIST_ROW, &w5, &h);
    const int a = w5 + 5;
    // The axis ends at a, and the columns are centred at quarters of the remaining width; the log
    // list is the third. With 8-pixel characters a is 45 and c is 45 + 3 * 255 / 4 = 236.
    const int c = a + 3 * (300 - a) / 4;
    // Empty space: nothing hovered, no handler.
    EXPECT_EQ(control->OnInput(PANEL_CMD_MOUSEMOVE, 0, PackPoint(c, 30)), 0);
    // y 30 is 9:30, half an hour before the bar starts.
    EXPECT_EQ(control->OnInput(PANEL_CMD_LBUTTONUP, 0, PackPoint(c, 30)), 0);
    EXPECT_EQ(click.count, 0);
    // The bar runs from row 1 (60) to row 2 (120); a release without a press still clicks.
    EXPECT_EQ(control->OnInput(PANEL_CMD_MOUSEMOVE, 0, PackPoint(c, 90)), 1);
    EXPECT_EQ(control->GetPointerState(), MEDIALIST_POINTER_HOVER);
    // One pixel off the hover point in both directions, which proves that the handler gets the
    // release position and not the last hover position.
    EXPECT_EQ(control->OnInput(PANEL_CMD_LBUTTONUP, 0, PackPoint(c + 1, 91)), 1);
    EXPECT_EQ(click.count, 1);
    EXPECT_EQ(click.item, &item);
    EXPECT_EQ(click.x, c + 1);
    EXPECT_EQ(click.y, 91);
    EXPECT_EQ(control->OnInput(PANEL_CMD_LBUTTONDOWN, 0, PackPoint(c, 90)), 1);
    EXPECT_EQ(control->GetPointerState(), MEDIALIST_POINTER_PRESSED);
    // The first leave ends the pressed state and reports a change; the second finds nothing left
    // to change and returns 0.
    EXPECT_EQ(control->OnInput(PANEL_CMD_MOUSELEAVE, 0, 0), 1);
    EXPECT_EQ(control->OnInput(PANEL_CMD_MOUSELEAVE, 0, 0), 0);
    // A plain wheel notch scrolls 12 pixels up, only inside the view.
    const int scroll = control->GetScroll();
    EXPECT_EQ(control->OnInput(PANEL_CMD_MOUSEWHEEL, MAKEWPARAM(0, 120), PackPoint(c, 90)), 1);
    // One notch of 120 takes 360 off the scroll position, which is six 60-pixel rows, or six hours
    // back at this scale.
    EXPECT_EQ(control->GetScroll(), scroll - 360);
    // The view is 200 pixels high, so y 201 is outside: the wheel is not handled and the scroll
    // stays put.
    EXPECT_EQ(control->OnInput(PANEL_CMD_MOUSEWHEEL, MAKEWPARAM(0, 120), PackPoint(c, 201)), 0);
    EXPECT_EQ(control->GetScroll(), scroll - 360);
}

// Separator texts (font 2) drawn into the pages, with the y of their top.
std::vector<std::pair<std::wstring, int>> Separators(harness::RecordingDrawer* drawer) {
    std::vector<std::pair<std::wstring, int>> out;
    // The font tells separators from row labels, which are drawn as text too. The y values are
    // page coordinates, not view coordinates.
    for (const harness::DrawCall& call : drawer->Calls(harness::DrawOp::Text))
        if (call.font == SKIN_FONT_MEDIALIST_ROW_SEPARATE) out.emplace_back(call.text, call.y);
    return out;
}

TEST_F(Timeline, MonthAndDaySeparatorsSitAtTheLastRowOfTheirUnit) {
    Make(false);
    // One day per 40-pixel row: the row of January 31 (row 11) carries "2024/02".
    control->SetView(At(2024, 1, 20), 0, 0, m_view);
    // Drops the text recorded so far. The wait below must then finish before the calls are read,
    // or the list could be incomplete.
    Recording()->ClearCalls();
    control->SetBaseTime(At(2024, 1, 20, 15));
    ASSERT_TRUE(control->WaitForPages(kWaitMs));
    auto separators = Separators(Recording());
    // Needed because y is the top of the text: here 440 + 32 - 16 = 456, which leaves 8 pixels
    // between the text and the lower edge of its row at 480.
    const int textHeight = 16;  // the recording drawer's line
    EXPECT_NE(std::find(separators.begin(), separators.end(),
                        std::make_pair(std::wstring(L"2024/02"), 11 * 40 + 32 - textHeight)),
              separators.end());
    // The neighbouring pages draw separators as well, so the adjoining months are allowed, but
    // nothing further away.
    for (const auto& s : separators)
        EXPECT_TRUE(s.first == L"2024/01" || s.first == L"2024/02" || s.first == L"2024/03") << s.first.c_str();

    // One hour per 60-pixel row: the row of 23:00 (row 11 from noon) carries the next day.
    control->SetView(At(2024, 3, 10), 4, 20, m_view);
    Recording()->ClearCalls();
    control->SetBaseTime(At(2024, 3, 10, 12));
    ASSERT_TRUE(control->WaitForPages(kWaitMs));
    separators = Separators(Recording());
    // The taller row pushes the text down by 20: 660 + 20 + 32 - 16 = 696. It again ends 8 pixels
    // above the row's lower edge, at 712 of 720.
    EXPECT_NE(std::find(separators.begin(), separators.end(),
                        std::make_pair(std::wstring(L"2024/03/11"), 11 * 60 + 20 + 32 - textHeight)),
              separators.end());
    for (const auto& s : separators)
        EXPECT_TRUE(s.first == L"2024/03/10" || s.first == L"2024/03/11") << s.first.c_str();
}

// Row labels are whole inside the page and left of the time axis at every
// scale, the five-character ones ("12:00", "59:30") included.
TEST_F(Timeline, RowLabelsLieWholeInsideThePageAtEveryScale) {
    Make(false);
    const int charWidth = 8;  // the recording drawer's cell
    // Five characters of 8 pixels plus a gap of 5 put the axis at 45, the same sum as the text
    // width plus 5 in the pointer and pixel tests.
    const int axis = 5 * charWidth + 5;
    // Covers rows of a day, an hour, half an hour, a minute, half a minute and a second, so
    // differently formed labels are measured.
    for (int major : {0, 4, 5, 8, 9, 12}) {
        control->SetView(At(2026, 12, 11), major, 0, m_view);
        Recording()->ClearCalls();
        control->SetBaseTime(At(2026, 12, 11, 12));
        ASSERT_TRUE(control->WaitForPages(kWaitMs));
        int labels = 0;
        for (const harness::DrawCall& call : Recording()->Calls(harness::DrawOp::Text)) {
            if (call.font != SKIN_FONT_MEDIALIST_ROW) continue;
            ++labels;
            EXPECT_GE(call.x, 0) << "scale " << major << ": " << call.text.c_str();
            EXPECT_LE(call.x + call.width, axis) << "scale " << major << ": " << call.text.c_str();
        }
        // Without this the test would pass on a scale that drew no labels at all.
        EXPECT_GT(labels, 0) << "scale " << major;
    }
}

// The colour a skin colour index paints with on this drawer.
long SkinColour(KOV_IPanelDrawer* drawer, int colour) {
    // Painting a small picture and reading it back gives the value as this drawer stores it, so
    // the probes need no knowledge of the skin's colours or the pixel format.
    _KOV_SPicHandle* probe = drawer->CreatePicture(2, 2);
    drawer->RedirectTo(probe);
    drawer->FillBox(0, 0, 2, 2, colour);
    // The target must be restored before the picture is released, or the drawer would go on
    // painting into it.
    drawer->RestoreTarget();
    const long value = harness::PixelAt(probe, 0, 0);
    drawer->ReleasePicture(probe);
    return value;
}

TEST_F(Timeline, PixelProbesFindLanesTheShortestBarAndAnItemCrossingMidnight) {
    Make(true, {0, 0, 400, 300});
    CalendarBuilder cal;
    cal.Add(2024, 3, 10, REC_LIST_NORMAL, 10 * 3600 + 1800, 11 * 3600 + 1800, 0);  // y 30..90
    cal.Add(2024, 3, 10, REC_LIST_NORMAL, 10 * 3600 + 1800, 11 * 3600 + 1800, 1);
    cal.Add(2024, 3, 10, REC_LIST_NORMAL, 10 * 3600 + 1800, 11 * 3600 + 1800, 2);
    // Ten seconds are a sixth of a pixel at this scale, yet the bar is drawn about six pixels
    // high; the probes at y 122 and 127 hold that minimum from both sides.
    cal.Add(2024, 3, 10, REC_LIST_EVENT, 12 * 3600, 12 * 3600 + 10, 0, REC_KIND_GSENSOR);  // 10 s: y 120..125
    // The end is counted from the item's own day, so 86400 + 1800 means 00:30 on the next one.
    cal.Add(2024, 3, 10, REC_LIST_LOG, 23 * 3600 + 1800, 86400 + 1800, 0, REC_KIND_LOG);   // to 00:30 next day
    control->SetCalendar(cal.Finish());
    control->SetView(At(2024, 3, 10), 4, 20, m_view);
    control->SetBaseTime(At(2024, 3, 10, 10));
    ASSERT_TRUE(control->WaitForPages(kWaitMs));
    Paint();
    _KOV_SPicHandle* picture = m_paint->GetCurrentPicture();
    int w5 = 0, h = 0;
    m_paint->GetTextExtent(L"00:00", SKIN_FONT_MEDIALIST_ROW, &w5, &h);
    const int a = w5 + 5;
    // Column centres in a 400-pixel view, with the list number as the column index.
    auto centre = [&](int column) { return a + (column + 1) * (400 - a) / 4; };
    const long normal = SkinColour(m_paint.get(), SKIN_COLOUR_MEDIA_LIST_NORMAL);
    const long event = SkinColour(m_paint.get(), SKIN_COLOUR_MEDIA_LIST_EVENT);
    const long log = SkinColour(m_paint.get(), SKIN_COLOUR_MEDIA_LIST_LOG);
    const long back = SkinColour(m_paint.get(), SKIN_COLOUR_MEDIA_LIST_BACK);
    const int c = centre(REC_LIST_NORMAL);
    // Lane 0 fills c-3..c+2, lane 1 c+5..c+10, lane 2 c-11..c-6; between them background.
    const struct {
        // Lanes are 6 pixels wide with 2 between them, and lanes 1 and 2 lie on either side of
        // lane 0. The outer probes at c + 12 and c - 15 are just past them; y 28 and 92 are just
        // outside the bars' 30..90.
        int x, y;
        long colour;
    } probes[] = {
        {c, 60, normal},
        {c + 7, 60, normal},
        {c - 8, 60, normal},
        {c + 12, 50, back},
        {c - 15, 50, back},
        {c, 28, back},
        {c, 92, back},
        {centre(REC_LIST_EVENT), 122, event},
        {centre(REC_LIST_EVENT), 127, back},
        {centre(REC_LIST_LOG), 14 * 60 - 5, log} /* below the view */,
    };
    for (const auto& p : probes) {
        // The log probe at y 835 is passed over here; that bar is looked at below, once the base
        // time has moved to 23:00.
        if (p.y >= 300) continue;
        EXPECT_EQ(harness::PixelAt(picture, p.x, p.y), p.colour) << p.x << "," << p.y;
    }
    // The item from 23:30 reaches 00:30 of the next day: rows 23:00 and 00:00.
    control->SetBaseTime(At(2024, 3, 10, 23));
    ASSERT_TRUE(control->WaitForPages(kWaitMs));
    Paint();
    // With 23:00 at the top the bar runs from y 30 to 90 and midnight is at 60. The probes at 45
    // and 75 lie on either side of midnight, and 95 is past the end.
    EXPECT_EQ(harness::PixelAt(picture, centre(REC_LIST_LOG), 45), log);
    EXPECT_EQ(harness::PixelAt(picture, centre(REC_LIST_LOG), 75), log);
    EXPECT_EQ(harness::PixelAt(picture, centre(REC_LIST_LOG), 95), back);
    harness::DumpPictureOnFailure(picture, "timeline");
}

// Random scrolls, wheels, zooms, hovers and paints while the render thread
// redraws pages behind them.
TEST_F(Timeline, TenThousandRandomScrollAndZoomStepsRunClean) {
    Make(false);
    CalendarBuilder cal;
    // Six items a day start 14000 seconds apart and last at most 5800, so they neither overlap nor
    // pass midnight; the latest ends at 75800. They are spread over three lists and four lanes.
    for (int day = 1; day <= 28; ++day)
        for (int n = 0; n < 6; ++n)
            cal.Add(2024, 2, day, n % 3, n * 14000, n * 14000 + 3000 + day * 100, n % 4, 1 + n % 3);
    control->SetCalendar(cal.Finish());
    control->SetView(At(2024, 2, 14, 12), 4, 20, m_view);
    std::mt19937 random(19);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int step = 0; step < 10000; ++step) {
        // Out of 100 values, 55 scroll, 10 turn the wheel, 2 zoom with Ctrl, 1 steps the scale and
        // 17 hover. The other 15 just paint again.
        const int p = percent(random);
        const int x = std::uniform_int_distribution<int>(0, 299)(random);
        const int y = std::uniform_int_distribution<int>(0, 199)(random);
        if (p < 55) {
            control->ScrollBy(std::uniform_int_distribution<int>(-700, 700)(random));
        } else if (p < 65) {
            control->OnInput(PANEL_CMD_MOUSEWHEEL,
                             MAKEWPARAM(0, static_cast<WORD>(static_cast<int16_t>(p % 2 ? 480 : -480))),
                             PackPoint(x, y));
        } else if (p < 67) {
            control->OnInput(
                PANEL_CMD_MOUSEWHEEL,
                MAKEWPARAM(static_cast<WORD>(MK_CONTROL), static_cast<WORD>(static_cast<int16_t>(p % 2 ? 120 : -120))),
                PackPoint(x, y));
        } else if (p < 68) {
            control->StepScale(p % 2, y);
        } else if (p < 85) {
            control->OnInput(PANEL_CMD_MOUSEMOVE, 0, PackPoint(x, y));
        }
        // There is no wait for the pages in this loop, so painting and input overlap with the
        // render thread's work.
        Paint();
        ExpectContiguous();
        // A failed assertion in ExpectContiguous() returns only from that helper; without this
        // check the loop would go on and repeat the failure thousands of times.
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(control->WaitForPages(kWaitMs));
}

}  // namespace
