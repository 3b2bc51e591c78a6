/*
 * Tests of the volume bar, the mini screen bar, the debug information panel and the way a panel
 * takes a new size. A panel runs on a thread of its own, so a test posts commands to it, passes a
 * barrier so that they have been handled, and then reads the panel's state or the calls a
 * recording owner noted. The volume bar tests also share the process-wide settings and sound
 * volume, which the fixture sets before a bar is built. Time in them comes from a manual clock, so
 * a popup's hide can be checked to the millisecond. The resize test uses a real owner and a panel
 * whose thread can be held, to show that resizing doesn't wait for it.
 */
#include "panels/debugInfoPanel.h"
#include "panels/panelMiniScreenBar.h"
#include "panels/panelVolumeBar.h"
#include "panels/panelHarness.h"
#include "playback/sound.h"
#include "render/drawerSkin.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "shell/harness/manualTimerClock.h"
#include "shell/harness/pixelProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

namespace {

using namespace paneltest;

class VolumeBar : public ::testing::Test {
protected:
    // The settings go in before the bar is built because the bar takes its volume from them at its
    // start. A bar left from an earlier call must be reset first: the assignment builds the new
    // one before it destroys the old one, whose stop writes its own volume to the settings.
    void Start(int volume, int mute) {
        g_SettingValue.Values().Volume = volume;
        g_SettingValue.Values().Mute = mute;
        bar = std::make_unique<RunningPanel<KOV_CPanelVolumeBar>>(owner, 0, 0, false);
    }
    // Posts one command and waits until the panel's thread has passed it, so the caller can read
    // the bar right afterwards. A failed barrier ends this helper only; the test itself goes on.
    void Command(PanelCmd command, WPARAM w = 0, LPARAM l = 0) {
        (*bar)->PostThreadCommand(command, w, l);
        ASSERT_TRUE(bar->Barrier());
    }
    KOV_CPanelVolumeBar* Bar() { return bar->get(); }

