/*
 * Runs the program's modal tool dialogs and its debug window for the main window. A modal tool's
 * method builds what the dialog needs as locals, lends it by pointer and blocks in DoModal; where
 * a settings object was lent, the pointer is taken back before the object dies, because the
 * dialogs are members used again at the next call. The progress dialog is the exception: it exists
 * only while RunProgress runs, and the other progress calls reach it during that time. The debug
 * window stays open beside the program, so its dialog, message target and panel are kept as
 * members and taken down together.
 */
#include "app/progressTools.h"

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/uiText.h"
#include "platform/codePage.h"
#include "platform/debugWindowGtk.h"
#include "panels/debugInfoPanel.h"
#include "panels/panelFactories.h"
#include "panels/panelLogPlay.h"
#include "recording/dataFormatReader.h"
#include "tools/backupDlg.h"
#include "tools/debugDialog.h"
#include "tools/kmlConvertDlg.h"
#include "tools/recInfoDlg.h"
#include "tools/savePictureDlg.h"
#include "tools/dialogCommon.h"
#include "tools/productSettingDlg.h"
#include "tools/progressDlg.h"
#include "runtime/fileEntry.h"
#include "tools/sdConfigKt470.h"
#include "tools/sdUsageDlg.h"
#include "tools/toolProtocol.h"
#include "tools/versionInfoDlg.h"

namespace {

// The debug window's message target compares against the tools' constant, so records sent under
// another number would be ignored.
static_assert(WindowMessage(DEBUG_INFO_RECORD_CODE) == TOOL_MSG_DEBUG_RECORD);
// The window's progress modes and the tools' are two enums of the same numbers.
static_assert(int{MAIN_PROGRESS_CARD_SCAN} == int{PROGRESS_MODE_CARD_SCAN} &&
              int{MAIN_PROGRESS_FOLDER_SCAN} == int{PROGRESS_MODE_FOLDER_SCAN});

class Tools : public KOV_IAppTools {
public:
    // The window's hooks and the message target hold this object's pointer, so they are taken down
    // before the members go.
    ~Tools() override { CloseDebugWindow(); }
    // DoModal returns when the dialog ends; until then m_progress lets NotifyProgress and
    // CloseProgress find it.
    void RunProgress(int mode, plat::MessageTarget owner, void* ownerWindow) override {
        m_progress = std::make_unique<CProgressDlg>(owner, ownerWindow);
        m_progress->SetMode(mode);
        m_progress->DoModal();
        m_progress.reset();
    }
    bool ProgressOpen() override { return m_progress != nullptr; }
    // Needs an open progress dialog, as CloseProgress does: m_progress is null outside
    // RunProgress. ProgressOpen tells.
    void NotifyProgress(WPARAM range, LPARAM position) override {
        plat::PostAppMessage(m_progress->Handle(), TOOL_MSG_NOTIFY, range, position);
    }
    // Only asks the dialog to close. The object itself is destroyed by RunProgress after DoModal
    // returns, not here.
    void CloseProgress() override {
        LRESULT result = 0;
        plat::SendAppMessage(m_progress->Handle(), TOOL_MSG_NOTIFY2, 0, 0, &result);
    }

    bool RunDeviceSettings(const wchar_t* root, const KOV_SToolHost& host) override {
        std::unique_ptr<KOV_CConfigCommon> config;
        CreateConfig(config, root);
        // No settings object means that no model was found for this root. The user is told, and
        // the result is true as it is after the dialog.
        if (!config) {
            plat::MessageBox(host.ownerWindow, ToolText(UI_TEXT_NO_MODEL), ToolText(UI_TEXT_NO_MODEL_CAPTION),
                             plat::MB_ICONWARNING);
            return true;
        }
        m_settings.SetConfig(config.get());
        m_settings.SetRoot(root);
        m_settings.SetHost(host);
        m_settings.DoModal();
        // The settings object is destroyed on return while the dialog lives on, so the dialog must
        // not keep the pointer.
        m_settings.SetConfig(nullptr);
        return true;
    }
    bool RunCardMaintenance(const wchar_t* root, const KOV_SToolHost& host) override {
        std::unique_ptr<KOV_CConfigCommon> config;
        CreateConfig(config, root);
        if (!config) return true;
        // A card whose settings cannot be read can still be formatted: the failure is logged and
        // the dialog opens all the same.
        try {
            config->Load();
        } catch (...) {
            LOG_WARN("tools", "the card's settings could not be loaded: %s", DescribeCurrentException().c_str());
        }
        m_format.SetConfig(config.get());
        m_format.SetRoot(root);
        // The first argument is true only when the settings were really loaded, so a failed load
        // above turns it off.
        m_format.SetKeepBox(config->IsLoaded() == 1, false);
        m_format.SetHost(host);
        m_format.DoModal();
        m_format.SetConfig(nullptr);
        return true;
    }
    bool RunCardUsage(const wchar_t* root, const KOV_SToolHost& host) override {
        // Only a ready card is used as it is loaded; anything else is chosen in the dialog.
        uint64_t total = 0, free = 0;
        // The tests run in this order so that a null or empty root never reaches the space query.
        // The two sizes are not used further; only the query's success counts.
        const bool ready = root && *root && GetRemovableSpaceKB(root, &total, &free);
        std::unique_ptr<KOV_CConfigCommon> config;
        CreateConfig(config, ready ? root : L"");
        if (!config) return true;
        m_usage.SetConfig(config.get());
        m_usage.SetRoot(ready ? root : L"");
        m_usage.SetHost(host);
        m_usage.DoModal();
        m_usage.SetConfig(nullptr);
        return true;
    }
    bool RunVersion(const wchar_t* root, const KOV_SToolHost& host) override {
        std::unique_ptr<KOV_CConfigCommon> config;
        CreateConfig(config, root);
        // There is no early return here: the version dialog also opens without a settings object
        // and then gets null.
        m_version.SetConfig(config.get());
        m_version.SetHost(host);
        m_version.DoModal();
        m_version.SetConfig(nullptr);
        return true;
    }

