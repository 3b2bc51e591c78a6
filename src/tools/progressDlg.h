#pragma once
// The modal progress dialog of the tools and the card scans. Workers post
// TOOL_MSG_NOTIFY (range, position) to Handle() from any thread; its owner
// closes it with TOOL_MSG_NOTIFY2 or Finish. Cancel posts TOOL_MSG_CANCEL to
// the owner and leaves the dialog open. Made and run on the main thread.

#include "platform/appMessages.h"
#include "platform/progressWindow.h"
#include "tools/overwriteDlg.h"
#include "tools/toolProtocol.h"

class CProgressDlg {
public:
    // owner receives TOOL_MSG_CANCEL; ownerWindow (a GtkWindow* or null) is
    // what the dialog stands over.
    CProgressDlg(plat::MessageTarget owner, void* ownerWindow);
    ~CProgressDlg();
    CProgressDlg(const CProgressDlg&) = delete;
    CProgressDlg& operator=(const CProgressDlg&) = delete;

    void SetMode(int mode) { m_mode = mode; }
    // Returns 2 once closed. A close that came while the dialog was not shown
    // ends the next run as soon as it shows.
    int DoModal();
    // Closes the dialog (result 0 done, 1 failed, anything else cancelled);
    // nothing when it is not shown.
    void Finish(int result);
    // What the cancel button does; also the answer to IDCANCEL.
    void OnCancelCommand();
    // Runs the overwrite question over the dialog (over its owner window when
    // the dialog is not shown) and returns its OVERWRITE_ answer.
    int AskOverwrite(const std::wstring& description);

    plat::MessageTarget Handle() const { return m_target; }
    bool Shown() const { return m_shown; }
    double Fraction() const { return m_window.Fraction(); }

private:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Close();

    plat::MessageTarget m_owner;
    void* m_ownerWindow;
    plat::MessageTarget m_target;
    plat::ProgressWindow m_window;
    COverwriteDlg m_overwrite{nullptr};
    int m_mode = PROGRESS_MODE_NONE;
    bool m_shown = false;
    bool m_closePending = false;
};
