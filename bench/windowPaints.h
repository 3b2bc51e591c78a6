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
// The movie's own pictures are told apart from other paints by the pixels
// of three small blocks across the middle of the movie's place: each time a
// report covers one and it changed to a grainy picture (the benchmark's movie
// is grain all over: a player's buttons, a black clear or a repaint of the
// same picture are not counted, nor a still drawing over one block), a new
// picture of the movie is on the screen. Their times
// give the hold of a player's first pictures and its pace against the
// movie's own.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

class WindowPaints {
public:
    // Starts counting the paints of pid's window once it shows (it is looked
    // for for up to a minute). The movie is shown around (movieX, movieY) of
    // the window, its middle when they are negative.
    explicit WindowPaints(pid_t pid, const char* tracePath = nullptr, int movieX = -1, int movieY = -1)
        : m_movieX(movieX), m_movieY(movieY) {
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
    // The paints counted so far.
    long PaintsSoFar() const { return m_paints.load(); }
    // The window's size at its last paint (after Stop).
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The long gaps between pictures' paints and the longest gap in ms (after Stop).
    static constexpr int kLongGapMs = 50;
    long LongGaps() const { return m_longGaps; }
    long LongestGapMs() const { return m_longestGapMs; }
    // When each new picture of the movie so far was seen on the screen, in
    // order; also while counting.
    std::vector<std::chrono::steady_clock::time_point> Pictures() const {
        std::lock_guard<std::mutex> lock(m_picturesLock);
        return m_pictures;
    }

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
                    unsigned coveredBlocks = 0;
                    paint.area += RegionArea(display, changed, &coveredBlocks);
                    if (paint.picture == std::chrono::steady_clock::time_point{} && IsPicture(paint))
                        paint.picture = now;
                    // once a paint: a picture may come in strips, one block at a time
                    if (coveredBlocks && NewMoviePicture(display, window, coveredBlocks) && !paint.movie) {
                        paint.movie = true;
                        std::lock_guard<std::mutex> lock(m_picturesLock);
                        m_pictures.push_back(now);
                    }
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
        bool movie = false;  // a new picture of the movie came with it
    };

    bool IsPicture(const Paint& paint) const { return paint.area * 4 >= static_cast<long>(m_width) * m_height; }

    // The region's area; *covered gets a bit for each movie block whose
    // middle it holds.
    long RegionArea(Display* display, XserverRegion region, unsigned* covered) const {
        int count = 0;
        XRectangle* parts = XFixesFetchRegion(display, region, &count);
        long area = 0;
        for (int i = 0; i < count; ++i) {
            const XRectangle& r = parts[i];
            area += static_cast<long>(r.width) * r.height;
            for (int b = 0; b < kMovieBlocks; ++b) {
                const int x = BlockX(b), y = MovieY();
                if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) *covered |= 1u << b;
            }
        }
        if (parts) XFree(parts);
        return area;
    }

    static constexpr int kMovieBlocks = 3;
    // The blocks' middles: the movie's, and an eighth of the window to either side.
    int BlockX(int block) const { return (m_movieX >= 0 ? m_movieX : m_width / 2) + (block - 1) * m_width / 8; }
    int MovieY() const { return m_movieY >= 0 ? m_movieY : m_height / 2; }

    // Whether a covered block now holds a grainy picture other than the last
    // one seen there.
    bool NewMoviePicture(Display* display, Window window, unsigned covered) {
        constexpr int kSide = 24;
        // grain gives most of a channel's values in so few pixels; a
        // player's drawing a handful
        constexpr size_t kGrainy = 32;
        bool changed = false;
        for (int b = 0; b < kMovieBlocks; ++b) {
            if (!(covered & (1u << b))) continue;
            XImage* image = XGetImage(display, window, BlockX(b) - kSide / 2, MovieY() - kSide / 2, kSide, kSide,
                                      AllPlanes, ZPixmap);
            if (!image) continue;
            std::vector<unsigned long> pixels;
            std::bitset<256> greens;
            for (int y = 0; y < kSide; ++y) {
                for (int x = 0; x < kSide; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    pixels.push_back(pixel);
                    greens.set((pixel >> 8) & 0xFF);
                }
            }
            XDestroyImage(image);
            if (greens.count() < kGrainy || pixels == m_movieSamples[b]) continue;
            m_movieSamples[b] = std::move(pixels);
            changed = true;
        }
        return changed;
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
    const int m_movieX, m_movieY;
    std::vector<unsigned long> m_movieSamples[kMovieBlocks];  // the counting thread's
    mutable std::mutex m_picturesLock;
    std::vector<std::chrono::steady_clock::time_point> m_pictures;  // under m_picturesLock
    std::thread m_thread;
};

}  // namespace bench
