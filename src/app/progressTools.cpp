#include "app/progressTools.h"

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "tools/dialogCommon.h"
#include "tools/productSettingDlg.h"
#include "tools/progressDlg.h"
#include "runtime/fileEntry.h"
#include "tools/sdConfigKt470.h"
#include "tools/sdUsageDlg.h"
#include "tools/toolProtocol.h"
#include "tools/versionInfoDlg.h"

namespace {

static_assert(MAIN_PROGRESS_CARD_SCAN == PROGRESS_MODE_CARD_SCAN && MAIN_PROGRESS_FOLDER_SCAN == PROGRESS_MODE_FOLDER_SCAN);

class Tools : public KOV_IMainTools {
public:
    void RunProgress(int mode, plat::MessageTarget owner, void* ownerWindow) override {
        m_progress = std::make_unique<CProgressDlg>(owner, ownerWindow);
        m_progress->SetMode(mode);
        m_progress->DoModal();
        m_progress.reset();
    }
    bool ProgressOpen() override { return m_progress != nullptr; }
    void NotifyProgress(WPARAM range, LPARAM position) override {
        plat::PostAppMessage(m_progress->Handle(), TOOL_MSG_NOTIFY, range, position);
    }
    void CloseProgress() override {
        LRESULT result = 0;
        plat::SendAppMessage(m_progress->Handle(), TOOL_MSG_NOTIFY2, 0, 0, &result);
    }

    bool RunDeviceSettings(const wchar_t* root, const KOV_SToolHost& host) override {
        std::unique_ptr<KOV_CConfigCommon> config;
        CreateConfig(config, root);
        if (!config) {
            plat::MessageBox(host.ownerWindow, ToolText(276), ToolText(275), plat::MB_ICONWARNING);
            return true;
        }
        m_settings.SetConfig(config.get());
        m_settings.SetRoot(root);
        m_settings.SetHost(host);
        m_settings.DoModal();
        m_settings.SetConfig(nullptr);
        return true;
    }
    bool RunCardMaintenance(const wchar_t* root, const KOV_SToolHost& host) override {
        std::unique_ptr<KOV_CConfigCommon> config;
        CreateConfig(config, root);
        if (!config) return true;
        try {
            config->Load();
        } catch (...) {
            LOG_WARN("tools", "the card's settings could not be loaded: %s", DescribeCurrentException().c_str());
        }
        m_format.SetConfig(config.get());
        m_format.SetRoot(root);
        m_format.SetKeepBox(config->IsLoaded() == 1, false);
        m_format.SetHost(host);
        m_format.DoModal();
        m_format.SetConfig(nullptr);
        return true;
    }
    bool RunCardUsage(const wchar_t* root, const KOV_SToolHost& host) override {
        // Only a ready card is used as it is loaded; anything else is chosen in the dialog.
        uint64_t total = 0, free = 0;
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
        m_version.SetConfig(config.get());
        m_version.SetHost(host);
        m_version.DoModal();
        m_version.SetConfig(nullptr);
        return true;
    }

private:
    std::unique_ptr<CProgressDlg> m_progress;
    // Made on the main thread with the program's tools, as their message
    // targets must be.
    CProductSettingKt470Dlg m_settings;
    CSdFormatDlg m_format;
    CVersionInfoDlg m_version;
    CSdUsageKt470QzDlg m_usage;
};

}  // namespace

KOV_IMainTools* CreateMainTools() { return new Tools; }
