#pragma once
// The panel test harness: a stand-in owner that writes down every call a
// panel makes on it (commands, posts, sends, redraws, capture, entry changes,
// messages to the main window) with the calling thread and can hold real
// panels in slots; a barrier that waits until a panel handled everything
// queued before it; and a fixture that runs one real panel on a recording
// drawer or on the real drawer.
#include "panels/panelSurface.h"
#include "render/drawerGdi.h"
#include "shell/harness/recordingDrawer.h"
#include "shell/ownerHarness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace paneltest {

using shelltest::kHangGuard;

// A command no panel (or the owner) knows: handling it does nothing.
constexpr PanelCmd PANEL_CMD_BARRIER{0x7F00};
constexpr OwnerCmd OWNER_CMD_BARRIER{0x7F00};

// Waits until the panel has handled every command queued before this call.
inline bool Barrier(KOV_CPanelBase* panel) {
    return panel->SendThreadCommand(PANEL_CMD_BARRIER, 0, 0, static_cast<int>(kHangGuard.count() * 1000)) != 0;
}

// A record request every panel accepts, and the update that sends it and
// waits until the panel has handled it.
inline int RecordAlwaysDone(int, LPARAM) { return 1; }

inline void UpdateRecord(KOV_CPanelBase* panel) {
    panel->PostThreadCommand(PANEL_CMD_UPDATE_RECORD, reinterpret_cast<WPARAM>(&RecordAlwaysDone), 0);
    ASSERT_TRUE(Barrier(panel));
}

struct OwnerCall {
    std::string
        what;  // "redraw", "owner", "post", "send", "broadcast", "sendall", "data", "capture", "position", "visible", "window", "source"
    shelltest::Code code;  // the command, message, slot or panel id
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::thread::id thread{};
    std::string data{};               // the payload of a data message
    int slot = -1;                    // posts and sends: the slot they went to
    std::wstring source{}, loaded{};  // "source": what the window was told
};

class RecordingOwner : public KOV_CPanelOwner {
public:
    RecordingOwner() : KOV_CPanelOwner(PanelFactoryTable{}) {}

    // Commands posted or sent to the slot go on to this panel too.
    void Hold(int slot, KOV_CPanelBase* panel) {
        std::lock_guard lk(m_lock);
        m_held[slot] = panel;
    }

