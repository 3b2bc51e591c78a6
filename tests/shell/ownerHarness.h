#pragma once
// Small panels, a recording host and window-picture helpers for the owner's
// tests: everything runs without a display.
#include "platform/pngImage.h"
#include "render/drawerGdi.h"
#include "render/drawerSkin.h"
#include "shell/panelOwner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

// Commands and messages print as their numbers in test messages.
template <class E>
requires std::is_same_v<E, PanelCmd> || std::is_same_v<E, OwnerCmd> || std::is_same_v<E, MainMsg> std::ostream&
operator<<(std::ostream& out, E command) {
    return out << static_cast<int>(command);
}

namespace shelltest {

constexpr auto kHangGuard = std::chrono::seconds(30);

// A recorded call's number: a command or message of any road, a slot or a
// panel id, compared with each of them as its number.
struct Code {
    int value = 0;
    Code() = default;
    Code(int number) : value(number) {}
    template <class E>
    requires std::is_enum_v<E> Code(E command) : value(static_cast<int>(command)) {}
    friend bool operator==(Code, Code) = default;
    friend std::ostream& operator<<(std::ostream& out, Code code) { return out << code.value; }
};

struct HostCall {
    std::string what;  // "post", "send", "fullscreen", "caption"
    Code code;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// The main window's side, writing down every call.
class RecordingHost {
public:
    _KOV_SPanelHost Host() {
        _KOV_SPanelHost h;
        h.window = this;
        h.Invalidate = [this] { return ++invalidates, 1; };
        h.FullScreen = [this](int on, int mainIsMap) { Add({"fullscreen", on, static_cast<WPARAM>(mainIsMap), 0}); };
        h.PostToWindow = [this](MainMsg code, WPARAM w, LPARAM l) { return Add({"post", code, w, l}), TRUE; };
        h.SendToWindow = [this](MainMsg code, WPARAM w, LPARAM l) { return Add({"send", code, w, l}), LRESULT{0}; };
        h.SetCaptionRects = [this](const RECT*, const RECT*) { Add({"caption", 0, 0, 0}); };
        h.PutNow = [this](const plat::PixelImage& picture, const std::vector<RECT>& area) {
            return putNow ? putNow(picture, area) : false;
        };
        return h;
    }
    // What a put at once does; none: the window takes no such put.
    std::function<bool(const plat::PixelImage& picture, const std::vector<RECT>& area)> putNow;
    std::vector<HostCall> Calls() {
        std::lock_guard lk(m_lock);
        return m_calls;
    }
    void Clear() {
        std::lock_guard lk(m_lock);
        m_calls.clear();
    }
    // Waits until a call of this kind and code was made.
    bool WaitForCall(const std::string& what, Code code, long wParam = -1) {
        std::unique_lock lk(m_lock);
        return m_changed.wait_for(lk, kHangGuard, [&] {
            for (const auto& c : m_calls)
                if (c.what == what && c.code == code && (wParam < 0 || c.wParam == static_cast<WPARAM>(wParam)))
                    return true;
            return false;
        });
    }
    std::atomic<int> invalidates{0};

private:
    void Add(HostCall c) {
        std::lock_guard lk(m_lock);
        m_calls.push_back(std::move(c));
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<HostCall> m_calls;
};

struct Received {
    PanelCmd command;
    WPARAM wParam;
    LPARAM lParam;
};

enum class PanelFault { None, ThrowOnInit, ThrowOnSurface, ThrowOnPicture, IgnoreStop };

// A command that holds a test panel's thread until the test lets it go.
constexpr PanelCmd PANEL_CMD_HOLD{0x7F01};

// A panel filled with one colour; optionally a key-colour hole in its middle.
class TestPanel : public KOV_CPanelBase {
public:
    TestPanel(KOV_CPanelOwner* owner, COLORREF colour, int fixedW = 0, int fixedH = 0,
              PanelFault fault = PanelFault::None)
        : KOV_CPanelBase(owner), m_colour(colour), m_fixedW(fixedW), m_fixedH(fixedH), m_fault(fault) {}
    ~TestPanel() override { JoinThreads("test panel"); }

