#include "app/progressTools.h"

#include "tools/progressDlg.h"
#include "tools/toolProtocol.h"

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

private:
    std::unique_ptr<CProgressDlg> m_progress;
};

}  // namespace

KOV_IMainTools* CreateMainTools() { return new Tools; }
