/*
 * Drives a KOV_CPanelButtonControl with panel commands and checks which callbacks it makes and
 * which pictures it draws. Input goes in through OnInput, callbacks land as strings in an Events
 * log, and drawing lands in a recording drawer. Time is a manual clock, so holds come at exact
 * milliseconds when a test advances it. Pictures are loaded into a definition before a button is
 * added from it, and the buttons are removed before the pictures are released. The last test draws
 * real pixels instead and probes them.
 */
#include "shell/panelButtonControl.h"

#include "render/drawerGdi.h"
#include "runtime/diagLog.h"
#include "runtime/thrownCode.h"
#include "runtime/uiText.h"
#include "shell/harness/identifyingSkin.h"
#include "shell/harness/manualTimerClock.h"
#include "shell/harness/pixelProbe.h"
#include "shell/harness/recordingDrawer.h"
#include "shell/panelCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <functional>
#include <utility>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using harness::DrawOp;

// Skin pictures of the media list's calendar button: 40 x 28 in four states.
constexpr int kNormal = 13, kHover = 14, kPressed = 15, kDisabled = 16;

// Packs a position as mouse messages do, y in the high word and x in the low one: Point(200, 50)
// is 0x003200C8. The masks keep a negative x from spilling into y.
LPARAM Point(int x, int y) { return static_cast<LPARAM>((y & 0xFFFF) << 16 | (x & 0xFFFF)); }

// What the callbacks saw, in order, each with the clock's time: "click",
// "hover 1", "hold 2@300".
class Events {
public:
    // Without a clock, hold events are logged with no time. Clicks and hovers carry none in either
    // case.
    explicit Events(const harness::ManualTimerClock* clock = nullptr) : m_clock(clock) {}
    // The callbacks are static so they can be passed as plain function pointers; user is the
    // Events object that was put into _KOV_SButtonInfo::user.
    static void Click(void* user, int) { static_cast<Events*>(user)->Add("click"); }
    static void Hover(void* user, int, int entered) {
        static_cast<Events*>(user)->Add("hover " + std::to_string(entered));
    }
    static void Hold(void* user, int, int count) {
        auto* self = static_cast<Events*>(user);
        self->Add("hold " + std::to_string(count) +
                  (self->m_clock ? "@" + std::to_string(self->m_clock->NowMs()) : ""));
    }
    // Empties the log as it reads it, so each comparison sees just what happened since the last
    // Take.
    std::vector<std::string> Take() {
        std::lock_guard lk(m_lock);
        return std::exchange(m_events, {});
    }
    // Waits until an event that starts with prefix came (false after a minute).
    bool WaitFor(const std::string& prefix) {
        std::unique_lock lk(m_lock);
        // The condition is tested before the first wait, so an event that is already in the log
        // counts. One removed by Take does not.
        return m_added.wait_for(lk, std::chrono::minutes(1), [&] {
            for (const std::string& e : m_events)
                if (e.starts_with(prefix)) return true;
            return false;
        });
    }

private:
    // Runs on the test's thread for input and on the timer thread for repeats, hence the lock.
    void Add(std::string e) {
        std::lock_guard lk(m_lock);
        m_events.push_back(std::move(e));
        m_added.notify_all();
    }
    const harness::ManualTimerClock* m_clock;
    std::mutex m_lock;
    std::condition_variable m_added;
    std::vector<std::string> m_events;
};

// Holds one button set with its clock, drawer and log. Member order matters, since members are
// built from top to bottom and destroyed in reverse.
class ButtonSet : public ::testing::Test {
protected:
    // A picture button centred at (cx, cy) reporting to `events`.
    int AddPictureButton(int cx, int cy, bool withHold = true, int normal = kNormal, int hover = kHover,
                         int pressed = kPressed, int disabled = kDisabled) {
        _KOV_SButtonDef def;
        def.normalImage = normal;
        def.hoverImage = hover;
        def.pressedImage = pressed;
        def.disabledImage = disabled;
        set.LoadButtonImages(&def);
        // Stored after the load, so the copy holds the loaded pictures that TearDown has to
        // release.
        defs.push_back(def);
        _KOV_SButtonInfo info;
        info.centreX = cx;
        info.centreY = cy;
        info.click = &Events::Click;
        info.hover = &Events::Hover;
        info.hold = withHold ? &Events::Hold : nullptr;
        info.user = &events;
        return set.AddButton(&def, &info);
    }

