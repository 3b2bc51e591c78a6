/*
 * Checks how the owner passes input and commands on to its panels, and what it does when a panel
 * is busy, absent or gone. Tests post owner commands, which the owner handles in order; each panel
 * then takes its share on its own thread, so a test waits with WaitFor before it reads counts or
 * arguments. To show that something did not happen, a test posts a harmless later command and
 * waits for that one first. The floating view tests also need Compose, since a drag step takes
 * effect only there.
 */
#include "shell/fixture.h"

#include "runtime/diagLog.h"

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <future>
#include <string>

using namespace shelltest;
using namespace std::chrono_literals;

namespace {

// Goes through everything received and lets later matches overwrite earlier ones. If the command
// never came, the result has command -1 and zero arguments.
Received Last(TestPanel* p, PanelCmd command) {
    Received last{PanelCmd{-1}, 0, 0};
    for (const auto& r : p->ReceivedCommands())
        if (r.command == command) last = r;
    return last;
}

// A press in window coordinates and the panel expected to get it.
struct Press {
    int x, y;
    int slot;  // the panel that takes it
    const char* what;
};

TEST_F(OwnerTest, PressesGoToTheTopmostPanelInItsOwnCoordinates) {
    Make(1152, 720);
    // The speed meter spans x from 285 up to but not including 285 + 234 = 519. So 518 is its last
    // column, 233 in its own coordinates, and 519 is column 0 of the information panel.
    const Press presses[] = {
        {400, 200, PANEL_SLOT_MOVIE_OVERLAP, "overlap over the movie"},
        {1100, 250, PANEL_SLOT_MOVIE_DETAIL, "detail over the overlap"},
        {518, 600, PANEL_SLOT_SPEED_METER, "last column of the speed meter"},
        {519, 600, PANEL_SLOT_MOVIE_INFO, "first column of the information: half-open edges"},
        {12, 38, PANEL_SLOT_MENU_BAR, "menu bar's corner"},
        {100, 500, PANEL_SLOT_MAP_DEFAULT, "placeholder"},
    };
    for (const auto& p : presses) {
        Post(OWNER_CMD_LBUTTONDOWN, p.x, p.y, MK_LBUTTON);
        // Fatal, because Last below would otherwise return its empty answer and hide the real
        // cause.
        ASSERT_TRUE(Panel(p.slot)->WaitFor(PANEL_CMD_LBUTTONDOWN)) << p.what;
        const RECT r = Rect(p.slot);
        const Received got = Last(Panel(p.slot), PANEL_CMD_LBUTTONDOWN);
        // The panel gets the point relative to its own corner: a press at (1100, 250) on the
        // detail, which starts at (1070, 176), arrives as (30, 74).
        EXPECT_EQ(GET_X_LPARAM(got.lParam), p.x - r.left) << p.what;
        EXPECT_EQ(GET_Y_LPARAM(got.lParam), p.y - r.top) << p.what;
        EXPECT_EQ(got.wParam, MK_LBUTTON) << p.what;
    }
    // The press at (400, 200) lay over the movie too, but only the overlap on top may take it.
    EXPECT_EQ(Panel(PANEL_SLOT_MOVIE)->Count(PANEL_CMD_LBUTTONDOWN), 0u);
    EXPECT_EQ(Panel(PANEL_SLOT_SPEED_METER)->Count(PANEL_CMD_LBUTTONDOWN), 1u);
    EXPECT_EQ(Panel(PANEL_SLOT_MOVIE_INFO)->Count(PANEL_CMD_LBUTTONDOWN), 1u);
}

TEST_F(OwnerTest, PressOverTheShownMapGoesToTheMap) {
    Make(1152, 720);
    owner->PostOwnerCommand(OWNER_CMD_MAP_MODE, MAP_MODE_ONLINE, 0);
    // The press must come after the map is shown; until then the placeholder takes the same point.
    ASSERT_TRUE(host.WaitForCall("post", MAIN_MSG_SHOW_MAP, 1));
    Post(OWNER_CMD_LBUTTONDOWN, 100, 500);
    ASSERT_TRUE(Panel(PANEL_SLOT_MAP)->WaitFor(PANEL_CMD_LBUTTONDOWN));
    EXPECT_EQ(Panel(PANEL_SLOT_MAP_DEFAULT)->Count(PANEL_CMD_LBUTTONDOWN), 0u);
}

TEST_F(OwnerTest, HoverMovesAndLeaves) {
    Make(1152, 720);
    Post(OWNER_CMD_MOUSEMOVE, 300, 600);  // speed meter
    ASSERT_TRUE(Panel(PANEL_SLOT_SPEED_METER)->WaitFor(PANEL_CMD_MOUSEMOVE));
    Post(OWNER_CMD_MOUSEMOVE, 310, 600);  // still the speed meter: no leave
    ASSERT_TRUE(Panel(PANEL_SLOT_SPEED_METER)->WaitFor(PANEL_CMD_MOUSEMOVE, 2));
    Post(OWNER_CMD_MOUSEMOVE, 600, 600);  // information
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE_INFO)->WaitFor(PANEL_CMD_MOUSEMOVE));
    // No leave comes from the pointer itself here: the owner sends it to the panel hovered before,
    // once the move lands on another one.
    ASSERT_TRUE(Panel(PANEL_SLOT_SPEED_METER)->WaitFor(PANEL_CMD_MOUSELEAVE));
    owner->PostOwnerCommand(OWNER_CMD_MOUSELEAVE, 0, 0);
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE_INFO)->WaitFor(PANEL_CMD_MOUSELEAVE));
    owner->PostOwnerCommand(OWNER_CMD_MOUSELEAVE, 0, 0);  // nobody hovered: nothing more
    // The speed meter's third move also serves as a marker. It was posted after the second leave,
    // so by the time it arrives the owner has dealt with that leave.
    Post(OWNER_CMD_MOUSEMOVE, 300, 600);
    ASSERT_TRUE(Panel(PANEL_SLOT_SPEED_METER)->WaitFor(PANEL_CMD_MOUSEMOVE, 3));
    EXPECT_EQ(Panel(PANEL_SLOT_SPEED_METER)->Count(PANEL_CMD_MOUSELEAVE), 1u);
    EXPECT_EQ(Panel(PANEL_SLOT_MOVIE_INFO)->Count(PANEL_CMD_MOUSELEAVE), 1u);
}

