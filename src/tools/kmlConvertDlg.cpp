/*
 * Turns the ticked history logs into one KML file, from the form through a worker to the closing
 * message. OnStart checks the name, sets up the converter and a player for each log file, and
 * starts the job. The players' callback only posts commands; the worker takes them in
 * OnToolCommand, adds a point for each sample, steps the player and moves on when a log ends.
 * After the last log it writes the file and posts the result to this window, where OnJobDone
 * finishes the job. Commands carry their job's number, so that late ones can be told from those of
 * the current log.
 */
#include "tools/kmlConvertDlg.h"

#include <cwchar>

#include "platform/codePage.h"
#include "platform/openFile.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "runtime/uiText.h"

namespace {

// Failed samples in a row after which a log counts as ended, so a player
// that keeps answering "no sample" cannot stall the job.
constexpr int kMaxSampleMisses = 3;

// Called once, from the constructor; InitDialog sets the values afresh at each opening, so the
// numbers given here are only starting texts.
void LayoutKmlConvertForm(plat::FormWindow& form) {
    using K = plat::FormKind;
    using D = CKmlConvertDlg;
    form.Add(D::IDC_FOLDER_LABEL, K::Label, {0, 0, 1}, ToolText(UI_TEXT_KML_FOLDER));
    form.Add(D::IDC_FOLDER, K::Field, {0, 1, 2});
    form.Add(D::IDC_BROWSE, K::Button, {0, 3, 1}, ToolText(UI_TEXT_KML_BROWSE));
    form.Add(D::IDC_NAME_LABEL, K::Label, {1, 0, 1}, ToolText(UI_TEXT_KML_NAME));
    form.Add(D::IDC_NAME, K::Edit, {1, 1, 3});
    form.Add(D::IDC_POINTS, K::Check, {2, 0, 2}, ToolText(UI_TEXT_KML_POINTS));
    form.Add(D::IDC_STEP_LABEL, K::Label, {3, 0, 1}, ToolText(UI_TEXT_KML_STEP));
    form.Add(D::IDC_STEP, K::Number, {3, 1, 1}, "1");
    form.Add(D::IDC_ROUTE, K::Check, {4, 0, 2}, ToolText(UI_TEXT_KML_ROUTE));
    form.Add(D::IDC_WIDTH_LABEL, K::Label, {5, 0, 1}, ToolText(UI_TEXT_KML_WIDTH));
    form.Add(D::IDC_WIDTH, K::Number, {5, 1, 1}, "1");
    form.Add(D::IDC_ALPHA_LABEL, K::Label, {6, 0, 1}, ToolText(UI_TEXT_KML_ALPHA));
    form.Add(D::IDC_ALPHA, K::Number, {6, 1, 1}, "0");
    form.Add(D::IDC_COLOUR_LABEL, K::Label, {7, 0, 1}, ToolText(UI_TEXT_KML_COLOUR));
    form.Add(D::IDC_COLOUR, K::Colour, {7, 1, 1});
    form.Add(D::IDC_OPEN, K::Check, {8, 0, 2}, ToolText(UI_TEXT_KML_OPEN_VIEWER));
    form.Add(D::IDC_LIST_LABEL, K::Label, {9, 0, 2}, ToolText(UI_TEXT_KML_FILES));
    form.Add(D::IDC_LIST, K::CheckList, {10, 0, 4});
    form.Add(D::IDC_SELECT_ALL, K::Check, {11, 0, 2}, ToolText(UI_TEXT_KML_SELECT_ALL));
    form.Add(D::IDC_START, K::Button, {12, 2, 1}, ToolText(UI_TEXT_KML_START));
    form.Add(D::IDC_CLOSE, K::Button, {12, 3, 1}, ToolText(UI_TEXT_KML_CANCEL));
}

// A name the user typed becomes one file in the chosen folder: no folder
// separators, no NUL, not "." or "..".
bool UsableFileName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    // The length 3 is needed to bring the NUL into the set, since a plain literal would end before
    // it.
    return name.find_first_of(std::wstring(L"/\\\0", 3)) == std::wstring::npos;
}

}  // namespace

