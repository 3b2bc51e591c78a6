#include "platform/appWindow.h"
#include "platform/sharedMemory.h"

#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <algorithm>
#include <vector>

#include "mainLoopPump.h"
#include "platform/messageBox.h"
#include "platform/popupMenu.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 100;

// A caption 30 pixels high with a 5-pixel left edge; the rest is client.
// The picture: left half the map's old key colour, right half blue above
// and red below (BGRA in memory, the fourth byte left as garbage).
class Client : public plat::AppWindowClient {
public:
    std::vector<plat::MouseEvent> mice;
    std::vector<std::string> dropped;
    std::vector<std::string> notices;
    int refused = -1;
    bool takeInput = false;
    bool topDown = true;
    int rowPixels = kWidth;  // more when rows are padded
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(kWidth) * kHeight);
    int pictures = 0;                 // times the picture was asked for
    std::function<void()> onPicture;  // while composing, as the program reports what it changed

    Client() { Fill(true); }
    void Fill(bool rowsTopDown, int padding = 0) {
        topDown = rowsTopDown;
        rowPixels = kWidth + padding;
        pixels.assign(size_t(rowPixels) * kHeight, 0x00ABCDEFu);
        for (int y = 0; y < kHeight; ++y) {
            const int row = topDown ? y : kHeight - 1 - y;
            for (int x = 0; x < kWidth; ++x)
                pixels[size_t(row) * rowPixels + x] = x < kWidth / 2    ? 0x5AFF00FFu
                                                      : y < kHeight / 2 ? 0x000000FFu
                                                                        : 0x00FF0000u;
        }
    }
    plat::HitArea HitTest(int x, int y) override {
        if (x < 5) return plat::HitArea::Left;
        if (y < 30) return plat::HitArea::Caption;
        return plat::HitArea::Client;
    }
    bool OnMouse(const plat::MouseEvent& event) override {
        mice.push_back(event);
        return takeInput;
    }
    void OnKeyDown(UINT) override {}
    bool UsePicture(const std::function<void(const plat::PixelImage&)>& use) override {
        ++pictures;
        if (onPicture) onPicture();
        use(Picture());
        return true;
    }
    plat::PixelImage Picture() {
        plat::PixelImage picture;
        picture.bits = reinterpret_cast<unsigned char*>(Pixels());
        picture.sharedMemory = shared ? shared->Id() : -1;
        picture.width = kWidth;
        picture.height = kHeight;
        picture.stride = rowPixels * 4;
        picture.bitsPerPixel = 32;
        picture.topDown = topDown;
        return picture;
    }
    void OnSize(plat::SizeKind, int, int) override {}
    void OnDrop(const std::vector<std::string>& paths, int refusedItems) override {
        dropped = paths;
        refused = refusedItems;
    }
    void OnCloseRequest() override {}
    void OnPaintNotice(const std::string& text) override { notices.push_back(text); }
    void FillAll(uint32_t colour) { std::fill(Pixels(), Pixels() + pixels.size(), colour); }
    // From now on the picture lives in shared memory, as the window picture does.
    bool Share() {
        std::string why;
        shared = plat::SharedMemory::Create(pixels.size() * 4, &why);
        if (shared) std::copy(pixels.begin(), pixels.end(), Pixels());
        return shared != nullptr;
    }
    uint32_t* Pixels() { return shared ? reinterpret_cast<uint32_t*>(shared->Data()) : pixels.data(); }
    std::unique_ptr<plat::SharedMemory> shared;
};

class AppWindowGui : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
        ASSERT_TRUE(window.Create("test", kWidth, kHeight));
        window.Show(false);
        ASSERT_TRUE(PumpUntil([&] {
            GtkWidget* w = Widget();
            return gtk_widget_get_mapped(w) && gtk_widget_get_allocated_width(w) == kWidth;
        }));
    }
    void TearDown() override {
        plat::SetFrameDragObserver(nullptr);
        plat::SetMessageBoxAnswerer(nullptr);
    }
    GtkWidget* Widget() { return static_cast<GtkWidget*>(window.Native()); }

    void Press(int x, int y) {
        GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
        GdkWindow* gdkWindow = gtk_widget_get_window(Widget());
        event->button.window = GDK_WINDOW(g_object_ref(gdkWindow));
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        event->button.time = GDK_CURRENT_TIME;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkWindow));
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    Client client;
    plat::AppWindow window{&client};
};