TEST_F(OwnerTest, CapturedPanelTakesEveryEventWheelIncluded) {
    Make(1152, 720);
    owner->SetCapturePanel(PANEL_ID_MOVIE_CONTROL);
    Post(OWNER_CMD_LBUTTONUP, 20, 50);
    owner->PostOwnerCommand(OWNER_CMD_MOUSEWHEEL, (4 << 16), PackPoint(20, 50));
    // The capture is released only after this wait. Earlier, the owner might handle the posted
    // events without it and give the release to the menu bar, which lies under (20, 50).
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE_CONTROL)->WaitFor(PANEL_CMD_MOUSEWHEEL));
    const Received up = Last(Panel(PANEL_SLOT_MOVIE_CONTROL), PANEL_CMD_LBUTTONUP);
    // A captured panel can get points outside itself, so coordinates may be negative: here -265
    // and -466. They have to be read as signed halves.
    EXPECT_EQ(GET_X_LPARAM(up.lParam), 20 - 285);
    EXPECT_EQ(GET_Y_LPARAM(up.lParam), 50 - 516);
    EXPECT_EQ(Last(Panel(PANEL_SLOT_MOVIE_CONTROL), PANEL_CMD_MOUSEWHEEL).wParam, WPARAM{4 << 16});
    // PANEL_ALL stands for no capture, and the wheel again goes to the panel under the pointer.
    owner->SetCapturePanel(PANEL_ALL);
    owner->PostOwnerCommand(OWNER_CMD_MOUSEWHEEL, 0, PackPoint(400, 200));
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE_OVERLAP)->WaitFor(PANEL_CMD_MOUSEWHEEL));
    EXPECT_EQ(Panel(PANEL_SLOT_MENU_BAR)->Count(PANEL_CMD_LBUTTONUP), 0u);
}