    bool RunStillPicture(const _KOV_SRecDayItem* entry, const _KOV_SDecoderFrameNotify& frame,
                         const KOV_SToolHost& host) override {
        const std::unique_ptr<KOV_IDataFormatReader> reader(CreateDataFormatReader());
        SavePictureRequest request;
        request.host = host;
        request.entry = entry;
        // The frame's status is passed on as the index of the file within the entry.
        request.fileIndex = frame.status;
        request.positionMs = frame.positionMs;
        request.pts = frame.pts;
        request.reader = reader.get();
        m_still.DoModal(request);
        return true;
    }
    bool RunBackup(const _KOV_SRecCalendar* calendar, int current, const KOV_SToolHost& host) override {
        const std::unique_ptr<KOV_IDataFormatReader> reader(CreateDataFormatReader());
        BackupRequest request;
        request.host = host;
        request.reader = reader.get();
        request.calendar = calendar;
        // The index becomes unsigned here, so a current of -1 arrives as 4,294,967,295.
        request.currentItem = static_cast<uint32_t>(current);
        m_backup.DoModal(request);
        return true;
    }
    bool RunLogConversion(const std::vector<_KOV_SRecDayItem*>* logs, int current, const KOV_SToolHost& host) override {
        KmlConvertRequest request;
        request.host = host;
        // The list is lent, not copied into the request, so it must stay alive until DoModal
        // returns.
        request.logs = logs;
        request.currentIndex = current;
        m_kml.DoModal(request);
        return true;
    }
    bool RunRecordInformation(const _KOV_SRecDayItem* entry, const KOV_SToolHost& host) override {
        const std::unique_ptr<KOV_IDataFormatReader> reader(CreateDataFormatReader());
        RecInfoRequest request;
        request.host = host;
        request.entry = entry;
        request.reader = reader.get();
        m_recInfo.DoModal(request);
        return true;
    }

