#pragma once
// The base of every panel of the main window: a rectangle that draws itself
// into its own surface on its own thread and takes its commands as thread
// messages. The owner calls the eleven operations below in this order of
// slots: destructor, Start, Stop, CreateFixedSurface, CreateSurface, Resize,
// GetPicture, OnInit, OnStarted, GetPanelName, ThreadMain.
#include "render/panelDrawerInterface.h"
#include "runtime/multiThread.h"
#include "shell/panelCommand.h"

#include <string>

class KOV_CPanelOwner;

// The name of a panel's thread: "KOV_CPanelMovieControl" gives
// "panel-moviecontrol", which the thread shows cut to plat::kThreadNameMax.
std::string PanelThreadName(const wchar_t* panelName);

class KOV_CPanelBase : public KOV_CMultiThread<KOV_CPanelBase> {
public:
    explicit KOV_CPanelBase(KOV_CPanelOwner* owner);
    // Waits for the panel's thread to end before the surface goes. A derived
    // panel's members are gone by then, so whoever deletes a panel ends its
    // thread first (KOV_CPanelOwner does: Stop, then JoinThreads).
    ~KOV_CPanelBase() override;

    // Runs OnInit on the caller's thread, ends a thread left from an earlier
    // start (waiting until it has ended), starts ThreadMain (at normal
    // priority, named after the panel: PanelThreadName) and returns
    // OnStarted. Throws KOV_EMultiThreadException when the thread does not start.
    virtual int Start();
    // PANEL_CMD_STOP synchronously (PANEL_SYNC_WAIT_MS), then WM_QUIT and a
    // short wait; a wait that times out is not an error.
    virtual void Stop();
    // A fixed-size panel creates its surface at its own size and reports it.
    virtual void CreateFixedSurface(int* width, int* height);
    // A panel whose size the owner decides.
    virtual void CreateSurface(int width, int height);
    virtual void Resize(int width, int height);
    // The surface's front picture; KOV_EPanelException(PANEL_ERR_NO_SURFACE) without one.
    virtual _KOV_SPicHandle* GetPicture();
    // Calls read with the front picture while the panel cannot draw into it
    // (see KOV_IPanelDrawer::ReadFront); the same exception without a surface.
    virtual void ReadPicture(const std::function<void(_KOV_SPicHandle*)>& read);
    virtual void OnInit() = 0;
    virtual int OnStarted() = 0;
    virtual const wchar_t* GetPanelName() = 0;
    virtual int ThreadMain() = 0;

    KOV_CPanelOwner* Owner() const { return m_owner; }

    // A synchronous command with a wait in milliseconds (0: the default
    // wait) or PANEL_WAIT_UNTIL_DONE; 1 when the panel handled it.
    int SendPanelCommand(PanelCmd code, WPARAM wParam, LPARAM lParam, int waitMs);
    // A panel takes panel commands only: these hide the thread's untyped forms.
    BOOL PostThreadCommand(PanelCmd code, WPARAM wParam, LPARAM lParam) {
        return KOV_CMultiThreadCore::PostThreadCommand(static_cast<int>(code), wParam, lParam);
    }
    BOOL PostThreadData(PanelCmd code, const void* data, size_t size) {
        return KOV_CMultiThreadCore::PostThreadData(static_cast<int>(code), data, size);
    }
    int SendThreadCommand(PanelCmd code, WPARAM wParam, LPARAM lParam, int timeoutMs,
                          std::shared_ptr<void> answer = nullptr) {
        return KOV_CMultiThreadCore::SendThreadCommand(static_cast<int>(code), wParam, lParam, timeoutMs,
                                                       std::move(answer));
    }

protected:
    // Stop with the panel's own wait for PANEL_CMD_STOP.
    void StopWithin(int stopWaitMs);

    KOV_CPanelOwner* const m_owner;
    KOV_IPanelDrawer* m_surface = nullptr;  // owned; made by slot 3 or 4
    int m_width = 0;
    int m_height = 0;

private:
    int RunThreadMain(INT_PTR);
};