    void CreateFixedSurface(int* width, int* height) override {
        if (m_fixedW == 0) KOV_CPanelBase::CreateFixedSurface(width, height);
        MakeSurface(m_fixedW, m_fixedH);
        *width = m_fixedW;
        *height = m_fixedH;
    }
    void CreateSurface(int width, int height) override { MakeSurface(width, height); }
    void Resize(int width, int height) override {
        // Done on the caller's thread: the test panels have nothing else to do there.
        std::lock_guard lk(m_lock);
        m_surface->Resize(width, height);
        m_width = width;
        m_height = height;
        m_heights.push_back(height);
        Paint();
        m_changed.notify_all();
    }
    // Heights given by Resize, in order.
    std::vector<int> ResizedHeights() {
        std::lock_guard lk(m_lock);
        return m_heights;
    }
    bool WaitForHeight(int height) {
        std::unique_lock lk(m_lock);
        return m_changed.wait_for(lk, kHangGuard, [&] { return m_height == height; });
    }
    _KOV_SPicHandle* GetPicture() override {
        if (m_fault == PanelFault::ThrowOnPicture) throw KOV_EPanelException(PANEL_ERR_NO_SURFACE);
        return KOV_CPanelBase::GetPicture();
    }
    void ReadPicture(const std::function<void(_KOV_SPicHandle*)>& read) override {
        if (m_fault == PanelFault::ThrowOnPicture) throw KOV_EPanelException(PANEL_ERR_NO_SURFACE);
        KOV_CPanelBase::ReadPicture(read);
    }
    void OnInit() override {
        if (m_fault == PanelFault::ThrowOnInit) throw KOV_EPanelException(PANEL_ERR_CREATE);
    }
    int OnStarted() override { return 7; }
    const wchar_t* GetPanelName() override { return L"TestPanel"; }
    int ThreadMain() override {
        int c;
        WPARAM w;
        LPARAM l;
        if (m_fault == PanelFault::IgnoreStop) {
            std::unique_lock lk(m_lock);
            m_changed.wait_for(lk, kHangGuard, [this] { return m_release; });
            m_release = false;
        }
        while (GetThreadCommand(&c, &w, &l) != MT_RESULT_QUIT) {
            std::unique_lock lk(m_lock);
            const PanelCmd command{c};
            if (command == PANEL_CMD_HOLD) {
                m_holding = true;
                m_changed.notify_all();
                m_changed.wait_for(lk, kHangGuard, [this] { return m_release; });
                m_holding = m_release = false;
                continue;
            }
            if (command == PANEL_CMD_GET_SOURCE_PATH || command == PANEL_CMD_GET_LOADED_PATH) {
                wchar_t* buffer = reinterpret_cast<wchar_t*>(w);
                const std::wstring& path = command == PANEL_CMD_GET_SOURCE_PATH ? m_sourcePath : m_loadedPath;
                std::wcsncpy(buffer, path.c_str(), static_cast<size_t>(l));
            }
            m_received.push_back({command, w, l});
            m_changed.notify_all();
        }
        return 0;
    }

    // Holds the panel's thread in a command, as a long job would, until
    // Release; true once it is held.
    bool Hold() {
        PostThreadCommand(PANEL_CMD_HOLD, 0, 0);
        std::unique_lock lk(m_lock);
        return m_changed.wait_for(lk, kHangGuard, [this] { return m_holding; });
    }
    // Lets a held panel, or an IgnoreStop panel's loop, take commands.
    void Release() {
        std::lock_guard lk(m_lock);
        m_release = true;
        m_changed.notify_all();
    }
    std::vector<Received> ReceivedCommands() {
        std::lock_guard lk(m_lock);
        return m_received;
    }
    // Waits until `count` commands matching `command` arrived.
    bool WaitFor(PanelCmd command, size_t count = 1) {
        std::unique_lock lk(m_lock);
        return m_changed.wait_for(lk, kHangGuard, [&] { return CountLocked(command) >= count; });
    }
    size_t Count(PanelCmd command) {
        std::lock_guard lk(m_lock);
        return CountLocked(command);
    }
    // The source and loaded paths the panel answers and tells the window as
    // the menu bar does.
    void SetSourcePath(const std::wstring& path, const std::wstring& loaded = L"") {
        {
            std::lock_guard lk(m_lock);
            m_sourcePath = path;
            m_loadedPath = loaded;
        }
        m_owner->TellWindowSource(path.c_str(), loaded.c_str());
    }
    void SetHole(bool hole) {
        std::lock_guard lk(m_lock);
        m_hole = hole;
        Paint();
    }
    // What the owner sets, read back on the panel's side.

private:
    size_t CountLocked(PanelCmd command) {
        size_t n = 0;
        for (const auto& r : m_received) n += r.command == command;
        return n;
    }
    void MakeSurface(int width, int height) {
        if (m_fault == PanelFault::ThrowOnSurface) throw KOV_EPanelException(PANEL_ERR_CREATE);
        auto drawer = std::make_unique<KOV_CDrawerGdi>();
        drawer->Attach(width, height, 1);
        m_surface = drawer.release();
        m_width = width;
        m_height = height;
        Paint();
    }
    void Paint() {
        _KOV_SPicHandle* p = m_surface->GetCurrentPicture();
        const COLORREF key = g_SkinColours[SKIN_COLOUR_TRANSPARENT].colour & 0xFFFFFF;
        const int bytes = p->kind == FRAME_FORMAT_BGRA ? 4 : 3;
        for (int y = 0; y < p->height; ++y) {
            unsigned char* row = PictureRow(p, y);
            for (int x = 0; x < p->width; ++x) {
                const bool inHole =
                    m_hole && x >= p->width / 4 && x < p->width * 3 / 4 && y >= p->height / 4 && y < p->height * 3 / 4;
                const COLORREF c = inHole ? key : m_colour;
                row[x * bytes] = GetBValue(c);
                row[x * bytes + 1] = GetGValue(c);
                row[x * bytes + 2] = GetRValue(c);
                if (bytes == 4) row[x * bytes + 3] = 255;
            }
        }
    }

