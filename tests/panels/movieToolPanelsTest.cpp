/*
 * Drives three movie panels with posted commands and checks what comes back: the control bar, the
 * detail tool bar and the overlay. Each fixture runs its panel against a RecordingOwner, which
 * keeps the posts, captures and draw flags the tests read afterwards. No real player takes part: a
 * test plays that role itself by sending the announcements and acknowledgements a player would
 * give. The control bar and detail bar fixtures also hold a manual clock, so delays pass when a
 * test advances it and not by waiting. The order is always input, then a barrier or a clock step,
 * then the checks.
 */
#include "panels/commandSink.h"
#include "panels/panelHarness.h"
#include "panels/panelMovieControl.h"
#include "panels/panelMovieDetail.h"
#include "panels/panelMovieOverlap.h"
#include "runtime/settingValue.h"
#include "shell/harness/manualTimerClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace paneltest;

// Posts of one code, in order.
std::vector<OwnerCall> Posts(RecordingOwner& owner, shelltest::Code code) {
    // The slot is not filtered, so a test that cares where a post went checks it separately. The
    // result is a copy: after further commands it must be fetched again.
    std::vector<OwnerCall> out;
    for (const OwnerCall& c : owner.Calls("post"))
        if (c.code == code) out.push_back(c);
    return out;
}

// Posting alone returns before the panel has handled the command, so the barrier comes before a
// test reads any outcome. ASSERT_TRUE needs a function returning void, and on failure it leaves
// just this helper, not the calling test.
template <class Panel>
void Command(RunningPanel<Panel>& panel, PanelCmd command, WPARAM w = 0, LPARAM l = 0) {
    panel->PostThreadCommand(command, w, l);
    ASSERT_TRUE(panel.Barrier());
}

// Integer halves, so left 10 and right 31 give 20.
POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Press and release land on the same point, and no manual clock time passes between them. That
// keeps a click apart from a held button, which the detail bar treats differently.
template <class Panel>
void Click(RunningPanel<Panel>& panel, const RECT& r) {
    const POINT c = Centre(r);
    Command(panel, PANEL_CMD_LBUTTONDOWN, 0, PackPoint(c.x, c.y));
    Command(panel, PANEL_CMD_LBUTTONUP, 0, PackPoint(c.x, c.y));
}

// --- movie control bar ---

class MovieControl : public ::testing::Test {
protected:
    // g_SettingValue is shared by the whole test program, so both values are written again for
    // each start. They are set before the panel is built, so that it cannot start from what an
    // earlier test left behind.
    void Start(int width = 900, int playMode = 0) {
        g_SettingValue.SetPlayMode(playMode);
        g_SettingValue.Values().Mute = 0;
        bar = std::make_unique<RunningPanel<KOV_CPanelMovieControl>>(owner, width, 40, false);
    }
    RunningPanel<KOV_CPanelMovieControl>& Bar() { return *bar; }
    RECT Rect(KOV_CPanelMovieControl::Button b) { return (*bar)->ButtonRect(b); }
    // The repeat button shown now.
    KOV_CPanelMovieControl::Button ShownRepeat() {
        // If none of the three is shown, BUTTON_COUNT comes back, which equals no real button and
        // so fails the comparison in the repeat test.
        for (auto b : {KOV_CPanelMovieControl::BUTTON_REPEAT_CONTINUE, KOV_CPanelMovieControl::BUTTON_REPEAT_ONE_TIME,
                       KOV_CPanelMovieControl::BUTTON_REPEAT})
            if ((*bar)->IsShown(b)) return b;
        return KOV_CPanelMovieControl::BUTTON_COUNT;
    }

    // Members are destroyed in reverse order, so the bar goes first, while the clock and the owner
    // are still there. Keep the bar last. It is a pointer because its width and settings are known
    // only when Start is called.
    harness::ManualTimerClock clock;
    RecordingOwner owner;
    std::unique_ptr<RunningPanel<KOV_CPanelMovieControl>> bar;
};