    bool OpenDebugWindow(KOV_CPanelOwner* owner, void* ownerWindow) override {
        // A second call leaves the open window and its dialog as they are and reports success.
        if (m_debugWindow.IsOpen()) return true;
        // The log image is not swapped under a log that plays from it.
        m_debug = std::make_unique<CDebugDialog>(owner, [owner] { return owner && LogPlays(*owner); });
        plat::DebugWindow::Hooks hooks;
        hooks.onButton = [this](int id) { OnDebugButton(id); };
        // The list is drawn again only when opening the row changed it.
        hooks.onActivate = [this](int row) {
            if (m_debug->OpenEntry(row)) ShowDebugEntries();
        };
        // Closing the window by hand takes the same path as CloseDebugWindow, so the dialog and
        // the panel do not outlive it.
        hooks.onClosed = [this] { DropDebugDialog(); };
        if (!m_debugWindow.Open(ownerWindow, DEBUG_TEXT_WINDOW_CAPTION, DebugWindowButtons(), std::move(hooks))) {
            LOG_WARN("tools", "the debug window could not be opened");
            m_debug.reset();
            return false;
        }
        ++m_debugFacts.opened;
        m_debug->SetWindow(m_debugWindow.Native());
        // Shared, so the box stays alive as long as the target's function holds it.
        auto records = std::make_shared<CDebugRecordBox>();
        m_debugTarget = plat::AddMessageTarget([this, records](UINT message, WPARAM, LPARAM) -> LRESULT {
            std::vector<unsigned char> bytes;
            // Take comes last: a record is not taken out of the box for another message or when no
            // dialog is left to show it.
            if (message != TOOL_MSG_DEBUG_RECORD || !m_debug || !records->Take(&bytes)) return 0;
            m_debug->OnDebugRecord(bytes.data(), static_cast<int>(bytes.size()));
            m_debugWindow.SetRecord(m_debug->RawText(), m_debug->GpsText(), m_debug->GText(), m_debug->ClockText());
            ++m_debugFacts.records;
            return 1;
        });
        _KOV_SPanelHost host = CDebugRecordBox::PanelHost(records, m_debugTarget);
        host.window = m_debugWindow.Native();
        // The owner is remembered only when the panel was attached, so that closing detaches
        // nothing else. Without a panel the window stays open for its other functions.
        if (owner && owner->AttachDebugInfoPanel(CreateDebugInfoPanel(owner, host))) m_debugOwner = owner;
        else LOG_WARN("tools", "the debug window shows no records: its panel is missing");
        return true;
    }
    void CloseDebugWindow() override {
        if (m_debugWindow.IsOpen()) LOG_INFO("tools", "the debug window closed");
        m_debugWindow.Close();
        // May follow a drop already made by the closed hook; the second one finds the fields
        // cleared and does nothing.
        DropDebugDialog();
    }
    _KOV_SDebugWindowFacts DebugWindowFacts() const override {
        // The counters are copied, but whether the window is open is asked at the moment of the
        // call.
        _KOV_SDebugWindowFacts facts = m_debugFacts;
        facts.open = m_debugWindow.IsOpen() ? 1 : 0;
        return facts;
    }

private:
    void OnDebugButton(int id) {
        std::wstring wideName;
        // Bytes that are not valid UTF-8 are replaced, so an odd name does not stop the button.
        plat::Utf8ToWide(m_debugWindow.Name(), wideName, plat::Invalid::Replace);
        bool listChanged = false;
        switch (id) {
            case DEBUG_BUTTON_OPEN: listChanged = m_debug->OpenChosenImage(); break;
            case DEBUG_BUTTON_NEW_FILE: listChanged = m_debug->NewFile(wideName); break;
            case DEBUG_BUTTON_NEW_DIR: listChanged = m_debug->NewDirectory(wideName); break;
            case DEBUG_BUTTON_DELETE: listChanged = m_debug->Delete(m_debugWindow.SelectedRow()); break;
            // The remaining buttons leave the list of entries alone, so it is not filled again.
            default: m_debug->OnButton(id); break;
        }
        if (listChanged) ShowDebugEntries();
    }
    void ShowDebugEntries() {
        std::vector<std::string> lines;
        for (const _KOV_SDebugEntry& entry : m_debug->Entries()) lines.push_back(entry.line);
        m_debugWindow.SetEntries(lines);
        std::string folder;
        plat::WideToUtf8(m_debug->CurrentDirectory(), folder, plat::Invalid::Replace);
        m_debugWindow.SetCurrentDirectory(folder);
    }
    void DropDebugDialog() {
        // The panel goes first: nothing is left to post to the target.
        if (m_debugOwner) m_debugOwner->DetachDebugInfoPanel();
        m_debugOwner = nullptr;
        // Removed before the dialog is reset, since the target's function works on m_debug. Zero
        // stands for no target.
        if (m_debugTarget) plat::RemoveMessageTarget(m_debugTarget);
        m_debugTarget = 0;
        m_debug.reset();
    }

    std::unique_ptr<CProgressDlg> m_progress;
    plat::DebugWindow m_debugWindow;
    std::unique_ptr<CDebugDialog> m_debug;
    plat::MessageTarget m_debugTarget = 0;
    KOV_CPanelOwner* m_debugOwner = nullptr;  // holds the debug window's panel
    // The counts of openings and records go on over later openings; closing does not reset them.
    _KOV_SDebugWindowFacts m_debugFacts;
    // Made on the main thread with the program's tools, as their message
    // targets must be.
    CProductSettingKt470Dlg m_settings;
    CSdFormatDlg m_format;
    CVersionInfoDlg m_version;
    CSdUsageKt470QzDlg m_usage;
    CSavePictureDlg m_still;
    CBackupDlg m_backup;
    CKmlConvertDlg m_kml;
    CRecInfoDlg m_recInfo;
};

}  // namespace

// The caller owns the result and must delete it.
KOV_IAppTools* CreateMainTools() { return new Tools; }
