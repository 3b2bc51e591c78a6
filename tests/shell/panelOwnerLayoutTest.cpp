/*
 * Checks where the owner places its panels and which of them show, from the normal window through
 * resizing, full screen, swapping movie and map, and the growing media list. Most tests post owner
 * commands, wait until these have been handled, and compare entry rectangles and visibility with
 * numbers for the 1152 x 720 reference window. Changing to full screen takes two steps in a fixed
 * order: the owner's command first, then Resize with the new window size. The owner handles
 * commands in order but panels run on their own threads, so OwnerSettled waits for the owner,
 * while what a panel received is waited for at that panel.
 */
#include "shell/fixture.h"

#include "runtime/diagLog.h"
#include "testSupport.h"

using namespace shelltest;

namespace {

// One expected place: the upper left corner in window coordinates, then width and height.
struct Expected {
    int slot;
    int x, y, w, h;
    const char* what;
};

TEST_F(OwnerTest, ReferenceLayoutAt1152x720) {
    Make(1152, 720);
    // The numbers fit together. Across: 285 + 234 = 519, + 190 = 709, + 431 = 1140, which leaves a
    // 12 pixel edge. Down: the movie ends at 514, the control runs from 516 to 556, and the lower
    // row from 558 to 708, again 12 from the edge. A change to one size therefore moves several
    // rows of this table.
    const Expected rows[] = {
        {PANEL_SLOT_MENU_BAR, 12, 38, 259, 37, "menu bar"},
        {PANEL_SLOT_CALENDAR, 12, 75, 259, 175, "calendar"},
        {PANEL_SLOT_MEDIA_LIST, 12, 250, 259, 185, "media list"},
        {PANEL_SLOT_MAP_DEFAULT, 12, 449, 259, 259, "placeholder"},
        {PANEL_SLOT_COMPASS, 12, 449, 259, 259, "compass"},
        {PANEL_SLOT_MAP, 12, 449, 259, 259, "map"},
        {PANEL_SLOT_SPEED_METER, 285, 558, 234, 150, "speed meter"},
        {PANEL_SLOT_MOVIE_INFO, 519, 558, 190, 150, "information"},
        {PANEL_SLOT_ACC_GRAPH, 709, 558, 431, 150, "G graph"},
        {PANEL_SLOT_ACC_PLOT, 709, 558, 431, 150, "G plot"},
        {PANEL_SLOT_MOVIE_CONTROL, 285, 516, 857, 40, "movie control"},
        {PANEL_SLOT_MOVIE, 285, 38, 855, 476, "movie"},
        {PANEL_SLOT_MOVIE_OVERLAP, 285, 38, 855, 476, "overlap"},
        {PANEL_SLOT_MOVIE_DETAIL, 285 + 855 - 60 - 10, 38 + (476 - 200) / 2, 60, 200, "detail"},
    };
    for (const auto& r : rows) ExpectRect(Rect(r.slot), r.x, r.y, r.w, r.h, r.what);
    // Map, compass and placeholder share one place, so at the start only the placeholder shows.
    EXPECT_FALSE(owner->IsEntryVisible(PANEL_SLOT_MAP));
    EXPECT_FALSE(owner->IsEntryVisible(PANEL_SLOT_COMPASS));
    EXPECT_TRUE(owner->IsEntryVisible(PANEL_SLOT_MAP_DEFAULT));
    EXPECT_TRUE(host.WaitForCall("post", MAIN_MSG_SHOW_MAP));
    EXPECT_TRUE(host.WaitForCall("send", MAIN_MSG_CREATE_MAP_VIEW));
}

TEST_F(OwnerTest, SlotsLayersAndIds) {
    Make(1152, 720);
    // One row per layer, lowest first, indexed by layer number below; a further layer needs a row
    // here. The order inside a row is compared as well.
    const std::vector<int> layers[] = {
        {PANEL_ID_MOVIE, PANEL_ID_MAP},
        {PANEL_ID_CALENDAR, PANEL_ID_MOVIE_OVERLAP},
        {PANEL_ID_MENU_BAR, PANEL_ID_MAP_DEFAULT, PANEL_ID_COMPASS, PANEL_ID_MEDIA_LIST, PANEL_ID_SPEED_METER,
         PANEL_ID_MOVIE_INFO, PANEL_ID_ACC_GRAPH, PANEL_ID_ACC_PLOT, PANEL_ID_MOVIE_CONTROL, PANEL_ID_MOVIE_DETAIL},
        {PANEL_ID_THUMBNAIL, PANEL_ID_VOLUME_BAR},
        {PANEL_ID_MINI_SCREEN_BAR, PANEL_ID_LOG_PLAY},
    };
    for (int layer = 0; layer < PANEL_LAYER_COUNT; ++layer) {
        EXPECT_EQ(owner->GetLayerIds(layer), layers[layer]) << "layer " << layer;
        for (int id : layers[layer]) {
            // An id carries both its layer and its slot, so the table, the id and the owner's
            // entry all have to agree.
            EXPECT_EQ(PanelIdLayer(id), layer);
            EXPECT_EQ(owner->GetEntry(PanelIdSlot(id)).id, id);
        }
    }
    EXPECT_EQ(owner->GetEntry(16).panel, nullptr);
}

TEST_F(OwnerTest, LargerWindowGrowsTheMainAreaAndList) {
    Make(1600, 1000);
    // The inner size is the window less 24 across and 50 down, here 1576 x 950. The movie takes
    // what the fixed parts leave, 1303 x 756, and ends at y = 794, two pixels above its control at
    // 796. The list grows to 465 and ends at 715, 14 above the map place at 729.
    const int cw = 1600 - 24, ch = 1000 - 50;
    ExpectRect(Rect(PANEL_SLOT_MOVIE), 285, 38, cw - 273, ch - 150 - 40 - 4, "movie");
    ExpectRect(Rect(PANEL_SLOT_MOVIE_CONTROL), 285, 988 - 150 - 40 - 2, cw - 271, 40, "movie control");
    ExpectRect(Rect(PANEL_SLOT_MEDIA_LIST), 12, 250, 259, ch - 310 - 175, "media list");
    ExpectRect(Rect(PANEL_SLOT_MAP_DEFAULT), 12, 988 - 259, 259, 259, "placeholder");
    ExpectRect(Rect(PANEL_SLOT_ACC_GRAPH), 709, 838, 431, 150, "G graph keeps its width");
}

TEST_F(OwnerTest, ResizeFollowsTheWindowAndUnchangedSizeKeepsPanels) {
    Make(1152, 720);
    owner->Resize(1600, 1000, 0);
    ExpectRect(Rect(PANEL_SLOT_MOVIE), 285, 38, 1576 - 273, 950 - 194, "movie after resize");
    ExpectRect(Rect(PANEL_SLOT_MEDIA_LIST), 12, 250, 259, 950 - 485, "list after resize");
    // Counts the resizes the movie has had so far. Repeating the same size must add none, so the
    // panel is not resized for nothing.
    const size_t movieResizes = Panel(PANEL_SLOT_MOVIE)->ResizedHeights().size();
    owner->Resize(1600, 1000, 0);
    EXPECT_EQ(Panel(PANEL_SLOT_MOVIE)->ResizedHeights().size(), movieResizes);
}

TEST_F(OwnerTest, HiddenCalendarGivesTheListItsPlace) {
    Make(1152, 720, /*calendar=*/false);
    // The list takes the calendar's 175 on top of its own 185, which makes 360. It starts at 75
    // below the menu bar and still ends at 435.
    ExpectRect(Rect(PANEL_SLOT_MEDIA_LIST), 12, 75, 259, 360, "media list");
    EXPECT_FALSE(owner->IsEntryVisible(PANEL_SLOT_CALENDAR));
}

TEST_F(OwnerTest, TinyWindowNeverGivesZeroOrNegativeSizes) {
    // By the sums used for larger windows the movie would be 176 - 273 = -97 wide and 70 - 194 =
    // -124 high, so the sizes have to be held at 1 or more.
    Make(200, 120);
    for (int slot : {PANEL_SLOT_MOVIE, PANEL_SLOT_MOVIE_OVERLAP, PANEL_SLOT_MEDIA_LIST, PANEL_SLOT_MOVIE_CONTROL}) {
        const RECT r = Rect(slot);
        EXPECT_GE(r.right - r.left, 1) << slot;
        EXPECT_GE(r.bottom - r.top, 1) << slot;
    }
    // Shrinking an existing window must keep the same limit as creating a small one.
    owner->Resize(50, 50, 1);
    for (int slot : {PANEL_SLOT_MOVIE, PANEL_SLOT_MOVIE_OVERLAP, PANEL_SLOT_MEDIA_LIST, PANEL_SLOT_MOVIE_CONTROL}) {
        const RECT r = Rect(slot);
        EXPECT_GE(r.right - r.left, 1) << slot;
        EXPECT_GE(r.bottom - r.top, 1) << slot;
    }
}

TEST_F(OwnerTest, FullScreenLayoutWithAndWithoutSwap) {
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swapped" : "not swapped");
        // The record outlives the owner, and a message left from the first pass would end the wait
        // below too early.
        host.Clear();
        Make(1152, 720);
        owner->PostOwnerCommand(OWNER_CMD_MAP_MODE, MAP_MODE_ONLINE, 0);
        // A swap does nothing while the map is hidden, so the map has to be shown first.
        ASSERT_TRUE(host.WaitForCall("post", MAIN_MSG_SHOW_MAP, 1));
        if (swap) {
            owner->PostOwnerCommand(OWNER_CMD_SWAP_MOVIE_MAP, 0, 0);
            ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_SWAP_MOVIE_MAP));
            ExpectRect(Rect(PANEL_SLOT_MAP), 285, 38, 855, 476, "map in the main area");
            ExpectRect(Rect(PANEL_SLOT_MOVIE), 12, 449, 259, 259, "movie in the small area");
        }
        owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 1, 0);
        ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_FULL_SCREEN_CHANGED));
        owner->Resize(1920, 1080, 0);
        // After a swap the map fills the screen and the movie becomes the floating view.
        const int mainSlot = swap ? PANEL_SLOT_MAP : PANEL_SLOT_MOVIE;
        const int floatSlot = swap ? PANEL_SLOT_MOVIE : PANEL_SLOT_MAP;
        ExpectRect(Rect(mainSlot), 0, 0, 1920, 1080, "main view");
        // The control is centred, (1920 - 1440) / 2 = 240, and ends 40 above the bottom edge. The
        // floating view starts where the 30 high bar ends, at 60 + 30 = 90.
        ExpectRect(Rect(PANEL_SLOT_MOVIE_CONTROL), 240, 1000, 1440, 40, "movie control");
        ExpectRect(Rect(PANEL_SLOT_MINI_SCREEN_BAR), 40, 60, 259, 30, "mini screen bar");
        EXPECT_EQ(Rect(floatSlot).left, 40);
        EXPECT_EQ(Rect(floatSlot).top, 90);
        EXPECT_TRUE(owner->IsEntryVisible(floatSlot));
        EXPECT_FALSE(owner->IsEntryVisible(PANEL_SLOT_MEDIA_LIST));
        EXPECT_EQ(owner->GetEntry(mainSlot).fullScreenMain, 1);
        owner->PostOwnerCommand(OWNER_CMD_ESCAPE, 0, 0);
        // Two changes in all: the first was entering full screen, the second is leaving it through
        // escape.
        ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_FULL_SCREEN_CHANGED, 2));
        EXPECT_FALSE(owner->IsFullScreen());
        EXPECT_TRUE(owner->IsEntryVisible(PANEL_SLOT_MEDIA_LIST));
        EXPECT_EQ(owner->GetEntry(mainSlot).fullScreenMain, 0);
        owner.reset();
    }
}

