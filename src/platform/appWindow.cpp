/*
 * Runs an undecorated GTK window for a client object that draws its content as one picture and
 * decides what each point of it means. Input signals become MouseEvents: the client's hit test
 * names the area, the client gets the event, and frame moves, resizes and double clicks it leaves
 * alone go to the window manager. Changed areas collect in a region and are put from shared memory
 * once a frame, or are drawn by GTK's draw signal where no blit works. Child views lie in a layer
 * under the picture, which is cut open there for paint and input. Widgets belong to the main
 * thread; PutNow works from a locked copy of the window's geometry. Create must come before the
 * calls that act on the window, and Destroy undoes it.
 */
#include "platform/appWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/windowBlit.h"

namespace plat {
namespace {

// One observer for all windows, empty until SetFrameDragObserver fills it. While it is set,
// StartFrameDrag calls it and starts no drag.
std::function<void(HitArea)>& FrameDragObserver() {
    static std::function<void(HitArea)> observer;
    return observer;
}

// The program's window (the first made and not yet destroyed), which the
// taskbar flashes for. Main thread only.
GtkWidget*& MainWindow() {
    // Handed out by reference: Create fills it when it is empty, and Destroy clears it when it
    // still names the window being destroyed.
    static GtkWidget* window = nullptr;
    return window;
}

// The user is back at the window: its taskbar entry stops asking for attention.
gboolean ClearUrgency(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
    // FALSE lets GTK's own focus handling run after this.
    return FALSE;
}

// Whatever is not Client counts as frame here: the caption as well as the borders and corners.
bool IsClientArea(HitArea area) { return area == HitArea::Client; }

// False for areas that are no border or corner; edge is then left unset, so callers test the
// result before they read it.
bool EdgeOf(HitArea area, GdkWindowEdge* edge) {
    switch (area) {
        case HitArea::Left: *edge = GDK_WINDOW_EDGE_WEST; return true;
        case HitArea::Right: *edge = GDK_WINDOW_EDGE_EAST; return true;
        case HitArea::Top: *edge = GDK_WINDOW_EDGE_NORTH; return true;
        case HitArea::Bottom: *edge = GDK_WINDOW_EDGE_SOUTH; return true;
        case HitArea::TopLeft: *edge = GDK_WINDOW_EDGE_NORTH_WEST; return true;
        case HitArea::TopRight: *edge = GDK_WINDOW_EDGE_NORTH_EAST; return true;
        case HitArea::BottomLeft: *edge = GDK_WINDOW_EDGE_SOUTH_WEST; return true;
        case HitArea::BottomRight: *edge = GDK_WINDOW_EDGE_SOUTH_EAST; return true;
        default: return false;
    }
}

// CSS cursor names, one for each border and corner. Client and caption share the default arrow.
const char* CursorName(HitArea area) {
    switch (area) {
        case HitArea::Left: return "w-resize";
        case HitArea::Right: return "e-resize";
        case HitArea::Top: return "n-resize";
        case HitArea::Bottom: return "s-resize";
        case HitArea::TopLeft: return "nw-resize";
        case HitArea::TopRight: return "ne-resize";
        case HitArea::BottomLeft: return "sw-resize";
        case HitArea::BottomRight: return "se-resize";
        default: return "default";
    }
}

// GDK numbers the middle button 2 and the right one 3, so the masks cross over here. The state is
// the one just before the event: a left press arrives without MK_LBUTTON, its release still with
// it.
WPARAM KeyBits(guint state) {
    WPARAM keys = 0;
    if (state & GDK_BUTTON1_MASK) keys |= MK_LBUTTON;
    if (state & GDK_BUTTON3_MASK) keys |= MK_RBUTTON;
    if (state & GDK_BUTTON2_MASK) keys |= MK_MBUTTON;
    if (state & GDK_SHIFT_MASK) keys |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK) keys |= MK_CONTROL;
    return keys;
}

// Further buttons, such as the side buttons of a mouse, become None; OnButton still passes them to
// the client.
MouseButton ButtonOf(guint button) {
    switch (button) {
        case 1: return MouseButton::Left;
        case 2: return MouseButton::Middle;
        case 3: return MouseButton::Right;
        default: return MouseButton::None;
    }
}

// A composed picture both paint paths can take: 32-bit pixels, rows of whole
// pixels (the drawer pads them to 64 bytes, so a window of any width has
// rows longer than its pixels).
bool Paintable(const PixelImage& image) {
    // At a width of 101 a row needs 404 bytes; padded to 64 it has 448, which passes. Cairo takes
    // only strides that are a multiple of 4. The stride must be positive here, since topDown alone
    // tells the row order.
    return image.bits != nullptr && image.bitsPerPixel == 32 && image.width > 0 && image.height > 0 &&
           image.stride >= cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, image.width) && image.stride % 4 == 0;
}

// Right and bottom lie just outside: x 1920 with width 1280 gives right 3200.
RECT MakeRect(const GdkRectangle& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; }

// {0,0,100,100} and {60,80,200,200} share 40 by 20, so 800. Both sides are tested on their own,
// because two negative ones would multiply to a positive area.
long Overlap(const RECT& a, const RECT& b) {
    long w = std::min(a.right, b.right) - std::max(a.left, b.left);
    long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return (w > 0 && h > 0) ? w * h : 0;
}