CKmlConvertDlg::CKmlConvertDlg() : CExportDialog({IDC_FOLDER, IDC_BROWSE, IDC_START, IDC_CLOSE}) {
    LayoutKmlConvertForm(m_form);
}

CKmlConvertDlg::~CKmlConvertDlg() {
    m_job.Stop();  // the worker releases the players before the members go
}

int CKmlConvertDlg::DoModal(const KmlConvertRequest& request) {
    return RunDialog(InitDialog(request), UI_TEXT_KML_CAPTION);
}

bool CKmlConvertDlg::InitDialog(const KmlConvertRequest& request) {
    // The copy holds only a pointer to the logs. The list must stay alive and in the same order
    // while the dialog is open, because MakeJobs finds the log of a ticked row by its index.
    m_request = request;
    SetHost(request.host);
    m_form.Reset();
    if (!request.logs) return false;
    try {
        const _KOV_SSettings& settings = g_SettingValue.Values();
        SetFolder(ToolStartFolder(settings.SaveKmlPath, plat::UserFolder::Documents));
        FillLogList();
        const auto& logs = *request.logs;
        std::wstring name;
        // When no log is being played the name stays empty, and OnStart refuses it until the user
        // types one.
        if (request.currentIndex >= 0 && request.currentIndex < static_cast<int>(logs.size())) {
            wchar_t stamp[64] = {};
            _KOV_SDateTime start = DayItemStartToDateTime(*logs[static_cast<size_t>(request.currentIndex)]);
            FormatFileStamp(stamp, 64, &start);
            name = std::wstring(L"ROOTLOG_") + stamp;
        }
        m_form.SetText(IDC_NAME, WideToUtf8Text(name));
        m_form.SetSliderRange(IDC_STEP, 1, 30, 1);
        m_form.SetSliderRange(IDC_WIDTH, 1, 10, 1);
        // The range of one byte, so the mask in OnStart leaves the value as it is.
        m_form.SetSliderRange(IDC_ALPHA, 0, 255, 1);
        m_form.SetValue(IDC_STEP, settings.KmlCycle);
        m_form.SetValue(IDC_WIDTH, settings.KmlWidth);
        m_form.SetValue(IDC_ALPHA, settings.KmlAlpha);
        // The dialog lives for the whole run: each opening starts from the
        // layout's enabled fields, and setting the boxes leaves them so.
        for (int control : {IDC_STEP, IDC_WIDTH, IDC_ALPHA, IDC_COLOUR}) m_form.Enable(control, true);
        m_form.SetChecked(IDC_POINTS, settings.KmlPointCheck != 0);
        m_form.SetChecked(IDC_ROUTE, settings.KmlRouteCheck != 0);
        m_form.SetChecked(IDC_OPEN, settings.KmlEarthCheck != 0);
        m_form.SetColour(IDC_COLOUR, RGB(settings.KmlRed, settings.KmlGreen, settings.KmlBlue));
        // Reads the ticks of the list, so it has to come after FillLogList.
        UpdateStartButton();
    } catch (const std::exception& e) {
        LOG_WARN("kml", "the conversion dialog could not open: %s", e.what());
        return false;
    }
    return true;
}

void CKmlConvertDlg::FillLogList() {
    std::vector<plat::FormItem> items;
    const auto& logs = *m_request.logs;
    for (size_t i = 0; i < logs.size(); ++i) {
        // The log being played is shown in red and ticked in advance, so with a valid index Start
        // is enabled from the beginning.
        const bool current = static_cast<int>(i) == m_request.currentIndex;
        items.push_back({WideToUtf8Text(DayItemLine(*logs[i])), current ? RGB(255, 0, 0) : RGB(0, 0, 0), current});
    }
    m_form.SetItems(IDC_LIST, items);
}

// Start needs at least one ticked row. Select all is cleared only when no row is left: with three
// of four still ticked it stays as it was.
void CKmlConvertDlg::UpdateStartButton() {
    bool any = false;
    for (const auto& item : m_form.Items(IDC_LIST)) any = any || item.checked;
    m_form.Enable(IDC_START, any);
    if (!any) m_form.SetChecked(IDC_SELECT_ALL, false);
}