TEST_F(AppWindowGui, APressOnTheCaptionOrAnEdgeDragsTheWindowAndElsewhereReachesTheProgram) {
    struct Case {
        int x, y;
        bool taken;
        plat::HitArea area;
        bool drags;
    };
    const Case cases[] = {
        {50, 10, false, plat::HitArea::Caption, true},
        {2, 60, false, plat::HitArea::Left, true},
        {50, 60, false, plat::HitArea::Client, false},
        {50, 10, true, plat::HitArea::Caption, false},  // a caption button
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.taken ? " taken" : ""));
        std::vector<plat::HitArea> drags;
        plat::SetFrameDragObserver([&](plat::HitArea area) { drags.push_back(area); });
        client.mice.clear();
        client.takeInput = c.taken;
        Press(c.x, c.y);
        // Moving between client and frame also ends the tracking of the one left.
        std::erase_if(client.mice, [](const plat::MouseEvent& e) { return e.input == plat::MouseInput::Leave; });
        ASSERT_EQ(client.mice.size(), 1u);
        EXPECT_EQ(client.mice[0].input, plat::MouseInput::Press);
        EXPECT_EQ(client.mice[0].area, c.area);
        EXPECT_EQ(client.mice[0].x, c.x);
        EXPECT_EQ(client.mice[0].y, c.y);
        EXPECT_EQ(drags, c.drags ? std::vector<plat::HitArea>{c.area} : std::vector<plat::HitArea>{});
    }
}

// Draws the whole window as the screen would show it and reads one pixel
// as 0xRRGGBB.
uint32_t PixelAt(GtkWidget* window, int x, int y) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    uint32_t pixel;
    memcpy(&pixel, row + x * 4, 4);
    cairo_surface_destroy(surface);
    return pixel & 0xFFFFFF;
}

// One pixel as the X server holds it in the window, 0xRRGGBB.
uint32_t ScreenPixel(GtkWidget* window, int x, int y) {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, 1, 1);
    if (!pixbuf) return 0xFFFFFFFFu;
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    const uint32_t pixel = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    g_object_unref(pixbuf);
    return pixel;
}

// A real click (the X server's test input) at a window point.
bool RealClick(GtkWidget* window, int x, int y) {
    gdk_display_sync(gtk_widget_get_display(window));
    const std::string command = "xdotool mousemove --window " +
                                std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))) + " " +
                                std::to_string(x) + " " + std::to_string(y) + " click 1";
    return std::system(command.c_str()) == 0;
}

TEST_F(AppWindowGui, TheViewAreaShowsTheChildViewAndTakesItsInputTheRestIsThePictureAsComposed) {
    // The child view (the map's place): solid green, counting its presses and releases.
    GtkWidget* view = gtk_drawing_area_new();
    gtk_widget_set_size_request(view, kWidth, kHeight);
    gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_source_rgb(cr, 0, 1, 0);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     nullptr);
    int viewButtons = 0;
    for (const char* signal : {"button-press-event", "button-release-event"})
        g_signal_connect(view, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                             ++*static_cast<int*>(count);
                             return TRUE;
                         }),
                         &viewButtons);
    gtk_layout_put(GTK_LAYOUT(window.ViewLayer()), view, 0, 0);
    gtk_widget_show(view);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_allocated_width(view) == kWidth; }));
    struct Case {
        bool topDown;
        std::vector<RECT> area;
        uint32_t inArea, keyColour, above, below;
    };
    const Case cases[] = {
        {true, {}, 0xFF00FF, 0xFF00FF, 0x0000FF, 0xFF0000},
        {false, {}, 0xFF00FF, 0xFF00FF, 0x0000FF, 0xFF0000},
        {true, {RECT{10, 40, 40, 60}}, 0x00FF00, 0xFF00FF, 0x0000FF, 0xFF0000},
        {false, {RECT{10, 40, 40, 60}, RECT{150, 70, 190, 90}}, 0x00FF00, 0xFF00FF, 0x0000FF, 0x00FF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.topDown ? "top-down, " : "bottom-up, ") << c.area.size()
                                        << " rectangles");
        client.Fill(c.topDown);
        window.SetViewArea(c.area);
        EXPECT_EQ(PixelAt(Widget(), 20, 50), c.inArea);
        EXPECT_EQ(PixelAt(Widget(), 80, 50), c.keyColour) << "a pixel of the key colour is painted as it is";
        EXPECT_EQ(PixelAt(Widget(), 180, 40), c.above);
        EXPECT_EQ(PixelAt(Widget(), 180, 80), c.below);
    }
    // Input over the area goes to the view, elsewhere to the program.
    for (bool inArea : {true, false}) {
        SCOPED_TRACE(inArea ? "in the area" : "outside it");
        client.mice.clear();
        viewButtons = 0;
        auto buttons = [&] {
            return std::count_if(client.mice.begin(), client.mice.end(), [](const plat::MouseEvent& e) {
                return e.input == plat::MouseInput::Press || e.input == plat::MouseInput::Release;
            });
        };
        ASSERT_TRUE(RealClick(Widget(), inArea ? 20 : 80, 50));
        // The release follows the press on the same stream: once it is in, both are.
        ASSERT_TRUE(PumpUntil([&] { return viewButtons + buttons() >= 2; }));
        EXPECT_EQ(viewButtons, inArea ? 2 : 0);
        EXPECT_EQ(buttons(), inArea ? 0 : 2);
    }
}