// The index counts in the order of Monitors(), which is GDK's. It is -1 when the rectangle touches
// no monitor; on a tie the earlier monitor stays, as only a larger overlap replaces it.
int MonitorOf(const RECT& rect) {
    std::vector<MonitorInfo> monitors = Monitors();
    int best = -1;
    long bestArea = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        long area = Overlap(rect, monitors[i].area);
        if (area > bestArea) {
            bestArea = area;
            best = static_cast<int>(i);
        }
    }
    return best;
}

}  // namespace

// Serves as user data of the signal handlers, so it must outlive their connections. The widget
// pointers are set from Create to Destroy and null otherwise. The main thread owns all of it
// except what blitLock guards.
struct AppWindow::Impl {
    // Not owned and used without a null check, so it must stay valid while the window exists.
    AppWindowClient* client;
    GtkWidget* window = nullptr;
    GtkWidget* layer = nullptr;           // GtkFixed for child views
    GtkWidget* picture = nullptr;         // the drawn layer
    std::vector<RECT> viewArea;           // where child views show
    // In picture coordinates. It outlives Destroy, as viewArea does, so a window created again
    // starts with the same holes; the destructor frees it.
    cairo_region_t* paintArea = nullptr;  // everything else; null: everywhere
    GdkWindowState state = GdkWindowState(0);
    int width = 0;
    int height = 0;
    // The kind the client was last told. OnState compares with it, OnAllocate updates it, so a
    // change of kind is reported once.
    SizeKind lastKind = SizeKind::Restored;
    RECT normal{};          // last rectangle seen while neither maximised nor full screen
    bool tracking = false;  // the pointer is inside; trackedArea says which kind
    bool trackedClient = true;
    // The area whose cursor is showing; SetCursor does nothing while it stays the same.
    HitArea cursorArea = HitArea::Client;
    // What the program changed goes onto the window once a frame, straight
    // from shared memory (see WindowBlit); GTK paints the rest and everything
    // when there is no blit. Another thread puts through PutNow.
    cairo_region_t* blitArea = nullptr;  // changed since the last frame
    // Borrowed from the GdkWindow without a reference, so StopBlits must drop it before the window
    // is destroyed.
    GdkFrameClock* clock = nullptr;
    gulong clockHandler = 0;
    // GTK painted part of the picture since the last put. Its paint reaches
    // the X server over GDK's connection as its frame ends, so a put over the
    // blit's own connection could arrive first and be painted over with what
    // GTK drew: no put goes until GDK's connection is synced, which the
    // window's own next put does.
    bool gtkPainted = false;

    // The blit is shared with the threads that put at once; the main thread
    // copies what they need of the window here whenever it may have changed.
    std::mutex blitLock;  // guards what follows
    // Only the main thread changes the pointer, and under the lock, so the main thread may test it
    // without locking. threadPuts.on is true only while this is set.
    std::unique_ptr<WindowBlit> blit;
    struct ThreadPuts {
        bool on = false;                 // the window takes puts now
        int x = 0, y = 0;                // the picture's corner in the window
        cairo_region_t* area = nullptr;  // the paint area; null: everywhere
        std::string failed;              // why a thread's put failed: the main thread stops the blits
    } threadPuts;

    explicit Impl(AppWindowClient* c) : client(c) {}

    // Puts only at the window's own pixel size: under a scale factor GTK's
    // paint does the scaling.
    bool Blits() const { return blit && clock && gtk_widget_get_scale_factor(window) == 1; }

    // Needs a realized window, since the blit and the frame clock both come from its GdkWindow.
    void StartBlits() {
        GdkWindow* top = gtk_widget_get_window(window);
        std::string why;
        std::unique_ptr<WindowBlit> made = WindowBlit::Create(top, &why);
        // Without a blit, clock and blitArea stay null, Blits() stays false and Invalidate queues
        // GTK draws instead.
        if (!made) {
            client->OnPaintNotice("the window is painted through GTK's double buffer: " + why);
            return;
        }
        {
            std::lock_guard lk(blitLock);
            blit = std::move(made);
        }
        blitArea = cairo_region_create();
        clock = gdk_window_get_frame_clock(top);
        clockHandler = g_signal_connect(clock, "paint", G_CALLBACK(OnClockPaint), this);
        ShareWithThreads();
        client->OnPaintNotice("what changes in the window goes onto it from shared memory");
    }

    // Each step copes with blits that never started, so Destroy may call it at any time. It takes
    // blitLock itself: the caller must not hold it.
    void StopBlits() {
        if (clockHandler) g_signal_handler_disconnect(clock, clockHandler);
        clockHandler = 0;
        gtkPainted = false;
        clock = nullptr;
        {
            // Waits for a put that is running in another thread. Dropping the blit and clearing on
            // under one lock means PutNow never finds on set without a blit; clearing the failure
            // lets the next Create start fresh.
            std::lock_guard lk(blitLock);
            blit.reset();
            threadPuts.on = false;
            threadPuts.failed.clear();
        }
        if (blitArea) cairo_region_destroy(blitArea);
        blitArea = nullptr;
    }

