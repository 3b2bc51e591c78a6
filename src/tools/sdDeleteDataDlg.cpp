/*
 * Lets the user pick recordings, settings or both for deletion, asks for confirmation and carries
 * it out. With recordings ticked, OnOk starts the configuration's job and shows a progress dialog;
 * the job's end comes back as a message to OnJobDone. Settings alone need no job: the owner is
 * asked synchronously to write the defaults. Once confirmed, both paths finish by posting
 * TOOL_MSG_SHOW_RESULT, whose handler ends the form.
 */
#include "tools/sdDeleteDataDlg.h"

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/uiText.h"

namespace {

using plat::FormKind;

// The job carries a message target instead of a dialog pointer, so an end that comes too late
// shows up as a failed post, which is logged.
void OnDeleteDone(int code, void* user) {
    if (!plat::PostAppMessage(UserAsTarget(user), TOOL_MSG_NOTIFY, static_cast<WPARAM>(code), 0))
        LOG_WARN("tools", "the deletion ended after its dialog");
}

}  // namespace

CSdDeleteDataDlg::CSdDeleteDataDlg() {
    m_form.Add(SDDELETE_RECORDINGS_BOX, FormKind::Check, {0, 0, 2});
    m_form.Add(SDDELETE_SETTINGS_BOX, FormKind::Check, {1, 0, 2});
    m_form.Add(SDDELETE_OK, FormKind::Button, {2, 0});
    m_form.Add(SDDELETE_CLOSE, FormKind::Button, {2, 1});
}

CSdDeleteDataDlg::~CSdDeleteDataDlg() = default;

// Runs at each DoModal, so a reused dialog starts with both boxes ticked whatever was chosen last
// time.
void CSdDeleteDataDlg::OnInitDialog() {
    m_form.Reset();
    m_form.EnableAll(true);
    m_jobRunning = false;
    m_form.SetText(SDDELETE_RECORDINGS_BOX, ToolText(UI_TEXT_DELETE_RECORDINGS));
    m_form.SetText(SDDELETE_SETTINGS_BOX, ToolText(UI_TEXT_DELETE_SETTINGS));
    m_form.SetText(SDDELETE_OK, ToolText(UI_TEXT_DELETE_OK));
    m_form.SetText(SDDELETE_CLOSE, ToolText(UI_TEXT_DELETE_CANCEL));
    m_form.SetChecked(SDDELETE_RECORDINGS_BOX, true);
    m_form.SetChecked(SDDELETE_SETTINGS_BOX, true);
}

int CSdDeleteDataDlg::DoModal() {
    OnInitDialog();
    RunForm(UI_TEXT_DELETE_CAPTION, [this](int id) { OnControl(id); });
    // Released only after the form has ended, because OnShowResult still calls Finish on it.
    m_progress.reset();
    return Result();
}

void CSdDeleteDataDlg::OnControl(int id) {
    if (id == SDDELETE_OK) {
        OnOk();
    } else if (id == SDDELETE_CLOSE || id == plat::FORM_CLOSE) {
        // Closing now would leave the job's end message without a dialog to handle it.
        if (m_jobRunning) LOG_WARN("tools", "the deletion is running; the dialog stays until it ends");
        else m_form.End(TOOL_RESULT_CANCEL);
    }
}

void CSdDeleteDataDlg::OnOk() {
    if (!m_config || m_jobRunning) return;
    const bool recordings = m_form.Checked(SDDELETE_RECORDINGS_BOX);
    const bool settings = m_form.Checked(SDDELETE_SETTINGS_BOX);
    if (!recordings && !settings) {
        m_form.End(TOOL_RESULT_CANCEL);
        return;
    }
    // The question names what will go: 149 for both, 147 for recordings alone, 148 for settings
    // alone.
    const int question = recordings && settings ? 149 : recordings ? 147 : 148;
    // The drive is checked only after the user's OK, so a card pulled out while the question was
    // open ends the form before anything is deleted.
    if (Box(question, UI_TEXT_DELETE_CAPTION, plat::MB_OKCANCEL | plat::MB_ICONQUESTION) != plat::IDOK ||
        DriveRemoved()) {
        m_form.End(TOOL_RESULT_CANCEL);
        return;
    }
    if (!recordings) {
        const int answer = ReloadSettings();
        if (TellRefusedReload(answer)) {
            plat::PostAppMessage(Handle(), TOOL_MSG_SHOW_RESULT, DELETE_RESULT_SHOWN, 0);
        } else {
            // A failed write never claims that the settings were re-initialised.
            plat::PostAppMessage(Handle(), TOOL_MSG_SHOW_RESULT,
                                 answer == RELOAD_DONE ? DELETE_RESULT_TEXT : DELETE_RESULT_FAILED, 151);
        }
        return;
    }
    try {
        CardChanged(m_config->GetDriveLetter());
        // The first argument is the keep flag, the reverse of the settings box: ticked passes 0,
        // unticked passes 1. If the start throws, m_jobRunning stays false and the dialog can
        // still be closed.
        m_config->StartDeleteData(settings ? 0 : 1, OnDeleteDone, OnCardJobProgress, TargetAsUser(Handle()));
        m_jobRunning = true;
        m_progress = std::make_unique<CProgressDlg>(Handle(), OwnerWindow());
        m_progress->SetMode(PROGRESS_MODE_DELETE);
        m_progress->DoModal();
    } catch (const KOV_EConfigException& e) {
        // When the refusal has already been told, DELETE_RESULT_SHOWN ends the form without a
        // second box.
        if (TellRefusedWrite(e.Code(), m_config->DeniedFolder(), UI_TEXT_DELETE_CAPTION)) {
            plat::PostAppMessage(Handle(), TOOL_MSG_SHOW_RESULT, DELETE_RESULT_SHOWN, 0);
        } else {
            LOG_WARN("tools", "the deletion did not start (code %d)", e.Code());
            plat::PostAppMessage(Handle(), TOOL_MSG_SHOW_RESULT, DELETE_RESULT_FAILED, 150);
        }
    } catch (...) {
        LOG_WARN("tools", "the deletion did not start: %s", DescribeCurrentException().c_str());
        plat::PostAppMessage(Handle(), TOOL_MSG_SHOW_RESULT, DELETE_RESULT_FAILED, 150);
    }
}