// What the program changed reaches the screen itself (read back from the X
// server): only the changed area, and not where a child view shows. With the
// server's shared memory it goes straight from there, not through GTK.
TEST_F(AppWindowGui, AChangedAreaReachesTheScreenExceptWhereAViewShows) {
    Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(Widget()));
    int opcode = 0, event = 0, error = 0;
    const bool shared = XQueryExtension(display, "MIT-SHM", &opcode, &event, &error);
    ASSERT_EQ(client.notices.size(), 1u);
    EXPECT_NE(client.notices[0].find(shared ? "shared memory" : "double buffer"), std::string::npos)
        << client.notices[0];
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(Widget(), 180, 80) == 0xFF0000; }));
    window.SetViewArea({RECT{150, 30, 170, 50}});
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(Widget(), 160, 40) != 0x0000FF; })) << "the view's place";
    const uint32_t viewShows = ScreenPixel(Widget(), 160, 40);
    client.FillAll(0x00123456);
    window.Invalidate(RECT{100, 30, 200, 70});
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(Widget(), 120, 50) == 0x123456; }));
    EXPECT_EQ(ScreenPixel(Widget(), 190, 35), 0x123456u);
    EXPECT_EQ(ScreenPixel(Widget(), 160, 40), viewShows) << "the view's place stays the view's";
    EXPECT_EQ(ScreenPixel(Widget(), 180, 80), 0xFF0000u) << "outside the changed area";
    EXPECT_EQ(ScreenPixel(Widget(), 50, 50), 0xFF00FFu) << "outside the changed area";
}

// The drawer pads rows to 64 bytes: a window whose width is not a multiple
// of 16 has a picture with longer rows, and both paint paths take it.
TEST_F(AppWindowGui, APictureWithPaddedRowsIsPaintedAndPut) {
    client.Fill(false, 3);
    gtk_widget_queue_draw(Widget());
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(Widget(), 180, 80) == 0xFF0000; })) << "painted by GTK";
    EXPECT_EQ(ScreenPixel(Widget(), 180, 20), 0x0000FFu);
    EXPECT_EQ(ScreenPixel(Widget(), 50, 50), 0xFF00FFu);
    client.FillAll(0x00123456);
    window.Invalidate(RECT{100, 30, 200, 70});
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(Widget(), 120, 50) == 0x123456; })) << "a changed area";
    EXPECT_EQ(ScreenPixel(Widget(), 180, 80), 0xFF0000u) << "outside the changed area";
}

// The window picture lives in shared memory: the server reads the changed
// parts from it, and has read them before the program draws there again.
TEST_F(AppWindowGui, APictureInSharedMemoryIsPutFromIt) {
    ASSERT_TRUE(client.Share());
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(Widget(), 180, 80) == 0xFF0000; })) << "the first paint";
    for (const uint32_t colour : {0x00123400u, 0x00654300u, 0x00ABCD00u}) {
        // each row its own colour, each column its own below
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) client.Pixels()[y * kWidth + x] = colour + y + (x << 16);
        window.Invalidate(RECT{100, 30, 200, 70});
        ASSERT_TRUE(PumpUntil([&] {
            return ScreenPixel(Widget(), 120, 50) == ((colour + 50 + (120 << 16)) & 0xFFFFFF);
        })) << std::hex
            << colour;
        EXPECT_EQ(ScreenPixel(Widget(), 199, 69), (colour + 69 + (199 << 16)) & 0xFFFFFF);
        EXPECT_EQ(ScreenPixel(Widget(), 100, 30), (colour + 30 + (100 << 16)) & 0xFFFFFF);
        EXPECT_EQ(ScreenPixel(Widget(), 180, 80), 0xFF0000u) << "outside the changed area";
    }
}

