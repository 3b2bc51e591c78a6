#include "panels/panelMediaList.h"
#include "panels/skinIndex.h"
#include "panels/mediaListCalendar.h"
#include "panels/panelHarness.h"
#include "recording/dataReader.h"
#include "runtime/diagLog.h"
#include "shell/dateTimeHelper.h"
#include "shell/harness/pixelProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace {

using namespace paneltest;

const int kWaitMs = static_cast<int>(kHangGuard.count() * 1000);

// The real owner resizes the list while it holds its layout, and layout
// readers wait for it: here the test holds it.
class LayoutHeldOwner : public RecordingOwner {
public:
    RECT GetEntryRect(int slot) override {
        std::lock_guard lk(layout);
        return RecordingOwner::GetEntryRect(slot);
    }
    int IsEntryVisible(int slot) override {
        std::lock_guard lk(layout);
        return RecordingOwner::IsEntryVisible(slot);
    }
    std::mutex layout;
};

class MediaList : public ::testing::Test {
protected:
    void SetUp() override {
        owner.SetEntry(PANEL_SLOT_THUMBNAIL, {0, 0, 240, 200}, 0);
        owner.SetEntry(PANEL_SLOT_MEDIA_LIST, {700, 100, 1200, 600}, 1);
        list = std::make_unique<RunningPanel<KOV_CPanelMediaList>>(owner, 500, 500, true, reader);
    }
    void Command(PanelCmd command, WPARAM w = 0, LPARAM l = 0) {
        ASSERT_TRUE((*list)->PostThreadCommand(command, w, l));
        ASSERT_TRUE(list->Barrier());
        ASSERT_TRUE(list->Barrier());  // commands the panel posted to itself
    }
    // Through the buttons' commands: to the major scale (fine step 20), then
    // to the fine step.
    void ScaleListTo(int major, int fine) {
        int nowMajor = 0, nowFine = 0;
        Control().GetScale(&nowMajor, &nowFine);
        for (int step = 0; nowMajor != major && step < MEDIALIST_SCALE_COUNT && !HasFatalFailure(); ++step) {
            Command(nowMajor > major ? MEDIALIST_CMD_SCALE_DOWN : MEDIALIST_CMD_SCALE_UP);
            Control().GetScale(&nowMajor, &nowFine);
        }
        for (int step = 0; nowFine != fine && step <= MEDIALIST_FINE_MAX && !HasFatalFailure(); ++step) {
            Command(nowFine > fine ? MEDIALIST_CMD_ZOOM_OUT : MEDIALIST_CMD_ZOOM_IN);
            Control().GetScale(&nowMajor, &nowFine);
        }
        ASSERT_EQ(nowMajor, major);
        ASSERT_EQ(nowFine, fine);
    }
    KOV_CPanelMediaList* Panel() { return list->get(); }
    KOV_CMediaListControl& Control() { return Panel()->List(); }

    LayoutHeldOwner owner;
    KOV_CDataReader reader;
    _KOV_SRecDayItem item;
    std::unique_ptr<RunningPanel<KOV_CPanelMediaList>> list;
};

TEST_F(MediaList, TheViewSitsBetweenTheHeaderTheRowButtonsAndTheLegend) {
    const RECT view = Panel()->View();
    EXPECT_EQ(view.left, 10);
    EXPECT_EQ(view.bottom, 500 - 30);
    EXPECT_EQ(view.right, Panel()->ButtonRect(MEDIALIST_BUTTON_ROW_UP).left);
    EXPECT_GT(view.top, 26);
    const RECT scaleUp = Panel()->ButtonRect(MEDIALIST_BUTTON_SCALE_UP);
    const RECT scaleDown = Panel()->ButtonRect(MEDIALIST_BUTTON_SCALE_DOWN);
    EXPECT_EQ(scaleUp.right, 500 - 36);
    EXPECT_EQ(scaleDown.right, scaleUp.left - 10);
    EXPECT_EQ(Panel()->ButtonRect(MEDIALIST_BUTTON_ROW_DOWN).bottom, 500 - 30);
    EXPECT_EQ(Panel()->ButtonRect(MEDIALIST_BUTTON_VIEW_DOWN).bottom,
              Panel()->ButtonRect(MEDIALIST_BUTTON_ROW_DOWN).top - 5);
    EXPECT_EQ(Panel()->ButtonRect(MEDIALIST_BUTTON_VIEW_UP).top,
              Panel()->ButtonRect(MEDIALIST_BUTTON_ROW_UP).bottom + 5);
}