// No PANEL_CMD_PLAYING is sent here, so the bar has no player to address and its player buttons
// must stay silent.
TEST_F(MovieControl, SendsNothingToAPlayerBeforeOneAnnouncedItself) {
    Start();
    using B = KOV_CPanelMovieControl;
    for (auto b : {B::BUTTON_SLOWER, B::BUTTON_FASTER, B::BUTTON_PREV, B::BUTTON_PLAY, B::BUTTON_NEXT, ShownRepeat()})
        Click(Bar(), Rect(b));
    // The seek bar too: a press, a drag and a release.
    const RECT seek = Bar()->SeekBar();
    Command(Bar(), PANEL_CMD_LBUTTONDOWN, 0, PackPoint(seek.left + 40, seek.top + 5));
    Command(Bar(), PANEL_CMD_MOUSEMOVE, 0, PackPoint(seek.left + 80, seek.top + 5));
    Command(Bar(), PANEL_CMD_LBUTTONUP, 0, PackPoint(seek.left + 80, seek.top + 5));
    // This must be checked before the clicks below, because the mute click is a post as well.
    EXPECT_TRUE(owner.Calls("post").empty());
    // The buttons that need no player work.
    Click(Bar(), Rect(B::BUTTON_MAP_SWITCH));
    Click(Bar(), Rect(B::BUTTON_VOLUME));
    Click(Bar(), Rect(B::BUTTON_FULL_SCREEN));
    EXPECT_EQ(1u, owner.Count("owner", OWNER_CMD_SWAP_MOVIE_MAP));
    EXPECT_EQ(1u, owner.Count("owner", OWNER_CMD_FULL_SCREEN));
    // Muting goes to the volume bar's slot and not to a player, which is why it works without one.
    // The other two clicks reach the owner as owner commands and leave no post.
    const auto mute = Posts(owner, PANEL_CMD_TOGGLE_MUTE);
    ASSERT_EQ(1u, mute.size());
    EXPECT_EQ(PANEL_SLOT_VOLUME_BAR, mute[0].slot);
}

TEST_F(MovieControl, EveryResetOffersPlayAgain) {
    Start();
    using B = KOV_CPanelMovieControl;
    for (PanelCmd reset : {PANEL_CMD_RESET, PANEL_CMD_DRIVE_REMOVED, PANEL_CMD_RESET_SOURCE}) {
        SCOPED_TRACE(reset);
        // Each round first brings up the pause button. Without this the later checks would hold
        // even if the reset did nothing, since play would already be showing.
        Command(Bar(), PANEL_CMD_PLAYING, PANEL_ID_MOVIE);
        ASSERT_TRUE(Bar()->IsShown(B::BUTTON_PAUSE));
        Command(Bar(), reset);
        EXPECT_TRUE(Bar()->IsShown(B::BUTTON_PLAY));
        EXPECT_FALSE(Bar()->IsShown(B::BUTTON_PAUSE));
    }
}

TEST_F(MovieControl, RepeatButtonCyclesThroughTheThreeModes) {
    Start(900, 0);
    Command(Bar(), PANEL_CMD_PLAYING, PANEL_ID_MOVIE);
    using B = KOV_CPanelMovieControl;
    // Each button stands for the mode in force and asks for the next one. Mode 0 shows
    // BUTTON_REPEAT_CONTINUE and sends 1, mode 1 sends 2, and mode 2 sends 0. The fourth row
    // repeats the first to prove the cycle closes.
    struct {
        B::Button shown;
        WPARAM sends;
    } steps[] = {{B::BUTTON_REPEAT_CONTINUE, 1},
                 {B::BUTTON_REPEAT_ONE_TIME, 2},
                 {B::BUTTON_REPEAT, 0},
                 {B::BUTTON_REPEAT_CONTINUE, 1}};
    for (const auto& step : steps) {
        ASSERT_EQ(step.shown, ShownRepeat());
        // Clearing here makes the count below cover this click alone.
        owner.Clear();
        Click(Bar(), Rect(step.shown));
        const auto sent = Posts(owner, PANEL_CMD_SET_REPEAT);
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(step.sends, sent[0].wParam);
        EXPECT_EQ(PANEL_SLOT_MOVIE, sent[0].slot);
        // The player answers with the mode it took.
        Command(Bar(), PANEL_CMD_REPEAT_CHANGED, step.sends);
        // The player's answer is also what the stored setting must match, so the mode is kept for
        // later use.
        EXPECT_EQ(static_cast<int>(step.sends), g_SettingValue.GetPlayMode());
    }
    // A mode outside the three changes nothing.
    const B::Button before = ShownRepeat();
    // The fourth step left mode 1 in force, so after the refused 3 both the button and the setting
    // must still stand at 1.
    Command(Bar(), PANEL_CMD_REPEAT_CHANGED, 3);
    EXPECT_EQ(before, ShownRepeat());
    EXPECT_EQ(1, g_SettingValue.GetPlayMode());
}