// A movie picture goes onto the screen from the thread that drew it: the put
// is on the screen when it returns, without a turn of the main loop, and
// leaves a child view's place alone. It never overtakes GTK's own paint. A
// window gone takes no put.
TEST_F(AppWindowGui, APutAtOnceFromAnotherThreadIsOnTheScreenWhenItReturns) {
    ASSERT_TRUE(client.Share());
    window.SetViewArea({RECT{150, 30, 170, 50}});
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(Widget(), 180, 80) == 0xFF0000; })) << "the first paint";
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(Widget(), 160, 40) != 0x0000FF; })) << "the view's place";
    PumpUntil([] { return !g_main_context_pending(nullptr); });
    const uint32_t viewShows = ScreenPixel(Widget(), 160, 40);
    // The window's own put, which follows GTK's paint (the first one here) in
    // the server's order; a thread's put waits for it.
    const auto windowPut = [&](uint32_t colour) {
        client.FillAll(colour);
        window.Invalidate(RECT{10, 40, 20, 50});
        return PumpUntil([&] { return ScreenPixel(Widget(), 15, 45) == colour; });
    };
    ASSERT_TRUE(windowPut(0x00111111u));
    const int pictures = client.pictures;
    for (const uint32_t colour : {0x00123456u, 0x00654321u}) {
        client.FillAll(colour);
        bool put = false;
        std::thread([&] { put = window.PutNow(client.Picture(), {RECT{100, 30, 200, 70}}); }).join();
        ASSERT_TRUE(put);
        EXPECT_EQ(ScreenPixel(Widget(), 120, 50), colour);
        EXPECT_EQ(ScreenPixel(Widget(), 199, 69), colour);
        EXPECT_EQ(ScreenPixel(Widget(), 160, 40), viewShows) << "the view's place stays the view's";
        EXPECT_EQ(ScreenPixel(Widget(), 180, 80), 0xFF0000u) << "outside the area";
    }
    EXPECT_EQ(client.pictures, pictures) << "the main loop composed nothing for it";

    // GTK's own paint reaches the server over GDK's connection at the end of
    // its frame: a put over the blit's connection could arrive first and be
    // painted over, so a thread's put is refused until the window's own next
    // put has synced GDK's connection.
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(Widget()));
    struct Frame {
        Client* client;
        plat::AppWindow* window;
        int paints = 0;
        bool refused = false;
    } frame{&client, &window};
    const gulong during = g_signal_connect(
        clock, "paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
            auto* f = static_cast<Frame*>(data);
            if (f->client->pictures == 0 || f->paints++ > 0) return;
            bool put = true;
            std::thread([&] { put = f->window->PutNow(f->client->Picture(), {RECT{100, 30, 200, 70}}); }).join();
            f->refused = !put;
        }),
        &frame);
    client.pictures = 0;
    gtk_widget_queue_draw(Widget());
    ASSERT_TRUE(PumpUntil([&] { return frame.paints > 0; }));
    g_signal_handler_disconnect(clock, during);
    EXPECT_TRUE(frame.refused) << "in the frame GTK painted";
    PumpUntil([] { return !g_main_context_pending(nullptr); });
    ASSERT_TRUE(windowPut(0x00ABCDEFu));
    bool after = false;
    std::thread([&] { after = window.PutNow(client.Picture(), {RECT{100, 30, 200, 70}}); }).join();
    EXPECT_TRUE(after) << "after the window's own put";
    EXPECT_EQ(ScreenPixel(Widget(), 120, 50), 0xABCDEFu);

    window.Destroy();
    bool put = true;
    std::thread([&] { put = window.PutNow(client.Picture(), {RECT{100, 30, 200, 70}}); }).join();
    EXPECT_FALSE(put);
}

// The program reports what it changed while it composes the picture GTK's
// paint asks for: GTK's paint has put that area, and no put of the window's
// own follows at the frame's end.
TEST_F(AppWindowGui, WhatGtksPaintDrewIsNotPutAgain) {
    ASSERT_TRUE(client.Share());
    GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(Widget()));
    ASSERT_NE(clock, nullptr);
    PumpUntil([] { return !g_main_context_pending(nullptr); });
    client.pictures = 0;
    client.onPicture = [&] { window.Invalidate(RECT{0, 0, kWidth, kHeight}); };
    gtk_widget_queue_draw(Widget());
    ASSERT_TRUE(PumpUntil([&] { return client.pictures > 0; })) << "painted by GTK";
    client.onPicture = nullptr;
    // Frames that follow the paint: a put asked for in it would have been made.
    int frames = 0;
    const gulong counter = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer n) { ++*static_cast<int*>(n); }), &frames);
    ASSERT_TRUE(PumpUntil([&] {
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
        return frames >= 3;
    }));
    g_signal_handler_disconnect(clock, counter);
    EXPECT_EQ(client.pictures, 1);
}