    const COLORREF m_colour;
    const int m_fixedW, m_fixedH;
    const PanelFault m_fault;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Received> m_received;
    bool m_release = false;
    bool m_holding = false;
    bool m_hole = false;
    std::vector<int> m_heights;
    std::wstring m_sourcePath = L"/card/root";
    std::wstring m_loadedPath;
};

// The colour of each slot's test panel: distinct, never the key colour.
inline COLORREF SlotColour(int slot) { return RGB(20 + slot * 10, 200 - slot * 7, 40 + (slot * 37) % 200); }

// Fixed sizes the real panels report (speed meter, information, detail,
// thumbnail, volume bar, log play).
inline void FixedSize(int slot, int* w, int* h) {
    *w = *h = 0;
    switch (slot) {
        case PANEL_SLOT_SPEED_METER: *w = 234, *h = 150; break;
        case PANEL_SLOT_MOVIE_INFO: *w = 190, *h = 150; break;
        case PANEL_SLOT_MOVIE_DETAIL: *w = 60, *h = 200; break;
        case PANEL_SLOT_THUMBNAIL: *w = 240, *h = 160; break;
        case PANEL_SLOT_VOLUME_BAR: *w = 40, *h = 120; break;
        case PANEL_SLOT_LOG_PLAY: *w = 300, *h = 30; break;
        default: break;
    }
}

// Keeps the made panels so tests can reach them; faults per slot.
struct PanelSet {
    TestPanel* slots[PANEL_SLOT_COUNT] = {};
    PanelFault faults[PANEL_SLOT_COUNT] = {};

    PanelFactoryTable Factories() {
        PanelFactoryTable table;
        for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot) {
            if (slot == 16 || slot >= PANEL_SLOT_TITLE_BAR) continue;  // no panel of the window there
            table[slot] = [this, slot](KOV_CPanelOwner* owner) {
                int w, h;
                FixedSize(slot, &w, &h);
                auto* p = new TestPanel(owner, SlotColour(slot), w, h, faults[slot]);
                slots[slot] = p;
                return p;
            };
        }
        return table;
    }
};

// The window picture's pixel at (x, y) as 0x00BBGGRR.
inline COLORREF PixelAt(const _KOV_SPicHandle* p, int x, int y) {
    const int bytes = p->kind == FRAME_FORMAT_BGRA ? 4 : 3;
    const unsigned char* px = PictureRow(p, y) + x * bytes;
    return RGB(px[2], px[1], px[0]);
}

// Saves a composed window picture as PNG (for looking at a failing layout).
inline bool SaveWindowPng(const _KOV_SPicHandle* p, const std::string& path) {
    plat::PixelImage image;
    image.bits = static_cast<unsigned char*>(p->bits);
    image.width = p->width;
    image.height = p->height;
    image.stride = p->stride;
    image.bitsPerPixel = p->kind == FRAME_FORMAT_BGRA ? 32 : 24;
    image.topDown = p->topDown != 0;
    return plat::EncodePngFile(image, false, path);
}

// Reads a saved PNG back: its pixel at (x, y) as 0x00BBGGRR.
inline COLORREF PngPixel(const plat::DecodedPng& png, int x, int y) {
    const unsigned char* px = png.rows.data() + (static_cast<size_t>(y) * png.width + x) * png.channels;
    return RGB(px[2], px[1], px[0]);
}

}  // namespace shelltest
