#pragma once
// What the export dialogs share: a destination folder with its Browse
// button, Start and Close, and a job on its own worker thread under the
// progress dialog. Main thread only, except the job's handlers (worker).

#include <string>

#include "tools/dialogCommon.h"
#include "tools/progressDlg.h"
#include "tools/toolJob.h"

class CExportDialog : public CDialogCommon, public KOV_IToolJobHandler {
public:
    // The controls every export dialog has.
    struct Buttons {
        int folder;  // the field that shows the destination folder
        int browse;
        int start;  // also what Enter presses
        int close;
    };

    // The destination folder, shown in its field.
    void SetFolder(const std::wstring& folder);

protected:
    explicit CExportDialog(const Buttons& buttons);

    // The dialog's own controls; Browse, Start and Close are answered here.
    virtual void OnControl(int id) = 0;
    // Start was pressed while no job runs.
    virtual void OnStart() = 0;

    CProgressDlg m_progress;
    // A dialog stops it first thing in its destructor: the worker's handlers
    // use the dialog's own members.
    KOV_CToolJob m_job;
    std::wstring m_folder;

private:
    void OnCommand(int id) final;

    const Buttons m_buttons;
};