TEST_F(MovieControl, VolumePopupAfterHalfASecondNotAfter400Ms) {
    Start();
    const RECT volume = Rect(KOV_CPanelMovieControl::BUTTON_VOLUME);
    const POINT c = Centre(volume);
    const LPARAM away = PackPoint(2, 2);
    // First hover: the pointer leaves after 400 ms, and a further second brings no popup, so
    // leaving cancels the pending delay.
    Command(Bar(), PANEL_CMD_MOUSEMOVE, 0, PackPoint(c.x, c.y));
    ASSERT_TRUE(clock.Advance(400));
    Command(Bar(), PANEL_CMD_MOUSEMOVE, 0, away);
    ASSERT_TRUE(clock.Advance(1000));
    EXPECT_TRUE(Posts(owner, PANEL_CMD_VOLUME_POPUP).empty());

    // The second hover must count from zero. If the earlier 400 ms still counted, the popup would
    // already be there at the check after the next 400 ms. The 200 ms after that bring the hover
    // to 600 ms, past the half second.
    Command(Bar(), PANEL_CMD_MOUSEMOVE, 0, PackPoint(c.x, c.y));
    ASSERT_TRUE(clock.Advance(400));
    EXPECT_TRUE(Posts(owner, PANEL_CMD_VOLUME_POPUP).empty());
    ASSERT_TRUE(clock.Advance(200));
    const auto popup = Posts(owner, PANEL_CMD_VOLUME_POPUP);
    ASSERT_EQ(1u, popup.size());
    EXPECT_EQ(PANEL_SLOT_VOLUME_BAR, popup[0].slot);
    EXPECT_EQ(1u, popup[0].wParam);
    // The owner's entry sits at 0, 0 here: the button's centre, 5 above the bar.
    EXPECT_EQ(PackPoint(volume.left + (volume.right - volume.left) / 2, -5), popup[0].lParam);
    // The popup is posted from a thread other than the test's, so the delay is not simply run
    // inside the clock call on this thread.
    EXPECT_NE(std::this_thread::get_id(), popup[0].thread);
    // Staying on the button for another second must not open the popup again.
    ASSERT_TRUE(clock.Advance(1000));
    EXPECT_EQ(1u, Posts(owner, PANEL_CMD_VOLUME_POPUP).size());
}