// The map in the main area takes the movie's place whole: whatever the
// window went through while swapped, the layout is the unswapped one with the
// two views exchanged, and swapping back gives the unswapped layout again.
class SwappedLayoutTest : public OwnerTest {
protected:
    // The reference window, the map online and swapped into the main area.
    void MakeSwapped() {
        Make(1152, 720);
        // The new panels start with empty records, so the expected totals start again as well.
        m_swaps = m_fullScreenChanges = 0;
        owner->PostOwnerCommand(OWNER_CMD_MAP_MODE, MAP_MODE_ONLINE, 0);
        // A fatal failure here returns only from this helper; the test that called it goes on.
        ASSERT_TRUE(host.WaitForCall("post", MAIN_MSG_SHOW_MAP, 1));
        Swap();
    }
    std::vector<RECT> Layout() {
        std::vector<RECT> rects;
        // Takes in the slots without a panel too, so that the index in the result is the slot
        // number.
        for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot) rects.push_back(Rect(slot));
        return rects;
    }
    void Swap() {
        owner->PostOwnerCommand(OWNER_CMD_SWAP_MOVIE_MAP, 0, 0);
        // A panel's record only grows, so each swap waits for one more notice than the last. Swaps
        // posted past this helper would put the total out of step.
        ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_SWAP_MOVIE_MAP, ++m_swaps));
    }
    // As the window does it: the owner's full screen, then the window's new size.
    void FullScreen(int on, int width, int height) {
        owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, on, 0);
        // The wait keeps the order: Resize has to find the owner already in the new mode.
        ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_FULL_SCREEN_CHANGED, ++m_fullScreenChanges));
        owner->Resize(width, height, 0);
    }

