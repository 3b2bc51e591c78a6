/*
 * Answers the three shared buttons here and passes other control ids to the derived dialog through
 * OnControl.
 */
#include "tools/exportDialog.h"

#include "platform/formWindow.h"

CExportDialog::CExportDialog(const Buttons& buttons) : m_progress(Handle(), nullptr), m_job(this), m_buttons(buttons) {
    m_form.SetDefaultButton(buttons.start);
}

void CExportDialog::SetFolder(const std::wstring& folder) {
    m_folder = folder;
    m_form.SetText(m_buttons.folder, WideToUtf8Text(folder));
}

void CExportDialog::OnCommand(int id) {
    if (Ended()) return;
    if (id == m_buttons.browse) {
        ChooseFolder(m_buttons.folder, &m_folder);
    } else if (id == m_buttons.start) {
        // Start is dropped while a job runs, so OnStart can rebuild the job's state without a
        // worker still reading it.
        if (!m_job.Running()) OnStart();
    } else if (id == m_buttons.close || id == plat::FORM_CLOSE) {
        // A running job ends through the progress dialog's cancel.
        if (!m_job.Running()) EndDialog(TOOL_RESULT_CANCEL);
    } else {
        OnControl(id);
    }
}
