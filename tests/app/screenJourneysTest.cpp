// What the window shows on the X server, read back with a capture of the
// window: the composed picture pixel for pixel, and a movie's own colours,
// the one that once keyed the map in included.
#include "playJourney.h"

#include "shell/panelCommand.h"

#include <gtest/gtest.h>

namespace apptest {
namespace {

using ScreenJourney = PlayJourney;

// Pixels of r that are exactly #FF00FF.
int MagentaPixels(const plat::DecodedPng& picture, const Rect& r) {
    int count = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, picture.height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, picture.width); ++x) {
            const unsigned char* p = &picture.rows[(size_t(y) * picture.width + x) * picture.channels];
            count += p[0] == 0xFF && p[1] == 0x00 && p[2] == 0xFF;
        }
    return count;
}

// The sample card at a few moments: nothing the window shows differs from
// what the panels composed.
TEST_F(ScreenJourney, TheScreenShowsTheComposedWindowPixelForPixel) {
    EXPECT_EQ(ScreenMatchesDump("0-empty"), 0);
    ASSERT_NO_FATAL_FAILURE(ShowThumbnail());
    EXPECT_EQ(ScreenMatchesDump("1-thumbnail"), 0);
    ASSERT_NO_FATAL_FAILURE(PlayShown(kRunMs));
    UntilPanelsShowFrameAfter(-1);
    At("click", "control pause");
    ASSERT_TRUE(app->Until([&] { return Number(Fields(), "pause") == 0; })) << app->Send("state");
    EXPECT_EQ(ScreenMatchesDump("2-paused"), 0);
}

// A movie whose pictures hold a block of exactly #FF00FF (grey around it):
// the block shows in that colour in the thumbnail's still and in the movie
// panel, on screen as in the composed picture.
TEST_F(ScreenJourney, AMovieHoldingTheOldKeyColourShowsItOnScreen) {
    std::filesystem::path keyedCard;
    ASSERT_NO_FATAL_FAILURE(keyedCard = CardOfOneMovie("keyed-card", {"--size", "320x240", "--picture", "keyed"}));
    ASSERT_NO_FATAL_FAILURE(ShowThumbnail(5, keyedCard));
    const Rect thumbnail = PanelRect(PANEL_SLOT_THUMBNAIL);
    EXPECT_EQ(ScreenMatchesDump("2-thumbnail"), 0);
    const plat::DecodedPng still = Capture();
    // The still is a quarter of the picture at most; its middle half is the block.
    EXPECT_GT(MagentaPixels(still, thumbnail), 100) << "the still's block";

    ASSERT_NO_FATAL_FAILURE(PlayShown(60000));
    const Rect movieRect = PanelRect(PANEL_SLOT_MOVIE);
    At("click", "control pause");
    ASSERT_TRUE(app->Until([&] { return Number(Fields(), "pause") == 0; })) << app->Send("state");
    EXPECT_EQ(ScreenMatchesDump("3-paused"), 0);
    const plat::DecodedPng shown = Capture();
    // The block fills the middle half of the picture, letterboxed in the panel.
    const int panelPixels = (movieRect.right - movieRect.left) * (movieRect.bottom - movieRect.top);
    EXPECT_GT(MagentaPixels(shown, movieRect), panelPixels / 8) << "the movie's block";
}

// The map as the main view in full screen: where it lies the screen shows
// the page (the stand-in paints it #2468AC) and a real click there reaches
// the page; the floating movie and the control bar stay drawn over it, as
// composed.
TEST_F(ScreenJourney, ThePopupMapShowsThePageAndTakesItsClicks) {
    AnsweringProxy proxy;
    ASSERT_NO_FATAL_FAILURE(StartWithStandinMap(proxy));
    // The map shows once a picture with a position is shown.
    ASSERT_NO_FATAL_FAILURE(PlayRun());
    UntilPanelsShowFrameAfter(-1);
    ASSERT_TRUE(app->Until([&] { return Number(Fields(), "map") == 0; })) << "the map online: " << app->Send("state");
    ASSERT_TRUE(app->Ok("owner " + std::to_string(static_cast<int>(OWNER_CMD_SWAP_MOVIE_MAP))));
    ASSERT_TRUE(app->Ok("owner " + std::to_string(static_cast<int>(OWNER_CMD_FULL_SCREEN)) + " 1"));
    // Without a window manager the window keeps its size: the map fills it.
    const plat::DecodedPng window = Capture();
    ASSERT_GT(window.width, 0);
    ASSERT_TRUE(app->Until([&] {
        const Rect map = PanelRect(PANEL_SLOT_MAP);
        return map.left == 0 && map.top == 0 && map.right == window.width && map.bottom == window.height;
    })) << "the map fills the window";
    const Rect floating = PanelRect(PANEL_SLOT_MOVIE), control = PanelRect(PANEL_SLOT_MOVIE_CONTROL),
               bar = PanelRect(PANEL_SLOT_MINI_SCREEN_BAR);
    ASSERT_FALSE(floating.Empty());
    // A point of the map far from the floating movie and the control bar.
    const int x = floating.left > window.width / 2 ? 100 : window.width - 100, y = window.height / 2;
    auto pageColour = [&] {
        const plat::DecodedPng shown = Capture();
        if (shown.width != window.width || shown.height != window.height) return false;
        const unsigned char* p = &shown.rows[(size_t(y) * shown.width + x) * shown.channels];
        return p[0] == 0xAC && p[1] == 0x68 && p[2] == 0x24;
    };
    EXPECT_TRUE(app->Until(pageColour)) << "the page shows where the map is";
    // The floating movie, its bar and the control bar over the map show as composed.
    EXPECT_EQ(ScreenMatchesDump("popup-map", {floating, control, bar}), 0);
    ASSERT_TRUE(RealClick(x, y));
    std::string clicks;
    EXPECT_TRUE(app->Until([&] {
        clicks = app->Send("map-eval JSON.stringify(window.standinClicks || [])");
        return clicks.find("[[") != std::string::npos;
    })) << "the click reached the page: "
        << clicks;
}

}  // namespace
}  // namespace apptest