int CSdDeleteDataDlg::ReloadSettings() {
    // Stays RELOAD_FAILED unless the owner handles the message and fills in its own answer.
    LRESULT answer = RELOAD_FAILED;
    if (!m_owner ||
        plat::SendAppMessage(m_owner, TOOL_MSG_RELOAD_SETTINGS, 0, 0, &answer) != plat::SendResult::Handled) {
        LOG_WARN("tools", "nobody writes the default settings");
        return RELOAD_FAILED;
    }
    return static_cast<int>(answer);
}

// Every answer other than the two refusals, RELOAD_DONE included, becomes CONFIG_ERR_IO; callers
// rely on that code giving false and then look at the answer themselves.
bool CSdDeleteDataDlg::TellRefusedReload(int answer) {
    const int code = answer == RELOAD_WRITE_PROTECTED ? CONFIG_ERR_WRITE_PROTECTED
                     : answer == RELOAD_ACCESS_DENIED ? CONFIG_ERR_ACCESS_DENIED
                                                      : CONFIG_ERR_IO;
    return TellRefusedWrite(code, m_config ? m_config->DeniedFolder() : std::string(), UI_TEXT_DELETE_CAPTION);
}

LRESULT CSdDeleteDataDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // TOOL_MSG_NOTIFY means the job's end here, so progress arrives as TOOL_MSG_NOTIFY2 and is
    // renumbered for the progress dialog.
    if (message == TOOL_MSG_NOTIFY2) {
        if (m_progress) plat::PostAppMessage(m_progress->Handle(), TOOL_MSG_NOTIFY, wParam, lParam);
    } else if (message == TOOL_MSG_NOTIFY) {
        OnJobDone(static_cast<int>(wParam));
    } else if (message == TOOL_MSG_SHOW_RESULT) {
        OnShowResult(static_cast<int>(wParam), static_cast<int>(lParam));
    } else if (message == TOOL_MSG_CANCEL) {
        // Only requests the cancel; the job counts as running until its end message reaches
        // OnJobDone.
        if (m_jobRunning && m_config) m_config->CancelDeleteData();
    }
    return 0;
}

// Code 0 is success, 1 failure, anything else a cancel. The defaults are written only after a
// successful deletion, so a failed or cancelled one never asks the owner. With code 0, settings
// ticked and RELOAD_DONE, the result is text 152; if the owner answers RELOAD_FAILED, it turns
// into DELETE_RESULT_FAILED.
void CSdDeleteDataDlg::OnJobDone(int code) {
    m_jobRunning = false;
    const bool settings = m_form.Checked(SDDELETE_SETTINGS_BOX);
    int kind = code == 0 ? DELETE_RESULT_TEXT : code == 1 ? DELETE_RESULT_FAILED : DELETE_RESULT_CANCELLED;
    if (code == 0 && settings) {
        const int answer = ReloadSettings();
        if (TellRefusedReload(answer)) {
            kind = DELETE_RESULT_SHOWN;
        } else if (answer != RELOAD_DONE) {
            kind = DELETE_RESULT_FAILED;
        }
    }
    plat::PostAppMessage(Handle(), TOOL_MSG_SHOW_RESULT, kind, settings ? 152 : 150);
}

// textId counts only for DELETE_RESULT_TEXT. The form ends with TOOL_RESULT_DONE even after a
// failure or cancel, so that result does not prove anything was deleted.
void CSdDeleteDataDlg::OnShowResult(int kind, int textId) {
    if (m_progress) m_progress->Finish(kind);
    switch (kind) {
        case DELETE_RESULT_TEXT: Box(textId, UI_TEXT_DELETE_CAPTION, plat::MB_ICONINFORMATION); break;
        case DELETE_RESULT_FAILED: Box(UI_TEXT_FAILED, UI_TEXT_DELETE_CAPTION, plat::MB_ICONWARNING); break;
        case DELETE_RESULT_CANCELLED:
            Box(UI_TEXT_DELETE_CANCELLED, UI_TEXT_DELETE_CAPTION, plat::MB_ICONINFORMATION);
            break;
        default: break;
    }
    m_form.End(TOOL_RESULT_DONE);
}