private:
    // Totals of the notices the movie panel should have received since MakeSwapped.
    size_t m_swaps = 0;
    size_t m_fullScreenChanges = 0;
};

// Rectangles are compared as text so that a failure prints both of them.
std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

TEST_F(SwappedLayoutTest, SwappedViewsTakeEachOthersPlacesWholeThroughFullScreenAndResizes) {
    enum class Step { FullScreen, Window, SwapInFullScreen, Grow };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int width, height;  // the window at the end
    };
    const Case cases[] = {
        {"full screen and back", {Step::FullScreen, Step::Window}, 1152, 720},
        {"full screen twice", {Step::FullScreen, Step::Window, Step::FullScreen, Step::Window}, 1152, 720},
        {"swapped twice in full screen", {Step::FullScreen, Step::SwapInFullScreen, Step::Window}, 1152, 720},
        {"a larger window", {Step::Grow}, 1600, 1000},
        {"a larger window, full screen and back", {Step::Grow, Step::FullScreen, Step::Window}, 1600, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The layout to compare with comes from a fresh owner that was never swapped or in full
        // screen, made at the size the case ends with.
        Make(c.width, c.height);
        const std::vector<RECT> unswapped = Layout();
        owner.reset();
        host.Clear();

        // Always starts at 1152 x 720; the cases that end larger get there through Step::Grow,
        // whose fixed size has to match theirs.
        MakeSwapped();
        for (Step step : c.steps) {
            switch (step) {
                case Step::FullScreen: FullScreen(1, 1920, 1080); break;
                case Step::Window: FullScreen(0, c.width, c.height); break;
                // Two swaps cancel out, so the case still ends swapped and the same expectation
                // holds.
                case Step::SwapInFullScreen:
                    Swap();
                    Swap();
                    break;
                case Step::Grow: owner->Resize(1600, 1000, 0); break;
            }
        }
        std::vector<RECT> expected = unswapped;
        // Only movie and map change places; each other slot, the overlap included, has to stay
        // exactly where it was.
        std::swap(expected[PANEL_SLOT_MOVIE], expected[PANEL_SLOT_MAP]);
        std::vector<RECT> seen = Layout();
        for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot)
            EXPECT_EQ(Describe(seen[slot]), Describe(expected[slot])) << "swapped, slot " << slot;
        // Swapping back has to give the plain layout, which would fail if a place had been altered
        // on the way.
        Swap();
        seen = Layout();
        for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot)
            EXPECT_EQ(Describe(seen[slot]), Describe(unswapped[slot])) << "swapped back, slot " << slot;
        owner.reset();
        host.Clear();
    }
}