    int RequestRedraw(int id) override { return Add({"redraw", id, 0, 0}), 1; }
    // Code: how many panels asked together; wParam: the first of them.
    int RequestRedraws(const std::vector<int>& ids) override {
        return Add({"redraws", static_cast<int>(ids.size()), ids.empty() ? 0 : static_cast<WPARAM>(ids[0]), 0}), 1;
    }
    // Code: the first panel; wParam: how many panels asked together.
    void PaintNow(const std::vector<int>& ids) override {
        Add({"paint-now", ids.empty() ? 0 : ids[0], static_cast<WPARAM>(ids.size()), 0});
    }
    BOOL PostOwnerCommand(OwnerCmd command, WPARAM w, LPARAM l) override { return Add({"owner", command, w, l}), TRUE; }
    // Queued on the held panel before it is recorded: a test that waits for
    // the post and then for that panel's barrier finds the post handled.
    int PostToPanel(int slot, PanelCmd code, WPARAM w, LPARAM l) override {
        KOV_CPanelBase* panel = HeldPanel(slot);
        const int posted = panel && panel->PostThreadCommand(code, w, l) ? 1 : 0;
        Add({"post", code, w, l, {}, {}, slot});
        return posted;
    }
    int SendToPanel(int slot, PanelCmd code, WPARAM w, LPARAM l) override {
        Add({"send", code, w, l, {}, {}, slot});
        KOV_CPanelBase* panel = HeldPanel(slot);
        return panel ? panel->SendPanelCommand(code, w, l, PANEL_WAIT_UNTIL_DONE) : 0;
    }
    void SetCapturePanel(int slot) override { Add({"capture", slot, 0, 0}); }
    // Entry places and visibility as a panel reads them; set by the test.
    RECT GetEntryRect(int slot) override {
        std::lock_guard lk(m_lock);
        return slot >= 0 && slot < PANEL_SLOT_COUNT ? m_entryRects[slot] : RECT{};
    }
    int IsEntryVisible(int slot) override {
        std::lock_guard lk(m_lock);
        return slot >= 0 && slot < PANEL_SLOT_COUNT ? m_entryVisible[slot] : 0;
    }
    void SetEntry(int slot, RECT rect, int visible) {
        std::lock_guard lk(m_lock);
        m_entryRects[slot] = rect;
        m_entryVisible[slot] = visible;
    }
    void PostSetEntryPosition(int id, int x, int y) override {
        Add({"position", id, static_cast<WPARAM>(x), static_cast<LPARAM>(y)});
    }
    void PostSetEntryVisible(int id, int visible) override { Add({"visible", id, static_cast<WPARAM>(visible), 0}); }
    BOOL PostToWindow(MainMsg code, WPARAM w, LPARAM l) override { return Add({"window", code, w, l}), TRUE; }
    void TellWindowSource(const wchar_t* source, const wchar_t* loaded) override {
        OwnerCall call{"source", 0, 0, 0};
        call.source = source ? source : L"";
        call.loaded = loaded ? loaded : L"";
        Add(std::move(call));
    }
    // "broadcast" and "sendall" (wParam: the slot left out) reach every held panel.
    int BroadcastCommand(PanelCmd code, WPARAM w, LPARAM l) override {
        Add({"broadcast", code, w, l});
        for (KOV_CPanelBase* panel : HeldPanels(PANEL_ALL)) panel->PostThreadCommand(code, w, l);
        return 1;
    }
    int SendCommandToAll(int exceptSlot, PanelCmd code, WPARAM w, LPARAM l, int timeoutMs) override {
        Add({"sendall", code, static_cast<WPARAM>(exceptSlot), l});
        int ok = 1;
        for (KOV_CPanelBase* panel : HeldPanels(exceptSlot))
            if (!panel->SendPanelCommand(code, w, l, timeoutMs)) ok = 0;
        return ok;
    }
    // "data": the payload is kept; a media list held in its slot gets it too.
    int PostDataToMediaList(PanelCmd code, const void* data, int size) override {
        OwnerCall call{"data", code, 0, 0};
        if (data && size > 0) call.data.assign(static_cast<const char*>(data), static_cast<size_t>(size));
        Add(call);
        KOV_CPanelBase* panel = HeldPanel(PANEL_SLOT_MEDIA_LIST);
        return panel && panel->PostThreadData(code, data, static_cast<size_t>(size)) ? 1 : 0;
    }
    void GetClientArea(RECT* out) override {
        std::lock_guard lk(m_lock);
        *out = m_client;
    }
    void SetClientArea(RECT client) {
        std::lock_guard lk(m_lock);
        m_client = client;
    }