TEST_F(MediaList, RowAndViewScrollsMoveByTwentyPixelsAndThreeQuartersOfTheView) {
    const RECT view = Panel()->View();
    const int viewStep = static_cast<int>(std::ceil((view.bottom - view.top) / 2 * 1.5));
    const struct {
        PanelCmd command;
        int delta;
    } cases[] = {{MEDIALIST_CMD_ROW_DOWN, 20},
                 {MEDIALIST_CMD_ROW_UP, -20},
                 {MEDIALIST_CMD_VIEW_DOWN, viewStep},
                 {MEDIALIST_CMD_VIEW_UP, -viewStep}};
    for (const auto& c : cases) {
        ASSERT_TRUE(list->Barrier());
        const int before = Control().GetScroll();
        const _KOV_SDateTime top = Control().TimeAtViewRow(c.delta);
        Command(c.command);
        // The paint may have rotated the pages; the time at the top moved by delta.
        EXPECT_EQ(Control().TimeAtViewRow(0), top) << c.command << " from " << before;
    }
}

TEST_F(MediaList, APopupNearTheRightOrBottomEdgeOpensToTheLeftOrAboveAndStaysInTheView) {
    const RECT v = Panel()->View();
    const int vw = v.right - v.left;
    const int vh = v.bottom - v.top;
    const struct {
        int x, y, wantX, wantY;
    } cases[] = {
        {40, 60, 40, 60},                                                                 // room right and below
        {vw - 100, 60, vw - 100 - 240, 60},                                               // right edge: to the left
        {40, vh - 100, 40, vh - 100 - 200},                                               // bottom edge: above
        {vw - 230, vh - 200, static_cast<int>(v.left) + 5, static_cast<int>(v.top) + 5},  // neither fits: view + 5
    };
    for (const auto& c : cases) {
        owner.Clear();
        Command(MEDIALIST_CMD_OPEN_POPUP, reinterpret_cast<WPARAM>(&item), PackPoint(c.x, c.y));
        const auto posts = owner.Calls("post");
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].code, PANEL_CMD_SHOW_THUMBNAIL);
        EXPECT_EQ(posts[0].wParam, reinterpret_cast<WPARAM>(&item));
        EXPECT_EQ(GET_X_LPARAM(posts[0].lParam), c.wantX + 700) << c.x << "," << c.y;
        EXPECT_EQ(GET_Y_LPARAM(posts[0].lParam), c.wantY + 100) << c.x << "," << c.y;
    }
}

TEST_F(MediaList, WhileThePopupShowsOnlyAReleaseOrCloseReachesTheListAndClosesIt) {
    Command(MEDIALIST_CMD_OPEN_POPUP, reinterpret_cast<WPARAM>(&item), PackPoint(40, 60));
    owner.SetEntry(PANEL_SLOT_THUMBNAIL, {0, 0, 240, 200}, 1);
    Command(PANEL_CMD_PANEL_SHOWN, PANEL_ID_THUMBNAIL, 1);
    const int scroll = Control().GetScroll();
    owner.Clear();
    Command(MEDIALIST_CMD_ROW_DOWN);
    Command(PANEL_CMD_MOUSEMOVE, 0, PackPoint(100, 100));
    EXPECT_EQ(Control().GetScroll(), scroll);
    EXPECT_EQ(owner.Count("redraw", PANEL_ID_MEDIA_LIST), 0u);
    for (PanelCmd closer : {PANEL_CMD_LBUTTONUP, PANEL_CMD_RBUTTONUP, PANEL_CMD_CLOSE_POPUP}) {
        owner.Clear();
        Command(closer, 0, PackPoint(100, 100));
        const auto hides = owner.Calls("visible");
        ASSERT_EQ(hides.size(), 1u) << closer;
        EXPECT_EQ(hides[0].code, PANEL_ID_THUMBNAIL);
        EXPECT_EQ(hides[0].wParam, 0u);
        EXPECT_EQ(owner.Count("redraw", PANEL_ID_MEDIA_LIST), 1u);
    }
    // The thumbnail hid itself: the calendar is unlocked.
    owner.SetEntry(PANEL_SLOT_THUMBNAIL, {0, 0, 240, 200}, 0);
    owner.Clear();
    Command(PANEL_CMD_PANEL_SHOWN, PANEL_ID_THUMBNAIL, 0);
    EXPECT_EQ(owner.Count("post", PANEL_CMD_LOCK_BUTTONS), 1u);
}