TEST_F(MovieControl, DragSendsClampedTimesAndAPlayingPlayerEndsIt) {
    Start();
    Command(Bar(), PANEL_CMD_PLAYING, PANEL_ID_MOVIE);
    // The first value is the length and the second the position, both in milliseconds, so the seek
    // bar now spans 0 to 60000.
    Command(Bar(), PANEL_CMD_PLAY_TIME, 60000, 0);
    const RECT seek = Bar()->SeekBar();
    const int y = seek.top + 5;
    owner.Clear();
    // A press on the bar away from the thumb: grab, then the time under it.
    const int x = (seek.left + seek.right) / 2;
    Command(Bar(), PANEL_CMD_LBUTTONDOWN, 0, PackPoint(x, y));
    const auto calls = owner.Calls("post");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(PANEL_CMD_SEEK_GRAB, calls[0].code);
    EXPECT_EQ(PANEL_CMD_SEEK_DRAG, calls[1].code);
    // The time is the pointer's share of the bar's width, rounded down. With left 100 and right
    // 501, x is 300, and 200 * 60000 / 401 gives 29925. The LL suffix does the product in 64 bits.
    EXPECT_EQ(static_cast<WPARAM>((x - seek.left) * 60000LL / (seek.right - seek.left)), calls[1].wParam);
    EXPECT_EQ(PANEL_SLOT_MOVIE_CONTROL, owner.Calls("capture").back().code);
    // Positions 300 pixels past either end must give exactly the length and exactly 0, never a
    // time outside the film.
    Command(Bar(), PANEL_CMD_MOUSEMOVE, 0, PackPoint(seek.right + 300, y));
    EXPECT_EQ(60000u, Posts(owner, PANEL_CMD_SEEK_DRAG).back().wParam);
    Command(Bar(), PANEL_CMD_MOUSEMOVE, 0, PackPoint(seek.left - 300, y));
    EXPECT_EQ(0u, Posts(owner, PANEL_CMD_SEEK_DRAG).back().wParam);
    // A player that starts meanwhile cuts the drag short and lets the pointer go.
    Command(Bar(), PANEL_CMD_PLAYING, PANEL_ID_MOVIE);
    EXPECT_EQ(0, Bar()->Dragging());
    EXPECT_EQ(PANEL_ALL, owner.Calls("capture").back().code);
    // The count is taken after the drag was cut short, so the move and the release that follow
    // must leave it unchanged. The release must not send a seek either, as the player is already
    // running from its own position.
    const size_t drags = Posts(owner, PANEL_CMD_SEEK_DRAG).size();
    Command(Bar(), PANEL_CMD_MOUSEMOVE, 0, PackPoint(x, y));
    Command(Bar(), PANEL_CMD_LBUTTONUP, 0, PackPoint(x, y));
    EXPECT_EQ(drags, Posts(owner, PANEL_CMD_SEEK_DRAG).size());
    EXPECT_TRUE(Posts(owner, PANEL_CMD_SEEK_RELEASE).empty());
    // An ordinary release ends the capture too.
    Command(Bar(), PANEL_CMD_LBUTTONDOWN, 0, PackPoint(x, y));
    // The release point is clamped like a drag: 5 pixels past the right end still gives 60000.
    Command(Bar(), PANEL_CMD_LBUTTONUP, 0, PackPoint(seek.right + 5, y));
    EXPECT_EQ(60000u, Posts(owner, PANEL_CMD_SEEK_RELEASE).back().wParam);
    EXPECT_EQ(PANEL_ALL, owner.Calls("capture").back().code);
}

// At 330 pixels the other controls leave the seek bar no room, so its right edge is not beyond its
// left. Sharing out the length over that width would divide by zero or a negative number, so the
// time must be 0 instead.
TEST_F(MovieControl, SeekBarWithoutWidthGivesTimeZero) {
    Start(330);
    const RECT seek = Bar()->SeekBar();
    ASSERT_LE(seek.right, seek.left);
    Command(Bar(), PANEL_CMD_PLAYING, PANEL_ID_MOVIE);
    Command(Bar(), PANEL_CMD_PLAY_TIME, 60000, 30000);
    Command(Bar(), PANEL_CMD_LBUTTONDOWN, 0, PackPoint(seek.left, seek.top + 5));
    Command(Bar(), PANEL_CMD_MOUSEMOVE, 0, PackPoint(seek.left + 50, seek.top + 5));
    // Sending no drag at all would also be acceptable; what must not appear is a time other than
    // 0.
    for (const OwnerCall& c : Posts(owner, PANEL_CMD_SEEK_DRAG)) EXPECT_EQ(0u, c.wParam);
}