TEST_F(OwnerTest, ReleaseOutsideTheListClosesTheThumbnailPopup) {
    Make(1152, 720);
    owner->PostSetEntryPosition(PANEL_ID_THUMBNAIL, 600, 100);
    owner->PostSetEntryVisible(PANEL_ID_THUMBNAIL, 1);
    // The news that the popup is shown tells the test that the owner has placed and opened it
    // before the releases come.
    ASSERT_TRUE(Panel(PANEL_SLOT_MEDIA_LIST)->WaitFor(PANEL_CMD_PANEL_SHOWN));
    Post(OWNER_CMD_LBUTTONUP, 20, 300);  // over the media list: the popup stays
    ASSERT_TRUE(Panel(PANEL_SLOT_MEDIA_LIST)->WaitFor(PANEL_CMD_LBUTTONUP));
    Post(OWNER_CMD_LBUTTONUP, 20, 100);  // over the calendar
    ASSERT_TRUE(Panel(PANEL_SLOT_MEDIA_LIST)->WaitFor(PANEL_CMD_CLOSE_POPUP));
    // A count of one shows that the first release, over the list itself, did not close the popup.
    EXPECT_EQ(Panel(PANEL_SLOT_MEDIA_LIST)->Count(PANEL_CMD_CLOSE_POPUP), 1u);
}

TEST_F(OwnerTest, BroadcastsReachEveryPanelOnce) {
    Make(1152, 720);
    owner->PostOwnerCommand(OWNER_CMD_DRIVE_REMOVED, 'E', 0);
    owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 1, 0);
    owner->PostSetEntryVisible(PANEL_ID_VOLUME_BAR, 1);
    for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot) {
        // Some slots of the table hold no panel.
        if (!Panel(slot)) continue;
        for (PanelCmd code : {PANEL_CMD_DRIVE_REMOVED, PANEL_CMD_FULL_SCREEN_CHANGED, PANEL_CMD_PANEL_SHOWN}) {
            ASSERT_TRUE(Panel(slot)->WaitFor(code)) << slot << " " << code;
            EXPECT_EQ(Panel(slot)->Count(code), 1u) << slot << " " << code;
        }
        EXPECT_EQ(Last(Panel(slot), PANEL_CMD_DRIVE_REMOVED).wParam, WPARAM{'E'});
    }
    // The window is told about full screen as well as the panels.
    EXPECT_TRUE(host.WaitForCall("fullscreen", 1));
}

TEST_F(OwnerTest, ToolRequestsPausePlayersAndReachTheirPanel) {
    Make(1152, 720);
    owner->PostOwnerCommand(OWNER_CMD_BACKUP, 5, 6);
    // The request goes to the movie control alone, with its arguments unchanged: the 6 posted here
    // is checked at the end.
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE_CONTROL)->WaitFor(PANEL_CMD_BACKUP));
    // The pauses are posted before the request, but each player takes them on its own thread.
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_PAUSE));
    ASSERT_TRUE(Panel(PANEL_SLOT_LOG_PLAY)->WaitFor(PANEL_CMD_PAUSE));
    EXPECT_EQ(Panel(PANEL_SLOT_MOVIE)->Count(PANEL_CMD_PAUSE), 1u);
    EXPECT_EQ(Panel(PANEL_SLOT_LOG_PLAY)->Count(PANEL_CMD_PAUSE), 1u);
    EXPECT_EQ(Last(Panel(PANEL_SLOT_MOVIE_CONTROL), PANEL_CMD_BACKUP).lParam, 6);
}

TEST_F(OwnerTest, SwapWhileTheMapIsHiddenDoesNothing) {
    Make(1152, 720);
    owner->PostOwnerCommand(OWNER_CMD_SWAP_MOVIE_MAP, 0, 0);
    owner->PostOwnerCommand(OWNER_CMD_DRIVE_REMOVED, 0, 0);  // a marker behind it
    // The movie gets commands in the order the owner posts them, so a swap notice would have
    // arrived before this marker and the count of zero is final.
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_DRIVE_REMOVED));
    EXPECT_FALSE(owner->IsSwapped());
    EXPECT_EQ(Panel(PANEL_SLOT_MOVIE)->Count(PANEL_CMD_SWAP_MOVIE_MAP), 0u);
}