    // Main thread: the window as a put from another thread needs it.
    void ShareWithThreads() {
        int x = 0, y = 0;
        // Blits() is asked first because it is false without a window, when picture is null.
        // Coordinates translate only between realized widgets, and after a GTK paint threads are
        // kept out until SettleGtkPaint has run.
        const bool on = Blits() && gtk_widget_get_realized(picture) && !gtkPainted;
        if (on) gtk_widget_translate_coordinates(picture, window, 0, 0, &x, &y);
        std::lock_guard lk(blitLock);
        ThreadPuts& t = threadPuts;
        // A failure not yet handled keeps puts off; otherwise this call would switch on again what
        // PutNow has just switched off.
        t.on = on && t.failed.empty();
        t.x = x;
        t.y = y;
        if (t.area) cairo_region_destroy(t.area);
        // A copy, because the main thread frees and rebuilds paintArea without holding the lock.
        t.area = paintArea ? cairo_region_copy(paintArea) : nullptr;
    }

    // What GTK painted is on the server: puts may follow it.
    void SettleGtkPaint() {
        if (!gtkPainted) return;
        // Waits for a round trip to the X server, which is why it is done only when GTK has really
        // painted.
        gdk_display_sync(gtk_widget_get_display(window));
        gtkPainted = false;
    }

    // A thread's put failed: the window is painted through GTK from now on.
    bool StopBlitsIfAThreadFailed() {
        std::string why;
        {
            // Copied in a scope of its own: StopBlits locks the same mutex, which is not
            // recursive.
            std::lock_guard lk(blitLock);
            why = threadPuts.failed;
        }
        if (why.empty()) return false;
        StopBlits();
        client->OnPaintNotice("the window is painted through GTK's double buffer from now on: " + why);
        // What was waiting in blitArea is gone with the blits, so the whole picture is drawn anew.
        gtk_widget_queue_draw(picture);
        return true;
    }

    // Once a frame, where GTK paints its own: the changed area of the newest
    // composition, where no child view shows.
    static void OnClockPaint(GdkFrameClock*, Impl* self) {
        if (!self->blitArea || cairo_region_is_empty(self->blitArea)) return;
        if (self->StopBlitsIfAThreadFailed()) return;
        // Must come before ShareWithThreads, which leaves threads switched off while gtkPainted is
        // set.
        self->SettleGtkPaint();
        self->ShareWithThreads();
        cairo_region_t* area = nullptr;
        // When no usable picture comes, composed stays false, area stays null and blitArea keeps
        // its content for a later frame. put stays true when the blit was not tried, so that case
        // is not taken for a failure.
        bool put = true, composed = false;
        std::string why;
        // Composing may add to the changed area: it is taken afterwards.
        self->client->UsePicture([&](const PixelImage& image) {
            if (!Paintable(image)) return;
            composed = true;
            area = self->blitArea;
            // The old region now belongs to this function, and an Invalidate from here on lands in
            // a new one for the next frame.
            self->blitArea = cairo_region_create();
            if (!self->Blits()) return;
            // Cuts out the places of the child views, which a put would otherwise paint over.
            if (self->paintArea) cairo_region_intersect(area, self->paintArea);
            int x = 0, y = 0;
            gtk_widget_translate_coordinates(self->picture, self->window, 0, 0, &x, &y);
            // Held for the put alone, since threads in PutNow use the same blit.
            std::lock_guard lk(self->blitLock);
            put = self->blit->Put(image, area, x, y, &why);
        });
        if (!composed) return;
        // The area taken is not put back on a failure; the full redraw through GTK covers it.
        if (!put) {
            self->StopBlits();
            self->client->OnPaintNotice("the window is painted through GTK's double buffer from now on: " + why);
            gtk_widget_queue_draw(self->picture);
        } else if (!self->Blits()) {
            // The window was scaled since: GTK's paint takes the area.
            gtk_widget_queue_draw(self->picture);
        }
        cairo_region_destroy(area);
    }

    // What GTK's paint just drew from the newest composition (cr's clip) is
    // not put again at the frame's end: the first paint of a shown window
    // would otherwise go to the X server twice. True when it drew anything.
    bool TakePaintedFromBlit(cairo_t* cr) {
        // Must run while cr still has the clip it painted with: GTK's exposed area cut down to the
        // paint area.
        bool drew = false;
        cairo_rectangle_list_t* painted = cairo_copy_clip_rectangle_list(cr);
        // A clip that cannot be given as rectangles yields an error status; blitArea then keeps
        // its area and the frame's put repeats it.
        if (painted->status == CAIRO_STATUS_SUCCESS) {
            for (int i = 0; i < painted->num_rectangles; ++i) {
                const cairo_rectangle_t& r = painted->rectangles[i];
                if (r.width > 0 && r.height > 0) drew = true;
                // Rounds inwards, so only pixels painted in full are taken away: a clip from 10.4
                // to 20.6 becomes 11 to 20, width 9, and the pixels cut at both ends stay to be
                // put.
                const cairo_rectangle_int_t inner{int(std::ceil(r.x)), int(std::ceil(r.y)),
                                                  int(std::floor(r.x + r.width)) - int(std::ceil(r.x)),
                                                  int(std::floor(r.y + r.height)) - int(std::ceil(r.y))};
                if (blitArea && inner.width > 0 && inner.height > 0) cairo_region_subtract_rectangle(blitArea, &inner);
            }
        }
        cairo_rectangle_list_destroy(painted);
        return drew;
    }