    // The skin index each button was drawn with, in drawing order.
    std::vector<int> DrawnPictures() {
        // Forgets earlier calls, so the result covers this one drawing. Both picture operations
        // count, as a button may be placed by its centre or by a descriptor; text is left out.
        drawer.ClearCalls();
        set.DrawButtons();
        std::vector<int> out;
        for (const auto& c : drawer.Calls())
            if (c.op == DrawOp::DrawTransparent || c.op == DrawOp::DrawTransparentAt) out.push_back(c.picture);
        return out;
    }

    void TearDown() override {
        // Buttons go before the pictures they draw with. The count of live pictures then shows
        // whether each load was matched by a release.
        set.RemoveAllButtons();
        for (auto& def : defs) set.UnloadButtonImages(&def);
        EXPECT_EQ(0, drawer.LivePictures());
    }

    harness::ManualTimerClock clock;  // first: the set's timer thread starts under it
    harness::RecordingDrawer drawer{400, 100};
    Events events{&clock};
    std::vector<_KOV_SButtonDef> defs;
    // Declared last and so destroyed first, while the drawer and the log it points to still exist.
    KOV_CPanelButtonControl set{&drawer};
};

struct HoldCase {
    int heldMs;
    std::vector<std::string> events;
};

// GoogleTest finds this by argument type and prints it for the parameter when a case fails.
void PrintTo(const HoldCase& c, std::ostream* os) { *os << "held " << c.heldMs << " ms"; }

class HoldDuration : public ButtonSet, public ::testing::WithParamInterface<HoldCase> {};

// A press ends in one click or in a series of holds, not both. Released at 195 ms it is a click;
// held 450 ms it reports holds 1, 2 and 3 at 210, 300 and 405 ms and then hold 0 at the release.
TEST_P(HoldDuration, ReleaseAfterHoldingGivesClickOrTimedHolds) {
    AddPictureButton(50, 50);
    set.OnInput(PANEL_CMD_MOUSEMOVE, 0, Point(50, 50));
    // Taking the hover here leaves the later comparison with the events of the press alone.
    EXPECT_EQ(std::vector<std::string>{"hover 1"}, events.Take());
    EXPECT_EQ(1, set.OnInput(PANEL_CMD_LBUTTONDOWN, 0, Point(50, 50)));
    ASSERT_TRUE(clock.Advance(GetParam().heldMs));
    EXPECT_EQ(1, set.OnInput(PANEL_CMD_LBUTTONUP, 0, Point(50, 50)));
    EXPECT_EQ(GetParam().events, events.Take());
    // Nothing repeats once released.
    ASSERT_TRUE(clock.Advance(500));
    EXPECT_TRUE(events.Take().empty());
    // The pointer has not left the button, so after the release it shows hover, not normal.
    EXPECT_EQ(std::vector<int>{kHover}, DrawnPictures());
}

INSTANTIATE_TEST_SUITE_P(Table, HoldDuration,
                         ::testing::Values(HoldCase{150, {"click"}}, HoldCase{195, {"click"}},
                                           HoldCase{250, {"hold 1@210", "hold 0@250"}},
                                           HoldCase{450, {"hold 1@210", "hold 2@300", "hold 3@405", "hold 0@450"}}),
                         [](const auto& info) { return "Held" + std::to_string(info.param.heldMs) + "ms"; });