TEST_F(OwnerTest, DroppedPathIsFreedWhenNoMenuBarTakesIt) {
    // A menu bar that cannot make its surface is left out of the owner, so there is no panel to
    // take the path.
    panels.faults[PANEL_SLOT_MENU_BAR] = PanelFault::ThrowOnSurface;
    Make(1152, 720);
    diag::Capture log;
    // Allocated with calloc, since the memory goes over to the receiver of the command and is
    // released with free. After the post the test must not touch it.
    auto* path = static_cast<wchar_t*>(std::calloc(260, sizeof(wchar_t)));
    owner->PostOwnerCommand(OWNER_CMD_DROP_DRIVE, reinterpret_cast<WPARAM>(path), 1);
    owner->PostOwnerCommand(OWNER_CMD_DRIVE_REMOVED, 0, 0);
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_DRIVE_REMOVED));
    EXPECT_TRUE(log.Contains("dropped path not delivered"));  // and LeakSanitizer sees no leak
}

TEST_F(OwnerTest, SourcePathAnswerNeverLandsInAGoneBuffer) {
    // This fault keeps the panel from handling commands until Release is called.
    panels.faults[PANEL_SLOT_MENU_BAR] = PanelFault::IgnoreStop;  // the menu bar is busy
    Make(1152, 720);
    wchar_t buffer[260];
    std::wcscpy(buffer, L"untouched");
    // The call gives up on the busy panel: it returns 0 and leaves an empty string instead of the
    // old text.
    EXPECT_EQ(owner->GetSourcePath(buffer), 0);
    EXPECT_STREQ(buffer, L"");
    // Filled again so that a late write by the panel would show.
    std::wcscpy(buffer, L"untouched");
    Panel(PANEL_SLOT_MENU_BAR)->Release();
    // The panel has now handled the abandoned command, so the buffer is checked after the late
    // answer and not before it.
    ASSERT_TRUE(Panel(PANEL_SLOT_MENU_BAR)->WaitFor(PANEL_CMD_GET_SOURCE_PATH));
    EXPECT_STREQ(buffer, L"untouched");  // the late answer went to the command's own memory
    EXPECT_EQ(owner->GetSourcePath(buffer), 1);
    EXPECT_STREQ(buffer, L"/card/root");
}

// A panel-to-panel send (a player told to let go before another opens)
// waits for a busy receiver however long it takes, saying each second that
// it still waits, instead of going on as if it had been done.
TEST_F(OwnerTest, SendToPanelWaitsForABusyPanel) {
    panels.faults[PANEL_SLOT_MOVIE] = PanelFault::IgnoreStop;  // the movie panel is busy
    Make(1152, 720);
    diag::Capture log(LogLevel::Warning);
    // Sent from another thread because the call does not return until the panel is released, which
    // this thread has to do.
    auto sent = std::async(std::launch::async,
                           [&] { return owner->SendToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_CLOSE_ENTRY, 0, 0); });
    const std::string stalled = "panel command: command " + std::to_string(static_cast<int>(PANEL_CMD_CLOSE_ENTRY));
    // Waits in steps of 100 ms, 600 at most, which makes about a minute. It stops early if the
    // send returns, which would mean that it had not waited.
    for (int i = 0; i < 600 && !log.Contains(stalled); ++i)  // hang guard only
        if (sent.wait_for(100ms) == std::future_status::ready) break;
    // Released before anything is checked: the future of std::async waits for its task when
    // destroyed, so a panel left busy would hang the test.
    Panel(PANEL_SLOT_MOVIE)->Release();
    EXPECT_TRUE(log.Contains(stalled)) << log.Text();
    EXPECT_EQ(sent.get(), 1);
    // Waiting for the panel must not send the command a second time.
    EXPECT_EQ(Panel(PANEL_SLOT_MOVIE)->Count(PANEL_CMD_CLOSE_ENTRY), 1u);
}