    // Iconified is tested first, because a minimized window can keep its maximised flag. Full
    // screen is reported as Maximized.
    SizeKind Kind() const {
        if (state & GDK_WINDOW_STATE_ICONIFIED) return SizeKind::Minimized;
        if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return SizeKind::Maximized;
        return SizeKind::Restored;
    }

    // Needs a window. In the other states it keeps the earlier rectangle, which is what Placement
    // must return for a maximised window.
    void NoteNormal() {
        if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) return;
        int x, y, w, h;
        gtk_window_get_position(GTK_WINDOW(window), &x, &y);
        gtk_window_get_size(GTK_WINDOW(window), &w, &h);
        normal = RECT{x, y, x + w, y + h};
    }

    void SetCursor(HitArea area) {
        // Pointer motion calls this each time; without the test a cursor would be made for each
        // event.
        if (area == cursorArea) return;
        cursorArea = area;
        GdkWindow* gdkWindow = gtk_widget_get_window(window);
        if (!gdkWindow) return;
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdkWindow), CursorName(area));
        gdk_window_set_cursor(gdkWindow, cursor);
        // The GdkWindow holds its own reference. A cursor name the theme lacks gives null, and the
        // window then shows its parent's cursor.
        if (cursor) g_object_unref(cursor);
    }

    void SendLeave() {
        if (!tracking) return;
        // Cleared before the client is called, so a nested call sends no second Leave.
        tracking = false;
        MouseEvent leave;
        leave.input = MouseInput::Leave;
        // Tracking knows only two kinds, so leaving any part of the frame is reported as Caption,
        // even from a border.
        leave.area = trackedClient ? HitArea::Client : HitArea::Caption;
        client->OnMouse(leave);
    }

    // A move into the other kind of area ends the tracking of the one left.
    void Track(HitArea area) {
        bool isClient = IsClientArea(area);
        if (tracking && trackedClient != isClient) SendLeave();
        tracking = true;
        trackedClient = isClient;
    }

    // The window manager takes over the drag, so it gets the button, time and screen position of
    // the press. An area that is neither caption nor edge starts nothing.
    void StartFrameDrag(HitArea area, GdkEventButton* event) {
        if (FrameDragObserver()) {
            FrameDragObserver()(area);
            return;
        }
        GdkWindowEdge edge;
        if (area == HitArea::Caption) {
            gtk_window_begin_move_drag(GTK_WINDOW(window), event->button, int(event->x_root), int(event->y_root),
                                       event->time);
        } else if (EdgeOf(area, &edge)) {
            gtk_window_begin_resize_drag(GTK_WINDOW(window), edge, event->button, int(event->x_root),
                                         int(event->y_root), event->time);
        }
    }

    // Handles press and release alike: hit test, tracking, then the client. Only a left press or
    // double click on the frame that the client did not take goes on to the window manager.
    static gboolean OnButton(GtkWidget*, GdkEventButton* event, Impl* self) {
        MouseEvent mouse;
        mouse.x = int(event->x);
        mouse.y = int(event->y);
        mouse.button = ButtonOf(event->button);
        mouse.keys = KeyBits(event->state);
        mouse.area = self->client->HitTest(mouse.x, mouse.y);
        if (event->type == GDK_BUTTON_PRESS) {
            mouse.input = MouseInput::Press;
        } else if (event->type == GDK_2BUTTON_PRESS) {
            // GDK sends a plain press for the second click too, so the client sees a Press before
            // the DoubleClick.
            mouse.input = MouseInput::DoubleClick;
        } else if (event->type == GDK_BUTTON_RELEASE) {
            mouse.input = MouseInput::Release;
        } else {
            // A triple click ends here; its plain press was already delivered.
            return TRUE;
        }
        self->Track(mouse.area);
        bool taken = self->client->OnMouse(mouse);
        if (taken || mouse.button != MouseButton::Left || IsClientArea(mouse.area)) return TRUE;
        if (mouse.input == MouseInput::Press) {
            self->StartFrameDrag(mouse.area, event);
        } else if (mouse.input == MouseInput::DoubleClick && mouse.area == HitArea::Caption) {
            // Goes by the state last reported through OnState, not by what was last asked for.
            if (self->state & GDK_WINDOW_STATE_MAXIMIZED) {
                gtk_window_unmaximize(GTK_WINDOW(self->window));
            } else {
                gtk_window_maximize(GTK_WINDOW(self->window));
            }
        }
        return TRUE;
    }

    static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, Impl* self) {
        MouseEvent mouse;
        mouse.input = MouseInput::Move;
        mouse.x = int(event->x);
        mouse.y = int(event->y);
        mouse.keys = KeyBits(event->state);
        mouse.area = self->client->HitTest(mouse.x, mouse.y);
        self->Track(mouse.area);
        self->SetCursor(mouse.area);
        self->client->OnMouse(mouse);
        return TRUE;
    }

    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, Impl* self) {
        // A grab (a press held over the window) sends crossings that are no leave.
        if (event->mode != GDK_CROSSING_NORMAL) return FALSE;
        self->SendLeave();
        return FALSE;
    }

    // One notch counts 120, positive away from the user. GDK's delta_y grows downwards, hence the
    // minus: 0.5 gives -60. Sideways scrolling is swallowed.
    static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, Impl* self) {
        MouseEvent mouse;
        mouse.input = MouseInput::Wheel;
        mouse.x = int(event->x);
        mouse.y = int(event->y);
        mouse.keys = KeyBits(event->state);
        mouse.area = self->client->HitTest(mouse.x, mouse.y);
        switch (event->direction) {
            case GDK_SCROLL_UP: mouse.wheelDelta = 120; break;
            case GDK_SCROLL_DOWN: mouse.wheelDelta = -120; break;
            case GDK_SCROLL_SMOOTH: mouse.wheelDelta = int(-event->delta_y * 120); break;
            default: return TRUE;
        }
        // A tiny smooth step such as 0.005 truncates to 0 and is dropped.
        if (mouse.wheelDelta != 0) self->client->OnMouse(mouse);
        return TRUE;
    }

    // Runs before GTK hands the key to the focused widget, so Escape and Return go to the client
    // even while a child view has the focus.
    static gboolean OnKey(GtkWidget*, GdkEventKey* event, Impl* self) {
        UINT key = 0;
        if (event->keyval == GDK_KEY_Escape) key = VK_ESCAPE;
        if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) key = VK_RETURN;
        if (key == 0) return FALSE;  // a child view with the focus gets the key
        self->client->OnKeyDown(key);
        return TRUE;
    }

    static gboolean OnDelete(GtkWidget*, GdkEvent*, Impl* self) {
        self->client->OnCloseRequest();
        // TRUE keeps GTK from destroying the window; whether it closes is up to the client.
        return TRUE;
    }

    static gboolean OnState(GtkWidget*, GdkEventWindowState* event, Impl* self) {
        self->state = event->new_window_state;
        SizeKind kind = self->Kind();
        if (kind != self->lastKind) {
            self->lastKind = kind;
            // Carries the size of the last allocation. If the new allocation comes later,
            // OnAllocate calls OnSize again with the same kind and the new size.
            self->client->OnSize(kind, self->width, self->height);
        }
        return FALSE;
    }

    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, Impl* self) {
        self->NoteNormal();
        // FALSE leaves the event to GTK, which needs it for its own layout.
        return FALSE;
    }

    static void OnAllocate(GtkWidget*, GdkRectangle* box, Impl* self) {
        // GTK allocates again without a change of size; the client hears of real changes only.
        if (box->width == self->width && box->height == self->height) return;
        self->width = box->width;
        self->height = box->height;
        self->lastKind = self->Kind();
        self->client->OnSize(self->lastKind, self->width, self->height);
        // After OnSize, so the threads' copy also has what the client changed while it handled the
        // new size.
        self->ShareWithThreads();
    }

    static void OnDropData(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                           Impl* self) {
        const guchar* bytes = gtk_selection_data_get_data(data);
        int length = gtk_selection_data_get_length(data);
        // Tells only that data arrived. Entries that are no local paths do not fail the drop; the
        // client gets their number in refused.
        bool ok = bytes != nullptr && length > 0;
        if (ok) {
            std::string text(reinterpret_cast<const char*>(bytes), size_t(length));
            int refused = 0;
            std::vector<std::string> paths = PathsFromUriList(text.c_str(), &refused);
            self->client->OnDrop(paths, refused);
        }
        gtk_drag_finish(context, ok, FALSE, time);
    }

    // The picture and its input go where no child view shows. An input shape
    // applies to the picture's own window and to the overlay's window around it.
    void ApplyInputShape() {
        if (!picture) return;
        GdkWindow* own = gtk_widget_get_window(picture);
        GdkWindow* top = gtk_widget_get_window(window);
        for (GdkWindow* w = own; w && w != top; w = gdk_window_get_parent(w))
            gdk_window_input_shape_combine_region(w, paintArea, 0, 0);
    }

    static void OnPictureRealize(GtkWidget*, Impl* self) { self->ApplyInputShape(); }

    // Paints the composed picture straight from its memory (a bottom-up
    // picture through a negative stride), clipped to the paint area.
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, Impl* self) {
        self->client->UsePicture([&](const PixelImage& image) {
            if (!Paintable(image)) return;
            // Cairo wants the top row first. A bottom-up picture of 3 rows with stride 448 starts
            // at byte 896 and steps by -448, so the last row in memory is drawn at the top.
            unsigned char* first = image.topDown ? image.bits : image.bits + size_t(image.height - 1) * image.stride;
            // Wraps the client's memory without a copy, so the surface must be destroyed before
            // this callback returns.
            cairo_surface_t* surface = cairo_image_surface_create_for_data(
                first, CAIRO_FORMAT_RGB24, image.width, image.height, image.topDown ? image.stride : -image.stride);
            if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
                // An empty region, with views over everything, adds no rectangles; the clip is
                // then empty and nothing is drawn.
                if (self->paintArea) {
                    for (int i = 0, n = cairo_region_num_rectangles(self->paintArea); i < n; ++i) {
                        cairo_rectangle_int_t r;
                        cairo_region_get_rectangle(self->paintArea, i, &r);
                        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
                    }
                    cairo_clip(cr);
                }
                // Copies the pixels instead of blending them with what is below.
                cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                cairo_set_source_surface(cr, surface, 0, 0);
                cairo_paint(cr);
                // The call stands first so that blitArea is reduced in any case. The flag matters
                // only while there are puts to hold back, which the clock shows.
                if (self->TakePaintedFromBlit(cr) && self->clock) self->gtkPainted = true;
            }
            cairo_surface_destroy(surface);
        });
        // Passes gtkPainted on, which stops the threads' puts until the window's next put has
        // synced.
        self->ShareWithThreads();
        return FALSE;
    }
};