TEST_F(MediaList, ResizesWhileTheOwnerHoldsItsLayoutAreAnsweredAndCloseThePopup) {
    Command(MEDIALIST_CMD_OPEN_POPUP, reinterpret_cast<WPARAM>(&item), PackPoint(40, 60));
    Command(PANEL_CMD_PANEL_SHOWN, PANEL_ID_THUMBNAIL, 1);
    owner.Clear();
    {
        // As the calendar's animation does: the pointer leaves, then a resize per step.
        std::lock_guard held(owner.layout);
        for (int height : {520, 540, 560}) {
            ASSERT_TRUE((*list)->PostThreadCommand(PANEL_CMD_MOUSELEAVE, 0, 0));
            ASSERT_TRUE((*list)->PostThreadCommand(PANEL_CMD_RESIZE, static_cast<WPARAM>(500 | height << 16), 0));
            ASSERT_TRUE(list->Barrier()) << "the list waited for the owner's layout at " << height;
        }
    }
    EXPECT_EQ(Panel()->View().bottom, 560 - 30);
    const auto hides = owner.Calls("visible");
    ASSERT_FALSE(hides.empty());
    EXPECT_EQ(hides[0].code, PANEL_ID_THUMBNAIL);
    EXPECT_EQ(hides[0].wParam, 0u);
}

TEST_F(MediaList, GoToTimeMovesTheListAndABadDateIsLoggedAndIgnored) {
    const _KOV_SDateTime target = At(2023, 11, 5, 14, 20, 0);
    ASSERT_TRUE((*list)->PostThreadData(PANEL_CMD_GOTO_TIME, &target, sizeof target));
    ASSERT_TRUE(list->Barrier());
    int major = 0, fine = 0;
    Control().GetScale(&major, &fine);
    EXPECT_EQ(major, 0);  // a first start opens at one day per row
    EXPECT_EQ(Control().TimeAtViewRow(0), At(2023, 11, 5));

    diag::Capture log;
    const _KOV_SDateTime bad = At(2023, 2, 30, 25);
    ASSERT_TRUE((*list)->PostThreadData(PANEL_CMD_GOTO_TIME, &bad, sizeof bad));
    ASSERT_TRUE(list->Barrier());
    EXPECT_EQ(Control().TimeAtViewRow(0), At(2023, 11, 5));
    EXPECT_TRUE(log.Contains("not a valid date"));
}

// The ink of the first label found down a column of a picture: its rows (one
// run) and pixels.
struct ListLabelInk {
    int top = -1, rows = 0, pixels = 0;
};

ListLabelInk FirstListLabelInk(const _KOV_SPicHandle* picture, const RECT& column, long background) {
    ListLabelInk ink;
    for (int y = column.top; y < column.bottom; ++y) {
        int pixels = 0;
        for (int x = column.left; x < column.right; ++x) pixels += harness::PixelAt(picture, x, y) != background;
        if (pixels == 0 && ink.rows > 0) break;
        if (pixels == 0) continue;
        if (ink.rows == 0) ink.top = y;
        ++ink.rows;
        ink.pixels += pixels;
    }
    return ink;
}

