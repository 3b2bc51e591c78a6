#include "shell/fixture.h"

#include "runtime/diagLog.h"
#include "testSupport.h"

#include <thread>

using namespace shelltest;

namespace {

COLORREF FrameColour() { return g_SkinColours[1].colour & 0xFFFFFF; }

// Composes and reads the window back through a saved PNG.
plat::DecodedPng ComposeToPng(KOV_CPanelOwner& owner, const TempFolder& folder) {
    _KOV_SPicHandle* window = owner.Compose();
    EXPECT_NE(window, nullptr);
    const std::string path = (folder.Path() / "window.png").string();
    EXPECT_TRUE(SaveWindowPng(window, path));
    const std::string bytes = ReadFile(path);
    plat::DecodedPng png;
    EXPECT_TRUE(plat::DecodePng(bytes.data(), bytes.size(), png));
    return png;
}

TEST_F(OwnerTest, ReferenceCompositionByPixelProbes) {
    Make(1152, 720);
    TempFolder folder;
    const plat::DecodedPng png = ComposeToPng(*owner, folder);
    ASSERT_EQ(png.width, 1152);
    ASSERT_EQ(png.height, 720);
    struct Probe {
        int x, y;
        COLORREF colour;
        const char* what;
    } probes[] = {
        {5, 400, FrameColour(), "left edge"},       {600, 715, FrameColour(), "bottom edge"},
        {1147, 300, FrameColour(), "right edge"},   {278, 300, FrameColour(), "column separator"},
        {100, 441, FrameColour(), "list/map band"}, {1146, 600, FrameColour(), "right of the information row"},
        {20, 45, SlotColour(4), "menu bar"},        {20, 100, SlotColour(2), "calendar"},
        {20, 300, SlotColour(5), "media list"},     {20, 500, SlotColour(13), "placeholder"},
        {300, 600, SlotColour(11), "speed meter"},  {600, 600, SlotColour(10), "information"},
        {800, 600, SlotColour(8), "G graph"},       {300, 530, SlotColour(6), "movie control"},
        {300, 100, SlotColour(3), "overlap over the movie"},
        {1100, 250, SlotColour(7), "detail over the overlap"},
    };
    for (const auto& p : probes) EXPECT_EQ(PngPixel(png, p.x, p.y), p.colour) << p.what;
}

TEST_F(OwnerTest, KeyColourLetsTheLayerBelowShowAndSkipFlagLeavesAPanelOut) {
    Make(1152, 720);
    Panel(3)->SetHole(true);
    owner->RequestRedrawAll();
    TempFolder folder;
    plat::DecodedPng png = ComposeToPng(*owner, folder);
    const COLORREF key = g_SkinColours[0].colour & 0xFFFFFF;
    EXPECT_EQ(PngPixel(png, 700, 280), key) << "opaque copy keeps the key colour";
    owner->SetDrawFlags(3, DRAW_FLAG_KEY_COLOUR);
    owner->RequestRedraw(PANEL_ID_MOVIE_OVERLAP);
    png = ComposeToPng(*owner, folder);
    EXPECT_EQ(PngPixel(png, 700, 280), SlotColour(0)) << "movie through the hole";
    EXPECT_EQ(PngPixel(png, 300, 50), SlotColour(3)) << "overlap outside its hole";
    owner->SetDrawFlags(8, DRAW_FLAG_SKIP);
    owner->SetDrawFlags(9, DRAW_FLAG_SKIP);
    owner->RequestRedrawAll();
    png = ComposeToPng(*owner, folder);
    EXPECT_EQ(PngPixel(png, 800, 600), SlotColour(8)) << "what was there stays";
}

TEST_F(OwnerTest, APanelWithoutPictureCostsOnlyItsOwnPlace) {
    panels.faults[0] = PanelFault::ThrowOnPicture;
    Make(1152, 720);
    diag::Capture log;
    TempFolder folder;
    const plat::DecodedPng png = ComposeToPng(*owner, folder);
    EXPECT_EQ(PngPixel(png, 600, 600), SlotColour(10));
    EXPECT_EQ(PngPixel(png, 300, 100), SlotColour(3));
    EXPECT_TRUE(log.Contains("not composed"));
}

TEST_F(OwnerTest, ManyRedrawRequestsFromPanelThreadsCostOnePaint) {
    Make(1152, 720);
    owner->Compose();
    const int before = host.invalidates.load();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) owner->RequestRedraw(t % 2 ? PANEL_ID_MOVIE : PANEL_ID_ACC_GRAPH);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(host.invalidates.load(), before + 1);
    EXPECT_LE(owner->RequestRedraw(PANEL_ID_MOVIE), 3);  // bounded while nobody paints
    owner->Compose();
    owner->RequestRedraw(PANEL_ID_MOVIE);
    EXPECT_EQ(host.invalidates.load(), before + 2);
}

TEST_F(OwnerTest, EmptyQueueComposesNothingNew) {
    Make(1152, 720);
    owner->Compose();
    Panel(10)->SetHole(true);  // drawn, but nobody asked for a redraw
    TempFolder folder;
    const plat::DecodedPng png = ComposeToPng(*owner, folder);
    EXPECT_EQ(PngPixel(png, 614, 633), SlotColour(10));
}

}  // namespace