AppWindow::AppWindow(AppWindowClient* client) : m_impl(std::make_unique<Impl>(client)) {}

// Destroy leaves both regions in place, since they may serve a further Create, so they are freed
// here.
AppWindow::~AppWindow() {
    Destroy();
    if (m_impl->paintArea) cairo_region_destroy(m_impl->paintArea);
    if (m_impl->threadPuts.area) cairo_region_destroy(m_impl->threadPuts.area);
}

// Called again, it replaces the window. False means that GTK found no display, and then no window
// exists. The window is realized but not shown; Show does that.
bool AppWindow::Create(const std::string& title, int minWidth, int minHeight) {
    Destroy();
    if (!gtk_init_check(nullptr, nullptr)) return false;
    Impl* impl = m_impl.get();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    impl->window = window;
    // Holds a reference of our own until Destroy, so the pointer stays valid even if GTK drops the
    // window earlier.
    g_object_ref_sink(window);
    // Without the window manager's frame, moving and sizing depend on the client's hit test and
    // StartFrameDrag.
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    GdkGeometry hints{};
    hints.min_width = minWidth;
    hints.min_height = minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_default_size(GTK_WINDOW(window), minWidth, minHeight);
    gtk_widget_set_app_paintable(window, TRUE);

    GtkWidget* overlay = gtk_overlay_new();
    // A layout, not a fixed: views placed for a larger window (full screen)
    // must not hold the window at that size once it shrinks.
    impl->layer = gtk_layout_new(nullptr, nullptr);
    impl->picture = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(overlay), impl->layer);
    // The picture lies above the views' layer, which is why clicks reach a child view only through
    // the hole ApplyInputShape cuts.
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), impl->picture);
    // The picture selects no input of its own: what reaches it goes on to
    // the window, which asks the program's hit test.
    gtk_container_add(GTK_CONTAINER(window), overlay);

    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                      GDK_STRUCTURE_MASK);
    g_signal_connect(window, "button-press-event", G_CALLBACK(Impl::OnButton), impl);
    g_signal_connect(window, "button-release-event", G_CALLBACK(Impl::OnButton), impl);
    g_signal_connect(window, "motion-notify-event", G_CALLBACK(Impl::OnMotion), impl);
    g_signal_connect(window, "leave-notify-event", G_CALLBACK(Impl::OnLeave), impl);
    g_signal_connect(window, "scroll-event", G_CALLBACK(Impl::OnScroll), impl);
    g_signal_connect(window, "key-press-event", G_CALLBACK(Impl::OnKey), impl);
    g_signal_connect(window, "delete-event", G_CALLBACK(Impl::OnDelete), impl);
    g_signal_connect(window, "window-state-event", G_CALLBACK(Impl::OnState), impl);
    g_signal_connect(window, "configure-event", G_CALLBACK(Impl::OnConfigure), impl);
    g_signal_connect(window, "size-allocate", G_CALLBACK(Impl::OnAllocate), impl);
    g_signal_connect(impl->picture, "draw", G_CALLBACK(Impl::OnDraw), impl);
    // Connected without impl, so the disconnect by data in Destroy passes it by; it goes when the
    // window does.
    g_signal_connect(window, "focus-in-event", G_CALLBACK(ClearUrgency), nullptr);
    if (!MainWindow()) MainWindow() = window;

    // Connected after the default handler, because only that gives the picture the GdkWindow whose
    // input is shaped.
    g_signal_connect_after(impl->picture, "realize", G_CALLBACK(Impl::OnPictureRealize), impl);

    static GtkTargetEntry uriTarget = {const_cast<gchar*>("text/uri-list"), 0, 0};
    // With these defaults GTK answers the drag and fetches the data itself, so a handler for the
    // received data is enough.
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, &uriTarget, 1, GDK_ACTION_COPY);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(Impl::OnDropData), impl);

    gtk_widget_show(overlay);
    gtk_widget_show(impl->layer);
    gtk_widget_show(impl->picture);
    // Creates the GdkWindow without showing it; StartBlits depends on it.
    gtk_widget_realize(window);
    impl->StartBlits();
    return true;
}

