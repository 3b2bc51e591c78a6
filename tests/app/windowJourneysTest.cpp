// Full screen, swapping movie and map, the sub view and a maximised window
// through the whole program under a window manager: after each step what the
// window manager says of the window (_NET_WM_STATE) and what the screen shows
// of it (an X capture), beside the program's own dump.
#include "journey.h"

#include "recording/recCalendar.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <vector>

namespace apptest {
namespace {

constexpr uint32_t kMapPageColour = 0x2468AC;  // tests/data/map/standinMaps.js
constexpr int kScreenW = 1600;                 // tests/ownDisplay's screen
constexpr int kScreenH = 1000;

// An X capture of a window (xwd), its pixels as 0xRRGGBB.
struct WindowCapture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

uint32_t BigEndian32(const std::string& bytes, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads an XWD file of 32-bit pixels with 8-bit red, green and blue.
bool ReadXwd(const std::string& bytes, WindowCapture* capture) {
    if (bytes.size() < 100) return false;
    auto field = [&](int i) { return BigEndian32(bytes, 4 * static_cast<size_t>(i)); };
    const uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
    const uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
    if (bitsPerPixel != 32 || field(14) != 0xFF0000 || field(15) != 0xFF00 || field(16) != 0xFF) return false;
    const size_t start = headerSize + static_cast<size_t>(colours) * 12;
    if (width == 0 || height == 0 || bytes.size() < start + static_cast<size_t>(bytesPerLine) * height) return false;
    capture->width = static_cast<int>(width);
    capture->height = static_cast<int>(height);
    capture->pixels.resize(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = start + static_cast<size_t>(y) * bytesPerLine + 4 * static_cast<size_t>(x);
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
            const uint32_t pixel = byteOrder == 0
                                       ? uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]
                                       : BigEndian32(bytes, at);
            capture->pixels[static_cast<size_t>(y) * width + x] = pixel & 0xFFFFFF;
        }
    return true;
}

uint32_t DumpPixel(const plat::DecodedPng& dump, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * dump.width + x) * dump.channels;
    return uint32_t(dump.rows[at + 2]) << 16 | uint32_t(dump.rows[at + 1]) << 8 | dump.rows[at];  // B, G, R
}

// The share (0 to 1) of r's pixels that the screen shows as the program composed them.
double ShownAsComposed(const WindowCapture& capture, const plat::DecodedPng& dump, const Rect& r) {
    if (capture.width != dump.width || capture.height != dump.height || r.Empty()) return 0;
    int same = 0, all = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, capture.height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, capture.width); ++x, ++all)
            same += capture.At(x, y) == DumpPixel(dump, x, y);
    return all ? double(same) / all : 0;
}

// The share of r's pixels that the screen shows in one colour (1 for an
// empty r).
double ColourShown(const WindowCapture& capture, const Rect& r, uint32_t colour) {
    int same = 0, all = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, capture.height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, capture.width); ++x, ++all)
            same += capture.At(x, y) == colour;
    return all ? double(same) / all : 1;
}

bool Holds(const std::string& state, const std::string& atom) { return state.find(atom) != std::string::npos; }

// What one step shows: the program's dump, the screen's capture of the
// window and the window manager's state of it.
struct WindowLook {
    plat::DecodedPng dump;
    WindowCapture capture;
    std::string state;
};

class WindowJourney : public Journey {
protected:
    void SetUp() override {
        if (ShellOutput("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") == std::string::npos)
            GTEST_SKIP() << "needs a window manager on the display (tests/ownDisplay --window-manager)";
        ASSERT_GT(proxy.Port(), 0);
        ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
        ::setenv(
            "TRAVISK_MAP_SCRIPT",
            ("file://" + std::string(std::getenv("TRAVISK_SOURCE_DIR")) + "/tests/data/map/standinMaps.js").c_str(), 1);
        Journey::SetUp();
        ::unsetenv("http_proxy");
        ::unsetenv("TRAVISK_MAP_SCRIPT");
        if (HasFatalFailure()) return;
        // A recording with positions enables the map; paused, every step's
        // picture holds still.
        OpenCard(Dump("0-start"));
        if (HasFatalFailure()) return;
        ASSERT_TRUE(app->Ok("play " + std::to_string(REC_LIST_NORMAL) + " 0"));
        ASSERT_TRUE(app->Until([&] { return app->StateField("map") == "0"; })) << "the map never went online";
        At("click", "control pause");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(app->Until([&] { return app->StateField("play") != "0"; })) << app->Send("state");
        ASSERT_TRUE(app->Until([&] { return !(window = MainWindow()).empty(); })) << "no main window on the display";
    }