    std::vector<OwnerCall> Calls() {
        std::lock_guard lk(m_lock);
        return m_calls;
    }
    std::vector<OwnerCall> Calls(const std::string& what) {
        std::vector<OwnerCall> out;
        for (const OwnerCall& c : Calls())
            if (c.what == what) out.push_back(c);
        return out;
    }
    size_t Count(const std::string& what, shelltest::Code code) {
        size_t n = 0;
        for (const OwnerCall& c : Calls(what)) n += c.code == code;
        return n;
    }
    void Clear() {
        std::lock_guard lk(m_lock);
        m_calls.clear();
    }
    // The first message of this code to the main window (empty when none).
    OwnerCall Window(shelltest::Code code) {
        for (const OwnerCall& c : Calls("window"))
            if (c.code == code) return c;
        return {};
    }
    // Waits until `count` calls of this kind and code were made.
    bool WaitFor(const std::string& what, shelltest::Code code, size_t count = 1) {
        std::unique_lock lk(m_lock);
        return m_changed.wait_for(lk, kHangGuard, [&] {
            size_t n = 0;
            for (const OwnerCall& c : m_calls) n += c.what == what && c.code == code;
            return n >= count;
        });
    }

private:
    void Add(OwnerCall call) {
        call.thread = std::this_thread::get_id();
        std::lock_guard lk(m_lock);
        m_calls.push_back(std::move(call));
        m_changed.notify_all();
    }
    KOV_CPanelBase* HeldPanel(int slot) {
        std::lock_guard lk(m_lock);
        return slot >= 0 && slot < PANEL_SLOT_COUNT ? m_held[slot] : nullptr;
    }
    std::vector<KOV_CPanelBase*> HeldPanels(int exceptSlot) {
        std::lock_guard lk(m_lock);
        std::vector<KOV_CPanelBase*> out;
        for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot)
            if (slot != exceptSlot && m_held[slot]) out.push_back(m_held[slot]);
        return out;
    }
    std::mutex m_lock;
    RECT m_client{0, 0, 1280, 800};
    std::condition_variable m_changed;
    std::vector<OwnerCall> m_calls;
    KOV_CPanelBase* m_held[PANEL_SLOT_COUNT] = {};
    RECT m_entryRects[PANEL_SLOT_COUNT] = {};
    int m_entryVisible[PANEL_SLOT_COUNT] = {};
};

// Panels made while it exists get recording drawers (or real ones); the
// last drawer made is the panel's surface.
class SurfaceCapture {
public:
    explicit SurfaceCapture(bool realDrawer = false) {
        SetPanelSurfaceMaker([this, realDrawer](int w, int h, int buffers) -> KOV_IPanelDrawer* {
            KOV_IPanelDrawer* drawer;
            harness::RecordingDrawer* recording = nullptr;
            if (realDrawer) {
                drawer = new KOV_CDrawerGdi();
            } else {
                recording = new harness::RecordingDrawer(w, h);
                drawer = recording;
            }
            drawer->Attach(w, h, buffers);
            std::lock_guard lk(m_lock);
            m_last = drawer;
            m_lastRecording = recording;
            return drawer;
        });
    }
    ~SurfaceCapture() { SetPanelSurfaceMaker(nullptr); }
    harness::RecordingDrawer* Recording() {
        std::lock_guard lk(m_lock);
        return m_lastRecording;
    }
    KOV_IPanelDrawer* Last() {
        std::lock_guard lk(m_lock);
        return m_last;
    }

private:
    std::mutex m_lock;
    KOV_IPanelDrawer* m_last = nullptr;
    harness::RecordingDrawer* m_lastRecording = nullptr;
};

// One real panel on the stand-in owner: made, given its surface (fixed size,
// or width x height when given), started; stopped and joined at the end.
template <class Panel>
class RunningPanel {
public:
    template <class... Args>
    explicit RunningPanel(RecordingOwner& owner, int width, int height, bool realDrawer, Args&&... args)
        : m_surfaces(realDrawer), m_panel(std::make_unique<Panel>(&owner, std::forward<Args>(args)...)) {
        if (width > 0) {
            m_panel->CreateSurface(width, height);
        } else {
            int w = 0, h = 0;
            m_panel->CreateFixedSurface(&w, &h);
        }
        m_drawer = m_surfaces.Recording();
        m_panel->Start();
        // The panel draws once as it starts; a test that clears the drawer's
        // calls right away would otherwise race that first drawing.
        if (!Barrier()) ADD_FAILURE() << "the panel did not start";
    }
    ~RunningPanel() { Stop(); }
    void Stop() {
        if (!m_panel) return;
        m_panel->Stop();
        m_panel->JoinThreads("test panel");
        m_panel.reset();
    }
    Panel* operator->() { return m_panel.get(); }
    Panel* get() { return m_panel.get(); }
    // The recording drawer (null on the real drawer).
    harness::RecordingDrawer* Drawer() { return m_drawer; }
    bool Barrier() { return paneltest::Barrier(m_panel.get()); }

private:
    SurfaceCapture m_surfaces;
    std::unique_ptr<Panel> m_panel;
    harness::RecordingDrawer* m_drawer = nullptr;
};

}  // namespace paneltest