TEST_F(OwnerTest, SecondFullScreenRequestIsIgnored) {
    Make(1152, 720);
    owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 1, 0);
    owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 1, 0);
    owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 0, 0);
    // Three commands but two notices: one for entering, none for the repeated request, one for
    // leaving.
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_FULL_SCREEN_CHANGED, 2));
    // Leaving restored the normal layout saved once, on the first request.
    EXPECT_TRUE(owner->IsEntryVisible(PANEL_SLOT_MEDIA_LIST));
    EXPECT_TRUE(owner->IsEntryVisible(PANEL_SLOT_MAP_DEFAULT));
    ExpectRect(Rect(PANEL_SLOT_MOVIE), 285, 38, 855, 476, "movie");
}

TEST_F(OwnerTest, ListAnimationClosesAThirdOfTheGapPerTick) {
    Make(1152, 720);
    owner->PostOwnerCommand(OWNER_CMD_TOGGLE_MEDIA_LIST, 0, 0);
    ASSERT_TRUE(Panel(PANEL_SLOT_MEDIA_LIST)->WaitForHeight(360));
    const std::vector<int> heights = Panel(PANEL_SLOT_MEDIA_LIST)->ResizedHeights();
    std::vector<int> expected;
    // Recomputes the heights with whole-number division: from 185 the gap is 175, a third of it
    // 58, giving 243, then 282, 308, 325 and so on. With a gap of 2 the third is 0, so the step is
    // raised to 1; without that the list would stop at 358.
    for (int h = 185; h != 360;) {
        const int step = (360 - h) / 3;
        h += step != 0 ? step : 1;
        expected.push_back(h);
    }
    EXPECT_EQ(heights, expected);
    EXPECT_FALSE(owner->IsEntryVisible(PANEL_SLOT_CALENDAR));
    // The top comes out at 75, so the bottom stays at 435 while the list grows upwards over the
    // calendar.
    ExpectRect(Rect(PANEL_SLOT_MEDIA_LIST), 12, 449 - 10 - 360 - 4, 259, 360, "grown list keeps its bottom");
}