TEST_F(OwnerTest, FloatingViewDragMovesOnePendingStepPerPaint) {
    Make(1152, 720);
    owner->PostOwnerCommand(OWNER_CMD_MAP_MODE, MAP_MODE_ONLINE, 0);
    owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 1, 0);
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_FULL_SCREEN_CHANGED));
    // Full screen alone does not lay the panels out for the window; Resize does, and puts the mini
    // screen bar at (40, 60).
    owner->Resize(1152, 720, 0);
    ASSERT_EQ(Rect(PANEL_SLOT_MINI_SCREEN_BAR).left, 40);
    // The bar is gripped 10 pixels right of and below its corner, and that distance is kept: with
    // the pointer at (150, 100) the bar goes to (140, 90).
    Post(OWNER_CMD_LBUTTONDOWN, 50, 70);  // on the mini screen bar
    ASSERT_TRUE(Panel(PANEL_SLOT_MINI_SCREEN_BAR)->WaitFor(PANEL_CMD_LBUTTONDOWN));
    // The map hides while it is dragged, so the movie under it sees the moves.
    Post(OWNER_CMD_MOUSEMOVE, 150, 100);
    Post(OWNER_CMD_MOUSEMOVE, 250, 100);  // still pending: ignored
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_MOUSEMOVE, 2));
    // Applies the one pending step. Had the second move replaced the first, the bar would be at
    // 240.
    owner->Compose();
    EXPECT_EQ(Rect(PANEL_SLOT_MINI_SCREEN_BAR).left, 140);
    EXPECT_EQ(Rect(PANEL_SLOT_MINI_SCREEN_BAR).top, 90);
    // The map hangs directly below the bar, which is 30 high: 90 + 30 = 120.
    EXPECT_EQ(Rect(PANEL_SLOT_MAP).top, 120);
    Post(OWNER_CMD_LBUTTONUP, 150, 100);
    ASSERT_TRUE(
        Panel(PANEL_SLOT_MINI_SCREEN_BAR)->WaitFor(PANEL_CMD_LBUTTONUP));  // the bar sits under the pointer again
    // The release stores the place. It is read only after the bar has received the release, which
    // the owner passes on.
    EXPECT_EQ(g_SettingValue.Values().SubPosX, 140);
    EXPECT_TRUE(owner->IsEntryVisible(PANEL_SLOT_MAP));
}

// A release over no panel (the pointer beyond the window's edge) ends the
// drag as any release does: the map shows again where the bar was left, and
// a later move without a button leaves the bar there.
TEST_F(OwnerTest, FloatingViewDragReleasedOverNoPanelEndsThere) {
    // Left of the window, beyond its lower right corner, and above it.
    const POINT releases[] = {{-40, 100}, {1300, 800}, {600, -5}};
    for (const POINT at : releases) {
        SCOPED_TRACE(testing::Message() << at.x << "," << at.y);
        Make(1152, 720);
        owner->PostOwnerCommand(OWNER_CMD_MAP_MODE, MAP_MODE_ONLINE, 0);
        owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 1, 0);
        ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_FULL_SCREEN_CHANGED));
        owner->Resize(1152, 720, 0);
        Post(OWNER_CMD_LBUTTONDOWN, 50, 70, MK_LBUTTON);  // on the mini screen bar
        ASSERT_TRUE(Panel(PANEL_SLOT_MINI_SCREEN_BAR)->WaitFor(PANEL_CMD_LBUTTONDOWN));
        Post(OWNER_CMD_MOUSEMOVE, 150, 100, MK_LBUTTON);
        ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_MOUSEMOVE));
        owner->Compose();
        ASSERT_EQ(Rect(PANEL_SLOT_MINI_SCREEN_BAR).left, 140);
        // Switching the map on has already posted the same message, so the record is cleared to
        // make the wait below see only the one caused by the release.
        host.Clear();
        Post(OWNER_CMD_LBUTTONUP, at.x, at.y);
        // No panel receives this release, so the message to the window is what the test can wait
        // for.
        ASSERT_TRUE(host.WaitForCall("post", MAIN_MSG_SHOW_MAP, 1));
        EXPECT_TRUE(owner->IsEntryVisible(PANEL_SLOT_MAP));
        EXPECT_EQ(g_SettingValue.Values().SubPosX, 140);
        EXPECT_EQ(g_SettingValue.Values().SubPosY, 90);
        Post(OWNER_CMD_MOUSEMOVE, 1100, 680);  // no button, over the movie: nothing is carried
        ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_MOUSEMOVE, 2));
        // A step wrongly left pending by the last move would be applied here and move the bar.
        owner->Compose();
        EXPECT_EQ(Rect(PANEL_SLOT_MINI_SCREEN_BAR).left, 140);
        EXPECT_EQ(Rect(PANEL_SLOT_MINI_SCREEN_BAR).top, 90);
        EXPECT_EQ(Rect(PANEL_SLOT_MAP).top, 120);
    }
}

}  // namespace