GtkSelectionData* UriListSelection(const std::string& uriList) {
    static std::string offered;
    offered = uriList;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
    GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_clipboard_set_with_data(
        clipboard, &target, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
            gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8,
                                   reinterpret_cast<const guchar*>(offered.data()), int(offered.size()));
        },
        nullptr, nullptr);
    return gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
}

TEST_F(AppWindowGui, ADroppedUriListReachesTheProgramAsLocalPaths) {
    GtkSelectionData* data = UriListSelection(
        "file:///media/user/CARD\r\n# a comment\r\nfile:///tmp/a%20b.MP4\r\nhttps://example.org/x\r\n");
    ASSERT_NE(data, nullptr);
    GdkDragContext* context = GDK_DRAG_CONTEXT(g_object_new(g_type_from_name("GdkX11DragContext"), nullptr));
    g_signal_emit_by_name(Widget(), "drag-data-received", context, 10, 40, data, 0u, guint(GDK_CURRENT_TIME));
    EXPECT_EQ(client.dropped, (std::vector<std::string>{"/media/user/CARD", "/tmp/a b.MP4"}));
    EXPECT_EQ(client.refused, 1);
    g_object_unref(context);
    gtk_selection_data_free(data);
}

TEST_F(AppWindowGui, ThePopupMenuShowsItsRowsAndReturnsTheChosenId) {
    plat::PopupMenu menu;
    std::vector<plat::MenuRow> rows(4);
    rows[0] = {104, "静止画変換", 'P', true, false, {}};
    rows[1] = {105, "バックアップ", 'B', false, false, {}};
    rows[2].separator = true;
    rows[3] = {106, "終了", 'X', true, false, {}};
    menu.Build(rows, plat::MenuLook{});
    // Rows changed before the widgets are made keep the change.
    menu.Enable(104, false);
    EXPECT_FALSE(menu.Enabled(104));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(menu.Item(104))), "静止画変換(_P)");
    EXPECT_FALSE(gtk_widget_get_sensitive(static_cast<GtkWidget*>(menu.Item(104))));
    menu.Enable(104, true);
    EXPECT_EQ(plat::MenuLabel("a_b", 'q'), "a__b(_Q)");
    EXPECT_TRUE(menu.Enabled(104));
    EXPECT_TRUE(gtk_widget_get_sensitive(static_cast<GtkWidget*>(menu.Item(104))));
    EXPECT_FALSE(menu.Enabled(105));
    menu.Enable(105, true);
    EXPECT_TRUE(menu.Enabled(105));
    menu.Enable(105, false);

    std::vector<UINT> chosen;
    ASSERT_TRUE(menu.Popup(window.Native(), 20, 40, [&](UINT id) { chosen.push_back(id); }));
    EXPECT_TRUE(menu.IsOpen());
    // A disabled row chooses nothing; an enabled one closes the menu and its
    // id arrives afterwards.
    gtk_menu_item_activate(GTK_MENU_ITEM(menu.Item(105)));
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu.Native()), static_cast<GtkWidget*>(menu.Item(106)), TRUE);
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(PumpUntil([&] { return !chosen.empty(); }));
    PumpUntil([] { return !g_main_context_pending(nullptr); }, 5);
    EXPECT_EQ(chosen, (std::vector<UINT>{106}));
    EXPECT_FALSE(menu.IsOpen());
}

// The window menu reads in the user's language as the toolkit's own window
// menus do, and in English where there is no translation.
TEST(WindowMenuText, FollowsTheUsersLanguage) {
    const std::string before = setlocale(LC_MESSAGES, nullptr);
    ASSERT_NE(setlocale(LC_MESSAGES, "de_DE.utf8"), nullptr) << "needs the de_DE.utf8 locale";
    const struct {
        const char* language;
        const char* english;
        const char* shown;
    } cases[] = {
        {"de", "Minimize", "Minimieren"},      {"de", "Close", "Schließen"},         {"ja", "Maximize", "最大化"},
        {"ja", "Restore", "元のサイズに戻す"}, {"ja", "No such row", "No such row"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.english);
        g_setenv("LANGUAGE", c.language, TRUE);
        EXPECT_EQ(plat::WindowMenuText(c.english), c.shown);
    }
    g_unsetenv("LANGUAGE");
    setlocale(LC_MESSAGES, before.c_str());
}

