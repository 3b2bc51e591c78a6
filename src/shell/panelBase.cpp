/*
 * Runs a panel's life around its thread: starting prepares on the caller's thread, ends any
 * earlier loop and launches ThreadMain; stopping sends the stop command, then the quit message,
 * then waits. The sizing operations throw until a derived panel overrides them. Pictures are read
 * through m_surface, which the destructor deletes only after the thread has been joined.
 */
#include "shell/panelBase.h"

#include "shell/panelCommand.h"

#include <string_view>

std::string PanelThreadName(const wchar_t* panelName) {
    std::wstring_view name = panelName ? panelName : L"";
    // The longer prefix comes first: "KOV_C" also matches "KOV_CPanelMap" and would leave
    // "PanelMap".
    for (std::wstring_view prefix : {L"KOV_CPanel", L"KOV_C"}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    if (name.ends_with(L"Panel")) name.remove_suffix(std::wstring_view(L"Panel").size());
    std::string thread = "panel-";
    for (wchar_t c : name) {
        if (c >= L'A' && c <= L'Z') c += L'a' - L'A';
        // Spaces, control characters and non-ASCII characters are dropped; a null panel name gives
        // the bare "panel-".
        if (c > L' ' && c < 0x7F) thread += static_cast<char>(c);
    }
    return thread;
}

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
    StartThread(this, &KOV_CPanelBase::RunThreadMain, 0, PanelThreadName(GetPanelName()).c_str());
    return OnStarted();
}

void KOV_CPanelBase::StopWithin(int stopWaitMs) {
    // Without a thread there is nobody to answer the command, so nothing is sent or waited for.
    if (GetThreadId() == 0) return;
    SendThreadCommand(PANEL_CMD_STOP, 0, 0, stopWaitMs);
    QuitThread();
    WaitThreadEnd(MT_QUIT_WAIT_MS);
}

void KOV_CPanelBase::Stop() { StopWithin(PANEL_SYNC_WAIT_MS); }

int KOV_CPanelBase::SendPanelCommand(PanelCmd code, WPARAM wParam, LPARAM lParam, int waitMs) {
    // PANEL_WAIT_UNTIL_DONE is a marker, not a time, so it must not reach the timed send.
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