void CKmlConvertDlg::OnControl(int id) {
    switch (id) {
        case IDC_POINTS: m_form.Enable(IDC_STEP, m_form.Checked(IDC_POINTS)); break;
        case IDC_ROUTE:
            for (int control : {IDC_WIDTH, IDC_ALPHA, IDC_COLOUR}) m_form.Enable(control, m_form.Checked(IDC_ROUTE));
            break;
        case IDC_LIST: UpdateStartButton(); break;
        case IDC_SELECT_ALL: {
            const bool all = m_form.Checked(IDC_SELECT_ALL);
            // With an empty list the loop does nothing, and UpdateStartButton then takes the tick
            // off Select all again.
            for (size_t i = 0; i < m_form.Items(IDC_LIST).size(); ++i) m_form.SetItemChecked(IDC_LIST, int(i), all);
            UpdateStartButton();
            break;
        }
        default: break;
    }
}

// Runs on the main thread while no worker exists, so the converter and the jobs may be set up
// without a lock. The order matters: whatever can be refused or declined comes first, then the
// players are opened, and the worker starts last.
void CKmlConvertDlg::OnStart() {
    std::wstring name;
    // A name that cannot be converted becomes empty and is refused below like a missing one.
    if (!plat::Utf8ToWide(m_form.Text(IDC_NAME), name, plat::Invalid::Replace)) name.clear();
    const std::wstring path = m_folder + L"/" + name + L".kml";
    const bool usable = UsableFileName(name);
    // The same limit as in SetFileName, so a path that passes here is not refused there. A folder
    // of 250 characters with the name "a" makes 250 + 1 + 1 + 4 = 256 and passes; with "trip2" it
    // makes 260 and is refused.
    if (!usable || path.size() >= static_cast<size_t>(KML_PATH_LIMIT)) {
        if (usable) LOG_WARN("kml", "output path of %zu characters refused", path.size());
        else if (!name.empty()) LOG_WARN("kml", "file name refused: it must name one file in the folder");
        Box(UI_TEXT_KML_NAME_MISSING, UI_TEXT_KML_WARNING, plat::MB_ICONWARNING);
        // Unless its card went away, the user goes on in the name field.
        if (DriveRemoved()) EndDialog(TOOL_RESULT_CANCEL);
        else m_form.Focus(IDC_NAME);
        return;
    }
    m_outputPath = path;
    std::string systemPath;
    // If the path cannot be converted the question is skipped; the converter's Write makes the
    // same conversion and reports the failure.
    if (plat::ToSystemPath(path, &systemPath) && plat::PathExists(systemPath)) {
        const int answer = Box(UI_TEXT_KML_OVERWRITE_ASK, UI_TEXT_KML_CAPTION, plat::MB_YESNO | plat::MB_ICONQUESTION);
        // Asked again after the box, as the card may have gone while it waited for an answer. This
        // comes before the answer is looked at, so even a No closes the dialog then.
        if (DriveRemoved()) {
            EndDialog(TOOL_RESULT_CANCEL);
            return;
        }
        if (answer != plat::IDYES) return;
    }
    // Must precede the two options, because it switches both sections off and drops the points of
    // an earlier run.
    m_converter.SetFileName(path.c_str());
    if (m_form.Checked(IDC_POINTS)) m_converter.SetPointOption(m_form.Value(IDC_STEP));
    if (m_form.Checked(IDC_ROUTE)) {
        const COLORREF colour = m_form.Colour(IDC_COLOUR);
        m_converter.SetRouteOption(static_cast<unsigned char>(m_form.Value(IDC_ALPHA) & 0xFF), GetRValue(colour),
                                   GetGValue(colour), GetBValue(colour), m_form.Value(IDC_WIDTH));
    }
    // A failure may come after some players were already opened, so they are released before the
    // dialog ends.
    if (!MakeJobs()) {
        ReleaseJobs();
        EndDialog(TOOL_RESULT_CANCEL);
        return;
    }
    // Saved only once the logs could be opened, so a run that fails there leaves the stored
    // choices alone.
    SaveSettings();
    if (!m_job.Start()) {
        ReleaseJobs();
        Box(UI_TEXT_FAILED, UI_TEXT_KML_CAPTION, plat::MB_ICONWARNING);
        EndDialog(TOOL_RESULT_CANCEL);
        return;
    }
    // The job is already running at this point. OnJobDone and OnCancelJob are the two places that
    // finish the progress dialog.
    m_progress.SetMode(PROGRESS_MODE_KML);
    m_progress.DoModal();
}