TEST_F(MovieControl, TimesSpeedLabelAndLogPlayer) {
    Start();
    harness::RecordingDrawer* drawer = Bar().Drawer();
    Command(Bar(), PANEL_CMD_PLAYING, PANEL_ID_MOVIE);
    // The value sent is a step, not the factor itself: step 5 is labelled x4.
    Command(Bar(), PANEL_CMD_SPEED_CHANGED, 5);
    // Earlier drawings are dropped, so the texts below come from the redraw that the next time
    // update causes.
    drawer->ClearCalls();
    // 3723000 ms is 3723 s, or 1 h 2 min 3 s, and 61000 ms is 1 min 1 s.
    Command(Bar(), PANEL_CMD_PLAY_TIME, 3723000, 61000);
    auto texts = drawer->Texts();
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), L"01:02:03"));
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), L"00:01:01"));
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), L"x4"));
    // The log player has no speeds: no label, and slower and faster do nothing.
    Command(Bar(), PANEL_CMD_PLAYING, PANEL_ID_LOG_PLAY);
    drawer->ClearCalls();
    Command(Bar(), PANEL_CMD_PLAY_TIME, 3723000, 61000);
    texts = drawer->Texts();
    EXPECT_EQ(texts.end(), std::find(texts.begin(), texts.end(), L"x4"));
    owner.Clear();
    Click(Bar(), Rect(KOV_CPanelMovieControl::BUTTON_SLOWER));
    Click(Bar(), Rect(KOV_CPanelMovieControl::BUTTON_FASTER));
    EXPECT_TRUE(Posts(owner, PANEL_CMD_CHANGE_SPEED).empty());
    // Pause still works for the log player, and it goes to that player's slot: the bar addresses
    // whichever player announced itself last.
    Click(Bar(), Rect(KOV_CPanelMovieControl::BUTTON_PAUSE));
    const auto pause = Posts(owner, PANEL_CMD_PAUSE);
    ASSERT_EQ(1u, pause.size());
    EXPECT_EQ(PANEL_SLOT_LOG_PLAY, pause[0].slot);
}

// --- movie detail tool bar ---

class MovieDetail : public ::testing::Test {
protected:
    // The movie sink is put in its slot and the auto-hide setting is written before the bar is
    // built, so both are in place when it starts.
    void Start(int autoHide = 0) {
        owner.Hold(PANEL_SLOT_MOVIE, movie.get());
        g_SettingValue.Values().MovieDetail = autoHide;
        bar = std::make_unique<RunningPanel<KOV_CPanelMovieDetail>>(owner, 0, 0, false);
    }
    RunningPanel<KOV_CPanelMovieDetail>& Bar() { return *bar; }
    // In these values 2 is the 90-degree turn of a click and 0 is one small step of a held button.
    std::vector<WPARAM> Rotations() {
        std::vector<WPARAM> out;
        for (const OwnerCall& c : Posts(owner, PANEL_CMD_ROTATE)) out.push_back(c.wParam);
        return out;
    }

    // The bar is declared last so that it is destroyed before the sink, the owner and the clock.
    harness::ManualTimerClock clock;
    RecordingOwner owner;
    RunningPanel<CommandSink> movie{owner, 1, 1, false};
    std::unique_ptr<RunningPanel<KOV_CPanelMovieDetail>> bar;
};

TEST_F(MovieDetail, HeldRotationSendsOneStepPerAcknowledgement) {
    Start();
    const RECT right = Bar()->ButtonRect(KOV_CPanelMovieDetail::BUTTON_ROTATE_RIGHT);
    Click(Bar(), right);
    EXPECT_EQ((std::vector<WPARAM>{2}), Rotations());
    owner.Clear();
    const POINT c = Centre(right);
    Command(Bar(), PANEL_CMD_LBUTTONDOWN, 0, PackPoint(c.x, c.y));
    // Holds at 210, 300 and 405 ms: only the first goes while none is acknowledged.
    ASSERT_TRUE(clock.Advance(450));
    EXPECT_EQ((std::vector<WPARAM>{0}), Rotations());
    // The acknowledgement frees the bar to send again, and the 100 ms that follow are enough for
    // one more hold. That second step is not acknowledged, so no third may follow.
    Command(Bar(), PANEL_CMD_ROTATE_ACK);
    ASSERT_TRUE(clock.Advance(100));
    EXPECT_EQ((std::vector<WPARAM>{0, 0}), Rotations());
    // The release of a held button is no click and sends no 90-degree turn.
    Command(Bar(), PANEL_CMD_LBUTTONUP, 0, PackPoint(c.x, c.y));
    EXPECT_EQ((std::vector<WPARAM>{0, 0}), Rotations());
    for (const OwnerCall& call : Posts(owner, PANEL_CMD_ROTATE)) EXPECT_EQ(PANEL_SLOT_MOVIE, call.slot);
}

