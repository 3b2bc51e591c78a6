#pragma once
// The KML conversion dialog: the user ticks history logs, chooses folder,
// file name, point step and route style; the job replays each ticked log on
// its own log player, one sample at a time, into the KML writer, and the file
// is opened with the desktop's handler when asked. Main thread only, except
// the job's handlers (worker) and the players' callback.

#include <functional>
#include <memory>
#include <vector>

#include "recording/logPlayerInterface.h"
#include "recording/qsfatDataread.h"
#include "runtime/exclusion.h"
#include "tools/kmlConvert.h"
#include "tools/exportDialog.h"

// Opens a written file with the desktop's handler; false when that failed.
using FileLauncher = std::function<bool(const std::string& path)>;

struct KmlConvertRequest {
    KOV_SToolHost host;
    const std::vector<_KOV_SRecDayItem*>* logs = nullptr;  // the calendar's history logs, in order
    int currentIndex = -1;                                 // the log being played, or -1
    FileLauncher launcher;                                 // empty: the desktop's default handler
    LogPlayerFactory players;                              // empty: the history-log player
};

class CKmlConvertDlg : public CExportDialog {
public:
    enum Control {
        IDC_FOLDER_LABEL = 1139,
        IDC_FOLDER = 1141,
        IDC_BROWSE = 1123,
        IDC_NAME_LABEL = 1140,
        IDC_NAME = 1065,
        IDC_POINTS = 1127,
        IDC_STEP_LABEL = 1142,
        IDC_STEP = 1146,
        IDC_ROUTE = 1130,
        IDC_WIDTH_LABEL = 1143,
        IDC_WIDTH = 1009,
        IDC_ALPHA_LABEL = 1144,
        IDC_ALPHA = 1006,
        IDC_COLOUR_LABEL = 1145,
        IDC_COLOUR = 1137,
        IDC_OPEN = 1131,
        IDC_LIST_LABEL = 1147,
        IDC_LIST = 1138,
        IDC_SELECT_ALL = 1148,
        IDC_START = 1132,
        IDC_CLOSE = 1133,
    };

    CKmlConvertDlg();
    ~CKmlConvertDlg() override;

    // Runs the dialog: TOOL_RESULT_DONE after a written file, else TOOL_RESULT_CANCEL.
    int DoModal(const KmlConvertRequest& request);

    // Without a window (tests): fills the controls as opening does; false when
    // the dialog would end at once. The form's commands then act as in DoModal.
    bool InitDialog(const KmlConvertRequest& request);
    const std::wstring& OutputPath() const { return m_outputPath; }
    int TotalDuration() const { return m_total; }

    void OnToolCommand(int command, WPARAM param1, LPARAM param2) override;

private:
    struct Job {
        std::unique_ptr<KOV_ILogPlayer> player;
        _KOV_SLogPlayerCallback callback{};
        int info[2] = {0, 0};  // samples per second, duration in ms
    };
    enum SampleEvent { SAMPLE_READY, SAMPLE_MISSING, SAMPLE_INDEXED };

    static int OnLogPlayerEvent(int code, const void* payload, const _KOV_SLogPlayerCallback* self);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnControl(int id) override;
    void FillLogList();
    void UpdateStartButton();
    void OnStart() override;
    bool MakeJobs();
    void ReleaseJobs();
    void SaveSettings();
    void OnSample(int job, int event);
    void OnLogEnd(int job);
    void OnJobDone(int written);
    void OnCancelJob();

    KmlConvertRequest m_request;
    std::wstring m_outputPath;

    // Worker's own state: jobs, converter and counters are touched by the user
    // interface only while no worker runs (before Start, after Finish).
    KOV_CKmlConverter m_converter;
    std::vector<Job> m_jobs;
    int m_current = -1;
    int m_total = 0;
    int m_finished = 0;
    int m_misses = 0;
    bool m_done = false;

    // The sample a player delivered, read by the worker.
    KOV_CExclusion m_sampleLock;
    _KOV_SLogSample m_sample{};
};
