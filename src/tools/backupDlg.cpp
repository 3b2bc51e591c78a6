/*
 * Lets the user tick recordings in three lists and copies them to a chosen folder. OnStart freezes
 * the choice in m_selection and starts m_job, whose commands arrive in OnToolCommand: OnBegin
 * resets the counters, OnCopyNext handles one item and posts the next step, and OnFinish tidies up
 * and posts the result to the dialog. There OnMessage passes it to OnJobEnd, which closes the
 * progress window and the dialog. The job asks about existing files by a message whose answer it
 * waits for.
 */
#include "tools/backupDlg.h"

#include <cinttypes>
#include <cwchar>

#include "platform/codePage.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "runtime/uiText.h"

namespace {

// This table and the two below are indexed by the same list number, as are the calendar's items,
// so their order (event, normal, log) must agree.
constexpr int kLists[REC_LIST_COUNT] = {CBackupDlg::IDC_EVENT_LIST, CBackupDlg::IDC_NORMAL_LIST,
                                        CBackupDlg::IDC_LOG_LIST};
constexpr int kSelectAll[REC_LIST_COUNT] = {CBackupDlg::IDC_EVENT_ALL, CBackupDlg::IDC_NORMAL_ALL,
                                            CBackupDlg::IDC_LOG_ALL};
constexpr int kListNames[REC_LIST_COUNT] = {UI_TEXT_RECORDINGS_EVENT, UI_TEXT_RECORDINGS_NORMAL,
                                            UI_TEXT_RECORDINGS_LOG};

// The lists, the folder field and the size label are added without text; InitDialog fills them for
// each request.
void LayoutBackupForm(plat::FormWindow& form) {
    using K = plat::FormKind;
    using D = CBackupDlg;
    form.Add(D::IDC_EVENT_LABEL, K::Label, {0, 0, 1}, ToolText(UI_TEXT_BACKUP_EVENT));
    form.Add(D::IDC_NORMAL_LABEL, K::Label, {0, 1, 1}, ToolText(UI_TEXT_BACKUP_NORMAL));
    form.Add(D::IDC_LOG_LABEL, K::Label, {0, 2, 1}, ToolText(UI_TEXT_BACKUP_LOG));
    form.Add(D::IDC_EVENT_LIST, K::CheckList, {1, 0, 1});
    form.Add(D::IDC_NORMAL_LIST, K::CheckList, {1, 1, 1});
    form.Add(D::IDC_LOG_LIST, K::CheckList, {1, 2, 1});
    form.Add(D::IDC_EVENT_ALL, K::Check, {2, 0, 1}, ToolText(UI_TEXT_BACKUP_SELECT_ALL));
    form.Add(D::IDC_NORMAL_ALL, K::Check, {2, 1, 1}, ToolText(UI_TEXT_BACKUP_SELECT_ALL));
    form.Add(D::IDC_LOG_ALL, K::Check, {2, 2, 1}, ToolText(UI_TEXT_BACKUP_SELECT_ALL));
    form.Add(D::IDC_DEST_LABEL, K::Label, {3, 0, 1}, ToolText(UI_TEXT_BACKUP_FOLDER));
    form.Add(D::IDC_DEST, K::Field, {3, 1, 1});
    form.Add(D::IDC_BROWSE, K::Button, {3, 2, 1}, ToolText(UI_TEXT_BACKUP_BROWSE));
    form.Add(D::IDC_SIZE_LABEL, K::Label, {4, 0, 1}, ToolText(UI_TEXT_BACKUP_SIZE));
    form.Add(D::IDC_SIZE, K::Label, {4, 1, 1});
    form.Add(D::IDC_START, K::Button, {5, 1, 1}, ToolText(UI_TEXT_BACKUP_START));
    form.Add(D::IDC_CLOSE, K::Button, {5, 2, 1}, ToolText(UI_TEXT_BACKUP_CANCEL));
}

}  // namespace

// Below 1 GB the value is cut, not rounded: 1536 KB gives "1 MB" and 1048575 KB "1023 MB". From
// 1048576 KB on it shows two decimals, so 1572864 KB gives "1.50 GB".
std::string BackupSizeText(uint64_t kb) {
    char text[48];
    if (kb <= 1023) {
        std::snprintf(text, sizeof text, "%" PRIu64 " KB", kb);
    } else if (kb > 0xFFFFF) {
        std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(kb) / 1048576.0);
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64 " MB", kb / 1024);
    }
    return text;
}

CBackupDlg::CBackupDlg() : CExportDialog({IDC_DEST, IDC_BROWSE, IDC_START, IDC_CLOSE}) { LayoutBackupForm(m_form); }

// The job's callbacks use this object, so the job is stopped before the members go.
CBackupDlg::~CBackupDlg() { m_job.Stop(); }