// Makes one job per file, not per ticked row, in list order, and starts the first player. On
// false, m_jobs may hold the players opened so far, and the caller has to release them.
bool CKmlConvertDlg::MakeJobs() {
    ReleaseJobs();
    m_total = 0;
    m_finished = 0;
    m_misses = 0;
    m_done = false;
    try {
        const auto& items = m_form.Items(IDC_LIST);
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i].checked) continue;
            for (const auto& file : (*m_request.logs)[i]->files) {
                Job job;
                job.player =
                    m_request.players ? m_request.players() : std::unique_ptr<KOV_ILogPlayer>(CreateLogPlayer());
                // A factory that returns null is turned into an exception, so it takes the same
                // way out as a log that fails to open.
                if (!job.player) throw std::bad_alloc();
                job.player->Open(file.path.c_str());
                job.player->GetInfo(job.info);
                // Sums the durations for the progress display: files of 60000 and 30000 ms give
                // 90000.
                m_total += job.info[1];
                // The index is the place this job is about to take in m_jobs, so it has to be read
                // before the push.
                job.callback = {&CKmlConvertDlg::OnLogPlayerEvent, &CKmlConvertDlg::OnLogPlayerEvent, this,
                                static_cast<int>(m_jobs.size())};
                m_jobs.push_back(std::move(job));
            }
        }
        // Reached when the ticked logs have no files; without it m_jobs[0] below would not exist.
        if (m_jobs.empty()) throw std::runtime_error("no log file in the ticked items");
        m_current = 0;
        // The player gets the address of a callback stored inside m_jobs. The vector moves its
        // elements while it grows, so no player may be started before the last push.
        m_jobs[0].player->Start(&m_jobs[0].callback);
    } catch (const std::exception& e) {
        LOG_WARN("kml", "the conversion cannot start: %s", e.what());
        return false;
    } catch (...) {
        LOG_WARN("kml", "the conversion cannot start: a log cannot be opened");
        return false;
    }
    return true;
}

// Each close has its own try, so one failing player does not keep the rest open. Logs that
// OnLogEnd has closed are closed here a second time, so a player's Close must bear being repeated.
void CKmlConvertDlg::ReleaseJobs() {
    for (auto& job : m_jobs) {
        try {
            job.player->Close();
        } catch (...) {
            LOG_WARN("kml", "closing a log player failed");
        }
    }
    m_jobs.clear();
    // -1 means no current log; OnToolCommand tests for it before it indexes m_jobs.
    m_current = -1;
}

void CKmlConvertDlg::SaveSettings() {
    _KOV_SSettings& settings = g_SettingValue.Values();
    // wcsncpy writes no terminator when the folder fills the space, hence the explicit one after
    // it. A longer folder is cut.
    std::wcsncpy(settings.SaveKmlPath, m_folder.c_str(), SETTING_PATH_LENGTH - 1);
    settings.SaveKmlPath[SETTING_PATH_LENGTH - 1] = L'\0';
    settings.KmlCycle = m_form.Value(IDC_STEP);
    settings.KmlWidth = m_form.Value(IDC_WIDTH);
    settings.KmlAlpha = m_form.Value(IDC_ALPHA);
    settings.KmlPointCheck = m_form.Checked(IDC_POINTS) ? 1 : 0;
    settings.KmlRouteCheck = m_form.Checked(IDC_ROUTE) ? 1 : 0;
    settings.KmlEarthCheck = m_form.Checked(IDC_OPEN) ? 1 : 0;
    const COLORREF colour = m_form.Colour(IDC_COLOUR);
    settings.KmlRed = GetRValue(colour);
    settings.KmlGreen = GetGValue(colour);
    settings.KmlBlue = GetBValue(colour);
}