// Menus take the desktop's caption font: the window manager's title font
// where the desktop keeps one of its own, else the toolkit's interface font.
TEST(CaptionFont, IsTheDesktopsTitleFont) {
    // Settings changed here stay in this process, never in the user's desktop.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    g_object_set(gtk_settings_get_default(), "gtk-font-name", "Serif 13", nullptr);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.wm.preferences", TRUE) : nullptr;
    if (!schema) {
        EXPECT_EQ(plat::CaptionFont(), "Serif 13");
        return;
    }
    g_settings_schema_unref(schema);
    GSettings* wm = g_settings_new("org.gnome.desktop.wm.preferences");
    g_settings_set_string(wm, "titlebar-font", "Sans Bold 12");
    g_settings_set_boolean(wm, "titlebar-uses-system-font", FALSE);
    EXPECT_EQ(plat::CaptionFont(), "Sans Bold 12");
    g_settings_set_boolean(wm, "titlebar-uses-system-font", TRUE);
    EXPECT_EQ(plat::CaptionFont(), "Serif 13");
    g_object_unref(wm);
}

TEST_F(AppWindowGui, ScriptedAnswersReplaceTheMessageBox) {
    std::vector<plat::MessageBoxRequest> asked;
    plat::SetMessageBoxAnswerer([&](const plat::MessageBoxRequest& request) {
        asked.push_back(request);
        return plat::IDNO;
    });
    EXPECT_EQ(plat::MessageBox(window.Native(), "消しますか", "確認", plat::MB_YESNO | plat::MB_ICONQUESTION),
              plat::IDNO);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "消しますか");
    EXPECT_EQ(asked[0].caption, "確認");
    EXPECT_EQ(asked[0].type, plat::MB_YESNO | plat::MB_ICONQUESTION);
    EXPECT_TRUE(asked[0].buttons.empty());
}

// A real box, closed by a key typed into it once it is up.
TEST_F(AppWindowGui, ARealBoxAnswersTheKeyTypedIntoIt) {
    struct Case {
        UINT type;
        guint key;
        int answer;
    };
    for (Case c :
         {Case{plat::MB_OKCANCEL, GDK_KEY_Escape, plat::IDCANCEL}, Case{plat::MB_YESNO, GDK_KEY_Escape, plat::IDNO},
          Case{plat::MB_OK, GDK_KEY_Escape, plat::IDOK}, Case{plat::MB_YESNOCANCEL, GDK_KEY_Return, plat::IDYES}}) {
        SCOPED_TRACE(c.type);
        // Types the key into the box once it is up; gives up on it after
        // about 30 seconds so a box that ignores the key cannot hang the test.
        struct Typer {
            guint key;
            int rounds = 0;
            bool gaveUp = false;
        } typer{c.key};
        guint source = g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                auto* t = static_cast<Typer*>(data);
                GtkWidget* box = nullptr;
                GList* list = gtk_window_list_toplevels();
                for (GList* item = list; item; item = item->next) {
                    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
                        box = GTK_WIDGET(item->data);
                }
                g_list_free(list);
                if (!box) return G_SOURCE_CONTINUE;
                if (++t->rounds > 600) {
                    t->gaveUp = true;
                    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_NONE);
                    return G_SOURCE_REMOVE;
                }
                if (t->rounds == 1) {
                    GdkWindow* target = gtk_widget_get_window(box);
                    GdkKeymapKey* keys = nullptr;
                    gint count = 0;
                    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(target)),
                                                      t->key, &keys, &count);
                    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
                    event->key.window = GDK_WINDOW(g_object_ref(target));
                    event->key.keyval = t->key;
                    event->key.hardware_keycode = count > 0 ? guint16(keys[0].keycode) : 0;
                    event->key.time = GDK_CURRENT_TIME;
                    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
                    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
                    g_free(keys);
                    gtk_main_do_event(event);
                    gdk_event_free(event);
                }
                return G_SOURCE_CONTINUE;
            },
            &typer);
        EXPECT_EQ(plat::MessageBox(window.Native(), "text", "caption", c.type), c.answer);
        EXPECT_FALSE(typer.gaveUp);
        if (GSource* left = g_main_context_find_source_by_id(nullptr, source)) g_source_destroy(left);
    }
}

}  // namespace