TEST_F(MovieDetail, MoveModeSwapsButtonsInOnePlaceWithItsLabel) {
    Start();
    using B = KOV_CPanelMovieDetail;
    const RECT mode = Bar()->ButtonRect(B::BUTTON_MOVE_MODE);
    const RECT cancel = Bar()->ButtonRect(B::BUTTON_MOVE_CANCEL);
    // Sharing the left and bottom edges lets one button take the other's place without the row
    // shifting.
    EXPECT_EQ(mode.left, cancel.left);
    EXPECT_EQ(mode.bottom, cancel.bottom);
    EXPECT_TRUE(Bar()->IsShown(B::BUTTON_MOVE_MODE));
    EXPECT_FALSE(Bar()->IsShown(B::BUTTON_MOVE_CANCEL));
    Command(Bar(), PANEL_CMD_MOVE_MODE_CHANGED, 1);
    EXPECT_FALSE(Bar()->IsShown(B::BUTTON_MOVE_MODE));
    EXPECT_TRUE(Bar()->IsShown(B::BUTTON_MOVE_CANCEL));
    // The pointer has not moved in this test, so the label comes from the mode change and not from
    // hovering.
    EXPECT_TRUE(Bar()->LabelShown());
    EXPECT_EQ(std::wstring(L"画面移動"), Bar()->LabelText());
    // The cancel button sends the same toggle to the overlay, which owns the mode. The bar is told
    // the outcome by PANEL_CMD_MOVE_MODE_CHANGED.
    Click(Bar(), cancel);
    const auto toggles = Posts(owner, PANEL_CMD_TOGGLE_MOVE_MODE);
    ASSERT_EQ(1u, toggles.size());
    EXPECT_EQ(PANEL_SLOT_MOVIE_OVERLAP, toggles[0].slot);
}

TEST_F(MovieDetail, LabelEndsAfterOneAndAHalfSecondsUnderAStillPointer) {
    Start();
    const POINT c = Centre(Bar()->ButtonRect(KOV_CPanelMovieDetail::BUTTON_ZOOM_IN));
    Command(Bar(), PANEL_CMD_MOUSEMOVE, 0, PackPoint(c.x, c.y));
    EXPECT_TRUE(Bar()->LabelShown());
    EXPECT_EQ(std::wstring(L"拡大"), Bar()->LabelText());
    // The two checks sit on either side of the limit: 1400 ms is still before it, and 200 ms more
    // make 1600 ms. The barriers let the panel catch up with the timer before its label is read.
    ASSERT_TRUE(clock.Advance(1400));
    ASSERT_TRUE(Bar().Barrier());
    EXPECT_TRUE(Bar()->LabelShown());
    ASSERT_TRUE(clock.Advance(200));
    ASSERT_TRUE(Bar().Barrier());
    EXPECT_FALSE(Bar()->LabelShown());
}

TEST_F(MovieDetail, AutoHideHidesAfterStartAndShowsUnderThePointer) {
    Start(1);
    const int slot = PANEL_SLOT_MOVIE_DETAIL;
    // DRAW_FLAG_KEY_COLOUR stays set throughout. Hiding adds DRAW_FLAG_SKIP and showing takes it
    // away, so the checks compare the whole flag value.
    EXPECT_EQ(DRAW_FLAG_KEY_COLOUR, owner.GetDrawFlags(slot));
    ASSERT_TRUE(clock.Advance(1600));
    ASSERT_TRUE(Bar().Barrier());
    EXPECT_EQ(DRAW_FLAG_KEY_COLOUR | DRAW_FLAG_SKIP, owner.GetDrawFlags(slot));
    const POINT c = Centre(Bar()->ButtonRect(KOV_CPanelMovieDetail::BUTTON_ZOOM_OUT));
    Command(Bar(), PANEL_CMD_MOUSEMOVE, 0, PackPoint(c.x, c.y));
    EXPECT_EQ(DRAW_FLAG_KEY_COLOUR, owner.GetDrawFlags(slot));
    EXPECT_EQ(slot, owner.Calls("capture").back().code);
    // Leaving the buttons hides the bar at once, with no clock step, and gives the capture back.
    // The 1600 ms wait above concerns the time after the start.
    Command(Bar(), PANEL_CMD_MOUSEMOVE, 0, PackPoint(10, c.y));
    EXPECT_EQ(DRAW_FLAG_KEY_COLOUR | DRAW_FLAG_SKIP, owner.GetDrawFlags(slot));
    EXPECT_EQ(PANEL_ALL, owner.Calls("capture").back().code);
}

