/*
 * Asks the user twice, starts the configuration's card initialisation and keeps the form open
 * until the job has answered. The job's end callback touches nothing of the dialog: it posts
 * TOOL_MSG_NOTIFY, and OnMessage hands the result to OnJobDone, which shows the outcome and ends
 * the form. A start that throws posts the same message, so it ends the same way. TOOL_MSG_NOTIFY2
 * goes on to the progress dialog. m_jobRunning blocks a second start and the closing of the form
 * in between.
 */
#include "tools/sdFormatDlg.h"

#include <cwchar>
#include <string>

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/uiText.h"

namespace {

using plat::FormKind;

// Runs on the job's thread; only the dialog's target number is touched.
void OnCardInitDone(int ok, void* user) {
    // The result codes OnJobDone reads: 0 for success, 1 for a failed job. OnStart posts a third
    // one, 2, itself.
    if (!plat::PostAppMessage(UserAsTarget(user), TOOL_MSG_NOTIFY, ok ? 0 : 1, 0))
        LOG_WARN("tools", "the card initialisation ended after its dialog");
}

}  // namespace

CSdFormatDlg::CSdFormatDlg() {
    m_form.Add(SDFORMAT_DRIVE_TEXT, FormKind::Label, {0, 0, 2});
    m_form.Add(SDFORMAT_KEEP_BOX, FormKind::Check, {1, 0, 2});
    m_form.Add(SDFORMAT_STATUS, FormKind::Label, {2, 0, 2});
    m_form.Add(SDFORMAT_START, FormKind::Button, {3, 0});
    m_form.Add(SDFORMAT_CLOSE, FormKind::Button, {3, 1});
}

CSdFormatDlg::~CSdFormatDlg() = default;

void CSdFormatDlg::SetTexts() {
    m_form.SetText(SDFORMAT_KEEP_BOX, ToolText(UI_TEXT_FORMAT_KEEP_SETTINGS));
    m_form.SetText(SDFORMAT_START, ToolText(UI_TEXT_FORMAT_START));
    m_form.SetText(SDFORMAT_CLOSE, ToolText(UI_TEXT_FORMAT_CANCEL));
}

// Undoes what an earlier run left on the form, such as the controls OnStart disabled, so the
// dialog can be shown again.
void CSdFormatDlg::OnInitDialog() {
    m_form.Reset();
    m_form.EnableAll(true);
    m_jobRunning = false;
    SetTexts();
    const wchar_t drive[2] = {m_config ? m_config->GetDriveLetter() : L' ', 0};
    m_form.SetText(SDFORMAT_DRIVE_TEXT,
                   ToolText(UI_TEXT_FORMAT_DRIVE) + ToolText(m_root.empty() ? drive : m_root.c_str()));
    m_form.SetText(SDFORMAT_STATUS, "");
    // Must follow EnableAll, which would otherwise switch the box on again whatever SetKeepBox
    // said.
    m_form.Enable(SDFORMAT_KEEP_BOX, m_keepEnabled);
    m_form.SetChecked(SDFORMAT_KEEP_BOX, m_keepTicked);
}

int CSdFormatDlg::DoModal() {
    OnInitDialog();
    RunForm(UI_TEXT_FORMAT_CAPTION, [this](int id) { OnControl(id); });
    // Kept until the form has ended, because OnMessage and OnJobDone still reach for the progress
    // dialog while messages come in.
    m_progress.reset();
    return Result();
}

void CSdFormatDlg::OnControl(int id) {
    if (id == SDFORMAT_START) {
        OnStart();
    } else if (id == SDFORMAT_CLOSE || id == plat::FORM_CLOSE) {
        // The job reports to this dialog; it ends only with the job's result.
        if (m_jobRunning) LOG_WARN("tools", "the card initialisation is running; the dialog stays until it ends");
        else m_form.End(TOOL_RESULT_CANCEL);
    }
}

