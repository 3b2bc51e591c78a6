/*
 * Checks which pixels the owner puts into the window picture, and which places it reports as
 * changed, when its panels are composed over one another. A test builds a window with Make,
 * changes what a panel draws through SetHole or its draw flags, asks for a redraw, composes, and
 * compares single pixels with the panel's own colour, the frame colour or the key colour. A hole
 * serves as a detector: the panel's middle turns to the key colour only once that panel has been
 * composed again. Tests that compare the changed area call TakeChangedArea beforehand, so that the
 * places of the first composition are not counted.
 */
#include "shell/fixture.h"

#include "runtime/diagLog.h"
#include "testSupport.h"

#include <algorithm>
#include <cstring>
#include <thread>

using namespace shelltest;

namespace {

// The mask drops the top byte of the skin entry, leaving the 24 colour bits that a pixel read back
// can be compared with.
COLORREF FrameColour() { return g_SkinColours[1].colour & 0xFFFFFF; }

// Composes and reads the window back through a saved PNG.
plat::DecodedPng ComposeToPng(KOV_CPanelOwner& owner, const TempFolder& folder) {
    _KOV_SPicHandle* window = owner.Compose();
    // EXPECT rather than ASSERT: a fatal GoogleTest assertion needs a function returning void, and
    // this one returns the picture. The tests that depend on the size check it themselves.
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
    // The size is fatal because the probes below are fixed coordinates in a 1152 x 720 picture.
    ASSERT_EQ(png.width, 1152);
    ASSERT_EQ(png.height, 720);
    // Each frame probe lies in a gap of the reference layout. The left column ends at 12 + 259 =
    // 271 and the main area starts at 285, so x = 278 is separator; the list ends at 250 + 185 =
    // 435 and the map place starts at 449, so y = 441 is the band between them.
    struct Probe {
        int x, y;
        COLORREF colour;
        const char* what;
    } probes[] = {
        {5, 400, FrameColour(), "left edge"},
        {600, 715, FrameColour(), "bottom edge"},
        {1147, 300, FrameColour(), "right edge"},
        {278, 300, FrameColour(), "column separator"},
        {100, 441, FrameColour(), "list/map band"},
        {1146, 600, FrameColour(), "right of the information row"},
        {20, 45, SlotColour(PANEL_SLOT_MENU_BAR), "menu bar"},
        {20, 100, SlotColour(PANEL_SLOT_CALENDAR), "calendar"},
        {20, 300, SlotColour(PANEL_SLOT_MEDIA_LIST), "media list"},
        {20, 500, SlotColour(PANEL_SLOT_MAP_DEFAULT), "placeholder"},
        {300, 600, SlotColour(PANEL_SLOT_SPEED_METER), "speed meter"},
        {600, 600, SlotColour(PANEL_SLOT_MOVIE_INFO), "information"},
        {800, 600, SlotColour(PANEL_SLOT_ACC_GRAPH), "G graph"},
        {300, 530, SlotColour(PANEL_SLOT_MOVIE_CONTROL), "movie control"},
        {300, 100, SlotColour(PANEL_SLOT_MOVIE_OVERLAP), "overlap over the movie"},
        {1100, 250, SlotColour(PANEL_SLOT_MOVIE_DETAIL), "detail over the overlap"},
    };
    for (const auto& p : probes) EXPECT_EQ(PngPixel(png, p.x, p.y), p.colour) << p.what;
}

TEST_F(OwnerTest, KeyColourLetsTheLayerBelowShowAndSkipFlagLeavesAPanelOut) {
    Make(1152, 720);
    // The hole lies around the overlap's middle, (712, 276), so the probe at (700, 280) falls
    // inside it and the one at (300, 50) outside.
    Panel(PANEL_SLOT_MOVIE_OVERLAP)->SetHole(true);
    owner->RequestRedrawAll();
    TempFolder folder;
    plat::DecodedPng png = ComposeToPng(*owner, folder);
    const COLORREF key = g_SkinColours[0].colour & 0xFFFFFF;
    EXPECT_EQ(PngPixel(png, 700, 280), key) << "opaque copy keeps the key colour";
    // With this flag, pixels of the key colour are left out when the overlap is laid over the
    // movie. The flag alone queues nothing, so a redraw of the overlap is requested as well.
    owner->SetDrawFlags(PANEL_SLOT_MOVIE_OVERLAP, DRAW_FLAG_KEY_COLOUR);
    owner->RequestRedraw(PANEL_ID_MOVIE_OVERLAP);
    png = ComposeToPng(*owner, folder);
    EXPECT_EQ(PngPixel(png, 700, 280), SlotColour(PANEL_SLOT_MOVIE)) << "movie through the hole";
    EXPECT_EQ(PngPixel(png, 300, 50), SlotColour(PANEL_SLOT_MOVIE_OVERLAP)) << "overlap outside its hole";
    // The graph and the plot share one place, 431 x 150 at (709, 558), so both are skipped;
    // otherwise the other one could still paint the probed pixel. The full redraw then shows that
    // composing does not blank a place whose panels are left out.
    owner->SetDrawFlags(PANEL_SLOT_ACC_GRAPH, DRAW_FLAG_SKIP);
    owner->SetDrawFlags(PANEL_SLOT_ACC_PLOT, DRAW_FLAG_SKIP);
    owner->RequestRedrawAll();
    png = ComposeToPng(*owner, folder);
    EXPECT_EQ(PngPixel(png, 800, 600), SlotColour(PANEL_SLOT_ACC_GRAPH)) << "what was there stays";
}

TEST_F(OwnerTest, APanelWithoutPictureCostsOnlyItsOwnPlace) {
    // The fault is set before Make, so the movie has no picture from the first composition on.
    panels.faults[PANEL_SLOT_MOVIE] = PanelFault::ThrowOnPicture;
    Make(1152, 720);
    diag::Capture log;
    TempFolder folder;
    const plat::DecodedPng png = ComposeToPng(*owner, folder);
    // The overlap covers the very place of the movie, so finding its colour shows that composing
    // went on past the failure to the panels above it.
    EXPECT_EQ(PngPixel(png, 600, 600), SlotColour(PANEL_SLOT_MOVIE_INFO));
    EXPECT_EQ(PngPixel(png, 300, 100), SlotColour(PANEL_SLOT_MOVIE_OVERLAP));
    EXPECT_TRUE(log.Contains("not composed"));
}

TEST_F(OwnerTest, ManyRedrawRequestsFromPanelThreadsCostOnePaint) {
    Make(1152, 720);
    owner->Compose();
    // Read after a composition has emptied the queue, so the next request is one that has to
    // invalidate the window.
    const int before = host.invalidates.load();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Odd threads ask for the movie and even ones for the G graph: 8 x 500 = 4000 requests
            // for two panels, which have to end in a single invalidate. The thread number is
            // captured by value because the loop goes on changing it.
            for (int i = 0; i < 500; ++i) owner->RequestRedraw(t % 2 ? PANEL_ID_MOVIE : PANEL_ID_ACC_GRAPH);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(host.invalidates.load(), before + 1);
    // This request must not invalidate either: the final count of before + 2 leaves room only for
    // the one after the next composition.
    EXPECT_LE(owner->RequestRedraw(PANEL_ID_MOVIE), 3);  // bounded while nobody paints
    owner->Compose();
    // Composing took the queued requests, so this one finds the queue empty and has to wake the
    // window again.
    owner->RequestRedraw(PANEL_ID_MOVIE);
    EXPECT_EQ(host.invalidates.load(), before + 2);
}

TEST_F(OwnerTest, EmptyQueueComposesNothingNew) {
    Make(1152, 720);
    owner->Compose();
    Panel(PANEL_SLOT_MOVIE_INFO)->SetHole(true);  // drawn, but nobody asked for a redraw
    TempFolder folder;
    const plat::DecodedPng png = ComposeToPng(*owner, folder);
    // (614, 633) is the middle of the information panel, 190 x 150 at (519, 558). Had the second
    // composition drawn the panel again, the key colour would be here.
    EXPECT_EQ(PngPixel(png, 614, 633), SlotColour(PANEL_SLOT_MOVIE_INFO));
}

// A panel's middle, where a test panel's hole lies.
POINT ComposeProbeMiddle(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// True only if a single rectangle of the area holds all of r; two that cover it between them do
// not count. Equal edges are enough, so a panel's own rectangle covers it, and an empty area
// covers nothing.
bool ComposeProbeCovers(const std::vector<RECT>& area, const RECT& r) {
    return std::any_of(area.begin(), area.end(), [&](const RECT& a) {
        return a.left <= r.left && a.top <= r.top && a.right >= r.right && a.bottom >= r.bottom;
    });
}

// Every panel drew something new (a hole of the key colour in its middle),
// one asked to be redrawn: the window gets that one and the panels over and
// under it, and is told exactly those places changed; the rest keeps its
// last composed picture.
TEST_F(OwnerTest, ARedrawComposesOnlyThePanelAskedForAndThoseItTouches) {
    struct Case {
        std::vector<int> ids;       // asked for together
        std::vector<int> composed;  // slots composed again (the movie's own middle lies under the overlap)
        std::vector<int> kept;      // slots whose old picture stays
    };
    // The movie's case expects the overlap among the composed slots although only the movie was
    // asked for, because the two share one place and the overlap lies on top.
    const Case cases[] = {
        {{PANEL_ID_ACC_GRAPH},
         {PANEL_SLOT_ACC_GRAPH},
         {PANEL_SLOT_CALENDAR, PANEL_SLOT_MOVIE_OVERLAP, PANEL_SLOT_MEDIA_LIST, PANEL_SLOT_MOVIE_INFO,
          PANEL_SLOT_SPEED_METER}},
        {{PANEL_ID_SPEED_METER},
         {PANEL_SLOT_SPEED_METER},
         {PANEL_SLOT_MOVIE_OVERLAP, PANEL_SLOT_ACC_GRAPH, PANEL_SLOT_MOVIE_INFO}},
        {{PANEL_ID_MOVIE},
         {PANEL_SLOT_MOVIE_OVERLAP},
         {PANEL_SLOT_CALENDAR, PANEL_SLOT_MEDIA_LIST, PANEL_SLOT_ACC_GRAPH, PANEL_SLOT_MOVIE_INFO,
          PANEL_SLOT_SPEED_METER}},
        {{PANEL_ID_ACC_GRAPH, PANEL_ID_SPEED_METER},
         {PANEL_SLOT_ACC_GRAPH, PANEL_SLOT_SPEED_METER},
         {PANEL_SLOT_CALENDAR, PANEL_SLOT_MOVIE_OVERLAP, PANEL_SLOT_MEDIA_LIST, PANEL_SLOT_MOVIE_INFO}},
    };
    const COLORREF key = g_SkinColours[SKIN_COLOUR_TRANSPARENT].colour & 0xFFFFFF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.front());
        Make(1152, 720);
        _KOV_SPicHandle* window = owner->Compose();
        // Discards the places of the first, full composition; they would make the kept panels look
        // changed.
        owner->TakeChangedArea();
        // All seven panels get a hole, those expected to stay included, so one composed by mistake
        // gives itself away.
        for (int slot : {PANEL_SLOT_MOVIE, PANEL_SLOT_CALENDAR, PANEL_SLOT_MOVIE_OVERLAP, PANEL_SLOT_MEDIA_LIST,
                         PANEL_SLOT_ACC_GRAPH, PANEL_SLOT_MOVIE_INFO, PANEL_SLOT_SPEED_METER})
            Panel(slot)->SetHole(true);
        const int invalidates = host.invalidates.load();
        owner->RequestRedraws(c.ids);
        EXPECT_EQ(host.invalidates.load(), invalidates + 1) << "one paint for all asked together";
        window = owner->Compose();
        const std::vector<RECT> changed = owner->TakeChangedArea();
        // Ids are what a redraw is asked for with, while places are kept by slot, hence the
        // conversion.
        for (int id : c.ids) EXPECT_TRUE(ComposeProbeCovers(changed, Rect(PanelIdSlot(id)))) << "asked for: " << id;
        for (int slot : c.composed) {
            const POINT m = ComposeProbeMiddle(Rect(slot));
            EXPECT_EQ(PixelAt(window, m.x, m.y), key) << "slot " << slot << " composed again";
            EXPECT_TRUE(ComposeProbeCovers(changed, Rect(slot))) << "slot " << slot << " told as changed";
        }
        for (int slot : c.kept) {
            const POINT m = ComposeProbeMiddle(Rect(slot));
            EXPECT_EQ(PixelAt(window, m.x, m.y), SlotColour(slot)) << "slot " << slot << " left as it was";
            EXPECT_FALSE(ComposeProbeCovers(changed, Rect(slot))) << "slot " << slot << " not told as changed";
        }
        // Ends this owner and its panels, so the next case starts without holes or queued redraws.
        owner.reset();
    }
}

