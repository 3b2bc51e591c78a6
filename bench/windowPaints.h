#pragma once
// Counts the paints an X client makes into its top-level window, seen from
// another connection through the X Damage extension: a report comes when
// the window is drawn on after the last report was cleared, and reports less
// than 5 ms apart count as one paint (a player may send one picture in
// strips of requests; GTK paints at most once a frame-clock tick, 16 ms).
// Works the same for any client (ours, a peer player), with or without a
// window manager (the window is found by its _NET_WM_PID). The gaps longer
// than kLongGapMs between the paints of pictures are counted too, from a
// second after the first picture's paint on (a player's start is no gap in
// its pictures, and one may draw its buttons well before its first
// picture). A picture's paint changes at least a quarter of the window; a
// smaller one (a player's time or buttons) neither ends nor breaks a gap:
// the time drawn between two pictures does not hide a picture held on the
// screen, and a player that goes on showing its window after the movie's
// end does not count the buttons' change there as a gap. Given a picture
// trace of the player (TRAVISK_TRACE_PICTURES), each picture's paint is
// appended to it as a step `shown`, on the trace's clock: when the X server
// had drawn it, as the counting saw it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace bench {

class WindowPaints {
public:
    // Starts counting the paints of pid's window once it shows (it is looked
    // for for up to a minute).
    explicit WindowPaints(pid_t pid, const char* tracePath = nullptr) {
        if (tracePath && *tracePath) m_trace = std::fopen(tracePath, "a");
        m_thread = std::thread([this, pid] { Count(pid); });
    }
    ~WindowPaints() {
        Stop();
        if (m_trace) std::fclose(m_trace);
    }
    WindowPaints(const WindowPaints&) = delete;
    WindowPaints& operator=(const WindowPaints&) = delete;

    // Stops counting; the paints counted, -1 when the window was never found.
    long Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_found ? m_paints.load() : -1;
    }
    // The window's size at its last paint (after Stop).
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The long gaps between pictures' paints and the longest gap in ms (after Stop).
    static constexpr int kLongGapMs = 50;
    long LongGaps() const { return m_longGaps; }
    long LongestGapMs() const { return m_longestGapMs; }

private:
    static Window FindWindow(Display* display, Window parent, Atom pidAtom, pid_t pid) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
        // the largest shown one: a program may keep hidden pop-ups of its own
        Window found = 0;
        long foundArea = 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            const long area = static_cast<long>(attributes.width) * attributes.height;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data && items == 1 && format == 32 &&
                static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid && area > foundArea) {
                found = children[i];
                foundArea = area;
            }
            if (data) XFree(data);
        }
        if (children) XFree(children);
        return found;
    }

    void Count(pid_t pid) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        // The window goes when its program ends, and its damage with it: the
        // errors that follow change nothing.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int eventBase = 0, errorBase = 0;
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        Window window = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // Polling another process's window: it gives no event to wait for.
        while (!m_stop && !window && std::chrono::steady_clock::now() < deadline) {
            window = FindWindow(display, DefaultRootWindow(display), pidAtom, pid);
            if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!window || !XDamageQueryExtension(display, &eventBase, &errorBase)) {
            XCloseDisplay(display);
            return;
        }
        const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
        const XserverRegion changed = XFixesCreateRegion(display, nullptr, 0);
        m_found = true;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        auto lastReport = std::chrono::steady_clock::time_point{};
        Paint paint;  // the one being reported
        while (!m_stop) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == eventBase + XDamageNotify) {
                    const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
                    m_width = notify.geometry.width;
                    m_height = notify.geometry.height;
                    const auto now = std::chrono::steady_clock::now();
                    if (now - lastReport > std::chrono::milliseconds(5)) {
                        if (m_paints++ > 0) EndPaint(paint);
                        paint = Paint{now, 0, {}};
                    }
                    lastReport = now;
                    XDamageSubtract(display, damage, None, changed);
                    paint.area += RegionArea(display, changed);
                    if (paint.picture == std::chrono::steady_clock::time_point{} && IsPicture(paint))
                        paint.picture = now;
                }
            }
            XFlush(display);
            ::poll(&connection, 1, 20);
        }
        if (m_paints > 0) EndPaint(paint);
        XFixesDestroyRegion(display, changed);
        XDamageDestroy(display, damage);
        XCloseDisplay(display);
    }

    struct Paint {
        std::chrono::steady_clock::time_point start;
        long area = 0;  // pixels changed, summed over its reports
        // The report that made it a picture's paint: a small paint just
        // before (a player's time) may have started it.
        std::chrono::steady_clock::time_point picture;
    };

    bool IsPicture(const Paint& paint) const { return paint.area * 4 >= static_cast<long>(m_width) * m_height; }

    static long RegionArea(Display* display, XserverRegion region) {
        int count = 0;
        XRectangle* parts = XFixesFetchRegion(display, region, &count);
        long area = 0;
        for (int i = 0; i < count; ++i) area += static_cast<long>(parts[i].width) * parts[i].height;
        if (parts) XFree(parts);
        return area;
    }

    // The counting thread's, once a paint's last report is in.
    void EndPaint(const Paint& paint) {
        if (!IsPicture(paint)) return;
        if (m_firstPicture == std::chrono::steady_clock::time_point{}) m_firstPicture = paint.start;
        if (m_trace) {
            // one line in one write: the player appends to the file meanwhile
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(paint.picture.time_since_epoch()).count();
            std::fprintf(m_trace, "%lld 0 shown %ld -1\n", static_cast<long long>(micros), paint.area);
            std::fflush(m_trace);
        }
        if (m_lastPicture - m_firstPicture > std::chrono::seconds(1)) NoteGap(paint.start - m_lastPicture);
        m_lastPicture = paint.start;
    }

    void NoteGap(std::chrono::steady_clock::duration gap) {
        const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count());
        if (ms > kLongGapMs) ++m_longGaps;
        if (ms > m_longestGapMs) m_longestGapMs = ms;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_found{false};
    std::atomic<long> m_paints{0};
    int m_width = 0;  // the counting thread's until Stop
    int m_height = 0;
    std::chrono::steady_clock::time_point m_firstPicture, m_lastPicture;
    long m_longGaps = 0;
    long m_longestGapMs = 0;
    std::FILE* m_trace = nullptr;  // the counting thread's until Stop
    std::thread m_thread;
};

}  // namespace bench