    // The program's visible window of at least the least size.
    std::string MainWindow() {
        std::istringstream ids(
            ShellOutput("xdotool search --onlyvisible --pid " + std::to_string(app->Pid()) + " 2>/dev/null"));
        for (std::string id; ids >> id;) {
            std::istringstream size(
                ShellOutput("xdotool getwindowgeometry --shell " + id + " | grep -E 'WIDTH|HEIGHT'"));
            int width = 0, height = 0;
            for (std::string line; size >> line;) {
                if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
                if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
            }
            if (width >= 1152 && height >= 720) return id;
        }
        return {};
    }
    std::string State() { return ShellOutput("xprop -id " + window + " _NET_WM_STATE"); }
    // Waits until the window manager's state of the window holds atom (or not).
    bool UntilState(const std::string& atom, bool held) {
        return app->Until([&] { return Holds(State(), atom) == held; });
    }
    // The window manager tells a new state before the program has its new
    // size: a step is seen once the program's picture and the screen agree.
    // A step that must show more (shows) is seen once the screen shows it.
    WindowLook See(const std::string& name, const std::function<bool(const WindowLook&)>& shows = {}) {
        WindowLook look;
        const std::filesystem::path file = home.Path() / (name + ".xwd");
        const bool settled = app->Until([&] {
            look.dump = Dump(name);
            ShellOutput("xwd -silent -id " + window + " -out '" + file.string() + "'");
            return ReadXwd(ReadFile(file), &look.capture) && look.capture.width == look.dump.width &&
                   look.capture.height == look.dump.height && (!shows || shows(look));
        });
        EXPECT_TRUE(settled) << name << ": the screen shows the window at " << look.capture.width << "x"
                             << look.capture.height << ", the program drew " << look.dump.width << "x"
                             << look.dump.height
                             << (shows ? ", or never what the step must show (see its -screen.png)" : "");
        // Kept beside the dump: what the screen showed of the window.
        plat::PixelImage picture;
        picture.bits = reinterpret_cast<unsigned char*>(look.capture.pixels.data());
        picture.width = look.capture.width;
        picture.height = look.capture.height;
        picture.stride = look.capture.width * 4;
        picture.topDown = true;
        if (picture.width > 0) plat::EncodePngFile(picture, false, DumpFolder() / (name + "-screen.png"));
        look.state = State();
        return look;
    }
    // The screen shows the program's picture over the movie control, and a
    // page (no key colour) where the map is.
    void ExpectShown(const WindowLook& look, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_GT(ShownAsComposed(look.capture, look.dump, PanelRect(PANEL_SLOT_MOVIE_CONTROL)), 0.9);
        EXPECT_TRUE(MapPageShown(look)) << "the map's place shows no page";
    }
    // The map's place shows the map's page (drawn by its own process, a
    // moment after the window).
    bool MapPageShown(const WindowLook& look) {
        return ColourShown(look.capture, PanelRect(PANEL_SLOT_MAP), kMapPageColour) > 0.9;
    }
    // The movie's place shows a picture, not a black box.
    bool MoviePictureShown(const WindowLook& look) {
        return ColourShown(look.capture, PanelRect(PANEL_SLOT_MOVIE), 0) < 0.5;
    }
    // Full screen shows the movie alone: its picture from top to bottom and
    // bars of one colour beside it where the window's frame, title bar and
    // panels were (the control bar and a floating map stand over it).
    bool MovieFillsTheScreen(const WindowLook& look) {
        const Rect picture = MoviePicture();
        if (look.capture.width != kScreenW || look.capture.height != kScreenH || picture.top > 1 ||
            picture.bottom < kScreenH - 1 || picture.right >= kScreenW)
            return false;
        const Rect bar{picture.right + 1, 0, kScreenW, kScreenH};
        const uint32_t back = look.capture.At(bar.left, kScreenH / 2);
        return back != 0 && ColourShown(look.capture, bar, back) > 0.99;
    }
    // The movie's picture in the panel (its fit, not its slot).
    Rect MoviePicture() {
        Rect r;
        char comma;
        std::istringstream(app->StateField("picture")) >> r.left >> comma >> r.top >> comma >> r.right >> comma >>
            r.bottom;
        return r;
    }
    unsigned Shown() { return static_cast<unsigned>(std::strtoul(app->StateField("shown").c_str(), nullptr, 10)); }
    bool Covers(const Rect& r, int width, int height) {
        return r.left == 0 && r.top == 0 && r.right == width && r.bottom == height;
    }

    const std::function<bool(const WindowLook&)> mapPage = [this](const WindowLook& l) { return MapPageShown(l); };
    AnsweringProxy proxy;
    std::string window;
};