// Every command posted so far has been handled: the owner forwards the
// detail mode to the movie detail in order.
void OwnerSettled(KOV_CPanelOwner& owner, TestPanel& detail) {
    // Counted before posting, so the helper can be called repeatedly on one owner. It shows that
    // the owner is done, not that the other panels have worked through their own queues.
    const size_t before = detail.Count(PANEL_CMD_MOVIE_DETAIL_MODE);
    owner.PostOwnerCommand(OWNER_CMD_MOVIE_DETAIL_MODE, 0, 0);
    ASSERT_TRUE(detail.WaitFor(PANEL_CMD_MOVIE_DETAIL_MODE, before + 1));
}

// The last MAIN_MSG_SHOW_MAP the window was told, or -1.
int LastShowMap(RecordingHost& host) {
    // The record is in order of arrival, so the last match wins.
    int shown = -1;
    for (const HostCall& c : host.Calls())
        if (c.what == "post" && c.code == MAIN_MSG_SHOW_MAP) shown = static_cast<int>(c.wParam);
    return shown;
}

// The map button states the movie control was given, as "on,on" texts.
std::vector<std::string> MapButtonStates(TestPanel& control) {
    std::vector<std::string> states;
    // Keeps all the states received, in order, so a test also notices one sent too often.
    for (const Received& r : control.ReceivedCommands())
        if (r.command == PANEL_CMD_MAP_BUTTON_STATE)
            states.push_back(std::to_string(r.wParam) + "," + std::to_string(r.lParam));
    return states;
}