// Static because the players take a plain function; the dialog and the job's number come back
// through the callback record. It does no work on a player or on the points, it just stores the
// sample and posts.
int CKmlConvertDlg::OnLogPlayerEvent(int code, const void* payload, const _KOV_SLogPlayerCallback* self) {
    auto* dialog = static_cast<CKmlConvertDlg*>(self->user);
    if (!dialog->m_job.Active()) return 0;
    const auto* notify = static_cast<const _KOV_SLogPlayerNotify*>(payload);
    const int job = self->userIndex;
    switch (code) {
        case LOGPLAYER_NOTIFY_INDEX_END:
            // Players are not called back from their own callback: the worker steps.
            dialog->m_job.Post(TOOL_CMD_STEP, static_cast<WPARAM>(job), SAMPLE_INDEXED);
            break;
        case LOGPLAYER_NOTIFY_SAMPLE:
        case LOGPLAYER_NOTIFY_ERROR:
            if (code == LOGPLAYER_NOTIFY_SAMPLE && notify && notify->status == 0) {
                // One slot is enough, since OnSample copies the sample out before it asks the
                // player for the next one. The sample is stored before the command is posted, so
                // the worker cannot read an older one.
                ExclusionGuard guard(dialog->m_sampleLock, "kml sample");
                dialog->m_sample = notify->sample;
                dialog->m_job.Post(TOOL_CMD_STEP, static_cast<WPARAM>(job), SAMPLE_READY);
            } else {
                // An error, a missing payload and a status other than 0 all end up here and count
                // as one miss.
                dialog->m_job.Post(TOOL_CMD_STEP, static_cast<WPARAM>(job), SAMPLE_MISSING);
            }
            break;
        case LOGPLAYER_NOTIFY_END: dialog->m_job.Post(TOOL_CMD_END, static_cast<WPARAM>(job), 0); break;
        default: break;
    }
    return 0;
}

void CKmlConvertDlg::OnToolCommand(int command, WPARAM param1, LPARAM param2) {
    switch (command) {
        case TOOL_CMD_START:
            // The first player was started in MakeJobs and is stopped here by the worker; from
            // then on its samples are asked for with Step. OnLogEnd does both calls itself for the
            // later logs.
            if (m_job.Active() && m_current >= 0) m_jobs[static_cast<size_t>(m_current)].player->Stop();
            break;
        case TOOL_CMD_STEP: OnSample(static_cast<int>(param1), static_cast<int>(param2)); break;
        case TOOL_CMD_END: OnLogEnd(static_cast<int>(param1)); break;
        case TOOL_CMD_CLEANUP: ReleaseJobs(); break;
        default: break;
    }
}

void CKmlConvertDlg::OnSample(int job, int event) {
    // A late answer of a log that already ended, or of a cancelled job, changes nothing.
    if (!m_job.Active() || m_done || job != m_current) return;
    KOV_ILogPlayer* player = m_jobs[static_cast<size_t>(job)].player.get();
    if (event == SAMPLE_MISSING) {
        // The first and second miss in a row ask again, the third posts the end of the log. A good
        // sample sets the count back to 0.
        if (++m_misses >= kMaxSampleMisses) {
            LOG_WARN("kml", "log %d gives no more samples; taken as ended", job);
            m_job.Post(TOOL_CMD_END, static_cast<WPARAM>(job), 0);
        } else {
            player->Step();
        }
        return;
    }
    // SAMPLE_INDEXED skips this block: it brings no sample, so it adds no point and goes straight
    // to the first Step.
    if (event == SAMPLE_READY) {
        m_misses = 0;
        _KOV_SLogSample sample;
        {
            // Held just for the copy, because Step leads to a callback that takes the same lock.
            ExclusionGuard guard(m_sampleLock, "kml sample");
            sample = m_sample;
        }
        m_converter.AddPoint(KmlPointFromRecord(sample.record));
        // Position and total share one scale: 5000 ms into the second log, after a first one of
        // 60000, shows 65000.
        plat::PostAppMessage(m_progress.Handle(), TOOL_MSG_NOTIFY, static_cast<WPARAM>(m_total),
                             static_cast<LPARAM>(m_finished + sample.time));
    }
    player->Step();
}