void AppWindow::Destroy() {
    Impl* impl = m_impl.get();
    if (!impl->window) return;
    // First, while the window and its frame clock still exist.
    impl->StopBlits();
    GtkWidget* window = impl->window;
    // Cleared before the teardown, so calls that come in during it find no window.
    impl->window = nullptr;
    impl->layer = nullptr;
    impl->picture = nullptr;
    // Destroying a window emits signals of its own; the handlers must be gone by then, as they
    // would use the pointers just cleared.
    g_signal_handlers_disconnect_by_data(window, impl);
    if (MainWindow() == window) MainWindow() = nullptr;
    gtk_widget_destroy(window);
    g_object_unref(window);
}

// Does nothing when the window is active already; otherwise the hint stays until the window gets
// the focus.
void FlashMainWindow() {
    GtkWidget* window = MainWindow();
    if (window && !gtk_window_is_active(GTK_WINDOW(window))) gtk_window_set_urgency_hint(GTK_WINDOW(window), TRUE);
}

bool AppWindow::Exists() const { return m_impl->window != nullptr; }

void AppWindow::Show(bool maximized) {
    if (!m_impl->window) return;
    // Asked for before showing, so the window can appear maximised at once instead of at its
    // normal size first.
    if (maximized) gtk_window_maximize(GTK_WINDOW(m_impl->window));
    gtk_widget_show(m_impl->window);
}