// Movie and map swap in the window; full screen floats the map over the
// movie, the sub view hides and shows it, and Escape typed on the display
// brings the window back.
TEST_F(WindowJourney, SwapFullScreenAndSubViewThenBackToTheWindow) {
    const WindowLook windowed = See("1-window", mapPage);
    EXPECT_FALSE(Holds(windowed.state, "_NET_WM_STATE_FULLSCREEN")) << windowed.state;
    EXPECT_EQ(windowed.capture.width, 1152);
    EXPECT_EQ(windowed.capture.height, 720);
    ExpectShown(windowed, "window");

    const Rect small = PanelRect(PANEL_SLOT_MAP);
    At("click", "control map");
    ASSERT_TRUE(app->Until([&] { return PanelRect(PANEL_SLOT_MOVIE).left == small.left; })) << app->Send("state");
    const WindowLook swapped =
        See("2-swapped", [&](const WindowLook& l) { return MapPageShown(l) && MoviePictureShown(l); });
    ExpectShown(swapped, "window, the map main");
    EXPECT_GT(ShownAsComposed(swapped.capture, swapped.dump, PanelRect(PANEL_SLOT_MOVIE)), 0.9) << "the small movie";
    At("click", "control map");
    ASSERT_TRUE(app->Until([&] { return PanelRect(PANEL_SLOT_MAP).left == small.left; })) << app->Send("state");

    At("click", "control full-screen");
    ASSERT_TRUE(UntilState("_NET_WM_STATE_FULLSCREEN", true)) << State();
    ASSERT_TRUE(app->Until([&] { return Covers(PanelRect(PANEL_SLOT_MOVIE), kScreenW, kScreenH); }));
    const WindowLook full =
        See("3-full-screen", [&](const WindowLook& l) { return MovieFillsTheScreen(l) && MapPageShown(l); });
    EXPECT_EQ(full.capture.width, kScreenW);
    EXPECT_EQ(full.capture.height, kScreenH);
    ExpectShown(full, "full screen, the map floating");

    const Rect floating = PanelRect(PANEL_SLOT_MAP);
    At("click", "control sub-shown");
    ASSERT_TRUE(app->Until([&] { return (Shown() & (1u << PANEL_SLOT_MAP)) == 0; })) << app->Send("state");
    const WindowLook noSub = See("4-no-sub-view");
    EXPECT_GT(ShownAsComposed(noSub.capture, noSub.dump, floating), 0.9) << "the movie shows where the map floated";

    At("click", "control sub-hidden");
    ASSERT_TRUE(app->Until([&] { return (Shown() & (1u << PANEL_SLOT_MAP)) != 0; })) << app->Send("state");
    ExpectShown(See("5-sub-view", mapPage), "the floating map is back");

    // Escape typed on the real display leaves full screen.
    ShellOutput("xdotool windowactivate --sync " + window + " key Escape");
    ASSERT_TRUE(UntilState("_NET_WM_STATE_FULLSCREEN", false)) << State();
    ASSERT_TRUE(app->Until([&] { return !Covers(PanelRect(PANEL_SLOT_MOVIE), kScreenW, kScreenH); }))
        << app->Send("state");
    const WindowLook back = See("6-window-again", mapPage);
    // Its size from before full screen: the views placed for the whole
    // screen do not hold it larger.
    EXPECT_EQ(back.capture.width, 1152);
    EXPECT_EQ(back.capture.height, 720) << ShellOutput("xprop -id " + window + " WM_NORMAL_HINTS");
    ExpectShown(back, "window again");
}