// Every end of the dialog is TOOL_RESULT_CANCEL.
int CBackupDlg::DoModal(const BackupRequest& request) { return RunDialog(InitDialog(request), UI_TEXT_BACKUP_CAPTION); }

bool CBackupDlg::InitDialog(const BackupRequest& request) {
    m_request = request;
    SetHost(request.host);
    m_form.Reset();
    m_lastEnd = -1;
    // FillList and the job use both pointers without a further check, so a request lacking either
    // ends here.
    if (!request.calendar || !request.reader) return false;
    try {
        SetFolder(ToolStartFolder(g_SettingValue.Values().BackupPath, plat::UserFolder::Documents));
        for (int list = 0; list < REC_LIST_COUNT; ++list) FillList(list);
        // Runs after the lists are filled, because it reads the ticks back from the form.
        UpdateSizeAndStart();
    } catch (const std::exception& e) {
        LOG_WARN("backup", "the backup dialog could not open: %s", e.what());
        return false;
    }
    return true;
}

void CBackupDlg::FillList(int list) {
    // currentItem packs the list into the bits from 24 up and the position into the lower 24:
    // 0x02000005 is position 5 of list 2. That row gets the red colour.
    const int currentList = static_cast<int>(m_request.currentItem >> 24);
    const int currentPosition = static_cast<int>(m_request.currentItem & 0xFFFFFF);
    std::vector<plat::FormItem> items;
    const auto& source = m_request.calendar->items[list];
    // Rows are added in the calendar's order without gaps; UpdateSizeAndStart and OnStart use a
    // row's index to find its item.
    for (size_t i = 0; i < source.size(); ++i) {
        const bool current = list == currentList && static_cast<int>(i) == currentPosition;
        items.push_back({WideToUtf8Text(DayItemLine(*source[i])), current ? RGB(255, 0, 0) : RGB(0, 0, 0), current});
    }
    m_form.SetItems(kLists[list], items);
}

// Log sizes are in bytes, the others already in KB. A log below 1024 bytes counts as 0 here.
int CBackupDlg::ItemKB(const _KOV_SRecDayItem& item) {
    return item.category == REC_LIST_LOG ? item.size / 1024 : item.size;
}

void CBackupDlg::UpdateSizeAndStart() {
    uint64_t kb = 0;
    uint64_t logBytes = 0;
    bool any = false;
    for (int list = 0; list < REC_LIST_COUNT; ++list) {
        const auto& items = m_form.Items(kLists[list]);
        bool anyHere = false;
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i].checked) continue;
            anyHere = true;
            // A negative size counts as 0; cast directly to the unsigned type, -1 would become an
            // enormous total.
            const uint64_t size = static_cast<uint64_t>(std::max(0, m_request.calendar->items[list][i]->size));
            (list == REC_LIST_LOG ? logBytes : kb) += size;
        }
        // Clears "select all" once nothing in its list is ticked, which also undoes a tick on an
        // empty list. It stays set while at least one row is ticked.
        if (!anyHere) m_form.SetChecked(kSelectAll[list], false);
        any = any || anyHere;
    }
    // Log bytes are summed first and rounded up once: two logs of 1500 bytes make 3000 bytes,
    // shown as 3 KB.
    m_form.SetText(IDC_SIZE, BackupSizeText(kb + (logBytes + 1023) / 1024));
    m_form.Enable(IDC_START, any);
}

void CBackupDlg::OnControl(int id) {
    for (int list = 0; list < REC_LIST_COUNT; ++list) {
        // A "select all" box copies its state to each row of its list, then falls into the same
        // update as a single tick.
        if (id == kSelectAll[list]) {
            const bool all = m_form.Checked(id);
            for (size_t i = 0; i < m_form.Items(kLists[list]).size(); ++i)
                m_form.SetItemChecked(kLists[list], static_cast<int>(i), all);
        }
        if (id == kLists[list] || id == kSelectAll[list]) {
            UpdateSizeAndStart();
            return;
        }
    }
}