    // Members are destroyed in reverse order, so the bar and its thread are gone before the owner
    // and the clock. Keep the bar last.
    harness::ManualTimerClock clock;
    RecordingOwner owner;
    std::unique_ptr<RunningPanel<KOV_CPanelVolumeBar>> bar;
};

// The track is 112 pixels high, from 4 to 116, and the volume is the distance from its bottom edge
// in percent, rounded down. At y = 60 that is 56 * 100 / 112 = 50, and one pixel above the bottom
// it is 100 / 112 = 0.
TEST_F(VolumeBar, PressOnTheTrackSetsTheVolumeFromItsEdges) {
    Start(50, 0);
    const RECT track = Bar()->Track();
    EXPECT_EQ(10, track.left);
    EXPECT_EQ(4, track.top);
    EXPECT_EQ(26, track.right);
    EXPECT_EQ(116, track.bottom);
    struct {
        int y;
        int volume;
    } cases[] = {{track.top, 100}, {track.bottom, 0}, {60, (116 - 60) * 100 / 112}, {track.bottom - 1, 0}};
    for (const auto& c : cases) {
        Command(PANEL_CMD_LBUTTONDOWN, 0, PackPoint(18, c.y));
        EXPECT_EQ(c.volume, Bar()->Volume()) << c.y;
        EXPECT_EQ(static_cast<unsigned>(c.volume), GetSoundVolume()) << c.y;
        Command(PANEL_CMD_LBUTTONUP, 0, PackPoint(18, c.y));
    }
    // A drag past the track's ends stops at them.
    Command(PANEL_CMD_LBUTTONDOWN, 0, PackPoint(18, 60));
    Command(PANEL_CMD_MOUSEMOVE, 0, PackPoint(18, -30));
    EXPECT_EQ(100, Bar()->Volume());
    Command(PANEL_CMD_LBUTTONUP, 0, PackPoint(18, -30));
    // The press captures the mouse for the bar, and the last release hands it back to all panels.
    EXPECT_EQ(PANEL_ID_VOLUME_BAR, owner.Calls("capture").front().code);
    EXPECT_EQ(PANEL_ALL, owner.Calls("capture").back().code);
}

// A value beyond the range is brought to the nearer end, 150 to 100 and -5 to 0, for both the bar
// and the sound. Destroying the bar writes the corrected value to the settings, so the reset has
// to come before the last check in the loop.
TEST_F(VolumeBar, StoredVolumeOutsideItsRangeIsClamped) {
    diag::Capture log;
    struct {
        int stored;
        int used;
    } cases[] = {{150, 100}, {-5, 0}, {40, 40}};
    for (const auto& c : cases) {
        Start(c.stored, 0);
        EXPECT_EQ(c.used, Bar()->Volume());
        EXPECT_EQ(static_cast<unsigned>(c.used), GetSoundVolume());
        bar.reset();
        EXPECT_EQ(c.used, g_SettingValue.Values().Volume);  // stored back at the stop
    }
    EXPECT_TRUE(log.Contains("outside 0..100"));
}

// The popup is centred on the given x and stands 120 pixels above the given y: (200, 500) puts its
// corner at (182, 380). It hides after 4 * 255 = 1020 ms, so nothing may happen at 1019 ms and the
// next millisecond must bring both the hide and the reload message.
TEST_F(VolumeBar, PopupHidesAfterItsTicksAndAsksForTheMapReload) {
    Start(30, 0);
    Command(PANEL_CMD_VOLUME_POPUP, 1, PackPoint(200, 500));
    const auto position = owner.Calls("position");
    ASSERT_EQ(1u, position.size());
    EXPECT_EQ(200 - 36 / 2, static_cast<int>(position[0].wParam));
    EXPECT_EQ(500 - 120, static_cast<int>(position[0].lParam));
    EXPECT_EQ(1u, owner.Calls("visible").size());
    // Four ticks of 255 ms (17 timer ticks each).
    ASSERT_TRUE(clock.Advance(1019));
    EXPECT_EQ(0u, owner.Count("window", MAIN_MSG_RELOAD_MAP));
    ASSERT_TRUE(clock.Advance(1));
    EXPECT_EQ(1u, owner.Count("window", MAIN_MSG_RELOAD_MAP));
    const auto visible = owner.Calls("visible");
    ASSERT_EQ(2u, visible.size());
    EXPECT_EQ(0u, visible.back().wParam);
    // The hide must not be called from the test's own thread.
    EXPECT_NE(std::this_thread::get_id(), visible.back().thread);
    // Moves over the bar put the hide off.
    owner.Clear();
    Command(PANEL_CMD_VOLUME_POPUP, 1, PackPoint(200, 500));
    ASSERT_TRUE(clock.Advance(700));
    Command(PANEL_CMD_MOUSEMOVE, 0, PackPoint(18, 18));
    // By now 1400 ms have passed since the popup opened but only 700 since the move, so a hide
    // here would mean that the move did not restart the wait. The next step brings it to 1100 ms,
    // past the 1020 needed.
    ASSERT_TRUE(clock.Advance(700));
    EXPECT_EQ(0u, owner.Count("window", MAIN_MSG_RELOAD_MAP));
    ASSERT_TRUE(clock.Advance(400));
    EXPECT_EQ(1u, owner.Count("window", MAIN_MSG_RELOAD_MAP));
}

// Muting silences the sound but leaves the bar's own volume at 70, which is what the second toggle
// restores.
TEST_F(VolumeBar, MuteRoundTripKeepsTheVolumeAndTellsTheMovieControl) {
    Start(70, 0);
    Command(PANEL_CMD_TOGGLE_MUTE);
    EXPECT_EQ(0u, GetSoundVolume());
    EXPECT_EQ(70, Bar()->Volume());
    Command(PANEL_CMD_TOGGLE_MUTE);
    EXPECT_EQ(70u, GetSoundVolume());
    std::vector<WPARAM> told;
    for (const OwnerCall& c : owner.Calls("post"))
        if (c.code == PANEL_CMD_MUTE_CHANGED) told.push_back(c.wParam);
    EXPECT_EQ((std::vector<WPARAM>{1, 0}), told);
    // A press while muted unmutes.
    Command(PANEL_CMD_TOGGLE_MUTE);
    // y = 4 is the top of the track, so this press sets the volume to 100 as well as ending the
    // mute; the old 70 does not come back.
    Command(PANEL_CMD_LBUTTONDOWN, 0, PackPoint(18, 4));
    EXPECT_EQ(0, Bar()->Muted());
    EXPECT_EQ(100u, GetSoundVolume());
    EXPECT_EQ(0u, owner.Calls("post").back().wParam);
}

TEST(MiniScreenBar, EdgeColoursAtTheBottomAndCommandsChangeNothing) {
    RecordingOwner owner;
    RunningPanel<KOV_CPanelMiniScreenBar> bar(owner, 200, 30, true);
    // Drops the top byte of the colour so that it compares with a probed pixel.
    auto colour = [](COLORREF c) { return static_cast<long>(c & 0xFFFFFF); };
    const _KOV_SPicHandle* p = bar->GetPicture();
    for (PanelCmd command : {PANEL_CMD_LBUTTONDOWN, PANEL_CMD_MOUSEMOVE, PANEL_CMD_RESET, PANEL_CMD_STOP})
        bar->PostThreadCommand(command, 0, 0);
    ASSERT_TRUE(bar.Barrier());
    // In a bar 30 pixels high the two edge lines are the last rows, 28 and 29; row 10 stands for
    // the plain background. Three columns show that the lines run across the width.
    for (int x : {5, 100, 190}) {
        EXPECT_EQ(colour(g_SkinColours[1].colour), harness::PixelAt(p, x, 10)) << x;
        EXPECT_EQ(colour(g_SkinPens[4].colour), harness::PixelAt(p, x, 28)) << x;
        EXPECT_EQ(colour(g_SkinPens[5].colour), harness::PixelAt(p, x, 29)) << x;
    }
    harness::DumpPictureOnFailure(p, "mini-screen-bar");
    EXPECT_TRUE(owner.Calls().empty());
}

// The frame is longer than the limit and repeats the alphabet, so a shifted or wrongly cut copy
// would differ from the expected first 511 bytes. The step command is passed on to the owner as a
// post, and neither command may cause a redraw.
TEST(DebugInfoPanel, SendsAtMost511BytesOfTheFrameAndPassesTheStep) {
    shelltest::RecordingHost window;
    std::string received;
    _KOV_SPanelHost host = window.Host();
    host.SendToWindow = [&](MainMsg code, WPARAM w, LPARAM l) -> LRESULT {
        EXPECT_EQ(DEBUG_INFO_RECORD_CODE, code);
        // The message carries a pointer and a length, so the bytes are copied out while the call
        // lasts.
        received.assign(reinterpret_cast<const char*>(w), static_cast<size_t>(l));
        return 0;
    };
    RecordingOwner owner;
    RunningPanel<KOV_CDebugInfoPanel> panel(owner, 0, 0, false, host);
    std::string frame(600, 'x');
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>('a' + i % 26);
    PanelRecInfoData().SetCurrentFrame(frame.data(), static_cast<int>(frame.size()), 0, 0);
    panel->PostThreadCommand(PANEL_CMD_UPDATE_RECORD, 0, 0);
    panel->PostThreadCommand(PANEL_CMD_STEP_FRAME, 0, 0);
    ASSERT_TRUE(panel.Barrier());
    EXPECT_EQ(frame.substr(0, 511), received);
    EXPECT_EQ(1u, owner.Count("post", PANEL_CMD_STEP_FRAME));
    EXPECT_EQ(0u, owner.Calls("redraw").size());
}

// A panel the owner sizes, all in one colour; the test may hold its thread.
constexpr PanelCmd kResizeHoldCommand{static_cast<int>(PANEL_CMD_BARRIER) + 1};
// The hold command blocks the panel's thread until Release is called, and sizes posted meanwhile
// stay queued behind it. Release may be called once per panel, since a promise takes its value
// only once.
class ResizeHeldPanel : public KOV_CCommandPanel {
public:
    explicit ResizeHeldPanel(KOV_CPanelOwner* owner) : KOV_CCommandPanel(owner, PANEL_ID_MOVIE) {}
    // Runs on the caller's thread and only queues the size; the surface is changed in OnCommand.
    void Resize(int width, int height) override { PostResize(width, height); }
    void OnInit() override { Redraw(); }
    const wchar_t* GetPanelName() override { return L"ResizeHeldPanel"; }
    void Release() { m_release.set_value(); }
    // Atomic because the test reads it while the panel's thread counts.
    std::atomic<int> resizes{0};

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM) override {
        if (command == kResizeHoldCommand) {
            // The wait is bounded, so a missing release fails the test instead of hanging it.
            EXPECT_EQ(m_released.wait_for(kHangGuard), std::future_status::ready);
        } else if (command == PANEL_CMD_RESIZE) {
            UnpackSize(wParam, &m_width, &m_height);
            m_surface->Resize(m_width, m_height);
            ++resizes;
            Redraw();
        }
    }
    void Draw() override { m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK); }