void AppWindow::Hide() {
    if (m_impl->window) gtk_widget_hide(m_impl->window);
}

// Tells whether the window is shown, not whether it can be seen: a minimized window counts as
// visible.
bool AppWindow::Visible() const { return m_impl->window && gtk_widget_get_visible(m_impl->window); }

void AppWindow::Minimize() {
    if (m_impl->window) gtk_window_iconify(GTK_WINDOW(m_impl->window));
}

void AppWindow::BeginFrameDrag(FrameDrag drag) {
    if (!m_impl->window) return;
    // Button 0 asks the window manager for its keyboard move or size.
    if (drag == FrameDrag::Move) gtk_window_begin_move_drag(GTK_WINDOW(m_impl->window), 0, 0, 0, GDK_CURRENT_TIME);
    else
        gtk_window_begin_resize_drag(GTK_WINDOW(m_impl->window), GDK_WINDOW_EDGE_SOUTH_EAST, 0, 0, 0, GDK_CURRENT_TIME);
}

void AppWindow::Maximize() {
    if (m_impl->window) gtk_window_maximize(GTK_WINDOW(m_impl->window));
}

// Undoes both states, so a window minimized while maximised comes back at its normal size. Full
// screen is left as it is.
void AppWindow::Restore() {
    if (!m_impl->window) return;
    gtk_window_deiconify(GTK_WINDOW(m_impl->window));
    gtk_window_unmaximize(GTK_WINDOW(m_impl->window));
}

void AppWindow::SetFullScreen(bool on) {
    if (!m_impl->window) return;
    GtkWindow* window = GTK_WINDOW(m_impl->window);
    if (!on) {
        gtk_window_unfullscreen(window);
        return;
    }
    // The monitor that holds most of the window. When it lies on none, the window manager chooses.
    int monitor = MonitorIndex();
    if (monitor < 0) {
        gtk_window_fullscreen(window);
    } else {
        gtk_window_fullscreen_on_monitor(window, gtk_window_get_screen(window), monitor);
    }
}