// With the map as the main view, full screen shows the map's page over the
// whole screen, the movie floating over it with its bar and the control bar
// below; Escape typed on the display brings the window back.
TEST_F(WindowJourney, FullScreenWithTheMapAsTheMainViewThenEscape) {
    const Rect small = PanelRect(PANEL_SLOT_MAP);
    const Rect main = PanelRect(PANEL_SLOT_MOVIE);
    At("click", "control map");
    ASSERT_TRUE(app->Until([&] { return PanelRect(PANEL_SLOT_MOVIE).left == small.left; })) << app->Send("state");
    At("click", "control full-screen");
    ASSERT_TRUE(UntilState("_NET_WM_STATE_FULLSCREEN", true)) << State();
    ASSERT_TRUE(app->Until([&] { return Covers(PanelRect(PANEL_SLOT_MAP), kScreenW, kScreenH); }))
        << app->Send("state");
    // Right of the floating movie and above the control bar lies only the
    // page; the floating movie shows its picture.
    const auto pageShown = [&](const WindowLook& l) {
        return ColourShown(
                   l.capture,
                   Rect{PanelRect(PANEL_SLOT_MOVIE).right, 0, kScreenW, PanelRect(PANEL_SLOT_MOVIE_CONTROL).top},
                   kMapPageColour) > 0.9 &&
               MoviePictureShown(l);
    };
    const WindowLook full = See("1-full-screen-map", pageShown);
    EXPECT_EQ(full.capture.width, kScreenW);
    EXPECT_EQ(full.capture.height, kScreenH);
    EXPECT_GT(ShownAsComposed(full.capture, full.dump, PanelRect(PANEL_SLOT_MOVIE)), 0.9) << "the floating movie";
    EXPECT_GT(ShownAsComposed(full.capture, full.dump, PanelRect(PANEL_SLOT_MINI_SCREEN_BAR)), 0.9)
        << "the floating movie's bar";
    EXPECT_GT(ShownAsComposed(full.capture, full.dump, PanelRect(PANEL_SLOT_MOVIE_CONTROL)), 0.9) << "the control bar";

    ShellOutput("xdotool windowactivate --sync " + window + " key Escape");
    ASSERT_TRUE(UntilState("_NET_WM_STATE_FULLSCREEN", false)) << State();
    ASSERT_TRUE(app->Until([&] { return !Covers(PanelRect(PANEL_SLOT_MAP), kScreenW, kScreenH); }))
        << app->Send("state");
    // The map's page fills the main area to its right edge, as the movie did.
    const Rect rightEdge{main.right - 10, main.top, main.right, main.bottom};
    const WindowLook back = See(
        "2-window-again", [&](const WindowLook& l) { return ColourShown(l.capture, rightEdge, kMapPageColour) > 0.9; });
    EXPECT_LT(back.capture.height, kScreenH) << "a window again, not the whole screen";
    EXPECT_GT(ShownAsComposed(back.capture, back.dump, PanelRect(PANEL_SLOT_MOVIE_CONTROL)), 0.9);
    EXPECT_EQ(PanelRect(PANEL_SLOT_MAP).right, main.right);

    // Swapped back, the movie has the whole main area again.
    At("click", "control map");
    ASSERT_TRUE(app->Until([&] { return PanelRect(PANEL_SLOT_MAP).left == small.left; })) << app->Send("state");
    EXPECT_EQ(PanelRect(PANEL_SLOT_MOVIE).right, main.right);
    const WindowLook unswapped = See("3-swapped-back", [&](const WindowLook& l) { return MoviePictureShown(l); });
    EXPECT_GT(ShownAsComposed(unswapped.capture, unswapped.dump, main), 0.9) << "the movie's main area";
}

// A maximised window that leaves full screen is maximised again, never
// iconified on the way; restored, it takes its normal size back.
TEST_F(WindowJourney, LeavingFullScreenOnAMaximisedWindowEndsMaximised) {
    At("click", "title maximize");
    ASSERT_TRUE(UntilState("_NET_WM_STATE_MAXIMIZED_HORZ", true)) << State();
    const WindowLook maximised = See("1-maximised", mapPage);
    EXPECT_TRUE(Holds(maximised.state, "_NET_WM_STATE_MAXIMIZED_VERT")) << maximised.state;
    ExpectShown(maximised, "maximised");

    At("click", "control full-screen");
    ASSERT_TRUE(UntilState("_NET_WM_STATE_FULLSCREEN", true)) << State();
    ASSERT_TRUE(app->Until([&] { return Covers(PanelRect(PANEL_SLOT_MOVIE), kScreenW, kScreenH); }));
    See("2-full-screen", [&](const WindowLook& l) { return MovieFillsTheScreen(l); });

    At("click", "control normal-screen");
    ASSERT_TRUE(UntilState("_NET_WM_STATE_FULLSCREEN", false)) << State();
    ASSERT_TRUE(app->Until([&] { return !Covers(PanelRect(PANEL_SLOT_MOVIE), kScreenW, kScreenH); }));
    const WindowLook again = See("3-maximised-again", mapPage);
    EXPECT_TRUE(Holds(again.state, "_NET_WM_STATE_MAXIMIZED_HORZ")) << again.state;
    EXPECT_TRUE(Holds(again.state, "_NET_WM_STATE_MAXIMIZED_VERT")) << again.state;
    EXPECT_FALSE(Holds(again.state, "_NET_WM_STATE_HIDDEN")) << "iconified: " << again.state;
    EXPECT_NE(ShellOutput("xwininfo -id " + window).find("IsViewable"), std::string::npos);
    ExpectShown(again, "maximised again");
    EXPECT_GT(ShownAsComposed(again.capture, again.dump, Rect{0, 0, again.capture.width, 36}), 0.9)
        << "the caption shows again";

    // Restored, it is neither maximised nor hidden. (Its size is the window
    // manager's: it keeps the size it had before full screen.)
    At("click", "title restore");
    ASSERT_TRUE(UntilState("_NET_WM_STATE_MAXIMIZED_HORZ", false)) << State();
    const std::string restored = State();
    EXPECT_FALSE(Holds(restored, "_NET_WM_STATE_MAXIMIZED_VERT")) << restored;
    EXPECT_FALSE(Holds(restored, "_NET_WM_STATE_HIDDEN")) << restored;
}

}  // namespace
}  // namespace apptest
