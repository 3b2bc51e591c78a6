#pragma once
// The backup dialog: three check lists (events, continuous runs, history
// logs) of the loaded calendar, the size of what is ticked and a destination
// folder; the job copies item after item in the card's layout through the
// reader, asks before replacing files and takes back everything it created
// when cancelled. Main thread only, except the job's handlers (worker).

#include <string>
#include <vector>

#include "recording/dataFormatReader.h"
#include "tools/exportDialog.h"

struct BackupRequest {
    KOV_SToolHost host;
    KOV_IDataFormatReader* reader = nullptr;  // the caller's, for this run
    const _KOV_SRecCalendar* calendar = nullptr;
    // The item being played: list number in the top 8 bits (0 events,
    // 1 continuous, 2 logs, 3 none) and its position in the low 24 bits.
    uint32_t currentItem = 3u << 24;
};

// The size text of a number of KB: "1023 KB", "1 MB", "1023 MB", "1.00 GB".
std::string BackupSizeText(uint64_t kb);

class CBackupDlg : public CExportDialog {
public:
    enum Control {
        IDC_EVENT_LABEL = 1152,
        IDC_NORMAL_LABEL = 1153,
        IDC_LOG_LABEL = 1154,
        IDC_EVENT_LIST = 1128,
        IDC_NORMAL_LIST = 1124,
        IDC_LOG_LIST = 1120,
        IDC_EVENT_ALL = 1149,
        IDC_NORMAL_ALL = 1160,
        IDC_LOG_ALL = 1162,
        IDC_DEST_LABEL = 1155,
        IDC_DEST = 1156,
        IDC_BROWSE = 1158,
        IDC_SIZE_LABEL = 1157,
        IDC_SIZE = 1159,
        IDC_START = 1150,
        IDC_CLOSE = 1151,
    };
    // End results of a job (TOOL_CMD_END, TOOL_MSG_NOTIFY2).
    enum BackupEnd { BACKUP_DONE = 0, BACKUP_CANCELLED = 2, BACKUP_FAILED = 3 };

    CBackupDlg();
    ~CBackupDlg() override;

    // Always TOOL_RESULT_CANCEL, as every end of a backup.
    int DoModal(const BackupRequest& request);

    // Without a window (tests): see CKmlConvertDlg::InitDialog.
    bool InitDialog(const BackupRequest& request);
    int LastEnd() const { return m_lastEnd; }
    // For tests: cancels as the progress dialog's cancel button does.
    void CancelFromProgress() { OnCancelJob(); }

    void OnToolCommand(int command, WPARAM param1, LPARAM param2) override;

private:
    static int OnCopyProgress(void* user, int fileKB, int doneKB);
    static void OnCleanupProgress(void* user, int count, int index);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnControl(int id) override;
    void FillList(int list);
    void UpdateSizeAndStart();
    void OnStart() override;
    void OnBegin();
    void OnCopyNext();
    void HandleCopyResult(int result);
    // The loaded source is no longer there (worker).
    bool SourceGone() const;
    void OnFinish(int result);
    void OnCancelJob();
    void OnJobEnd(int result);
    std::wstring MakeItemDescription(const _KOV_SRecDayItem& item) const;
    static int ItemKB(const _KOV_SRecDayItem& item);

    BackupRequest m_request;
    int m_lastEnd = -1;

    // The worker's while a job runs; rebuilt by Start on the user-interface
    // thread before the worker starts.
    std::vector<const _KOV_SRecDayItem*> m_selection;
    size_t m_position = 0;
    int64_t m_total = 0;   // KB
    int64_t m_copied = 0;  // KB
    int m_overwriteAll = 0;
};
