#pragma once
// The program's top-level windows on GTK 3, main thread only (PutNow: any).
//
// AppWindow is caption-less: the program draws its own caption and frame
// into one composed picture, and its hit test decides where the window moves
// or sizes. Two layers share the window: under the picture lies a layer for
// child views (the map). The program names the rectangles where a child view
// shows; the picture is painted everywhere else, pixel for pixel as composed,
// and input over those rectangles goes to the view.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/winTypes.h"

namespace plat {

// What a window point is, as the program's hit test answers.
// A move or size of the window driven by the keyboard (and the pointer
// without a held button), as the window manager offers it.
enum class FrameDrag { Move, Size };

enum class HitArea {
    Client,
    Caption,
    SystemMenu,
    Left,
    Right,
    Top,
    Bottom,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight
};

enum class MouseInput { Press, Release, DoubleClick, Move, Leave, Wheel };
enum class MouseButton { None, Left, Right, Middle };

struct MouseEvent {
    MouseInput input = MouseInput::Move;
    MouseButton button = MouseButton::None;
    HitArea area = HitArea::Client;  // Leave: the kind of area left (client or not)
    int x = 0;                       // window coordinates
    int y = 0;
    WPARAM keys = 0;     // MK_ bits
    int wheelDelta = 0;  // 120 per notch, positive away from the user
};

enum class SizeKind { Restored, Maximized, Minimized };

struct WindowPlacement {
    RECT normal{};  // screen rectangle of the normal (not maximised) window
    bool maximized = false;
};

struct MonitorInfo {
    RECT area{};      // the whole monitor
    RECT workArea{};  // without panels and docks
    bool primary = false;
};

constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;

// The window's calls into its program, all on the main thread.
class AppWindowClient {
public:
    virtual ~AppWindowClient() = default;
    virtual HitArea HitTest(int x, int y) = 0;
    // True when the program took the input. A press on the caption or a frame
    // edge that the program did not take moves or sizes the window; a double
    // click on the caption maximises or restores it.
    virtual bool OnMouse(const MouseEvent& event) = 0;
    virtual void OnKeyDown(UINT virtualKey) = 0;
    // Composes the 32-bit picture to paint (its fourth byte is ignored) and
    // hands it to use while no other thread writes it; false, use not called,
    // when there is none. Null bits paint nothing.
    virtual bool UsePicture(const std::function<void(const PixelImage& picture)>& use) = 0;
    virtual void OnSize(SizeKind kind, int width, int height) = 0;
    // Dropped files and folders as file-system paths; refused counts the
    // dropped items that were no local path.
    virtual void OnDrop(const std::vector<std::string>& paths, int refused) = 0;
    // The user or the system asks to close; the program calls Destroy when it
    // agrees.
    virtual void OnCloseRequest() = 0;
    // How the window puts the picture on the screen, when that is decided or
    // changes (for the program's log).
    virtual void OnPaintNotice(const std::string& text) = 0;
};

class AppWindow {
public:
    // The window is made hidden. False from Create when there is no display.
    explicit AppWindow(AppWindowClient* client);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    bool Create(const std::string& title, int minWidth, int minHeight);
    void Destroy();
    bool Exists() const;

    void Show(bool maximized);
    void Hide();
    bool Visible() const;
    void Minimize();
    void Maximize();
    void Restore();
    void BeginFrameDrag(FrameDrag drag);
    // Full screen on the monitor the window lies on most.
    void SetFullScreen(bool on);
    bool FullScreen() const;
    void Present();  // de-iconify and raise

    void SetTitle(const std::string& title);
    std::string Title() const;
    // The picture changed in area (window coordinates): it is painted again there.
    void Invalidate(const RECT& area);
    // Any thread, while the caller keeps other threads from writing the
    // picture: puts area (window coordinates) of it onto the window at once,
    // where no child view shows, and returns when the X server has read it.
    // False when the window takes no such put now (no puts from shared memory,
    // not realized, scaled, or a put failed): the caller has the area painted
    // through Invalidate instead.
    bool PutNow(const PixelImage& picture, const std::vector<RECT>& area);
    // Where child views show, in window coordinates: the picture is left out
    // there and the input goes to the view beneath. Empty: nowhere.
    void SetViewArea(const std::vector<RECT>& area);

    WindowPlacement Placement() const;
    void SetPlacement(const WindowPlacement& placement);
    RECT Rect() const;  // screen rectangle now
    // The monitor the window overlaps most, or -1 when it overlaps none.
    int MonitorIndex() const;

    // Where child views go (a GtkLayout under the picture).
    void* ViewLayer() const;
    void* Native() const;  // the GtkWindow

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

std::vector<MonitorInfo> Monitors();

// The program's window (the first AppWindow made and not yet destroyed)
// asks for the user's attention, as the taskbar shows it, unless it is the
// active window; it stops when the window next gets the focus.
void FlashMainWindow();

// The local paths of a text/uri-list; *refused counts the entries that are
// no local file URI.
std::vector<std::string> PathsFromUriList(const char* uriList, int* refused);

// For tests: called in place of the window system's move or size drag.
void SetFrameDragObserver(std::function<void(HitArea area)> observer);

}  // namespace plat