void CBackupDlg::OnStart() {
    // A backup into the folder it reads (or anywhere below it) would copy over
    // its own source; the folder is compared as the file system sees it.
    std::string destination, source;
    if (!plat::ToSystemPath(m_folder, &destination) || !plat::IsDirectoryPath(destination) ||
        (plat::ToSystemPath(m_request.calendar->root, &source) && plat::IsSameOrInsideFolder(destination, source))) {
        LOG_WARN("backup", "destination refused: missing, or the source folder or inside it");
        Box(UI_TEXT_BACKUP_FAILED, UI_TEXT_BACKUP_CAPTION, plat::MB_ICONWARNING);
        return;
    }
    // The job works from this list and not from the form. It holds pointers to the calendar's
    // items, which must stay alive until the job has ended.
    m_selection.clear();
    for (int list = 0; list < REC_LIST_COUNT; ++list) {
        const auto& items = m_form.Items(kLists[list]);
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].checked) m_selection.push_back(m_request.calendar->items[list][i]);
        }
    }
    // An "overwrite all" answer holds for one run only.
    m_overwriteAll = 0;
    _KOV_SSettings& settings = g_SettingValue.Values();
    // Remembers the folder for the next InitDialog. A path too long for the setting is cut there,
    // while the copy itself uses m_folder.
    std::wcsncpy(settings.BackupPath, m_folder.c_str(), SETTING_PATH_LENGTH - 1);
    settings.BackupPath[SETTING_PATH_LENGTH - 1] = L'\0';
    if (!m_job.Start()) {
        Box(UI_TEXT_BACKUP_FAILED, UI_TEXT_BACKUP_CAPTION, plat::MB_ICONWARNING);
        EndDialog(TOOL_RESULT_CANCEL);
        return;
    }
    m_progress.SetMode(PROGRESS_MODE_BACKUP);
    m_progress.DoModal();
}

void CBackupDlg::OnToolCommand(int command, WPARAM param1, LPARAM) {
    switch (command) {
        case TOOL_CMD_START: OnBegin(); break;
        case TOOL_CMD_STEP: OnCopyNext(); break;
        case TOOL_CMD_END: OnFinish(static_cast<int>(param1)); break;
        default: break;
    }
}

void CBackupDlg::OnBegin() {
    m_total = 0;
    // Uses ItemKB as HandleCopyResult does, so m_copied reaches m_total exactly when every item
    // was copied; items the user skips stay in the total.
    for (const auto* item : m_selection) m_total += ItemKB(*item);
    m_copied = 0;
    m_position = 0;
    m_request.reader->ClearCreatedFiles();
    m_job.Post(TOOL_CMD_STEP);
}

void CBackupDlg::OnCopyNext() {
    // A cancel counts also where no copy ran to notice it (items without
    // files, an item the user chose not to replace).
    if (m_job.Cancelled()) {
        m_job.Post(TOOL_CMD_END, BACKUP_CANCELLED);
        return;
    }
    // Also ends a run with nothing selected, as a success.
    if (m_position >= m_selection.size()) {
        m_job.Post(TOOL_CMD_END, BACKUP_DONE);
        return;
    }
    const _KOV_SRecDayItem& item = *m_selection[m_position];
    wchar_t existing[REC_PATH_MAX] = {};
    const int result = m_request.reader->CopySelected(&item, m_folder.c_str(), m_overwriteAll, existing, REC_PATH_MAX,
                                                      &CBackupDlg::OnCopyProgress, this);
    if (result != COPY_RESULT_EXISTS) {
        HandleCopyResult(result);
        return;
    }
    std::wstring description = MakeItemDescription(item);
    // The message carries pointers to this local and to description, so it must be sent and waited
    // for, not posted. Starting at cancel means that an answer never written replaces no file.
    int answer = OVERWRITE_CANCEL;
    const plat::SendResult sent = plat::SendAppMessage(Handle(), TOOL_MSG_NOTIFY, reinterpret_cast<WPARAM>(&answer),
                                                       reinterpret_cast<LPARAM>(&description), nullptr);
    if (sent != plat::SendResult::Handled) {
        LOG_WARN("backup", "the overwrite question was not answered; the backup is cancelled");
        answer = OVERWRITE_CANCEL;
    }
    switch (answer) {
        // Replaces this one item by passing 1 directly; m_overwriteAll is unchanged, so the next
        // existing file asks again.
        case OVERWRITE_YES: {
            const int again = m_request.reader->CopySelected(&item, m_folder.c_str(), 1, existing, REC_PATH_MAX,
                                                             &CBackupDlg::OnCopyProgress, this);
            HandleCopyResult(again == COPY_RESULT_EXISTS ? COPY_RESULT_FAILED : again);
            break;
        }
        case OVERWRITE_ALL:
            // m_position stays put: the posted step tries the same item again, now with
            // overwriting on.
            m_overwriteAll = 1;
            m_job.Post(TOOL_CMD_STEP);
            break;
        case OVERWRITE_NO:
            ++m_position;
            m_job.Post(TOOL_CMD_STEP);
            break;
        default: m_job.Post(TOOL_CMD_END, BACKUP_CANCELLED); break;
    }
}