TEST_F(ButtonSet, AButtonWithoutHoldCallbackClicksHoweverLongItIsHeld) {
    AddPictureButton(50, 50, false);
    set.OnInput(PANEL_CMD_LBUTTONDOWN, 0, Point(50, 50));
    // 900 ms is far past the first repeat at 210 ms. The press came without a mouse move before
    // it, so no hover is expected in the log.
    ASSERT_TRUE(clock.Advance(900));
    set.OnInput(PANEL_CMD_LBUTTONUP, 0, Point(50, 50));
    EXPECT_EQ(std::vector<std::string>{"click"}, events.Take());
}

TEST_F(ButtonSet, MovingOffAPressedButtonCancelsItAndComingBackShowsHover) {
    AddPictureButton(50, 50);
    set.OnInput(PANEL_CMD_MOUSEMOVE, 0, Point(50, 50));
    set.OnInput(PANEL_CMD_LBUTTONDOWN, 0, Point(50, 50));
    EXPECT_EQ(std::vector<int>{kPressed}, DrawnPictures());
    // 150 ms is short of the first hold at 210 ms, so no hold was reported and the cancelled press
    // owes no hold 0.
    ASSERT_TRUE(clock.Advance(150));
    EXPECT_EQ(1, set.OnInput(PANEL_CMD_MOUSEMOVE, 0, Point(200, 50)));
    EXPECT_EQ(std::vector<int>{kNormal}, DrawnPictures());
    // The press was already cancelled by the move, so this release finds nothing to end and gives
    // no click.
    EXPECT_EQ(0, set.OnInput(PANEL_CMD_LBUTTONUP, 0, Point(200, 50)));
    ASSERT_TRUE(clock.Advance(500));  // no repeat left running
    EXPECT_EQ(1, set.OnInput(PANEL_CMD_MOUSEMOVE, 0, Point(50, 50)));
    EXPECT_EQ(std::vector<int>{kHover}, DrawnPictures());
    EXPECT_EQ((std::vector<std::string>{"hover 1", "hover 0", "hover 1"}), events.Take());
}

