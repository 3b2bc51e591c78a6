#pragma once
// The program's run from start to end: one running program per user (a
// second start raises the first one's window and ends without a window of
// its own), the main window's two start-up stages, card-removal notices,
// the main loop until the window closed, and the shut-down.
#include "shell/mainWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

constexpr const char* APP_INSTANCE_NAME = "Travisk LAUNCH MUTEX";
constexpr const char* APP_DEBUG_ACCESS_CODE = "KASTELMO_5820416973";

class KOV_CApplication {
public:
    // tools may be null (no tool dialogs).
    KOV_CApplication(PanelFactoryTable factories, KOV_IMainTools* tools);
    // Runs once the main window exists; what it returns is kept until the
    // main loop ended, so a test hook lives exactly as long as the window.
    using Attachment = std::function<std::shared_ptr<void>(KOV_CMainWindow&)>;
    void SetAttachment(Attachment attach) { m_attach = std::move(attach); }

    // The process's exit code: 0 also for a second start that handed over.
    int Run(const std::vector<std::string>& arguments);

    // How many arguments ask for debug mode (exact matches only).
    static int CountDebugArguments(const std::vector<std::string>& arguments);

private:
    PanelFactoryTable m_factories;
    KOV_IMainTools* m_tools;
    Attachment m_attach;
};