void CKmlConvertDlg::OnLogEnd(int job) {
    if (!m_job.Active() || m_done || job != m_current) return;
    m_misses = 0;
    if (m_current + 1 >= static_cast<int>(m_jobs.size())) {
        // Set before the write, so samples or ends still waiting in the queue change nothing
        // afterwards.
        m_done = true;
        const int written = m_converter.Write();
        // Posted, so that the job is finished and the boxes are shown on the main thread. An empty
        // point list, where Write gives 1, counts as not written, just like -1. The message id is
        // that of the progress reports, but it goes to this dialog's own window.
        if (!plat::PostAppMessage(Handle(), TOOL_MSG_NOTIFY, static_cast<WPARAM>(written == 0), 0))
            LOG_WARN("kml", "the conversion dialog is gone; the result is dropped");
        return;
    }
    Job& ended = m_jobs[static_cast<size_t>(m_current)];
    // Adds the log's full duration, not the time of its last sample, so the next log starts at the
    // right place even if this one ended early.
    m_finished += ended.info[1];
    ended.player->Close();
    // Advanced before Start, because answers of the new player are accepted only when their index
    // equals m_current.
    Job& next = m_jobs[static_cast<size_t>(++m_current)];
    try {
        next.player->Start(&next.callback);
        next.player->Stop();
    } catch (...) {
        LOG_WARN("kml", "log %d cannot be started; skipped", m_current);
        // The end is posted for the log that failed, so OnLogEnd runs again, closes it and goes on
        // to the next, or writes the file if it was the last.
        m_job.Post(TOOL_CMD_END, static_cast<WPARAM>(m_current), 0);
    }
}

LRESULT CKmlConvertDlg::OnMessage(UINT message, WPARAM wParam, LPARAM) {
    if (message == TOOL_MSG_NOTIFY) {
        OnJobDone(static_cast<int>(wParam));
    } else if (message == TOOL_MSG_CANCEL) {
        OnCancelJob();
    }
    return 0;
}

void CKmlConvertDlg::OnJobDone(int written) {
    // A result that arrives after the user has cancelled finds no running job and is dropped.
    if (!m_job.Running()) return;
    // Ends the worker before the boxes and EndDialog, so nothing else uses the jobs or the
    // converter from here on.
    m_job.Finish();
    m_progress.Finish(written ? 0 : 1);
    if (!written) {
        // Nothing to open and nothing completed: say so instead of "Completed".
        LOG_WARN("kml", "the KML file was not written");
        Box(UI_TEXT_FAILED, UI_TEXT_KML_CAPTION, plat::MB_ICONWARNING);
        EndDialog(TOOL_RESULT_CANCEL);
        return;
    }
    Box(UI_TEXT_KML_DONE, UI_TEXT_KML_CAPTION, plat::MB_ICONINFORMATION);
    if (m_form.Checked(IDC_OPEN)) {
        std::string path;
        // The launcher is called only if the path could be converted; a failed conversion is
        // reported as a viewer that did not start.
        const bool launched = plat::ToSystemPath(m_outputPath, &path) &&
                              (m_request.launcher ? m_request.launcher(path) : plat::OpenWithDefaultApp(path));
        if (!launched) {
            LOG_WARN("kml", "the viewer could not be started");
            Box(UI_TEXT_KML_VIEWER_FAILED, UI_TEXT_WARNING, plat::MB_ICONWARNING);
        }
    }
    // The file exists by now, so a viewer that fails to start does not change the result.
    EndDialog(TOOL_RESULT_DONE);
}

void CKmlConvertDlg::OnCancelJob() {
    // If the job has finished meanwhile, its result has been shown and the cancel is ignored.
    if (!m_job.Running()) return;
    m_job.Cancel();
    m_job.Finish();
    m_progress.Finish(2);
    Box(UI_TEXT_KML_CANCELLED, UI_TEXT_KML_CAPTION, plat::MB_ICONINFORMATION);
    EndDialog(TOOL_RESULT_CANCEL);
}
