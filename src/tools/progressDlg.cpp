/*
 * Runs a modal progress window whose bar and closing are driven by messages posted to its own
 * target. A close request can arrive before the window has appeared, so m_shown and m_closePending
 * carry it over to the moment the window shows. Cancelling only tells the owner, which then has to
 * close the dialog itself.
 */
#include "tools/progressDlg.h"

#include <algorithm>

#include "platform/appWindow.h"
#include "platform/codePage.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"

namespace {

std::string ProgressText(int id) {
    std::string text;
    const wchar_t* wide = GetUiText(id);
    if (!plat::FromWide(plat::CodePage::Utf8, wide ? wide : L"", text, plat::Invalid::Replace)) text.clear();
    return text;
}

// Caption and message texts of each mode, 1 to 7.
constexpr int kModeTexts[8][2] = {{-1, -1},   {204, 205}, {206, 207}, {208, 209},
                                  {210, 211}, {212, 213}, {214, 215}, {216, 217}};

}  // namespace

CProgressDlg::CProgressDlg(plat::MessageTarget owner, void* ownerWindow) : m_owner(owner), m_ownerWindow(ownerWindow) {
    m_target = plat::AddMessageTarget([this](UINT m, WPARAM w, LPARAM l) { return OnMessage(m, w, l); });
}

// The registered handler captures this, so it must be gone before the object is.
CProgressDlg::~CProgressDlg() { plat::RemoveMessageTarget(m_target); }

int CProgressDlg::DoModal() {
    plat::ProgressWindow::Texts texts;
    // Keeps m_mode inside kModeTexts and off its unused row 0; in another mode caption and message
    // stay empty.
    bool known = m_mode >= PROGRESS_MODE_PICTURE && m_mode <= PROGRESS_MODE_DELETE;
    if (known) {
        texts.caption = ProgressText(kModeTexts[m_mode][0]);
        texts.message = ProgressText(kModeTexts[m_mode][1]);
    }
    texts.cancel = ProgressText(UI_TEXT_PROGRESS_CANCEL);
    bool cancelEnabled = m_mode != PROGRESS_MODE_CARD_INIT;
    bool ran = m_window.Run(
        m_ownerWindow, texts, cancelEnabled,
        [this] {
            m_shown = true;
            // Carries out a close that arrived before the window appeared.
            if (m_closePending) Close();
        },
        [this] { OnCancelCommand(); });
    if (!ran) LOG_WARN("tools", "the progress dialog could not be shown");
    m_shown = false;
    // Dropped with the run it belonged to, so it cannot end the next one.
    m_closePending = false;
    return 2;
}

void CProgressDlg::Close() {
    m_shown = false;
    m_closePending = false;
    m_window.End();
}

LRESULT CProgressDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == TOOL_MSG_NOTIFY) {
        // An empty range leaves the bar empty instead of dividing by it.
        double range = double(uint32_t(wParam));
        double position = double(uint32_t(lParam));
        // A range of 200 and a position of 50 fill a quarter; a position beyond the range counts
        // as full.
        m_window.SetFraction(range > 0 ? std::clamp(position / range, 0.0, 1.0) : 0.0);
    } else if (message == TOOL_MSG_NOTIFY2) {
        if (m_window.Running() && m_shown) {
            Close();
        } else {
            m_closePending = true;
        }
    }
    return 0;
}

void CProgressDlg::Finish(int result) {
    // Unlike TOOL_MSG_NOTIFY2, a call with no window running leaves no pending close behind.
    if (!m_window.Running()) return;
    if (m_shown) {
        Close();
    } else {
        m_closePending = true;
    }
    // A job that ran to its end (done or failed) calls the user back; a cancel
    // was the user's own doing.
    if (result == 0 || result == 1) plat::FlashMainWindow();
}

void CProgressDlg::OnCancelCommand() {
    // Card initialisation cannot be cancelled. The button is disabled in that mode, and this check
    // covers calls that come another way.
    if (!m_window.Running() || m_mode == PROGRESS_MODE_CARD_INIT) return;
    if (!plat::PostAppMessage(m_owner, TOOL_MSG_CANCEL, 0, 0)) LOG_WARN("tools", "the progress dialog's owner is gone");
}

int CProgressDlg::AskOverwrite(const std::wstring& description) {
    m_overwrite.SetParent(m_window.Running() ? m_window.Native() : m_ownerWindow);
    m_overwrite.SetFileName(description);
    return m_overwrite.DoModal();
}