// --- movie overlay ---

class MovieOverlap : public ::testing::Test {
protected:
    MovieOverlap() : movie(owner, 1, 1, false), overlay(owner, 1000, 600, false) {
        owner.Hold(PANEL_SLOT_MOVIE, movie.get());
    }
    // The command carries the address of this parameter, so it is sent and waited for. A plain
    // post could return first and leave the panel with a dangling pointer. No clamp area is
    // passed.
    void Picture(RECT picture) {
        ASSERT_TRUE(overlay->SendThreadCommand(PANEL_CMD_PICTURE_RECT, reinterpret_cast<WPARAM>(&picture), 0, 30000));
    }
    RecordingOwner owner;
    RunningPanel<CommandSink> movie;
    RunningPanel<KOV_CPanelMovieOverlap> overlay;
};

TEST_F(MovieOverlap, NoBandBeforeThePictureIsKnown) {
    // A full press, drag and release must leave no trace: no band, no capture and no post.
    Command(overlay, PANEL_CMD_LBUTTONDOWN, 0, PackPoint(100, 100));
    Command(overlay, PANEL_CMD_MOUSEMOVE, 0, PackPoint(300, 300));
    Command(overlay, PANEL_CMD_LBUTTONUP, 0, PackPoint(300, 300));
    EXPECT_FALSE(overlay->BandActive());
    EXPECT_TRUE(owner.Calls("capture").empty());
    EXPECT_TRUE(owner.Calls("post").empty());
    // An empty picture is no picture either.
    Picture({100, 75, 100, 525});
    // Left and right are both 100, so the picture is 450 high but has no width, and a band would
    // have no aspect to keep.
    Command(overlay, PANEL_CMD_LBUTTONDOWN, 0, PackPoint(100, 100));
    EXPECT_FALSE(overlay->BandActive());
}

TEST_F(MovieOverlap, BandKeepsThePictureAspect) {
    const RECT picture{100, 75, 900, 525};  // 800 x 450
    Picture(picture);
    const int slot = PANEL_SLOT_MOVIE_OVERLAP;
    Command(overlay, PANEL_CMD_LBUTTONDOWN, 0, PackPoint(500, 300));
    // The press alone makes the overlay drawn, before the pointer has moved.
    EXPECT_EQ(0, owner.GetDrawFlags(slot) & DRAW_FLAG_SKIP);
    // The points pull mainly sideways, mainly down, up and to the left, and beyond the picture's
    // edges, so both the choice of the leading side and the clamping are exercised.
    const POINT points[] = {{700, 310}, {510, 500}, {300, 100}, {990, 590}, {0, 0}, {520, 0}, {999, 301}};
    for (const POINT& p : points) {
        Command(overlay, PANEL_CMD_MOUSEMOVE, 0, PackPoint(p.x, p.y));
        const RECT band = overlay->Band();
        // Cross-multiplying avoids fractions. For dx 200 the exact dy is 112.5; with 112 the
        // difference is 90000 - 89600 = 400, inside the bound of 800, which is what one pixel of
        // dy weighs.
        const long long dx = band.right - band.left, dy = band.bottom - band.top;
        // Along the diagonal: one side follows the other within a pixel of rounding.
        EXPECT_LE(std::llabs(dx * 450 - dy * 800), 800) << p.x << "," << p.y;
        EXPECT_TRUE(band.right >= picture.left && band.right <= picture.right) << p.x << "," << p.y;
        EXPECT_TRUE(band.bottom >= picture.top && band.bottom <= picture.bottom) << p.x << "," << p.y;
    }
}