namespace {

// A test panel that tells when it is deleted.
class TrackedPanel : public TestPanel {
public:
    // The flag belongs to the test and has to outlive the panel, whose destructor writes to it.
    TrackedPanel(KOV_CPanelOwner* owner, bool* deleted) : TestPanel(owner, RGB(1, 2, 3), 8, 8), m_deleted(deleted) {}
    ~TrackedPanel() override { *m_deleted = true; }

private:
    bool* const m_deleted;
};

}  // namespace

TEST_F(OwnerTest, DebugInformationPanelIsNeverHitAndGoesWithTheOwnerDetachedOrNot) {
    for (const bool detach : {true, false}) {
        SCOPED_TRACE(detach ? "detached first" : "left attached");
        Make(1152, 720);
        bool deleted = false;
        // Attaching hands the panel over to the owner, so the test does not delete it.
        auto* debug = new TrackedPanel(owner.get(), &deleted);
        ASSERT_TRUE(owner->AttachDebugInfoPanel(debug));
        const _KOV_SPanelEntry entry = owner->GetEntry(PANEL_SLOT_DEBUG_INFO);
        EXPECT_EQ(entry.panel, debug);
        EXPECT_EQ(entry.visible, 0);
        EXPECT_EQ(entry.inputDisabled, 1);
        // The panel has a slot but is listed in no layer.
        for (int layer = 0; layer < PANEL_LAYER_COUNT; ++layer)
            for (int id : owner->GetLayerIds(layer)) EXPECT_NE(PanelIdSlot(id), PANEL_SLOT_DEBUG_INFO);
        for (int x : {0, 4, 600}) {
            if (const _KOV_SPanelEntry* hit = owner->HitTest(x, x)) {
                EXPECT_NE(hit->panel, debug) << x;
            }
        }
        // Hidden and without input, it still takes commands like any other panel.
        EXPECT_EQ(owner->PostToPanel(PANEL_SLOT_DEBUG_INFO, PANEL_CMD_UPDATE_RECORD, 0, 0), 1);
        ASSERT_TRUE(debug->WaitFor(PANEL_CMD_UPDATE_RECORD));

        // The slot holds one panel: a second is refused and deleted.
        bool secondDeleted = false;
        EXPECT_FALSE(owner->AttachDebugInfoPanel(new TrackedPanel(owner.get(), &secondDeleted)));
        // Deleted by the time the call returns: a refused panel is the owner's to delete too, and
        // the caller must not use the pointer again.
        EXPECT_TRUE(secondDeleted);

        if (detach) {
            owner->DetachDebugInfoPanel();
            EXPECT_EQ(owner->GetEntry(PANEL_SLOT_DEBUG_INFO).panel, nullptr);
            EXPECT_EQ(owner->PostToPanel(PANEL_SLOT_DEBUG_INFO, PANEL_CMD_UPDATE_RECORD, 0, 0), 0);
            // Detaching stops the panel exactly once and empties the slot, but does not delete the
            // object.
            EXPECT_EQ(debug->Count(PANEL_CMD_STOP), 1u);
            // Its thread ended; the object stays for a late post from another panel.
            EXPECT_FALSE(debug->PostThreadCommand(PANEL_CMD_UPDATE_RECORD, 0, 0));
            EXPECT_FALSE(deleted);
        }
        owner.reset();
        // Either way the owner's end deletes the panel, so the debug pointer must not be used
        // after this.
        EXPECT_TRUE(deleted);
    }
}