// The map's three places (the map, the compass and the placeholder) through
// every mix of map mode, full screen, swap and sub view: what shows in full
// screen, what the window is told, what the movie control's map button
// shows, and the normal layout full screen gives back.
TEST_F(OwnerTest, MapPlacesFollowMapModeFullScreenSwapAndSubView) {
    struct OwnerMapCase {
        bool offline, fullScreen, swap, subView;
    };
    // Four yes-or-no choices give 16 cases, each with an owner of its own.
    std::vector<OwnerMapCase> cases;
    for (bool offline : {false, true})
        for (bool fullScreen : {false, true})
            for (bool swap : {false, true})
                for (bool subView : {false, true}) cases.push_back({offline, fullScreen, swap, subView});
    for (const OwnerMapCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.offline ? "offline" : "online") << (c.fullScreen ? " full screen" : "")
                                        << (c.swap ? " swapped" : "") << (c.subView ? " sub view" : " no sub view"));
        // Without this, LastShowMap could answer with a message from the case before.
        host.Clear();
        Make(1152, 720);
        // Beyond the right edge and above the top: the full-screen layout
        // brings the floating view back.
        g_SettingValue.Values().SubPosX = 5000;
        // Both values are brought to the nearest place that fits: 5000 becomes 1920 - 259 = 1661,
        // and -40 becomes 0.
        g_SettingValue.Values().SubPosY = -40;
        TestPanel& control = *Panel(PANEL_SLOT_MOVIE_CONTROL);
        owner->PostOwnerCommand(OWNER_CMD_MAP_MODE, MAP_MODE_ONLINE, 0);
        if (c.swap) owner->PostOwnerCommand(OWNER_CMD_SWAP_MOVIE_MAP, 0, 0);
        if (c.fullScreen) {
            owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 1, 0);
            // The owner must be in full screen before Resize lays out the 1920 x 1080 window.
            OwnerSettled(*owner, *Panel(PANEL_SLOT_MOVIE_DETAIL));
            owner->Resize(1920, 1080, 0);
            // The floating view is the one of the two that is not in the main area.
            const int floating = c.swap ? PANEL_SLOT_MOVIE : PANEL_SLOT_MAP;
            ExpectRect(Rect(PANEL_SLOT_MINI_SCREEN_BAR), 1920 - 259, 0, 259, 30, "mini screen bar clamped");
            EXPECT_EQ(Rect(floating).left, 1920 - 259);
            EXPECT_EQ(Rect(floating).top, 30);
        }
        owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN_SUB_VIEW, c.subView ? 1 : 0, 0);
        OwnerSettled(*owner, *Panel(PANEL_SLOT_MOVIE_DETAIL));
        // Only full screen with the map online has a sub view: the floating
        // one of movie and map shows or hides, the map with its window.
        const bool floatingShown = !c.fullScreen || c.subView;
        EXPECT_EQ(owner->IsEntryVisible(c.swap ? PANEL_SLOT_MOVIE : PANEL_SLOT_MAP), floatingShown ? 1 : 0);
        EXPECT_EQ(owner->IsEntryVisible(PANEL_SLOT_MINI_SCREEN_BAR), c.fullScreen && c.subView ? 1 : 0);
        // A swapped map fills the main area and shows whatever the sub view is. Unswapped it is
        // the floating view, so in full screen without a sub view the window is told to hide it.
        EXPECT_EQ(LastShowMap(host), c.swap || floatingShown ? 1 : 0);
        // The movie control runs on its own thread: waited for, not read at once.
        if (c.fullScreen) {
            EXPECT_TRUE(control.WaitFor(PANEL_CMD_MAP_BUTTON_SELECT));
        }

        // Online is sent again in half of the cases, and it does more than keep the state: in full
        // screen without a sub view it brings the hidden map back, as the next checks expect.
        owner->PostOwnerCommand(OWNER_CMD_MAP_MODE, c.offline ? MAP_MODE_OFFLINE : MAP_MODE_ONLINE, 0);
        OwnerSettled(*owner, *Panel(PANEL_SLOT_MOVIE_DETAIL));
        EXPECT_EQ(owner->IsEntryVisible(PANEL_SLOT_MAP), c.offline ? 0 : 1);
        EXPECT_EQ(owner->IsEntryVisible(PANEL_SLOT_COMPASS), c.offline && !c.fullScreen ? 1 : 0)
            << "full screen shows no compass";
        EXPECT_EQ(owner->IsEntryVisible(PANEL_SLOT_MAP_DEFAULT), 0);
        EXPECT_EQ(LastShowMap(host), c.offline ? 0 : 1);
        EXPECT_EQ(owner->IsSwapped(), c.swap && !c.offline) << "offline, the movie takes the main area back";
        if (c.fullScreen) {
            EXPECT_TRUE(control.WaitFor(PANEL_CMD_MAP_BUTTON_STATE));
        }
        // Exactly one state in full screen and none outside it: going offline clears both values
        // of the button, going online sets both.
        EXPECT_EQ(MapButtonStates(control),
                  c.fullScreen ? std::vector<std::string>{c.offline ? "0,0" : "1,1"} : std::vector<std::string>{});

        if (c.fullScreen) {
            // The map mode was changed while in full screen, so the layout given back must follow
            // the new mode and not the one saved on entering: offline, the compass now shows.
            owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 0, 0);
            OwnerSettled(*owner, *Panel(PANEL_SLOT_MOVIE_DETAIL));
            EXPECT_EQ(owner->IsEntryVisible(PANEL_SLOT_MAP), c.offline ? 0 : 1);
            EXPECT_EQ(owner->IsEntryVisible(PANEL_SLOT_COMPASS), c.offline ? 1 : 0);
            EXPECT_EQ(owner->IsEntryVisible(PANEL_SLOT_MAP_DEFAULT), 0);
            EXPECT_EQ(owner->IsEntryVisible(PANEL_SLOT_MINI_SCREEN_BAR), 0);
            EXPECT_EQ(LastShowMap(host), c.offline ? 0 : 1);
        }
        owner.reset();
    }
}