// Must run while m_position still points at the item just copied, as its size is added before
// moving on. Anything but success or a cancel ends the whole run as failed.
void CBackupDlg::HandleCopyResult(int result) {
    if (result == COPY_RESULT_OK) {
        m_copied += ItemKB(*m_selection[m_position]);
        ++m_position;
        m_job.Post(TOOL_CMD_STEP);
    } else {
        m_job.Post(TOOL_CMD_END, result == COPY_RESULT_CANCELLED ? BACKUP_CANCELLED : BACKUP_FAILED);
    }
}

// doneKB covers the current item only, so the finished ones are added: with 2000 KB done and 300
// KB of the next, 2300 is reported against m_total. Returning 0 passes a cancel on to the running
// copy.
int CBackupDlg::OnCopyProgress(void* user, int, int doneKB) {
    auto* dialog = static_cast<CBackupDlg*>(user);
    plat::PostAppMessage(dialog->m_progress.Handle(), TOOL_MSG_NOTIFY, static_cast<WPARAM>(dialog->m_total),
                         static_cast<LPARAM>(dialog->m_copied + doneKB));
    return dialog->m_job.Cancelled() ? 0 : 1;
}

// Counts down while files are taken back: index 2 of 8 reports 6.
void CBackupDlg::OnCleanupProgress(void* user, int count, int index) {
    auto* dialog = static_cast<CBackupDlg*>(user);
    plat::PostAppMessage(dialog->m_progress.Handle(), TOOL_MSG_NOTIFY, static_cast<WPARAM>(count),
                         static_cast<LPARAM>(count - index));
}

bool CBackupDlg::SourceGone() const {
    std::string source;
    return DriveRemoved() || !plat::ToSystemPath(m_request.calendar->root, &source) || !plat::IsDirectoryPath(source);
}

void CBackupDlg::OnFinish(int result) {
    // A copy that failed because the card went away (taken out before its
    // removal was told, or its folder gone) ends as the removal does: taken back.
    if (result == BACKUP_FAILED && SourceGone()) {
        LOG_WARN("backup", "the source went away during the backup; what it copied is taken back");
        result = BACKUP_CANCELLED;
    }
    // Only a cancelled run takes its files back; after a failure with the source still present
    // they stay. The removal needs the list of created files, so freeing it comes after.
    if (result == BACKUP_CANCELLED) m_request.reader->RemoveCreatedFiles(&CBackupDlg::OnCleanupProgress, this);
    m_request.reader->FreeCreatedFiles();
    // Posted rather than sent, so the job gets to Finish without waiting for OnJobEnd, which stops
    // it.
    if (!plat::PostAppMessage(Handle(), TOOL_MSG_NOTIFY2, static_cast<WPARAM>(result), 0))
        LOG_WARN("backup", "the backup dialog is gone; the result %d is dropped", result);
    m_job.Finish();
}

std::wstring CBackupDlg::MakeItemDescription(const _KOV_SRecDayItem& item) const {
    // A category outside the lists is named as a normal recording, which keeps the index into
    // kListNames in range.
    const int list = item.category >= 0 && item.category < REC_LIST_COUNT ? item.category : REC_LIST_NORMAL;
    const wchar_t* name = GetUiText(kListNames[list]);
    return std::wstring(name ? name : L"") + L" " + DayItemLine(item);
}

LRESULT CBackupDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Both parameters are pointers to locals in OnCopyNext, valid only because the sender
        // waits until this returns.
        case TOOL_MSG_NOTIFY:
            *reinterpret_cast<int*>(wParam) = m_progress.AskOverwrite(*reinterpret_cast<const std::wstring*>(lParam));
            break;
        case TOOL_MSG_NOTIFY2: OnJobEnd(static_cast<int>(wParam)); break;
        case TOOL_MSG_CANCEL: OnCancelJob(); break;
        default: break;
    }
    return 0;
}

void CBackupDlg::OnCancelJob() { m_job.Cancel(); }

void CBackupDlg::OnJobEnd(int result) {
    // The job is stopped before its outcome is shown and the dialog ends.
    m_job.Stop();
    m_lastEnd = result;
    // These defaults serve any result that is none of the three known ones: it reads as a failure,
    // but the progress window gets 2 instead of 1.
    int text = UI_TEXT_BACKUP_FAILED;
    UINT icon = plat::MB_ICONWARNING;
    int finish = 2;
    if (result == BACKUP_DONE) {
        text = UI_TEXT_BACKUP_DONE, icon = plat::MB_ICONINFORMATION, finish = 0;
    } else if (result == BACKUP_CANCELLED) {
        text = UI_TEXT_BACKUP_CANCELLED, icon = plat::MB_ICONINFORMATION;
    } else if (result == BACKUP_FAILED) {
        finish = 1;
    }
    m_progress.Finish(finish);
    Box(text, UI_TEXT_BACKUP_CAPTION, icon);
    EndDialog(TOOL_RESULT_CANCEL);
}
