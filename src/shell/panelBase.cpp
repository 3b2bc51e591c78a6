#include "shell/panelBase.h"

#include "shell/panelCommand.h"

KOV_CPanelBase::KOV_CPanelBase(KOV_CPanelOwner* owner) : m_owner(owner) {}

KOV_CPanelBase::~KOV_CPanelBase() {
    JoinThreads("panel");
    delete m_surface;
}

int KOV_CPanelBase::RunThreadMain(INT_PTR) { return ThreadMain(); }

int KOV_CPanelBase::Start() {
    OnInit();
    // A restart must never leave the old loop running beside the new one on
    // the same members.
    JoinThreads("panel restart");
    StartThread(this, &KOV_CPanelBase::RunThreadMain, 0, ThreadPriority());
    return OnStarted();
}

void KOV_CPanelBase::StopWithin(int stopWaitMs) {
    if (GetThreadId() == 0) return;
    SendThreadCommand(PANEL_CMD_STOP, 0, 0, stopWaitMs);
    QuitThread();
    WaitThreadEnd(MT_QUIT_WAIT_MS);
}

void KOV_CPanelBase::Stop() { StopWithin(PANEL_SYNC_WAIT_MS); }

int KOV_CPanelBase::SendPanelCommand(PanelCmd code, WPARAM wParam, LPARAM lParam, int waitMs) {
    if (waitMs == PANEL_WAIT_UNTIL_DONE)
        return SendThreadCommandUntilDone(static_cast<int>(code), wParam, lParam, "panel command");
    return SendThreadCommand(code, wParam, lParam, waitMs);
}

void KOV_CPanelBase::CreateFixedSurface(int*, int*) { throw KOV_EPanelException(PANEL_ERR_NOT_SUPPORTED); }

void KOV_CPanelBase::CreateSurface(int, int) { throw KOV_EPanelException(PANEL_ERR_NOT_SUPPORTED); }

void KOV_CPanelBase::Resize(int, int) { throw KOV_EPanelException(PANEL_ERR_NOT_SUPPORTED); }

_KOV_SPicHandle* KOV_CPanelBase::GetPicture() {
    if (!m_surface) throw KOV_EPanelException(PANEL_ERR_NO_SURFACE);
    return m_surface->GetFrontPicture();
}

void KOV_CPanelBase::ReadPicture(const std::function<void(_KOV_SPicHandle*)>& read) {
    if (!m_surface) throw KOV_EPanelException(PANEL_ERR_NO_SURFACE);
    m_surface->ReadFront(read);
}