// The commands panels send to place and show another panel's entry: the
// position's halves are unsigned, a slot past the table changes nothing,
// and every panel hears of a panel shown or hidden.
TEST_F(OwnerTest, EntryPositionAndVisibilityCommands) {
    Make(1152, 720);
    const RECT before = Rect(PANEL_SLOT_SPEED_METER);
    // The low half is x and the high half y. 0xFFF0 has to arrive as 65520; taken as signed it
    // would be -16.
    owner->PostOwnerCommand(OWNER_CMD_SET_ENTRY_POSITION, PANEL_ID_SPEED_METER, (LPARAM{70} << 16) | 0xFFF0);
    // PANEL_SLOT_COUNT is the first number past the table, and the visibility command below goes
    // one further.
    owner->PostOwnerCommand(OWNER_CMD_SET_ENTRY_POSITION, PANEL_SLOT_COUNT, (LPARAM{1} << 16) | 1);
    owner->PostOwnerCommand(OWNER_CMD_SET_ENTRY_VISIBLE, PANEL_ID_SPEED_METER, 0);
    owner->PostOwnerCommand(OWNER_CMD_SET_ENTRY_VISIBLE, PANEL_SLOT_COUNT + 1, 1);
    OwnerSettled(*owner, *Panel(PANEL_SLOT_MOVIE_DETAIL));
    ExpectRect(Rect(PANEL_SLOT_SPEED_METER), 0xFFF0, 70, before.right - before.left, before.bottom - before.top,
               "speed meter moved");
    EXPECT_EQ(owner->IsEntryVisible(PANEL_SLOT_SPEED_METER), 0);
    // The owner is done, but the movie panel hears the news on its own thread. The wait also
    // guarantees that the search below finds an entry to read.
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE)->WaitFor(PANEL_CMD_PANEL_SHOWN));
    const std::vector<Received> heard = Panel(PANEL_SLOT_MOVIE)->ReceivedCommands();
    const auto shown =
        std::find_if(heard.begin(), heard.end(), [](const Received& r) { return r.command == PANEL_CMD_PANEL_SHOWN; });
    // The notice carries the full id of the panel, and 0 in lParam for hidden.
    EXPECT_EQ(shown->wParam, static_cast<WPARAM>(PANEL_ID_SPEED_METER));
    EXPECT_EQ(shown->lParam, 0);
    EXPECT_EQ(Panel(PANEL_SLOT_MOVIE)->Count(PANEL_CMD_PANEL_SHOWN), 1u) << "a slot past the table is not told";
}

