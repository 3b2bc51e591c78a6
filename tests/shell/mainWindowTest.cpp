/*
 * Drives the main window by messages, mouse events, drops and close requests, and checks what
 * reaches the recording frame, the test panels, the menus, the settings and the log. Most tests
 * call Start() first; those that look at a stage in between, or pass their own tools or card
 * device, build the window by hand. Work may pass through GLib's loop or other threads, so results
 * that come later are awaited with PumpUntil or a panel's WaitFor, and a check that something did
 * not happen may first drain the loop. The test plays the window manager too, setting the frame's
 * placement where a real one would change it.
 */
#include "shell/mainWindowHarness.h"

#include "playback/ffmpegLibrary.h"
#include "recording/fat/logImage.h"
#include "runtime/diagLog.h"
#include "runtime/fileEntry.h"
#include "runtime/uiText.h"
#include "platform/fakeCardDevice.h"
#include "platform/messageBox.h"

#include <algorithm>
#include <fstream>

using namespace shelltest;
using plat::HitArea;

namespace {

// The size the window has after Start() with default settings; the points near the right and
// bottom edges are counted from it.
constexpr int kW = MAIN_MIN_WIDTH;
constexpr int kH = MAIN_MIN_HEIGHT;

// Gives the full paths a drop left in one list folder, in the order the application's own find
// calls return them. Listed(L"LOG") searches for everything under LOG in the drop root; a result
// of 0 means an entry was filled in, so an empty list gives an empty vector.
std::vector<std::wstring> Listed(const wchar_t* folder) {
    std::vector<std::wstring> paths;
    const std::wstring pattern = std::wstring(DROP_FOLDER_ROOT) + L"\\" + folder + L"\\*";
    _KOV_SFindHandle* handle = nullptr;
    _KOV_SFindEntry entry;
    for (int r = FindFirstEntry(pattern.c_str(), &handle, &entry); r == 0; r = FindNextEntry(handle, &entry))
        paths.push_back(entry.fullPath);
    FindCloseEntry(handle);
    return paths;
}

// Everything the main loop has ready now.
void DrainMainLoop() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

std::wstring Wide(const std::filesystem::path& p) {
    std::wstring out;
    plat::Utf8ToWide(p.string(), out);
    return out;
}

// Missing parent folders are made first, so a test can name "trip/y.mp4" without preparing trip.
void Touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// --- start-up ---

TEST_F(MainWindowTest, TooSmallStoredPlacementBecomesTheMinimumCentredAndIsStored) {
    // Just the stored width is made too small; the test expects the whole placement to be
    // replaced, height and position included.
    g_SettingValue.Values().WindowPosW = 1000;
    Start();
    const RECT n = frame.placement.normal;
    EXPECT_EQ(n.right - n.left, kW);
    EXPECT_EQ(n.bottom - n.top, kH);
    // The margins left over are halved on both axes. The height counted is 1040, that of the
    // monitor's second rectangle, so the window is centred above the 40 rows that rectangle leaves
    // out.
    EXPECT_EQ(n.left, (1920 - kW) / 2);
    EXPECT_EQ(n.top, (1040 - kH) / 2);
    // The corrected width must also replace the 1000 in the settings, not just reach the frame.
    EXPECT_EQ(g_SettingValue.Values().WindowPosW, kW);
    EXPECT_LT(frame.IndexOf("hide"), frame.IndexOf("show"));
    EXPECT_EQ(frame.title, [] {
        std::string t;
        plat::WideToUtf8(GetUiText(UI_TEXT_APP_NAME), t);
        return t;
    }());
}

// The window shows its frame before the map view and the panels are made:
// both follow its first picture, the map view first, since its page takes
// longest to load; the panels place it once they are made. The popup's view
// is made only when the map first pops up, and once.
TEST_F(MainWindowTest, TheEmbeddedMapIsMadeAtOnceAndThePopupMapWhenItFirstPopsUp) {
    // Built by hand because Start() paints at once, and this test has to look at the state before
    // the first paint.
    window = std::make_unique<KOV_CMainWindow>(&frame, panels.Factories());
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(PumpUntil([&] { return frame.shown; }));
    // Everything already queued gets its chance to run, so the two checks below show that the
    // views wait for the picture and are not merely late.
    DrainMainLoop();
    EXPECT_FALSE(frame.Has("map create")) << "no map view before the first picture";
    EXPECT_FALSE(window->Owner()->PanelsStarted()) << "no panel before the first picture";
    ASSERT_TRUE(Paint());
    ASSERT_TRUE(PumpUntil([&] { return window->Owner()->PanelsStarted(); }));
    // Where the panels put the map depends on the layout, so the call is found by its beginning.
    // "popup map place" does not match, since it starts with another word.
    const auto place = std::find_if(frame.calls.begin(), frame.calls.end(),
                                    [](const std::string& call) { return call.starts_with("map place"); });
    ASSERT_NE(place, frame.calls.end());
    EXPECT_LT(frame.IndexOf("show"), frame.IndexOf("map create"));
    EXPECT_LT(frame.IndexOf("map create"), place - frame.calls.begin());
    // A further paint and a drained loop must not bring the popup into being either.
    ASSERT_TRUE(Paint());
    DrainMainLoop();
    for (const char* call : {"popup create", "popup map create"}) EXPECT_FALSE(frame.Has(call)) << call;

    // The panels' request places the view made at the start; none is made anew.
    frame.calls.clear();
    // The first parameter packs the size and the second the position, which is why 300, 200 and
    // 10, 20 come out as "10,20 300x200".
    Message(MAIN_MSG_CREATE_MAP_VIEW, static_cast<WPARAM>(PackPoint(300, 200)), PackPoint(10, 20));
    EXPECT_TRUE(frame.Has("map place 10,20 300x200"));
    EXPECT_FALSE(frame.Has("map create"));

    Message(MAIN_MSG_SHOW_MAP, 1);
    // A size of -1 stands for no place inside the window, which sends the map to its popup.
    Message(MAIN_MSG_SIZE_MAP_VIEW, static_cast<WPARAM>(-1), 0);
    ASSERT_TRUE(frame.Has("popup map create"));
    EXPECT_LT(frame.IndexOf("popup create"), frame.IndexOf("popup map create"));
    EXPECT_LT(frame.IndexOf("popup map create"), frame.IndexOf("popup show"));

    // Back in the window and out again: the popup's view is not made anew.
    Message(MAIN_MSG_FULL_SCREEN, 1, 0);
    // A real size puts the map back into the window, so that the next -1 is a second pop-up and
    // not a repeat of the first.
    Message(MAIN_MSG_SIZE_MAP_VIEW, static_cast<WPARAM>(PackPoint(400, 300)), PackPoint(0, 0));
    // With the list emptied, the checks below speak of the second pop-up alone.
    frame.calls.clear();
    Message(MAIN_MSG_SIZE_MAP_VIEW, static_cast<WPARAM>(-1), 0);
    EXPECT_TRUE(frame.Has("popup show"));
    EXPECT_FALSE(frame.Has("popup map create"));
}

// The first movie open finds FFmpeg loaded: the window loads it on a thread
// of its own once the map page, the last of the start, has loaded, and waits
// for that thread when it closes.
TEST_F(MainWindowTest, FfmpegIsLoadedAheadOnceTheMapPageHasLoaded) {
    Start();
    EXPECT_TRUE(frame.Has("map when loaded"));
    // Plays the page's load event, which runs the callback the window left with the frame during
    // start-up.
    frame.LoadMapPage();
    window.reset();
    EXPECT_NE(ffmpeg::LoadedAlready(), nullptr);
}

// The debug window as the tools would open it, without a window.
class DebugTools : public KOV_IMainTools {
public:
    void RunProgress(int, plat::MessageTarget, void*) override {}
    bool ProgressOpen() override { return false; }
    void NotifyProgress(WPARAM, LPARAM) override {}
    void CloseProgress() override {}
    // Returning true reports the debug window as opened; the list shows how often it was asked for
    // and with which owner.
    bool OpenDebugWindow(KOV_CPanelOwner* owner, void*) override {
        opened.push_back(owner);
        return true;
    }
    void CloseDebugWindow() override {
        ++closes;
        // Read at the moment of closing, because the owner is gone once the close request returns.
        // The window must still exist when this runs.
        ownerAtClose = window ? (*window)->Owner() : nullptr;
    }
    std::vector<KOV_CPanelOwner*> opened;
    int closes = 0;
    KOV_CPanelOwner* ownerAtClose = nullptr;
    // The address of the fixture's pointer, not of a window: the tools have to exist before the
    // window they are passed to.
    std::unique_ptr<KOV_CMainWindow>* window = nullptr;
};

TEST_F(MainWindowTest, DebugArgumentGivenTwiceOpensOneDebugWindowClosedBeforeTheOwnerGoes) {
    // Lives just as long as the test body, while the fixture's window stays until TearDown, so the
    // close that uses these tools is made inside the test.
    DebugTools tools;
    tools.window = &window;
    window = std::make_unique<KOV_CMainWindow>(&frame, panels.Factories(), &tools);
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(PumpUntil([&] { return frame.shown; }));
    window->EnableDebugMode();
    window->EnableDebugMode();
    EXPECT_TRUE(window->DebugMode());
    ASSERT_EQ(tools.opened.size(), 1u);
    EXPECT_EQ(tools.opened[0], window->Owner());

    window->OnCloseRequest();
    EXPECT_EQ(tools.closes, 1);
    // Together with the next check this fixes the order: the owner was there when the debug window
    // closed and is gone afterwards.
    EXPECT_NE(tools.ownerAtClose, nullptr);
    EXPECT_EQ(window->Owner(), nullptr);
}

TEST_F(MainWindowTest, DebugModeWithoutToolsWarnsOnce) {
    diag::Capture log;
    Start();
    window->EnableDebugMode();
    window->EnableDebugMode();
    EXPECT_TRUE(window->DebugMode());
    const std::string text = log.Text();
    EXPECT_NE(text.find("without a debug window"), std::string::npos);
    // The first and the last place where the text occurs are the same, so the warning was written
    // once although the mode was asked for twice.
    EXPECT_EQ(text.find("without a debug window"), text.rfind("without a debug window"));
}

// --- hit testing ---

struct HitCase {
    const char* name;
    int x, y;  // negative: from the right or bottom edge
    HitArea area;
};

class MainWindowHitTest : public MainWindowTest, public ::testing::WithParamInterface<HitCase> {};

TEST_P(MainWindowHitTest, PointsOfTheDrawnFrameAnswerTheirArea) {
    Start();
    const HitCase c = GetParam();
    // Negative values count back from the far edge: -20 becomes kW - 20, and -1 is the last
    // column. This keeps the table free of the window's actual size.
    const int x = c.x < 0 ? kW + c.x : c.x;
    const int y = c.y < 0 ? kH + c.y : c.y;
    EXPECT_EQ(window->HitTest(x, y), c.area);
}

// Points two or three pixels inside a border must answer that edge or corner, while y = 36 is
// already below the caption. The close button answers Caption like the bare band around it: the
// window gets such presses as caption input, and the title bar finds out which button was meant.
// The last argument turns the first field into the test's name, so these names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowHitTest,
    ::testing::Values(HitCase{"Icon", 12, 18, HitArea::SystemMenu}, HitCase{"CloseButton", -20, 15, HitArea::Caption},
                      HitCase{"CaptionBand", 500, 20, HitArea::Caption}, HitCase{"TopLeft", 2, 2, HitArea::TopLeft},
                      HitCase{"TopRight", -2, 2, HitArea::TopRight}, HitCase{"BottomLeft", 2, -2, HitArea::BottomLeft},
                      HitCase{"BottomRight", -1, -1, HitArea::BottomRight}, HitCase{"Left", 3, 300, HitArea::Left},
                      HitCase{"Right", -3, 300, HitArea::Right}, HitCase{"Top", 500, 3, HitArea::Top},
                      HitCase{"Bottom", 500, -3, HitArea::Bottom}, HitCase{"Client", 500, 300, HitArea::Client},
                      HitCase{"BelowCaption", 500, 36, HitArea::Client}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, CaptionButtonGroupComesFromTheTitleBarAndFullScreenIsAllClient) {
    Start();
    const RECT buttons = window->CaptionButtons();
    const RECT close = window->Owner()->TitleBar()->ButtonRect(TITLE_BUTTON_CLOSE);
    const RECT min = window->Owner()->TitleBar()->ButtonRect(TITLE_BUTTON_MINIMIZE);
    // The group is given as distances from the window's right edge, not as x positions: a button
    // starting at kW - 100 gives 100. Its left value is therefore the larger of the two.
    EXPECT_EQ(kW - buttons.left, min.left);
    EXPECT_EQ(kW - buttons.right, close.right);
    EXPECT_EQ(window->HitTest(min.left, 20), HitArea::Caption);
    Message(MAIN_MSG_FULL_SCREEN, 1, 0);
    EXPECT_TRUE(frame.Has("fullscreen on"));
    // Outside full screen these two points answer TopLeft and SystemMenu, as the table above
    // shows.
    EXPECT_EQ(window->HitTest(2, 2), HitArea::Client);
    EXPECT_EQ(window->HitTest(12, 18), HitArea::Client);
}

// Leaving full screen brings back the window it began from: a normal one
// at its place, a maximised one maximised again, never iconified on the way.
TEST_F(MainWindowTest, LeavingFullScreenRestoresTheWindowItBeganFrom) {
    // As a normal window this has its bottom at 850, which the check further down tells apart from
    // the screen's 1080.
    const RECT normal{100, 50, 100 + 1300, 50 + 800};
    for (const bool maximized : {false, true}) {
        SCOPED_TRACE(maximized ? "maximised" : "normal");
        Start();
        frame.placement = {normal, maximized};
        Message(MAIN_MSG_FULL_SCREEN, 1, 0);
        // Plays what a window manager reports during full screen. The old place can no longer be
        // read from the frame, so the window must have kept it from before.
        frame.placement = {{0, 0, 1920, 1080}, false};
        frame.calls.clear();
        Message(MAIN_MSG_FULL_SCREEN, 0, 0);
        ASSERT_FALSE(frame.calls.empty());
        EXPECT_EQ(frame.calls.front(), "fullscreen off");
        // Index 1 means straight after "fullscreen off", with no other recorded call between; -1
        // means the call did not come.
        EXPECT_EQ(frame.IndexOf("maximize"), maximized ? 1 : -1);
        EXPECT_FALSE(frame.Has("minimize"));
        // A normal window is put back where it was; a maximised one's
        // normal size is the window manager's to restore.
        EXPECT_EQ(frame.placement.normal.bottom, maximized ? 1080 : normal.bottom);
        EXPECT_FALSE(window->FullScreen());
        // The size never changed: the title bar still offers what the window needs.
        KOV_CTitleBar* bar = window->Owner()->TitleBar();
        EXPECT_EQ(bar->IsButtonShown(TITLE_BUTTON_RESTORE), maximized ? 1 : 0);
        EXPECT_EQ(bar->IsButtonShown(TITLE_BUTTON_MAXIMIZE), maximized ? 0 : 1);
        // The window must go before the frame it points to is overwritten. The new frame has shown
        // cleared, so the next round's Start() really waits for its own window.
        window.reset();
        frame = RecordingFrame();
    }
}

// --- input ---

TEST_F(MainWindowTest, TitleBarButtonsMinimiseMaximiseAndPressesElsewhereMoveTheWindow) {
    Start();
    // Presses and releases in the middle of a button, with the area the hit test gives there. The
    // release is sent only if the press was taken, and the result is true when both were.
    auto click = [&](int button) {
        const RECT r = window->Owner()->TitleBar()->ButtonRect(button);
        plat::MouseEvent e;
        e.area = HitArea::Caption;
        e.button = plat::MouseButton::Left;
        e.x = (r.left + r.right) / 2;
        e.y = (r.top + r.bottom) / 2;
        e.input = plat::MouseInput::Press;
        const bool taken = window->OnMouse(e);
        e.input = plat::MouseInput::Release;
        return taken && window->OnMouse(e);
    };
    EXPECT_TRUE(click(TITLE_BUTTON_MINIMIZE));
    EXPECT_TRUE(frame.Has("minimize"));
    EXPECT_TRUE(click(TITLE_BUTTON_MAXIMIZE));
    EXPECT_TRUE(frame.Has("maximize"));
    plat::MouseEvent caption;
    caption.area = HitArea::Caption;
    caption.button = plat::MouseButton::Left;
    caption.input = plat::MouseInput::Press;
    caption.x = 500;
    caption.y = 20;
    EXPECT_FALSE(window->OnMouse(caption)) << "a press on the bare caption is left to the window system's move";
}

// A right click on the caption opens the window's own menu at the point;
// its rows follow the window's state and each reaches the frame.
TEST_F(MainWindowTest, RightClickOnTheCaptionOpensTheSystemMenu) {
    Start();
    // The answer to the press is ignored; what the release returns tells whether the window took
    // the click.
    auto rightClick = [&](HitArea area, int x, int y) {
        plat::MouseEvent e;
        e.area = area;
        e.button = plat::MouseButton::Right;
        e.x = x;
        e.y = y;
        e.input = plat::MouseInput::Press;
        window->OnMouse(e);
        e.input = plat::MouseInput::Release;
        return window->OnMouse(e);
    };
    EXPECT_FALSE(rightClick(HitArea::Left, 2, 300)) << "a frame edge is left to the window system";
    // No menu was opened, so no callback was handed over.
    EXPECT_FALSE(frame.choose);
    // A missing row fails the test by itself, so its false cannot pass for a row that is merely
    // disabled.
    auto enabled = [&](UINT id) {
        for (const plat::MenuRow& r : frame.systemRows)
            if (r.id == id) return r.enabled;
        ADD_FAILURE() << "no row " << id;
        return false;
    };
    // Pairs a row with a window state in which it is offered and with the call it must cause:
    // restore needs a maximised window, the other four a normal one. Close is left for the end of
    // the test, since it would take the window away from the later rounds.
    const struct {
        bool maximized;
        UINT command;
        const char* call;
    } cases[] = {
        {false, SYSTEM_CMD_MOVE, "drag move"},    {false, SYSTEM_CMD_SIZE, "drag size"},
        {false, SYSTEM_CMD_MINIMIZE, "minimize"}, {false, SYSTEM_CMD_MAXIMIZE, "maximize"},
        {true, SYSTEM_CMD_RESTORE, "restore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Set before the click, since the rows are made from the state the window has when the
        // menu opens.
        frame.placement.maximized = c.maximized;
        frame.calls.clear();
        // Emptied so that the check below proves a new menu, not the callback of the round before.
        frame.choose = nullptr;
        ASSERT_TRUE(rightClick(HitArea::Caption, 500, 20));
        ASSERT_TRUE(frame.Has("system menu 500,20"));
        EXPECT_EQ(enabled(SYSTEM_CMD_RESTORE), c.maximized);
        EXPECT_EQ(enabled(SYSTEM_CMD_MAXIMIZE), !c.maximized);
        EXPECT_EQ(enabled(SYSTEM_CMD_MOVE), !c.maximized);
        EXPECT_TRUE(enabled(SYSTEM_CMD_CLOSE));
        ASSERT_TRUE(frame.choose);
        frame.choose(c.command);
        EXPECT_TRUE(frame.Has(c.call));
        EXPECT_FALSE(window->Closed());
    }
    // A press on the caption's icon drops the same menu down from under it.
    const RECT icon = window->CaptionIcon();
    // An icon of no width would make the middle point below meaningless.
    ASSERT_GT(icon.right, icon.left);
    frame.calls.clear();
    frame.choose = nullptr;
    plat::MouseEvent press;
    press.area = HitArea::SystemMenu;
    press.button = plat::MouseButton::Left;
    press.input = plat::MouseInput::Press;
    press.x = (icon.left + icon.right) / 2;
    press.y = (icon.top + icon.bottom) / 2;
    EXPECT_TRUE(window->OnMouse(press));
    // The menu hangs from the icon's lower left corner, wherever inside the icon the press fell.
    EXPECT_TRUE(frame.Has("system menu " + std::to_string(icon.left) + "," + std::to_string(icon.bottom)));
    EXPECT_TRUE(frame.choose);
    frame.choose = nullptr;
    // Opens the menu again, from a different point of the caption, to try the row kept back above.
    ASSERT_TRUE(rightClick(HitArea::Caption, 40, 10));
    ASSERT_TRUE(frame.choose);
    frame.choose(SYSTEM_CMD_CLOSE);
    ASSERT_TRUE(PumpUntil([&] { return window->Closed(); }));
}

TEST_F(MainWindowTest, ClientInputReachesThePanelsAndEscapeNeverCloses) {
    Start();
    // The layout is asked for the panel's place, so the point stays inside it if the layout
    // changes.
    const RECT movie = window->Owner()->GetEntryRect(PANEL_SLOT_MOVIE);
    plat::MouseEvent e;
    e.area = HitArea::Client;
    e.x = movie.left + 5;
    e.y = movie.top + 5;
    e.input = plat::MouseInput::Press;
    e.button = plat::MouseButton::Left;
    // The owner names the panel at the point, and the commands are then awaited on that very
    // panel.
    _KOV_SPanelEntry* hit = window->Owner()->HitTest(e.x, e.y);
    ASSERT_NE(hit, nullptr);
    auto* panel = static_cast<TestPanel*>(hit->panel);
    EXPECT_TRUE(window->OnMouse(e));
    ASSERT_TRUE(panel->WaitFor(PANEL_CMD_LBUTTONDOWN));
    e.input = plat::MouseInput::Wheel;
    e.wheelDelta = -120;
    window->OnMouse(e);
    ASSERT_TRUE(panel->WaitFor(PANEL_CMD_MOUSEWHEEL));
    for (const Received& r : panel->ReceivedCommands()) {
        if (r.command == PANEL_CMD_MOUSEWHEEL) {
            // A wheel delta of -120 arrives as -4, one step for 30 units, in the upper half of the
            // parameter. The cast to 16 bits brings the sign back; without it 0xFFFC would read as
            // 65532.
            EXPECT_EQ(static_cast<int16_t>(r.wParam >> 16), -4);
        }
    }
    window->OnKeyDown(plat::VK_ESCAPE);
    window->OnKeyDown(plat::VK_RETURN);
    EXPECT_FALSE(window->Closed());
}

// The owner sends to the window (here the map's new place after a swap) while
// the window hands it input: neither waits for the other.
TEST_F(MainWindowTest, InputDoesNotWaitForAnOwnerThatWaitsForTheWindow) {
    Start();
    // Start-up messages are worked off first, so that what follows concerns the swap and the
    // input.
    DrainMainLoop();
    const RECT meter = window->Owner()->GetEntryRect(PANEL_SLOT_SPEED_METER);
    diag::Capture log(LogLevel::Warning);
    // The swap has the owner send the map's new place to the window. The main loop does not run
    // until the PumpUntil below, so that send may be pending while OnMouse is called on this
    // thread.
    window->Owner()->PostOwnerCommand(OWNER_CMD_MAP_MODE, MAP_MODE_ONLINE, 0);
    window->Owner()->PostOwnerCommand(OWNER_CMD_SWAP_MOVIE_MAP, 0, 0);
    plat::MouseEvent e;
    e.area = HitArea::Client;
    e.x = meter.left + 5;
    e.y = meter.top + 5;
    e.button = plat::MouseButton::Left;
    for (auto input : {plat::MouseInput::Move, plat::MouseInput::Press, plat::MouseInput::Release}) {
        e.input = input;
        EXPECT_TRUE(window->OnMouse(e));
    }
    // The release was sent last, so the move and the press are expected to be there by now. The
    // exact counts show that none was lost or doubled.
    ASSERT_TRUE(PumpUntil([&] { return Panel(PANEL_SLOT_SPEED_METER)->Count(PANEL_CMD_LBUTTONUP) == 1; }));
    EXPECT_EQ(Panel(PANEL_SLOT_SPEED_METER)->Count(PANEL_CMD_MOUSEMOVE), 1u);
    EXPECT_EQ(Panel(PANEL_SLOT_SPEED_METER)->Count(PANEL_CMD_LBUTTONDOWN), 1u);
    EXPECT_EQ(window->Owner()->IsSwapped(), 1);
    // Two threads waiting for each other would end in a timeout and not in a hang, so the log is
    // where it would show.
    EXPECT_FALSE(log.Contains("timed out")) << log.Text();
}

// A send from another thread that the main loop does not run in time is
// reported, and still runs later.
TEST_F(MainWindowTest, ASendToTheWindowThatTimesOutLeavesAWarning) {
    Start();
    DrainMainLoop();
    diag::Capture log(LogLevel::Warning);
    uint32_t sender = 0;
    // The main thread sits in join() and cannot run its loop, so the 10 ms are certain to pass.
    // The join also makes the thread id written inside readable here.
    std::thread([&] {
        sender = plat::CurrentThreadId();
        EXPECT_EQ(SendToMainWindow(window->Target(), MAIN_MSG_MOVE_MAP_VIEW, PackPoint(3, 4), 0, 10), 0);
    }).join();
    EXPECT_TRUE(log.Contains("message " + std::to_string(static_cast<int>(MAIN_MSG_MOVE_MAP_VIEW)) +
                             " to the window not handled within 10 ms; thread " + std::to_string(sender)))
        << log.Text();
    // The message stayed queued after its sender gave up: once the loop runs, the packed 3, 4
    // arrives as a move of the map.
    EXPECT_TRUE(PumpUntil([&] { return frame.Has("map move 3,4"); }));
}

// --- drops ---

class MainWindowDrop : public MainWindowTest {
protected:
    void SetUp() override {
        // The base class must come first: it points the settings at the test's folder, which
        // Start() then uses.
        MainWindowTest::SetUp();
        Start();
    }
    void Drop(const std::vector<std::filesystem::path>& items) {
        std::vector<std::string> paths;
        for (const auto& p : items) paths.push_back(p.string());
        window->OnDrop(paths, 0);
    }
    // The path the menu bar got with a drop command; the test frees it.
    std::wstring TakeDropped(PanelCmd command) {
        EXPECT_TRUE(Panel(PANEL_SLOT_MENU_BAR)->WaitFor(command));
        for (const Received& r : Panel(PANEL_SLOT_MENU_BAR)->ReceivedCommands())
            if (r.command == command && command != PANEL_CMD_DROP_FILES) {
                // Folder and drive drops carry an allocated wide string whose ownership passes to
                // the receiver. The recorded pointer is dead after the free and must not be read
                // again.
                auto* p = reinterpret_cast<wchar_t*>(r.wParam);
                std::wstring text(p);
                std::free(p);
                return text;
            }
        // A drop of loose files ends here by design, since its paths lie in the list folders and
        // not in the command.
        return {};
    }
    // The message that a scan's progress display closed is what makes the window ready for the
    // next drop.
    void ScanEnded() { Message(MAIN_MSG_PROGRESS_CLOSE); }
    TempFolder data;
};

TEST_F(MainWindowDrop, LooseFilesGoToTheirListsByExtensionWhateverItsCaseAndKeepTheirNames) {
    const auto dir = data.Path();
    for (const char* name : {"a.Mp4", "b.log", "c.TXT", "d.avi", "noext", "sub/e.MP4"}) Touch(dir / name);
    // Five of the six files are dropped. Mp4 goes to NORMAL, log and TXT go to LOG, and avi and
    // the name without an extension go nowhere; sub/e.MP4 was not dropped and must not turn up.
    Drop({dir / "a.Mp4", dir / "b.log", dir / "c.TXT", dir / "d.avi", dir / "noext"});
    EXPECT_TRUE(Panel(PANEL_SLOT_MENU_BAR)->WaitFor(PANEL_CMD_DROP_FILES));
    EXPECT_EQ(Listed(L"NORMAL"), std::vector<std::wstring>{Wide(dir / "a.Mp4")});
    EXPECT_EQ(Listed(L"LOG"), (std::vector<std::wstring>{Wide(dir / "b.log"), Wide(dir / "c.TXT")}));
    // The window stays busy after handing the files over, until it hears that the scan has ended.
    EXPECT_TRUE(window->DropBusy());
}

TEST_F(MainWindowDrop, AFolderOfLooseFilesGivesItsOwnFilesNotItsSubfolders) {
    const auto dir = data.Path() / "loose";
    for (const char* name : {"x.mp4", "trip/y.mp4", "notes/z.log"}) Touch(dir / name);
    // Of the three files only x.mp4 lies directly in the folder; y.mp4 and z.log have known
    // extensions too and are left out for their depth alone.
    Drop({dir});
    EXPECT_TRUE(Panel(PANEL_SLOT_MENU_BAR)->WaitFor(PANEL_CMD_DROP_FILES));
    EXPECT_EQ(Listed(L"NORMAL"), std::vector<std::wstring>{Wide(dir / "x.mp4")});
    EXPECT_TRUE(Listed(L"LOG").empty());
}

TEST_F(MainWindowDrop, ARecorderFolderIsHandedOverWhole) {
    const auto dir = data.Path() / "card";
    for (const char* sub : {"NORMAL", "EVGS", "EVSW", "LOG"}) std::filesystem::create_directories(dir / sub);
    // Joining an empty name adds a trailing separator, and the path handed over is expected to
    // keep it.
    Drop({dir / ""});
    EXPECT_EQ(TakeDropped(PANEL_CMD_DROP_FOLDER), Wide(dir / ""));
}

// A card or backup that lacks some of the recorder's folders is still a card:
// read as loose files it would show nothing of what its folders hold.
class MainWindowPartialCardDrop : public MainWindowDrop,
                                  public ::testing::WithParamInterface<std::vector<const char*>> {};

TEST_P(MainWindowPartialCardDrop, IsHandedOverWhole) {
    const auto dir = data.Path() / "card";
    std::filesystem::create_directories(dir);
    // The folders hold a movie one level down, just where a loose drop would not look.
    for (const char* sub : GetParam()) Touch(dir / sub / "A0001_20261208083000.mp4");
    Drop({dir});
    EXPECT_EQ(TakeDropped(PANEL_CMD_DROP_FOLDER), Wide(dir));
}

// The first four lists each leave out one of the four folders. The last two keep a single one, so
// NORMAL or LOG alone is enough to make it a card.
INSTANTIATE_TEST_SUITE_P(EachFolderMissing, MainWindowPartialCardDrop,
                         ::testing::Values(std::vector<const char*>{"NORMAL", "EVSW", "LOG"},
                                           std::vector<const char*>{"NORMAL", "EVGS", "LOG"},
                                           std::vector<const char*>{"NORMAL", "EVGS", "EVSW"},
                                           std::vector<const char*>{"EVGS", "EVSW", "LOG"},
                                           std::vector<const char*>{"NORMAL"}, std::vector<const char*>{"LOG"}));

TEST_F(MainWindowDrop, ACardRootIsHandedOverAsADrive) {
    // The device gets the path with links resolved, while the drop uses the folder's path as it
    // stands; the two differ when the temporary folder is reached through a link.
    FakeCardDevice device(std::filesystem::canonical(data.Path()).string(), true, true);
    // SetUp already started a window without this device. It goes first, before the panels it was
    // built with are replaced.
    window.reset();
    panels = PanelSet{};
    // Still true from the first window; left so, the wait below would end before the new one is
    // shown.
    frame.shown = false;
    window = std::make_unique<KOV_CMainWindow>(&frame, panels.Factories(), nullptr, device);
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(PumpUntil([&] { return frame.shown; }));
    Drop({data.Path()});
    EXPECT_EQ(TakeDropped(PANEL_CMD_DROP_DRIVE), Wide(data.Path()));
}

TEST_F(MainWindowDrop, AMixOfACardRootAndAFileIsLooseFiles) {
    Touch(data.Path() / "root.mp4");
    Touch(data.Path() / "other" / "f.log");
    // The folder brings in its own root.mp4, while f.log, which lies deeper, is listed because it
    // was dropped by itself.
    Drop({data.Path(), data.Path() / "other" / "f.log"});
    EXPECT_TRUE(Panel(PANEL_SLOT_MENU_BAR)->WaitFor(PANEL_CMD_DROP_FILES));
    EXPECT_EQ(Listed(L"NORMAL"), std::vector<std::wstring>{Wide(data.Path() / "root.mp4")});
    EXPECT_EQ(Listed(L"LOG"), std::vector<std::wstring>{Wide(data.Path() / "other" / "f.log")});
}

TEST_F(MainWindowDrop, ASecondDropWaitsForTheFirstScanAndARefusedDropBlocksNothing) {
    diag::Capture log;
    Touch(data.Path() / "a.mp4");
    Touch(data.Path() / "b.mp4");
    Touch(data.Path() / "c.doc");
    Drop({data.Path() / "c.doc"});  // nothing to scan
    EXPECT_FALSE(window->DropBusy());
    EXPECT_TRUE(log.Contains("no movie or log"));
    // Taken although a drop came just before: the refused one left nothing to wait for.
    Drop({data.Path() / "a.mp4"});
    EXPECT_TRUE(window->DropBusy());
    // Turned away while a.mp4 is still being read; the same file is accepted after the scan has
    // ended.
    Drop({data.Path() / "b.mp4"});
    EXPECT_TRUE(log.Contains("still being read"));
    ScanEnded();
    EXPECT_FALSE(window->DropBusy());
    Drop({data.Path() / "b.mp4"});
    // The first command came from a.mp4, so a second one shows that the repeated drop of b.mp4 got
    // through.
    EXPECT_TRUE(Panel(PANEL_SLOT_MENU_BAR)->WaitFor(PANEL_CMD_DROP_FILES, 2));
}

TEST_F(MainWindowDrop, APathOverTheLimitIsRefusedNeverCut) {
    diag::Capture log;
    std::filesystem::path deep = data.Path();
    while (deep.string().size() < MAX_PATH + 10) deep /= "abcdefghijklmnopqrstuvwxyz";
    // The loop above added 27 characters a round until the folder alone was past the limit, so the
    // file's path is longer still.
    Touch(deep / "long.mp4");
    Touch(data.Path() / "short.mp4");
    Drop({deep / "long.mp4", data.Path() / "short.mp4"});
    // One refused path does not stop the rest of the drop: the short one is listed, and no
    // shortened form of the long one appears.
    EXPECT_EQ(Listed(L"NORMAL"), std::vector<std::wstring>{Wide(data.Path() / "short.mp4")});
    EXPECT_TRUE(log.Contains("refused"));
}

// --- card removal ---

TEST_F(MainWindowTest, RemovingTheSourceCardTellsThePanelsAndDisablesItsTools) {
    Start();
    // The source lies below the mount point removed later, so the window has to compare folders
    // and not whole paths.
    ASSERT_TRUE(TellSource(L"/card/root"));
    Message(MAIN_MSG_ENABLE_STILL_PICTURE, 1);
    Message(MAIN_MSG_ENABLE_TOOL_MENUS, 1);
    // Another drive leaves the source and its tools as they were.
    window->OnDriveRemoved("/other");
    EXPECT_EQ(window->Menus().IsEnabled(MENU_ID_STILL_PICTURE), 1);
    window->OnDriveRemoved("/card");
    EXPECT_TRUE(Panel(PANEL_SLOT_CALENDAR)->WaitFor(PANEL_CMD_DRIVE_REMOVED));
    EXPECT_EQ(window->Source(), L"") << "a removed card is no tool's card any more";
    EXPECT_EQ(window->Menus().IsEnabled(MENU_ID_STILL_PICTURE), 0);
    EXPECT_EQ(window->Menus().IsEnabled(MENU_ID_BACKUP), 0);
    // Formatting stays on offer, since it does not depend on the source that was removed.
    EXPECT_EQ(window->Menus().IsEnabled(MENU_ID_SD_FORMAT), 1);
    // The menu's own state and the frame's row must agree, so both are checked.
    EXPECT_FALSE(frame.menuEnabled[MENU_ID_BACKUP]);
    // A scan that still ends well does not bring them back; the next scan may.
    Message(MAIN_MSG_ENABLE_TOOL_MENUS, 1);
    EXPECT_EQ(window->Menus().IsEnabled(MENU_ID_BACKUP), 0);
    // Announces a new scan, which lifts the block the removal left; the same enabling message then
    // works again.
    Message(MAIN_MSG_PROGRESS_DIALOG, 1, 0);
    Message(MAIN_MSG_ENABLE_TOOL_MENUS, 1);
    EXPECT_EQ(window->Menus().IsEnabled(MENU_ID_BACKUP), 1);
}

// --- shut-down ---

TEST_F(MainWindowTest, ClosingStopsPanelsUnmountsTheLogImageAndSavesThePlacement) {
    // A card with a formatted log image mounted as "0:".
    TempFolder card;
    std::filesystem::create_directories(card.Path() / "LOG");
    {
        std::ofstream image(card.Path() / "LOG" / "log_system_file.bin", std::ios::binary);
        // Writing one byte at position 8388607 makes a file of exactly 8 MiB without writing the
        // rest. The inner block closes the stream, so the file is complete before it is mounted.
        image.seekp(8 * 1024 * 1024 - 1);
        image.put('\0');
    }
    ASSERT_EQ(MountLogImage(Wide(card.Path()).c_str()), '0');
    // Succeeds while the image is mounted. The same call returning 0 further down therefore serves
    // as the sign that closing unmounted it.
    ASSERT_EQ(FormatLogImage(), 1);
    Start();
    // Changed after the start, so the values found at the end can only come from what the frame
    // reported at closing.
    frame.placement.normal = {100, 50, 100 + 1300, 50 + 800};
    frame.placement.maximized = true;
    window->OnCloseRequest();
    EXPECT_TRUE(window->Closed());
    EXPECT_EQ(window->Owner(), nullptr);
    // The popup is taken down before the frame itself.
    EXPECT_LT(frame.IndexOf("popup destroy"), frame.IndexOf("destroy"));
    EXPECT_EQ(FormatLogImage(), 0) << "volume 0: is still registered";
    // A fresh object reads the stored file, which proves that the values were written and not just
    // kept in the global settings.
    KOV_CSettingValue stored;
    stored.InitPath();
    stored.Load();
    EXPECT_EQ(stored.Values().WindowPosX, 100);
    EXPECT_EQ(stored.Values().WindowPosW, 1300);
    EXPECT_EQ(stored.Values().WindowPosH, 800);
    EXPECT_EQ(stored.Values().WindowMaximized, 1);
}

// Settings that cannot be written are lost with the run: the user is told
// once, with the folder, while the window still stands.
TEST_F(MainWindowTest, SettingsThatCannotBeSavedAreToldOnceWithTheirFolder) {
    // A plain file stands where the settings folder should be, so no folder can be made below it.
    // This fails for any user, unlike missing permissions, which do not stop root.
    const std::filesystem::path notAFolder = config.Path() / "file";
    WriteFile(notAFolder, "not a folder");
    ::setenv("XDG_CONFIG_HOME", notAFolder.c_str(), 1);
    Start();
    std::vector<plat::MessageBoxRequest> boxes;
    bool destroyedBeforeTheBox = false;
    // Answers in place of the user and notes, at that moment, whether the frame had already been
    // destroyed.
    plat::SetMessageBoxAnswerer([&](const plat::MessageBoxRequest& r) {
        destroyedBeforeTheBox = frame.Has("destroy");
        boxes.push_back(r);
        return plat::IDOK;
    });
    window->OnCloseRequest();
    // A later failure of the same run is not told again.
    EXPECT_FALSE(g_SettingValue.Save());
    std::wstring folder;
    // False means that there is no failure left to report, although the save just above failed
    // again.
    EXPECT_FALSE(g_SettingValue.TakeSaveFailure(&folder));
    // The answerer refers to local variables of this test, so it must be taken out before they go.
    plat::SetMessageBoxAnswerer(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    std::string text;
    plat::WideToUtf8(GetUiTextWith(UI_TEXT_SETTINGS_NOT_SAVED, Wide(notAFolder / "Orvanta" / "Travisk")), text);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].type, plat::MB_ICONWARNING);
    EXPECT_FALSE(destroyedBeforeTheBox);
    EXPECT_TRUE(window->Closed());
}

TEST_F(MainWindowTest, ExitMenuRowClosesTheWindow) {
    Start();
    Message(MAIN_MSG_MAIN_MENU, static_cast<WPARAM>(PackPoint(30, 40)));
    ASSERT_TRUE(frame.Has("menu 30,40"));
    // Picks the row as a user would. The close may come through the main loop, so the loop is run
    // until the window reports it.
    frame.choose(MENU_ID_EXIT);
    ASSERT_TRUE(PumpUntil([&] { return window->Closed(); }));
}

}  // namespace