// Follows the window manager's report, so it changes some time after SetFullScreen, once OnState
// has run.
bool AppWindow::FullScreen() const { return (m_impl->state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

void AppWindow::Present() {
    if (!m_impl->window) return;
    gtk_window_deiconify(GTK_WINDOW(m_impl->window));
    gtk_window_present(GTK_WINDOW(m_impl->window));
}

void AppWindow::SetTitle(const std::string& title) {
    if (m_impl->window) gtk_window_set_title(GTK_WINDOW(m_impl->window), title.c_str());
}

std::string AppWindow::Title() const {
    const char* title = m_impl->window ? gtk_window_get_title(GTK_WINDOW(m_impl->window)) : nullptr;
    return title ? title : "";
}

// Main thread only, as it changes blitArea without a lock. {10,20,110,70} adds 100 by 50 pixels;
// further calls before the next frame join the same region and go out in one put. Empty or
// reversed areas are ignored.
void AppWindow::Invalidate(const RECT& area) {
    Impl* impl = m_impl.get();
    if (!impl->picture || area.right <= area.left || area.bottom <= area.top) return;
    if (impl->Blits()) {
        const cairo_rectangle_int_t r{int(area.left), int(area.top), int(area.right - area.left),
                                      int(area.bottom - area.top)};
        cairo_region_union_rectangle(impl->blitArea, &r);
        // The clock emits its paint signal only when asked; without this OnClockPaint would not
        // run.
        gdk_frame_clock_request_phase(impl->clock, GDK_FRAME_CLOCK_PHASE_PAINT);
        return;
    }
    gtk_widget_queue_draw_area(impl->picture, area.left, area.top, area.right - area.left, area.bottom - area.top);
}

// For any thread: it touches no widget, only the copies made by ShareWithThreads. False means the
// picture is not usable, puts are off or the put failed.
bool AppWindow::PutNow(const PixelImage& picture, const std::vector<RECT>& area) {
    Impl* impl = m_impl.get();
    if (!Paintable(picture)) return false;
    // Kept through the put, so StopBlits cannot free the blit in the middle of it.
    std::lock_guard lk(impl->blitLock);
    Impl::ThreadPuts& t = impl->threadPuts;
    if (!t.on) return false;
    cairo_region_t* region = cairo_region_create();
    for (const RECT& r : area) {
        const cairo_rectangle_int_t box{int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)};
        if (box.width > 0 && box.height > 0) cairo_region_union_rectangle(region, &box);
    }
    if (t.area) cairo_region_intersect(region, t.area);
    std::string why;
    const bool put = impl->blit->Put(picture, region, t.x, t.y, &why);
    cairo_region_destroy(region);
    if (!put) {
        // GTK must not be called from this thread, so the reason is left for
        // StopBlitsIfAThreadFailed and further puts are refused until then.
        t.on = false;
        t.failed = why;
    }
    return put;
}

// Works without a window too: the region is kept and shapes the picture once it is realized.
void AppWindow::SetViewArea(const std::vector<RECT>& area) {
    Impl* impl = m_impl.get();
    auto same = [](const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    // Compared in order, so the same rectangles in another order count as a change and cause a
    // redraw.
    if (std::equal(area.begin(), area.end(), impl->viewArea.begin(), impl->viewArea.end(), same)) return;
    impl->viewArea = area;
    if (impl->paintArea) cairo_region_destroy(impl->paintArea);
    impl->paintArea = nullptr;
    if (!area.empty()) {
        // Larger than any window: the area stays right while the window grows.
        const cairo_rectangle_int_t everything{0, 0, 32767, 32767};
        impl->paintArea = cairo_region_create_rectangle(&everything);
        for (const RECT& r : area) {
            const cairo_rectangle_int_t hole{int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)};
            // A view at {100,50,300,250} cuts a hole of 200 by 200. Overlapping views do no harm,
            // as taking away a part twice changes nothing.
            if (hole.width > 0 && hole.height > 0) cairo_region_subtract_rectangle(impl->paintArea, &hole);
        }
    }
    // Both calls read paintArea, so they must follow its rebuilding.
    impl->ApplyInputShape();
    impl->ShareWithThreads();
    // What was a view's place before is the picture's now, and the other way round.
    if (impl->picture) gtk_widget_queue_draw(impl->picture);
}

WindowPlacement AppWindow::Placement() const {
    WindowPlacement placement;
    if (!m_impl->window) return placement;
    // Refreshes the rectangle if the window is in its normal state now; otherwise the last normal
    // one is returned beside the maximised flag.
    m_impl->NoteNormal();
    placement.normal = m_impl->normal;
    placement.maximized = (m_impl->state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return placement;
}

void AppWindow::SetPlacement(const WindowPlacement& placement) {
    if (!m_impl->window) return;
    GtkWindow* window = GTK_WINDOW(m_impl->window);
    const RECT& r = placement.normal;
    // Stored directly, because a window that goes on to be maximised may never report this
    // rectangle, and Placement would lose it.
    m_impl->normal = r;
    gtk_window_move(window, r.left, r.top);
    // GTK refuses sizes below 1. An empty rectangle thus asks for 1 by 1, which the minimum size
    // from Create then raises.
    gtk_window_resize(window, std::max(1, int(r.right - r.left)), std::max(1, int(r.bottom - r.top)));
    if (placement.maximized) {
        gtk_window_maximize(window);
    } else {
        gtk_window_unmaximize(window);
    }
}

RECT AppWindow::Rect() const {
    if (!m_impl->window) return RECT{};
    int x, y, w, h;
    gtk_window_get_position(GTK_WINDOW(m_impl->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(m_impl->window), &w, &h);
    return RECT{x, y, x + w, y + h};
}

// Without a window Rect() is empty and overlaps nothing, so this gives -1.
int AppWindow::MonitorIndex() const { return MonitorOf(Rect()); }

// Borrowed pointers, null without a window and invalid after Destroy.
void* AppWindow::ViewLayer() const { return m_impl->layer; }
void* AppWindow::Native() const { return m_impl->window; }

std::vector<MonitorInfo> Monitors() {
    std::vector<MonitorInfo> monitors;
    // Lets this be called before any window exists; without a display the list is empty.
    if (!gtk_init_check(nullptr, nullptr)) return monitors;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area, work;
        gdk_monitor_get_geometry(monitor, &area);
        gdk_monitor_get_workarea(monitor, &work);
        // A display may name no primary monitor; the first one then takes that part, so a list
        // that is not empty has a primary.
        monitors.push_back(MonitorInfo{MakeRect(area), MakeRect(work), monitor == primary || (!primary && i == 0)});
    }
    return monitors;
}

std::vector<std::string> PathsFromUriList(const char* uriList, int* refused) {
    std::vector<std::string> paths;
    int bad = 0;
    gchar** uris = g_uri_list_extract_uris(uriList ? uriList : "");
    for (gchar** uri = uris; uri && *uri; ++uri) {
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path && path[0] == '/') {
            paths.emplace_back(path);
        } else {
            ++bad;
        }
        g_free(path);
    }
    g_strfreev(uris);
    if (refused) *refused = bad;
    return paths;
}

// An empty function gives frame drags back to the window manager.
void SetFrameDragObserver(std::function<void(HitArea area)> observer) { FrameDragObserver() = std::move(observer); }

}  // namespace plat