// The list that grew over the calendar shrinks back below it, the calendar
// shown at once in its place, by a third of the rest per tick.
TEST_F(OwnerTest, TheListShrinksBackBelowTheCalendar) {
    Make(1152, 720);
    owner->PostOwnerCommand(OWNER_CMD_TOGGLE_MEDIA_LIST, 0, 0);
    ASSERT_TRUE(Panel(PANEL_SLOT_MEDIA_LIST)->WaitForHeight(360));
    ASSERT_FALSE(owner->IsEntryVisible(PANEL_SLOT_CALENDAR));
    // The number of heights recorded while growing; they are cut off below so that only the
    // shrinking is compared.
    const size_t grown = Panel(PANEL_SLOT_MEDIA_LIST)->ResizedHeights().size();
    owner->PostOwnerCommand(OWNER_CMD_TOGGLE_MEDIA_LIST, 0, 0);
    ASSERT_TRUE(Panel(PANEL_SLOT_MEDIA_LIST)->WaitForHeight(185));
    const std::vector<int> all = Panel(PANEL_SLOT_MEDIA_LIST)->ResizedHeights();
    const std::vector<int> heights(all.begin() + static_cast<long>(grown), all.end());
    std::vector<int> expected;
    for (int h = 360; h != 185;) {
        // The gap is negative here and C++ division rounds towards zero: 360 goes to 302, then
        // 263. From 187 the third of -2 is 0, so the step becomes -1 and the loop still reaches
        // 185.
        const int step = (185 - h) / 3;
        h += step != 0 ? step : -1;
        expected.push_back(h);
    }
    EXPECT_EQ(heights, expected);
    EXPECT_TRUE(owner->IsEntryVisible(PANEL_SLOT_CALENDAR));
    ExpectRect(Rect(PANEL_SLOT_CALENDAR), 12, 75, 259, 175, "calendar back below the menu bar");
    // The top is back at 250, right where the calendar ends, and the bottom is still 435.
    ExpectRect(Rect(PANEL_SLOT_MEDIA_LIST), 12, 449 - 10 - 185 - 4, 259, 185, "shrunk list keeps its bottom");
}

TEST_F(OwnerTest, APanelThatCannotStartOrMakeItsSurfaceIsLeftOut) {
    panels.faults[PANEL_SLOT_CALENDAR] = PanelFault::ThrowOnSurface;
    panels.faults[PANEL_SLOT_SPEED_METER] = PanelFault::ThrowOnInit;
    // Capturing starts before Make because the panels are left out, and reported, while the owner
    // is being made.
    diag::Capture log;
    Make(1152, 720);
    // A panel left out leaves an empty slot, so code that reads an entry has to expect a null
    // panel.
    EXPECT_EQ(owner->GetEntry(PANEL_SLOT_CALENDAR).panel, nullptr);
    EXPECT_EQ(owner->GetEntry(PANEL_SLOT_SPEED_METER).panel, nullptr);
    EXPECT_TRUE(log.Contains("left out"));
    // The rest works: the overlap takes input.
    Post(OWNER_CMD_LBUTTONDOWN, 400, 200);
    ASSERT_TRUE(Panel(PANEL_SLOT_MOVIE_OVERLAP)->WaitFor(PANEL_CMD_LBUTTONDOWN));
}

}  // namespace