void CSdFormatDlg::OnStart() {
    if (!m_config || m_jobRunning) return;
    for (int question : {139, 140}) {
        // DriveRemoved is asked after each confirmed question, since the card can go away while
        // the box is open.
        if (Box(question, UI_TEXT_FORMAT_CAPTION, plat::MB_OKCANCEL | plat::MB_ICONQUESTION) != plat::IDOK ||
            DriveRemoved()) {
            m_form.End(TOOL_RESULT_CANCEL);
            return;
        }
    }
    const int keep = m_form.Checked(SDFORMAT_KEEP_BOX) ? 1 : 0;
    try {
        CardChanged(m_config->GetDriveLetter());
        m_config->StartCardInit(nullptr, keep, OnCardInitDone, OnCardJobProgress, TargetAsUser(Handle()));
        m_jobRunning = true;
        m_progress = std::make_unique<CProgressDlg>(Handle(), OwnerWindow());
        m_progress->SetMode(PROGRESS_MODE_CARD_INIT);
        m_progress->DoModal();
        for (int id : {SDFORMAT_DRIVE_TEXT, SDFORMAT_KEEP_BOX, SDFORMAT_START, SDFORMAT_CLOSE})
            m_form.Enable(id, false);
    } catch (const KOV_EConfigException& e) {
        // OnJobDone shows a box for result 1 but none for 2, so a refusal TellRefusedWrite has
        // dealt with brings no second message.
        if (TellRefusedWrite(e.Code(), m_config->DeniedFolder(), 138)) {
            plat::PostAppMessage(Handle(), TOOL_MSG_NOTIFY, 2, 0);
        } else {
            LOG_WARN("tools", "the card initialisation did not start (code %d)", e.Code());
            plat::PostAppMessage(Handle(), TOOL_MSG_NOTIFY, 1, 0);
        }
    } catch (...) {
        LOG_WARN("tools", "the card initialisation did not start: %s", DescribeCurrentException().c_str());
        plat::PostAppMessage(Handle(), TOOL_MSG_NOTIFY, 1, 0);
    }
}

LRESULT CSdFormatDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == TOOL_MSG_NOTIFY2) {
        if (m_progress) plat::PostAppMessage(m_progress->Handle(), TOOL_MSG_NOTIFY, wParam, lParam);
    } else if (message == TOOL_MSG_NOTIFY) {
        OnJobDone(static_cast<int>(wParam));
    }
    return 0;
}

void CSdFormatDlg::OnJobDone(int result) {
    m_jobRunning = false;
    if (m_progress) m_progress->Finish(result);
    if (result == 0) {
        // The recorder's cluster size could not be asked of this system's
        // format: the user learns which one the card got.
        const unsigned clusterBytes = m_config ? m_config->FormattedClusterBytes() : 0;
        // 0 means there is no other size to tell. Multiples of 1024 are shown in KB, the rest in
        // bytes: 65536 gives "64 KB", 512 gives "512 B".
        if (clusterBytes != 0) {
            const std::wstring size = std::to_wstring(clusterBytes % 1024 ? clusterBytes : clusterBytes / 1024) +
                                      (clusterBytes % 1024 ? L" B" : L" KB");
            Box(ToolText(GetUiTextWith(UI_TEXT_FORMAT_DONE_CLUSTER, size).c_str()), ToolText(UI_TEXT_FORMAT_CAPTION),
                plat::MB_ICONWARNING);
        } else {
            Box(UI_TEXT_FORMAT_DONE, UI_TEXT_FORMAT_CAPTION, plat::MB_ICONINFORMATION);
        }
        m_form.End(TOOL_RESULT_DONE);
    } else {
        if (result == 1 && m_config && m_config->CardChangedDuringInit()) {
            Box(UI_TEXT_FORMAT_CARD_CHANGED, UI_TEXT_FORMAT_CAPTION, plat::MB_ICONWARNING);
        } else if (result == 1) {
            Box(UI_TEXT_FAILED, UI_TEXT_FAILURE, plat::MB_ICONWARNING);
        }
        m_form.End(TOOL_RESULT_CANCEL);
    }
}