// A time jumped to (a calendar day, an opened card) starts on the view's top
// line, on which its row label is centred: at every scale and on days that
// start a month or end one (a separator below or above the row), the label
// shows whole inside the list, under its edge lines: with all the ink it has
// drawn alone.
TEST_F(MediaList, AJumpShowsTheTopRowLabelWholeAtEveryScale) {
    KOV_CDrawerGdi alone;
    alone.Attach(200, 60, 1);
    alone.ClearWith(SKIN_COLOUR_MEDIA_LIST_BACK);
    const long background = harness::PixelAt(alone.GetCurrentPicture(), 0, 0);
    int timeWidth = 0, height = 0;  // labels lie left of the rows' lines, which start there
    alone.GetTextExtent(L"00:00", SKIN_FONT_MEDIALIST_ROW, &timeWidth, &height);
    const RECT view = Panel()->View();
    const int edgeRows = 2;  // the panel's dark lines over the view's top
    const _KOV_SDateTime jumps[] = {At(2026, 12, 8, 9, 41, 7), At(2026, 12, 1), At(2026, 11, 30, 23, 59, 59),
                                    At(2027, 1, 1, 12, 30, 30)};
    auto checkJumps = [&] {
        int major = 0, fine = 0;
        Control().GetScale(&major, &fine);
        const RECT column{view.left, view.top + edgeRows, view.left + timeWidth, view.top + Control().RowHeight()};
        for (const _KOV_SDateTime& jump : jumps) {
            ASSERT_TRUE((*list)->PostThreadData(PANEL_CMD_GOTO_TIME, &jump, sizeof jump));
            ASSERT_TRUE(list->Barrier());
            wchar_t text[64];
            FormatMediaListRowLabel(text, 64, Control().TimeAtViewRow(0), major);
            alone.ClearWith(SKIN_COLOUR_MEDIA_LIST_BACK);
            alone.Text(0, 2, text, SKIN_FONT_MEDIALIST_ROW);
            const ListLabelInk want = FirstListLabelInk(alone.GetCurrentPicture(), RECT{0, 0, 200, 60}, background);
            const _KOV_SPicHandle* shown = Panel()->GetPicture();
            const ListLabelInk got = FirstListLabelInk(shown, column, background);
            const std::string what = "scale-" + std::to_string(major) + "-" + std::to_string(fine) + "-jump-" +
                                     std::to_string(jump.month) + "-" + std::to_string(jump.day) + "-" +
                                     std::to_string(jump.hour);
            ASSERT_GT(want.rows, 0) << what;
            EXPECT_EQ(got.rows, want.rows) << what;
            EXPECT_EQ(got.pixels, want.pixels) << what;
            if (got.rows != want.rows || got.pixels != want.pixels) harness::DumpPictureOnFailure(shown, what);
        }
    };
    // Down to a day per row, then the first start's 40-pixel rows.
    int found = 0, foundFine = 0;
    Control().GetScale(&found, &foundFine);
    ASSERT_NO_FATAL_FAILURE(ScaleListTo(0, 0));
    checkJumps();
    for (int step = 1; step < MEDIALIST_SCALE_COUNT; ++step) {
        Command(MEDIALIST_CMD_SCALE_UP);
        checkJumps();
    }
    // The scale outlives the panel: the next one starts where this one found it.
    ScaleListTo(found, foundFine);
}

TEST_F(MediaList, DataLoadedAloneChangesNothingAndAResetShowsTodayWithTheScaleItHad) {
    Command(MEDIALIST_CMD_SCALE_UP);
    Command(MEDIALIST_CMD_SCALE_UP);
    owner.Clear();
    const _KOV_SDateTime before = Control().TimeAtViewRow(0);
    Command(PANEL_CMD_DATA_LOADED);
    EXPECT_EQ(owner.Calls().size(), 0u);
    EXPECT_EQ(Control().TimeAtViewRow(0), before);

    Command(PANEL_CMD_RESET_SOURCE);
    int major = 0, fine = 0;
    Control().GetScale(&major, &fine);
    EXPECT_EQ(major, 2);
    _KOV_SDateTime now;
    GetNowDateTime(&now);
    // Today's row starts half a row below the view's top.
    const _KOV_SDateTime row = Control().TimeAtViewRow(Control().RowHeight() - Control().RowHeight() / 2);
    EXPECT_EQ(row.year * 10000 + row.month * 100 + row.day, now.year * 10000 + now.month * 100 + now.day);
    EXPECT_EQ(row.hour % 6, 0);

    // The scale outlives the panel until the next start.
    list->Stop();
    list = std::make_unique<RunningPanel<KOV_CPanelMediaList>>(owner, 500, 500, true, reader);
    ASSERT_TRUE(list->Barrier());
    Control().GetScale(&major, &fine);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(fine, MEDIALIST_DEFAULT_FINE);
}

TEST_F(MediaList, PagesAreMadeAgainOnlyAfterTheListGrewByMoreThanThirtyPercent) {
    ASSERT_TRUE(Control().WaitForPages(kWaitMs));
    const long renders = Control().RenderCount();
    const int height = Control().PageHeight();
    (*list)->Resize(500, 560);  // the view grows from 4xx by less than 30 %
    ASSERT_TRUE(list->Barrier());
    EXPECT_EQ(Control().RenderCount(), renders);
    EXPECT_EQ(Control().PageHeight(), height);
    (*list)->Resize(500, 800);
    ASSERT_TRUE(list->Barrier());
    ASSERT_TRUE(Control().WaitForPages(kWaitMs));
    EXPECT_GT(Control().PageHeight(), height);
    EXPECT_GT(Control().RenderCount(), renders);
}

}  // namespace