// A panel that started something on hold(1) must hear that it ended, however
// the press ends.
TEST_F(ButtonSet, AHoldThatWasReportedAlwaysEndsWithHoldZero) {
    struct Ending {
        const char* name;
        std::function<void(KOV_CPanelButtonControl&, int)> end;
    };
    // Ways for a press to end other than a release on the button. The id is needed by the last
    // two, which act on a button directly instead of through input.
    const Ending endings[] = {
        {"move off", [](auto& s, int) { s.OnInput(PANEL_CMD_MOUSEMOVE, 0, Point(300, 50)); }},
        {"leave", [](auto& s, int) { s.OnInput(PANEL_CMD_MOUSELEAVE, 0, 0); }},
        {"release elsewhere", [](auto& s, int) { s.OnInput(PANEL_CMD_LBUTTONUP, 0, Point(300, 50)); }},
        {"lock", [](auto& s, int) { s.OnInput(PANEL_CMD_LOCK_BUTTONS, 1, 0); }},
        {"disable", [](auto& s, int id) { s.EnableButton(id, 0); }},
        {"hide", [](auto& s, int id) { s.ShowButton(id, 0); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        // The lock ending leaves the set locked; without this the next round's press would be
        // ignored.
        set.OnInput(PANEL_CMD_LOCK_BUTTONS, 0, 0);
        const int id = AddPictureButton(50, 50);
        set.OnInput(PANEL_CMD_MOUSEMOVE, 0, Point(50, 50));
        set.OnInput(PANEL_CMD_LBUTTONDOWN, 0, Point(50, 50));
        // Exactly the time to the first repeat, so hold 1 and the ending fall on the same clock
        // time.
        ASSERT_TRUE(clock.Advance(210));
        ending.end(set, id);
        const std::vector<std::string> seen = events.Take();
        // Hover 1, hold 1 and hold 0 come first, in this order. Some endings may add a hover 0
        // after them, so the length is only a lower bound.
        ASSERT_GE(seen.size(), 3u);
        // The clock runs on from round to round: the first hold comes at 210, the second round
        // presses at 510 and gets its hold at 720.
        EXPECT_EQ("hold 1@" + std::to_string(clock.NowMs()), seen[1]);
        EXPECT_EQ("hold 0@" + std::to_string(clock.NowMs()), seen[2]);
        ASSERT_TRUE(clock.Advance(300));
        const std::vector<std::string> later = events.Take();
        // The message is built only when the check fails, so front() is not called on an empty
        // vector.
        EXPECT_TRUE(later.empty()) << later.front();
        set.RemoveButton(id);
    }
}

TEST_F(ButtonSet, AButtonWithoutOtherPicturesShowsItsNormalPictureInEveryState) {
    AddPictureButton(50, 50, true, kNormal, SKIN_PICTURE_NONE, SKIN_PICTURE_NONE, SKIN_PICTURE_NONE);
    // Ids count up from 0, so this is the button just added.
    const int id = 0;
    EXPECT_EQ(std::vector<int>{kNormal}, DrawnPictures());
    set.OnInput(PANEL_CMD_MOUSEMOVE, 0, Point(50, 50));
    EXPECT_EQ(std::vector<int>{kNormal}, DrawnPictures());
    set.OnInput(PANEL_CMD_LBUTTONDOWN, 0, Point(50, 50));
    EXPECT_EQ(std::vector<int>{kNormal}, DrawnPictures());
    set.EnableButton(id, 0);
    EXPECT_EQ(std::vector<int>{kNormal}, DrawnPictures());
    // One picture, released once.
    set.UnloadButtonImages(&defs[0]);
    // All four states share the normal picture, so a release for each state would free it more
    // than once.
    EXPECT_EQ(1u, drawer.Calls(DrawOp::ReleasePicture).size());
    EXPECT_EQ(0, drawer.LivePictures());
    // Already unloaded above; left in the list, TearDown would unload it a second time.
    defs.clear();
    set.RemoveAllButtons();
}

TEST_F(ButtonSet, APictureThatDoesNotLoadIsReplacedByTheNormalOneAndLogged) {
    // Must exist before the load, or the message would be missed.
    diag::Capture log;
    _KOV_SButtonDef def;
    def.normalImage = kNormal;
    // The count is 250, so this asks for picture 257, the number expected in the log.
    def.hoverImage = SKIN_PICTURE_COUNT + 7;  // no such picture
    set.LoadButtonImages(&def);
    defs.push_back(def);
    EXPECT_EQ(def.normalPicture, def.hoverPicture);
    EXPECT_EQ(40, def.width);
    EXPECT_EQ(28, def.height);
    EXPECT_TRUE(log.Contains("skin picture 257 did not load"));
}

TEST_F(ButtonSet, LockingShowsDisabledPicturesIgnoresInputAndUnlockingShowsNormal) {
    AddPictureButton(50, 50);
    set.OnInput(PANEL_CMD_MOUSEMOVE, 0, Point(50, 50));
    // Locking also ends the hover, which is where the hover 0 at the end of the log comes from.
    EXPECT_EQ(1, set.OnInput(PANEL_CMD_LOCK_BUTTONS, 1, 0));
    EXPECT_EQ(std::vector<int>{kDisabled}, DrawnPictures());
    EXPECT_EQ(0, set.OnInput(PANEL_CMD_LBUTTONDOWN, 0, Point(50, 50)));
    EXPECT_EQ(0, set.OnInput(PANEL_CMD_LBUTTONUP, 0, Point(50, 50)));
    EXPECT_EQ(0, set.OnInput(PANEL_CMD_MOUSEMOVE, 0, Point(51, 50)));
    EXPECT_EQ(1, set.OnInput(PANEL_CMD_LOCK_BUTTONS, 0, 0));
    // Unlocking does not bring the hover back, although the last move was over the button; a new
    // move is needed for that.
    EXPECT_EQ(std::vector<int>{kNormal}, DrawnPictures());
    EXPECT_EQ((std::vector<std::string>{"hover 1", "hover 0"}), events.Take());
}

TEST_F(ButtonSet, SideBySideButtonsShareNoPixel) {
    // 40 pixels wide: the first spans x 10..49, the second 50..89.
    const int left = AddPictureButton(30, 50, false);
    const int right = AddPictureButton(70, 50, false);
    // The two pixels on either side of the border. Exactly one click at each shows that they
    // neither overlap nor leave a gap.
    for (int x : {49, 50}) {
        set.OnInput(PANEL_CMD_LBUTTONDOWN, 0, Point(x, 50));
        set.OnInput(PANEL_CMD_LBUTTONUP, 0, Point(x, 50));
        EXPECT_EQ(std::vector<std::string>{"click"}, events.Take()) << "x " << x;
        // Clears whatever state the pointer left on this button before the next one is tried, and
        // the events of that are thrown away.
        set.OnInput(PANEL_CMD_MOUSELEAVE, 0, 0);
        events.Take();
    }
    EXPECT_NE(left, right);
}

TEST_F(ButtonSet, RemovingAHeldButtonEndsItsRepeatWithoutCallingIt) {
    const int id = AddPictureButton(50, 50);
    const int other = AddPictureButton(150, 50);
    set.OnInput(PANEL_CMD_LBUTTONDOWN, 0, Point(50, 50));
    ASSERT_TRUE(clock.Advance(300));
    EXPECT_EQ((std::vector<std::string>{"hold 1@210", "hold 2@300"}), events.Take());
    // Unlike disabling or hiding, removal reports no hold 0: the log stays empty from here on.
    set.RemoveButton(id);
    ASSERT_TRUE(clock.Advance(300));
    EXPECT_TRUE(events.Take().empty());
    // Later ids stay; the removed one is gone.
    EXPECT_EQ(1, set.IsButtonShown(other));
    EXPECT_EQ(PANEL_ERR_ARGUMENT, ThrownCode<KOV_EPanelException>([&] { set.IsButtonShown(id); }));
}

// The panel's thread changes the list while the timer thread repeats a held
// button: the tick finds buttons by id under the lock (ThreadSanitizer checks).
TEST_F(ButtonSet, ThePanelMayChangeTheListWhileAButtonRepeats) {
    AddPictureButton(50, 50);
    set.OnInput(PANEL_CMD_LBUTTONDOWN, 0, Point(50, 50));
    std::atomic<bool> done{false};
    // Advances the clock from a second thread, so repeats fall at arbitrary points among the list
    // changes below.
    std::thread ticker([&] {
        while (!done.load()) clock.Advance(15);
    });
    for (int i = 0; i < 300; ++i) {
        const int id = AddPictureButton(150, 50);
        set.OnInput(PANEL_CMD_LBUTTONDOWN, 0, Point(150, 50));
        // Odd rounds disable the pressed button before it is removed, even rounds remove it while
        // it is still pressed.
        if (i % 2) set.EnableButton(id, 0);
        set.RemoveButton(id);
    }
    // A starved ticker may not have reached the first repeat yet: then the
    // release below would be a click.
    EXPECT_TRUE(events.WaitFor("hold 1"));
    done.store(true);
    ticker.join();
    // Released after the join, so no further tick can add an event behind the final hold 0.
    set.OnInput(PANEL_CMD_LBUTTONUP, 0, Point(50, 50));
    const std::vector<std::string> seen = events.Take();
    ASSERT_FALSE(seen.empty());
    // Six characters cut off the time, which depends on how far the ticker got.
    EXPECT_EQ("hold 0", seen.back().substr(0, 6));
}

TEST_F(ButtonSet, UnknownIdsAndUnplacedButtonsAreRefused) {
    AddPictureButton(50, 50);
    const auto code = [](const std::function<void()>& f) { return ThrownCode<KOV_EPanelException>(f); };
    const _KOV_SDrawPosition pos{{0, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL},
                                 {0, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL}};
    // Only id 0 exists here, so 7, -1, 1 and 3 are all unknown.
    EXPECT_EQ(PANEL_ERR_ARGUMENT, code([&] { set.EnableButton(7, 1); }));
    EXPECT_EQ(PANEL_ERR_ARGUMENT, code([&] { set.ShowButton(-1, 1); }));
    EXPECT_EQ(PANEL_ERR_ARGUMENT, code([&] { set.IsButtonShown(1); }));
    EXPECT_EQ(PANEL_ERR_ARGUMENT, code([&] { set.SetButtonPlacement(3, &pos); }));
    // Has neither a centre nor a position, although its definition is a good one.
    _KOV_SButtonInfo unplaced;
    EXPECT_EQ(PANEL_ERR_ARGUMENT, code([&] { set.AddButton(&defs[0], &unplaced); }));
    // The reverse case: the place is given, but the definition has neither a picture nor a font to
    // take a size from.
    _KOV_SButtonDef noFont;
    _KOV_SButtonInfo text;
    text.centreX = text.centreY = 10;
    EXPECT_EQ(PANEL_ERR_ARGUMENT, code([&] { set.AddButton(&noFont, &text); }));
    // Refused buttons used no id.
    EXPECT_EQ(1, AddPictureButton(150, 50));
}

TEST_F(ButtonSet, PlacementByDescriptorFollowsTheTargetSize) {
    const int id = AddPictureButton(50, 50);
    // Right edge 4 pixels from the target's right side, centre at half its height. At 400 x 100
    // with a 40 x 28 picture the top-left corner is x 356, y 36.
    const _KOV_SDrawPosition farRight{{4, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL},
                                      {50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT}};
    set.SetButtonPlacement(id, &farRight);
    drawer.ClearCalls();
    set.DrawButtons();
    auto drawn = drawer.Calls(DrawOp::DrawTransparentAt);
    ASSERT_EQ(1u, drawn.size());
    EXPECT_EQ(400 - 4 - 40, drawn[0].x);
    EXPECT_EQ(50 - 14, drawn[0].y);
    // After a resize, LayoutButtons moves the hit area with the picture.
    drawer.Resize(200, 100);
    set.LayoutButtons();
    // At width 200 the picture spans x 156 to 195, so its centre is 176. The old hit area began at
    // 356, and this move would have missed it.
    EXPECT_EQ(1, set.OnInput(PANEL_CMD_MOUSEMOVE, 0, Point(200 - 4 - 20, 50)));
    EXPECT_EQ(std::vector<std::string>{"hover 1"}, events.Take());
}

struct TextCase {
    const char* name;
    // BUTTON_OWN_CAPTION takes the text from caption; another value looks it up in the table of UI
    // texts and ignores caption.
    int textId;
    const wchar_t* caption;
    bool centred;
    std::wstring drawn;  // empty: no text drawn
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextButton : public ButtonSet, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextButton, SizedAndDrawnFromItsCaption) {
    const TextCase& c = GetParam();
    _KOV_SButtonDef def;
    // No pictures are loaded, so the button's size can come only from its text in this font.
    def.font = 3;
    _KOV_SButtonInfo info;
    info.textId = c.textId;
    std::wcsncpy(info.caption, c.caption, BUTTON_CAPTION_LENGTH - 1);
    if (c.centred) {
        info.centreX = 100;
        info.centreY = 40;
    } else {
        info.position = {{10, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL},
                         {20, DRAW_ORIGIN_NEAR, DRAW_ALIGN_START, DRAW_UNIT_PIXEL}};
    }
    set.AddButton(&def, &info);
    drawer.ClearCalls();
    set.DrawButtons();
    const auto calls = drawer.Calls();
    // An empty caption or an id beyond the table gives a button that draws no text, and the checks
    // below do not apply.
    if (c.drawn.empty()) {
        EXPECT_TRUE(drawer.Texts().empty());
        return;
    }
    ASSERT_EQ(1u, calls.size());
    const harness::DrawCall& t = calls[0];
    EXPECT_EQ(c.drawn, t.text);
    EXPECT_EQ(3, t.font);
    // The recording drawer measures 8 x 16 pixels a character. Play is 32 wide, so centred on
    // (100, 40) it starts at x 84, y 32; placed by descriptor, a caption starts at (10, 20)
    // whatever its width.
    const int width = static_cast<int>(c.drawn.size()) * 8;
    EXPECT_EQ(c.centred ? DrawOp::TextCentred : DrawOp::TextAt, t.op);
    EXPECT_EQ(c.centred ? 100 - width / 2 : 10, t.x);
    EXPECT_EQ(c.centred ? 40 - 8 : 20, t.y);
    EXPECT_EQ(width, t.width);
    EXPECT_EQ(16, t.height);
}

INSTANTIATE_TEST_SUITE_P(Captions, TextButton,
                         ::testing::Values(TextCase{"OwnCentred", BUTTON_OWN_CAPTION, L"Play", true, L"Play"},
                                           TextCase{"OwnByDescriptor", BUTTON_OWN_CAPTION, L"Stop here", false,
                                                    L"Stop here"},
                                           TextCase{"UiText", 5, L"ignored", true, GetUiText(5)},
                                           TextCase{"BeyondTable", UI_TEXT_COUNT + 1, L"ignored", true, L""},
                                           TextCase{"EmptyOwn", BUTTON_OWN_CAPTION, L"", false, L""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Real pixels: with the identifying skin, a probe tells which picture of which
// button lies where.
TEST(ButtonSetPixels, HiddenButtonsAreNeitherDrawnNorHitAndDisabledOnesShowTheirPicture) {
    // Set up before the pictures are loaded, so that the loads below get the pictures a probe can
    // recognise.
    harness::IdentifyingSkin skin;
    KOV_CDrawerGdi drawer;
    drawer.Attach(300, 60, 1);
    drawer.ClearWith(0);
    KOV_CPanelButtonControl set(&drawer);
    Events events;
    _KOV_SButtonDef def;
    def.normalImage = kNormal;
    def.hoverImage = kHover;
    def.pressedImage = kPressed;
    def.disabledImage = kDisabled;
    set.LoadButtonImages(&def);
    // One info serves all three buttons; only centreX changes between the calls. The hover
    // callback is left unset, so the mouse move below adds nothing to the log.
    _KOV_SButtonInfo info;
    info.centreY = 30;
    info.click = &Events::Click;
    info.user = &events;
    info.centreX = 50;
    const int shown = set.AddButton(&def, &info);
    info.centreX = 150;
    const int hidden = set.AddButton(&def, &info);
    info.centreX = 250;
    const int disabled = set.AddButton(&def, &info);
    set.ShowButton(hidden, 0);
    set.EnableButton(disabled, 0);
    set.OnInput(PANEL_CMD_MOUSEMOVE, 0, Point(50, 30));
    set.DrawButtons();
    _KOV_SPicHandle* surface = drawer.GetCurrentPicture();
    EXPECT_EQ(kHover, harness::SkinPictureAt(surface, 50, 30));
    // The picture spans x 30 to 69 and y 16 to 43, so this probe is one pixel inside the corner.
    EXPECT_EQ(kHover, harness::SkinPictureAt(surface, 31, 17));  // top-left corner of 40 x 28
    // The surface was cleared with 0, so the hidden button's place shows no skin picture.
    EXPECT_EQ(-1, harness::SkinPictureAt(surface, 150, 30));
    EXPECT_EQ(kDisabled, harness::SkinPictureAt(surface, 250, 30));
    EXPECT_EQ(0, set.IsButtonShown(hidden));
    for (int x : {150, 250}) {
        EXPECT_EQ(0, set.OnInput(PANEL_CMD_LBUTTONDOWN, 0, Point(x, 30)));
        EXPECT_EQ(0, set.OnInput(PANEL_CMD_LBUTTONUP, 0, Point(x, 30)));
    }
    EXPECT_TRUE(events.Take().empty());
    EXPECT_NE(shown, hidden);
    harness::DumpPictureOnFailure(surface, "buttons");
    set.RemoveAllButtons();
    set.UnloadButtonImages(&def);
}

}  // namespace