private:
    std::promise<void> m_release;
    // Initialised from m_release, so it must stay declared after it.
    std::shared_future<void> m_released = m_release.get_future().share();
};

// The window is resized on the user-interface thread, which waits for no
// panel: a panel busy meanwhile takes its new size afterwards, and its
// picture at that size is composed.
TEST(PanelResize, ABusyPanelIsResizedWithoutTheWindowWaitingForIt) {
    PanelFactoryTable factories{};
    ResizeHeldPanel* movie = nullptr;
    factories[PANEL_SLOT_MOVIE] = [&](KOV_CPanelOwner* owner) -> KOV_CPanelBase* {
        return movie = new ResizeHeldPanel(owner);
    };
    shelltest::RecordingHost host;
    _KOV_SPanelHost hostRecord = host.Host();
    KOV_CPanelOwner owner(std::move(factories));
    owner.Init(&hostRecord, 1152, 720);
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(Barrier(movie));
    // Sizes taken during Init count too, so the test compares with this number and not with zero.
    const int resizesBefore = movie->resizes;

    diag::Capture log(LogLevel::Warning);
    movie->PostThreadCommand(kResizeHoldCommand, 0, 0);
    // The panel's thread is still held here, so this call can only return promptly if it doesn't
    // wait for the panel.
    owner.Resize(1600, 1000, 0);
    EXPECT_EQ(movie->resizes, resizesBefore) << "the panel is still held";
    EXPECT_EQ(log.Text(), "") << "nothing timed out";
    movie->Release();
    ASSERT_TRUE(Barrier(movie));
    EXPECT_EQ(movie->resizes, resizesBefore + 1);

    const _KOV_SPanelEntry entry = owner.GetEntry(PANEL_SLOT_MOVIE);
    const _KOV_SPicHandle* picture = movie->GetPicture();
    EXPECT_EQ(picture->width, entry.width);
    EXPECT_EQ(picture->height, entry.height);
    const _KOV_SPicHandle* window = owner.Compose();
    ASSERT_NE(window, nullptr);
    // The far corner would differ if the window were composed from a picture of the old size.
    EXPECT_EQ(harness::PixelAt(window, entry.x + entry.width - 1, entry.y + entry.height - 1),
              harness::PixelAt(picture, entry.width - 1, entry.height - 1))
        << "the panel's far corner is composed where the entry ends";
}

}  // namespace