// A paint at once is composed and put from the thread that asks for it, with
// the panels over and under its places, and leaves the queue alone; where the
// window takes no such put it is queued for the next composition instead.
TEST_F(OwnerTest, APaintAtOnceIsPutFromTheAskingThreadOrElseQueued) {
    const COLORREF key = g_SkinColours[SKIN_COLOUR_TRANSPARENT].colour & 0xFFFFFF;
    for (const bool windowTakesIt : {true, false}) {
        SCOPED_TRACE(windowTakesIt ? "put at once" : "queued");
        Make(1152, 720);
        owner->Compose();
        owner->TakeChangedArea();
        for (int slot : {PANEL_SLOT_MOVIE, PANEL_SLOT_MOVIE_OVERLAP, PANEL_SLOT_SPEED_METER, PANEL_SLOT_ACC_GRAPH})
            Panel(slot)->SetHole(true);
        // What the window was handed in one put: the calling thread, the places, and the colour in
        // the middle of three panels.
        struct Put {
            std::thread::id thread;
            std::vector<RECT> area;
            COLORREF overlap = 0, speedMeter = 0, accGraph = 0;
        };
        std::vector<Put> puts;
        // Stands in for the window. The colours are copied out during the call, so nothing refers
        // to the picture afterwards, and the return value tells the owner whether the window took
        // the put.
        host.putNow = [&](const plat::PixelImage& picture, const std::vector<RECT>& area) {
            const auto at = [&](int slot) {
                const POINT m = ComposeProbeMiddle(Rect(slot));
                // Rows are stride bytes apart and a pixel takes four bytes, blue first. The speed
                // meter's middle, (402, 633), is therefore at 633 * stride + 1608, and RGB gets
                // the bytes in reverse order.
                const unsigned char* p = picture.bits + size_t(m.y) * picture.stride + size_t(m.x) * 4;
                return RGB(p[2], p[1], p[0]);
            };
            // The braces fill Put in the order of its members, so the three colours have to stay
            // in this order.
            puts.push_back({std::this_thread::get_id(), area, at(PANEL_SLOT_MOVIE_OVERLAP), at(PANEL_SLOT_SPEED_METER),
                            at(PANEL_SLOT_ACC_GRAPH)});
            return windowTakesIt;
        };
        const int invalidates = host.invalidates.load();
        std::thread::id asking;
        // Joined at once, so the puts and the thread id can be read below without a lock.
        std::thread([&] {
            asking = std::this_thread::get_id();
            owner->PaintNow({PANEL_ID_MOVIE, PANEL_ID_SPEED_METER});
        }).join();
        // Fatal, because the checks below index the first put.
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(puts[0].thread, asking);
        for (int slot : {PANEL_SLOT_MOVIE, PANEL_SLOT_MOVIE_OVERLAP, PANEL_SLOT_SPEED_METER})
            EXPECT_TRUE(ComposeProbeCovers(puts[0].area, Rect(slot))) << "slot " << slot;
        EXPECT_FALSE(ComposeProbeCovers(puts[0].area, Rect(PANEL_SLOT_ACC_GRAPH)));
        EXPECT_EQ(puts[0].overlap, key) << "the panel over the movie was composed again";
        EXPECT_EQ(puts[0].speedMeter, key);
        EXPECT_EQ(puts[0].accGraph, SlotColour(PANEL_SLOT_ACC_GRAPH)) << "a panel not asked for is left as it was";
        // A put the window took needs no paint message; a refused one is queued and invalidates
        // once.
        EXPECT_EQ(host.invalidates.load(), invalidates + (windowTakesIt ? 0 : 1));
        owner->Compose();
        const std::vector<RECT> changed = owner->TakeChangedArea();
        // Shows whether the request was still in the queue: this composition reports the speed
        // meter only if the window had refused the put.
        EXPECT_EQ(ComposeProbeCovers(changed, Rect(PANEL_SLOT_SPEED_METER)), !windowTakesIt);
        // The callback holds references to locals of this pass, so it is removed before they go.
        host.putNow = nullptr;
        owner.reset();
    }
}