TEST_F(MovieOverlap, ZoomsOnlyFromFiftyPixelsAndSendsTheRectInTheClampArea) {
    RECT picture{100, 75, 900, 525};
    RECT clamp{100, 75, 900, 525};
    ASSERT_TRUE(overlay->SendThreadCommand(PANEL_CMD_PICTURE_RECT, reinterpret_cast<WPARAM>(&picture),
                                           reinterpret_cast<LPARAM>(&clamp), 30000));
    // Both widths exceed 50, so it is the height that decides: 80 wide gives 80 * 450 / 800 = 45
    // and no zoom, 96 wide gives 54 and a zoom.
    struct {
        int width;
        bool zooms;
    } cases[] = {{80, false}, {96, true}};
    for (const auto& c : cases) {
        owner.Clear();
        Command(overlay, PANEL_CMD_LBUTTONDOWN, 0, PackPoint(200, 100));
        const LPARAM corner = PackPoint(200 + c.width, 100 + c.width * 450 / 800);
        Command(overlay, PANEL_CMD_MOUSEMOVE, 0, corner);
        Command(overlay, PANEL_CMD_LBUTTONUP, 0, corner);
        const auto zoom = Posts(owner, PANEL_CMD_ZOOM_RECT);
        // The capture ends and the overlay is skipped again on release, whether or not the band
        // was big enough to zoom.
        EXPECT_EQ(PANEL_ALL, owner.Calls("capture").back().code);
        EXPECT_EQ(DRAW_FLAG_SKIP, owner.GetDrawFlags(PANEL_SLOT_MOVIE_OVERLAP) & DRAW_FLAG_SKIP);
        ASSERT_EQ(c.zooms ? 1u : 0u, zoom.size()) << c.width;
        if (!c.zooms) continue;
        const int h = c.width * 450 / 800;
        // The first value packs left and right, the second top and bottom, both counted from the
        // clamp area's corner at 100, 75. For the 96-wide band, 200 to 296 becomes 100 to 196, and
        // 100 to 154 becomes 25 to 79.
        EXPECT_EQ(PackPoint(100, 100 + c.width), static_cast<LPARAM>(zoom[0].wParam));
        EXPECT_EQ(PackPoint(25, 25 + h), zoom[0].lParam);
    }
}

// No picture is given here, so move mode must work without one, unlike the zoom band.
TEST_F(MovieOverlap, MoveModeKeepsOneMoveInFlightAndMergesTheRest) {
    Command(overlay, PANEL_CMD_TOGGLE_MOVE_MODE);
    Command(overlay, PANEL_CMD_LBUTTONDOWN, 0, PackPoint(100, 100));
    Command(overlay, PANEL_CMD_MOUSEMOVE, 0, PackPoint(110, 105));
    Command(overlay, PANEL_CMD_MOUSEMOVE, 0, PackPoint(120, 110));
    Command(overlay, PANEL_CMD_MOUSEMOVE, 0, PackPoint(130, 90));
    ASSERT_EQ(1u, Posts(owner, PANEL_CMD_MOVE).size());
    // Until this acknowledgement the moves to 120, 110 and 130, 90 are held back. The next pointer
    // move then sends the whole distance since the last move sent: from 110, 105 to 140, 95 is 30,
    // -10. Sending only the latest step would lose the held-back part.
    Command(overlay, PANEL_CMD_MOVE_ACK);
    Command(overlay, PANEL_CMD_MOUSEMOVE, 0, PackPoint(140, 95));
    const auto moves = Posts(owner, PANEL_CMD_MOVE);
    ASSERT_EQ(2u, moves.size());
    EXPECT_EQ(PackPoint(10, 5), moves[0].lParam);
    EXPECT_EQ(PackPoint(30, -10), moves[1].lParam);
    // The mode is switched off while the button is still down and the second move is
    // unacknowledged, and it must end all the same.
    Command(overlay, PANEL_CMD_TOGGLE_MOVE_MODE);
    EXPECT_EQ(0, overlay->MoveMode());
    const auto told = Posts(owner, PANEL_CMD_MOVE_MODE_CHANGED);
    ASSERT_EQ(2u, told.size());
    EXPECT_EQ(1u, told[0].wParam);
    EXPECT_EQ(0u, told[1].wParam);
    EXPECT_EQ(PANEL_SLOT_MOVIE_DETAIL, told[0].slot);
}

}  // namespace