TEST_F(OwnerTest, TheTitleBarIsDrawnOnlyWhenAskedForOrWithTheWholeWindow) {
    Make(1152, 720);
    _KOV_SPicHandle* window = owner->Compose();
    const COLORREF drawn = PixelAt(window, 200, 10);
    // Has to differ from what the title bar drew, or a redraw could not be told from none.
    const COLORREF other =
        drawn == SlotColour(PANEL_SLOT_MAP) ? SlotColour(PANEL_SLOT_CALENDAR) : SlotColour(PANEL_SLOT_MAP);
    struct Case {
        int id;
        bool titleDrawn;
    } cases[] = {{PANEL_ID_MOVIE, false}, {PANEL_ID_TITLE_BAR, true}, {PANEL_ALL, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        owner->TakeChangedArea();
        // Paints over the title bar by hand at x = 200, rows 0 to 19. Three bytes are copied so
        // that the pixel's fourth stays as it was.
        for (int y = 0; y < 20; ++y) std::memcpy(PictureRow(window, y) + 200 * 4, &other, 3);
        owner->RequestRedraw(c.id);
        window = owner->Compose();
        // A COLORREF starts with red in memory and the picture with blue, so the colour copied
        // above reads back with the two exchanged: 0x332211 is stored as 11 22 33 and read as blue
        // 11, green 22, red 33.
        EXPECT_EQ(PixelAt(window, 200, 10),
                  c.titleDrawn ? drawn : RGB(GetBValue(other), GetGValue(other), GetRValue(other)));
        EXPECT_EQ(ComposeProbeCovers(owner->TakeChangedArea(), RECT{0, 0, 1152, 10}), c.titleDrawn);
    }
}

// The map's own view shows in the map entry's place less what is drawn over it.
TEST_F(OwnerTest, TheMapAreaIsTheMapEntryLessThePanelsOverIt) {
    Make(1152, 720);
    EXPECT_TRUE(owner->MapArea().empty()) << "the map entry is hidden";
    // The online map in place of the stand-in drawn over the same place.
    owner->PostSetEntryVisible(PANEL_SLOT_MAP, 1);
    // Entry changes are posted to the owner, so their effect can be relied on only after the send
    // below has returned.
    owner->PostSetEntryVisible(PANEL_SLOT_MAP_DEFAULT, 0);
    const RECT map = Rect(PANEL_SLOT_MAP);
    // The volume bar (a higher layer) laid over the map's middle.
    const POINT m = ComposeProbeMiddle(map);
    owner->PostSetEntryVisible(PANEL_SLOT_VOLUME_BAR, 1);
    owner->PostSetEntryPosition(PANEL_SLOT_VOLUME_BAR, m.x, m.y);
    ASSERT_TRUE(owner->SendThreadCommand(OwnerCmd{0x7F01}, 0, 0, 30000));  // the owner handled them all
    ASSERT_TRUE(owner->IsEntryVisible(PANEL_SLOT_MAP) && !owner->IsEntryVisible(PANEL_SLOT_MAP_DEFAULT) &&
                owner->IsEntryVisible(PANEL_SLOT_VOLUME_BAR));
    // Read after the move, since the bar's place is what the expected area is worked out from.
    const RECT bar = Rect(PANEL_SLOT_VOLUME_BAR);
    ASSERT_EQ(bar.left, m.x);
    ASSERT_EQ(bar.top, m.y);
    const std::vector<RECT> area = owner->MapArea();
    ASSERT_FALSE(area.empty());
    long total = 0;
    for (const RECT& r : area) {
        EXPECT_TRUE(r.left >= map.left && r.top >= map.top && r.right <= map.right && r.bottom <= map.bottom);
        // Edges are half-open, so a piece that only touches the bar passes.
        EXPECT_FALSE(r.left < bar.right && bar.left < r.right && r.top < bar.bottom && bar.top < r.bottom);
        total += long(r.right - r.left) * (r.bottom - r.top);
    }
    // The part of the bar inside the map. The bar starts at the map's middle and may reach past
    // its right or bottom edge, which min cuts off.
    const long overlap = long(std::min(map.right, bar.right) - std::max(map.left, bar.left)) *
                         (std::min(map.bottom, bar.bottom) - std::max(map.top, bar.top));
    // The pieces lie inside the map and off the bar, so a gap, or a spot counted twice, would show
    // as a wrong sum.
    EXPECT_EQ(total, long(map.right - map.left) * (map.bottom - map.top) - overlap);
}

}  // namespace
